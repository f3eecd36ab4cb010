// The script model: commands, reading and writing `.cmd` files (see
// script_model.h). The kinds differ in data (their prompts, defaults and
// line forms, one row each in kKinds) and in a few rules that the switches
// below spell out.
#include "script_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "dialog.h"
#include "field_text.h"
#include "platform/files.h"
#include "platform/msgbox.h"

namespace {

struct ArgSpec {
  int control;
  const char* value;
  const char* prompt;
};

struct KindSpec {
  ArgSpec args[4];
  bool semicolon;  // the line's arguments end with ";"
};

const char* const kLabelPrompt = "Enter/select the Label to go to if true";
const char* const kComparePrompt = "Enter the value to compare to the variable";

// One row per kind, in the order of ScriptCommandTable.
const KindSpec kKinds[kScriptCommandCount] = {
    /* Label */ {{{IDC_PROMPT_TEXT, "Label1", "Enter the name of the new Label"}}, false},
    /* Goto */ {{{IDC_PROMPT_LABEL, "???", "Enter/select the Label to go to"}}, false},
    /* On Fail */
    {{{IDC_PROMPT_LABEL, "???", "Enter/select the Label to go to when an error occurs"}}, false},
    /* Equals */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to test"},
      {IDC_PROMPT_TEXT, "", kComparePrompt},
      {IDC_PROMPT_LABEL, "???", kLabelPrompt}},
     true},
    /* If */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to test"},
      {IDC_PROMPT_CHOICE, "=", "Select the equality operator to use"},
      {IDC_PROMPT_TEXT, "", kComparePrompt},
      {IDC_PROMPT_LABEL, "???", kLabelPrompt}},
     true},
    /* Set Var */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to set"},
      {IDC_PROMPT_TEXT_OR_VAR, "", "Enter the new value or copy another variable"}},
     true},
    /* Change Var */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to modify"},
      {IDC_PROMPT_CHOICE, "+", "Select to add to  or subtract from the variable"},
      {IDC_PROMPT_NUMBER1, "1", "Enter the amount to add or subtract"}},
     true},
    /* Concat */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to append text to"},
      {IDC_PROMPT_TEXT, "", "Enter the text to add"}},
     true},
    /* Insert */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to prepend text to"},
      {IDC_PROMPT_TEXT_OR_VAR, "", "Enter the text or variable to insert"}},
     true},
    /* Session */ {{}, false},
    /* Host On */ {{}, false},
    /* Host Off */ {{}, false},
    /* Host Scan */
    {{{IDC_PROMPT_NUMBER1, "0", "Enter the top screen row to search"},
      {IDC_PROMPT_NUMBER2, "23", "Enter the bottom screen row to search"},
      {IDC_PROMPT_TEXT, "", "Enter the value to search for"},
      {IDC_PROMPT_LABEL, "???", "Enter/select the Label to go to if found"}},
     true},
    /* Host Update */ {{{IDC_PROMPT_NUMBER1, "2", "Enter the number of half seconds to wait"}}, false},
    /* Host Send */
    {{{IDC_PROMPT_NUMBER1, "0", "Enter the host field number to fill"},
      {IDC_PROMPT_TEXT_OR_VAR, "", "Enter the text or variable to send"},
      {IDC_PROMPT_CHOICE, "enter", "Select the termination key to send"}},
     true},
    /* Host Copy */
    {{{IDC_PROMPT_NUMBER1, "0", "Enter the host screen row to copy from"},
      {IDC_PROMPT_NUMBER2, "0", "Enter the host screen column to copy from"},
      {IDC_PROMPT_NUMBER3, "3", "Enter the number of characters to copy"},
      {IDC_PROMPT_VARIABLE, "var00", "Select the variable to copy the data to"}},
     true},
    /* Host State */
    {{{IDC_PROMPT_TEXT, "", "Enter the value to compare to the host state"},
      {IDC_PROMPT_LABEL, "???", kLabelPrompt}},
     true},
    /* Settle */ {{{IDC_PROMPT_NUMBER1, "5", "Enter the tenths of a second to wait"}}, false},
    /* Term Enable */ {{}, false},
    /* Term Clear */ {{}, false},
    /* Term Display */
    {{{IDC_PROMPT_NUMBER1, "1", "Enter the row on the terminal screen"},
      {IDC_PROMPT_TEXT_OR_VAR, "var00", "Enter the text or variable to display"}},
     true},
    /* Term Input */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to receive the data"},
      {IDC_PROMPT_NUMBER1, "1", "Enter the row on the terminal screen"},
      {IDC_PROMPT_NUMBER2, "1", "Enter the column on the terminal screen"},
      {IDC_PROMPT_NUMBER3, "10", "Enter the length of the prompt"}},
     true},
    /* Term No Echo */
    {{{IDC_PROMPT_VARIABLE, "var00", "Select the variable to receive the data"},
      {IDC_PROMPT_NUMBER1, "1", "Enter the row on the terminal screen"},
      {IDC_PROMPT_NUMBER2, "1", "Enter the column on the terminal screen"},
      {IDC_PROMPT_NUMBER3, "10", "Enter the length of the prompt"}},
     true},
    /* Term Wait */ {{}, false},
    /* Term Logoff */ {{}, false},
    /* Term Beep */ {{{IDC_PROMPT_NUMBER1, "1", "Enter the number of times to beep"}}, false},
    /* Exit */ {{{IDC_PROMPT_CHOICE, "normal", "Select how the script ends"}}, false},
    /* Sleep */ {{{IDC_PROMPT_NUMBER1, "1", "Enter the number of seconds to pause execution"}}, false},
    /* Var Char */ {{{IDC_PROMPT_TEXT, "$", "Enter the character to denote a script variable"}}, true},
    /* Log */ {{{IDC_PROMPT_TEXT_OR_VAR, "", "Enter the data to write to the log file"}}, false},
    /* Comment */ {{{IDC_PROMPT_TEXT, "", "Enter the comment to appear in the script"}}, false},
};

