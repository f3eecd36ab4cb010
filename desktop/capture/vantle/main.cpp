// vantle: the desktop VT and HP capture program.
//
//   vantle [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "platform/files.h"
#include "vantle_program.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  return RunCaptureProgram(VantleProgram(), argc, argv);
}
