#include <Interfaces/ICaptureRegistry.h>

#include <glog/logging.h>

// A back end that logs while it registers, through glog as the real one does.
extern "C" __attribute__((visibility("default"))) void Registrator(Koros::ICaptureRegistry*)
{
    LOG(INFO) << "registering";
    LOG(WARNING) << "no camera found";
}
