# Read by CTest after the discovered tests of this folder (whose names the discovery leaves in
# store_tests_TESTS): they run under the labels "store" and "e2e" (the latter picks the end-to-end
# tests, which start the application).
if(store_tests_TESTS)
  set_tests_properties(${store_tests_TESTS} PROPERTIES LABELS "store;e2e")
endif()
