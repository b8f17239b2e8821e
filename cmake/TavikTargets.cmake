# Helpers that give every subsystem the same shape: one library, one test program labelled with the
# subsystem's name, warnings on.

set(TAVIK_WARNINGS -Wall -Wextra)
include(TavikPrecompiled)

if(TAVIK_SANITIZE)
  add_compile_options(-fsanitize=${TAVIK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVIK_SANITIZE})
endif()

if(NOT WIN32)
  # A static library's objects do not wait for the libraries it links, only programs do: the toolkit's
  # modules and our libraries compile side by side from the start.
  set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
  # GTK's and GLib's flags bring -pthread, which defines _REENTRANT; every file is compiled with it, so
  # that all of them can share one precompiled header.
  add_compile_options(-pthread)
  # mold links the test programs several times faster than GNU ld, and the links come last, when the
  # other core has nothing left to compile.
  find_program(TAVIK_MOLD mold)
  if(TAVIK_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Line tables are debug information enough for backtraces and profiles; full debug information (-g)
# takes about a quarter of the build's time. TAVIK_FULL_DEBUG_INFO=ON keeps it.
option(TAVIK_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds (otherwise line tables, -g1)" OFF)
if(NOT WIN32 AND NOT TAVIK_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# tavik_add_library(NAME SOURCES... [DEPENDS targets...])
# A static library `tavik_<NAME>`, aliased `tavik::<NAME>`, whose headers are included as
# "<NAME>/Header.h" from the source root.
function(tavik_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(tavik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tavik_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(tavik_${name} PRIVATE ${TAVIK_WARNINGS})
  target_link_libraries(tavik_${name} PUBLIC ${ARG_DEPENDS})
  tavik_use_precompiled_headers(tavik_${name})
  add_library(tavik::${name} ALIAS tavik_${name})
endfunction()

# tavik_add_tests(NAME SOURCES... [DEPENDS targets...] [LABELS labels...] [WINDOWS_GAPS tests...])
# One GoogleTest program `<NAME>_tests`, every test registered with CTest under the label NAME and
# the further LABELS, if any. The Windows build leaves out the tests WINDOWS_GAPS names
# (Suite.Test): those that MinGW's run-time or Wine cannot pass yet, each listed with its reason in
# docs/windows.md.
# The program's main (testing/TestMain.cpp) gives each test process its own temporary HOME and XDG
# folders and initialises JUCE. `./tavik test` runs everything with an X display (Xvfb when none).
function(tavik_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS;WINDOWS_GAPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_compile_options(${name}_tests PRIVATE ${TAVIK_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPENDS} tavik::testmain GTest::gtest GTest::gmock
                                              Threads::Threads)
  if(NOT WIN32)
    target_compile_options(${name}_tests PRIVATE ${TAVIK_TEST_OPTIMIZATION})
    tavik_use_precompiled_headers(${name}_tests TESTS)
  endif()
  if(WIN32)
    # Under Wine a program starts in about a second: each test program is one CTest test, which
    # prints GoogleTest's own summary.
    set(filter)
    if(ARG_WINDOWS_GAPS)
      list(JOIN ARG_WINDOWS_GAPS ":" excluded)
      set(filter --gtest_filter=-${excluded})
    endif()
    add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1 ${filter}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Wine reports a crash and may still end the program with status 0.
    set_tests_properties(${name}_tests PROPERTIES LABELS "${name};${ARG_LABELS}"
                         FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault")
    return()
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_LABELS)
    # The discovery hands each property value on as one word, so a list of labels is set by CTest
    # after it, on the discovered tests whose names it leaves in <NAME>_tests_TESTS.
    set(labels ${name} ${ARG_LABELS})
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_labels.cmake)
    file(WRITE ${labels_file}
         "if(${name}_tests_TESTS)\n"
         "  set_tests_properties(\${${name}_tests_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tavik_add_fuzz_run(TARGET SECONDS [LABELS labels...])
# A short run of the fuzz target TARGET over its seed corpus (tools/fuzz.sh), as the test TARGET_short
# labelled "fuzz" and LABELS (`ctest -LE fuzz` leaves the runs out). The fuzz targets build with clang
# in a tree of their own (build-fuzz/), once for all runs: the test fuzz.build, which every run needs
# (a CTest fixture) and which starts first, being the longest; the runs then go side by side.
function(tavik_add_fuzz_run target seconds)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  get_property(build_added GLOBAL PROPERTY TAVIK_FUZZ_BUILD_TEST)
  if(NOT build_added)
    set_property(GLOBAL PROPERTY TAVIK_FUZZ_BUILD_TEST ON)
    add_test(NAME fuzz.build COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz.sh build)
    set_tests_properties(fuzz.build PROPERTIES LABELS fuzz TIMEOUT 1800 FIXTURES_SETUP fuzz_targets COST 1000)
  endif()
  add_test(NAME ${target}_short COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz.sh ${seconds} ${target})
  set_tests_properties(${target}_short PROPERTIES LABELS "${ARG_LABELS};fuzz" TIMEOUT 1800 COST 300
                       FIXTURES_REQUIRED fuzz_targets ENVIRONMENT TAVIK_FUZZ_BUILT=1)
endfunction()

# tavik_select_system_sources(LIST_VARIABLE [LINUX_ONLY files...])
# Keeps the sources of the system being built. `Name_windows.cpp` is the Windows form of `Name.cpp`:
# the Windows build takes it in place of `Name.cpp`, the Linux build leaves it out. The files named
# after LINUX_ONLY (file names, without folder) have no Windows form and are left out of the
# Windows build.
function(tavik_select_system_sources variable)
  set(sources ${${variable}})
  set(windows_forms ${sources})
  list(FILTER windows_forms INCLUDE REGEX "_windows\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  if(WIN32)
    foreach(form ${windows_forms})
      string(REGEX REPLACE "_windows\\.cpp$" ".cpp" linux_form ${form})
      list(REMOVE_ITEM sources ${linux_form})
    endforeach()
    foreach(file ${ARGN})
      list(FILTER sources EXCLUDE REGEX "(^|/)${file}$")
    endforeach()
    list(APPEND sources ${windows_forms})
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# tavik_add_subsystem(NAME [DEPENDS targets...] [TEST_DEPENDS targets...] [LINUX_ONLY files...]
#                     [WINDOWS_GAPS tests...])
# The usual shape of a subsystem folder: every *.cpp of the folder except *Test.cpp goes into the
# library tavik::NAME, every *Test.cpp into NAME_tests, each in its form for the system being built
# (tavik_select_system_sources). Sub-folders (helpers, fuzz targets) are added by the folder's own
# CMakeLists.txt.
function(tavik_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;LINUX_ONLY;WINDOWS_GAPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  tavik_select_system_sources(all_sources ${ARG_LINUX_ONLY})
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "Test(_windows)?\\.cpp$")
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "Test(_windows)?\\.cpp$")
  if(lib_sources)
    tavik_add_library(${name} SOURCES ${lib_sources} DEPENDS ${ARG_DEPENDS})
    set(lib tavik::${name})
  else()
    set(lib)
  endif()
  if(test_sources)
    tavik_add_tests(${name} SOURCES ${test_sources} DEPENDS ${lib} ${ARG_DEPENDS} ${ARG_TEST_DEPENDS}
                    WINDOWS_GAPS ${ARG_WINDOWS_GAPS})
  endif()
endfunction()
