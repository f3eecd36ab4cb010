// kindler.exe: the installer (kindler.h). A copy or store write past the
// file-size limit fails and counts as a failure of the run, rather than
// ending the program half way.
#include "kindler.h"
#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  return loader::KindlerMain(plat::command_line(argc, argv));
}
