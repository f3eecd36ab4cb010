// The settings pages and the two Advanced dialogs (see settings_pages.h):
// each page's table of rows and its own enabling rules.
#include "settings_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "config_home.h"
#include "corvala_doc.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"

namespace {

// Both pages that offer these words mark the row sorted, so the order here doesn't show: the list
// reads hard, lock, off, on, soft. CDisplayDlg::LockRule compares the selected text with "lock",
// so that word must stay spelled the same in both places.
constexpr const char* kQuadModes = "off|on|soft|hard|lock";
// CAdv3270KeyDlg::OnInitDialog fills two of its lists with the same five words written out again,
// in this order; this constant feeds the alarm page's attribute list alone.
constexpr const char* kAttributeBells = "off|pen|num|hi|hal";
// The rows that use these entries are editable lists, so the ten digits are suggestions and a user
// can still type another value.
constexpr const char* kLogLevels = "0|1|2|3|4|5|6|7|8|9";

// Takes the emulation code a TerminalKind carries, not the EM_ bit sets of the rows; the three
// codes are the counterparts of the bits in EM_VT. The two rules that need maker and emulation
// together use it, since a row's `emul` can't express that.
bool is_vt_family(int emul) { return emul == EMUL_VT100 || emul == EMUL_VT220 || emul == EMUL_HP700; }

// PageRow keeps a bare `const char*` for its entries, and the scanner page passes this string's
// c_str(). The string is therefore a function-local static, built at the first call and alive
// until the program ends; a temporary would leave the row pointing at freed memory.
const std::string& scan_ahead_entries() {
  static std::string s = [] {
    std::string out;
    // The separator goes before each number except 0, which gives "0|1|2" and so on up to "24"
    // with no empty entry at either end. The scanner row that uses it is not sorted, because
    // alphabetical order would put 10 before 2.
    for (int i = 0; i <= 24; ++i) out += (i ? "|" : "") + std::to_string(i);
    return out;
  }();
  return s;
}

// The font-size list and the default size (both font pages).
void fill_font_sizes(const TerminalKind& k, bool standard, CSettingsCombo* c) {
  // With fixed sizes the list stays empty: the font_size rows are marked When::variable and take
  // no part for such a terminal.
  if (!k.variable) return;
  for (int n : FontSizes(k, standard)) c->AddEntry(QString::number(n));
}

// A new document of a terminal with variable sizes takes the terminal's
// default size once the size list is filled, where it holds none (0, the
// record's default): the desktop's own form. An opened file's size stays as
// the hand-held reads it, 0 included.
void default_font_size(CRulePage* p, const TerminalKind& k, const CCorvalaDoc* doc, std::string& value) {
  // Four things must hold together: variable sizes, a document, a document that is not marked as
  // read from a file, and a value that is empty or exactly "0". A size already chosen, such as
  // "14", passes through untouched, so running this again after each refresh does no harm.
  if (!k.variable || !doc || doc->m_file.reading || !(value.empty() || value == "0")) return;
  // `value` is a reference into the page's own values, so this line changes what the page holds.
  // The record needs its own write below, because leaving the page stores the rows the user
  // changed, and a default filled in here is not the user's change.
  value = DefaultFontSize(k);
  StoreKey(p->m_pConfig, "font_size", value);
}

// Labels and visibility of the font controls by terminal kind. Each control
// keeps the label of its own row, so a shown control always has its caption
// beside it: the size list is captioned by its own row, the double-high box
// by its row (renamed on Casio terminals).
void apply_font_kind(CRulePage* p, const TerminalKind& k) {
  // The labels are looked up by object name, which is the control's name followed by "_label". The
  // page must therefore have rows for the controls dbl_hi, dbl_wide and font_size, as both font
  // pages do.
  auto* label1 = p->findChild<QLabel*>("dbl_hi_label");
  auto* label2 = p->findChild<QLabel*>("dbl_wide_label");
  auto* size_label = p->findChild<QLabel*>("font_size_label");
  QWidget* box1 = p->Control("dbl_hi");
  QWidget* box2 = p->Control("dbl_wide");
  QWidget* sizes = p->Control("font_size");
  // The code below dereferences all six pointers without further tests. If one is missing, for
  // instance because the page has not built its controls yet, nothing is relabelled or hidden.
  if (!label1 || !label2 || !size_label || !box1 || !box2 || !sizes) return;
  bool show_sizes, show_box1, show_box2;
  // The control dbl_wide serves two rows: the key dbl_wide where sizes are fixed, and the key
  // font_bold where they vary. Its caption has to follow, or the box would be labelled for the key
  // it doesn't stand for.
  if (!k.dos) {
    label2->setText("Bold Font");
    show_sizes = true, show_box1 = false, show_box2 = true;
  } else if (k.variable) {
    // A DOS terminal with variable sizes gets the size list alone. Both boxes are hidden, so their
    // captions can stay as they were.
    show_sizes = true, show_box1 = false, show_box2 = false;
  } else {
    // Fixed sizes: the list goes, and the boxes choose the font. One maker has a single
    // alternative font, so its first box is renamed and the second hidden.
    show_sizes = false, show_box1 = true;
    if (k.maker == "Casio") {
      label1->setText("10x20 mode");
      show_box2 = false;
    } else {
      // Both captions are set again, not assumed, because the same page may have been shown for
      // another terminal before and still carry "10x20 mode" or "Bold Font".
      label1->setText("Double High");
      label2->setText("Double Wide");
      show_box2 = true;
    }
  }
  // A control and its label always get the same flag. Hiding one without the other would leave a
  // caption with nothing beside it, or a field with no caption.
  sizes->setVisible(show_sizes);
  size_label->setVisible(show_sizes);
  box1->setVisible(show_box1);
  label1->setVisible(show_box1);
  box2->setVisible(show_box2);
  label2->setVisible(show_box2);
}

}  // namespace

