#include "fs2/FileObject.h"

#include "fs2/FileSystem.h"

namespace varno::fs2
{
void FileObject::write (juce::OutputStream& out)
{
    // A container of version 2 or less can only load its own generation of tags, so its records
    // are written with those; everything else gets the current tags.
    const auto tag = fileSystem->getVersion() > 2 ? typeTag : TypeTag::legacyFor (typeTag);
    out.writeInt (tag);
}

bool FileObject::read (juce::InputStream&)
{
    return true;
}

std::string RecordImage::of (FileObject& object)
{
    RecordImage image;
    object.write (image);
    return { static_cast<const char*> (image.getData()), image.getDataSize() };
}

bool RecordImage::writeName (juce::OutputStream& out, const juce::String& name)
{
    auto* image = dynamic_cast<RecordImage*> (&out);

    if (image == nullptr)
        return false;

    image->writeString (name);
    return true;
}
} // namespace varno::fs2
