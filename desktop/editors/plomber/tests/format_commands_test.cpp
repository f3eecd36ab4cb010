// The screen-format editor's commands on the model: the enable rules at the
// hand-held's limits, the ident rules of the three kinds, Paste Field and a
// dragged block with the used flags, Delete Page, Delete Field on a page and
// on the host screen, Replicate Page, the reorder of terminal fields written
// in its order, the scan key read back by the hand-held's loader and runtime
// call, the Field Summary rows and the warning for pages over the limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format_commands.h"
#include "host_files.h"
#include "plomber_model.h"
#include "tsf_load.h"

namespace fs = std::filesystem;
using namespace plomber;

namespace {

std::string Cells(std::string s) {
  for (char& c : s)
    if (c == ' ') c = static_cast<char>(kBlankCell);
  return s;
}

void Put(ScreenGrid& g, int row, int col, const std::string& text) {
  const std::string c = Cells(text);
  g.Text().replace(static_cast<size_t>(row * g.Columns() + col), c.size(), c);
}

// A host screen of 24 x 80 with "MAIN MENU" at row 0, an input field of 4
// cells at row 20 column 10 and a display field "Qty" at row 5 column 2.
struct Fixture : ::testing::Test {
  PlomberModel doc;
  HostScreen* s = nullptr;
  ScreenField* option = nullptr;
  ScreenField* label = nullptr;
  void SetUp() override {
    Shared() = PlomberShared();
    Shared().term_rows = 16;
    Shared().term_columns = 20;
    s = doc.AddScreen();
    s->AddPage();
    Put(*s, 0, 30, "MAIN MENU");
    option = s->AddInputField(20 * 80 + 10, 20 * 80 + 14);
    Put(*s, 5, 2, "Qty");
    label = s->AddDisplayField(5 * 80 + 2, 5 * 80 + 5);
  }
  TerminalPage* page(int n) {
    TerminalPage* p = s->NextPage(nullptr);
    while (n-- > 0 && p) p = s->NextPage(p);
    return p;
  }
};

using CommandRules = Fixture;

TEST_F(CommandRules, LimitsOfTheHandheld) {
  struct Case {
    const char* what;
    std::function<void()> fill;
    std::function<bool()> enabled;
    bool expect;
  };
  PlomberModel big;
  for (int i = 0; i < 190; ++i) big.AddScreen();
  const Case cases[] = {
      {"190 screens", [] {}, [&] { return CanNewScreen(big); }, true},
      {"191 screens", [&] { big.AddScreen(); }, [&] { return CanNewScreen(big); }, false},
      {"15 pages", [&] { while (s->PageCount() < 15) s->AddPage(); }, [&] { return CanNewPage(*s); }, true},
      {"16 pages", [&] { s->AddPage(); }, [&] { return CanNewPage(*s); }, false},
      {"15 rules", [&] { for (int i = 0; i < 15; ++i) s->AddRule()->flags = kIdentText; },
       [&] { return CanAddIdent(*s, 100, 103); }, true},
      {"16 rules", [&] { s->AddRule()->flags = kIdentText; }, [&] { return CanAddIdent(*s, 100, 103); }, false},
      {"3270 keys", [] {}, [] { return HasPageKeys(kEmul3270); }, true},
      {"5250 keys", [] {}, [] { return HasPageKeys(kEmul5250); }, true},
      {"VT100 keys", [] {}, [] { return HasPageKeys(kEmulVT100); }, false},
      {"VT220 keys", [] {}, [] { return HasPageKeys(kEmulVT220); }, false},
  };
  for (const Case& c : cases) {
    c.fill();
    EXPECT_EQ(c.enabled(), c.expect) << c.what;
  }
}

TEST(FontSteps, FiveSizesAndNoStepBeyond) {
  struct Case {
    int now, step, want;
  };
  for (Case c : {Case{50, -1, 50}, Case{50, 1, 60}, Case{90, -1, 60}, Case{120, 1, 140}, Case{140, 1, 140},
                 Case{100, 1, 100}, Case{100, -1, 100}})
    EXPECT_EQ(FontStep(c.now, c.step), c.want) << c.now << " " << c.step;
}

using IdentRules = Fixture;

TEST_F(IdentRules, EmptySelectionMakesTheBlankScreenRuleOnlyOnABlankScreen) {
  EXPECT_FALSE(CanAddIdent(*s, 1000, 1000));  // the screen shows text
  HostScreen* blank = doc.AddScreen();
  EXPECT_TRUE(CanAddIdent(*blank, 1000, 1000));
  IdentRule* r = AddIdent(*blank, 1000, 1000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, kIdentBlankScreen);
  EXPECT_EQ(r->position, 0);
  EXPECT_EQ(r->length, 0);
  EXPECT_FALSE(CanAddIdent(*blank, 1000, 1000));
  // The rule covers every cell; typing anywhere removes it.
  EXPECT_TRUE(blank->IdentCovers(1234));
  blank->TypeCell(1234, 'x');
  EXPECT_TRUE(blank->Rules().empty());
}

TEST_F(IdentRules, TextRuleFromASelectionCutTo80Cells) {
  // A selection of blank cells is a text rule too (those cells blank).
  EXPECT_TRUE(CanAddIdent(*s, 80, 85));
  const int start = 1 * 80 + 30;
  IdentRule* r = AddIdent(*s, start, start + 100);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, kIdentText);
  EXPECT_EQ(r->row, 1);
  EXPECT_EQ(r->column, 30);
  EXPECT_EQ(r->position, start);
  EXPECT_EQ(r->length, 80);
  EXPECT_EQ(r->text, s->Cells(start, start + 80));
  // No second rule over its cells; a selection with a field cell is none.
  EXPECT_FALSE(CanAddIdent(*s, start + 79, start + 82));
  EXPECT_FALSE(CanAddIdent(*s, 5 * 80, 5 * 80 + 4));
  IdentRule* menu = AddIdent(*s, 30, 39);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->text, Cells("MAIN MENU"));
  // Typing over a cell of the text rule removes it.
  s->TypeCell(32, 'x');
  EXPECT_EQ(s->Rules().size(), 1u);
  EXPECT_EQ(s->Rules().front().get(), r);
}

