/*
 * Gives callers a store backed by the Windows registry, a new instance on each call.
 */
#include "platform/Registry.h"
#include "platform/Win32RegistryStore.h"

namespace varno::platform
{
std::shared_ptr<RegistryStore> defaultRegistryStore()
{
    return std::make_shared<Win32RegistryStore>();
}
} // namespace varno::platform
