/*
 * Serialises a named container node: the base FileObject fields first, then the name field,
 * written and read through the owning FileSystem.
 */
#include "fs2/INode.h"

#include "fs2/FileSystem.h"

namespace varno::fs2
{
void INode::write (juce::OutputStream& out)
{
    FileObject::write (out);
    fileSystem->writeName (out, name);
}

bool INode::read (juce::InputStream& in)
{
    if (! FileObject::read (in) || in.getNumBytesRemaining() < FileSystem::nameFieldSize)
        return false;

    name = fileSystem->readName (in);
    return true;
}
} // namespace varno::fs2