// The texts of the checks.
const char* const kBlankLabel = "Label can not be blank";
const char* const kRowAtLeast1 = "The row must be at least 1";
const char* const kInputAtLeast1 = "The row, column and length must be at least 1";
const char* const kOneCharacter = "Must be exactly one character";
const char* const kBlankIndicator = "The variable indicator can not be a blank";
const char* const kLineTooLong = "The line is longer than the 98 characters a terminal reads as one line";

// Where the terminal ends a value: a field at "," and ";" (a comment's
// text goes to the end of its line), a line at its end, the step's line
// buffer at a NUL.
constexpr std::string_view kFieldStops{",;\r\n\0", 5};
constexpr std::string_view kLineStops{"\r\n\0", 3};

// The characters the step takes for blanks: codes up to 32 and from 128.
bool is_step_blank(unsigned char c) { return c <= 32 || c >= 128; }

// A value that begins or ends (`where`) with a character the step drops
// there.
std::string EdgeRefusal(const std::string& name, const char* where, char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  const std::string what = u >= 128 ? "a character outside ASCII" : u == ' ' ? "a blank" : "a control character";
  return name + " cannot " + where + " with " + what + ": the terminal's script step drops it there.";
}

// Shown in place of a protected text.
const char* const kProtectedShown = "~^********";

bool is_label_control(int control) { return control == IDC_PROMPT_LABEL; }

// The choice list of a kind's choice prompt; empty when it has none.
const std::vector<std::string>& choices_of(int kind) {
  static const std::vector<std::string> none;
  switch (kind) {
    case kIf: return CompareOperators();
    case kChangeVar: return ModifyOperators();
    case kHostSend: return HostSendKeys();
    case kExit: return ExitChoices();
    default: return none;
  }
}

// A "-" field that is a value of its argument rather than the empty value.
bool dash_is_value(int kind, int slot) {
  return (kind == kChangeVar && slot == 1) || (kind == kVarChar && slot == 0) || (kind == kIf && slot == 2);
}

std::string fmt(const char* format, const std::vector<std::string>& values) {
  // Each "%s" takes the next value; nothing else in the formats is special.
  std::string out;
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < values.size()) out += values[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

bool is_blank(unsigned char c) { return std::isspace(c) != 0; }

// Where a line's text begins after its leading white space; npos for an
// empty or blank line, which stays in the file and is no entry of the
// script.
size_t text_start(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i)
    if (!is_blank(static_cast<unsigned char>(line[i]))) return i;
  return std::string_view::npos;
}

