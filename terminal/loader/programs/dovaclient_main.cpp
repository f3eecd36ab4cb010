// DovaClient.exe: the loader (dovaclient.h).
#include "dovaclient.h"
#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A load's write past the file-size limit fails with its cause, as on a
  // full flash, instead of ending the loader half way through a file.
  plat::ignore_file_size_signal();
  return loader::LoaderMain(plat::command_line(argc, argv));
}
