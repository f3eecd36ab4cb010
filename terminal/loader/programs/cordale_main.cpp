// cordale.exe: the load-configuration dialog (cordale_dialog.h). Started
// without arguments; ends when the dialog closes. A store write past the
// file-size limit fails and is told, rather than ending the program.
#include "cordale_dialog.h"
#include "platform/files.h"

int main() {
  plat::ignore_file_size_signal();
  return loader::CordaleMain();
}
