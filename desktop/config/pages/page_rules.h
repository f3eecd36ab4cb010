// The rules every settings page follows, written once: a page is a table of
// rows (control, key, conversion, list entries, reset default, range and
// message, emulations), and CRulePage drives loading, list filling, the
// enabling by emulation, leaving (compare in the table's order, mark the
// document modified at the first difference, store every key) and the range
// checks when a field loses the focus. Each page class gives its table and
// the rules of its own (terminal kinds, carried enabling values, the VT
// logon) through a few hooks.
//
// The page keeps one value per row (text for fields and lists, "1"/"0" for
// check boxes, the index for radio groups), separate from its controls as a
// dialog's data members are: Show puts the values into the controls, Read
// takes them back. A text value is the file's bytes, whatever their
// encoding: a control shows them as PageText makes them, and Read keeps the
// bytes of whatever the user did not type (PageBytes). A field shows its
// whole value even when that is longer than the field takes as typed.
// Leaving a page refuses, with a box, a text the user typed that holds a
// ";" (the hand-held's loader ends the value there), and a change the
// hand-held would not take as the page shows it (a value its loader
// refuses, cuts or reads as another number, one another key's value makes
// it read otherwise or leave unused, or a value the user left that the
// change makes it read otherwise); the page stays, and the document's save
// and close wait for it.
//
// Also here: the drop-down list the pages use (CSettingsCombo), the three
// host-key vocabularies, and the command texts of the object editors.
#pragma once
#include <QComboBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_page.h"
#include "field_text.h"
#include "termconfig.h"

class QLabel;
class QPushButton;
class QGridLayout;

// ---- Drop-down list --------------------------------------------------------

// A drop-down list with the selection rules the pages rely on: a sorted
// list keeps its entries in alphabetical order (case ignored) whatever the
// order of adding; SelectExact selects the entry equal to a value (case
// ignored unless `cs` says otherwise), none when no entry is; SetValue
// selects the entry that holds a value exactly (case ignored only
// for file names, which the terminal's file system does not tell apart),
// else the first entry that means the same to the hand-held (`same`), and
// when none does, adds the value as an entry of its own and selects it: a
// list shows what the configuration says, never a neighbour of it (a "PF4"
// is not "pf4"); Value reads back the
// selected text, empty when nothing is selected, or the text as typed for
// an editable list.
class CSettingsCombo : public QComboBox {
  Q_OBJECT

 public:
  explicit CSettingsCombo(bool sorted, bool editable, QWidget* parent = nullptr);
  bool Sorted() const { return sorted_; }
  // Adds an entry in its place; returns its index.
  int AddEntry(const QString& text, const QVariant& data = {});
  void SelectExact(const QString& value, Qt::CaseSensitivity cs = Qt::CaseInsensitive);
  QString Value() const;
  void SetValue(const QString& value, bool file_name, const std::function<bool(const QString&)>& same = {});

 private:
  bool sorted_;
};

// ---- Text values ---------------------------------------------------------------

// A value's bytes as a control shows them, and the bytes of what a control
// holds now when it showed PageText(shown): the shared field text
// (field_text.h: FieldText, FieldBytes), typed text written in the
// encoding of the value, else of the file (`file`, EncodingOf the
// document's file).
QString PageText(const std::string& bytes);
std::string PageBytes(const std::string& shown, const QString& now, bool typed,
                      TextEncoding file = TextEncoding::unknown);

// ---- Vocabularies ------------------------------------------------------------

// The host keys of an emulation code's family, in their order (66 for the
// VT family, 37 for 3270, 39 for 5250).
const std::vector<std::string>& HostKeys(int emulation);

// ---- Object editors ----------------------------------------------------------

enum class ObjectEditor : uint8_t { none, screen_format, script, key_map, scan_edit, decode, text };
// The command line that edits object `name` (empty: none named) with the
// maker's and model's names; empty for the text editor, which goes through
// EditObjectFile.
std::string EditorCommand(ObjectEditor editor, const std::string& name, const std::string& maker,
                          const std::string& model);

// ---- Terminal kind -------------------------------------------------------------

