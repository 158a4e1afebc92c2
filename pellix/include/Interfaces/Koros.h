#pragma once

#include <Pellix/IRefCountable.h>

namespace Pellix::Core {}
namespace Pellix::Conf {}
namespace Pellix::Proc {}
namespace Pellix::Time {}

namespace Koros {

using Pellix::IRefCountable;
using Pellix::SP;
namespace Core = Pellix::Core;
namespace Conf = Pellix::Conf;
namespace Proc = Pellix::Proc;
namespace Time = Pellix::Time;

} // namespace Koros
