#include "installed/SoundBankLibrary.h"

#include "installed/ZybContainer.h"

#include <spdlog/spdlog.h>

#include <string>
#include <unordered_map>

namespace varno::installed
{
namespace
{
std::string text (const juce::String& s)
{
    return s.toStdString();
}

/** The found files by file name (exact bytes), the first one found of each name. */
std::unordered_map<std::string, juce::File> indexByName (const juce::Array<juce::File>& files)
{
    std::unordered_map<std::string, juce::File> index;
    for (const auto& file : files)
        index.emplace (text (file.getFileName()), file);
    return index;
}
} // namespace

SoundBankLibrary::SoundBankLibrary (juce::File installFolderToUse) : installFolder (std::move (installFolderToUse)) {}

std::vector<SoundBankFolder> SoundBankLibrary::getSoundBankFolders() const
{
    return installed::getSoundBankFolders (installFolder);
}

void SoundBankLibrary::scanSoundBanks (std::vector<SoundBankProduct>& products, bool logDetails) const
{
    const auto folders = getSoundBankFolders();
    if (logDetails)
    {
        spdlog::info ("--------ZYB Directories----------");
        for (const auto& folder : folders)
            spdlog::info ("Path: {} recursive: {}", text (folder.folder.getFullPathName()), folder.recursive);
    }

    const auto found = findSoundBankFiles (folders);
    if (logDetails)
    {
        spdlog::info ("--------Found ZYB----------");
        for (const auto& file : found)
            spdlog::info ("{}", text (file.getFullPathName()));
    }

    const auto index = indexByName (found);
    for (auto& product : products)
    {
        juce::String version ("0.0.0");
        for (const auto& name : product.files)
        {
            const auto hit = index.find (text (name));
            if (hit == index.end())
                continue;
            const auto& file = hit->second;
            if (isZybVersion2 (file))
            {
                readManifestVersion (file, version);
                product.paths.add (file);
            }
            else if (isZybVersion1 (file))
            {
                spdlog::warn ("{} is an ZYB version 1", text (file.getFullPathName()));
                product.paths.add (file);
            }
            else
            {
                spdlog::warn ("{} is not an ZYB", text (file.getFullPathName()));
            }
        }

        if (! product.files.isEmpty() && product.paths.size() == product.files.size())
        {
            product.installed = true;
            product.installedVersion = version;
        }
        else
        {
            product.installed = false;
        }
    }

    if (! logDetails)
        return;

    spdlog::info ("--------Soundbanks----------");
    for (const auto& product : products)
    {
        if (product.installed)
            spdlog::info ("Soundbank: {} installed: {} available: {}", text (product.name),
                          text (product.installedVersion), text (product.version));
        else
            spdlog::info ("Soundbank: {} not installed / available: {}", text (product.name), text (product.version));

        if (! product.paths.isEmpty() && product.paths.size() < product.files.size())
            spdlog::warn ("Soundbank: Partial install");

        for (const auto& name : product.files)
        {
            const auto* path = std::find_if (product.paths.begin(), product.paths.end(),
                                             [&] (const juce::File& f) { return f.getFileName() == name; });
            if (path != product.paths.end())
                spdlog::info ("Soundbank: File found: {}", text (path->getFullPathName()));
            else
                spdlog::info ("Soundbank: File not found: {}", text (name));
        }
    }
}

void SoundBankLibrary::deleteSoundBanks (const juce::StringArray& fileNames) const
{
    const auto index = indexByName (findSoundBankFiles (getSoundBankFolders()));
    for (const auto& name : fileNames)
    {
        const auto hit = index.find (text (name));
        if (hit != index.end())
            hit->second.deleteFile();
    }
}
} // namespace varno::installed
