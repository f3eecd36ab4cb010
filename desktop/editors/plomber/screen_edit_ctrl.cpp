// The screen edit control (see screen_edit_ctrl.h): painting, selection,
// keys, mouse, clipboard and the context menu over a ScreenGrid whose
// editing operations do the work.
#include "screen_edit_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <algorithm>

#include "field_text.h"
#include "frame.h"
#include "profile.h"

using plomber::ScreenGrid;

namespace {

constexpr int kFrame = 3;  // the border around the cells, each side
// Tenths of a point, shared by all controls: 90 is 9.0 points. A new value reaches an existing
// control only when its FontChanged() runs.
int g_font_size = 90;
// The control that last attached a grid or took the focus. Losing the focus leaves it set, so a
// command chosen from a menu can still find the control it is meant for.
ScreenEditCtrl* g_focused = nullptr;

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};


// Finds a menu by its exact title, the "&" of the mnemonic included; null when the menu bar has no
// such menu.
QMenu* MainMenu(QMainWindow* w, const QString& title) {
  for (QAction* a : w->menuBar()->actions())
    if (a->menu() && a->text() == title) return a->menu();
  return nullptr;
}

}  // namespace

ScreenEditCtrl::ScreenEditCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName("id1000");
  setFocusPolicy(Qt::StrongFocus);
  // With input methods off, characters arrive only as key events, which keyPressEvent turns into
  // cells.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // Needs no grid: sizeHint() counts one row and one column until Attach.
  FontChanged();
}

ScreenEditCtrl::~ScreenEditCtrl() {
  // Cleared only when it still points here, since another control may have taken the focus in the
  // meantime.
  if (g_focused == this) g_focused = nullptr;
}

// Bytes from 0x80 index the table (0x82 is entry 2, U+00E9), 0x7F has a glyph of its own, and
// bytes below 0x20 are drawn as a space. The other bytes are ASCII as they stand.
QChar ScreenEditCtrl::CellGlyph(uint8_t cell) {
  if (cell >= 0x80) return QChar(kOemHigh[cell - 0x80]);
  if (cell == 0x7F) return QChar(0x2302);
  if (cell < 0x20) return QChar(' ');
  return QChar(char16_t(cell));
}

// ASCII goes through the grid's own CellOf, other characters through the code page table: U+00E9
// gives 0x82. No value means the caller has to refuse the character.
std::optional<uint8_t> ScreenEditCtrl::CellOfTyped(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) {
    if (u < 0x20 && u != '\r' && u != '\n' && u != '\t') return std::nullopt;
    return ScreenGrid::CellOf(char(u));
  }
  // A typed "?" was handled as ASCII above, so a "?" coming back here can only mean that the table
  // has no entry.
  const uint8_t cell = CellFromChar(c);
  // '?' stands for a character without a glyph; the cells of a blank and a
  // dash would read back as those.
  if (cell == '?' || cell == plomber::kBlankCell || cell == plomber::kDashCell) return std::nullopt;
  return cell;
}

void ScreenEditCtrl::Refuse(QChar c) {
  // A control character is named in words, because printing it inside the quotes would show
  // nothing useful.
  const std::string what = c.unicode() < 0x20 ? "a control character" : "\"" + QString(c).toStdString() + "\"";
  const CProfile* p = ProgramProfile();
  RefuseField(field_name_ + " cannot hold " + what +
                  ": the terminal shows its cells in its OEM character set (code page 437), which has no cell "
                  "for it.",
              p ? p->Program() : std::string(), this);
}

// The inverse of CellGlyph for the table's characters: the index found plus 0x80 is the byte. The
// "?" fallback looks like a real question mark, so a caller that must tell them apart deals with
// ASCII first, as CellOfTyped does.
uint8_t ScreenEditCtrl::CellFromChar(QChar c) {
  if (c.unicode() < 0x80) return uint8_t(c.unicode());
  for (int i = 0; i < 128; ++i)
    if (kOemHigh[i] == c.unicode()) return uint8_t(0x80 + i);
  return '?';
}

