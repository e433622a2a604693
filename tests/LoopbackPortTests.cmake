# Time limits and turns of the tests that use the fixed loopback ports of local model servers, whose
# command lines run through with-own-loopback.sh.
#
# Each such test keeps its own TIMEOUT as its real limit, which the script enforces from the
# program's start, once the test has its namespace or, where the machine allows none, holds the
# lock file. CTest's own limit for the entry must then cover the longest wait for the lock on top
# of that; an entry's TIMEOUT of 0 would not do, since CMake before 3.28 reads 0 as "no limit of
# the entry's own" and applies `ctest --timeout` to it, wait included.

# with-own-loopback.sh ends a program that outlives its limit with SIGTERM, then SIGKILL this many
# seconds later.
set(CORVANE_LOOPBACK_KILL_GRACE 30)

# Sets up the entries TESTS (of the current directory), which run through with-own-loopback.sh, to
# take turns on LOCK_FILE where the machine allows no network namespace. An entry without a TIMEOUT
# gets CTest's default, 1500 s, as its limit. The wait for the lock is bounded by how long every
# one of these tests could hold it in turn, twice over (another build tree's suite running beside
# this one's), and CTest's limit of each entry is that wait plus the entry's own limit and the
# script's grace.
function(corvane_loopback_port_tests lock_file)
  set(tests ${ARGN})
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/with-own-loopback.sh --check
                  RESULT_VARIABLE no_namespace OUTPUT_QUIET ERROR_QUIET)
  set(held 0)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT limit)
    if(NOT limit)
      set(limit 1500)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endif()
    math(EXPR held "${held} + ${limit} + ${CORVANE_LOOPBACK_KILL_GRACE}")
  endforeach()
  math(EXPR wait "2 * ${held}")
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT limit)
    if(no_namespace)
      set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK loopback_model_ports)
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT CORVANE_LOOPBACK_PORT_LOCK=${lock_file}
                 CORVANE_LOOPBACK_LOCK_WAIT=${wait} CORVANE_TEST_TIME_LIMIT=${limit})
    # A minute more for the script's own start (making the namespace, opening the lock file).
    math(EXPR ctest_limit "${wait} + ${limit} + ${CORVANE_LOOPBACK_KILL_GRACE} + 60")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${ctest_limit})
  endforeach()
endfunction()