TEST_F(IdentRules, FieldRuleFromAnInputFieldButNotAUserField) {
  // An empty selection inside a field counts as the field's cell.
  IdentRule* r = AddIdent(*s, option->position + 1, option->position + 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, kIdentInputField);
  EXPECT_EQ(r->host_field, option);
  EXPECT_EQ(r->position, option->position);
  EXPECT_EQ(r->length, option->length);
  EXPECT_EQ(option->ident, 1);
  EXPECT_FALSE(CanAddIdent(*s, option->position, option->position + 2));
  EXPECT_EQ(s->ColourAt(option->position), ScreenGrid::CellColour::kIdentFirst);
  // The display field made by the editor carries flag 0x04.
  EXPECT_FALSE(CanAddIdent(*s, label->position, label->position + 2));
  // A selection that leaves the field is refused.
  EXPECT_FALSE(CanAddIdent(*s, option->position, option->position + 6));
  // Remove Ident at the field takes the rule and the field's ident flag.
  EXPECT_TRUE(CanRemoveIdent(*s, option->position + 2, option->position + 2));
  EXPECT_TRUE(RemoveIdent(*s, option->position + 2, option->position + 2));
  EXPECT_EQ(option->ident, 0);
  EXPECT_TRUE(s->Rules().empty());
}

using PageFields = Fixture;

TEST_F(PageFields, AnInputFieldIsPastedOnceOnTheScreensPages) {
  TerminalPage* p1 = page(0);
  TerminalPage* p2 = s->AddPage();
  option->flags = kFieldInput | kFieldShown | kFieldIntensified;
  Shared().copied_field = option;
  ScreenField* tf = nullptr;
  ASSERT_EQ(PasteField(*s, *p1, option, 28, 28, &tf), PasteResult::kPasted);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(tf->position, 28);
  EXPECT_EQ(tf->length, 4);
  EXPECT_EQ(tf->flags, option->flags);  // the host field's flags
  EXPECT_EQ(tf->host_field, option);
  EXPECT_EQ(option->used, 1);
  EXPECT_EQ(Shared().copied_field, nullptr);  // a second paste is disabled
  EXPECT_EQ(p1->Cells(28, 32), std::string(4, char(kInputCell)));
  // Copied again, it may not go on another page of the screen.
  EXPECT_EQ(PasteField(*s, *p2, option, 0, 0), PasteResult::kInUse);
  EXPECT_EQ(PasteField(*s, *p1, option, 60, 60), PasteResult::kInUse);
  EXPECT_EQ(p2->FieldCount(), 0);
  // Delete Field on the page frees it again.
  DeleteTerminalFields(*s, *p1, 29, 29);
  EXPECT_EQ(option->used, 0);
  EXPECT_EQ(p1->Cells(28, 32), Cells("    "));
  EXPECT_EQ(PasteField(*s, *p2, option, 0, 0), PasteResult::kPasted);
}

