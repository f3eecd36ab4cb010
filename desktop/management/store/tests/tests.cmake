# Tests of the group and terminal store: records against byte images laid out
# by hand, the registry store checked through devreg, the locked list.
zel_add_test(NAME sancor_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_store_test.cpp
  LIBS sancor_store zel_testsupport LABELS desktop h36 TIMEOUT 60
  ENV "DEVREG=$<TARGET_FILE:devreg>")
target_include_directories(sancor_store_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/devctl/tests)
add_dependencies(sancor_store_test devreg)
