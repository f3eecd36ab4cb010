// Helper program for the tests of files written in place, run as another
// user as a user's shell runs a program:
//   in_place_writer save SOURCE TARGET   replaces TARGET with SOURCE's
//                                        contents (plat::replace_file), as
//                                        a saving program does (SIGXFSZ set
//                                        aside first)
//   in_place_writer stream SOURCE TARGET the same through a stream opened
//                                        "wb" (plat::open_file), its close's
//                                        errno the cause of a failure
//   in_place_writer open DIR             what a program does as it opens a
//                                        file of DIR: its folder swept of
//                                        what ended writers left
//                                        (plat::remove_leftover_new_files)
// Exit code 0 when done, 1 with the cause on standard error, 2 for wrong
// arguments.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  if (argc == 4 && std::strcmp(argv[1], "save") == 0) {
    std::string data;
    std::error_code ec;
    if (!plat::read_file(argv[2], data, ec) || !plat::replace_file(argv[3], data, ec)) {
      std::fprintf(stderr, "in_place_writer: %s: %s\n", argv[3], ec.message().c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "stream") == 0) {
    std::string data;
    std::FILE* f = plat::read_file(argv[2], data) ? plat::open_file(argv[3], "wb") : nullptr;
    const bool wrote = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (!f || std::fclose(f) != 0 || !wrote) {
      std::fprintf(stderr, "in_place_writer: %s: %s\n", argv[3], std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    std::printf("%d removed\n", plat::remove_leftover_new_files(argv[2]));
    return 0;
  }
  std::fprintf(stderr, "usage: %s save|stream SOURCE TARGET | open DIR\n", argv[0]);
  return 2;
}