TEST_F(PageFields, ADisplayFieldIsPastedManyTimesAndTheSelectionIsErased) {
  TerminalPage* p1 = page(0);
  TerminalPage* p2 = s->AddPage();
  Put(*p1, 2, 0, "abcdef");
  for (auto [pg, at, end] : {std::tuple{p1, 40, 46}, std::tuple{p1, 0, 0}, std::tuple{p2, 5, 5}})
    ASSERT_EQ(PasteField(*s, *pg, label, at, end), PasteResult::kPasted);
  EXPECT_EQ(p1->Cells(40, 46), Cells("Qty   "));  // the selection blanked, then the text
  EXPECT_EQ(p1->Cells(0, 3), Cells("Qty"));
  EXPECT_EQ(p2->Cells(5, 8), Cells("Qty"));
  EXPECT_EQ(p1->FieldCount(), 2);
  for (auto& f : p1->Fields()) {
    EXPECT_EQ(f->flags, kFieldUserDefined | kFieldShown);
    EXPECT_EQ(f->host_field, label);
  }
  // One page's removal leaves the field in use on the other.
  DeletePage(*s, p1);
  EXPECT_EQ(s->PageCount(), 1);
  EXPECT_EQ(label->used, 1);
}

TEST_F(PageFields, APageStopsAt63Fields) {
  TerminalPage* p = page(0);
  for (int i = 0; i < kMaxPageFields; ++i) ASSERT_EQ(PasteField(*s, *p, label, i * 4, i * 4), PasteResult::kPasted);
  EXPECT_EQ(PasteField(*s, *p, label, 300, 300), PasteResult::kPageFull);
  EXPECT_EQ(PasteField(*s, *p, option, 300, 300), PasteResult::kPageFull);
  EXPECT_EQ(p->FieldCount(), kMaxPageFields);
}

TEST_F(PageFields, DeletingTheOnlyPageClearsItAndTheUsedFlags) {
  TerminalPage* p = page(0);
  Put(*p, 0, 0, "Menu 1");
  ASSERT_EQ(PasteField(*s, *p, option, 28, 28), PasteResult::kPasted);
  EXPECT_EQ(DeletePage(*s, p), p);
  EXPECT_EQ(s->PageCount(), 1);
  EXPECT_EQ(p->FieldCount(), 0);
  EXPECT_EQ(p->Text(), std::string(size_t(p->CellCount()), char(kBlankCell)));
  EXPECT_EQ(option->used, 0);
}

TEST_F(PageFields, DeletingAHostFieldBlanksItOnEveryPage) {
  TerminalPage* p1 = page(0);
  TerminalPage* p2 = s->AddPage();
  ASSERT_EQ(PasteField(*s, *p1, label, 0, 0), PasteResult::kPasted);
  ASSERT_EQ(PasteField(*s, *p2, label, 20, 20), PasteResult::kPasted);
  ASSERT_EQ(PasteField(*s, *p2, option, 60, 60), PasteResult::kPasted);
  s->DeleteFields(label->position, option->position + 1);
  EXPECT_EQ(p1->FieldCount(), 0);
  EXPECT_EQ(p2->FieldCount(), 0);
  EXPECT_EQ(p1->Cells(0, 3), Cells("   "));
  EXPECT_EQ(p2->Cells(20, 23), Cells("   "));
  EXPECT_EQ(p2->Cells(60, 64), Cells("    "));
  EXPECT_EQ(s->FieldCount(), 0);
}

