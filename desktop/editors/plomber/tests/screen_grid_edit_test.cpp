// The screen grid's editing rules without a window: typing over cells,
// deleting, inserted text overflowing, drag-moves, resizing, deleting fields
// and the colour of every cell, each as a table of grids before and after.
//
// Grids are written as row strings: "." a blank cell, "#" an input-field
// cell, "-" a dash cell, any other character itself. Fields are written as
// "I<position>+<length>" (input) or "D<position>+<length>" (display).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plomber_model.h"

using namespace plomber;

namespace {

// Characters other than the three signs pass through unchanged, so "A.-" gives 'A', kBlankCell,
// kDashCell. A literal full stop, hash or minus cannot be written in a grid.
std::string Cells(const std::string& shown) {
  std::string out;
  for (char c : shown) out += c == '.' ? char(kBlankCell) : c == '#' ? char(kInputCell) : c == '-' ? char(kDashCell) : c;
  return out;
}

// The inverse of Cells for comparing grids. The byte goes through uint8_t before it is compared,
// so a cell code above 127 still matches where plain char is signed.
std::vector<std::string> Rows(const ScreenGrid& g) {
  std::vector<std::string> out;
  for (int r = 0; r < g.Rows(); ++r) {
    std::string row;
    for (int c = 0; c < g.Columns(); ++c) {
      uint8_t b = uint8_t(g.Text()[size_t(r * g.Columns() + c)]);
      row += b == kBlankCell ? '.' : b == kInputCell ? '#' : b == kDashCell ? '-' : char(b);
    }
    out.push_back(row);
  }
  return out;
}

// Fields appear in the order the grid holds them, without sorting, so the expected strings fix
// that order too. No fields at all gives an empty string.
std::string FieldList(const ScreenGrid& g) {
  std::string out;
  for (auto& f : g.Fields()) {
    if (!out.empty()) out += ' ';
    out += (f->flags & kFieldInput ? "I" : "D") + std::to_string(f->position) + "+" + std::to_string(f->length);
    // Row and column always follow the position.
    EXPECT_EQ(f->row * g.Columns() + f->column, f->position) << out;
  }
  return out;
}

// A grid of the given rows with input fields over every run of "#" and a
// display field over each range listed.
void Fill(ScreenGrid& g, const std::vector<std::string>& rows, const std::vector<std::pair<int, int>>& display = {}) {
  std::string text;
  for (auto& r : rows) text += Cells(r);
  // Every row must be as long as the first one, or the cell count differs and the fill stops here.
  // An ASSERT leaves only this function, not the caller.
  ASSERT_EQ(int(text.size()), g.CellCount());
  g.Text() = text;
  // The runs are looked for in the local text and not in the grid, so nothing AddInputField does
  // to the cells can shift them.
  for (int p = 0; p < g.CellCount();) {
    if (uint8_t(text[size_t(p)]) != kInputCell) {
      ++p;
      continue;
    }
    // A run also ends where a row ends: with ten columns, input cells 8 to 11 become the fields
    // 8+2 and 10+2. The q == p test lets a run begin in column 0.
    int q = p;
    while (q < g.CellCount() && uint8_t(text[size_t(q)]) == kInputCell && (q == p || q % g.Columns() != 0)) ++q;
    g.AddInputField(p, q);
    p = q;
  }
  // Ranges are half-open here and in the edits below: {2, 7} covers cells 2 to 6.
  for (auto [s, e] : display) g.AddDisplayField(s, e);
}

// One row of a test table. The edit is a closure that already holds its arguments, so RunCases can
// apply any kind of edit; fields uses the notation of FieldList, with "" for no field left.
struct EditCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::pair<int, int>> display;
  std::function<void(ScreenGrid&)> edit;
  std::vector<std::string> after;
  std::string fields;
};

