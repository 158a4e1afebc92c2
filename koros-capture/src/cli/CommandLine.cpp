/*
 * Turns argv into one command's run and an exit status. Two passes over the raw arguments first
 * refuse an option standing where a value belongs and a missing or unknown command word; then
 * CLI11 fills one struct with flags and unchecked text. After the parse the log level and the
 * environment variables are set, and a dispatcher checks the texts the chosen command uses, builds
 * its options and calls it. Mistakes in the command line travel as UsageError and end as status 2
 * with a usage line, other exceptions from the run as status 1.
 */
#include "cli/CommandLine.h"

#include "backend/CaptureBackend.h"
#include "base/CommandFailure.h"
#include "cli/CommandSuggestion.h"
#include "base/CommonOptions.h"
#include "cli/DevicesCommand.h"
#include "base/DurationText.h"
#include "base/ProgramLog.h"
#include "cli/RecordCommand.h"
#include "cli/RecoverCommand.h"
#include "cli/SettingsCommand.h"
#include "cli/SnapshotCommand.h"
#include "base/TextEscape.h"
#include "base/UsageError.h"
#include "cli/VersionText.h"
#include "cli/WatchCommand.h"
#include "cli/PreviewCommand.h"
#include "recording/VideoCodec.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace KorosCapture {

namespace {

// Carries the command word along, because this is thrown before CLI11 has parsed anything and
// could name the chosen command. It derives from UsageError, so its handler must stand before the
// one for the base.
struct OptionLookingValue : UsageError {
    OptionLookingValue(std::string command, const std::string& message)
        : UsageError(message)
        , command(std::move(command))
    {
    }
    // Empty when the option came before any command word, which selects the program's own usage
    // line.
    std::string command;
};

// The usage lines and the help footer spell this name out themselves, so a new name has to be
// entered there too.
const char* const PROGRAM = "koros-capture";

// Keyed by command name, with the empty key for the program itself. Readers use at(), so a
// subcommand added without an entry here makes its help and its usage errors throw
// std::out_of_range.
const std::map<std::string, std::string>& UsageLines()
{
    // Built on the first call, since the codec list is put together at run time, and kept for the
    // rest of the program, so the returned reference stays valid.
    static const std::map<std::string, std::string> lines = {
        {"", "koros-capture [-v|-q|--log-level LEVEL] [--device-source simulated|gstreamer|replay] [--replay DIR] [--plugin PATH] "
             "devices|settings|watch|record|recover|snapshot|preview|help ..."},
        {"devices", "koros-capture devices [--json]"},
        {"settings", "koros-capture settings DEVICE [--json]"},
        {"watch", "koros-capture watch [--for DURATION] [--json] [--simulate-hotplug SECONDS]"},
        {"record", "koros-capture record [--video DEVICE[:INDEX]] [--size WxH] [--fps RATE] [--audio DEVICE[:INDEX]] "
                   "[--no-video|--no-audio] [--duration DURATION] [--frames N] --out DIR|--output FILE.mkv [--video-codec " +
                   VideoCodecNames("|", "|") + "] [--json] [--force]"},
        {"recover", "koros-capture recover DIR [--json]"},
        {"snapshot", "koros-capture snapshot --video DEVICE[:INDEX] [--size WxH] --out FILE.png [--force]"},
        {"preview", "koros-capture preview [--video DEVICE[:INDEX]] [--size WxH] [--fps RATE] [--listen ADDRESS:PORT]"},
        {"help", "koros-capture help [COMMAND]"},
    };
    return lines;
}

// "ffv1 (default, lossless), h264 (lossy, small) or rawvideo (the captured pixels)"
std::string VideoCodecHelp()
{
    // The default is found by comparing with DEFAULT_VIDEO_CODEC, so the help follows when that
    // constant changes.
    return VideoCodecNames(", ", " or ", std::nullopt, [](const VideoCodecEntry& codec) {
        return std::string(codec.name) + " (" + (codec.codec == DEFAULT_VIDEO_CODEC ? "default, " : "") +
               std::string(codec.character) + ")";
    });
}

// CLI11's help with our usage lines, and without its type and requirement annotations: the usage line
// says what is required, the type name what a value looks like.
class HelpFormatter : public CLI::Formatter {
public:
    // The root app has no parent and maps to the empty key; its own name, koros-capture, is not a
    // key of the table.
    std::string make_usage(const CLI::App* app, std::string) const override
    {
        const std::string command = app->get_parent() == nullptr ? "" : app->get_name();
        return "Usage: " + UsageLines().at(command) + "\n";
    }

