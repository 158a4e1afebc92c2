#include "cli/CommandLine.h"

#include <glog/logging.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // The back end logs through glog; its warnings and errors belong on stderr beside ours. GLOG_minloglevel
    // in the environment still decides (3 hides them, 0 shows everything).
    FLAGS_logtostderr = true;
    if (std::getenv("GLOG_minloglevel") == nullptr) {
        FLAGS_minloglevel = google::GLOG_WARNING;
    }
    google::InitGoogleLogging("koros-capture");
    // Past the file size limit (ulimit -f) a write should fail and be reported, not kill the program
    // with the recording unfinished.
    std::signal(SIGXFSZ, SIG_IGN);
    // A hung-up terminal or a closed pipe makes printing fail, not the files of a recording go unfinished.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = KorosCapture::RunCommandLine(argc, argv);
    google::ShutdownGoogleLogging();
    return status;
}
