#include <Interfaces/ICaptureRegistry.h>

#include <stdexcept>

// A back end whose registration fails, as one does when the platform it needs is not there.
extern "C" __attribute__((visibility("default"))) void Registrator(Koros::ICaptureRegistry*)
{
    throw std::runtime_error("no capture platform here");
}
