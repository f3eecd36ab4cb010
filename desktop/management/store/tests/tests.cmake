# Tests of the group and terminal store: records against byte images laid out
# by hand, the registry store checked through devreg, the locked list.
zel_add_test(NAME sancor_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_store_test.cpp
  LIBS sancor_store zel_testsupport LABELS desktop h36 TIMEOUT 60
  ENV "DEVREG=$<TARGET_FILE:devreg>")
add_dependencies(sancor_store_test devreg)

# Group names refused by every operation, the loader's skipped keys, an
# unreadable store reported, and group saves killed at random points.
add_executable(group_save_loop ${CMAKE_CURRENT_LIST_DIR}/group_save_loop.cpp)
zel_test_code(group_save_loop)
target_link_libraries(group_save_loop PRIVATE sancor_store)
zel_add_test(NAME sancor_store_safety_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_store_safety_test.cpp
  LIBS sancor_store zel_testsupport LABELS desktop h50 TIMEOUT 180
  ENV "GROUP_SAVE_LOOP=$<TARGET_FILE:group_save_loop>")
add_dependencies(sancor_store_safety_test group_save_loop)

# Group names compared as the registry compares key names, in every script
# it folds; names that are not UTF-8 refused.
zel_add_test(NAME sancor_group_name_case_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_name_case_test.cpp
  LIBS sancor_store zel_testsupport LABELS desktop h55 TIMEOUT 60)