// Splits the argument text into at most four fields (reading rules above).
std::vector<std::string> split_fields(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (fields.size() < 4) {
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != ';') ++end;
    if (end == i) break;  // an empty field ends the reading
    fields.emplace_back(text.substr(i, std::min(end - i, kScriptFieldMax)));
    if (end >= text.size() || text[end] == ';') break;
    i = end + 1;
  }
  return fields;
}

}  // namespace

// ---- Commands -----------------------------------------------------------------

CScriptCommand::CScriptCommand(CScriptModel* model, int kind) : model_(model), kind_(kind) {
  if (kind_ < 0 || kind_ >= kScriptCommandCount) return;
  for (int i = 0; i < 4; ++i)
    if (kKinds[kind_].args[i].control) args_[size_t(i)] = kKinds[kind_].args[i].value;
  before_ = args_;
}

std::string CScriptCommand::KindName() const {
  return kind_ >= 0 && kind_ < kScriptCommandCount ? ScriptCommandTable[kind_].display : "";
}

int CScriptCommand::Control(int slot) const {
  if (kind_ < 0 || kind_ >= kScriptCommandCount || slot < 0 || slot > 3) return 0;
  return kKinds[kind_].args[slot].control;
}

std::string CScriptCommand::Prompt(int slot) const {
  if (!Control(slot)) return {};
  return kKinds[kind_].args[slot].prompt;
}

int CScriptCommand::ArgCount() const {
  int n = 0;
  while (n < 4 && Control(n)) ++n;
  return n;
}

bool CScriptCommand::ReadArguments(std::string_view text, char indicator) {
  if (kind_ == kComment) {
    args_[0] = std::string(text);
    return true;
  }
  std::vector<std::string> fields = split_fields(text);
  for (size_t i = 0; i < fields.size() && int(i) < ArgCount(); ++i) {
    std::string v = fields[i];
    const int control = Control(int(i));
    if (kind_ == kIf && i == 2) {
      // compare takes "NULL" as the empty text and "-" as itself.
      if (v == "NULL") v.clear();
    } else if (v == "-" && !dash_is_value(kind_, int(i))) {
      v.clear();
    }
    if (control == IDC_PROMPT_VARIABLE) {
      auto name = v.size() == 1 ? VariableName(v[0]) : std::nullopt;
      if (!name) return false;  // not a variable the prompt can show
      v = *name;
    } else if (control == IDC_PROMPT_TEXT_OR_VAR) {
      if (v.size() == 2 && v[0] == indicator)
        if (auto name = VariableName(v[1])) v = *name;
    } else if (control == IDC_PROMPT_CHOICE) {
      const auto& list = choices_of(kind_);
      if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) return false;
    }
    args_[i] = v;
  }
  return true;
}

void CScriptCommand::ShowPrompts(IPromptPanel& panel) const {
  panel.HidePrompts();
  const auto& choices = choices_of(kind_);
  if (!choices.empty()) panel.FillChoices(choices);
  for (int i = 0; i < ArgCount(); ++i) panel.ShowPrompt(i, Control(i), Prompt(i), args_[size_t(i)]);
}

std::string CScriptCommand::CheckMessage() const {
  const char indicator = model_->IndicatorAt(this);
  // A line written as the file has it is the file's, not the editor's.
  if (model_->AsRead(*this, indicator)) return {};
  // The kind's own check.
  switch (kind_) {
    case kLabel:
      if (args_[0].empty()) return kBlankLabel;
      break;
    case kTermDisplay:
      if (args_[0] == "0") return kRowAtLeast1;
      break;
    case kTermInput:
    case kTermNoEcho:
      if (args_[1] == "0" || args_[2] == "0" || args_[3] == "0") return kInputAtLeast1;
      break;
    case kVarChar:
      if (args_[0].size() != 1) return kOneCharacter;
      if (is_blank(static_cast<unsigned char>(args_[0][0]))) return kBlankIndicator;
      break;
    default:
      break;
  }
  for (int i = 0; i < ArgCount(); ++i)
    if (is_label_control(Control(i)) && args_[size_t(i)].empty()) return kBlankLabel;
  // What the terminal cannot read as written.
  for (int i = 0; i < ArgCount(); ++i)
    if (auto refusal = ArgumentRefusal(i, indicator)) return *refusal;
  // The indentation gives way to the text (FileLine).
  if (LineText(indicator).size() > kScriptLineMax) return kLineTooLong;
  return {};
}