TEST_F(PageFields, ADraggedBlockMapsItsFieldsWithinTheDropLine) {
  // Row 20 of the host: "Qty:" and the option field; dragged to page 1 row 3.
  Put(*s, 20, 4, "Qty:");
  option->flags = kFieldInput | kFieldShown | kFieldIntensified;
  TerminalPage* p = page(0);
  const int start = 20 * 80 + 4;
  ASSERT_EQ(DropHostBlock(*s, *p, start, start + 10, 3 * 20 + 2), PasteResult::kPasted);
  EXPECT_EQ(p->Cells(62, 66), Cells("Qty:"));
  ASSERT_EQ(p->FieldCount(), 1);
  ScreenField* tf = p->NextField(nullptr);
  EXPECT_EQ(tf->position, 3 * 20 + 8);
  EXPECT_EQ(tf->length, 4);
  EXPECT_EQ(tf->flags, option->flags);
  EXPECT_EQ(tf->host_field, option);
  EXPECT_EQ(option->used, 1);
  // The same block again: the field is in use; its new page field goes.
  EXPECT_EQ(DropHostBlock(*s, *p, start, start + 10, 5 * 20), PasteResult::kInUse);
  EXPECT_EQ(p->FieldCount(), 1);
  EXPECT_EQ(p->Cells(5 * 20 + 6, 5 * 20 + 10), Cells("    "));
  // Near the line's end the field is cut there.
  DeleteTerminalFields(*s, *p, 0, p->CellCount());
  ASSERT_EQ(DropHostBlock(*s, *p, start, start + 10, 7 * 20 + 12), PasteResult::kPasted);
  ASSERT_EQ(p->FieldCount(), 1);
  EXPECT_EQ(p->NextField(nullptr)->position, 7 * 20 + 18);
  EXPECT_EQ(p->NextField(nullptr)->length, 2);
}

// Two input fields side by side on the host make one run of input cells;
// on the page each still gets a field of its own length.
TEST_F(PageFields, ADraggedBlockKeepsSideBySideFieldsApart) {
  ScreenField* right = s->AddInputField(20 * 80 + 14, 20 * 80 + 17);
  ASSERT_NE(right, nullptr);
  right->flags |= kFieldIntensified;
  TerminalPage* p = page(0);
  ASSERT_EQ(DropHostBlock(*s, *p, 20 * 80 + 8, 20 * 80 + 18, 2 * 20), PasteResult::kPasted);
  ASSERT_EQ(p->FieldCount(), 2);
  const ScreenField* a = p->FieldAt(2 * 20 + 2);
  const ScreenField* b = p->FieldAt(2 * 20 + 6);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->position, 2 * 20 + 2);
  EXPECT_EQ(a->length, 4);
  EXPECT_EQ(a->host_field, option);
  EXPECT_EQ(b->position, 2 * 20 + 6);
  EXPECT_EQ(b->length, 3);
  EXPECT_EQ(b->host_field, right);
  EXPECT_EQ(b->flags, right->flags);
  EXPECT_EQ(right->used, 1);
}

TEST_F(PageFields, ReplicateCopiesTheTextsAndNoFields) {
  TerminalPage* p = page(0);
  Put(*p, 0, 0, "Menu 1");
  ASSERT_EQ(PasteField(*s, *p, option, 28, 28), PasteResult::kPasted);
  HostScreen* other = doc.AddScreen();
  for (HostScreen* target : {s, other}) {
    TerminalPage* copy = ReplicatePage(*target, *p);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FieldCount(), 0);
    EXPECT_EQ(copy->Cells(0, 6), Cells("Menu 1"));
    EXPECT_EQ(copy->Cells(28, 32), Cells("    "));
  }
  EXPECT_EQ(s->PageCount(), 2);
  while (s->PageCount() < kMaxPages) s->AddPage();
  EXPECT_EQ(ReplicatePage(*s, *p), nullptr);
}

TEST_F(PageFields, FieldSummaryHasARowPerFurtherPage) {
  TerminalPage* p1 = page(0);
  s->AddPage();
  TerminalPage* p3 = s->AddPage();
  ASSERT_EQ(PasteField(*s, *p1, label, 21, 21), PasteResult::kPasted);
  ASSERT_EQ(PasteField(*s, *p3, label, 45, 45), PasteResult::kPasted);
  const std::vector<SummaryRow> rows = FieldSummary(*s);
  ASSERT_EQ(rows.size(), 3u);
  // The option field (unused input), then the label with its two pages.
  EXPECT_EQ(rows[0].image, 0);
  EXPECT_EQ(rows[0].host_row, 20);
  EXPECT_EQ(rows[0].page, 0);
  EXPECT_EQ(rows[1].image, 2);
  EXPECT_EQ(rows[1].host_row, 5);
  EXPECT_EQ(rows[1].host_column, 2);
  EXPECT_EQ(rows[1].host_length, 3);
  EXPECT_EQ(rows[1].page, 1);
  EXPECT_EQ(rows[1].row, 1);
  EXPECT_EQ(rows[1].column, 1);
  EXPECT_EQ(rows[2].host_row, -1);
  EXPECT_EQ(rows[2].page, 3);
  EXPECT_EQ(rows[2].row, 2);
  EXPECT_EQ(rows[2].column, 5);
  EXPECT_EQ(rows[2].length, 3);
  ASSERT_EQ(PasteField(*s, *p3, option, 100, 100), PasteResult::kPasted);
  EXPECT_EQ(FieldSummary(*s)[0].image, 1);
}