QColor ScreenEditCtrl::ColourOf(ScreenGrid::CellColour c) {
  using C = ScreenGrid::CellColour;
  switch (c) {
    case C::kBlank: return {220, 220, 220};
    case C::kText: return {0, 0, 0};
    case C::kInputUnused: return {0, 225, 225};
    case C::kInputUsed: return {0, 0, 255};
    case C::kInputFirst: return {128, 0, 128};
    case C::kIdentInput: return {255, 0, 0};
    case C::kIdentFirst: return {0, 200, 0};
    case C::kDisplay: return {255, 0, 255};
    case C::kIdentRule: return {255, 0, 0};
  }
  return {0, 0, 0};
}

int ScreenEditCtrl::ProgramFontSize() { return g_font_size; }
// Keeps the size between 1.0 and 72.0 points. The controls themselves are not touched; each needs
// FontChanged() to measure its cells again.
void ScreenEditCtrl::SetProgramFontSize(int tenths) { g_font_size = std::clamp(tenths, 10, 720); }
ScreenEditCtrl* ScreenEditCtrl::Focused() { return g_focused; }

// The grid is borrowed: neither Detach nor the destructor deletes it, so it has to stay alive
// while it is attached.
void ScreenEditCtrl::Attach(ScreenGrid* grid) {
  grid_ = grid;
  // Shown, every input field's cells are placeholders: a block dragged from
  // a captured screen carries its input fields as such cells.
  if (grid_) grid_->ColourFields();
  anchor_ = caret_ = 0;
  dragging_ = drag_pending_ = selecting_ = false;
  // Must come after grid_ is set, because the size is computed from the grid's rows and columns.
  SizeToGrid();
  show();
  setFocus();
  // Set directly as well, since Qt delivers the focus event only once the window is active.
  g_focused = this;
  update();
  SelectionMoved();
}

void ScreenEditCtrl::Detach() {
  grid_ = nullptr;
  anchor_ = caret_ = 0;
  update();
}

// Positions are boundaries between cells, so the count itself is valid: a grid of 24 by 80 allows
// 0 to 1920, where 1920 lies after the last cell. Without a grid both ends become 0.
void ScreenEditCtrl::SetSel(int anchor, int caret) {
  const int count = grid_ ? grid_->CellCount() : 0;
  anchor_ = std::clamp(anchor, 0, count);
  caret_ = std::clamp(caret, 0, count);
  update();
  SelectionMoved();
}

bool ScreenEditCtrl::CanCopy() const { return grid_ && grid_->CanCopy(SelStart(), SelEnd()); }

bool ScreenEditCtrl::CanPaste() const { return grid_ && !QApplication::clipboard()->text().isEmpty(); }

bool ScreenEditCtrl::SelectionHoldsField() const { return grid_ && grid_->SelectionHoldsField(SelStart(), SelEnd()); }

bool ScreenEditCtrl::SelectionWithinOneField() const {
  return grid_ && grid_->SelectionWithinOneField(SelStart(), SelEnd());
}

// The cells are copied as one run with no line breaks: two full rows of 80 columns give 160
// characters.
void ScreenEditCtrl::Copy() {
  if (!CanCopy()) return;
  QString text;
  for (char c : grid_->Cells(SelStart(), SelEnd())) {
    const uint8_t b = uint8_t(c);
    // The blank and dash cells have byte values of their own, so they are tested before CellGlyph,
    // which would give whatever the code page draws for those bytes.
    text += b == plomber::kBlankCell ? QChar(' ') : b == plomber::kDashCell ? QChar('-') : CellGlyph(b);
  }
  QApplication::clipboard()->setText(text);
}

void ScreenEditCtrl::Cut() {
  if (!CanCut()) return;
  Copy();
  const int end = SelEnd();
  // The cells are blanked in place and nothing after them moves up, which is why the caret goes to
  // the end of the gap. Copy() has to run first, while the cells still hold their text.
  grid_->BlankCells(SelStart(), end);
  anchor_ = caret_ = end;
  Changed();
}

