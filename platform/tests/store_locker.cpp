// Helper process for the registry fault tests: holds a lock on a store file
// through SQLite itself, the way another program using the file could.
//   store_locker DB exclusive   exclusive locking mode: no one else may even read
//   store_locker DB write       an open write transaction: readers go on
// Prints "locked" once it holds the lock, then waits to be killed.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 10000);
  const char* sql = std::strcmp(argv[2], "exclusive") == 0
                        ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM keys;"
                        : "BEGIN IMMEDIATE; SELECT count(*) FROM keys;";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "store_locker: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (;;) pause();
}
