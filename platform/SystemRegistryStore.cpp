/*
 * Gives callers a registry store kept in files in FileRegistryStore's default folder, a new
 * instance on each call.
 */
#include "platform/FileRegistryStore.h"
#include "platform/Registry.h"

namespace varno::platform
{
std::shared_ptr<RegistryStore> defaultRegistryStore()
{
    return std::make_shared<FileRegistryStore> (FileRegistryStore::defaultFolder());
}
} // namespace varno::platform