void RunCases(const std::vector<EditCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid takes its size from the rows themselves, so before needs at least one row.
    ScreenGrid g(int(c.before.size()), int(c.before[0].size()));
    Fill(g, c.before, c.display);
    c.edit(g);
    EXPECT_EQ(Rows(g), c.after);
    EXPECT_EQ(FieldList(g), c.fields);
    EXPECT_EQ(int(g.Text().size()), g.CellCount());
  }
}

TEST(ScreenGridEditing, TypingOverCellsInOverwriteState) {
  // The inner lambda copies p and c, because it is called only after this outer call has returned.
  auto type = [](int p, char c) { return [=](ScreenGrid& g) { g.TypeCell(p, ScreenGrid::CellOf(c)); }; };
  // An input field typed on at its first or last cell gives up that cell: I2+5 becomes I3+4 or
  // I2+4. Typed on in the middle it stays in one piece and loses its last cell, and the X does not
  // show. A display field also shortens from its end but keeps the character: HELLO becomes HExL.
  RunCases({
      {"first cell of a five-cell field", {"..#####..."}, {}, type(2, 'X'), {"..X####..."}, "I3+4"},
      {"third cell of a five-cell field", {"..#####..."}, {}, type(4, 'X'), {"..####...."}, "I2+4"},
      {"last cell of a five-cell field", {"..#####..."}, {}, type(6, 'X'), {"..####X..."}, "I2+4"},
      {"a one-cell field goes", {"..#......."}, {}, type(2, 'X'), {"..X......."}, ""},
      {"outside fields", {"AB.#####.."}, {}, type(2, 'c'), {"ABc#####.."}, "I3+5"},
      {"a blank typed is a blank cell", {"ABCDE....."}, {}, type(1, ' '), {"A.CDE....."}, ""},
      {"a minus typed is a dash cell", {"ABCDE....."}, {}, type(1, '-'), {"A-CDE....."}, ""},
      {"inside a display field", {"..HELLO..."}, {{2, 7}}, type(4, 'x'), {"..HExL...."}, "D2+4"},
      {"beyond the grid nothing", {"ABCDE....."}, {}, type(10, 'x'), {"ABCDE....."}, ""},
  });
}

TEST(ScreenGridEditing, DeletingBlanksCellsInPlace) {
  auto blank = [](int s, int e) { return [=](ScreenGrid& g) { g.BlankCells(s, e); }; };
  // Cells outside fields are blanked where they stand. A field cut at its start begins later, I2+5
  // less cells 1 to 3 being I4+3, while one blanked in the middle closes up and loses a cell at
  // its end.
  RunCases({
      {"three cells inside a row", {"ABCDEFGHIJ", "KLMNOPQRST"}, {}, blank(3, 6), {"ABC...GHIJ", "KLMNOPQRST"}, ""},
      {"across a field's start", {"..#####..."}, {}, blank(1, 4), {"....###..."}, "I4+3"},
      {"inside an input field", {"..#####..."}, {}, blank(3, 4), {"..####...."}, "I2+4"},
      {"a whole field", {"..###....."}, {}, blank(0, 8), {".........."}, ""},
      {"display field's tail", {"..HELLO..."}, {{2, 7}}, blank(5, 9), {"..HEL....."}, "D2+3"},
  });
}