    // Flags have type size 0 and positionals are already listed by name, so only options with a
    // value get a suffix, such as " DIR" after --out.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        return option->get_type_size() == 0 || !option->nonpositional() ? "" : " " + option->get_type_name();
    }

    // The blank line before the footer is added only when there is a footer, so help without one
    // does not end in stray empty lines.
    std::string make_footer(const CLI::App* app) const override
    {
        return app->get_footer().empty() ? "" : "\n" + app->get_footer() + "\n";
    }
};

// An empty command gives the program's usage line and "Run 'koros-capture --help'"; "record" gives
// its own line and 'koros-capture record --help'. The message is escaped here because it can
// repeat raw arguments, as CLI11's error texts do.
int ReportUsageError(const std::string& command, const std::string& message)
{
    std::fprintf(stderr, "%s: error: %s\nUsage: %s\nRun '%s%s%s --help' for more.\n", PROGRAM,
                 EscapeForTerminal(message).c_str(), UsageLines().at(command).c_str(), PROGRAM,
                 command.empty() ? "" : " ", command.c_str());
    return 2;
}

// CLI11 takes whatever follows an option as its value, so `--out --force` would record into a folder
// named "--force". A value that looks like an option must be attached with '='.
void RefuseOptionLookingValues(const CLI::App& app, int argc, char** argv)
{
    // Pools the options of the program and of every command, because fallthrough lets the
    // program's options appear after the command word as well.
    std::set<std::string> valueOptions;
    std::set<std::string> commands;
    const auto collect = [&valueOptions](const CLI::App& from) {
        for (const CLI::Option* option : from.get_options()) {
            // Flags expect no value and are left out: the word after --force is not its value.
            if (option->get_expected_min() > 0) {
                // CLI11 keeps long names without their dashes, so they are put back to compare
                // with argv. Positionals have no long names and add nothing.
                for (const std::string& name : option->get_lnames()) {
                    valueOptions.insert("--" + name);
                }
            }
        }
    };
    collect(app);
    // With a filter, get_subcommands returns the defined commands; without one it returns those
    // already parsed, which would be none at this point.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        collect(*command);
        commands.insert(command->get_name());
    }
    std::string command;
    // Stops one short of the end, since the last argument has nothing after it; a missing value
    // there is left for CLI11 to report.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        // Only the first command word counts, so in "help record" the command stays help.
        if (command.empty() && commands.count(argument) != 0) {
            command = argument;
            continue;
        }
        // An argument such as --out=--force is not in the set as a whole, so the form with '='
        // passes, as the message below promises.
        if (valueOptions.count(argument) == 0) {
            continue;
        }
        const std::string value = argv[i + 1];
        // A lone "-" is let through and reaches the command's own check. A negative number such as
        // -5 is refused like an option.
        if (value.size() > 1 && value.front() == '-') {
            throw OptionLookingValue(command, argument + " needs a value, and " + Quoted(value) +
                                                  " looks like an option; write " + argument + "=" + value +
                                                  " if that is the value");
        }
        // Steps over the value, so that a folder called "record" in "--replay record devices" is
        // not taken for the command.
        ++i;
    }
}

// The first word that is neither an option nor an option's value, where the command should be.
std::optional<std::string> CommandWord(const CLI::App& app, int argc, char** argv)
{
    // The program's own options are enough: a command's options follow its word, and the scan has
    // ended by then.
    std::set<std::string> valueOptions;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_expected_min() > 0) {
            for (const std::string& name : option->get_lnames()) {
                valueOptions.insert("--" + name);
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty argument counts as the word, and testing for it first keeps front() off an
        // empty string.
        if (argument.empty() || argument.front() != '-') {
            return argument;
        }
        // Skips the value, so "--plugin PATH devices" yields devices. If the option is the last
        // argument, the loop simply ends without a word.
        if (valueOptions.count(argument) != 0) {
            ++i;
        }
    }
    return std::nullopt;
}

