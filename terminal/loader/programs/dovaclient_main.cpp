// DovaClient.exe: the loader (dovaclient.h).
#include "dovaclient.h"
#include "platform/process.h"

int main(int argc, char** argv) { return loader::LoaderMain(plat::command_line(argc, argv)); }