// The tests run from general to particular and the first match wins, so a terminal that isn't DOS
// gets the first list whatever its maker and model. `standard_page` matters for one maker only:
// its standard page leaves out size 8, while the Display page offers it.
std::vector<int> FontSizes(const TerminalKind& k, bool standard_page) {
  if (!k.dos) return {8, 9, 10, 11, 12, 14, 16, 20, 24, 28, 36};
  if (k.maker == "AML") return standard_page ? std::vector<int>{10, 14, 16, 18, 20} : std::vector<int>{8, 10, 14, 16, 18, 20};
  // This model is compared whole, while the next test looks for a part of the model name, so any
  // model containing that word gets sizes 1 to 7.
  if (k.maker == "Symbol" && k.model == "7500") return {18, 20, 22, 24, 26, 28, 30};
  if (k.maker == "Intermec" && k.model.find("Antares") != std::string::npos) return {1, 2, 3, 4, 5, 6, 7};
  return {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
}

// For a DOS terminal the result is an entry of the list FontSizes gives for it: 18 is in the list
// from 18 to 30, 3 in the list from 1 to 7, and 10 in the remaining ones, with or without the
// standard page. Keep the two functions in step when a list changes. The result is a string
// literal, so the caller has nothing to free.
const char* DefaultFontSize(const TerminalKind& k) {
  if (k.maker == "Symbol" && k.model == "7500") return "18";
  if (k.maker == "Intermec" && k.model.find("Antares") != std::string::npos) return "3";
  return "10";
}

// Reads the message file afresh at each call and returns one name for each usable "lang=" line, in
// the file's order and with duplicates kept. A missing file gives an empty result, not an error,
// and the language list then has no entries from here.
std::vector<std::string> MessageLanguages() {
  std::vector<std::string> out;
  ChangeToConfigHome();
  auto path = HomePath("terminal\\u_msgs.txt");
  // An absent path and a file that won't open both end as a null `f`, so one test covers them.
  std::FILE* f = path ? plat::open_file(*path, "r") : nullptr;
  if (!f) return out;
  char line[200];  // up to 199 characters a line
  while (plat::read_line_into(f, line, sizeof line)) {
    if (plat::name_equal(std::string_view(line).substr(0, std::min<size_t>(5, std::strlen(line))), "lang=") == false)
      continue;
    // "%[^=]=%[^;];": the value runs from after the first "=" to the first
    // ";" or line end, at most 55 characters.
    const char* eq = std::strchr(line, '=');
    if (!eq) continue;
    // For the line "lang=German;1" the "=" stands at index 4, the count stops at ";" after six
    // characters, and the value is "German". Stopping at carriage return and line feed as well
    // keeps the line end out of the last value on a line without ";".
    std::string value(eq + 1, std::strcspn(eq + 1, ";\r\n"));
    // A line such as "lang=;" names no language; without this test it would put a blank entry in
    // the list.
    if (value.empty()) continue;
    if (value.size() > 55) value.resize(55);
    out.push_back(value);
  }
  std::fclose(f);
  return out;
}

// ---- Keyboard ----------------------------------------------------------------

CKeyDlg::CKeyDlg()
    : CRulePage(130, "Keyboard",
                {
                    {.key = "ae_key", .label = "Auto Send Key", .ctl = Ctl::list, .host_keys = true, .reset = "noop"},
                    {.key = "casecnv", .label = "Case Conversion", .ctl = Ctl::list, .entries = "none|upper|lower", .sorted = true},
                    {.key = "keyclick", .label = "Key Click", .ctl = Ctl::on_off},
                    {.key = "endkey", .label = "End Key", .ctl = Ctl::list, .host_keys = true, .reset = "pf10"},
                    {.key = "kmacro", .label = "Macro Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_KBM,
                     .emul = EM_VT, .editor = ObjectEditor::text},
                    {.key = "tamblin", .label = "Mapping Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_CFK,
                     .editor = ObjectEditor::key_map},
                    {.key = "aeof", .label = "Auto EOF", .ctl = Ctl::on_off, .emul = EM_3270},
                    {.key = "clrfirst", .label = "Clear First", .ctl = Ctl::on_off, .emul = EM_IBM},
                    {.key = "key_atr", .ctl = Ctl::held},
                    {.key = "atr_scan", .ctl = Ctl::held},
                    {.key = "atr_key", .ctl = Ctl::held},
                    {.key = "lfscan", .ctl = Ctl::held},
                    {.key = "lfkey", .ctl = Ctl::held},
                    {.key = "lfmulti", .ctl = Ctl::held},
                    {.key = "serial_input", .label = "Serial Input", .ctl = Ctl::one_zero},
                    {.key = "cmode", .label = "Mode", .ctl = Ctl::list, .entries = "block|char", .sorted = true,
                     .emul = EM_VT},
                    {.key = "advanced_keyboard", .label = "Advanced...", .ctl = Ctl::button, .emul = EM_3270},
                },
                {
                    {nullptr, 0, {"endkey", "ae_key", "casecnv", "cmode", "tamblin", "kmacro"}},
                    {nullptr, 1, {"keyclick", "aeof", "clrfirst", "serial_input", "advanced_keyboard"}},
                }) {}

// Runs after the rows' emulation rules, so what is set here has the last word. The mode list shows
// how they combine: its row limits it to the VT family, and the rule below then takes it away from
// one maker's VT terminals too.
void CKeyDlg::ApplyRules() {
  TerminalKind k = Terminal();
  // Without a document there is no terminal to judge by, so the result of the emulation rules
  // stands as it is.
  if (!k.has_doc) return;
  EnableNamed("keyclick", k.maker != "AML" && !k.ce && !k.windows);
  if (k.maker == "AML" && is_vt_family(k.emulation)) {
    EnableNamed("ae_key", false);
    EnableNamed("cmode", false);
  }
  // Serial input is offered on CE and Windows terminals and on two named models of other kinds.
  // The model names are compared whole here, unlike the scanner page's search for "M714" anywhere
  // in the name.
  EnableNamed("serial_input", k.ce || k.windows || (k.maker == "Symbol" && k.model == "7500") ||
                                  (k.maker == "AML" && k.model == "M7140"));
}

// The button's name can be ignored because the table has a single button row; a second one would
// need a test here.
void CKeyDlg::OnButton(const char*) { OnAdvanced(); }

// Lends the six held values to the dialog and takes them back after OK. They have rows but no
// controls, so they live in `values_` and reach the record like any other row when the page is
// left. On cancel the function returns false with `values_` holding what they held before the
// dialog opened.
bool CKeyDlg::OnAdvanced() {
  // Takes what the controls show into `values_` before the modal dialog opens, so that edits made
  // on the page so far are not left behind in the controls.
  Read();
  CAdv3270KeyDlg dlg(this);
  // The two arrays are matched by position: entry i of `keys` belongs to entry i of `fields`. Add
  // or move a key in both, and adjust the count 6 in the two loops. The order of the page's table
  // doesn't matter, since RowIndex finds the row by its key.
  const char* keys[] = {"key_atr", "atr_scan", "atr_key", "lfscan", "lfkey", "lfmulti"};
  std::string* fields[] = {&dlg.m_key_atr, &dlg.m_atr_scan, &dlg.m_atr_key, &dlg.m_lfscan, &dlg.m_lfkey, &dlg.m_lfmulti};
  for (int i = 0; i < 6; ++i) *fields[i] = values_[RowIndex(keys[i])];
  if (dlg.DoModal() != plat::IDOK) return false;
  // Copies back all six, changed or not; whether a key counts as changed is decided later, when
  // the page is left and compares each row with what it had noted.
  for (int i = 0; i < 6; ++i) values_[RowIndex(keys[i])] = *fields[i];
  return true;
}

// ---- Display -------------------------------------------------------------------

CDisplayDlg::CDisplayDlg()
    : CRulePage(132, "Display",
                {
                    {.key = "cursor", .label = "Cursor", .ctl = Ctl::list, .entries = "hard|soft|hide", .sorted = true},
                    {.key = "lang", .label = "Language", .ctl = Ctl::list, .sorted = true},
                    {.key = "lockx", .label = "Lock Column", .ctl = Ctl::digits},
                    {.key = "locky", .label = "Lock Row", .ctl = Ctl::digits},
                    {.key = "sclm", .label = "Scroll Mode", .ctl = Ctl::list, .entries = "full|half", .sorted = true},
                    {.key = "dspmap", .label = "Mapping Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_DCM,
                     .editor = ObjectEditor::text},
                    {.key = "quad", .label = "Quadrant Mode", .ctl = Ctl::list, .entries = kQuadModes, .sorted = true},
                    {.key = "atr_msk", .ctl = Ctl::held},
                    {.key = "blnk_msk", .ctl = Ctl::held},
                    {.key = "fld_msk", .ctl = Ctl::held},
                    {.key = "rvid", .label = "Reverse Video", .ctl = Ctl::on_off},
                    {.key = "waitmsg", .label = "Wait Message", .ctl = Ctl::on_off},
                    {.key = "dbl_hi", .label = "Double High", .ctl = Ctl::yes_no, .when = When::fixed},
                    {.key = "dbl_wide", .label = "Double Wide", .ctl = Ctl::yes_no, .when = When::fixed},
                    {.key = "row_to", .label = "Relocation: Destination", .ctl = Ctl::digits},
                    {.key = "dialog", .label = "Dialog Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_CMD,
                     .editor = ObjectEditor::script},
                    {.key = "scana", .label = "Formatter: Alt. Scan Key", .ctl = Ctl::list, .host_keys = true,
                     .reset = "noop"},
                    {.key = "tsfmseq", .label = "Formatter: Advance Key", .ctl = Ctl::list, .entries = "noop|enter|tab",
                     .reset = "noop", .emul = EM_VT},
                    {.key = "tsf", .label = "Formatter: Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_TSF,
                     .editor = ObjectEditor::screen_format},
                    {.key = "row_count", .label = "Relocation: Row Count", .ctl = Ctl::digits},
                    {.key = "row_from", .label = "Relocation: Source", .ctl = Ctl::digits},
                    {.key = "move_blank", .label = "Relocation: Move Blank", .ctl = Ctl::yes_no},
                    {.key = "font_size", .label = "Font Size", .ctl = Ctl::list, .when = When::variable},
                    {.key = "font_bold", .label = "Bold Font", .ctl = Ctl::one_zero, .control = "dbl_wide",
                     .when = When::variable},
                    {.key = "dflt_d", .label = "Default Data", .ctl = Ctl::on_off, .emul = EM_IBM},
                    {.key = "advanced_display", .label = "Advanced...", .ctl = Ctl::button, .emul = EM_VT},
                },
                {
                    {nullptr, 0, {"quad", "locky", "lockx", "sclm", "lang", "cursor", "dspmap", "dialog"}},
                    {"Font", 0, {"dbl_hi", "dbl_wide", "font_size"}},
                    {nullptr, 0, {"rvid", "waitmsg", "dflt_d"}},
                    {"Formatter", 1, {"tsf", "scana", "tsfmseq"}},
                    {"Relocation", 1, {"row_from", "row_to", "row_count", "move_blank"}},
                    {nullptr, 1, {"advanced_display"}},
                }) {}

// The base class must run first because it creates the controls; before that Combo has no list to
// connect.
void CDisplayDlg::OnCreatePage() {
  CRulePage::OnCreatePage();
  // Lock Row and Lock Column follow Quadrant Mode as it changes.
  if (auto* c = Combo("quad")) connect(c, &QComboBox::currentIndexChanged, this, [this] { LockRule(); });
}

// Enables the two lock fields while the selected text is exactly "lock". It is called from two
// places: by the list's signal when the selection changes, and by ApplyRules. If the list doesn't
// exist, both fields are disabled.
void CDisplayDlg::LockRule() {
  auto* c = Combo("quad");
  bool lock = c && c->Value() == "lock";
  EnableNamed("locky", lock);
  EnableNamed("lockx", lock);
}

// Called for lists whose entries come from none of the usual sources, which on this page are the
// language and font size lists. Passing false asks for the sizes of the full page, so the maker
// with two lists offers 8 here but not on CStandardDlg3.
void CDisplayDlg::FillList(const PageRow& r, CSettingsCombo* c) {
  if (std::strcmp(r.key, "lang") == 0)
    for (const std::string& l : MessageLanguages()) c->AddEntry(QString::fromStdString(l));
  else if (std::strcmp(r.key, "font_size") == 0)
    fill_font_sizes(Terminal(), false, c);
}

// The default is applied at this point because the size list has just been filled. The last
// argument is the page's own value, passed by reference, so default_font_size can change it in
// place.
void CDisplayDlg::AfterRefresh() { default_font_size(this, Terminal(), m_pDoc, values_[RowIndex("font_size")]); }

// LockRule is repeated here because the list's signal fires on a change of selection only; an
// update of the controls with the selection unchanged would otherwise leave the lock fields in
// whatever state it gave them.
void CDisplayDlg::ApplyRules() {
  apply_font_kind(this, Terminal());
  LockRule();
}

void CDisplayDlg::OnButton(const char*) { OnAdvanced(); }

// Works as CKeyDlg::OnAdvanced does, with the three masks as decimal text. They are copied by
// name, so the dialog's order (attribute, field, blink) need not match the table's (attribute,
// blink, field). Cancel leaves all three alone.
bool CDisplayDlg::OnAdvanced() {
  Read();
  CAdvVtDisplayDlg dlg(this);
  dlg.m_atr_msk = values_[RowIndex("atr_msk")];
  dlg.m_fld_msk = values_[RowIndex("fld_msk")];
  dlg.m_blnk_msk = values_[RowIndex("blnk_msk")];
  if (dlg.DoModal() != plat::IDOK) return false;
  values_[RowIndex("atr_msk")] = dlg.m_atr_msk;
  values_[RowIndex("fld_msk")] = dlg.m_fld_msk;
  values_[RowIndex("blnk_msk")] = dlg.m_blnk_msk;
  return true;
}

// ---- Scanner -------------------------------------------------------------------

CScanDlg::CScanDlg()
    : CRulePage(131, "Scanner",
                {
                    {.key = "sctl", .label = "Decoder Control Object", .ctl = Ctl::list, .sorted = true,
                     .object = OBJ_SDC, .editor = ObjectEditor::decode},
                    {.key = "ravelin", .label = "Data Editor Object", .ctl = Ctl::list, .sorted = true,
                     .object = OBJ_SCE, .editor = ObjectEditor::scan_edit},
                    {.key = "scanmap", .label = "Data Mapping Object", .ctl = Ctl::list, .sorted = true,
                     .object = OBJ_SDM, .editor = ObjectEditor::text},
                    {.key = "sahed", .label = "Scan Ahead", .ctl = Ctl::list, .entries = scan_ahead_entries().c_str()},
                    {.key = "stype", .label = "Scanner Type", .ctl = Ctl::list,
                     .entries = "Laser|Contact/P|Contact/NP|Auto/P|Auto/NP|WandSim", .sorted = true},
                    {.key = "scank", .label = "Send Key", .ctl = Ctl::list, .host_keys = true, .reset = "noop"},
                    {.key = "strip", .label = "Stripping", .ctl = Ctl::list, .entries = "off|space|score|both",
                     .sorted = true},
                    {.key = "b128", .label = "Binary-128", .ctl = Ctl::on_off},
                    {.key = "lenchk", .label = "Length Check", .ctl = Ctl::on_off},
                    {.key = "strunc", .label = "Truncation", .ctl = Ctl::on_off},
                },
                {
                    {nullptr, 0, {"scank", "sahed", "stype", "strip", "lenchk", "strunc", "b128"}},
                    {"Objects", 1, {"scanmap", "ravelin", "sctl"}},
                }) {}

// Works in layers, each overriding the one before: first the blocked models, then the makers, then
// visibility and the emulation rule for stripping. Keep that order, since a later call for the
// same control replaces the earlier result.
void CScanDlg::ApplyRules() {
  TerminalKind k = Terminal();
  // Looks for "M714" anywhere in the model name, so M7140 is blocked and so would be any other
  // model of that maker containing those characters.
  bool blocked = k.maker == "AML" && k.model.find("M714") != std::string::npos;
  if (k.has_doc) {
    // The length check is left out of this list because it has a rule of its own on the next line,
    // which does not depend on `blocked`.
    for (const char* n : {"stype", "sahed", "strunc", "b128", "scank", "strip", "scanmap", "ravelin", "sctl"})
      EnableNamed(n, !blocked);
    // For the one maker this rule singles out, the check is off on the M7140 and for the VT
    // family, so another of its models running 3270 has it on. For the others this line enables
    // it, and the last line of the next block may still switch it off.
    EnableNamed("lenchk", k.maker != "AML" || (k.model != "M7140" && !is_vt_family(k.emulation)));
    // Narrows what the loop above has just enabled. The scanner type needs a DOS terminal of one
    // maker; scan ahead needs the same, or a second maker of any kind, or a third maker's DOS
    // terminal.
    if (k.maker != "AML") {
      bool symbol_dos = k.maker == "Symbol" && k.dos;
      EnableNamed("stype", symbol_dos);
      EnableNamed("sahed", symbol_dos || k.maker == "Percon" || (k.maker == "PSC" && k.dos));
      EnableNamed("lenchk", k.maker != "Percon" && k.maker != "PSC");
    }
  }
  // Stands outside the document test, so the list is shown or hidden even when no document is
  // there. One maker's terminals show no scanner type at all; a blocked model loses it from view
  // as well as having it disabled.
  ShowControl("stype", !(k.maker == "Casio" || blocked));
  // Has to follow the loop, which set stripping without looking at the emulation. A blocked model
  // skips this call, so the loop's disabling stands whatever the emulation is.
  if (!blocked) EnableForEmulations(Control("strip"), {EMUL_3270, EMUL_5250});
}

// ---- Log Levels ------------------------------------------------------------------

CLogDlg::CLogDlg()
    : CRulePage(135, "Log Levels",
                {
                    {.key = "dbg_ddl", .label = "Dialog", .ctl = Ctl::editable, .entries = kLogLevels, .sorted = true},
                    {.key = "dbg_ps", .label = "Display", .ctl = Ctl::editable, .entries = kLogLevels, .sorted = true},
                    {.key = "dbg_tsf", .label = "Formatter", .ctl = Ctl::editable, .entries = kLogLevels, .sorted = true},
                    {.key = "dbg", .label = "General", .ctl = Ctl::editable, .entries = kLogLevels, .sorted = true},
                    {.key = "dbg_ds", .label = "Datastream", .ctl = Ctl::editable, .entries = kLogLevels,
                     .sorted = true, .emul = EM_IBM},
                    {.key = "dbg_gc", .label = "SNA", .ctl = Ctl::editable, .entries = kLogLevels, .sorted = true,
                     .emul = EM_3270},
                },
                {
                    {"Log Levels", 0, {"dbg", "dbg_ps", "dbg_tsf", "dbg_ddl", "dbg_ds", "dbg_gc"}},
                }) {}

// On one maker's DOS terminals all six levels are disabled, including the two that depend on the
// emulation. Elsewhere four are enabled and the Datastream and SNA levels are left as their rows'
// emulation sets decided.
void CLogDlg::ApplyRules() {
  TerminalKind k = Terminal();
  if (!k.has_doc) return;
  if (k.maker == "Symbol" && k.dos) {
    // The key can be used as the control's name because no row in this table gives its control a
    // separate name.
    for (const PageRow& r : rows_) EnableNamed(r.key, false);
    return;
  }
  // Enabling is stated outright, since the same page may have disabled these four for a terminal
  // chosen earlier.
  for (const char* n : {"dbg", "dbg_ps", "dbg_tsf", "dbg_ddl"}) EnableNamed(n, true);
}

// ---- Timers ------------------------------------------------------------------------

CPollDlg::CPollDlg()
    : CRulePage(136, "Timers",
                {
                    {.key = "apmethod", .ctl = Ctl::held},
                    {.key = "bklite", .label = "Timers: Backlight", .ctl = Ctl::digits, .lo = 0, .hi = 1800,
                     .message = "Backlight timeout must be 0-1800"},
                    {.key = "appr2", .ctl = Ctl::held},
                    {.key = "appr1", .ctl = Ctl::held},
                    {.key = "power", .label = "Timers: Power", .ctl = Ctl::digits},
                    {.key = "rot", .label = "Timers: Radio", .ctl = Ctl::digits, .lo = 0, .hi = 1800,
                     .message = "Radio timeout must be 0-1800"},
                    {.key = "kalive", .label = "Keep Alive: Minutes", .ctl = Ctl::digits, .emul = EM_IBM},
                    {.key = "kalive_key", .label = "Keep Alive: Send Key", .ctl = Ctl::list, .host_keys = true,
                     .reset = "noop", .emul = EM_IBM},
                    {.key = "aphold", .label = "Collection Timer", .ctl = Ctl::digits, .emul = EM_VT},
                },
                {
                    {"Timers", 0, {"rot", "power", "bklite"}},
                    {"Keep Alive", 0, {"kalive", "kalive_key"}},
                    {nullptr, 0, {"aphold"}},
                }) {}

// The order of the calls is the rule. `on` starts from the platform and can only be raised
// afterwards, so a field further down is enabled wherever the one above it is. Radio is set first,
// then backlight, then power; moving a call changes which exceptions reach it.
void CPollDlg::ApplyRules() {
  TerminalKind k = Terminal();
  // One value carried through the steps.
  bool on = !(k.ce || k.windows);
  EnableNamed("rot", on);
  // Traced for a CE terminal of this maker's model 200: `on` starts false, so radio is disabled,
  // then it turns true and both backlight and power are enabled. Any other CE terminal keeps all
  // three disabled, unless this line applies.
  if (k.maker == "Denso" && k.model == "200") on = true;
  EnableNamed("bklite", on);
  // Comes after the backlight call on purpose: a Windows terminal of this maker that isn't CE has
  // radio and backlight disabled and power alone enabled.
  if (k.maker == "HHP" && !k.ce) on = true;
  EnableNamed("power", on);
}

// ---- Alarm ---------------------------------------------------------------------------

CAlarmDlg::CAlarmDlg()
    : CRulePage(134, "Alarm",
                {
                    {.key = "beep_dur", .label = "Duration", .ctl = Ctl::digits, .lo = 0, .hi = 4000,
                     .message = "Duration must be 0-4000"},
                    {.key = "beep_frq", .label = "Frequency", .ctl = Ctl::digits, .lo = 128, .hi = 4096,
                     .message = "Frequency must be 128-4096"},
                    {.key = "bellmode", .label = "Mode", .ctl = Ctl::list, .entries = "off|bell|flash|both|spec1|spec2",
                     .sorted = true},
                    {.key = "volume", .label = "Volume", .ctl = Ctl::list, .entries = "low|hi", .sorted = true},
                    {.key = "sbeep_dur", .label = "Scan Duration", .ctl = Ctl::digits},
                    {.key = "sbeep_frq", .label = "Scan Frequency", .ctl = Ctl::digits},
                    {.key = "multibel", .label = "Allow Multiple", .ctl = Ctl::yes_no},
                    {.key = "xbell", .label = "Alternate", .ctl = Ctl::on_off, .emul = EM_5250},
                    {.key = "xbell_y", .label = "Row", .ctl = Ctl::digits, .emul = EM_5250},
                    {.key = "xbell_x", .label = "Column", .ctl = Ctl::digits, .emul = EM_5250},
                    {.key = "altbel", .label = "By Attribute", .ctl = Ctl::list, .entries = kAttributeBells,
                     .sorted = true, .emul = EM_3270},
                    {.key = "altbel_pr", .label = "Protected", .ctl = Ctl::yes_no, .emul = EM_3270},
                    {.key = "altbel_up", .label = "Unprotected", .ctl = Ctl::yes_no, .emul = EM_3270},
                },
                {
                    {"Beeper", 0, {"bellmode", "volume", "beep_dur", "beep_frq", "multibel"}},
                    {"Scan Beep", 0, {"sbeep_dur", "sbeep_frq"}},
                    {"Alternate Bell", 1, {"xbell", "xbell_y", "xbell_x"}},
                    {"Bell by Attribute", 1, {"altbel", "altbel_pr", "altbel_up"}},
                }) {}

// The controls exist only after the base class has run. The signal is `clicked`, which Qt sends
// for the user's action and not when code sets the box, so AfterRefresh and ApplyRules call
// AlternateRule themselves.
void CAlarmDlg::OnCreatePage() {
  CRulePage::OnCreatePage();
  if (auto* b = qobject_cast<QCheckBox*>(Control("xbell")))
    connect(b, &QCheckBox::clicked, this, [this] { AlternateRule(); });
}

// Row and Column need a box that is both ticked and enabled. The second test matters because a
// ticked box can be disabled: the alternate bell belongs to 5250, and under another emulation its
// tick must not open the two fields. A missing box disables them as well.
void CAlarmDlg::AlternateRule() {
  auto* b = qobject_cast<QCheckBox*>(Control("xbell"));
  bool on = b && b->isChecked() && b->isEnabled();
  EnableNamed("xbell_y", on);
  EnableNamed("xbell_x", on);
}

// The refresh may have changed the tick without a click, so the two fields are brought into line
// again here.
void CAlarmDlg::AfterRefresh() { AlternateRule(); }

// Enabling and showing are decided separately for the scan beep. Two makers have its fields
// hidden; on other terminals that don't support it they stay visible but disabled, so the page
// keeps its shape. When both are hidden their group box goes too, as it holds nothing else.
void CAlarmDlg::ApplyRules() {
  TerminalKind k = Terminal();
  const std::string& m = k.maker;
  // The three series are matched by a part of the model name, so a longer name that contains one
  // of them counts as well, but only for this one maker.
  bool dolphin = m == "HHP" && (k.model.find("Dolphin_74") != std::string::npos ||
                                k.model.find("Dolphin_73") != std::string::npos ||
                                k.model.find("Dolphin_72") != std::string::npos);
  bool scan = m != "AML" && (m == "Symbol" || dolphin);
  EnableNamed("sbeep_dur", scan);
  EnableNamed("sbeep_frq", scan);
  // Duration and frequency are withheld from one maker altogether and from one model of another.
  // That model keeps its mode and volume lists, which the lines below refuse to the first maker
  // alone.
  bool beep = !((m == "Denso" && k.model == "200") || m == "AML");
  EnableNamed("beep_dur", beep);
  EnableNamed("beep_frq", beep);
  EnableNamed("bellmode", m != "AML");
  EnableNamed("volume", m != "AML");
  ShowControl("sbeep_dur", !(m == "Casio" || m == "AML"));
  ShowControl("sbeep_frq", !(m == "Casio" || m == "AML"));
  // Must stay behind the emulation rules, which have run before ApplyRules, because AlternateRule
  // reads whether the alternate bell's box is enabled.
  AlternateRule();
}

// ---- Misc ------------------------------------------------------------------------------

CMiscDlg::CMiscDlg()
    : CRulePage(137, "Misc",
                {
                    {.key = "extstart", .label = "Extended Command: Start", .ctl = Ctl::edit, .emul = EM_IBM},
                    {.key = "extend", .label = "Extended Command: End", .ctl = Ctl::edit, .emul = EM_IBM},
                    {.key = "allmdt", .label = "Data Stream: Send All MDT", .ctl = Ctl::yes_no, .emul = EM_3270},
                    {.key = "nullok", .label = "Data Stream: Send NULL", .ctl = Ctl::yes_no, .emul = EM_3270},
                    {.key = "tn3270e", .label = "Data Stream: Enable TN3270E", .ctl = Ctl::on_off, .emul = EM_3270},
                    {.key = "ansbak", .label = "Answerback", .ctl = Ctl::edit, .emul = EM_VT},
                },
                {
                    {"Extended Command", 0, {"extstart", "extend"}},
                    {"Data Stream", 0, {"allmdt", "nullok", "tn3270e"}},
                    {nullptr, 0, {"ansbak"}},
                }) {}

// ---- Printer -----------------------------------------------------------------------------

CPrinterDlg::CPrinterDlg()
    : CRulePage(157, "Printer",
                {
                    {.key = "pinit", .label = "Init Object", .ctl = Ctl::list, .sorted = true, .object = OBJ_INI,
                     .editor = ObjectEditor::text},
                    {.key = "ptype", .label = "Type", .ctl = Ctl::printer},
                    {.key = "pfch", .label = "Flag Byte", .ctl = Ctl::digits, .emul = EM_IBM},
                    {.key = "pfkey", .label = "Clear Key", .ctl = Ctl::list, .host_keys = true, .reset = "noop",
                     .emul = EM_IBM},
                    {.key = "pfcol", .label = "Flag Column", .ctl = Ctl::digits, .emul = EM_IBM},
                    {.key = "pdscbyte", .label = "Convert Flag Byte", .ctl = Ctl::digits, .emul = EM_3270},
                    {.key = "pdsconv", .label = "Conversion", .ctl = Ctl::list, .entries = "crnl|cr|nl", .emul = EM_3270},
                    {.key = "prtend", .label = "End", .ctl = Ctl::edit, .emul = EM_IBM},
                    {.key = "hexend", .label = "End Convert", .ctl = Ctl::edit, .emul = EM_IBM},
                    {.key = "lxeopt", .label = "LXE Option", .ctl = Ctl::on_off, .emul = EM_IBM},
                    {.key = "pfrow", .label = "Flag Row", .ctl = Ctl::digits, .emul = EM_IBM},
                    {.key = "prtstart", .label = "Start", .ctl = Ctl::edit, .emul = EM_IBM},
                    {.key = "hexstart", .label = "Start Convert", .ctl = Ctl::edit, .emul = EM_IBM},
                },
                {
                    {nullptr, 0, {"ptype", "pinit"}},
                    {"Print Flag", 0, {"pfch", "pfrow", "pfcol", "pfkey"}},
                    {"Delimiters", 1, {"prtstart", "prtend", "hexstart", "hexend"}},
                    {nullptr, 1, {"lxeopt"}},
                    {"3270 Data Stream", 1, {"pdscbyte", "pdsconv"}},
                }) {}

// ---- Standard Settings -------------------------------------------------------------------

CStandardDlg1::CStandardDlg1()
    : CRulePage(164, "Standard Settings",
                {
                    {.key = "ptype", .label = "Printer Type:", .ctl = Ctl::printer},
                    {.key = "AutoName", .label = "Auto Logon: Send:", .ctl = Ctl::edit,
                     .name = "Auto Logon: Send (user ID)"},
                    {.key = "AutoPwd", .label = "Auto Logon: Send:", .ctl = Ctl::password,
                     .name = "Auto Logon: Send (password)"},
                    {.key = "AutoNamePrompt", .label = "Auto Logon: Scan for:", .ctl = Ctl::edit,
                     .name = "Auto Logon: Scan for (user ID)"},
                    {.key = "AutoPwdPrompt", .label = "Auto Logon: Scan for:", .ctl = Ctl::edit,
                     .name = "Auto Logon: Scan for (password)"},
                    {.key = "autologinname", .label = "Auto Logon: Send user ID", .ctl = Ctl::one_zero},
                    {.key = "autologinpassword", .label = "Auto Logon: Send password", .ctl = Ctl::one_zero},
                    {.key = "hdx", .label = "Local Echo", .ctl = Ctl::on_off},
                    {.key = "bkspdel", .label = "Backspace sends:", .ctl = Ctl::radio, .entries = "backspace|delete",
                     .emul = EM_VT100 | EM_VT220},
                    {.key = "control8", .label = "Control Codes:", .ctl = Ctl::radio, .entries = "7 bit|8 bit",
                     .emul = EM_VT100 | EM_VT220},
                    {.key = "atr_msk", .label = "Map Underline as Reverse", .ctl = Ctl::number_bit},
                },
                {
                    {"Auto Logon", 0, {"autologinname", "AutoNamePrompt", "AutoName", "autologinpassword", "AutoPwdPrompt",
                                       "AutoPwd"}},
                    {nullptr, 1, {"control8", "bkspdel", "hdx", "atr_msk", "ptype"}},
                }) {}

// A click on either logon box goes through the whole of UpdateControls, and so back to ApplyRules,
// because the first box decides about the second one as well as about its own fields.
void CStandardDlg1::OnCreatePage() {
  CRulePage::OnCreatePage();
  for (const char* n : {"autologinname", "autologinpassword"})
    if (auto* b = qobject_cast<QCheckBox*>(Control(n))) connect(b, &QCheckBox::clicked, this, [this] { UpdateControls(); });
}

// The five logon fields form a chain: the user ID box opens its prompt, its name and the password
// box, and the password box in turn opens its own prompt and password.
void CStandardDlg1::ApplyRules() {
  // The rules below look at `values_`, not at the boxes. When a click has led here the box has
  // already changed but its value hasn't, so without this call the fields would follow the
  // previous state.
  Read();
  TerminalKind k = Terminal();
  ShowControl("ptype", k.maker != "Casio");
  // The box must hold exactly "1". A box shown partly checked holds "2" and counts as not set
  // here.
  bool name = values_[RowIndex("autologinname")] == "1";
  // With the user ID box clear and the password box ticked, `pwd` is false and all five dependent
  // controls are disabled. The tick itself is kept, so ticking the user ID box again brings the
  // password fields back.
  bool pwd = name && values_[RowIndex("autologinpassword")] == "1";
  for (const char* n : {"AutoNamePrompt", "AutoName", "autologinpassword"}) EnableNamed(n, name);
  for (const char* n : {"AutoPwdPrompt", "AutoPwd"}) EnableNamed(n, pwd);
}

// Runs once the changed rows are in the record and works on the record from then on, not on the
// page's values. It makes the logon keys and the dialog key agree: symvt1 for a user ID alone,
// symvt2 for user ID and password, and neither of them when there is no automatic logon.
void CStandardDlg1::AfterStore(const std::vector<size_t>& stored) {
  // The logon scripts the terminal runs follow the logon settings, when the
  // user changed one of them.
  bool logon = false;
  // One changed logon row is enough. If the user changed something else, such as the local echo,
  // the function returns before it touches the dialog key, so a script chosen on the Display page
  // stays.
  for (size_t i : stored)
    for (const char* k : {"AutoName", "AutoPwd", "AutoNamePrompt", "AutoPwdPrompt", "autologinname", "autologinpassword"})
      logon = logon || std::strcmp(rows_[i].key, k) == 0;
  if (!logon) return;
  TermConfig* c = m_pConfig;
  // Reads the record anew at each use, so a test made after a StoreKey sees the text just stored.
  auto key = [c](const char* k) { return RecordKey(c, k); };
  // ReadsAs compares by meaning, so a file that says "yes" or "on" counts like "1". The box alone
  // isn't enough: with an empty user ID the code takes the other branch and switches the logon
  // off.
  if (ReadsAs("autologinname", key("autologinname"), "1") && !key("AutoName").empty()) {
    // The terminal needs something to wait for, so an empty prompt gets a usual one; a prompt the
    // user gave is left alone.
    if (key("AutoNamePrompt").empty()) StoreKey(c, "AutoNamePrompt", "login:");
    // Stored first as the answer for a user ID alone, and replaced below when the password part is
    // complete too. With a user ID, the password box set and an empty password, symvt1 stays and
    // autologinpassword becomes "0".
    StoreKey(c, "dialog", "symvt1");
    if (ReadsAs("autologinpassword", key("autologinpassword"), "1") && !key("AutoPwd").empty()) {
      if (key("AutoPwdPrompt").empty()) StoreKey(c, "AutoPwdPrompt", "Password:");
      StoreKey(c, "dialog", "symvt2");
    } else {
      StoreKey(c, "autologinpassword", "0");
    }
  } else {
    // Also reached when the box is set but the user ID is empty, so the "0" is a real change there
    // and not a repetition.
    StoreKey(c, "autologinname", "0");
    std::string d = key("dialog");
    // Clears the dialog key only if it names one of the two logon scripts. Any other object was
    // put there for a different purpose and must survive the logon being switched off.
    if (plat::name_equal(d, "symvt1") || plat::name_equal(d, "symvt2")) StoreKey(c, "dialog", "");
    // A password is never sent without a user ID, so this flag falls together with the first one.
    StoreKey(c, "autologinpassword", "0");
  }
}

CStandardDlg2::CStandardDlg2()
    : CRulePage(168, "Standard Settings",
                {
                    {.key = "beep_dur", .label = "Beeper: Duration:", .ctl = Ctl::digits, .max_len = 5},
                    {.key = "beep_frq", .label = "Beeper: Frequency:", .ctl = Ctl::digits, .max_len = 5},
                    {.key = "ptype", .label = "Printer Type:", .ctl = Ctl::printer},
                    {.key = "beep_delay", .label = "Beeper: Delay:", .ctl = Ctl::digits, .max_len = 5},
                    {.key = "beep_cnt", .label = "Beeper: Number of Beeps:", .ctl = Ctl::digits, .max_len = 1},
                    {.key = "reset", .label = "Reset:", .ctl = Ctl::radio,
                     .entries = "On Errors Only|Automatic|On All Messages", .emul = EM_5250},
                    {.key = "no_dataids", .label = "Disable Data IDs", .ctl = Ctl::one_zero},
                    {.key = "reprint", .label = "Reprint Option", .ctl = Ctl::yes_no},
                    {.key = "swap_keys", .label = "Swap Field Exit and Enter Keys", .ctl = Ctl::yes_no,
                     .emul = EM_5250},
                    {.key = "dbl_hi", .label = "Double High Font", .ctl = Ctl::yes_no},
                    {.key = "dbl_wide", .label = "Double Wide Font", .ctl = Ctl::yes_no},
                    {.key = "bklite", .label = "Backlight Time:", .ctl = Ctl::digits},
                },
                {
                    {nullptr, 0, {"bklite", "dbl_hi", "dbl_wide"}},
                    {"Beeper", 0, {"beep_dur", "beep_frq", "beep_delay", "beep_cnt"}},
                    {nullptr, 1, {"reset", "reprint", "ptype", "no_dataids", "swap_keys"}},
                }) {}

// ShowControl gets the result of the test in both directions, so the two controls come back when
// the terminal is changed to another maker.
void CStandardDlg2::ApplyRules() {
  bool casio = Terminal().maker == "Casio";
  ShowControl("reprint", !casio);
  ShowControl("ptype", !casio);
}

CStandardDlg3::CStandardDlg3()
    : CRulePage(177, "Standard Settings",
                {
                    {.key = "quad", .label = "Quadrant Mode", .ctl = Ctl::list, .entries = kQuadModes, .sorted = true},
                    {.key = "dbl_hi", .label = "Double High", .ctl = Ctl::yes_no, .when = When::fixed},
                    {.key = "dbl_wide", .label = "Double Wide", .ctl = Ctl::yes_no, .when = When::fixed},
                    {.key = "ptype", .label = "Printer Type:", .ctl = Ctl::printer},
                    {.key = "font_size", .label = "Font Size", .ctl = Ctl::list, .when = When::variable},
                    {.key = "font_bold", .label = "Bold Font", .ctl = Ctl::one_zero, .control = "dbl_wide",
                     .when = When::variable},
                    {.key = "keyclick", .label = "Key Click", .ctl = Ctl::on_off},
                },
                {
                    {nullptr, 0, {"quad"}},
                    {"Font", 0, {"dbl_hi", "dbl_wide", "font_size"}},
                    {nullptr, 0, {"keyclick", "ptype"}},
                }) {}

// The font size list is the one list on this page without entries of a usual kind. Passing true
// selects the standard page's sizes, which differ from the Display page's for one maker by leaving
// out 8.
void CStandardDlg3::FillList(const PageRow& r, CSettingsCombo* c) {
  if (std::strcmp(r.key, "font_size") == 0) fill_font_sizes(Terminal(), true, c);
}

// As on the Display page, the default waits until the list is filled and is written through the
// reference into this page's value.
void CStandardDlg3::AfterRefresh() { default_font_size(this, Terminal(), m_pDoc, values_[RowIndex("font_size")]); }

// The rows share their control names with the Display page, which is what lets one function handle
// both. No lock rule is needed: this page has the quadrant list but no lock fields.
void CStandardDlg3::ApplyRules() { apply_font_kind(this, Terminal()); }

// ---- Advanced SELVO Display ----------------------------------------------------------------

namespace {
// The position is the bit number, so the order is part of the stored value: Bold is 1, Dim 2,
// Underline 4, Blinking 8, Reverse 16 and Hidden 32, together 63. The underline box of
// CStandardDlg1 stands for the same 4 in atr_msk.
constexpr const char* kMaskBits[6] = {"Bold", "Dim", "Underline", "Blinking", "Reverse", "Hidden"};
constexpr const char* kMaskGroups[3] = {"Attribute Mask", "Field Mask", "Blink Mask"};
// Goes by the same index as the group titles above and the `masks` arrays in OnInitDialog and
// OnOK; a change of order must be made in all four. These texts also begin the object names of the
// check boxes.
constexpr const char* kMaskKeys[3] = {"atr_msk", "fld_msk", "blnk_msk"};

// Both Advanced dialogs take their buttons from here, so the two buttons carry the same object
// names in each. The box is a child of `parent`, which deletes it.
QDialogButtonBox* ok_cancel(QWidget* parent) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, parent);
  box->button(QDialogButtonBox::Ok)->setObjectName("id1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("id2");
  return box;
}
}  // namespace

