// The screen-format editor's model: the captured host screens of a project,
// their fields and ident rules, and the terminal pages designed for each
// screen. No Qt here: the model is read, changed and written without windows
// (sfmtool uses it so), and ScreenEditCtrl (screen_edit_ctrl.h) is the
// widget that shows and edits one ScreenGrid at a time.
//
// Cells are single bytes of the OEM character set: kBlankCell (0xF9) is a
// blank cell, kDashCell (0xC4) a dash, kInputCell (0xDD) the placeholder
// every cell of an input field shows; any other byte is the character.
//
// Ownership: the document owns its screens; a screen owns its fields, rules
// and pages; a page owns its terminal fields. A terminal field's or a kind-1
// rule's host field is a reference that does not own.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_lines.h"

namespace plomber {

constexpr uint8_t kBlankCell = 0xF9;
constexpr uint8_t kDashCell = 0xC4;
constexpr uint8_t kInputCell = 0xDD;

// Field flags.
constexpr uint8_t kFieldInput = 0x01;
constexpr uint8_t kFieldConstant = 0x02;
constexpr uint8_t kFieldUserDefined = 0x04;
constexpr uint8_t kFieldShown = 0x10;
constexpr uint8_t kFieldIntensified = 0x20;
constexpr uint8_t kFieldAltScanKey = 0x40;

// Ident rule kinds (held in an IdentRule's flags byte).
constexpr uint8_t kIdentInputField = 1;
constexpr uint8_t kIdentText = 2;
constexpr uint8_t kIdentBlankScreen = 4;

// Emulation codes of the .tsf AD line and the program's profile.
enum EmulationCode : int { kEmul3270 = 0, kEmulVT100 = 1, kEmulVT220 = 2, kEmul3270Capture = 3, kEmul5250 = 5, kEmulHP700 = 7 };

class ScreenGrid;

// ---- What a document keeps of the files it was opened from ---------------
// A project opened from its files is saved by editing those files: each
// object read from a line knows that line (its index in the file as read,
// plat::KeptLines) and the line the writer makes of the object as it was
// read, so that a save tells what the user changed, rewrites those lines
// and gives every other byte back. Nothing here changes after the open:
// every save is made from the files as read and the model as it now is
// (saving twice writes the same bytes; changing a value back writes its
// line as it was read).

constexpr size_t kNoLine = plat::KeptLines::npos;

// A value that stays with its own object: a copy of the object is a new
// object that has no line of its own (a split field, a rule made from a
// field), so the copy starts without it and an assignment keeps the
// target's.
template <class T>
class OwnOnly {
 public:
  OwnOnly() = default;
  OwnOnly(const OwnOnly&) {}
  OwnOnly& operator=(const OwnOnly&) { return *this; }
  T* get() { return v_.get(); }
  const T* get() const { return v_.get(); }
  T& make() {
    v_ = std::make_unique<T>();
    return *v_;
  }
  void reset() { v_.reset(); }

 private:
  std::unique_ptr<T> v_;
};

// A number that names one object for the life of the program; a copy is
// another object and gets a number of its own.
class Serial {
 public:
  Serial() : v_(Next()) {}
  Serial(const Serial&) : v_(Next()) {}
  Serial& operator=(const Serial&) { return *this; }
  uint64_t value() const { return v_; }