// Lists the defined commands, parsed or not, so it serves both before the parse and for the help
// topic after it.
std::vector<std::string> CommandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// The separator is added only once there is text, so two names give "devices, settings" and an
// empty list gives an empty string.
std::string JoinedCommands(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// "rec" is not a command; CLI11 would only say that one is required.
void RefuseUnknownCommand(const CLI::App& app, int argc, char** argv)
{
    // Must run before the parse, so that this message with its suggestion comes ahead of CLI11's
    // general one.
    const std::vector<std::string> names = CommandNames(app);
    const std::optional<std::string> word = CommandWord(app, argc, argv);
    if (!word) {
        throw UsageError("no command given; the commands are " + JoinedCommands(names));
    }
    if (std::find(names.begin(), names.end(), *word) != names.end()) {
        return;
    }
    // Without a single nearest command there is no suggestion, and the message lists the commands
    // instead.
    const std::optional<std::string> meant = SuggestCommand(*word, names);
    throw UsageError("unknown command " + Quoted(*word) +
                     (meant ? "; did you mean " + Quoted(*meant) + "?" : "; the commands are " + JoinedCommands(names)));
}

// The command line itself was in order, so no usage line follows, and status 1 keeps this apart
// from the 2 of a usage error.
int ReportFailure(const std::string& message)
{
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, message.c_str());
    return 1;
}

// Raw text of the command line, checked once the command is known.
struct Arguments {
    bool verbose = false;
    bool quiet = false;
    // Empty means not given, as for the other texts here, so each reader tests for empty before
    // parsing.
    std::string logLevel;
    std::string deviceSource;
    // One entry for each --replay, in the order given.
    std::vector<std::string> replay;
    std::string plugin;
    bool json = false;
    std::string device;
    // Filled by watch's --for and by record's --duration. Commands can share a field because one
    // run has exactly one command.
    std::string duration;
    std::string simulateHotplug;
    std::string video;
    std::string audio;
    std::string fps;
    std::string size;
    std::string frames;
    bool noVideo = false;
    bool noAudio = false;
    // Holds record's folder, recover's DIR and also snapshot's --out, which names a PNG file.
    std::string outputDirectory;
    std::string outputFile;
    // Starts as the default codec's name, so an option left out goes through the same parsing as
    // one that was typed.
    std::string codec = VideoCodecName(DEFAULT_VIDEO_CODEC);
    bool force = false;
    std::string listen;
};

// The option name serves only the error text, which lets --for, --duration and --simulate-hotplug
// share the same limits and wording.
std::chrono::microseconds RequireDuration(const std::string& option, const std::string& text)
{
    const std::optional<std::chrono::microseconds> duration = ParseDuration(text);
    if (!duration) {
        throw UsageError(option + " " + Quoted(text) + " is not a duration (for example 3, 1.5s, 500ms, 2m, 00:01:30)");
    }
    // std::chrono compares across units, and a duration equal to the limit is accepted.
    if (*duration > LONGEST_DURATION) {
        throw UsageError(option + " " + Quoted(text) + " is longer than " + std::to_string(LONGEST_DURATION.count()) +
                         " hours, the longest allowed");
    }
    return *duration;
}

// --replay DIR names the recordings the replay source plays (KOROS_REPLAY) and chooses that source
// unless another is named. A folder that is not there is refused here; what is wrong inside one the
// source says in its log line.
void ApplyReplaySettings(const Arguments& arguments)
{
    // The source needs no quoting in the message: the IsMember check has already limited it to
    // three fixed words.
    if (!arguments.deviceSource.empty() && arguments.deviceSource != "replay") {
        throw UsageError("--replay needs the replay device source, not --device-source " + arguments.deviceSource);
    }
    std::string list;
    // Folders are joined with semicolons, so "--replay a --replay b" exports "a;b". The variables
    // are set only after the whole list has been checked, so a missing folder leaves both
    // untouched.
    for (const std::string& folder : arguments.replay) {
        // The overload with an error code does not throw; a folder that cannot be examined counts
        // as not there.
        std::error_code ignored;
        if (!std::filesystem::exists(folder, ignored)) {
            throw UsageError("--replay " + Quoted(folder) + ": no such recording folder");
        }
        list += (list.empty() ? "" : ";") + folder;
    }
    ::setenv("KOROS_REPLAY", list.c_str(), 1);
    ::setenv("KOROS_DEVICE_SOURCE", "replay", 1);
}

