# The Windows x64 build: the container library and its tool, the settings store, the platform
# layer's Windows forms and the discovery and installer code, each with its test program. Cross-built
# with MinGW-w64 (cmake/WindowsCross.cmake); `./tavik test-windows` runs the tests under Wine.
#
# The downloads' libraries (OpenSSL, libcurl, libtorrent with Boost's headers, UnRAR's library) and
# cpp-httplib's implementation have no MinGW build in Debian: tools/windows-deps.sh cross-builds them
# from Debian's source packages into the prefix TAVIK_WINDOWS_DEPS, which `./tavik test-windows`
# passes. The web view host stays out of
# this build (docs/windows.md).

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

set(TAVIK_WINDOWS_DEPS "" CACHE PATH "The prefix of the libraries tools/windows-deps.sh builds")
if(TAVIK_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAVIK_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${TAVIK_WINDOWS_DEPS})
  set(OPENSSL_ROOT_DIR ${TAVIK_WINDOWS_DEPS})
  set(OPENSSL_USE_STATIC_LIBS ON)
  find_package(OpenSSL REQUIRED)
  find_package(CURL CONFIG REQUIRED)
  find_package(LibtorrentRasterbar CONFIG REQUIRED)
  add_library(tavik_unrar STATIC IMPORTED)
  set_target_properties(tavik_unrar PROPERTIES IMPORTED_LOCATION ${TAVIK_WINDOWS_DEPS}/lib/libunrar.a
                                               INTERFACE_INCLUDE_DIRECTORIES ${TAVIK_WINDOWS_DEPS}/include
                                               INTERFACE_COMPILE_DEFINITIONS RARDLL
                                               INTERFACE_LINK_LIBRARIES "tavik_comstrings;user32;advapi32;shell32;ole32;oleaut32;wbemuuid;powrprof")
  add_library(tavik::unrar ALIAS tavik_unrar)
  # UnRAR's Windows version check needs a text conversion of the COM support library, which MinGW
  # lacks.
  add_library(tavik_comstrings STATIC ${PROJECT_SOURCE_DIR}/tools/windows-deps/ComStrings.cpp)
  target_link_libraries(tavik_comstrings PRIVATE oleaut32)
  # cpp-httplib (the local file server, the tests' servers): the upstream single header from the
  # prefix, over the OpenSSL above, as the Linux build's is.
  add_library(tavik_httplib INTERFACE)
  target_include_directories(tavik_httplib SYSTEM INTERFACE ${TAVIK_WINDOWS_DEPS}/include)
  target_compile_definitions(tavik_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
  target_link_libraries(tavik_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32)
else()
  message(STATUS "No TAVIK_WINDOWS_DEPS: the downloads and their tests are left out")
endif()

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
if(TAVIK_WINDOWS_DEPS)
  add_subdirectory(fileserver)
  add_subdirectory(transfer)
  add_subdirectory(products)
  add_subdirectory(support)
  add_subdirectory(tools/tavik-tool)
  add_subdirectory(tools/windows-deps)
endif()
