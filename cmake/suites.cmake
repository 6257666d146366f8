# A GoogleTest program of the host builds, registered with CTest case by
# case as <program>.<Suite>.<Case>, so that `ctest --preset <preset>` runs it
# and `-R <program>` picks one program. The cases are listed when the tests
# run, not when the program is built.
include(GoogleTest)

function(umdmux_suite target)
  gtest_discover_tests(${target}
    TEST_PREFIX ${target}.
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
