// Changing a container: data ciphers, replacing file data and removing entries.

#include "fs2/CryptedOutputStream.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

namespace varno::fs2
{
namespace
{
juce::int64 framedLength (juce::int64 length)
{
    return (length + CryptedOutputStream::frameSize - 1) / CryptedOutputStream::frameSize
           * CryptedOutputStream::frameSize;
}
} // namespace

void FileSystem::setCrypter (const juce::String& name, const std::string& key)
{
    dataCrypter = makeCrypter (name, key);
}

Handle<File> FileSystem::replaceFile (const juce::String& path, juce::int64 length, juce::InputStream& source)
{
    Handle<File> file (getINode (path));
    if (file.get() == nullptr || ! file->setData (length, source))
        return {};
    return file;
}

bool FileSystem::remove (const juce::String& path)
{
    juce::String name;
    auto parent = parentOf (path, name);
    auto* directory = parent.get();
    return directory != nullptr && directory->remove (name);
}

bool File::setData (juce::int64 length, juce::InputStream& source)
{
    auto& fs = *fileSystem;
    auto* out = fs.getOutput();
    if (out == nullptr || fs.isReadOnly() || length < 0)
        return false;

    // Enciphered files keep their cipher mode: the new data is stored in frames like the old.
    std::shared_ptr<varno::Crypter> cipher;
    if (cipherMode == 1)
        cipher = fs.getNameCrypter();
    else if (cipherMode == 2)
        cipher = fs.getDataCrypter();
    if (cipherMode != 0 && cipher == nullptr)
        return false;

    // The new data always goes to a new region, and the record changes only once all of it is
    // there: a source that ends early or fails leaves the file as it was.
    const bool framed = cipherMode != 0;
    const auto stored = framed ? framedLength (length) : length;
    const auto region = fs.allocate ((juce::uint64) stored);
    if (region == HandleBase::noId)
        return false;
    const auto newOffset = (juce::int64) region;

    bool complete = true;
    if (framed)
    {
        CryptedOutputStream crypted (*cipher, *out, newOffset, fs.getVersion());
        complete = copyExactly (source, crypted, length);
        crypted.flush();
        complete = complete && ! crypted.hasFailed();
    }
    else
    {
        complete = out->setPosition (newOffset) && copyExactly (source, *out, length);
    }
    out->flush();
    if (! complete)
        return false;

    if (dataOffset >= 0)
        fs.freeSpace ((juce::uint64) dataOffset);
    dataOffset = newOffset;
    size = length;
    return true;
}

bool File::setData (const juce::File& source)
{
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return false; // nothing written
    return setData (in.getTotalLength(), in);
}
} // namespace varno::fs2