// The platform reads these when the back end is loaded, so they are set before anything is loaded.
void ApplyPlatformSettings(const Arguments& arguments, const std::string& command)
{
    // Without the option the platform chooses, from its own setting or its default.
    if (!arguments.deviceSource.empty()) {
        ::setenv("KOROS_DEVICE_SOURCE", arguments.deviceSource.c_str(), 1);
    }
    // Comes after --device-source and before the hotplug check, because it sets the source itself
    // and that check reads the final value.
    if (!arguments.replay.empty()) {
        ApplyReplaySettings(arguments);
    }
    if (command == "watch" && !arguments.simulateHotplug.empty()) {
        // Read back from the environment, so a user's own KOROS_DEVICE_SOURCE=simulated counts as
        // much as the option. If the variable is unset, the platform's default is not known here
        // and the option is refused.
        const char* const source = std::getenv("KOROS_DEVICE_SOURCE");
        if (source == nullptr || std::string(source) != "simulated") {
            throw UsageError("--simulate-hotplug needs the simulated device source (--device-source simulated)");
        }
        const std::chrono::microseconds period = RequireDuration("--simulate-hotplug", arguments.simulateHotplug);
        // Exactly 100 ms is accepted.
        if (period < std::chrono::milliseconds(100)) {
            throw UsageError("--simulate-hotplug needs a period of at least 100 ms");
        }
        // The variable takes seconds: 500ms is 500000 microseconds, divided by 1e6 gives 0.5 and
        // is written as "0.500000". Six decimals are enough to keep whole microseconds.
        const std::string seconds = std::to_string(static_cast<double>(period.count()) / 1e6);
        ::setenv("KOROS_SIMULATED_HOTPLUG", seconds.c_str(), 1);
    }
}

// Back-end lines stay off the terminal unless asked for; the recording's log file gets them all.
void ApplyLogLevel(const Arguments& arguments)
{
    if (arguments.quiet && (arguments.verbose || !arguments.logLevel.empty())) {
        throw UsageError("--quiet cannot be combined with --verbose or --log-level");
    }
    std::optional<google::LogSeverity> shown;
    // A given level decides alone; --verbose is looked at only without one, so "-v --log-level
    // error" shows errors.
    if (!arguments.logLevel.empty()) {
        shown = ProgramLog::ParseSeverity(arguments.logLevel);
        if (!shown) {
            throw UsageError("--log-level must be info, warning or error");
        }
    } else if (arguments.verbose) {
        shown = google::GLOG_INFO;
    }
    // Reached with no severity when neither option was given, which stands for showing none of
    // these lines.
    ProgramLog::ShowOnTerminal(shown);
}

// Callers test for empty text first, because empty means that --fps was not given, not that the
// rate is wrong.
FrameRate RequireFrameRate(const std::string& text)
{
    const std::optional<FrameRate> rate = ParseFrameRate(text);
    if (!rate) {
        throw UsageError("--fps " + Quoted(text) +
                         " is not a frame rate (for example 30, 29.97, 30000/1001 or ntsc)");
    }
    return *rate;
}

// Empty text means the option was not given and yields no size, so callers can assign the result
// without a test of their own.
std::optional<FrameSize> RequireSize(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const std::optional<FrameSize> size = FrameSize::Parse(text);
    if (!size) {
        throw UsageError("--size " + Quoted(text) + " is not a frame size (WIDTHxHEIGHT, for example 1280x720)");
    }
    return size;
}

