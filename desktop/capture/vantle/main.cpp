// vantle: the desktop VT and HP capture program.
//
//   vantle [--machine DIR] [FILE.scn]
#include "capture_app.h"
#include "vantle_program.h"

int main(int argc, char** argv) { return RunCaptureProgram(VantleProgram(), argc, argv); }
