/*
 * Defines a string constant holding the implementation name for AVFoundation.
 */
#include <Proc/ImplNames.h>

namespace Pellix::Proc::ImplNames {

const std::string AV_FOUNDATION = "avfoundation";

} // namespace Pellix::Proc::ImplNames
