// rondel: the desktop 5250 capture program.
//
//   rondel [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "platform/files.h"
#include "rondel_program.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  return RunCaptureProgram(RondelProgram(), argc, argv);
}