 private:
  static uint64_t Next();
  uint64_t v_;
};

// The line of an ident rule or a terminal field.
struct TsfLineRead {
  size_t line = kNoLine;
  int link = 0;         // a terminal field's host field index as read: its
                        // place among the page's host field lines read
  std::string as_read;  // the writer's line for the object as read
};

// A terminal page's lines: its pg and pky lines, the host field lines the
// hand-held counts (hosts, in order; one that names no field of the
// captured screen has no host), the terminal field lines it counts (the
// fields read, the constant texts, and `others`, lines the editor shows no
// field for), and the page as read to tell changed cells.
struct TsfPageRead {
  size_t pg = kNoLine, pky = kNoLine;
  size_t last = kNoLine;      // the block's last line before the next page or screen
  int nhost = 0, nterm = 0;   // as the pg line declares them
  int rows = 0, columns = 0;
  std::string text;            // the cells as read
  std::vector<bool> covered;   // the cells fields covered as read
  std::array<uint8_t, 32> keys{};
  uint8_t entry_script = 0, exit_script = 0;
  struct Host {
    size_t line;
    uint64_t host;      // Serial of the host field; 0 none
    bool referenced;    // a terminal field read showed it
    bool pinned;        // a line in `others` names it: it stays
    std::string as_read;
  };
  std::vector<Host> hosts;
  struct Constant {
    size_t line;
    int position, length;
  };
  std::vector<Constant> constants;
  struct Other {
    size_t line;
    int entry;  // the host field line it names (its place in hosts), -1 none
  };
  std::vector<Other> others;
  std::vector<size_t> fields;  // the lines of the terminal fields read
};

// A host screen's lines: its SD line with the values as read, its id
// lines and its pages.
struct TsfScreenRead {
  size_t sd = kNoLine;
  size_t last = kNoLine;       // the block's last line before the next screen
  size_t head_last = kNoLine;  // its last line before its first page
  int rules = 0, pages = 0, third = 0;
  std::vector<size_t> rule_lines;  // the id lines the hand-held counts
  std::vector<std::pair<size_t, size_t>> page_blocks;  // pg line, last line
};

// A captured screen's lines in the .scn: its header, its field lines (with
// the field they gave) and its rows (each piece of a row line with the
// cells it gave).
struct ScnScreenRead {
  size_t header = kNoLine, last = kNoLine;
  int number = 0;
  int rows = 0, columns = 0;
  std::string cells;         // as read (before input cells were painted)
  std::vector<bool> input;   // the cells captured input fields covered
  bool mapped = false;       // rows and fields match the lines one to one
  struct Field {
    size_t line;
    uint64_t field;  // Serial of the field it gave
    int index, position, length;
    uint8_t flags;
  };
  std::vector<Field> fields;
  struct Row {
    size_t line;
    size_t offset, length;  // of the piece within its line
    int cell;               // its first cell
  };
  std::vector<Row> row_pieces;
  size_t last_field_line = kNoLine;
  bool whole_rows = false;  // the rows give exactly rows x columns cells
};

// One field of a host screen or of a terminal page; the base of IdentRule.
class ScreenField {
 public:
  virtual ~ScreenField() = default;
  ScreenField() = default;
  ScreenField(const ScreenField&) = default;  // copies every member
  ScreenField& operator=(const ScreenField&) = default;

  uint8_t used = 0;        // host field: a terminal field refers to it; terminal field: linked
  uint8_t flags = 0;       // field flags; on an IdentRule the rule kind
  uint8_t column = 0;      // of the first character, from 0
  uint8_t row = 0;
  int position = 0;        // row * owner's columns + column (a page of 200 x 200 cells passes 16 bits)
  uint8_t host_index = 0;  // fourth value of a tfd line as read
  uint8_t length = 0;
  std::string text;        // in cell form
  ScreenField* host_field = nullptr;  // not owned
  uint8_t ident = 0;       // host field: an ident rule of kind 1 names it
  // The three more values of a field line of format version 400 and later
  // (kept so that such a file is written back in its own form): clear-data
  // flag, property text (empty for none) and script flag.
  uint8_t clear_data = 0;
  std::string property;
  uint8_t script = 0;
  // Which object this is, and the parameter-file line it was read from.
  Serial serial;
  OwnOnly<TsfLineRead> tsf_line;