void ScreenEditCtrl::Paste() {
  if (!CanPaste()) return;
  // The selection is blanked first; the text goes in where it began.
  if (SelEnd() > SelStart()) {
    const int start = SelStart();
    grid_->BlankCells(start, SelEnd());
    anchor_ = caret_ = start;
  }
  // No more than a grid's worth is looked at: the rest could not fit.
  const QString text = QApplication::clipboard()->text().left(grid_->CellCount());
  std::string cells;
  // The whole text is converted before any of it is inserted, so one character without a cell
  // keeps all of it out.
  for (QChar c : text) {
    const std::optional<uint8_t> cell = CellOfTyped(c);
    if (!cell) return Refuse(c);
    cells += char(*cell);
  }
  Insert(cells);
  Changed();
}

plomber::ScreenField* ScreenEditCtrl::AddInputField() {
  if (!grid_ || SelEnd() <= SelStart()) return nullptr;
  plomber::ScreenField* f = grid_->AddInputField(SelStart(), SelEnd());
  Changed();
  return f;
}

plomber::ScreenField* ScreenEditCtrl::AddDisplayField() {
  if (!grid_ || SelEnd() <= SelStart()) return nullptr;
  plomber::ScreenField* f = grid_->AddDisplayField(SelStart(), SelEnd());
  Changed();
  return f;
}

// Unlike the two methods above, this passes an empty selection on; what it covers is for the grid
// to decide.
void ScreenEditCtrl::DeleteFields() {
  if (!grid_) return;
  grid_->DeleteFields(SelStart(), SelEnd());
  Changed();
}

void ScreenEditCtrl::Resize(int rows, int columns) {
  if (!grid_) return;
  grid_->Resize(rows, columns);
  // The grid already has its new size here, so SetSel clamps the old positions to the new count: a
  // caret at 1900 becomes 960 in a grid of 24 by 40. Positions are kept as numbers, not as row and
  // column: 85 is row 1, column 5 at 80 columns, but row 2, column 5 at 40.
  SetSel(anchor_, caret_);
  SizeToGrid();
  update();
}

void ScreenEditCtrl::FontChanged() {
  QFont f("DejaVu Sans Mono");
  f.setStyleHint(QFont::Monospace);
  f.setPointSizeF(g_font_size / 10.0);
  setFont(f);
  QFontMetrics fm(f);
  // Each cell takes the width of one "M", which suits a monospaced font. The minimum of 1 matters
  // because BoundaryAt and CellAt divide by the cell size.
  cell_w_ = std::max(1, fm.horizontalAdvance(QChar('M')));
  cell_h_ = std::max(1, fm.height());
  SizeToGrid();
  update();
}

QSize ScreenEditCtrl::sizeHint() const {
  const int rows = grid_ ? grid_->Rows() : 1, columns = grid_ ? grid_->Columns() : 1;
  // For 24 rows of 80 columns with cells of 8 by 16 pixels this gives 649 by 390.
  return {columns * cell_w_ + 2 * kFrame + 3, rows * cell_h_ + 2 * kFrame};
}

void ScreenEditCtrl::SizeToGrid() {
  if (parentWidget()) move(10, 10);
  // Set before the resize: Qt holds a widget to its minimum size, so the old, larger minimum would
  // stop a control from shrinking to a smaller grid.
  setMinimumSize(sizeHint());
  resize(sizeHint());
}

// With 80 columns and cells of 8 by 16, position 85 is row 1, column 5, and its middle is at 47,
// 27.
QPoint ScreenEditCtrl::CellCentre(int position) const {
  const int columns = grid_ ? grid_->Columns() : 1;
  return {kFrame + (position % columns) * cell_w_ + cell_w_ / 2, kFrame + (position / columns) * cell_h_ + cell_h_ / 2};
}

// The left edge of the cell at mid height. A position at the end of a row is also the start of the
// next, and it is the next row's point that is returned: 80 gives row 1, column 0.
QPoint ScreenEditCtrl::CellBoundary(int position) const {
  const int columns = grid_ ? grid_->Columns() : 1;
  return {kFrame + (position % columns) * cell_w_, kFrame + (position / columns) * cell_h_ + cell_h_ / 2};
}

