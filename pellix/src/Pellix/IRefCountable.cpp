/*
 * Lets boost::intrusive_ptr count references through the object's own AddRef and Release.
 */
#include <Pellix/IRefCountable.h>

namespace Pellix {

void intrusive_ptr_add_ref(const IRefCountable* object)
{
    object->AddRef();
}

void intrusive_ptr_release(const IRefCountable* object)
{
    object->Release();
}

} // namespace Pellix
