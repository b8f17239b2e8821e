// The program's entry point: sets the character locale, hands the toolkit the application object
// and runs its main loop.
#include "app/VarnoTavik.h"
#include "base/Utf8Locale.h"

JUCE_CREATE_APPLICATION_DEFINE (varno::VarnoTavik)

// What START_JUCE_APPLICATION defines, with the locale set before the toolkit or the application
// converts a single name.
int main (int argc, char* argv[])
{
    varno::useUtf8CharacterLocale();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