// Builds the three groups of six boxes but ticks nothing, because the caller sets the mask texts
// after construction; OnInitDialog reads them later.
CAdvVtDisplayDlg::CAdvVtDisplayDlg(QWidget* parent) : CDialog(parent) {
  setWindowTitle("Advanced SELVO Display");
  setObjectName("IDD_156");
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  for (int g = 0; g < 3; ++g) {
    auto* box = new QGroupBox(kMaskGroups[g], this);
    auto* l = new QVBoxLayout(box);
    for (int b = 0; b < 6; ++b) {
      auto* c = new QCheckBox(kMaskBits[b], box);
      // The name joins the mask's key and the value of the bit, so the Reverse box of the field
      // mask is "fld_msk_16".
      c->setObjectName(QString("%1_%2").arg(kMaskKeys[g]).arg(1 << b));
      l->addWidget(c);
      // Appended in bit order, which lets the other methods use the position in `boxes_[g]` as the
      // bit number.
      boxes_[g].push_back(c);
    }
    row->addWidget(box);
  }
  v->addLayout(row);
  v->addWidget(ok_cancel(this));
}

// Turns each mask's number into ticks. The text "20" is 16 + 4 and ticks Reverse and Underline; a
// text without a leading number counts as 0 and ticks nothing.
void CAdvVtDisplayDlg::OnInitDialog() {
  const std::string* masks[3] = {&m_atr_msk, &m_fld_msk, &m_blnk_msk};
  for (int g = 0; g < 3; ++g) {
    int n = TextNumber(*masks[g]);
    // Bits from 64 up have no box: 255 ticks all six, and its two highest bits don't show.
    for (int b = 0; b < 6; ++b) boxes_[g][size_t(b)]->setChecked(n & (1 << b));
  }
}

