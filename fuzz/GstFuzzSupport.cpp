#include "GstFuzzSupport.h"

#include "FuzzSupport.h"

#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <string>

// GLib drops, rather than frees, the array of its quark table whenever the table grows (its readers
// take no lock); the first array is allocated by GLib's constructor. Telling those allocations apart
// takes stacks through GLib, which is built without frame pointers: hence the slower unwinder, whose
// stacks also show where GStreamer allocated anything our code leaks.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n"
           "leak:g_quark_from_string\n"
           "leak:g_quark_from_static_string\n";
}

namespace KorosFuzz {

namespace {

// Off while GStreamer parses input text, whose complaints about the text are no finding.
bool g_warningsAreFindings = true;

// Runs on whichever thread logs; the fuzz loop is single-threaded.
void FindingOnWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer /*data*/)
{
    if (g_warningsAreFindings && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        const std::string what = std::string(domain ? domain : "GLib") + ": " + (message ? message : "");
        Finding(what.c_str());
    }
}

bool Buildable(const GValue* value);

// Entries of one type: GStreamer compares the entries of two lists as if they were.
bool BuildableEntries(const GValue* value, guint size, const GValue* (*entry)(const GValue*, guint))
{
    for (guint i = 0; i < size; ++i) {
        if (!Buildable(entry(value, i)) || G_VALUE_TYPE(entry(value, i)) != G_VALUE_TYPE(entry(value, 0))) {
            return false;
        }
    }
    return true;
}

// What an element's caps can hold: ranges GStreamer's setters accept, lists of one type and choices of
// at least one value. The parser lets "[ 1, 2147483648 ]" wrap into a range that GStreamer's own
// functions then assert on, takes "{ 1, (string)a }", and takes "{ }", a choice of nothing that no
// fixation can fix.
bool Buildable(const GValue* value)
{
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const gint step = gst_value_get_int_range_step(value);
        const gint min = gst_value_get_int_range_min(value);
        const gint max = gst_value_get_int_range_max(value);
        return step > 0 && min < max && min % step == 0 && max % step == 0;
    }
    if (GST_VALUE_HOLDS_INT64_RANGE(value)) {
        const gint64 step = gst_value_get_int64_range_step(value);
        const gint64 min = gst_value_get_int64_range_min(value);
        const gint64 max = gst_value_get_int64_range_max(value);
        return step > 0 && min < max && min % step == 0 && max % step == 0;
    }
    if (GST_VALUE_HOLDS_DOUBLE_RANGE(value)) {
        return gst_value_get_double_range_min(value) < gst_value_get_double_range_max(value);
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        return gst_value_compare(gst_value_get_fraction_range_min(value), gst_value_get_fraction_range_max(value)) ==
            GST_VALUE_LESS_THAN;
    }
    if (GST_VALUE_HOLDS_LIST(value)) {
        return gst_value_list_get_size(value) > 0 &&
            BuildableEntries(value, gst_value_list_get_size(value), gst_value_list_get_value);
    }
    if (GST_VALUE_HOLDS_ARRAY(value)) {
        return BuildableEntries(value, gst_value_array_get_size(value), gst_value_array_get_value);
    }
    return true;
}

bool Buildable(const GstStructure* structure)
{
    return gst_structure_foreach(
        structure, [](GQuark, const GValue* value, gpointer) -> gboolean { return Buildable(value); }, nullptr);
}

// Deeper than any element's caps nest their lists. The parser's leak grows with the nesting, and a
// few thousand levels leak megabytes on every run.
bool NestedTooDeeply(const std::string& text)
{
    int depth = 0;
    for (const char c : text) {
        depth += c == '{' || c == '<' || c == '[' ? 1 : c == '}' || c == '>' || c == ']' ? -1 : 0;
        if (depth > 4) {
            return true;
        }
    }
    return false;
}

// What parse allocates is left out of the leak check, what it warns of out of the findings.
template <class Parse>
auto Unjudged(Parse parse)
{
    __lsan_disable();
    g_warningsAreFindings = false;
    auto parsed = parse();
    g_warningsAreFindings = true;
    __lsan_enable();
    return parsed;
}

} // namespace

void StartGStreamer()
{
    static const bool started = [] {
        QuietLogging();
        const std::string registry = std::string(g_get_tmp_dir()) + "/koros-fuzz-gst-registry.bin";
        setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
        setenv("GST_PLUGIN_PATH_1_0", "", 1);
        gst_registry_fork_set_enabled(FALSE);
        gst_init(nullptr, nullptr);
        g_log_set_default_handler(FindingOnWarning, nullptr);
        return true;
    }();
    (void)started;
}

KorosPlatform::GstHandle<GstCaps> ParseCaps(const std::string& text)
{
    if (NestedTooDeeply(text)) {
        return {};
    }
    auto caps = KorosPlatform::GstHandle<GstCaps>::adopt(Unjudged([&] { return gst_caps_from_string(text.c_str()); }));
    for (guint i = 0; caps && i < gst_caps_get_size(caps.get()); ++i) {
        if (!Buildable(gst_caps_get_structure(caps.get(), i))) {
            caps.reset();
        }
    }
    return caps;
}

KorosPlatform::GstHandle<GstStructure> ParseStructure(const std::string& text)
{
    if (NestedTooDeeply(text)) {
        return {};
    }
    auto structure = KorosPlatform::GstHandle<GstStructure>::adopt(
        Unjudged([&] { return gst_structure_from_string(text.c_str(), nullptr); }));
    if (structure && !Buildable(structure.get())) {
        structure.reset();
    }
    return structure;
}

std::string FirstLine(const std::uint8_t* data, std::size_t size, std::size_t* rest)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\n');
    *rest = end == std::string::npos ? size : end + 1;
    return text.substr(0, end);
}

} // namespace KorosFuzz
