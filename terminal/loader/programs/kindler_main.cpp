// kindler.exe: the installer (kindler.h).
#include "kindler.h"
#include "platform/process.h"

int main(int argc, char** argv) { return loader::KindlerMain(plat::command_line(argc, argv)); }
