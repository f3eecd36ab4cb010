// A modal dialog of the loader's programs as a window of the device: while
// it is up it is also a window endpoint of class "Dialog" with its title,
// so that devctl (and the tests) find it, take its picture and answer it:
// WM_COMMAND with IDOK (1) or IDCANCEL (2) presses that button (the
// dialog's push buttons named IDOK and IDCANCEL), WM_CLOSE cancels.
#pragma once
#include <QDialog>
#include <string>

namespace loader {

// Runs `dialog` modally; call on the GUI thread. QDialog's result.
int ExecDialogWindow(QDialog& dialog, const std::string& title);

}  // namespace loader
