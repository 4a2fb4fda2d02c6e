# pavon7_discover_tests(<gtest target> <timeout seconds> [LABELS ...]): registers every test of
# the binary with CTest under its plain name. Without NO_PRETTY_VALUES, CTest appends a test
# parameter's printed value to the name: for a struct that is a dump of its bytes, addresses
# included, so names changed from build to build and `ctest -R`/`--rerun-failed` lost them.
function(pavon7_discover_tests target timeout)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${timeout} ${ARGN})
endfunction()
