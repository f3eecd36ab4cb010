// Helper program for the replacement tests: a writer that stops half way.
// It opens the file given as its argument for writing as the programs do
// (open_file "w": a new file beside the target, renamed over it on close),
// writes a first line, prints "writing <new file's name>" and then waits
// without closing, so that the test can find it at work or kill it there.
// A second argument bounds the wait in seconds (a safety net: the test
// ends it before).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [SECONDS]\n", argv[0]);
    return 2;
  }
  std::filesystem::path target = argv[1];
  FILE* f = plat::open_file(target, "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs("first line of a save that never ends\n", f);
  std::fflush(f);
  // The new file is the one beside the target that names this process.
  std::string mine = "." + target.filename().string() + ".new-" + std::to_string(::getpid()) + "-";
  std::string found;
  for (const std::string& n : plat::list_dir(target.parent_path()))
    if (n.rfind(mine, 0) == 0) found = n;
  std::printf("writing %s\n", found.c_str());
  std::fflush(stdout);
  ::alarm(argc > 2 ? unsigned(std::atoi(argv[2])) : 120u);
  for (;;) ::pause();
}
