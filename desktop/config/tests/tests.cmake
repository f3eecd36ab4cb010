# Tests of the configuration manager corvala, in groups:
#   document  the document alone: send lists, platform flags, defaults,
#             open and save, and arbitrary files given to the readers;
#   program   the program in-process on the GUI thread: start-up, page sets,
#             Terminal commands, printer lists, versions, splash, tool bar;
#   editors   the programs it starts and waits for (recording stand-ins);
#   outside   the staged program driven with devctl, as a person runs it.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)

function(corvala_test name)
  cmake_parse_arguments(C "" "TIMEOUT" "SOURCES;LIBS;ENV;DEPENDS;LABELS" ${ARGN})
  if(NOT C_LABELS)
    set(C_LABELS h29)
  endif()
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 120)
  endif()
  zel_add_test(NAME ${name} SOURCES ${C_SOURCES}
    LIBS corvala_lib zel_testsupport ${C_LIBS} LABELS desktop ${C_LABELS} TIMEOUT ${C_TIMEOUT} ENV "${C_ENV}")
  zel_desktop_target(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tools/devctl/tests
    ${PROJECT_SOURCE_DIR}/desktop/common/tests)
  if(C_DEPENDS)
    add_dependencies(${name} ${C_DEPENDS})
  endif()
endfunction()

corvala_test(desktop_corvala_document_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_document_test.cpp)
corvala_test(desktop_corvala_app_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_app_test.cpp LIBS Qt6::Test
  TIMEOUT 180)
corvala_test(desktop_corvala_editors_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_editors_test.cpp LABELS h29 h34)
corvala_test(desktop_corvala_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvala_program_test.cpp TIMEOUT 180
  ENV "DEVCTL=$<TARGET_FILE:devctl>;CORVALA=$<TARGET_FILE:corvala>;ENGTOOL=$<TARGET_FILE:engtool>"
  DEPENDS corvala devctl engtool desktop_home)

# The settings pages: controls through the saved file into the hand-held's
# loader, loading, enabling, field checks, and the Advanced dialogs.
corvala_test(desktop_settings_pages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_pages_test.cpp LIBS Qt6::Test
  LABELS h34 TIMEOUT 180 ENV "DEVCTL=$<TARGET_FILE:devctl>;ENGTOOL=$<TARGET_FILE:engtool>" DEPENDS devctl engtool)