// What the enabling rules look at, read afresh each time: the profile's
// terminal choice and the document's platform flags.
struct TerminalKind {
  std::string maker, model;
  int emulation = EMUL_VT100;  // the profile's, default 100
  bool dos = true, ce = false, windows = false, variable = false;
  bool has_doc = false;
};

// ---- Page rows -----------------------------------------------------------------

// Emulation sets of a row.
enum : unsigned {
  EM_ALL = 0,
  EM_VT100 = 1,
  EM_VT220 = 2,
  EM_HP700 = 4,
  EM_3270 = 8,
  EM_5250 = 16,
  EM_VT = EM_VT100 | EM_VT220 | EM_HP700,
  EM_IBM = EM_3270 | EM_5250,
};
bool EmulationIn(unsigned set, int code);

enum class Ctl : uint8_t {
  edit,       // text as typed
  digits,     // digits only, as typed
  password,   // text, shown masked
  list,       // drop-down, no typing
  editable,   // drop-down that accepts typing
  printer,    // the printer-type list
  on_off,     // check boxes
  yes_no,
  one_zero,
  number_bit, // check box standing for the bit of value 4 of the key's number
  radio,      // radio group; the entries are the captions
  held,       // no control: the page holds the value (an Advanced dialog edits it)
  button,     // a push button (no key): OnButton
};

// When a row is loaded and stored, by the terminal's variable sizes.
enum class When : uint8_t { always, variable, fixed };

struct PageRow {
  const char* key;
  const char* label = "";
  Ctl ctl = Ctl::edit;
  const char* entries = nullptr;  // "|"-separated fixed entries (lists, radio captions)
  bool sorted = false;
  bool host_keys = false;         // the current emulation family's host keys
  int object = -1;                // ObjectKind of an object list
  const char* reset = nullptr;    // value taken when the list has no entry for it
  unsigned emul = EM_ALL;         // enabled for these emulations; EM_ALL: by the page's rules
  int lo = 0, hi = -1;            // range checked on focus loss (hi < lo: none)
  const char* message = nullptr;
  int max_len = 0;                // fewer characters than the key holds
  ObjectEditor editor = ObjectEditor::none;
  const char* control = nullptr;  // the control's name when it is not the key
  When when = When::always;
  const char* name = nullptr;     // the field's name in a box, where its label is another field's too
};

// What a check box of `row` shows for a key's text, as the hand-held reads
// it (ConfigSameMeaning): "1" when the text means what the box's own word for
// set means ("on", "yes", "1"), "0" when it means what its word for clear
// means, else "2": a reading of its own, which the box shows partly checked
// and keeps until the user clicks it.
std::string BoxState(const PageRow& row, const std::string& text);
// Whether a key's text means what `word` means to the hand-held.
bool ReadsAs(const char* key, const std::string& text, const char* word);

// Where a page's controls stand: boxes in two columns, each box a group box
// when it has a title, its controls (by control name) in reading order. A
// label that begins with its box's title and ": " shows the rest. The
// layout is independent of the rows' order, which is the order in which the
// page compares its keys. A group box is enabled while any of its controls
// is and shown while any of them is, so the enabling rules act on the box.
struct PageBox {
  const char* title = nullptr;
  int column = 0;
  std::vector<const char*> names;
};

class CRulePage : public CConfigPage {
  Q_OBJECT

 public:
  CRulePage(int dialog_id, const QString& caption, std::vector<PageRow> rows, std::vector<PageBox> layout = {});

  const std::vector<PageRow>& Rows() const { return rows_; }
  const std::vector<PageBox>& Layout() const { return layout_; }
  // The size the page's form asks for, measured on a copy of its controls
  // (the page itself keeps no controls until it is first shown).
  QSize FormSizeHint() const;

  void OnInitDialog() override;
  bool OnKillActive() override;
  void UpdateControls() override;
  void RefreshLists() override;

