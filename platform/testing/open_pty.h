// Test support: a pseudo-terminal opened in-process (openpty), for tests
// that map a machine's COM port to its slave end and play the far side on
// its master. Link with util.
#pragma once
#include <pty.h>
#include <unistd.h>

#include <string>

namespace zeltest {

struct OpenPty {
  OpenPty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~OpenPty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  OpenPty(const OpenPty&) = delete;
  OpenPty& operator=(const OpenPty&) = delete;
  // Hands the master over to its new owner (it is then not closed here).
  int release_master() {
    const int fd = master;
    master = -1;
    return fd;
  }
  int master = -1, slave = -1;
  std::string path;  // the slave's name
};

}  // namespace zeltest
