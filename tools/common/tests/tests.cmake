# The tools' shared command-line conventions, checked on the built programs:
# --help, usage errors, a missing machine folder, unreadable file arguments.
set(_toolcli_env
  "DEVREG=$<TARGET_FILE:devreg>" "REGMERGE=$<TARGET_FILE:regmerge>" "DEVCTL=$<TARGET_FILE:devctl>"
  "DEVSIM=$<TARGET_FILE:devsim>" "UDISIM=$<TARGET_FILE:udi-sim>" "REGSVRCE=$<TARGET_FILE:regsvrce>"
  "ENGTOOL=$<TARGET_FILE:engtool>" "HOST5250=$<TARGET_FILE:host5250>" "HOST3270=$<TARGET_FILE:host3270>"
  "TIPHOST=$<TARGET_FILE:tiphost>" "PLATSOAK=$<TARGET_FILE:platsoak>" "SERLOAD=$<TARGET_FILE:serload>"
  "EMU5250=$<TARGET_FILE:zelce5250>" "EMUVT=$<TARGET_FILE:zelcevt>" "EMU3270=$<TARGET_FILE:zelce3270>"
  "OTAPEER=$<TARGET_FILE:otapeer>" "SERLINE=$<TARGET_FILE:serline>" "IMGPEER=$<TARGET_FILE:imgpeer>"
  "CONSAMPLE=$<TARGET_FILE:consample>" "WINSAMPLE=$<TARGET_FILE:winsample>")
zel_add_test(NAME tool_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_cli_test.cpp
  LABELS tools h47 h61 ENV ${_toolcli_env} TIMEOUT 300)
add_dependencies(tool_cli_test devreg regmerge devctl devsim udi-sim regsvrce engtool host5250 host3270 tiphost
  platsoak zelce5250 zelcevt zelce3270 serload otapeer serline imgpeer consample winsample)
# What each tool refuses named with the reason (an unknown option, a value,
# a number option's value that is no number in its range, a file or device
# it cannot open or write, a key name), alone.
zel_test_part(PARENT tool_cli_test NAME tool_refusals_named_test
  FILTER ToolCli.RefusalsNameTheWordAndWhy TIMEOUT 60 LABELS tools h61 h64)
# The usage texts of the forms a command has, alone.
zel_test_part(PARENT tool_cli_test NAME tool_usage_forms_test
  FILTER ToolCli.UsageErrorsShowTheFormGiven TIMEOUT 60 LABELS tools h58)

# The files engtool and devsim write, run from a shell with a file-size limit
# or a umask: a refusal that names the cause and leaves the old file whole
# and nothing else; new files as the umask says; links written through.
# Run by root on a user's file, engtool keeps who may read it; it sweeps
# the folder of the file it writes of what killed saves left there.
zel_add_test(NAME tool_output_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_output_files_test.cpp
  LIBS platform zel_testsupport LABELS tools h59 h61 TIMEOUT 60
  ENV "ENGTOOL=$<TARGET_FILE:engtool>" "DEVSIM=$<TARGET_FILE:devsim>"
      "ZEL_STALLED_WRITER=$<TARGET_FILE:zel_stalled_writer>")
add_dependencies(tool_output_files_test engtool devsim zel_stalled_writer)

# The shared number reading of the tools' options: a table of words and
# arbitrary words against an independent reading.
zel_add_test(NAME tool_number_parse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_number_parse_test.cpp
  LIBS zel_toolcli LABELS tools h61 TIMEOUT 60)
# engtool refuses a device node or a FIFO as its output, and leaves it.
zel_test_part(PARENT tool_output_files_test NAME tool_output_refuses_device_or_fifo_test
  FILTER ToolOutputFiles.EngtoolRefusesADeviceOrAFifoAsItsOutput TIMEOUT 60 LABELS tools h63)