TEST(ScreenGridEditing, InsertedTextOverwritesWithinItsLine) {
  auto insert = [](int at, std::string text) {
    return [=](ScreenGrid& g) {
      std::string cells;
      for (char c : text) cells += c == '#' ? char(kInputCell) : char(ScreenGrid::CellOf(c));
      // The edited copy is longer than the grid by the inserted cells, while the grid still holds
      // the old text. InsertOverflow has to bring the result back to CellCount, which RunCases
      // checks.
      std::string edited = g.Text();
      edited.insert(size_t(at), cells);
      g.InsertOverflow(int(cells.size()), at, edited);
    };
  };
  // Insertion replaces cells up to the end of the row and drops the rest: at column 5 of ten,
  // ABCDEFGH leaves ABCDE. A field hit in the middle keeps only the part before the text, unlike
  // with typing. Runs of input cells in the inserted text become new fields, so "ab###cd-##" at 10
  // gives I12+3 and I18+2.
  RunCases({
      {"one character at a field's first cell", {"..#####..."}, {}, insert(2, "X"), {"..X####..."}, "I3+4"},
      {"one character strictly inside a field", {"..#####..."}, {}, insert(4, "X"), {"..##X....."}, "I2+2"},
      {"longer than the rest of the row", {"..........", "abcdefghij"}, {}, insert(5, "ABCDEFGH"),
       {".....ABCDE", "abcdefghij"}, ""},
      {"a row holding input cells", {"..........", ".........."}, {}, insert(10, "ab###cd-##"),
       {"..........", "ab###cd-##"}, "I12+3 I18+2"},
      {"over two fields", {"##..###..."}, {}, insert(1, "xxxxx"), {"#xxxxx#..."}, "I0+1 I6+1"},
      {"at the grid's last cell", {"..........", "........ab"}, {}, insert(19, "XYZ"), {"..........", "........aX"},
       ""},
  });
}

TEST(ScreenGridEditing, DragMovesCellsAndTheirFields) {
  auto move = [](int s, int e, int to) { return [=](ScreenGrid& g) { g.MoveCells(s, e, to); }; };
  // Nothing wraps to the next row: a field of four cells dropped at column 7 of ten keeps three. A
  // field touched at the drop place is removed whole, not trimmed. Where only part of a field is
  // moved, the rest stays as a field and the moved input cells arrive without one.
  RunCases({
      {"text to a free place", {"ABC.......", ".........."}, {}, move(0, 3, 14), {"..........", "....ABC..."}, ""},
      {"a field moves with its text", {"a###......", ".........."}, {}, move(0, 4, 12),
       {"..........", "..a###...."}, "I13+3"},
      {"a moved field is cut at its row's end", {"..####....", ".........."}, {}, move(2, 6, 7),
       {".......###", ".........."}, "I7+3"},
      {"a field at the drop place goes", {"xy........", "...####..."}, {}, move(0, 2, 14),
       {"..........", "....xy...."}, ""},
      {"a drop inside the range changes nothing", {"ABCD......"}, {}, move(0, 4, 2), {"ABCD......"}, ""},
      {"a field partly in the source keeps the rest", {"..#####..."}, {}, move(4, 7, 8),
       {"..##....##"}, "I2+2"},
  });
}

TEST(ScreenGridEditing, ResizingKeepsFieldsInTheirCells) {
  // 80 to 40 columns: fields from column 40 on go, fields crossing 40 are cut.
  ScreenGrid g(3, 80);
  g.AddInputField(10, 15);           // row 0, column 10
  g.AddInputField(38, 43);           // crosses column 40
  g.AddInputField(40, 45);           // starts at 40
  g.AddDisplayField(80 + 70, 80 + 75);  // row 1, column 70
  g.AddInputField(160 + 5, 160 + 9);    // row 2, column 5
  // Row 1, column 1: index 81 with 80 columns and 41 with 40, which is checked after the resize.
  g.Text()[81] = 'Q';
  g.Resize(3, 40);
  EXPECT_EQ(g.Columns(), 40);
  // The field in row 2, column 5 moves from 165 to 2 * 40 + 5 = 85. The one at 38 keeps the two
  // cells left of the cut.
  EXPECT_EQ(FieldList(g), "I10+5 I38+2 I85+4");
  EXPECT_EQ(uint8_t(g.Text()[41]), 'Q');
  EXPECT_EQ(int(g.Text().size()), 120);
  // More columns: positions grow by row times the added columns.
  g.Resize(3, 80);
  // Widening brings nothing back: the cut field stays at two cells and the removed ones stay away.
  EXPECT_EQ(FieldList(g), "I10+5 I38+2 I165+4");
  // Fewer rows: fields in the removed rows go.
  g.Resize(2, 80);
  EXPECT_EQ(FieldList(g), "I10+5 I38+2");
  g.Resize(4, 80);
  EXPECT_EQ(int(g.Text().size()), 320);
  // Cell 300 lies in row 3, which the last resize added, so it must be blank.
  EXPECT_EQ(uint8_t(g.Text()[300]), kBlankCell);
  // Sizes out of range change nothing.
  g.Resize(0, 80);
  g.Resize(4, 256);
  EXPECT_EQ(g.Rows(), 4);
  EXPECT_EQ(g.Columns(), 80);
}