  // Reads a line's value into the field (hfd/tfd forms; the ten-value form
  // from `version` 400 on); 0 or -1. `marker` is the empty-text marker in
  // force.
  virtual int ReadValue(const std::string& value, const std::string& marker, int version = 200);
  // "VERB=flags,row,column,fourth,position,length,text;" (the .tsf line
  // form; from `version` 400 on with the three more values), an empty text
  // written as `marker`.
  virtual std::string LineText(const char* verb, int fourth, int version = 200,
                               const std::string& marker = "~") const;
  // Whether cell `p` is one of the field's: [position, position + length),
  // reckoned without overflow for any position a file gives.
  bool Contains(int p) const { return position <= p && static_cast<int64_t>(p) - position < length; }
};

// One ident rule of a host screen; its kind is in `flags`.
class IdentRule : public ScreenField {
 public:
  int ReadValue(const std::string& value, const std::string& marker, int version = 200) override;
  std::string LineText(const char* verb, int fourth, int version = 200,
                       const std::string& marker = "~") const override;
};

// The grid of cells of one host screen or terminal page with its fields: the
// model half of the screen edit control. The editing operations (typing,
// deleting, overflow, resize, moves) work here on the model so that they can
// be checked without a window; ScreenEditCtrl calls them and paints.
class ScreenGrid {
 public:
  ScreenGrid(int rows, int columns);
  virtual ~ScreenGrid();
  ScreenGrid(const ScreenGrid&) = delete;
  ScreenGrid& operator=(const ScreenGrid&) = delete;

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  int CellCount() const { return rows_ * columns_; }
  // Whether `position` is a cell of the grid. A field read from a file
  // whose first cell is not becomes no field of the grid (the editor cannot
  // show it); its line is kept as it stands.
  bool HasCell(int position) const { return position >= 0 && position < CellCount(); }
  // rows * columns cells (a shown grid's widget writes its cells back here).
  std::string& Text() { return text_; }
  const std::string& Text() const { return text_; }

  // Field list, in order.
  using FieldList = std::list<std::unique_ptr<ScreenField>>;
  const FieldList& Fields() const { return fields_; }
  ScreenField* AddField();                       // a new field at the end
  ScreenField* AddFieldCopy(const ScreenField& f);
  // Removes and destroys `f` (the owner's hooks run through RemoveField).
  void DestroyField(ScreenField* f);
  ScreenField* NextField(const ScreenField* after) const;   // first when null
  ScreenField* PrevField(const ScreenField* before) const;  // last when null
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  void MoveFieldToFront(ScreenField* f);
  ScreenField* FieldAt(int position) const;  // first in list order containing it
  bool HasField(const ScreenField* f) const;

  // The control's virtual operations that owners override.
  virtual void Clear();                         // destroy fields, blank cells
  virtual void RemoveField(ScreenField* f);     // owner-aware removal
  virtual const char* MenuName() const { return nullptr; }
  virtual void RemoveIdentAt(int /*position*/) {}
  // Inserted text beyond the grid: `extra` characters were inserted at
  // `at` (the caret before the insertion) in `edited` (the text after the
  // insertion); the base overwrites within the line (ScreenEditCtrl's rules).
  virtual void InsertOverflow(int extra, int at, const std::string& edited);

  // ---- Editing operations (screen_grid_edit.cpp) -------------------------
  // What typing, deleting, pasting, dragging and resizing do to the cells
  // and the fields, with no window: ScreenEditCtrl turns keys and the mouse
  // into these calls and paints what ColourAt says. Positions are cell
  // indexes; a range is [start, end), clipped to the grid. Every operation
  // keeps exactly rows x columns cells and leaves no two fields overlapping;
  // a field that loses all its cells goes through RemoveField.

  // How one cell is drawn, decided from the model alone.
  enum class CellColour {
    kBlank,        // a blank or input-field cell outside fields
    kText,         // any other cell outside fields
    kInputUnused,  // input field no terminal field uses (on a page: not linked)
    kInputUsed,
    kInputFirst,   // first cell of an input field
    kIdentInput,   // input field an ident rule names
    kIdentFirst,   // its first cell
    kDisplay,      // every cell of a field that is no input field
    kIdentRule,    // a cell an ident text rule or the blank-screen rule covers
  };
  CellColour ColourAt(int position) const;
  // Whether a text or blank-screen ident rule covers the cell (host screens).
  virtual bool IdentCovers(int /*position*/) const { return false; }

  // The cell a typed or pasted character becomes: blank, carriage return,
  // line feed and tab a blank cell, "-" a dash cell, any other the byte.
  static uint8_t CellOf(char c);
  // The cells of a range.
  std::string Cells(int start, int end) const;
  // Some cell of the range (the cell at `start` when it is empty) belongs to
  // a field.
  bool SelectionHoldsField(int start, int end) const;
  // The range's first cell and its last one (the cell at `start` when it is
  // empty) belong to one field.
  bool SelectionWithinOneField(int start, int end) const;
  // Copy and cut: the range is not empty and holds no field cell.
  bool CanCopy(int start, int end) const;

