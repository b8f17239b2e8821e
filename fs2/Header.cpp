/*
 * Reads and writes the header record in the field order of its layout, after the type tag written
 * by FileObject. Reading checks that 305 bytes follow the tag before any field is taken, and
 * stores the root id as a Handle.
 */
#include "fs2/Header.h"

#include "fs2/Directory.h"
#include "fs2/FileSystem.h"
#include "fs2/NameField.h"

namespace varno::fs2
{
Header::Header (FileSystem& owner) : FileObject (owner, TypeTag::header) {}

void Header::write (juce::OutputStream& out)
{
    FileObject::write (out);
    out.writeInt (version);
    out.write (checksum, sizeof (checksum));
    out.writeInt64 (reserved);
    out.writeInt64 (endOffset);
    // A null root is written as -1. Read back, -1 cast to uint64 is ~0, which equals noId, so the
    // handle is null again.
    out.writeInt64 (rootDirectory.isNull() ? -1 : (juce::int64) rootDirectory.getId());

    // When RecordImage::writeName returns false, the name is encoded into a name field here
    // instead.
    if (! RecordImage::writeName (out, name))
    {
        juce::uint8 field[NameField::size];
        NameField::encode (name, field);
        out.write (field, sizeof (field));
    }

    out.writeByte (namesEncrypted ? 1 : 0);
}

bool Header::read (juce::InputStream& in)
{
    // The size check makes a truncated header fail before any field is read.
    if (! FileObject::read (in) || in.getNumBytesRemaining() < recordSize)
        return false;

    version = in.readInt();

    if (in.read (checksum, sizeof (checksum)) != (int) sizeof (checksum))
        return false;

    reserved = in.readInt64();
    endOffset = in.readInt64();
    rootDirectory = Handle<Directory> (fileSystem, (juce::uint64) in.readInt64());

    juce::uint8 field[NameField::size];

    if (in.read (field, sizeof (field)) != (int) sizeof (field))
        return false;

    name = NameField::decode (field);
    namesEncrypted = in.readByte() != 0;
    return true;
}

void Header::onRemove()
{
    // Removing the root cascades through its contents.
    rootDirectory.remove();
}
} // namespace varno::fs2
