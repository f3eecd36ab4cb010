// rondel: the desktop 5250 capture program.
//
//   rondel [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "rondel_program.h"

int main(int argc, char** argv) { return RunCaptureProgram(RondelProgram(), argc, argv); }
