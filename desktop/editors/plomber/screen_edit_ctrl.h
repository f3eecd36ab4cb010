// ScreenEditCtrl: the widget that shows and edits one host screen or
// terminal page (a plomber::ScreenGrid) as a fixed grid of character cells.
//
// The grid is the model: the widget keeps no text of its own. It paints
// every cell with the colour ScreenGrid::ColourAt gives (DejaVu Sans Mono at
// the program's font size, cells drawn as the OEM code page shows their
// bytes), keeps the selection and caret, and turns keys, the mouse and the
// clipboard into the grid's editing operations:
//   - typing: in insert state (the state a new control starts in) a
//     character is inserted text that overflows its line
//     (ScreenGrid::InsertOverflow); the first press of Insert switches to
//     overwrite for good (ScreenGrid::TypeCell); later presses are ignored;
//   - Delete and Backspace blank cells in place (the caret stays at the
//     start after Backspace, else moves past them);
//   - Ctrl+C, Ctrl+X and Ctrl+V act only when can-copy, can-cut and
//     can-paste allow, else beep; paste first blanks the selection, then
//     inserts the clipboard's text at the caret;
//   - a press inside the selection and a move drags the selected cells,
//     dropped where the button is released (ScreenGrid::MoveCells);
//   - a double click selects a field, or a word of text outside fields;
//   - the right button's release opens a context menu of the main window's
//     "&Edit" commands, a separator and the commands of the popup the grid
//     names (ScreenGrid::MenuName), enabled as the window's handlers say.
// Attach shows a grid (its input fields' cells become placeholders); Detach
// lets it go (the grid keeps its cells). Every change calls `on_change` (the
// document is modified).
#pragma once
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "plomber_model.h"

class QMenu;

class ScreenEditCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenEditCtrl(QWidget* parent = nullptr);
  ~ScreenEditCtrl() override;

  // How a box names the grid ("The terminal page"), when it refuses a
  // character typed or pasted into it.
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  // The cell a typed or pasted character takes; none for a character the
  // terminal's cells cannot show (one without a glyph in its OEM character
  // set, a control character other than a line break or tab, and the
  // glyphs of the cells that stand for a blank and a dash).
  static std::optional<uint8_t> CellOfTyped(QChar c);

  // Shows `grid` (caret at 0, no selection) and takes the focus; Detach
  // shows nothing.
  void Attach(plomber::ScreenGrid* grid);
  void Detach();
  plomber::ScreenGrid* Grid() const { return grid_; }

  // Selection as cell boundaries, [SelStart, SelEnd); the caret is at
  // `caret` of SetSel.
  int SelStart() const { return std::min(anchor_, caret_); }
  int SelEnd() const { return std::max(anchor_, caret_); }
  int Caret() const { return caret_; }
  void SetSel(int anchor, int caret);

  bool CanCopy() const;
  bool CanCut() const { return CanCopy(); }
  bool CanPaste() const;
  bool SelectionHoldsField() const;
  bool SelectionWithinOneField() const;
  void Copy();
  void Cut();
  void Paste();
  // New fields over the selection; null when the selection is empty.
  plomber::ScreenField* AddInputField();
  plomber::ScreenField* AddDisplayField();
  void DeleteFields();
  // New grid size; the control is moved to 10, 10 in its parent and sized
  // to the grid.
  void Resize(int rows, int columns);
  // The font size changed (ProgramFontSize): new cell size, repaint.
  void FontChanged();
  void SizeToGrid();

  // Insert state: false until Insert is pressed the first time.
  bool Overwrite() const { return overwrite_; }
  int Beeps() const { return beeps_; }
  // The context menu last opened (null before the first), for tests.
  QMenu* LastContextMenu() const { return menu_; }
  // The point of a cell's middle, for tests and drops.
  QPoint CellCentre(int position) const;
  QPoint CellBoundary(int position) const;
  int CellAt(QPoint p) const;
  QSize CellSize() const { return {cell_w_, cell_h_}; }

  // Colour of a cell kind.
  static QColor ColourOf(plomber::ScreenGrid::CellColour c);
  // The program's font size in tenths of a point (90 at start).
  static int ProgramFontSize();
  static void SetProgramFontSize(int tenths);
  // The control that last took the focus (the Edit commands' target).
  static ScreenEditCtrl* Focused();

  // The Unicode character a cell's byte is drawn as (OEM code page 437),
  // and back (a character with no byte becomes "?").
  static QChar CellGlyph(uint8_t cell);
  static uint8_t CellFromChar(QChar c);

  std::function<void()> on_change;
  // A block [start, end) of `from` dragged onto this control and released
  // over its cell `at`.
  std::function<void(ScreenEditCtrl* from, int start, int end, int at)> on_drop_from;
  // The selection or the caret moved (the frame updates its commands).
  std::function<void()> on_selection;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  int BoundaryAt(QPoint p) const;
  void Changed();
  void SelectionMoved();
  void Beep();
  void TypeChar(uint8_t cell);
  void Insert(const std::string& cells);
  void DeleteKey(bool backspace);
  void MoveCaret(int to, bool extend);
  void ShowContextMenu(QPoint global);
  // The box that refuses a character typed or pasted, naming the grid.
  void Refuse(QChar c);

  plomber::ScreenGrid* grid_ = nullptr;
  std::string field_name_ = "The screen";
  int anchor_ = 0, caret_ = 0;
  bool overwrite_ = false;
  int beeps_ = 0;
  int cell_w_ = 8, cell_h_ = 16;
  // Mouse: selecting, or a press inside the selection that may become a
  // drag (dragging once it moved).
  bool selecting_ = false, drag_pending_ = false, dragging_ = false;
  QPoint press_at_;
  int drop_at_ = -1;
  QMenu* menu_ = nullptr;
};