// Arbitrary positions and ranges (outside the grids too) for the commands
// and a change of the host columns now and then: the grids keep their size,
// fields stay on their grid without overlapping, every terminal field's
// host field is a field of its screen, and the ident rules stay on the
// screen, a field's rule on its field.
TEST_F(PageFields, ArbitraryPositionsKeepTheModelWhole) {
  std::mt19937 rng(42);
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  s->AddPage();
  for (int step = 0; step < 3000; ++step) {
    TerminalPage* p = page(any(0, s->PageCount() - 1));
    const int a = any(-5, 2000), b = a + any(-3, 120);
    ScreenField* host = s->FieldAt(any(0, s->CellCount() - 1));
    switch (any(0, 10)) {
      case 0: PasteField(*s, *p, host ? host : label, a, b); break;
      case 1: DropHostBlock(*s, *p, a, b, any(-3, 400)); break;
      case 2: DeleteTerminalFields(*s, *p, a, b); break;
      case 3: AddIdent(*s, a, b); break;
      case 4: RemoveIdent(*s, a, b); break;
      case 5: if (s->PageCount() > 1 || any(0, 1)) DeletePage(*s, p); break;
      case 6: ReplicatePage(*s, *p); break;
      case 7: if (s->FieldCount() < 6) s->AddInputField(a, b); break;
      case 8: s->DeleteFields(a, std::min(b, a + 3)); break;
      case 9:
        if (any(0, 9) == 0) s->Resize(24, any(0, 1) ? 80 : 132);
        else p->OverwriteCells(std::clamp(a, 0, 319), std::string(size_t(any(0, 30)), char(kInputCell)));
        break;
      default: p->OverwriteCells(std::clamp(a, 0, 319), std::string(size_t(any(0, 30)), char(kInputCell))); break;
    }
    for (auto& pg : s->Pages()) {
      ASSERT_EQ(int(pg->Text().size()), pg->CellCount());
      std::vector<int> owner(size_t(pg->CellCount()), 0);
      for (auto& f : pg->Fields()) {
        ASSERT_GE(f->position, 0);
        ASSERT_LE(f->position + f->length, pg->CellCount());
        for (int c = f->position; c < f->position + f->length; ++c) ASSERT_EQ(owner[size_t(c)]++, 0) << step;
        if (f->host_field) {
          ASSERT_TRUE(s->HasField(f->host_field)) << step;
        }
      }
    }
    std::vector<int> host_owner(size_t(s->CellCount()), 0);
    for (auto& f : s->Fields())
      for (int c = f->position; c < f->position + f->length; ++c) ASSERT_EQ(host_owner[size_t(c)]++, 0) << step;
    // Every rule lies on the screen; a field's rule sits on its field.
    for (auto& r : s->Rules()) {
      if (r->flags == kIdentBlankScreen) continue;
      ASSERT_LE(r->position + r->length, s->CellCount()) << step;
      ASSERT_EQ(r->position, r->row * s->Columns() + r->column) << step;
      if (r->flags == kIdentInputField && r->host_field) {
        ASSERT_TRUE(s->HasField(r->host_field)) << step;
        ASSERT_EQ(r->position, r->host_field->position) << step;
      }
    }
    ASSERT_LE(int(s->Rules().size()), kMaxRules);
    ASSERT_LE(s->PageCount(), kMaxPages);
  }
}

