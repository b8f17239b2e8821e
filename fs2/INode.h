#pragma once

#include "fs2/FileObject.h"

namespace varno::fs2
{
/** A named object of a container: a File (kind 0) or a Directory (kind 1). The name is stored in a
    256-byte name field right after the type tag. */
class INode : public FileObject
{
public:
    static constexpr int fileKind = 0;
    static constexpr int directoryKind = 1;

    INode (FileSystem& owner, juce::int32 tag, int kindOfNode) : FileObject (owner, tag), kind (kindOfNode) {}

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;

    const int kind;
    juce::String name;
};
} // namespace varno::fs2