// Writes a mask back only where the ticks differ from the low six bits of its text. With "255" and
// all boxes ticked, 63 equals 255 & 63 and the text stays; with Hidden cleared the sum is 31,
// which differs, and the text becomes "31". A text that isn't a number is kept in the same way
// while no box is ticked.
void CAdvVtDisplayDlg::OnOK() {
  std::string* masks[3] = {&m_atr_msk, &m_fld_msk, &m_blnk_msk};
  for (int g = 0; g < 3; ++g) {
    int n = 0;
    for (int b = 0; b < 6; ++b) n |= boxes_[g][size_t(b)]->isChecked() ? 1 << b : 0;
    // A mask whose boxes the user left as they were keeps its text (and
    // the bits above the six boxes, such as those of the default 255).
    if (n != (TextNumber(*masks[g]) & 63)) *masks[g] = std::to_string(n);
  }
  // Called last, so the masks are already written when the dialog closes and the caller copies
  // them.
  CDialog::OnOK();
}

// ---- Advanced 3270 Keyboard -------------------------------------------------------------------

CAdv3270KeyDlg::CAdv3270KeyDlg(QWidget* parent) : CDialog(parent) {
  setWindowTitle("Advanced 3270 Keyboard");
  setObjectName("IDD_155");
  auto* v = new QVBoxLayout(this);
  // The first false keeps the entries in the order they are added, the second prevents typing, so
  // a list holds either one of its entries or nothing.
  auto combo = [this](const char* name) {
    auto* c = new CSettingsCombo(false, false, this);
    c->setObjectName(name);
    return c;
  };
  auto* atr = new QGroupBox("Attribute Key", this);
  auto* f1 = new QFormLayout(atr);
  // The assignment inside the call keeps the pointer that Lists, OnInitDialog and OnOK use later.
  f1->addRow("Key", key_atr_ = combo("key_atr"));
  f1->addRow("Scan Field", atr_scan_ = combo("atr_scan"));
  f1->addRow("Key Field", atr_key_ = combo("atr_key"));
  auto* last = new QGroupBox("Last Field Keys", this);
  auto* f2 = new QFormLayout(last);
  f2->addRow("Scanned Input", lfscan_ = combo("lfscan"));
  f2->addRow("Keyed Input", lfkey_ = combo("lfkey"));
  lfmulti_ = new QCheckBox("Multiple Fields", last);
  lfmulti_->setObjectName("lfmulti");
  f2->addRow(lfmulti_);
  v->addWidget(atr);
  v->addWidget(last);
  v->addWidget(ok_cancel(this));
}

