# The server-list line reader: a table of lines and what the terminal takes
# from each, and arbitrary bytes (run under the sanitizers in the asan build).
zel_add_test(NAME serverlist_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/serverlist_line_test.cpp LIBS serverlist
  LABELS core desktop h60 TIMEOUT 60)