  // A new input field (flags 0x11) or display field (flags 0x14, the cells
  // as its text) over the range, at most 255 cells; null on an empty range
  // or one with a cell of another field.
  ScreenField* AddInputField(int start, int end);
  ScreenField* AddDisplayField(int start, int end);
  // An input field's cells become input-field cells.
  void ColourField(ScreenField* f);
  // Every input field's cells become input-field cells (a screen read from
  // a capture holds the host's characters there until it is shown).
  void ColourFields();
  // Typing over a cell (overwrite state): the cell takes `cell`; a field it
  // belonged to gives that cell up (its first cell: it starts one later;
  // a cell strictly inside: the former last cell becomes blank); a cell of
  // no field drops the ident rule there.
  void TypeCell(int position, uint8_t cell);
  // Deleting: the cells become blank and everything after them keeps its
  // place; fields lose the blanked cells.
  void BlankCells(int start, int end);
  // Inserted cells overwrite from `at` within its line (the rest is
  // dropped); fields lose the cells overwritten, a field `at` lay strictly
  // inside is cut there and its remainder blanked, and every run of
  // input-field cells written becomes an input field. Returns the number
  // of cells written.
  int OverwriteCells(int at, const std::string& cells);
  // A drag of the range to `to` (a cell boundary of the grid before the
  // move): the range is blanked, its cells overwrite as many at `to`, a
  // field lying there is removed with its remaining cells blanked (with none
  // there the ident rule at `to` is), and the fields that start in the
  // range move with it, cut at their new row's end. A moved field keeps the
  // cells it lands on; another field there loses them. False when nothing
  // moved (a drop inside the range).
  bool MoveCells(int start, int end, int to);
  // New size (1 to 255 rows and columns): rows and columns are added blank
  // or cut, fields in cut rows are removed, fields crossing a cut column
  // shortened (removed when nothing is left), positions follow the columns.
  virtual void Resize(int rows, int columns);
  // Removes every field with a cell in the range (the field at `start` when
  // it is empty); an input field's cells become blank.
  void DeleteFields(int start, int end);
  // Splits a field at cell `at` strictly inside it: the field keeps the
  // cells before `at`; a copy of it right after it in the list takes the
  // rest and is returned (null when `at` is not inside).
  ScreenField* SplitField(ScreenField* f, int at);

 private:
  // A new field over the range (at most 255 cells); null when it is empty.
  ScreenField* NewField(int start, int end, uint8_t flags);
  // Places a field (row, column, position, length; its text cut along).
  void Place(ScreenField* f, int position, int length);
  // Shrinks a field to [start, end) of its cells, removing it when empty;
  // true when it is kept.
  bool ShrinkTo(ScreenField* f, int start, int end);
  std::vector<ScreenField*> FieldPointers() const;

 protected:
  int rows_, columns_;
  std::string text_;
  FieldList fields_;
};

class TerminalPage;

// One captured host screen.
class HostScreen : public ScreenGrid {
 public:
  HostScreen(int rows, int columns);
  ~HostScreen() override;

  using RuleList = std::list<std::unique_ptr<IdentRule>>;
  using PageList = std::list<std::unique_ptr<TerminalPage>>;
  const RuleList& Rules() const { return rules_; }
  const PageList& Pages() const { return pages_; }
  IdentRule* AddRule();
  void DestroyRule(IdentRule* r);
  // The first rule that contains `position` or whose kind is 4.
  IdentRule* FindRule(int position) const;
  TerminalPage* AddPage();  // sized by the program's terminal rows and columns
  void DestroyPage(TerminalPage* p);
  TerminalPage* NextPage(const TerminalPage* after) const;
  TerminalPage* PrevPage(const TerminalPage* before) const;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  // Over all pages, the first terminal field that refers to `host_field`.
  ScreenField* FindTerminalField(const ScreenField* host_field) const;

