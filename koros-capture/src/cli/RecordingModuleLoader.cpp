#include "base/AvutilLibrary.h"
#include "base/CommandFailure.h"
#include "cli/RecoverCommand.h"
#include "cli/RecordingModule.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>

#ifndef KOROS_RECORDING_MODULE_FILE_NAME
#define KOROS_RECORDING_MODULE_FILE_NAME "koros-capture-recording.so"
#endif
#ifndef KOROS_RECORDING_MODULE_INSTALL_DIR
#define KOROS_RECORDING_MODULE_INSTALL_DIR "../lib/koros"
#endif

// The program's side of the recording commands: each loads the module (once; it stays loaded until the
// process ends, since its objects may still be released by platform queues) and runs its command.
namespace KorosCapture {

namespace {

// Beside the program in the build tree, then where an installation puts it relative to the program.
std::vector<std::filesystem::path> ModuleCandidates()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path directory = error ? std::filesystem::current_path() : program.parent_path();
    return {directory / KOROS_RECORDING_MODULE_FILE_NAME,
            (directory / KOROS_RECORDING_MODULE_INSTALL_DIR / KOROS_RECORDING_MODULE_FILE_NAME).lexically_normal()};
}

// Null after printing why the module could not be loaded.
const RecordingCommands* LoadRecordingCommands()
{
    static const RecordingCommands* const commands = [] () -> const RecordingCommands* {
        std::string problems;
        // The module maps FFmpeg; loading its utility library through the program's loader first sends
        // FFmpeg's log lines into the program's log from the module's first call.
        try {
            AvutilLibrary::Get();
        } catch (const CommandFailure& failure) {
            std::fprintf(stderr, "koros-capture: error: cannot load the recording code: %s\n", failure.what());
            return nullptr;
        }
        for (const std::filesystem::path& candidate : ModuleCandidates()) {
            if (!std::filesystem::exists(candidate)) {
                problems += "\n  " + candidate.string() + ": no such file";
                continue;
            }
            void* const module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (module == nullptr) {
                problems += "\n  " + candidate.string() + ": " + ::dlerror();
                continue;
            }
            const auto entry = reinterpret_cast<RecordingCommandsEntry>(::dlsym(module, RECORDING_COMMANDS_ENTRY));
            if (entry == nullptr) {
                problems += "\n  " + candidate.string() + ": no " + RECORDING_COMMANDS_ENTRY;
                continue;
            }
            return entry();
        }
        std::fprintf(stderr, "koros-capture: error: cannot load the recording code:%s\n", problems.c_str());
        return nullptr;
    }();
    return commands;
}

} // namespace

int RunRecordCommand(const CommonOptions& options, const RecordOptions& record)
{
    const RecordingCommands* const commands = LoadRecordingCommands();
    return commands != nullptr ? commands->record(options, record) : 1;
}

int RunSnapshotCommand(const CommonOptions& options, const SnapshotOptions& snapshot)
{
    const RecordingCommands* const commands = LoadRecordingCommands();
    return commands != nullptr ? commands->snapshot(options, snapshot) : 1;
}

int RunRecoverCommand(const CommonOptions& options, const std::filesystem::path& directory)
{
    const RecordingCommands* const commands = LoadRecordingCommands();
    return commands != nullptr ? commands->recover(options, directory) : 1;
}

int RunPreviewCommand(const CommonOptions& options, const PreviewOptions& preview)
{
    const RecordingCommands* const commands = LoadRecordingCommands();
    return commands != nullptr ? commands->preview(options, preview) : 1;
}

} // namespace KorosCapture