// The written parameter file, read by the hand-held's loader.
struct WrittenFormat : Fixture {
  fs::path dir;
  host_files files{eng_svc()};
  eng_services* prev = nullptr;
  std::vector<std::string> messages;
  void SetUp() override {
    Fixture::SetUp();
    dir = fs::temp_directory_path() / ("plomber_cmds_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    prev = eng_set_services(&files);
    doc.message = [this](const std::string& t) { messages.push_back(t); };
  }
  void TearDown() override {
    eng_set_services(prev);
    fs::remove_all(dir);
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(WrittenFormat, ReorderedFieldsAreWrittenInTheirNewOrder) {
  // Three input host fields on row 22, pasted in the order 1, 2, 3.
  ScreenField* h[3];
  for (int i = 0; i < 3; ++i) h[i] = s->AddInputField(22 * 80 + 10 * i, 22 * 80 + 10 * i + 2 + i);
  TerminalPage* p = page(0);
  ScreenField* t[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PasteField(*s, *p, h[i], 20 * i, 20 * i, &t[i]), PasteResult::kPasted);
  ASSERT_EQ(InputFields(*p), (std::vector<ScreenField*>{t[0], t[1], t[2]}));
  ReorderFields(*p, {t[2], t[0], t[1]});
  ASSERT_EQ(InputFields(*p), (std::vector<ScreenField*>{t[2], t[0], t[1]}));
  const fs::path tsf = dir / "order.tsf";
  ASSERT_TRUE(doc.WriteParams(tsf.string()));
  tsf_model hm;
  char err[600] = "";
  ASSERT_EQ(tsf_open(&hm, tsf.c_str()), 0) << (tsf_error(&hm, err, sizeof err), err);
  ASSERT_EQ(tsf_load_screen(&hm, 0), 0) << (tsf_error(&hm, err, sizeof err), err);
  const tsf_page& hp = hm.slots[TSF_DETAIL]->pages[0];
  ASSERT_EQ(hp.host_used, 3);
  const int order[3] = {2, 0, 1};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(hp.host[size_t(k)].value, h[order[k]]->position) << Read(tsf);
    EXPECT_EQ(hp.term[size_t(k)].value, t[order[k]]->position) << Read(tsf);
    EXPECT_EQ(hp.term[size_t(k)].link, k);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(WrittenFormat, TheAlternateScanKeyFlagGivesTheSecondKey) {
  ScreenField* second = s->AddInputField(23 * 80, 23 * 80 + 3);
  TerminalPage* p = page(0);
  ScreenField* t1 = nullptr;
  ScreenField* t2 = nullptr;
  ASSERT_EQ(PasteField(*s, *p, option, 0, 0, &t1), PasteResult::kPasted);
  ASSERT_EQ(PasteField(*s, *p, second, 20, 20, &t2), PasteResult::kPasted);
  t2->flags |= kFieldAltScanKey;
  const fs::path tsf = dir / "scan.tsf";
  ASSERT_TRUE(doc.WriteParams(tsf.string()));
  tsf_model hm;
  ASSERT_EQ(tsf_open(&hm, tsf.c_str()), 0);
  ASSERT_EQ(tsf_load_screen(&hm, 0), 0);
  tsf_set_scankeys("enter", "fe");
  char key[32];
  for (auto [field, want] : {std::pair{0, "enter"}, std::pair{1, "fe"}}) {
    hm.cur_page = 0;
    hm.cur_field = field;
    ASSERT_EQ(tsf_scan_key(&hm, key, sizeof key), 0);
    EXPECT_STREQ(key, want) << Read(tsf);
  }
  tsf_set_scankeys("enter", "");
}

TEST_F(WrittenFormat, APageOverTheLimitIsNamedAndStillWritten) {
  TerminalPage* p = page(0);
  // 63 pasted fields and one constant text: 64 terminal fields.
  for (int i = 0; i < kMaxPageFields; ++i) ASSERT_EQ(PasteField(*s, *p, label, i * 4, i * 4), PasteResult::kPasted);
  Put(*p, 15, 0, "x");
  s->AddPage();
  const fs::path tsf = dir / "over.tsf";
  ASSERT_TRUE(doc.WriteParams(tsf.string()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("screen 1 page 1"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("page 2"), std::string::npos) << messages[0];
  EXPECT_TRUE(fs::exists(tsf));
}

TEST_F(WrittenFormat, InputCellsFromTheClipboardAreLeftOutOfTheFile) {
  TerminalPage* p = page(0);
  ASSERT_EQ(PasteField(*s, *p, option, 0, 0), PasteResult::kPasted);
  // Input cells typed or pasted as text make an input field of no host field.
  p->OverwriteCells(40, std::string(3, char(kInputCell)));
  ASSERT_EQ(p->FieldCount(), 2);
  EXPECT_EQ(UnlinkedInputFields(doc), 1);
  const fs::path tsf = dir / "unlinked.tsf";
  ASSERT_TRUE(doc.WriteParams(tsf.string()));
  tsf_model hm;
  ASSERT_EQ(tsf_open(&hm, tsf.c_str()), 0);
  ASSERT_EQ(tsf_load_screen(&hm, 0), 0);
  const tsf_page& hp = hm.slots[TSF_DETAIL]->pages[0];
  EXPECT_EQ(hp.host_used, 1);
  EXPECT_EQ(hp.term_used, 1);
  EXPECT_EQ(p->ColourAt(41), ScreenGrid::CellColour::kInputUnused);
}

}  // namespace