// The cell boundary nearest the pointer: the row the pointer's height
// falls in, the column rounded to the nearer boundary.
int ScreenEditCtrl::BoundaryAt(QPoint p) const {
  if (!grid_) return 0;
  const int rows = grid_->Rows(), columns = grid_->Columns();
  const int inner_h = std::max(1, rows * cell_h_);
  const int row = std::clamp((p.y() - kFrame) * rows / inner_h, 0, rows - 1);
  // Adding half a cell before dividing rounds to the nearer edge, with everything doubled to stay
  // in whole numbers. With cells 8 wide, 11 pixels past the frame gives 30 / 16 = 1 and 12 pixels
  // gives 32 / 16 = 2. The result may equal the column count, the boundary after the row's last
  // cell.
  const int column = std::clamp(((p.x() - kFrame) * 2 + cell_w_) / (2 * cell_w_), 0, columns);
  return std::min(row * columns + column, grid_->CellCount());
}

// Unlike BoundaryAt, this neither rounds nor clamps: it gives the cell under the point, or -1 when
// the point is outside the cells or there is no grid.
int ScreenEditCtrl::CellAt(QPoint p) const {
  if (!grid_) return -1;
  const int row = (p.y() - kFrame) / cell_h_, column = (p.x() - kFrame) / cell_w_;
  // The left and top need a test on the pixels, because integer division truncates toward zero: a
  // point 2 pixels above the cells would otherwise count as row 0.
  if (p.x() < kFrame || p.y() < kFrame || row >= grid_->Rows() || column >= grid_->Columns()) return -1;
  return row * grid_->Columns() + column;
}

void ScreenEditCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The cast of a null grid is null too, so an empty control gets the white background.
  const bool host = dynamic_cast<plomber::HostScreen*>(grid_) != nullptr;
  painter.fillRect(rect(), host ? QColor(235, 235, 235) : QColor(255, 255, 255));
  painter.setPen(QColor(128, 128, 128));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (!grid_) return;
  painter.setFont(font());
  const int columns = grid_->Columns();
  const int ascent = QFontMetrics(font()).ascent();
  const std::string& cells = grid_->Text();
  for (int p = 0; p < grid_->CellCount(); ++p) {
    const QRect r(kFrame + (p % columns) * cell_w_, kFrame + (p / columns) * cell_h_, cell_w_, cell_h_);
    // Filled before the glyph is drawn, or it would cover it.
    if (p >= SelStart() && p < SelEnd()) painter.fillRect(r, QColor(173, 214, 255));
    painter.setPen(ColourOf(grid_->ColourAt(p)));
    // drawText takes the baseline, not the top of the cell, hence the ascent.
    painter.drawText(r.x(), r.y() + ascent, QString(CellGlyph(uint8_t(cells[size_t(p)]))));
  }
  // The caret, and where a drag would drop.
  auto line_at = [&](int boundary, Qt::PenStyle style) {
    // The boundary after the last cell has no row of its own, so it is drawn at the right edge of
    // the last row: 1920 in a grid of 24 by 80 becomes row 23, column 80.
    int row = std::min(boundary / columns, grid_->Rows() - 1);
    int column = boundary - row * columns;
    const int x = kFrame + column * cell_w_;
    painter.setPen(QPen(QColor(0, 0, 0), 2, style));
    painter.drawLine(x, kFrame + row * cell_h_, x, kFrame + (row + 1) * cell_h_ - 1);
  };
  line_at(caret_, Qt::SolidLine);
  if (dragging_ && drop_at_ >= 0) line_at(drop_at_, Qt::DotLine);
}