  void Clear() override;
  void RemoveField(ScreenField* f) override;
  const char* MenuName() const override { return "H&ost"; }
  void RemoveIdentAt(int position) override;
  bool IdentCovers(int position) const override;
  // The ident rules follow their cells: a field's rule takes its field's
  // new place, a text rule keeps its row and column (removed when its first
  // cell is cut, shortened at the new end of the screen).
  void Resize(int rows, int columns) override;

  // SD line, rules, pages (.tsf) in the forms of format `version`, the
  // empty text written as `marker`; given `written`, only the pages it
  // takes (and the SD line counts only those).
  std::vector<std::string> ParamLines(int version, const std::string& marker,
                                      bool (*written)(const TerminalPage&) = nullptr) const;

  // The lines this screen was read from (none for a new screen).
  OwnOnly<TsfScreenRead> tsf_read;
  OwnOnly<ScnScreenRead> scn_read;

 private:
  RuleList rules_;
  PageList pages_;
};

// One terminal page of a host screen.
class TerminalPage : public ScreenGrid {
 public:
  TerminalPage(int rows, int columns);
  void Clear() override;
  void RemoveField(ScreenField* f) override;
  const char* MenuName() const override { return "&Terminal"; }
  void InsertOverflow(int extra, int at, const std::string& edited) override;
  // pg, pky, hfd and tfd lines (.tsf) in the forms of format `version`, the
  // empty text written as `marker`.
  std::vector<std::string> ParamLines(int version, const std::string& marker) const;
  // The distinct host fields the terminal fields show, in the order of
  // their first reference: the page's hfd lines.
  std::vector<const ScreenField*> HostsShown() const;
  // The runs of constant text outside the fields that the tfd lines of
  // index 255 write; cells for which `taken` is true count as covered too.
  std::vector<ScreenField> ConstantRuns(const std::vector<bool>* taken = nullptr) const;
  // The pg line's numbers, in the form of format `version`.
  std::string PageLine(int nhost, int nterm, int version) const;
  // The pky line of the page's key table.
  std::string KeyLine() const;

  // The entry-script and exit-script flags of a pg line of format version
  // 300 and later.
  uint8_t entry_script = 0, exit_script = 0;
  // The page's key table (pky line): a new page takes the program's table,
  // a page read from a file the file's (every entry 0, "off", that its pky
  // line does not give, as the hand-held reads it).
  std::array<uint8_t, 32> keys{};
  // Made by the page window for a screen that had no page (it shows one),
  // not by the user.
  bool implicit = false;
  // Empty: no fields and every cell blank.
  bool Empty() const;

  // The lines this page was read from (none for a new page).
  OwnOnly<TsfPageRead> tsf_read;
};

// Program-wide state (one instance): the page key table, the empty-text
// marker, the terminal size and the copied host field.
struct PlomberShared {
  std::array<uint8_t, 32> page_keys;  // every entry 1 ("send") at start
  std::string empty_marker = "~";
  int term_rows = 8, term_columns = 20;
  ScreenField* copied_field = nullptr;  // not owned
  PlomberShared() { page_keys.fill(1); }
};
PlomberShared& Shared();

// The screen-format project (no window): screens, host size, emulation and
// format version, and its three files. Messages for the user go through
// `message` (a message box in the program, stderr in sfmtool).
class PlomberModel {
 public:
  PlomberModel();
  ~PlomberModel();

  using ScreenList = std::list<std::unique_ptr<HostScreen>>;
  const ScreenList& Screens() const { return screens_; }
  HostScreen* AddScreen();
  void DestroyScreen(HostScreen* s);
  HostScreen* NextScreen(const HostScreen* after) const;
  HostScreen* PrevScreen(const HostScreen* before) const;
  int ScreenCount() const { return static_cast<int>(screens_.size()); }
  void DeleteScreens();

  int host_rows = 24, host_columns = 80;
  int emulation = kEmulVT100;
  int version = 200;
  std::string maker, terminal;  // the project file's strings 2 and 3
  // The last LoadProject read the three strings of the archive form (not
  // the one-line form).
  bool strings_read = false;
  // Comment lines that follow the format lines of a parameter file of
  // version 400 or later (its dialog section), written back as they stood.
  std::vector<std::string> dialog_lines;

