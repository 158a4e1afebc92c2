/*
 * Tests loading capture back ends from shared libraries, by path and by name, and letting them
 * register into a CaptureRegistry. The good cases check that the library's factories end up in the
 * registry and can still be called after the handle is gone. The failing cases check the kind and
 * the message of BackEndLoadError for a missing file, a file the loader rejects, a library without
 * the entry point and a registrator that throws.
 */
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Koros;

TEST(BackEndLibraryTest, RegistersAndTheFactoriesOutliveTheHandle)
{
    // Declared outside the inner scope so that it, and the factory in it, outlive the library
    // handle.
    CaptureRegistry registry;
    {
        const BackEndLibrary library(KOROS_TEST_BACKEND);
        EXPECT_EQ(library.GetPath(), KOROS_TEST_BACKEND);
        library.RegisterInto(registry);
    }
    ASSERT_EQ(registry.GetImplNames(), (std::vector<std::string>{"test-backend"}));
    // The factory is the library's code: it runs only if closing the handle left the library mapped.
    EXPECT_FALSE(registry.GetDeviceMonitorFactory("test-backend")(SP<IDeviceListener>()));
}

TEST(BackEndLibraryTest, OpensABackEndByNameFromTheFolderBesideLibpellix)
{
    const std::filesystem::path pellix = std::filesystem::canonical(KOROS_PELLIX_LIBRARY);
    EXPECT_EQ(BackEndLibrary::ModuleFolder(), pellix.parent_path() / "koros");

    const BackEndLibrary library = BackEndLibrary::Named("pellix_test_backend");
    // Both paths are made canonical because symbolic links could spell the same file in two ways.
    EXPECT_EQ(std::filesystem::canonical(library.GetPath()), std::filesystem::canonical(KOROS_TEST_BACKEND));
    CaptureRegistry registry;
    library.RegisterInto(registry);
    EXPECT_EQ(registry.GetImplNames(), (std::vector<std::string>{"test-backend"}));

    // The name is expected to expand to lib, the name and .so inside the koros folder, as the
    // message checked below shows.
    try {
        BackEndLibrary::Named("NoSuchBackEnd");
        // FAIL records the failure and returns from the test, so the catch block is not entered by
        // it.
        FAIL() << "opened a back end that is not there";
    } catch (const BackEndLoadError& error) {
        EXPECT_EQ(error.GetKind(), BackEndLoadError::Kind::MissingFile);
        EXPECT_NE(std::string(error.what()).find("koros/libNoSuchBackEnd.so: No such file"), std::string::npos)
            << error.what();
    }
}

// The message must carry the library path and the original text, while the original exception
// stays reachable as the nested one.
TEST(BackEndLibraryTest, AThrowingRegistratorIsALoadErrorThatNestsWhatItThrew)
{
    const BackEndLibrary library = BackEndLibrary::Named("pellix_throwing_backend");
    CaptureRegistry registry;
    try {
        library.RegisterInto(registry);
        FAIL() << "the Registrator's exception was lost";
    } catch (const BackEndLoadError& error) {
        EXPECT_EQ(error.GetKind(), BackEndLoadError::Kind::RegistratorFailed);
        EXPECT_EQ(std::string(error.what()),
                  "the capture back end " + library.GetPath() + " failed to register: no capture platform here");
        try {
            // This returns normally when nothing is nested, so reaching the next line is itself
            // the failure. ADD_FAILURE does not return, which lets the registry check at the end
            // still run.
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "nothing nested";
        } catch (const std::runtime_error& cause) {
            EXPECT_STREQ(cause.what(), "no capture platform here");
        }
    }
    // A failed registration must leave no name behind.
    EXPECT_TRUE(registry.GetImplNames().empty());
}

struct BadLibrary {
    const char* name;
    std::string path;
    BackEndLoadError::Kind kind;
    // Fragments that must each occur somewhere in the message; the rest of the text, such as the
    // loader's own wording, is left open.
    std::vector<std::string> messageParts;
};

// GoogleTest prints a failing parameter with this operator; without it the struct would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& stream, const BadLibrary& bad) { return stream << bad.name; }

class BackEndLibraryErrorTest : public testing::TestWithParam<BadLibrary> {};

TEST_P(BackEndLibraryErrorTest, SaysWhatIsWrongWithTheFile)
{
    const BadLibrary& bad = GetParam();
    try {
        const BackEndLibrary library(bad.path);
        FAIL() << "opened " << bad.path;
    } catch (const BackEndLoadError& error) {
        EXPECT_EQ(error.GetKind(), bad.kind);
        for (const std::string& part : bad.messageParts) {
            EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
        }
    }
}

std::string NotALibrary()
{
    const std::string path = testing::TempDir() + "not-a-library.so";
    // The temporary stream closes at the end of this statement, so the text is written before the
    // path is returned.
    std::ofstream(path) << "plain text";
    return path;
}

// GoogleTest evaluates these values while it registers the tests, so NotALibrary() has created its
// file before a test opens it.
INSTANTIATE_TEST_SUITE_P(
    Files, BackEndLibraryErrorTest,
    testing::Values(
        BadLibrary{"Missing", "/nonexistent/libKorosAVF.so", BackEndLoadError::Kind::MissingFile,
                   {"/nonexistent/libKorosAVF.so", "No such file"}},
        BadLibrary{"NotALibrary", NotALibrary(), BackEndLoadError::Kind::LoaderFailed,
                   {"cannot load the capture back end", "not-a-library.so"}},
        // The host framework itself: a real library, but no back end.
        BadLibrary{"NoRegistrator", KOROS_PELLIX_LIBRARY, BackEndLoadError::Kind::MissingRegistrator,
                   {KOROS_PELLIX_LIBRARY, "has no Registrator entry", "undefined symbol"}}),
    [](const testing::TestParamInfo<BadLibrary>& info) { return info.param.name; });

} // namespace
