# The Windows x64 build: the container library and its tool, the settings store, the platform
# layer's Windows forms and the discovery and installer code, each with its test program. Cross-built
# with MinGW-w64 (cmake/WindowsCross.cmake); `./tavik test-windows` runs the tests under Wine.
#
# The web view host, the downloads (libcurl, libtorrent) and RAR extraction have no MinGW build in
# Debian and stay out of this build (docs/windows.md).

if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_HOST_UNIX)
  message(WARNING "No Wine found: the test programs build but `ctest` cannot run them")
endif()

# Win32 calls take wide-character text; windows.h keeps its hands off min and max.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

# The toolkit's modules, compiled from their sources: Debian's JUCE package has no MinGW build, and
# its CMake helpers build a host tool (juceaide) first. Debian takes zlib out of juce_core, so the
# cross build links MinGW's zlib (libz-mingw-w64-dev) in its place.
set(TAVIK_JUCE_MODULES /usr/share/juce/modules CACHE PATH "The JUCE modules folder (juce-modules-source)")
set(ZLIB_USE_STATIC_LIBS ON) # no zlib DLL beside the programs
find_package(ZLIB REQUIRED)

set(tavik_juce_modules juce_core juce_events juce_data_structures juce_cryptography)
set(tavik_juce_sources)
set(tavik_juce_available)
foreach(module ${tavik_juce_modules})
  list(APPEND tavik_juce_sources ${TAVIK_JUCE_MODULES}/${module}/${module}.cpp)
  list(APPEND tavik_juce_available JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(tavik_juce STATIC ${tavik_juce_sources})
target_include_directories(tavik_juce SYSTEM PUBLIC ${TAVIK_JUCE_MODULES})
target_compile_definitions(tavik_juce
  PUBLIC
    ${tavik_juce_available}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
# The system libraries the modules declare for MinGW (juce_core's "mingwLibs").
target_link_libraries(tavik_juce PUBLIC ZLIB::ZLIB uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32
                                        comdlg32 shlwapi rpcrt4 winmm)
# JUCE's own sources are not ours to keep warning-free.
target_compile_options(tavik_juce PRIVATE -w)
add_library(tavik::juce ALIAS tavik_juce)

# GoogleTest from the sources libgtest-dev ships, built with the cross compiler.
set(TAVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (libgtest-dev)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# spdlog and fmt as header-only libraries from the host's Debian packages: only their headers are
# copied into the build's include folder, never the host's /usr/include as a whole.
set(tavik_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(library spdlog fmt)
  file(COPY /usr/include/${library} DESTINATION ${tavik_host_headers})
endforeach()
add_library(tavik_spdlog INTERFACE)
target_include_directories(tavik_spdlog SYSTEM INTERFACE ${tavik_host_headers})
target_compile_definitions(tavik_spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS tavik_spdlog)

find_package(Threads REQUIRED)
include(TavikTargets)
enable_testing()

add_subdirectory(base)
add_subdirectory(testing)
add_subdirectory(platform)
add_subdirectory(settings)
add_subdirectory(fs2)
add_subdirectory(installed)
add_subdirectory(tools/zyb)