std::optional<std::string> CScriptCommand::ArgumentRefusal(int slot, char indicator) const {
  const std::string& before = before_[size_t(slot)];
  const std::string& after = args_[size_t(slot)];
  if (after == before) return std::nullopt;
  // The field as the form names it: its prompt.
  FieldRule rule;
  rule.name = "\"" + Prompt(slot) + "\"";
  rule.stops = kind_ == kComment ? kLineStops : kFieldStops;
  rule.capacity = is_label_control(Control(slot)) || kind_ == kLabel ? kScriptLabelMax : 0;
  rule.encoding = model_->Encoding();
  if (auto refusal = FieldRefusal(rule, before, after)) return refusal;
  // The step drops blanks, and the bytes of characters outside ASCII, at
  // the start of a line's argument and at the end of a line (the end of
  // its last value where no ";" follows it).
  const std::string value = LineValue(slot, indicator);
  if (kind_ == kComment || value.empty()) return std::nullopt;
  const bool first = slot == 0, last = slot == ArgCount() - 1 && !kKinds[kind_].semicolon;
  const auto dropped = [](char c) { return is_step_blank(static_cast<unsigned char>(c)); };
  if (first && dropped(value.front())) return EdgeRefusal(rule.name, "begin", value.front());
  if (last && dropped(value.back())) return EdgeRefusal(rule.name, "end", value.back());
  return std::nullopt;
}

bool CScriptCommand::Check() const {
  std::string m = CheckMessage();
  if (m.empty()) return true;
  plat::message_box(m, "quillet", plat::MB_OK | plat::MB_ICONEXCLAMATION);
  return false;
}

bool CScriptCommand::HasProtectedText() const {
  return kind_ == kHostSend && args_[1].compare(0, 2, "~^") == 0;
}

std::string CScriptCommand::DisplayText() const {
  const auto& a = args_;
  switch (kind_) {
    case kLabel: return a[0] + ":";
    case kGoto: return "goto " + a[0];
    case kOnFail: return "On failure goto " + a[0];
    case kEquals: return fmt("If %s = [%s] goto %s", {a[0], a[1], a[2]});
    case kIf: return fmt("If %s %s [%s] goto %s", {a[0], a[1], a[2], a[3]});
    case kSetVar: return fmt("%s = [%s]", {a[0], a[1]});
    case kChangeVar: return fmt("%s = %s %s %s", {a[0], a[0], a[1], a[2]});
    case kConcat: return fmt("Add '%s' to the end of %s", {a[1], a[0]});
    case kInsert: return fmt("Add '%s' to the start of %s", {a[1], a[0]});
    case kSession: return "Start normal host screen processing";
    case kHostOn: return "Establish communications with the host";
    case kHostOff: return "Disconnect communications with the host";
    case kHostScan: return fmt("If [%s] is found on host rows %s-%s, goto %s", {a[2], a[0], a[1], a[3]});
    case kHostUpdate: return fmt("Wait %s half seconds for a host update", {a[0]});
    case kHostSend:
      return fmt("Fill host field %s with [%s]. Send %s key",
                 {a[0], HasProtectedText() ? std::string(kProtectedShown) : a[1], a[2]});
    case kHostCopy:
      return fmt("Copy %s character(s) from row %s, column %s into %s", {a[2], a[0], a[1], a[3]});
    case kHostState: return fmt("If host state = [%s] goto %s", {a[0], a[1]});
    case kSettle: return fmt("Ignore host screen updates for %s tenths of a second", {a[0]});
    case kTermEnable: return "Initialize terminal communications";
    case kTermClear: return "Clear the terminal screen";
    case kTermDisplay: return fmt("Display [%s] on terminal row %s", {a[1], a[0]});
    case kTermInput: return fmt("Prompt for %s at row %s, col %s. %s characters", {a[0], a[1], a[2], a[3]});
    case kTermNoEcho:
      return fmt("Prompt for %s at row %s, col %s. %s hidden characters", {a[0], a[1], a[2], a[3]});
    case kTermWait: return "Wait for input on the terminal";
    case kTermLogoff: return "Log the terminal off of the RF network";
    case kTermBeep: return fmt("Beep %s time(s)", {a[0]});
    case kExit: return a[0] == "fail" ? "Exit (fail)" : "Exit";
    case kSleep: return fmt("Sleep for %s second(s)", {a[0]});
    case kVarChar: return fmt("Variable indicator is '%s'", {a[0]});
    case kLog: return fmt("Log [%s]", {a[0]});
    case kComment: return "# " + a[0];
    default: return {};
  }
}

