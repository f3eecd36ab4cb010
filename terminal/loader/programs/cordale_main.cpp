// cordale.exe: the load-configuration dialog (cordale_dialog.h). Started
// without arguments; ends when the dialog closes.
#include "cordale_dialog.h"

int main() { return loader::CordaleMain(); }
