// tessike: the desktop 3270 capture program.
//
//   tessike [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "tessike_program.h"

int main(int argc, char** argv) { return RunCaptureProgram(TessikeProgram(), argc, argv); }
