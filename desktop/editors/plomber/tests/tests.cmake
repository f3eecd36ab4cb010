# Tests of the screen-format editor's model and files: the project files
# saved and opened again, with every parameter file loaded by the hand-held's
# screen-format loader; sfmtool and the files demonstration.
zel_add_test(NAME plomber_project_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_files_test.cpp
  LIBS plomber_model LABELS desktop h41 TIMEOUT 120)
target_include_directories(plomber_project_files_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/engtool)
