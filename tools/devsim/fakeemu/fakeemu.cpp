// fakeemu: a stand-in for the emulator programs, for tests of the loader.
// Tests install it under an emulator's name (ZELCE5250.exe, ZELCEVT.exe,
// ZELCE3270.exe) in a machine's program folder.
//
// Like the emulators it creates the named event DovaClientRestart and resets
// it. Then it takes the first word of "<machine>/.machine/fakeemu" (words
// separated by blanks or line ends) and rewrites the file without it:
//   a number  the run ends at once with that exit code;
//   wait      the run waits until DovaClientRestart is set and ends with 101,
//             as an emulator's main menu does.
// A missing or used-up file counts as "wait".
//
// Each run appends one line to "<machine>/.machine/fakeemu.log":
//   program name<TAB>command line<TAB>held|free<TAB>exit code
// where "held" says that the mutex DovaClientRunning existed (a loader held
// it) while the run started.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/process.h"
#include "zelutil.h"

namespace {

namespace fs = std::filesystem;

// Takes the next word of the script under a file lock, so that two runs
// never take the same word.
std::string next_word() {
  fs::path script = plat::machine_state_dir() / "fakeemu";
  int fd = ::open((plat::machine_state_dir() / "fakeemu.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::flock(fd, LOCK_EX);
  std::string text, word;
  if (plat::read_file(script, text)) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      size_t e = text.find_first_of(" \t\r\n", b);
      word = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
      std::error_code ec;
      plat::replace_file(script, e == std::string::npos ? std::string() : text.substr(e), ec);
    }
  }
  if (fd >= 0) ::close(fd);
  return word.empty() ? "wait" : word;
}

}  // namespace

int main(int argc, char** argv) {
  if (plat::machine_root().empty()) {
    std::fprintf(stderr, "fakeemu: no machine (ZELCE_ROOT)\n");
    return 2;
  }
  plat::NamedEvent restart = plat::NamedEvent::create(kRestartEventName, true, false);
  restart.reset_event();
  bool held = false;
  if (plat::HANDLE m = plat::OpenMutexA(plat::SYNCHRONIZE, 0, "DovaClientRunning")) {
    held = true;
    plat::CloseHandle(m);
  }
  std::string word = next_word();
  int code = 0;
  if (word == "wait") {
    restart.wait(plat::INFINITE);
    code = kExitRestartSignal;
  } else {
    code = std::atoi(word.c_str());
  }
  std::string line = fs::path(argv[0]).filename().string() + "\t" + plat::command_line(argc, argv) + "\t" +
                     (held ? "held" : "free") + "\t" + std::to_string(code) + "\n";
  std::error_code ec;
  plat::append_file(plat::machine_state_dir() / "fakeemu.log", line, ec);
  return code;
}