std::string CScriptCommand::LineText(char indicator) const {
  if (kind_ < 0 || kind_ >= kScriptCommandCount) return {};
  const std::string keyword = ScriptCommandTable[kind_].keyword;
  if (kind_ == kComment) return "# " + args_[0];
  if (kind_ == kExit) return args_[0] == "fail" ? "exit fail" : "exit";
  const int n = ArgCount();
  if (n == 0) return keyword;
  std::string line = keyword + " ";
  for (int i = 0; i < n; ++i) {
    if (i) line += ",";
    line += LineValue(i, indicator);
  }
  if (kKinds[kind_].semicolon) line += ";";
  return line;
}

std::string CScriptCommand::LineValue(int slot, char indicator) const {
  std::string v = args_[size_t(slot)];
  const int control = Control(slot);
  if (control == IDC_PROMPT_VARIABLE) {
    if (auto c = VariableChar(v)) v = std::string(1, *c);
  } else if (control == IDC_PROMPT_TEXT_OR_VAR) {
    if (auto c = VariableChar(v)) v = std::string{indicator, *c};
  }
  if (v.empty()) v = kind_ == kIf && slot == 2 ? "NULL" : "-";
  return v;
}

std::string CScriptCommand::FileLine(char indicator) const {
  std::string line = LineText(indicator);
  if (kind_ != kLabel && kind_ != kComment && line.size() < kScriptLineMax)
    line.insert(0, std::min(kScriptIndent, kScriptLineMax - line.size()), ' ');
  return line;
}

std::optional<char> CScriptCommand::SetsIndicator() const {
  if (kind_ == kVarChar && !args_[0].empty()) return args_[0][0];
  return std::nullopt;
}

void CScriptCommand::AssignArguments(const std::array<std::string, 4>& texts) {
  for (int i = 0; i < ArgCount(); ++i) {
    const std::string& t = texts[size_t(i)];
    // A Host Send text typed as "~^" and a plain text is stored protected;
    // the protected text shown unchanged stays as it is.
    if (kind_ == kHostSend && i == 1 && t.compare(0, 2, "~^") == 0) {
      if (t != args_[1]) args_[1] = model_->Protect(t.substr(2));
      continue;
    }
    args_[size_t(i)] = t;
  }
}

CKeptLine::CKeptLine(CScriptModel* model, std::string text, size_t source, std::optional<char> sets)
    : CScriptCommand(model, -1), text_(std::move(text)), sets_(sets) {
  source_ = source;
}

// ---- Model --------------------------------------------------------------------

void CScriptModel::Clear() {
  commands.clear();
  file_ = plat::KeptLines();
  encoding_ = TextEncoding::unknown;
}

std::unique_ptr<CScriptCommand> CScriptModel::Create(int kind) {
  return std::make_unique<CScriptCommand>(this, kind);
}

int CScriptModel::IndexOf(const CScriptCommand* command) const {
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].get() == command) return int(i);
  return -1;
}

char CScriptModel::IndicatorAt(const CScriptCommand* command) const {
  char c = '$';
  for (const auto& cmd : commands) {
    if (cmd.get() == command) break;
    if (auto set = cmd->SetsIndicator()) c = *set;
  }
  if (command && command->Kind() == kVarChar)
    if (auto set = command->SetsIndicator()) c = *set;
  return c;
}

std::vector<std::string> CScriptModel::Labels() const {
  std::vector<std::string> labels;
  for (const auto& cmd : commands)
    if (cmd->Kind() == kLabel) labels.push_back(cmd->Arg(0));
  std::sort(labels.begin(), labels.end());
  return labels;
}

bool CScriptModel::AsRead(const CScriptCommand& command, char indicator) const {
  if (command.source_ == plat::KeptLines::npos) return false;
  return command.Kind() < 0 || command.LineText(indicator) == command.read_line_;
}

