# host3270 checked by s3270 (every committed scenario, plain and TN3270E, the
# runs that must fail), and its scenario parser and screen model.
# The tshark check runs as a test of its own beside the rest.
zel_add_test(NAME host3270_s3270_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host3270_s3270_test.cpp
  LIBS host3270_core LABELS e3270 h22 TIMEOUT 120
  ENV "HOST3270=$<TARGET_FILE:host3270>" "HOST3270_SCENARIOS=${CMAKE_CURRENT_LIST_DIR}/../scenarios" "GTEST_FILTER=-Wire.*")
add_dependencies(host3270_s3270_test host3270)
# Every scenario through s3270, text2pcap and one tshark pass: CPU-bound work
# that a busy machine stretches several times over, hence the longer limit.
add_test(NAME host3270_wire_tshark COMMAND host3270_s3270_test --gtest_filter=Wire.*)
set_tests_properties(host3270_wire_tshark PROPERTIES LABELS "e3270;h22" TIMEOUT 300
    ENVIRONMENT "HOST3270=$<TARGET_FILE:host3270>;HOST3270_SCENARIOS=${CMAKE_CURRENT_LIST_DIR}/../scenarios;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
# Arbitrary scenario text and records into host3270's parser and model.
zel_add_test(NAME host3270_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host3270_fuzz_test.cpp
  LIBS host3270_core LABELS e3270 h22 TIMEOUT 60)
