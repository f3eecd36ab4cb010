// kindler.exe: the installer (kindler.h).
#include "kindler.h"
#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A copy past the file-size limit fails with its cause, as on a full
  // flash, and fails the installation instead of ending it half way.
  plat::ignore_file_size_signal();
  return loader::KindlerMain(plat::command_line(argc, argv));
}
