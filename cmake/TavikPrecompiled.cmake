# Shared precompiled headers. Most of a file's compile time went to reading the toolkit's core
# headers, and in the tests GoogleTest's, once more for every file. They are compiled twice in all:
# once for the libraries and programs (target tavik_pch), once for the test programs (tavik_test_pch),
# and every target reuses one of the two. GCC takes a precompiled header only when the file is
# compiled with the same options as the header was; it warns (-Winvalid-pch) and reads the text
# instead when they differ, so a target that cannot share them still builds, only slower.
# TAVIK_PRECOMPILED_HEADERS=OFF builds without them (each work tree's headers are its own, so a
# compiler cache shared by several work trees hits only without them).
option(TAVIK_PRECOMPILED_HEADERS "Share precompiled toolkit and GoogleTest headers between targets" ON)

# The test programs' own code is compiled for debugging with some optimisation (-Og): the code it
# tests keeps the build type's.
set(TAVIK_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-Og>)

set(tavik_pch_headers <juce_core/juce_core.h> <juce_events/juce_events.h>
                      <juce_cryptography/juce_cryptography.h> <algorithm> <atomic> <functional> <map> <memory>
                      <mutex> <optional> <string> <thread> <vector>)

# tavik_add_precompiled_headers(): the two headers' targets, on Linux, once the toolkit and GoogleTest
# are found.
function(tavik_add_precompiled_headers)
  if(NOT TAVIK_PRECOMPILED_HEADERS OR WIN32)
    return()
  endif()
  add_library(tavik_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/Empty.cpp)
  target_link_libraries(tavik_pch PRIVATE tavik::juce)
  target_compile_options(tavik_pch PRIVATE ${TAVIK_WARNINGS})
  target_precompile_headers(tavik_pch PRIVATE ${tavik_pch_headers})

  add_library(tavik_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/Empty.cpp)
  target_link_libraries(tavik_test_pch PRIVATE tavik::juce GTest::gtest GTest::gmock)
  target_compile_options(tavik_test_pch PRIVATE ${TAVIK_WARNINGS} ${TAVIK_TEST_OPTIMIZATION})
  target_precompile_headers(tavik_test_pch PRIVATE ${tavik_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# tavik_use_precompiled_headers(TARGET [TESTS]): TARGET, which links tavik::juce (and GoogleTest
# with TESTS), reuses the shared headers.
function(tavik_use_precompiled_headers target)
  if(TARGET tavik_pch)
    if("TESTS" IN_LIST ARGN)
      target_precompile_headers(${target} REUSE_FROM tavik_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM tavik_pch)
    endif()
  endif()
endfunction()
