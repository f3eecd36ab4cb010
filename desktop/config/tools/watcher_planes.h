// The screen copy of the Screen Watcher: the cells of one watched terminal
// and the view packets that change them.
//
// A terminal sends TermControl type-2 datagrams [2][length][view][data] to
// its registered viewer; WatcherPlanes keeps the character and attribute of
// every cell (24 x 132 at most), the copy a save view made and the cursor,
// and ApplyView applies one view to them. Nothing here trusts the peer: the
// length byte never reaches past what arrived, a size beyond 24 x 132 is
// clamped to it, and no view writes outside the planes. The dialog owns one
// instance and guards it with a lock; the model itself holds no lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kWatcherMaxRows = 24;
constexpr int kWatcherMaxColumns = 132;
constexpr uint16_t kTermControlPort = 1802;

// Watcher requests: [2][1][command].
enum WatcherCommand : uint8_t { kWatchStop = 0, kWatchStart = 1, kWatchKeepAlive = 2 };
std::array<uint8_t, 3> BuildWatcherRequest(WatcherCommand command);

class WatcherPlanes {
 public:
  using Plane = std::array<std::array<uint8_t, kWatcherMaxColumns>, kWatcherMaxRows>;

  enum class Result {
    applied,  // a view 4 to 9 changed the copy (or was a save)
    close,    // view 3: the terminal ends the watch
    stop,     // an unknown view: the receiver stops
  };

  WatcherPlanes();

  // Applies one view (data = the bytes after the view byte).
  Result ApplyView(uint8_t view, const uint8_t* data, size_t length);

  // Every visible cell a blank with attribute 7.
  void Clear();

  int rows = 10, columns = 30;
  Plane text{}, attributes{};
  Plane savedText{}, savedAttributes{};
  int cursorRow = 0, cursorColumn = 0, cursorShape = 0;
  bool sized = false;        // a size view has arrived
  bool firstSize = false;    // the last view applied was the first size view
  bool resizePending = false;

  // The visible rows as text lines (a byte per cell, Latin-1), as devctl
  // and the tests read the screen.
  std::vector<std::string> Lines() const;

 private:
  void CopyVisible(const Plane& from, Plane& to) const;
  void Run(int row, int column, uint8_t attribute, const uint8_t* chars, size_t count, bool blanks);
};

// One received datagram, split: the view and its data (length = byte 1
// minus 1, never past the bytes that arrived). nullopt-like: ok false when
// the first byte is not 2 or fewer than 3 bytes arrived.
struct WatcherDatagram {
  bool ok = false;
  uint8_t type = 0;  // byte 0 as it arrived (for the message of a bad one)
  uint8_t view = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
};
WatcherDatagram SplitWatcherDatagram(const uint8_t* buffer, size_t received);
