// The Screen Watcher's screen copy (see watcher_planes.h).
#include "watcher_planes.h"

#include <algorithm>

// Splits datagrams from a watched terminal into a view and its data, and applies each view to a
// cell copy of the screen. A receiver passes the view, data and length from SplitWatcherDatagram
// to ApplyView, whose result says whether to go on. Text views, fills and restores all change the
// planes that Lines reads, within the current rows and columns.
std::array<uint8_t, 3> BuildWatcherRequest(WatcherCommand command) { return {2, 1, uint8_t(command)}; }

WatcherPlanes::WatcherPlanes() { Clear(); }

void WatcherPlanes::Clear() {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      text[size_t(r)][size_t(c)] = ' ';
      attributes[size_t(r)][size_t(c)] = 7;
    }
  resizePending = true;
}

void WatcherPlanes::Run(int row, int column, uint8_t attribute, const uint8_t* chars, size_t count, bool blanks) {
  // Rows and columns count from 1; a run stops at the last visible column.
  if (row < 1 || row > rows || column < 1) return;
  for (size_t i = 0; i < count; ++i) {
    const int c = column + int(i);
    if (c > columns) break;
    text[size_t(row - 1)][size_t(c - 1)] = blanks ? ' ' : chars[i];
    attributes[size_t(row - 1)][size_t(c - 1)] = attribute;
  }
}

void WatcherPlanes::CopyVisible(const Plane& from, Plane& to) const {
  for (int r = 0; r < rows; ++r)
    std::copy_n(from[size_t(r)].begin(), columns, to[size_t(r)].begin());
}

WatcherPlanes::Result WatcherPlanes::ApplyView(uint8_t view, const uint8_t* data, size_t length) {
  firstSize = false;
  // Bytes missing from a short view read as 0, and Run ignores row or column 0.
  auto at = [&](size_t i) -> int { return i < length ? int(data[i]) : 0; };
  switch (view) {
    case 3: return Result::close;
    case 4:
      rows = std::clamp(at(0), 0, kWatcherMaxRows);
      columns = std::clamp(at(1), 0, kWatcherMaxColumns);
      if (!sized) firstSize = true;
      sized = true;
      // The new size must be set first, because Clear blanks only the visible cells.
      Clear();
      return Result::applied;
    case 5: {
      // With length 6 and a count byte of 10, only the 2 characters that arrived are drawn.
      const size_t count = std::min(size_t(at(3)), length > 4 ? length - 4 : 0);
      Run(at(0), at(1), uint8_t(at(2)), data + std::min<size_t>(4, length), count, false);
      return Result::applied;
    }
    case 6: {
      const int r1 = at(0), c1 = at(1), r2 = at(2), c2 = at(3);
      if (r2 < r1 || c2 < c1) return Result::applied;
      // Corners are inclusive: columns 3 to 5 give a count of 3. Run never reads the null
      // characters when blanks is true.
      for (int r = r1; r <= r2; ++r) Run(r, c1, uint8_t(at(4)), nullptr, size_t(c2 - c1 + 1), true);
      return Result::applied;
    }
    case 7:
      CopyVisible(text, savedText);
      CopyVisible(attributes, savedAttributes);
      return Result::applied;
    case 8:
      // Restores the area visible now; a size view leaves the saved planes untouched.
      CopyVisible(savedText, text);
      CopyVisible(savedAttributes, attributes);
      return Result::applied;
    case 9:
      cursorRow = at(0);
      cursorColumn = at(1);
      cursorShape = at(2);
      return Result::applied;
    default: return Result::stop;
  }
}

std::vector<std::string> WatcherPlanes::Lines() const {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r)
    out.emplace_back(reinterpret_cast<const char*>(text[size_t(r)].data()), size_t(columns));
  return out;
}

WatcherDatagram SplitWatcherDatagram(const uint8_t* buffer, size_t received) {
  WatcherDatagram d;
  if (received < 1) return d;
  d.type = buffer[0];
  if (buffer[0] != 2) return d;
  d.ok = true;
  if (received < 3) {
    // A view byte that never arrived is no view the watcher knows.
    d.view = 0;
    // ApplyView answers view 0 with stop.
    return d;
  }
  d.view = buffer[2];
  d.data = buffer + 3;
  // The length byte also counts the view byte: 5 declares 4 data bytes, but 6 received bytes hold
  // only 3.
  const size_t declared = buffer[1] > 0 ? size_t(buffer[1]) - 1 : 0;
  d.length = std::min(declared, received - 3);
  return d;
}
