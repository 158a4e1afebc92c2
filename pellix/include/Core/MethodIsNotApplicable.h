#pragma once

#include <Core/PropertyException.h>
#include <Pellix/Export.h>

namespace Pellix::Core {

// A property operation that does not apply to the node's type (or names a child the node lacks).
class PELLIX_API MethodIsNotApplicable : public PropertyException {
};

} // namespace Pellix::Core