  // The page's value of a key (as the control shows it), and setting it
  // (then shown).
  std::string Value(const char* key) const;
  void SetValue(const char* key, const std::string& v);
  // A control by its name (the key, or the row's control name).
  QWidget* Control(const char* name) const;
  CSettingsCombo* Combo(const char* name) const;
  // Shows or hides a control with its label and Edit button.
  void ShowControl(const char* name, bool show);
  void EnableNamed(const char* name, bool enable);
  // The terminal choice and platform flags now.
  TerminalKind Terminal() const;
  // Runs the field check of a control (as its focus loss does); false
  // when the value is refused.
  bool CheckField(const char* key);
  // Starts the editor of an object row (its Edit button).
  void EditObject(const char* key);

 protected:
  void OnCreatePage() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // Hooks of the pages.
  // Fills a list that is neither fixed, host keys, objects nor printers.
  virtual void FillList(const PageRow&, CSettingsCombo*) {}
  // After the lists are filled and their resets applied.
  virtual void AfterRefresh() {}
  // The page's enabling rules, after the rows' emulation rules.
  virtual void ApplyRules() {}
  // The text stored for a row (default: by its conversion).
  virtual std::string Stored(size_t row);
  // After the page is left, with the rows whose keys it stored: those the
  // user changed (possibly none).
  virtual void AfterStore(const std::vector<size_t>& /*stored*/) {}
  // A button row was pressed.
  virtual void OnButton(const char*) {}
  // A row takes part for this terminal.
  bool Active(const PageRow& r) const;
  // Copies the keys from the record into the page's values (one row's:
  // LoadRow).
  void Load();
  void LoadRow(size_t i);
  // Whether the user changed a row (that now stores `text`) since the page
  // noted what it showed; a row the page has not shown is unchanged.
  bool UserChanged(size_t i, const std::string& text) const;
  void Show();
  void Read();
  size_t RowIndex(const char* key) const;
  std::string StoredDefault(size_t row);
  // What a row stores now, cut to its key's field.
  std::string StoredText(size_t row);

  std::vector<PageRow> rows_;
  std::vector<PageBox> layout_;
  std::vector<std::string> values_;
  std::vector<QWidget*> controls_;

 private:
  void Build();
  // The name a box gives a row's field.
  std::string FieldName(const PageRow& r) const;
  // Shows a box that refuses the page, the focus in the field of `row`
  // (when the page has it).
  void Refuse(const std::string& text, size_t row);
  // Refuses the page, with a box, when the hand-held would not take a key
  // of the record (changed from `before`) as the page shows it: a value
  // the user set that it reads otherwise or does not use, or one the user
  // left that it would read otherwise than before (ConfigMisreads).
  bool RefuseMisread(const TermConfig& before);
  std::string MisreadText(const ConfigMisread& m) const;
  // Shows, hides, enables and disables the group boxes by their controls.
  void FollowBoxes();
  void ReportRange(size_t row);
  // Notes what each row would store as the page shows the record.
  void NoteShown();
  // Puts the printer list of the current terminal into `c` with `value`
  // selected as the hand-held reads it.
  void ShowPrinter(CSettingsCombo* c, const std::string& value);
  // Selects the entry the hand-held reads as `value`, else adds the value
  // as an entry of its own.
  void SelectPrinter(CSettingsCombo* c, const std::string& value, int emul);
  bool refreshing_ = false;
  // The value each row's control was last shown from (Read keeps its bytes
  // for what the user did not type).
  std::vector<std::string> shown_bytes_;
  // What each row stored, or would have stored, when the page last showed
  // or stored the record: leaving stores a row, and marks the document,
  // only when the user changed it since. A row nobody changed leaves its
  // key as it is, whatever the page shows for it (a default, a list's
  // neighbour of the value, a box's reading of a number), so a save writes
  // that key as it was read. None for a row the terminal did not use then.
  std::vector<std::optional<std::string>> shown_;
};

// Stores `text` into a key of the record (cut to what its field holds: the
// page's fields take no more than the key's capacity as typed).
void StoreKey(TermConfig* rec, const char* key, const std::string& text);
std::string RecordKey(const TermConfig* rec, const char* key);
// The leading decimal number of a text (0 when it has none).
int TextNumber(const std::string& text);
