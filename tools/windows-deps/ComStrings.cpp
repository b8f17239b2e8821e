// The two text conversions of Microsoft's COM support library (comsupp), which MinGW-w64 declares in
// comutil.h but does not ship. UnRAR's Windows version check (isnt.cpp) makes its WMI query with
// _bstr_t from narrow text, which needs the first.
#include <comutil.h>
#include <windows.h>

namespace _com_util
{
BSTR WINAPI ConvertStringToBSTR (const char* text)
{
    if (text == nullptr)
        return nullptr;
    const int length = MultiByteToWideChar (CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return nullptr;
    const BSTR result = SysAllocStringLen (nullptr, static_cast<UINT> (length - 1));
    if (result != nullptr)
        MultiByteToWideChar (CP_ACP, 0, text, -1, result, length);
    return result;
}

char* WINAPI ConvertBSTRToString (BSTR text)
{
    if (text == nullptr)
        return nullptr;
    const int length = WideCharToMultiByte (CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return nullptr;
    // comutil.h's _bstr_t frees it with delete[].
    auto* result = new char[static_cast<size_t> (length)];
    WideCharToMultiByte (CP_ACP, 0, text, -1, result, length, nullptr, nullptr);
    return result;
}
} // namespace _com_util
