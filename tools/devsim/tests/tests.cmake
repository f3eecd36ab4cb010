# Tests of devsim (boot, reboot, run, hold) and of the platform services it
# drives (process log, files in use, the shell's work area and reboot).
set(_devsim_env "DEVSIM=$<TARGET_FILE:devsim>;FAKEEMU=$<TARGET_FILE:fakeemu>;KINDLER=$<TARGET_FILE:kindler>")
foreach(t devsim_test platform_services_test)
  zel_add_test(NAME ${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS platform zel_testsupport LABELS platform h26 ENV "${_devsim_env}" TIMEOUT 180)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${t} devsim fakeemu kindler)
endforeach()
# A program started on another machine (the device in the desktop's cradle).
set_property(TEST platform_services_test APPEND PROPERTY LABELS h56)

# A delivery onto a flash that fills up (a small tmpfs, as root): the
# installer's failed copies named with their cause and its exit code, and
# devsim's refusal that names them and points at nothing it removed.
zel_add_test(NAME devsim_create_full_disk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_full_disk_test.cpp
  LIBS platform zel_testsupport LABELS loader h61 ENV "${_devsim_env}" TIMEOUT 180)
add_dependencies(devsim_create_full_disk_test devsim kindler dovaclient zelce5250 regsvrce regmerge fennick zelconsole
  pexlib brisken norrup)

# A machine's state is changed by its owner alone: made under umask 000
# (devsim create, devreg, a hold, a window), no folder or file of it is open
# to another user's change; made by root's programs on a user's machine, it
# is that user's, whose windows devctl goes on listing. Needs root.
zel_add_test(NAME machine_state_owner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_state_owner_test.cpp
  LIBS platform zel_testsupport LABELS platform h63 TIMEOUT 180
  ENV "${_devsim_env}" "DEVREG=$<TARGET_FILE:devreg>" "ZEL_WINSAMPLE=$<TARGET_FILE:winsample>"
      "ZEL_DEVCTL=$<TARGET_FILE:devctl>")
add_dependencies(machine_state_owner_test devsim devreg winsample devctl kindler dovaclient zelce5250 regsvrce
  regmerge fennick zelconsole pexlib brisken norrup)
