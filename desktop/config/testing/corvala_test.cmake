# corvala_test(name SOURCES ... [LIBS ...] [ENV ...] [DEPENDS ...] [LABELS ...]
#              [TIMEOUT s] [SHARDS n])
#   A test of the configuration manager linked with the whole program
#   (corvala_lib), its fixtures (this folder) on the include path.
set(CORVALA_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

function(corvala_test name)
  cmake_parse_arguments(C "" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;DEPENDS;LABELS" ${ARGN})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 120)
  endif()
  if(NOT C_LABELS)
    set(C_LABELS h29)
  endif()
  zel_add_test(NAME ${name} SOURCES ${C_SOURCES}
    LIBS corvala_lib zel_testsupport ${C_LIBS} LABELS desktop ${C_LABELS} TIMEOUT ${C_TIMEOUT} ENV "${C_ENV}"
    SHARDS ${C_SHARDS})
  zel_desktop_target(${name})
  target_include_directories(${name} PRIVATE ${CORVALA_TESTING_DIR})
  if(C_DEPENDS)
    add_dependencies(${name} ${C_DEPENDS})
  endif()
endfunction()