bool ScreenEditCtrl::event(QEvent* e) {
  // Ctrl+C, Ctrl+X, Ctrl+V and Insert are the control's own, before the
  // main window's shortcuts.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if ((mods == Qt::ControlModifier && (k->key() == Qt::Key_C || k->key() == Qt::Key_X || k->key() == Qt::Key_V)) ||
        (mods == Qt::NoModifier && k->key() == Qt::Key_Insert)) {
      // Accepting the override makes Qt send the key on as an ordinary key press, which
      // keyPressEvent then handles, instead of triggering a shortcut.
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

void ScreenEditCtrl::keyPressEvent(QKeyEvent* e) {
  if (!grid_) return QWidget::keyPressEvent(e);
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  const bool shift = mods & Qt::ShiftModifier;
  const int count = grid_->CellCount(), columns = grid_->Columns();
  if (mods & Qt::ControlModifier) {
    switch (e->key()) {
      case Qt::Key_C: CanCopy() ? Copy() : Beep(); return;
      case Qt::Key_X: CanCut() ? Cut() : Beep(); return;
      case Qt::Key_V: CanPaste() ? Paste() : Beep(); return;
      case Qt::Key_A: SetSel(0, count); return;
      case Qt::Key_Home: MoveCaret(0, shift); return;
      case Qt::Key_End: MoveCaret(count, shift); return;
      default: return QWidget::keyPressEvent(e);
    }
  }
  // A caret after the last cell counts as being on the last line: with 1920 cells, 1919 / 80 * 80
  // is 1840. Any other boundary between two lines belongs to the lower one, so End at 80 moves to
  // 160.
  const int line_start = std::min(caret_, count - 1) / columns * columns;
  switch (e->key()) {
    case Qt::Key_Insert:
      // The first press switches to overwrite; that state stays.
      if (mods == Qt::NoModifier) overwrite_ = true;
      return;
    case Qt::Key_Left: MoveCaret(caret_ - 1, shift); return;
    case Qt::Key_Right: MoveCaret(caret_ + 1, shift); return;
    case Qt::Key_Up: MoveCaret(caret_ >= columns ? caret_ - columns : caret_, shift); return;
    // The boundary after the last cell can be reached, but nothing beyond it: in 1920 cells, 1840
    // moves to 1920 while 1845 stays.
    case Qt::Key_Down: MoveCaret(caret_ + columns <= count ? caret_ + columns : caret_, shift); return;
    case Qt::Key_Home: MoveCaret(line_start, shift); return;
    case Qt::Key_End: MoveCaret(line_start + columns, shift); return;
    case Qt::Key_Delete: DeleteKey(false); return;
    case Qt::Key_Backspace: DeleteKey(true); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A line break is a blank cell inserted.
      TypeChar(plomber::kBlankCell);
      return;
    default: break;
  }
  // A key may carry several characters or none. Those that do not print are skipped, and if
  // nothing was typed the base class gets the key.
  const QString text = e->text();
  bool typed = false;
  for (QChar c : text)
    if (c.isPrint()) {
      const std::optional<uint8_t> cell = CellOfTyped(c);
      if (!cell) return Refuse(c);
      TypeChar(*cell);
      typed = true;
    }
  if (!typed) QWidget::keyPressEvent(e);
}

// With `extend` the anchor stays and the selection stretches to the caret; otherwise both move and
// the selection is empty. The clamp lets callers pass positions such as caret_ - 1 at the very
// start. There must be a grid.
void ScreenEditCtrl::MoveCaret(int to, bool extend) {
  caret_ = std::clamp(to, 0, grid_->CellCount());
  if (!extend) anchor_ = caret_;
  update();
  SelectionMoved();
}

void ScreenEditCtrl::TypeChar(uint8_t cell) {
  // A selection is blanked in place, not closed up, and the typed cell goes where it began.
  if (SelEnd() > SelStart()) {
    const int start = SelStart();
    grid_->BlankCells(start, SelEnd());
    anchor_ = caret_ = start;
  }
  if (caret_ >= grid_->CellCount()) {
    Changed();
    return;
  }
  if (overwrite_) {
    grid_->TypeCell(caret_, cell);
    anchor_ = caret_ = caret_ + 1;
  } else {
    Insert(std::string(1, char(cell)));
  }
  Changed();
}

// Inserted cells: the grid's overflow rule keeps them within the line.
void ScreenEditCtrl::Insert(const std::string& cells) {
  if (cells.empty() || caret_ >= grid_->CellCount()) return;
  const int columns = grid_->Columns();
  const int at = caret_;
  std::string edited = grid_->Text();
  // A copy of the whole text that is longer by the inserted cells; InsertOverflow gets it with
  // their number and position and settles what happens to the surplus.
  edited.insert(size_t(at), cells);
  grid_->InsertOverflow(int(cells.size()), at, edited);
  const int line_end = (at / columns + 1) * columns;
  // The caret never passes the end of the line it started on: 10 cells inserted at 75 in 80
  // columns leave it at 80, not 85. Telling the listeners is left to the caller, which calls
  // Changed() afterwards.
  anchor_ = caret_ = std::min(at + int(cells.size()), line_end);
}

void ScreenEditCtrl::DeleteKey(bool backspace) {
  int start = SelStart(), end = SelEnd();
  // With nothing selected, one cell is taken: at caret 5, Backspace blanks cell 4 and leaves the
  // caret at 4, while Delete blanks cell 5 and moves the caret to 6.
  if (end == start) {
    if (backspace) start = end - 1;
    else end = start + 1;
  }
  // Backspace at the very start gives a start of -1, and Delete at the very end an end past the
  // last cell; neither does anything.
  if (start < 0 || end > grid_->CellCount()) return;
  grid_->BlankCells(start, end);
  anchor_ = caret_ = backspace ? start : end;
  Changed();
}

void ScreenEditCtrl::Changed() {
  update();
  if (on_change) on_change();
  // An edit can change what the selection holds even where the caret stays, so the selection's
  // listener is told as well.
  SelectionMoved();
}

void ScreenEditCtrl::SelectionMoved() {
  if (on_selection) on_selection();
}

void ScreenEditCtrl::Beep() {
  ++beeps_;
  QApplication::beep();
}

void ScreenEditCtrl::mousePressEvent(QMouseEvent* e) {
  if (!grid_) return;
  // Done for every button, so that after a right click the commands of the context menu find this
  // control through Focused().
  setFocus();
  if (e->button() != Qt::LeftButton) return;
  const int at = BoundaryAt(e->position().toPoint());
  // A press inside the selection may start a drag of it.
  if (SelEnd() > SelStart() && at > SelStart() && at < SelEnd()) {
    drag_pending_ = true;
    press_at_ = e->position().toPoint();
    // The selection is left alone for now; the release collapses it if no drag came of the press.
    return;
  }
  selecting_ = true;
  MoveCaret(at, e->modifiers() & Qt::ShiftModifier);
}

void ScreenEditCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (!grid_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPoint p = e->position().toPoint();
  // Small movements below the system's drag distance still count as a click. Once set, dragging_
  // stays set even if the pointer comes back to where it started.
  if (drag_pending_ && (p - press_at_).manhattanLength() >= QApplication::startDragDistance()) dragging_ = true;
  if (dragging_) {
    drop_at_ = BoundaryAt(p);
    update();
  } else if (selecting_) {
    MoveCaret(BoundaryAt(p), true);
  }
}

void ScreenEditCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (!grid_) return;
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::RightButton) {
    ShowContextMenu(mapToGlobal(p));
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  if (dragging_) {
    const int start = SelStart(), end = SelEnd(), to = BoundaryAt(p);
    // The drag's state is cleared before on_drop_from or on_change runs, so code called from there
    // finds no drag in progress. The block's range and target were read just before.
    dragging_ = drag_pending_ = false;
    drop_at_ = -1;
    // Released over another screen control (a window in front of this one
    // included): the block is dropped there.
    auto* target = qobject_cast<ScreenEditCtrl*>(QApplication::widgetAt(mapToGlobal(p)));
    if (target && target != this) {
      // Each control has its own coordinates, so the point goes through the screen's. On the
      // frame, or with no grid attached, the result is -1 and nothing is dropped.
      const int at = target->grid_ ? target->CellAt(target->mapFromGlobal(mapToGlobal(p))) : -1;
      if (at >= 0 && target->on_drop_from) target->on_drop_from(this, start, end, at);
      update();
      selecting_ = false;
      return;
    }
    if (grid_->MoveCells(start, end, to)) {
      // The selection follows the moved cells: a block from 10 to 15 dropped at 40 is then
      // selected from 40 to 45. If the grid refuses the move, the selection stays where it was.
      anchor_ = to;
      caret_ = std::min(to + end - start, grid_->CellCount());
      Changed();
    }
    // Needed after a refused move too, to wipe the dotted drop line.
    update();
  } else if (drag_pending_) {
    drag_pending_ = false;
    // The press inside the selection never became a drag, so it is an ordinary click that puts the
    // caret there.
    MoveCaret(BoundaryAt(p), false);
  }
  selecting_ = false;
}

void ScreenEditCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!grid_ || e->button() != Qt::LeftButton) return;
  const int cell = CellAt(e->position().toPoint());
  if (cell < 0) return;
  // The button is still down; without this, a move before the release could change the selection
  // made below.
  selecting_ = false;
  if (const plomber::ScreenField* f = grid_->FieldAt(cell)) {
    SetSel(f->position, f->position + f->length);
    return;
  }
  auto word = [&](int p) {
    // Only a blank cell or a cell of a field ends a word, so punctuation and dash cells are part
    // of it.
    const uint8_t b = uint8_t(grid_->Text()[size_t(p)]);
    return b != plomber::kBlankCell && !grid_->FieldAt(p);
  };
  if (!word(cell)) return;
  const int columns = grid_->Columns();
  // The search stays within the clicked row: for cell 85 in 80 columns, from 80 to 160. Both loops
  // test this limit before they read a cell, which also keeps them inside the text.
  const int line = cell / columns * columns;
  int start = cell, end = cell + 1;
  while (start > line && word(start - 1)) --start;
  while (end < line + columns && word(end)) ++end;
  SetSel(start, end);
}

void ScreenEditCtrl::focusInEvent(QFocusEvent* e) {
  g_focused = this;
  QWidget::focusInEvent(e);
  // The commands depend on the focused control's selection, so the listener is told although
  // nothing moved.
  SelectionMoved();
}