// Checks only the texts the chosen command uses and throws UsageError before that command starts.
// Snapshot has no test of its own: it is what remains after the others, help having been handled
// by the caller. A new command therefore needs its branch above that part, or it would run as a
// snapshot.
int Dispatch(const std::string& command, const Arguments& arguments, ProgramLog& log)
{
    CommonOptions common;
    common.quiet = arguments.quiet;
    common.log = &log;
    // Set only when given, so that otherwise the default of CommonOptions stands.
    if (!arguments.plugin.empty()) {
        common.plugin = arguments.plugin;
    }
    common.json = arguments.json;
    if (command == "devices") {
        return RunDevicesCommand(common, std::cout);
    }
    if (command == "settings") {
        return RunSettingsCommand(common, arguments.device, std::cout);
    }
    if (command == "watch") {
        WatchOptions watch;
        if (!arguments.duration.empty()) {
            watch.duration = RequireDuration("--for", arguments.duration);
        }
        return RunWatchCommand(common, watch);
    }
    if (command == "recover") {
        return RunRecoverCommand(common, arguments.outputDirectory);
    }
    if (command == "record") {
        RecordOptions record;
        if (!arguments.video.empty()) {
            record.video = arguments.video;
        }
        if (!arguments.audio.empty()) {
            record.audio = arguments.audio;
        }
        if (!arguments.fps.empty()) {
            // Both the parsed rate and the text as typed are passed on, so a word such as ntsc is
            // not lost in the conversion.
            record.frameRate = RequireFrameRate(arguments.fps);
            record.frameRateText = arguments.fps;
        }
        record.size = RequireSize(arguments.size);
        if (!arguments.duration.empty()) {
            record.duration = RequireDuration("--duration", arguments.duration);
        }
        if (!arguments.frames.empty()) {
            long long frames = 0;
            const char* const end = arguments.frames.data() + arguments.frames.size();
            const auto [ptr, error] = std::from_chars(arguments.frames.data(), end, frames);
            // Each test refuses something different: error catches text without a leading number
            // and values too large for long long, ptr != end catches a rest as in "10x", and the
            // last one zero and negative counts.
            if (error != std::errc() || ptr != end || frames <= 0) {
                throw UsageError("--frames " + Quoted(arguments.frames) + " is not a number of frames (1 or more)");
            }
            record.frames = frames;
        }
        record.noVideo = arguments.noVideo;
        record.noAudio = arguments.noAudio;
        // The two sides are equal when both options are given or both are missing, so exactly one
        // gets past this line.
        if (arguments.outputDirectory.empty() == arguments.outputFile.empty()) {
            throw UsageError("record needs one of --out DIR and --output FILE.mkv");
        }
        record.outputDirectory = arguments.outputDirectory;
        if (!arguments.outputFile.empty()) {
            const std::filesystem::path file(arguments.outputFile);
            // The comparison is case-sensitive. A file called just ".mkv" is refused too, since
            // std::filesystem sees it as a name without an extension.
            if (file.extension() != ".mkv" || file.stem().empty()) {
                throw UsageError("--output " + Quoted(arguments.outputFile) +
                                 " must name a Matroska file (NAME.mkv), the only container written");
            }
            // "takes/a.mkv" becomes folder "takes" and name "a.mkv"; a bare "a.mkv" has no parent
            // path and goes to the current folder.
            record.outputDirectory = file.has_parent_path() ? file.parent_path().string() : ".";
            record.outputName = file.filename().string();
        }
        // Parsed even when --video-codec is left out, as the field then holds the default's name.
        const std::optional<VideoCodec> codec = ParseVideoCodec(arguments.codec);
        if (!codec) {
            throw UsageError("--video-codec must be " + VideoCodecNames(", ", " or "));
        }
        record.codec = *codec;
        record.force = arguments.force;
        return RunRecordCommand(common, record);
    }
    if (command == "preview") {
        PreviewOptions preview;
        if (!arguments.video.empty()) {
            preview.video = arguments.video;
        }
        preview.size = RequireSize(arguments.size);
        if (!arguments.fps.empty()) {
            preview.frameRate = RequireFrameRate(arguments.fps);
            preview.frameRateText = arguments.fps;
        }
        if (!arguments.listen.empty()) {
            // Without --listen the address that PreviewOptions starts with is kept.
            const std::optional<ListenAddress> listen = ListenAddress::Parse(arguments.listen);
            if (!listen) {
                throw UsageError("--listen " + Quoted(arguments.listen) +
                                 " is not a numeric address and port (for example 127.0.0.1:8080, [::1]:8080, "
                                 "0.0.0.0:8080 for every network; port 0 takes a free one)");
            }
            preview.listen = *listen;
        }
        return RunPreviewCommand(common, preview);
    }
    // Checked before the camera is opened: a snapshot that cannot be written is not worth taking.
    const std::filesystem::path target(arguments.outputDirectory);
    // Tested before the extension, which "-" would fail as well but with a message that does not
    // mention stdout.
    if (arguments.outputDirectory == "-") {
        throw UsageError("--out - would write the picture to stdout, which snapshot does not; name a FILE.png");
    }
    // A trailing slash, as in "shots/", leaves no file name even if the folder does not exist;
    // is_directory finds an existing "shots" without the slash. Both lead to the suggestion
    // "shots/snapshot.png".
    if (!target.has_filename() || std::filesystem::is_directory(target)) {
        throw UsageError("--out " + Quoted(arguments.outputDirectory) + " is a folder; name the file, e.g. " +
                         EscapeForTerminal((target / "snapshot.png").lexically_normal().string()));
    }
    // Case-sensitive, so "a.PNG" is refused as well.
    if (target.extension() != ".png") {
        throw UsageError("--out " + Quoted(arguments.outputDirectory) +
                         " must end in .png: snapshot writes PNG, and another name would mislead");
    }
    SnapshotOptions snapshot;
    snapshot.video = arguments.video;
    snapshot.size = RequireSize(arguments.size);
    snapshot.outputFile = arguments.outputDirectory;
    snapshot.force = arguments.force;
    return RunSnapshotCommand(common, snapshot);
}

} // namespace

