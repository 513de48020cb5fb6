# Every test CTest knows must carry a time limit (its TIMEOUT property), so
# that a hang fails one test instead of stopping the whole run.  Reads the
# registered tests, discovered GoogleTest cases included, from CTest itself.
# Usage: cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P test_time_limits.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${status}")
endif()

# Each string(JSON) call parses the whole text it is given, so the listing
# is parsed once per test, to take that test's own object, and every later
# look-up works on that small object; the check stays quick on a loaded
# machine.
string(JSON count LENGTH "${listing}" tests)
set(unbounded "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON test GET "${listing}" tests ${i})
    string(JSON name GET "${test}" name)
    set(limit "")
    string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
    if(NOT none)
      string(JSON nprops LENGTH "${properties}")
      if(nprops GREATER 0)
        math(EXPR plast "${nprops} - 1")
        foreach(j RANGE ${plast})
          string(JSON pname GET "${properties}" ${j} name)
          if(pname STREQUAL "TIMEOUT")
            string(JSON limit GET "${properties}" ${j} value)
          endif()
        endforeach()
      endif()
    endif()
    if(limit STREQUAL "" OR limit LESS_EQUAL 0)
      list(APPEND unbounded "${name}")
    endif()
  endforeach()
endif()

if(unbounded)
  list(JOIN unbounded "\n  " lines)
  message(FATAL_ERROR "tests without a time limit (register them with vkr_discover_tests, "
                      "or set their TIMEOUT property):\n  ${lines}")
endif()
message(STATUS "${count} tests, each with a time limit")
