// uninstall: runs, silently, the uninstaller of an installed application of the maker.

#include "Commands.h"
#include "ToolSupport.h"

#include "installed/Installers.h"

#include <stdexcept>

namespace varno::tool
{
int uninstallCommand (const Arguments& arguments)
{
    try
    {
        installed::uninstallApplication (juce::String (juce::CharPointer_UTF8 (arguments.words[0].c_str())));
        return exitSuccess;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}
} // namespace varno::tool
