#pragma once

#include "platform/RegistryStore.h"

namespace varno::platform
{
/** The Windows registry itself, through the Win32 registry API (Windows build only).

    Views: `view32` opens keys with KEY_WOW64_32KEY, `view64` with KEY_WOW64_64KEY, `defaultView`
    with neither, which for this 64-bit program is the 64-bit view. Values: REG_SZ and
    REG_EXPAND_SZ read as text (up to the first zero unit, not expanded); every other type (REG_BINARY,
    REG_DWORD, REG_MULTI_SZ...) reads as its raw bytes. Text is written as REG_SZ with its
    terminating zero unit, bytes as REG_BINARY. Key and value names compare without regard to letter
    case, as the registry does.

    Each call opens and closes its own key handles, so the object holds no state and any thread may
    use it; concurrent writers are ordered by the registry. Failures (no such key, access denied)
    give false or nothing, as `RegistryStore` describes. */
class Win32RegistryStore final : public RegistryStore
{
public:
    std::optional<RegistryValue> getValue (const RegistryKey& key, const juce::String& name) override;
    bool setValue (const RegistryKey& key, const juce::String& name, const RegistryValue& value) override;
    bool deleteValue (const RegistryKey& key, const juce::String& name) override;
    bool deleteKey (const RegistryKey& key) override;
    bool keyExists (const RegistryKey& key) override;
    std::optional<juce::StringArray> listSubkeys (const RegistryKey& key) override;
    std::optional<std::vector<std::pair<juce::String, RegistryValue>>> listValues (const RegistryKey& key) override;
};
} // namespace varno::platform
