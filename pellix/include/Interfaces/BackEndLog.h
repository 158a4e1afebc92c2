#pragma once

#include <Pellix/Export.h>

#include <functional>
#include <string_view>

// Where the log lines of a loaded back end and of the platform it brings in go. Until a host installs a
// sink they go nowhere: nothing reaches the host's stderr or files unless it asks (StderrSink()).
//
// The back end and the platform log through glog. When a back end is opened (BackEndLibrary) or a sink or
// level is set, and the host has not initialised glog itself, libpellix initialises it with no files and
// nothing on stderr; a host that uses glog initialises it before that, and its own glog settings then
// stay as they are (its GLOG_minloglevel still drops lines before they reach the sink).
namespace Koros::BackEndLog {

enum class Severity { Info = 0, Warning = 1, Error = 2, Fatal = 3 };

// One line; the views are valid during the sink call only.
struct Record {
    Severity severity;
    std::string_view file; // the source file's base name
    int line;
    std::string_view message; // without a trailing newline
};

// Runs on the thread that logged (a back-end or platform queue, a device thread, or the host's own thread
// inside a back-end call), one call at a time. It must not log through glog nor call SetSink.
using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty one drops every line. When it returns, the previous sink is not running and
// is never called again, so what it refers to may go.
PELLIX_API void SetSink(Sink sink);

// Lines below `level` never reach the sink. Warning until set.
PELLIX_API void SetLevel(Severity level);
PELLIX_API Severity GetLevel();

// A sink that writes "W Source.cpp:42] message" lines to stderr, for a host that wants them there.
PELLIX_API Sink StderrSink();

} // namespace Koros::BackEndLog
