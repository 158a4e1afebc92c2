/*
 * Joins stream requests from consumers and pushes from a capture output in one object sharing one
 * reference count.
 */
#pragma once

#include <Interfaces/IStreamProvider.h>
#include <Interfaces/IStreamSplitter.h>
#include <Interfaces/Koros.h>

namespace Koros {

template<class T>
class IStreamProviderSplitter : public virtual IStreamProvider<T>, public virtual IStreamSplitter<T> {
public:
    ~IStreamProviderSplitter() override = default;
};

} // namespace Koros