// Pairs each list with the text it edits, so loading and storing walk through the same pairs and
// can't drift apart. The vector is made anew at each call, but its pointers lead to the dialog's
// own members. The check box is missing here because both methods treat it separately.
std::vector<std::pair<CSettingsCombo*, std::string*>> CAdv3270KeyDlg::Lists() {
  return {{key_atr_, &m_key_atr}, {atr_scan_, &m_atr_scan}, {atr_key_, &m_atr_key}, {lfscan_, &m_lfscan},
          {lfkey_, &m_lfkey}};
}

// The lists are filled before their values are set. The other way round, SetValue would find no
// match and add each value as an extra entry, and the regular entries would follow behind it.
void CAdv3270KeyDlg::OnInitDialog() {
  // Uses the 3270 keys without asking for the terminal's emulation, which fits the button that
  // opens this dialog: its row is enabled for 3270 alone.
  for (CSettingsCombo* c : {key_atr_, lfscan_, lfkey_})
    for (const std::string& k : HostKeys(EMUL_3270)) c->AddEntry(QString::fromStdString(k));
  for (CSettingsCombo* c : {atr_scan_, atr_key_})
    for (const char* w : {"off", "pen", "num", "hi", "hal"}) c->AddEntry(w);
  // A value no entry holds stays, shown as an entry of its own.
  for (auto [c, v] : Lists()) c->SetValue(PageText(*v), false);
  // Exactly "yes" ticks the box; any other text, the empty one included, shows it clear. OnOK
  // repeats the same comparison to find out whether the user turned the box.
  lfmulti_->setChecked(m_lfmulti == "yes");
}

// Leaves a text alone unless the user chose something else. An empty lfmulti shows a clear box,
// and if the box is still clear on OK, both sides of the comparison are false and the text stays
// empty instead of becoming "no".
void CAdv3270KeyDlg::OnOK() {
  // A list left on its value keeps the value's own bytes.
  for (auto [c, v] : Lists()) *v = PageBytes(*v, c->Value(), false);
  // The box stores its word only when the user turned it.
  if (lfmulti_->isChecked() != (m_lfmulti == "yes")) m_lfmulti = lfmulti_->isChecked() ? "yes" : "no";
  // The five lists and the box must be written before this call, since the caller copies the
  // fields once DoModal returns IDOK.
  CDialog::OnOK();
}