// Losing the focus ends a drag; the selection stays as it was.
void ScreenEditCtrl::focusOutEvent(QFocusEvent* e) {
  dragging_ = drag_pending_ = selecting_ = false;
  drop_at_ = -1;
  update();
  QWidget::focusOutEvent(e);
}

// The main window's "&Edit" commands, a separator and those of the grid's
// own popup, enabled as the window's handlers say; chosen commands go to
// the window.
void ScreenEditCtrl::ShowContextMenu(QPoint global) {
  // The main window, also from a control in a window it owns.
  QWidget* top = window();
  while (top && !qobject_cast<QMainWindow*>(top)) top = top->parentWidget() ? top->parentWidget()->window() : nullptr;
  auto* w = qobject_cast<QMainWindow*>(top);
  if (!w) return;
  // Brings the enabled states up to date before the menu shows them; the menu holds the main
  // window's own actions, not copies.
  if (auto* frame = qobject_cast<CFrameWnd*>(w)) frame->UpdateCommands();
  // The previous menu is kept until the next one opens. Deleting it leaves the actions alone,
  // since addActions does not take ownership of them.
  delete menu_;
  menu_ = new QMenu(this);
  menu_->setObjectName("contextMenu");
  if (QMenu* edit = MainMenu(w, "&Edit")) menu_->addActions(edit->actions());
  menu_->addSeparator();
  // A grid without a popup of its own returns null, and the menu then has the Edit commands only.
  if (const char* name = grid_->MenuName())
    if (QMenu* own = MainMenu(w, QString::fromLatin1(name))) menu_->addActions(own->actions());
  // popup() returns at once, unlike exec(), so the menu has to live on in menu_ after this method
  // ends.
  menu_->popup(global);
}
