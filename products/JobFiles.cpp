#include "products/JobFiles.h"

#include "products/ProductObject.h"

namespace varno::products
{
juce::File safeChild (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return {};
    return folder.getChildFile (name);
}

juce::File productTempFile (const juce::File& temporaryFolder, const juce::URL& url)
{
    const auto file = safeChild (temporaryFolder, productObject::fileNameOfLink (url));
    return file == juce::File() ? temporaryFolder.getChildFile ("download") : file;
}

void deleteInstalledFiles (const juce::File& installFolder, const juce::StringArray& names)
{
    for (const auto& name : names)
    {
        const auto file = safeChild (installFolder, name);
        if (file != juce::File() && ! file.isDirectory())
            file.deleteFile();
    }
}
} // namespace varno::products
