# Tests of the HotSync notifier: the Palm database file reader and writer
# (tables of damaged files, arbitrary bytes), and response.bat carried out
# against the HotSync stand-in's simulated handheld with every kit call
# written down (tables of script lines -> calls, log lines and files).
zel_add_test(NAME palm_db_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/palm_db_file_test.cpp
  LIBS palmbell_core LABELS palmbell h38 TIMEOUT 60)
zel_add_test(NAME response_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/response_script_test.cpp
  LIBS palmbell_core hotsync_handheld zel_testsupport LABELS palmbell h38 TIMEOUT 60)