int RunCommandLine(int argc, char** argv)
{
    // The command receives a pointer to this through CommonOptions, so it has to live until
    // Dispatch has returned.
    ProgramLog log;
    Arguments arguments;
    CLI::App app{"Captures video and audio through a capture back end loaded as the host application loads it.",
                 PROGRAM};
    // Exactly one command. Once it is found, a further command word is an ordinary argument, which
    // is how "help record" passes "record" to help.
    app.require_subcommand(1);
    // Lets the program's options follow the command, as in "devices --verbose". Subcommands copy
    // this setting, the formatter and the footer from the app when they are created, so all three
    // must be set before the first add_subcommand.
    app.fallthrough();
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer("Run 'koros-capture COMMAND --help' for the options of a command.");
    // Only what this run would load, so it is computed when asked for.
    app.set_version_flag("--version", [&arguments] {
        CommonOptions common;
        if (!arguments.plugin.empty()) {
            common.plugin = arguments.plugin;
        }
        return VersionText(common);
    }, "Print the version, the libraries and the back end, and exit");
    app.add_flag("-v,--verbose", arguments.verbose, "Show the back end's log lines on the terminal");
    app.add_flag("-q,--quiet", arguments.quiet, "Show only errors");
    app.add_option("--log-level", arguments.logLevel, "Show the back end's log lines from LEVEL up")
        ->type_name("info|warning|error");
    // The type name lists the choices; CLI11 would list them again.
    const auto deviceSources = CLI::IsMember({"simulated", "gstreamer", "replay"}).description("");
    app.add_option("--device-source", arguments.deviceSource,
                   "Where devices come from (default: the platform's, KOROS_DEVICE_SOURCE if set)")
        ->type_name("simulated|gstreamer|replay")
        ->check(deviceSources);
    // Each --replay takes one folder and repeating it adds another. A vector option may otherwise
    // go on collecting the words that follow it.
    app.add_option("--replay", arguments.replay,
                   "Replay the recording in DIR as devices (repeatable; KOROS_REPLAY_OPTIONS: loop, speed, start)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    // The option's earlier name, kept for scripts and out of the help.
    app.add_option("--backend", arguments.deviceSource)->group("")->check(deviceSources);
    app.add_option("--plugin", arguments.plugin, "The back-end library (default: the one beside this program)")
        ->type_name("PATH");

    CLI::App* const devices = app.add_subcommand("devices", "List the capture devices");
    devices->add_flag("--json", arguments.json, "Print JSON");

    CLI::App* const settings = app.add_subcommand("settings", "List one device's settings");
    // A name without dashes makes this a positional argument.
    settings->add_option("DEVICE", arguments.device, "The device: its ID, its index in 'devices' or a part of its name")
        ->type_name("DEVICE")
        ->required();
    settings->add_flag("--json", arguments.json, "Print JSON");

    CLI::App* const watch = app.add_subcommand("watch", "Print device connections and disconnections");
    watch->add_option("--for", arguments.duration, "Stop after DURATION (default: at Ctrl-C)")->type_name("DURATION");
    watch->add_flag("--json", arguments.json, "Print one JSON object per event");
    // Only the text is stored here; the period and the device source it needs are checked in
    // ApplyPlatformSettings, once the source is settled.
    watch->add_option("--simulate-hotplug", arguments.simulateHotplug,
                      "Simulated device source: connect and disconnect a camera every SECONDS")
        ->type_name("SECONDS");

    CLI::App* const record = app.add_subcommand("record", "Record into DIR/capture.mkv with events, summary, report");
    record->add_option("--video", arguments.video,
                       "Video device (ID, index or part of the name), :INDEX its setting (default: "
                       "the video device 'devices' marks)")
        ->type_name("DEVICE[:INDEX]");
    record->add_option("--size", arguments.size, "Frame size, chooses the setting, e.g. 1280x720")->type_name("WxH");
    record->add_option("--fps", arguments.fps, "Frame rate, e.g. 30, 29.97, 30000/1001, ntsc; the nearest the setting offers within 0.1%")
        ->type_name("RATE");
    record->add_option("--audio", arguments.audio, "Audio device and setting, as for --video")->type_name("DEVICE[:INDEX]");
    record->add_flag("--no-video", arguments.noVideo, "Without --video and --audio: only the default audio device");
    record->add_flag("--no-audio", arguments.noAudio, "Without --video and --audio: only the default video device");
    record->add_option("--duration", arguments.duration, "How long, e.g. 3, 1.5s, 500ms, 2m (default: until Ctrl-C)")
        ->type_name("DURATION");
    record->add_option("--frames", arguments.frames, "Stop after N video frames")->type_name("N");
    // Neither this nor --output is marked required, because either one will do; Dispatch checks
    // that exactly one was given.
    record->add_option("--out", arguments.outputDirectory, "Output directory (created): DIR/capture.mkv, DIR/events.csv, ...")
        ->type_name("DIR");
    record->add_option("--output", arguments.outputFile, "The recording itself, its other files beside it (NAME.events.csv, ...)")
        ->type_name("FILE.mkv");
    // No check is attached here; Dispatch parses the name and reports an unknown one.
    record->add_option("--video-codec", arguments.codec, VideoCodecHelp())
        ->type_name("CODEC");
    record->add_flag("--json", arguments.json, "Print the summary as JSON");
    record->add_flag("--force", arguments.force, "Overwrite files of an earlier recording");

    CLI::App* const recover =
        app.add_subcommand("recover", "Make whole files of a recording whose program was killed");
    recover->add_option("DIR", arguments.outputDirectory, "The recording's folder")->type_name("DIR")->required();
    recover->add_flag("--json", arguments.json, "Print the recovered summary as JSON");

    CLI::App* const snapshot = app.add_subcommand("snapshot", "Save the first frame of a video device as PNG");
    snapshot->add_option("--video", arguments.video, "Video device and setting index")
        ->type_name("DEVICE[:INDEX]")
        ->required();
    snapshot->add_option("--size", arguments.size, "Frame size, chooses the setting, e.g. 1280x720")->type_name("WxH");
    // Fills the field that is a folder for record; Dispatch treats it as the file's path for
    // snapshot.
    snapshot->add_option("--out", arguments.outputDirectory, "The PNG file")->type_name("FILE.png")->required();
    snapshot->add_flag("--force", arguments.force, "Overwrite an existing file");
    snapshot->add_flag("--json", arguments.json, "Print the result as JSON");

    CLI::App* const preview =
        app.add_subcommand("preview", "Show a video device live in a web page (MJPEG), with fps, drops and intervals");
    preview->add_option("--video", arguments.video,
                        "Video device and setting, as for record (default: the one 'devices' marks)")
        ->type_name("DEVICE[:INDEX]");
    preview->add_option("--size", arguments.size, "Frame size, chooses the setting, e.g. 1280x720")->type_name("WxH");
    preview->add_option("--fps", arguments.fps, "Frame rate, as for record")->type_name("RATE");
    preview->add_option("--listen", arguments.listen,
                        "Address and port to serve on (default: " + std::string(DEFAULT_LISTEN_ADDRESS) +
                            ", this machine only; another address is said as a warning)")
        ->type_name("ADDRESS:PORT");

    // Kept out of Arguments, since help is answered in this function and never reaches Dispatch.
    std::string helpTopic;
    CLI::App* const help = app.add_subcommand("help", "Print this help, or a command's with COMMAND");
    help->add_option("COMMAND", helpTopic, "The command")->type_name("COMMAND");

    // Has to follow the last add_subcommand, or later commands would be listed under a different
    // heading.
    for (CLI::App* const command : app.get_subcommands([](const CLI::App*) { return true; })) {
        command->group("Commands");
    }

    // Without a filter get_subcommands returns the parsed commands. The name is empty when the
    // parse failed before reaching one, which leads to the program's usage line.
    const auto chosenCommand = [&app]() -> std::string {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        return chosen.empty() ? std::string() : chosen.front()->get_name();
    };
    try {
        RefuseOptionLookingValues(app, argc, argv);
        // Asking for help or the version needs no command, so "koros-capture --help" must not be
        // refused for lacking one. The words are looked for anywhere, as in "record -h".
        const bool helpOrVersion = std::any_of(argv + 1, argv + argc, [](const char* argument) {
            const std::string_view text(argument);
            return text == "--help" || text == "-h" || text == "--version";
        });
        if (!helpOrVersion) {
            RefuseUnknownCommand(app, argc, argv);
        }
        app.parse(argc, argv);
    } catch (const OptionLookingValue& error) {
        // This handler comes first because the next one, for the base class, would also match and
        // lose the command.
        return ReportUsageError(error.command, error.what());
    } catch (const UsageError& error) {
        // Raised by the check of the command word, so there is no valid command whose usage line
        // could be shown.
        return ReportUsageError("", error.what());
    } catch (const CLI::CallForHelp& help) {
        // The help and version exceptions are ParseErrors too and must be caught ahead of that
        // type, or a request for help would end as a usage error. exit prints the text and gives
        // status 0.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // CLI11's own exit codes are not used, so that every parse error ends with status 2.
        return ReportUsageError(chosenCommand(), error.what());
    }

    const std::string command = chosenCommand();
    // Answered before any log or platform setting is applied, so help changes neither.
    if (command == "help") {
        const std::vector<std::string> names = CommandNames(app);
        if (helpTopic.empty() || helpTopic == "help") {
            // App::help would describe the chosen command, `help` itself.
            std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            return 0;
        }
        // Has to precede get_subcommand below, which throws for a name it does not know.
        if (std::find(names.begin(), names.end(), helpTopic) == names.end()) {
            const std::optional<std::string> meant = SuggestCommand(helpTopic, names);
            return ReportUsageError("help", "unknown command " + Quoted(helpTopic) +
                                                (meant ? "; did you mean " + Quoted(*meant) + "?" : ""));
        }
        std::cout << app.get_subcommand(helpTopic)->help();
        return 0;
    }
    try {
        // Both steps come before Dispatch, since a command may load the back end as soon as it
        // runs.
        ApplyLogLevel(arguments);
        ApplyPlatformSettings(arguments, command);
        return Dispatch(command, arguments, log);
    } catch (const UsageError& error) {
        // The command is known by now, so its own usage line is shown.
        return ReportUsageError(command, error.what());
    } catch (const CommandFailure& error) {
        return ReportFailure(error.what());
    } catch (const std::exception& error) {
        // An exception from elsewhere can carry a text of several lines; only the first is shown,
        // to keep the report to one line.
        return ReportFailure(CaptureBackend::FirstLine(error.what()));
    }
}

} // namespace KorosCapture