TEST(ScreenGridEditing, ColoursFollowTheModel) {
  HostScreen s(2, 10);
  s.Text() = Cells("ab..######") + Cells("XYZ.......");
  ScreenField* unused = s.AddInputField(4, 7);
  ScreenField* used = s.AddInputField(7, 10);
  // The two input fields touch at cell 7 within one run of input cells. The first-cell colour
  // expected there can come only from the field list, and it holds for a used field as well.
  used->used = 1;
  ScreenField* display = s.AddDisplayField(10, 12);
  using C = ScreenGrid::CellColour;
  std::vector<std::pair<int, C>> want = {
      {0, C::kText},        {2, C::kBlank},     {4, C::kInputFirst}, {5, C::kInputUnused}, {7, C::kInputFirst},
      {8, C::kInputUsed},   {10, C::kDisplay},  {11, C::kDisplay},   {12, C::kText},       {13, C::kBlank},
  };
  for (auto [p, c] : want) EXPECT_EQ(s.ColourAt(p), c) << p;
  // A field an ident rule names: red, its first cell green.
  unused->ident = 1;
  EXPECT_EQ(s.ColourAt(4), C::kIdentFirst);
  EXPECT_EQ(s.ColourAt(5), C::kIdentInput);
  // A text rule shows its cells; typing over one of them drops the rule.
  IdentRule* r = s.AddRule();
  r->flags = kIdentText;
  r->position = 0;
  r->length = 2;
  EXPECT_EQ(s.ColourAt(1), C::kIdentRule);
  // Cell 1 is one of the two cells the rule covers, and overtyping it drops the whole rule. Do not
  // use r after this call.
  s.TypeCell(1, 'q');
  EXPECT_TRUE(s.Rules().empty());
  EXPECT_EQ(s.ColourAt(1), C::kText);
  // An input-field cell outside fields is drawn as a blank one.
  s.DeleteFields(7, 7);
  // The empty range 7 to 7 removed the field starting at 7. The input code is now written by hand,
  // so that cell 8 carries it without belonging to a field.
  s.Text()[8] = char(kInputCell);
  EXPECT_EQ(s.ColourAt(8), C::kBlank);
  (void)display;
}

TEST(ScreenGridEditing, SelectionRules) {
  ScreenGrid g(1, 10);
  g.AddInputField(2, 7);
  // The field covers cells 2 to 6. A selection ending at 2 does not touch it, one ending at 3
  // does. An empty selection counts as within the field at 4, but at 8 it holds nothing and cannot
  // be copied either.
  struct Case {
    int s, e;
    bool holds, within, copy;
  } cases[] = {
      {0, 2, false, false, true},  {0, 3, true, false, false}, {3, 5, true, true, false},
      {2, 7, true, true, false},   {6, 8, true, false, false}, {4, 4, true, true, false},
      {8, 8, false, false, false}, {7, 10, false, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + "-" + std::to_string(c.e));
    EXPECT_EQ(g.SelectionHoldsField(c.s, c.e), c.holds);
    EXPECT_EQ(g.SelectionWithinOneField(c.s, c.e), c.within);
    EXPECT_EQ(g.CanCopy(c.s, c.e), c.copy);
  }
}

