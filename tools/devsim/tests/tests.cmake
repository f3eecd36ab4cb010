# Tests of devsim (boot, reboot, run, hold) and of the platform services it
# drives (process log, files in use, the shell's work area and reboot).
set(_devsim_env "DEVSIM=$<TARGET_FILE:devsim>;FAKEEMU=$<TARGET_FILE:fakeemu>;KINDLER=$<TARGET_FILE:kindler>")
foreach(t devsim_test platform_services_test)
  zel_add_test(NAME ${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS platform zel_testsupport LABELS platform h26 ENV "${_devsim_env}" TIMEOUT 180)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tools/devctl/tests)
  add_dependencies(${t} devsim fakeemu kindler)
endforeach()
# A program started on another machine (the device in the desktop's cradle).
set_property(TEST platform_services_test APPEND PROPERTY LABELS h56)
