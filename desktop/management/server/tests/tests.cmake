# Tests of the management server: the loader session engine and the whole
# engine against the real terminal-side load client on loopback, the
# automation object through gdbus on a private bus, and the load across
# network namespaces with booted simulated terminals.
set(_server_env "ZEL_SANCOR=$<TARGET_FILE:sancor>;ZEL_DEVREG=$<TARGET_FILE:devreg>")

zel_add_test(NAME sancor_loader_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_session_test.cpp
  LIBS sancor_engine zelloader_core zel_testsupport platform
  LABELS management h37 TIMEOUT 120)
target_include_directories(sancor_loader_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