TEST(ScreenGridEditing, DeletingAHostFieldTakesItsTerminalFieldsAlong) {
  // AddPage takes no size, so the terminal size is set before the pages are made.
  Shared().term_rows = 4;
  Shared().term_columns = 10;
  HostScreen s(2, 10);
  ScreenField* input = s.AddInputField(2, 6);
  ScreenField* shown = s.AddDisplayField(12, 15);
  for (int i = 0; i < 2; ++i) {
    TerminalPage* p = s.AddPage();
    ScreenField* tf = p->AddInputField(0, 4);
    // Both pages get a field tied to the same host field, so deleting that one has to clean up
    // every page.
    tf->host_field = input;
    input->used = 1;
  }
  Shared().copied_field = input;
  // The range takes in the input field whole but only the first cell of the display field at 12.
  // One shared cell is enough for a field to go.
  s.DeleteFields(0, 13);
  EXPECT_EQ(s.FieldCount(), 0);
  for (auto& p : s.Pages()) EXPECT_EQ(p->FieldCount(), 0);
  // The copied field was the deleted one; a pointer kept here would dangle.
  EXPECT_EQ(Shared().copied_field, nullptr);
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"..........", ".........."}));
  (void)shown;
}

// Arbitrary edit sequences keep the grid's size and fields apart.
TEST(ScreenGridEditing, RandomEditsKeepTheGridWhole) {
  // The fixed seed makes a failing sequence repeat exactly. The unsigned arithmetic wraps by
  // definition, and the shift drops the low bits, which vary least in such a generator.
  uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245 + 12345;
    return int((seed >> 8) % uint32_t(n));
  };
  for (int round = 0; round < 200; ++round) {
    HostScreen g(1 + next(6), 1 + next(20));
    for (int step = 0; step < 40; ++step) {
      const int n = g.CellCount() + 4;
      // Positions run from two before the grid to one past its end: with ten cells, -2 to 11. The
      // edits must cope with both sides.
      const int a = next(n) - 2, b = next(n) - 2;
      switch (next(9)) {
        case 0:
          // Fields are added only where none is touched, since the check below takes any overlap
          // for a failure. Empty ranges and ranges reaching outside the grid do get through.
          if (!g.SelectionHoldsField(std::min(a, b), std::max(a, b))) g.AddInputField(std::min(a, b), std::max(a, b));
          break;
        case 1:
          if (!g.SelectionHoldsField(std::min(a, b), std::max(a, b))) g.AddDisplayField(std::min(a, b), std::max(a, b));
          break;
        case 2: g.TypeCell(a, uint8_t(next(256))); break;
        case 3: g.BlankCells(std::min(a, b), std::max(a, b)); break;
        // Up to 29 characters, often more than the row or the whole grid can hold.
        case 4: g.OverwriteCells(a, std::string(size_t(next(30)), char(next(2) ? kInputCell : 'x'))); break;
        case 5: g.MoveCells(std::min(a, b), std::max(a, b), next(n) - 2); break;
        case 6: g.Resize(1 + next(6), 1 + next(20)); break;
        case 7: g.DeleteFields(std::min(a, b), std::max(a, b)); break;
        default: (void)g.ColourAt(a); break;
      }
      ASSERT_EQ(int(g.Text().size()), g.CellCount());
      // Counts the fields on each cell; a second field on the same cell fails the test.
      std::vector<int> owner(size_t(g.CellCount()), 0);
      for (auto& f : g.Fields()) {
        ASSERT_GE(f->position, 0);
        ASSERT_GE(f->length, 1);
        ASSERT_LE(f->position + f->length, g.CellCount());
        for (int p = f->position; p < f->position + f->length; ++p) ASSERT_EQ(owner[size_t(p)]++, 0) << "overlap";
      }
    }
  }
}

}  // namespace
