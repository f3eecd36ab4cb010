// kilnor: the image-serving tool for the Tolvix printer terminal. Serves the
// built-in boot disk and the drive images that kilnor.ini (in the working
// folder) offers over the chosen COM port (kilnor_dlg.h,
// image_server_session.h).
//
//   kilnor [--machine DIR]
//   kilnor [--machine DIR] --set-password 1|2
//
// --set-password reads the first drive's password (at most nine characters)
// from standard input, without echo on a terminal, and stores its hash in
// the profile (drive_passwords.h).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "command_line.h"
#include "desktop_machine.h"
#include "drive_passwords.h"
#include "kilnor_dlg.h"
#include "platform/files.h"
#include "profile.h"

namespace {

constexpr const char* kRegistryKey = "QRT Kilnor";
constexpr const char* kProgram = "kilnor";

int SetPassword(const char* which_text) {
  const int which = std::strcmp(which_text, "1") == 0 ? 1 : std::strcmp(which_text, "2") == 0 ? 2 : 0;
  if (which == 0) {
    std::fprintf(stderr, "kilnor: --set-password takes 1 or 2\n");
    return 2;
  }
  termios saved{};
  const bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
    std::fprintf(stderr, "Password %d: ", which);
  }
  std::string password;
  std::getline(std::cin, password);
  if (tty) {
    ::tcsetattr(0, TCSANOW, &saved);
    std::fputc('\n', stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty() || password.size() > kMaxDrivePassword) {
    std::fprintf(stderr, "kilnor: a password has 1 to %zu characters\n", kMaxDrivePassword);
    return 1;
  }
  CProfile profile(kRegistryKey, kProgram);
  std::string why;
  if (!SetDrivePassword(profile, which, password, &why)) {
    std::fprintf(stderr, "kilnor: the password could not be stored (%s)\n", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{
      kProgram, "1.0",
      "usage: kilnor [--machine DIR]\n"
      "usage: kilnor [--machine DIR] --set-password 1|2\n",
      "The image-serving tool of the Tolvix printer terminal: serves the boot disk\n"
      "and the drive images that kilnor.ini in the folder it starts in offers\n"
      "(the shipped configuration home holds one) over a serial port. --set-password\n"
      "reads a drive's password from standard input and stores its hash.\n",
      {"--set-password"}};
  ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  const bool set_password = argc >= 2 && std::strcmp(argv[1], "--set-password") == 0;
  if (set_password && argc != 3) {
    std::fprintf(stderr, "usage: kilnor [--machine DIR] --set-password 1|2\n");
    return 2;
  }
  // Setting a password reads standard input and shows no window: it runs
  // where there is no display (a console, an ssh login).
  options.shows_windows = !set_password;
  if (!OpenDesktopMachine(kProgram, options)) return 2;
  if (set_password) return SetPassword(argv[2]);
  return RunDialogProgram(kRegistryKey, kProgram, [] { return new CKilnorDlg; });
}
