# pavon7_add_pcsc_test(<gtest target>): registers every test of the binary with CTest, each run
# in private mount and network namespaces (tests/pcsc/private-ns.sh) where the test starts its
# own pcscd through pavon7_pcsc_testbed. Tests therefore run in parallel and never meet the
# system's pcscd.
set(PAVON7_PCSC_PRIVATE_NS "${CMAKE_CURRENT_LIST_DIR}/../tests/pcsc/private-ns.sh")

function(pavon7_add_pcsc_test target)
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "${PAVON7_PCSC_PRIVATE_NS};--private-tmp")
  pavon7_discover_tests(${target} 300 LABELS pcsc)
endfunction()
