#include "cli/CommandLine.h"

#include <glog/logging.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Every line the back end logs reaches the recording's log file; which reach the terminal the command
    // line decides (ProgramLog). GLOG_minloglevel in the environment still drops lines altogether.
    if (std::getenv("GLOG_minloglevel") == nullptr) {
        FLAGS_minloglevel = google::GLOG_INFO;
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
