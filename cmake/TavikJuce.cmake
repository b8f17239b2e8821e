# One static library holds every JUCE module the project uses, so that the modules compile once and
# each program links only the objects it needs. Targets use it through `tavik::juce`.
find_package(JUCE CONFIG REQUIRED)

add_library(tavik_juce STATIC)
target_link_libraries(tavik_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_lto_flags)

# Debian's JUCE uses the system's image libraries instead of its bundled copies.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(tavik_juce PUBLIC PNG::PNG JPEG::JPEG)

target_compile_definitions(tavik_juce
  PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Hand the modules' include paths and definitions to everything that links the library.
target_include_directories(tavik_juce
  INTERFACE $<TARGET_PROPERTY:tavik_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavik_juce
  INTERFACE $<TARGET_PROPERTY:tavik_juce,COMPILE_DEFINITIONS>)
set_target_properties(tavik_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's own sources are not ours to keep warning-free.
target_compile_options(tavik_juce PRIVATE -w)
add_library(tavik::juce ALIAS tavik_juce)
