# Read by CTest after the discovered tests of this folder (whose names the discovery leaves in
# tavik_tool_tests_TESTS): they run under the labels "transfer" and "tools".
if(tavik_tool_tests_TESTS)
  set_tests_properties(${tavik_tool_tests_TESTS} PROPERTIES LABELS "transfer;tools")
endif()