namespace {

using Reading = std::vector<dialog_line_reading>;

// How the terminal reads a line of the file (its text and whether the file
// ends it), as its text-mode reader gives it: piece by piece, what the step
// runs and what a jump's label search finds.
Reading interpreter_reading(std::string_view text, bool ended) {
  std::string line(text);
  if (ended) line += '\n';
  return dialog_read_pieces(line);
}

// Whether the step runs a piece as nothing: it skips it, or runs a `label`
// (whatever its name), or a word it looks up as the empty verb (the last
// character of a last line without its end, cut away).
bool runs_nothing(const dialog_line_reading& r) {
  return r.how == dialog_line_reading::kind::skipped ||
         (r.how == dialog_line_reading::kind::runs && (r.verb == "label" || r.verb.empty()));
}

// Whether the terminal reads two lines alike: piece by piece, a jump's label
// search finds the same label, and the step runs the same verb with the same
// argument, or nothing in both.
bool reads_alike(const Reading& a, const Reading& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].label != b[i].label) return false;
    if (!(a[i] == b[i]) && !(runs_nothing(a[i]) && runs_nothing(b[i]))) return false;
  }
  return true;
}

// The indicator a line sets: its last piece that the step runs as
// `parmchar` with an argument.
std::optional<char> indicator_set(const Reading& reading) {
  std::optional<char> sets;
  for (const dialog_line_reading& r : reading)
    if (r.how == dialog_line_reading::kind::runs && r.verb == "parmchar" && !r.arg.empty()) sets = r.arg[0];
  return sets;
}

// The text to write, with a line end, for a line the file gave without one,
// so that the terminal reads it as it read it there. The step cuts the last
// character of every line it reads, the "\n" as a rule: a last line without
// an end loses a character of its own text. A jump's label search keeps that
// character. Where the end makes no difference (a comment, a blank at the
// end, a label) the text stays as it is; else it loses that character, which
// also keeps a line the step reads in pieces cut at the same places. Where
// neither reads alike (the search finds a label on one of the two and the
// step reads a word it does not know on the other: "label" alone, or
// "label" and one more letter), the text stays whole: the search keeps what
// it found, and the step runs nothing there either way (a label, or a word
// it does not know, which it logs and passes over).
std::string ended_as_read(const std::string& text) {
  const Reading open = interpreter_reading(text, false);
  if (text.empty() || reads_alike(interpreter_reading(text, true), open)) return text;
  std::string cut = text.substr(0, text.size() - 1);
  if (reads_alike(interpreter_reading(cut, true), open)) return cut;
  return text;
}

}  // namespace

void CScriptModel::ReadLine(size_t index, char& indicator) {
  const std::string& text = file_.text(index);
  const size_t start = text_start(text);
  if (start == std::string_view::npos) return;
  const Reading reading = interpreter_reading(text, !file_.end(index).empty());
  const std::optional<char> sets = indicator_set(reading);

  // The command the editor reads, when it reads as the terminal does.
  std::string_view rest = std::string_view(text).substr(start);
  int kind = -1;
  for (int k = 0; k < kScriptCommandCount && kind < 0; ++k)
    if (rest.starts_with(ScriptCommandTable[k].keyword)) kind = k;
  if (kind >= 0 && reading.size() == 1) {
    const size_t skip = std::string_view(ScriptCommandTable[kind].keyword).size() + 1;
    auto cmd = Create(kind);
    if (cmd->ReadArguments(skip < rest.size() ? rest.substr(skip) : std::string_view(), indicator)) {
      const std::string line = cmd->LineText(indicator);
      const bool same = kind == kComment ? rest == line : reads_alike(interpreter_reading(line, true), reading);
      if (same) {
        cmd->source_ = index;
        cmd->read_line_ = line;
        cmd->before_ = cmd->args_;
        commands.push_back(std::move(cmd));
        if (sets) indicator = *sets;
        return;
      }
    }
  }
  commands.push_back(std::make_unique<CKeptLine>(this, text, index, sets));
  if (sets) indicator = *sets;
}

void CScriptModel::ReadText(std::string_view data) {
  Clear();
  file_ = plat::KeptLines(data, "\r\n");
  encoding_ = EncodingOf(data);
  char indicator = '$';
  for (size_t i = 0; i < file_.size(); ++i) ReadLine(i, indicator);
}

