# Tests of the screen-format editor's model and files: the project files
# saved and opened again, with every parameter file loaded by the hand-held's
# screen-format loader; sfmtool and the files demonstration.
zel_add_test(NAME plomber_project_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_files_test.cpp
  LIBS plomber_model LABELS desktop h41 TIMEOUT 120)
target_include_directories(plomber_project_files_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/engtool)

zel_add_test(NAME plomber_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plomber_document_test.cpp
  LIBS plomber_doc zel_testsupport LABELS desktop h41 TIMEOUT 60)
zel_desktop_target(plomber_document_test)

# The files demonstration: committed projects saved again with sfmtool and
# every written .tsf loaded by the hand-held's loader (engtool tsf).
add_test(NAME plomber_sfm_files_demo
  COMMAND bash ${PROJECT_SOURCE_DIR}/desktop/editors/demo/sfm-files.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/sfm-files-demo)
set_tests_properties(plomber_sfm_files_demo PROPERTIES LABELS "desktop;h41" TIMEOUT 60)
