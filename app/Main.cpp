// The program's entry point: hands the toolkit the application object and runs its main loop.
#include "app/VarnoTavik.h"

START_JUCE_APPLICATION (varno::VarnoTavik)
