#include "PrivateRegistry.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Whatever else the machine has installed, the tests load exactly the plug-ins linked into their own folder
// (a decoder pack's registry entries alone grow GLib's quark table past its first block, which GLib leaks
// on purpose and LeakSanitizer reports).
TEST(PrivateRegistryTest, HoldsExactlyThePlugInsOfTheTestsOwnFolder)
{
    const std::filesystem::path& folder = KorosGstTest::PrivateRegistry::plugInFolder();
    ASSERT_FALSE(folder.empty());
    std::set<std::string> linked;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        linked.insert(entry.path().string());
    }
    std::set<std::string> registered;
    GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
    for (GList* item = plugins; item; item = item->next) {
        // Plug-ins registered from inside the program (the test device provider) have no file.
        if (const gchar* file = gst_plugin_get_filename(GST_PLUGIN(item->data))) {
            registered.insert(file);
        }
    }
    gst_plugin_list_free(plugins);
    EXPECT_FALSE(linked.empty());
    EXPECT_EQ(registered, linked);
}

} // namespace
