/*
 * Implements the handle's shared object slot, which is read and written only through the
 * std::atomic_* functions for shared_ptr. resolve loads through FileSystem::load and publishes the
 * result by compare-and-exchange. remove marks the object, runs onRemove and frees it through its
 * file system; release and unload swap the slot out for an empty one.
 */
#include "fs2/Handle.h"

#include "fs2/FileSystem.h"

namespace varno::fs2
{
HandleBase::HandleBase (FileSystem* owner, juce::uint64 objectId, std::shared_ptr<FileObject> loaded)
    : fileSystem (owner), id (objectId), object (std::move (loaded))
{}

// An atomic load, because another thread may be resolving `other` at the same moment.
HandleBase::HandleBase (const HandleBase& other)
    : fileSystem (other.fileSystem), id (other.id), object (std::atomic_load (&other.object))
{}

HandleBase& HandleBase::operator= (const HandleBase& other)
{
    if (this != &other)
    {
        auto shared = std::atomic_load (&other.object);
        fileSystem = other.fileSystem;
        id = other.id;
        std::atomic_store (&object, std::move (shared)); // the old object is let go here
    }

    return *this;
}

HandleBase::~HandleBase() = default;

void HandleBase::resolve() const
{
    if (isNull() || std::atomic_load (&object) != nullptr)
        return;

    auto loaded = fileSystem->load (id);

    if (loaded == nullptr)
        return;

    std::shared_ptr<FileObject> expected;
    // Stores only when the slot is still empty. If another thread stored first, `expected`
    // receives its object and this load is dropped.
    std::atomic_compare_exchange_strong (&object, &expected, loaded);
}

std::shared_ptr<FileObject> HandleBase::getObject() const
{
    return std::atomic_load (&object);
}

FileObject* HandleBase::getBase() const
{
    resolve();
    return std::atomic_load (&object).get();
}

void HandleBase::remove()
{
    resolve();

    if (auto loaded = std::atomic_load (&object); loaded != nullptr && ! loaded->removed)
    {
        // Marked first, so that a damaged container whose objects refer back to an ancestor
        // cannot send the removal round in a circle.
        loaded->removed = true;
        loaded->onRemove();
        fileSystem->freeObject (id);
    }

    release();
}

void HandleBase::unload()
{
    // The object is destroyed after the slot is already empty, so its destructor never sees this
    // handle holding it.
    auto dropped = std::atomic_exchange (&object, std::shared_ptr<FileObject>());
    dropped.reset();
}

void HandleBase::release()
{
    id = noId;
    auto dropped = std::atomic_exchange (&object, std::shared_ptr<FileObject>());
    dropped.reset();
}
} // namespace varno::fs2