std::string CScriptModel::NewScriptText() const {
  std::string out;
  char ind = '$';
  for (const auto& cmd : commands) {
    out += cmd->FileLine(ind) + "\r\n";
    if (auto set = cmd->SetsIndicator()) ind = *set;
  }
  return out + "\r\n";
}

std::vector<bool> CScriptModel::StayingCommands() const {
  // The longest run, in script order, whose lines rise in the file.
  const size_t n = commands.size();
  std::vector<size_t> tails, prev(n, plat::KeptLines::npos);
  for (size_t i = 0; i < n; ++i) {
    const size_t src = commands[i]->source_;
    if (src == plat::KeptLines::npos) continue;
    auto at = std::lower_bound(tails.begin(), tails.end(), src,
                               [&](size_t k, size_t line) { return commands[k]->source_ < line; });
    if (at != tails.begin()) prev[i] = *(at - 1);
    if (at == tails.end()) tails.push_back(i);
    else *at = i;
  }
  std::vector<bool> stays(n, false);
  for (size_t k = tails.empty() ? plat::KeptLines::npos : tails.back(); k != plat::KeptLines::npos; k = prev[k])
    stays[k] = true;
  return stays;
}

void CScriptModel::PlaceCommands(plat::KeptLines& out, const std::vector<bool>& stays) const {
  const size_t n = commands.size();
  // New and moved lines go after the staying line before them; those
  // before the first staying line go right before it (after the lines that
  // lead the file).
  size_t anchor = plat::KeptLines::npos;
  for (size_t i = 0; i < n; ++i)
    if (stays[i]) {
      anchor = commands[i]->source_ - 1;  // npos for the file's first line
      break;
    }
  // The file's last line when the file gives it no end: written with one
  // (a line follows it, it moved, or the user changed it), it is written so
  // that the interpreter reads it as the editor means it.
  const size_t open = file_.end(file_.size() - 1).empty() ? file_.size() - 1 : plat::KeptLines::npos;
  bool open_followed = false, open_as_read = false;
  char ind = '$';
  for (size_t i = 0; i < n; ++i) {
    const CScriptCommand& cmd = *commands[i];
    const bool as_read = AsRead(cmd, ind);
    if (stays[i]) {
      if (as_read) {
        open_as_read = open_as_read || cmd.source_ == open;
      } else if (cmd.source_ == open) {
        // In the editor's form, ended: the step reads the line whole.
        out.erase(open);
        out.insert_after(open, cmd.FileLine(ind));
      } else {
        out.replace(cmd.source_, cmd.FileLine(ind));
      }
      anchor = cmd.source_;
    } else {
      open_followed = open_followed || (anchor == open && anchor != plat::KeptLines::npos);
      std::string line = !as_read              ? cmd.FileLine(ind)
                         : cmd.source_ == open ? ended_as_read(file_.text(open))
                                               : file_.text(cmd.source_);
      out.insert_after(anchor, std::move(line));
    }
    if (auto set = cmd.SetsIndicator()) ind = *set;
  }
  if (open_followed && open_as_read) out.replace(open, ended_as_read(file_.text(open)));
}

std::string CScriptModel::WriteText() const {
  if (file_.empty()) return NewScriptText();
  const std::vector<bool> stays = StayingCommands();
  plat::KeptLines out = file_;
  // Lines of entries that were deleted or moved leave their place.
  std::vector<bool> staying_line(file_.size(), false);
  for (size_t i = 0; i < commands.size(); ++i)
    if (stays[i]) staying_line[commands[i]->source_] = true;
  for (size_t line = 0; line < file_.size(); ++line)
    if (!staying_line[line] && text_start(file_.text(line)) != std::string_view::npos) out.erase(line);
  PlaceCommands(out, stays);
  return out.bytes();
}

bool CScriptModel::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  ReadText(data);
  return true;
}

bool CScriptModel::WriteFile(const std::string& path, std::error_code& ec) {
  return plat::replace_file(path, WriteText(), ec);
}

std::string CScriptModel::Protect(const std::string& plain) const {
  if (protect_key.empty() || dialog_set_secret_key_text(protect_key.c_str()) != 0)
    dialog_set_secret_key(dialog_secret_key{});
  return dialog_scramble(plain.c_str());
}