  // The files this document was opened from, as read; a save edits them
  // (see "What a document keeps" above). Empty for a new document.
  struct ProjectRead {
    bool present = false;
    std::string bytes;
    bool strings = false;  // the archive form (else the one-line form)
    // The maker and model the archive form gave, or those a save would
    // have written when the one-line form was read; the emulation once
    // the document was read.
    std::string maker, terminal;
    int emulation = 0;
  } project_file;
  struct CapturesRead {
    bool present = false;
    plat::KeptLines lines;
    std::vector<std::pair<size_t, size_t>> screens;  // header line, last line
  } captures_file;
  struct ParamsRead {
    bool present = false;
    plat::KeptLines lines;
    std::string marker = "~";  // the empty-text marker of the file
    size_t ad = kNoLine, ve = kNoLine;
    long appl = 0;             // the AD line's numbers as read
    int screens = 0, third = 0;
    int emulation = 0, rows = 0, columns = 0;  // the document's once the file was read
    std::vector<std::pair<size_t, size_t>> screen_blocks;  // SD line, last line
  } params_file;
  // Forgets the files read (a new document, or before an open).
  void ForgetFiles();

  std::function<void(const std::string&)> message;
  // Called before the screens are destroyed (the view drops its windows).
  std::function<void()> before_delete_contents;

  // Project file (.sfm) and its companions; `path` is the .sfm (or .scn).
  // The three files are saved as one set: every file is written first and
  // only then are they put in place, so a failure leaves the old set whole
  // and a kill leaves the old set or the new one (a save cut short among
  // its renames is finished by the next open or save).
  // LoadProject readies the set (ReadySet), then reads it (ReadProject).
  bool LoadProject(const std::string& path);
  // Finishes a save of the set cut short (RepairSet), then refuses files
  // that are not what they are named for (OpenableSet, the refusal through
  // `message`); nothing of the document is touched.
  bool ReadySet(const std::string& path);
  // Reads the set, readied, into the emptied document.
  bool ReadProject(const std::string& path);
  bool SaveProject(const std::string& path);
  int ReadScreens(const std::string& scn_path);  // 0 or -1
  std::string ScreensText() const;               // the .scn of the screens
  std::string NewScreensText() const;            // the writer's form of it
  std::string KeptScreensText() const;           // the .scn read, edited
  std::string ProjectText() const;               // the .sfm
  bool ParseParams(const std::string& tsf_path);
  // The parameter file to save: the file read with the lines of what
  // changed, or the whole file in the writer's form for a document that
  // has none; false when a line cannot be written.
  bool ParamsText(std::string* out) const;
  // The writer's form of the whole file.
  bool NewParamsText(std::string* out) const;
  // The file read with the lines of what the user changed since.
  bool KeptParamsText(std::string* out) const;
  bool WriteParams(const std::string& tsf_path);
  // Names the pages with more fields than the hand-held keeps.
  void ReportOverfullPages();

  // Whether the files of the project at `path` (the .sfm, or a .scn opened
  // directly) can be opened as what they are named for: the project file
  // holds a project (ProjectFileCause) and the captured-screen file a
  // capture (scn_file_readable). False, with the message that names the
  // file and its reader's cause (or the system's, for a file that cannot
  // be read), when one does not. The parameter file is the parser's.
  static bool OpenableSet(const std::string& path, std::string* refusal);
  // Why the bytes of a project file hold no project; empty when they do:
  // the archive form (three strings and nothing after them, or a file that
  // begins with the tag string, one cut short among them), the one-line
  // form (one line of text, as "Brevann RF5"), or no bytes at all.
  static std::string ProjectFileCause(std::string_view bytes);

  // The companions' base: the path up to the last "." of its file name.
  static std::string BasePath(const std::string& path);
  // The files of the project at `path` (the .sfm or its .scn): the project
  // file, the captured screens and the parameter file.
  static std::array<std::string, 3> SetFiles(const std::string& path);

 private:
  // Finishes a save of the set cut short; names a set left mixed.
  void RepairSet(const std::array<std::string, 3>& files);

  ScreenList screens_;
};

}  // namespace plomber
