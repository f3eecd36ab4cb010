// tessike: the desktop 3270 capture program.
//
//   tessike [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "platform/files.h"
#include "tessike_program.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  return RunCaptureProgram(TessikeProgram(), argc, argv);
}
