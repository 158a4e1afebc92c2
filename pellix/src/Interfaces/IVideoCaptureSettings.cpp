/*
 * Holds a format string that joins two positional arguments with an x.
 */
#include <Interfaces/IVideoCaptureSettings.h>

namespace Koros {

const std::string IVideoCaptureSettings::DISPLAY_NAME_FORMAT = "%1%x%2%";

} // namespace Koros
