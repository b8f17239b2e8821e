#pragma once

#include "fs2/FileObject.h"

#include <memory>

namespace varno::fs2
{
/** Names one object of a container by its id and may hold it loaded.

    A handle is null when it has no file system or its id is noId. Copying a handle copies the
    file system and id and shares the loaded object. Resolving stores the loaded object with an
    atomic compare-and-exchange, so several threads may resolve (and copy) the same handle of a
    read-only container at once: the object stored first wins and the others are dropped.
    remove() and release() change the handle and are for the one thread that edits a container.

    A handle must not outlive its FileSystem. */
class HandleBase
{
public:
    static constexpr juce::uint64 noId = ~(juce::uint64) 0;

    HandleBase() = default;
    HandleBase (FileSystem* owner, juce::uint64 objectId) : fileSystem (owner), id (objectId) {}
    HandleBase (FileSystem* owner, juce::uint64 objectId, std::shared_ptr<FileObject> loaded);
    HandleBase (const HandleBase& other);
    HandleBase& operator= (const HandleBase& other);
    virtual ~HandleBase();

    bool isNull() const noexcept { return fileSystem == nullptr || id == noId; }

    /** Loads the object when the handle holds none yet. Does nothing for a null handle. */
    void resolve() const;

    /** Removes the object from the container's object graph (its onRemove runs once; the record
        stays in the file), then empties the handle. */
    void remove();

    /** Drops the object reference and makes the handle null. */
    void release();

    /** Drops the object reference but keeps the id, so the handle loads the object again when
        next resolved. */
    void unload();

    FileSystem* getFileSystem() const noexcept { return fileSystem; }
    juce::uint64 getId() const noexcept { return id; }

    /** The loaded object, or null when the handle has not been resolved (or nothing loads). */
    std::shared_ptr<FileObject> getObject() const;

    /** Resolves and returns the object, or null. */
    FileObject* getBase() const;

protected:
    FileSystem* fileSystem = nullptr;
    juce::uint64 id = noId;
    mutable std::shared_ptr<FileObject> object; // only touched through std::atomic_* functions
};

/** A handle with typed access. get() yields null when the handle is null, when nothing loads or
    when the object is not a T. */
template <typename T>
class Handle : public HandleBase
{
public:
    using HandleBase::HandleBase;
    Handle() = default;

    template <typename U>
    Handle (const Handle<U>& other) : HandleBase (other)
    {}

    explicit Handle (const HandleBase& other) : HandleBase (other) {}

    T* get() const { return dynamic_cast<T*> (getBase()); }
    T* operator->() const { return get(); }
};
} // namespace varno::fs2
