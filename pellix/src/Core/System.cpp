/*
 * Answers the system query with a constant false, without asking the platform.
 */
#include <Core/System.h>

namespace Pellix::Core {

bool IsSnowLeopard()
{
    return false;
}

} // namespace Pellix::Core
