// The script model of the script editor: an ordered list of commands (the
// variable indicator in force at each follows from the lines before it),
// read from and written to a `.cmd` file.
//
// A command has a kind (a row of ScriptCommandTable), four argument values
// in the editor's form (variables named var00 to var35 and varEntry), the
// prompt control of each argument (0: not used; the control says what kind
// of argument it is) and its prompt text. It reads its arguments from the
// text of a file line, shows its prompts on the form, checks its values,
// gives the text of its line in the script list and its line in the file.
//
// Reading (ReadText): the script keeps the file as its own lines
// (plat::KeptLines). Each line that is not empty or blank becomes an entry
// of the script: a command when the editor's command list reads it exactly
// as the terminal's interpreter does, else a kept line shown as it stands.
// The editor reads a line as a command of the first row of the table whose
// keyword begins it (after leading white space), its arguments one
// character after the keyword, up to four fields separated by "," and ended
// by ";" or an empty field, "-" the empty value, variables in the value form
// of the indicator in force. The line is that command only when the line the
// editor would write for it reads, by the interpreter's own reading
// (dialog_read_pieces), as the same verb with the same argument and as the
// same label to a jump's search (a label's name counts for the search
// alone: the step runs a label as nothing); a comment
// only when it is written the same. Any other line (an unknown verb, a verb
// that merely begins like a keyword, missing fields the editor would fill
// with defaults, a ";" the interpreter reads as part of the argument, a line
// longer than the 98 characters the terminal reads at once, a variable or
// choice the prompts cannot show) is a kept line. The indicator follows the
// interpreter's reading of every `parmchar` line, kept or not.
//
// Writing (WriteText): a script read from a file gives the file back: every
// line the user did not change, shown or not (blank lines, kept lines,
// commands whose line would be written the same), comes back byte for byte
// in its place with its own line end; a deleted entry takes its line away; a
// moved entry takes its own text to its new place; a command the user added
// or changed (or whose variables an indicator change re-spells) is written
// in the editor's form at its place. The interpreter's step cuts the last
// character of every line it reads (its end, as a rule), so a last line the
// file gives without an end reads one character short to the step, while a
// jump's label search reads it whole. Where a save must end that line (a
// line now follows it, or it moved) it is written so that both read it as
// they read it there: as the step read it, that character gone, unless the
// end makes no difference to the reading, or the line is a label to the
// search (then it stays whole: the step runs a label as nothing). Changed,
// it is written ended in the editor's form. Every line the user did not
// change reads the same, to the step and to the label search, before and
// after the save. A new script (and an empty file) is written in the editor's
// form: each command's line, CR LF, and one more, empty line at the end.
//
// The editor's form of a line: the arguments converted to the file form (a
// variable becomes its character, a text-or-variable that names a variable
// becomes the indicator in force and the character, an empty value "-"), in
// the line of the kind, with five leading blanks unless it is a `label` or
// `#` line; the blanks are fewer when five would make the line longer than
// the 98 characters the terminal reads as one line. A longer line is
// refused by the check.
//
// Values are the file's bytes, whatever their encoding: the window shows
// them as every dialog does (FieldText: bytes that are no UTF-8 as Latin-1
// characters) and gives back the bytes of what the user did not type; typed
// text goes in the value's encoding (the file's, for a value without one).
//
// Kept lines are listed in grey and move and delete like commands. A command
// read from the file that would still be written as read is not checked:
// its line is the file's.
//
// Values the file form needs beyond that:
//   - If compares with the empty text when the file says "NULL" (the
//     terminal compares "-" literally there), so an empty If value is
//     written as "NULL" and a "-" in it stays "-";
//   - the "-" operator of Change Var and a Var Char of "-" stay "-";
//   - Exit is "exit" or "exit fail";
//   - a Host Send text typed as "~^" and a plain text is stored protected
//     (the engine's scrambling with the site's key, ProtectedKey below); a
//     protected text read from a file is kept as it is, and neither is shown
//     in the clear.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/kept_lines.h"
#include "script_table.h"

// The encodings of a value's text (field_text.h).
enum class TextEncoding : uint8_t;

// Prompt controls of the form, by the kind of argument they take.
enum : int {
  IDC_PROMPT_VARIABLE = 1113,   // drop-down list of the variables
  IDC_PROMPT_TEXT_OR_VAR = 1121,  // combo of the variables with an edit
  IDC_PROMPT_LABEL = 1114,      // sorted combo of the script's labels with an edit
  IDC_PROMPT_TEXT = 1115,       // edit
  IDC_PROMPT_NUMBER1 = 1116,    // edits with a spinner
  IDC_PROMPT_NUMBER2 = 1117,
  IDC_PROMPT_NUMBER3 = 1118,
  IDC_PROMPT_CHOICE = 1119,     // drop-down list of the kind's choices
};

// The longest line the terminal reads whole, and the longest label it keeps.
constexpr size_t kScriptLineMax = 98;
constexpr size_t kScriptLabelMax = 39;
// The longest field of a line's arguments the editor reads.
constexpr size_t kScriptFieldMax = 99;
// The editor's indentation of a command line.
constexpr size_t kScriptIndent = 5;

class CScriptModel;

// What a command needs of the form to show its prompts: the choice list
// (filled first), then one call per argument that is used.
class IPromptPanel {
 public:
  virtual ~IPromptPanel() = default;
  virtual void HidePrompts() = 0;
  virtual void FillChoices(const std::vector<std::string>& choices) = 0;
  virtual void ShowPrompt(int slot, int control, const std::string& prompt, const std::string& value) = 0;
};

class CScriptCommand {
 public:
  // A command of `kind` with the kind's defaults.
  CScriptCommand(CScriptModel* model, int kind);
  virtual ~CScriptCommand() = default;

  // The kind's row in ScriptCommandTable; -1 for a kept line.
  int Kind() const { return kind_; }
  // The display name of the kind ("" for a kept line).
  std::string KindName() const;
  const std::string& Arg(int slot) const { return args_[size_t(slot)]; }
  const std::array<std::string, 4>& Args() const { return args_; }
  int Control(int slot) const;
  std::string Prompt(int slot) const;
  int ArgCount() const;

  // Reads the arguments from the text after the keyword (the character
  // right after it already skipped, the line end gone), with the indicator
  // in force at the line. False when the line cannot be held as this
  // command (it is then kept as it stands).
  virtual bool ReadArguments(std::string_view text, char indicator);
  // Fills and shows the prompts of the arguments.
  virtual void ShowPrompts(IPromptPanel& panel) const;
  // Empty when the values are fine, else the message that says why not.
  // Beside the kind's own checks, a value the user changed is refused,
  // with its field named by its prompt, where the terminal would read it
  // otherwise: a "," or ";" (the end of a field) in any but a comment, a
  // line end or NUL in any, a blank or a character outside ASCII where the
  // step drops it (the start of the argument, and the end of a line
  // without ";"), a label name longer than 39 characters, a typed
  // character that the value's encoding (Latin-1 text) lacks.
  virtual std::string CheckMessage() const;
  // Checks, and shows the message in a box on failure.
  bool Check() const;
  // The text of the command's line in the script list (without the
  // indentation the list adds).
  virtual std::string DisplayText() const;
  // The line in the editor's form with the indicator in force at it
  // (without the indentation; see FileLine).
  virtual std::string LineText(char indicator) const;
  // Argument `slot` in the file form of its line, with the indicator in
  // force at the line.
  std::string LineValue(int slot, char indicator) const;
  // The line as the editor writes it: five blanks in front unless it is a
  // `label` or `#` line, fewer when five would pass kScriptLineMax.
  virtual std::string FileLine(char indicator) const;
  // The indicator that the interpreter takes from this line, if it sets one.
  virtual std::optional<char> SetsIndicator() const;
  // Takes the texts of the four prompt controls as the argument values.
  virtual void AssignArguments(const std::array<std::string, 4>& texts);

  // True when the Host Send text is a protected one.
  bool HasProtectedText() const;

  // The index of the command's line in the file as read; npos for a
  // command the user added.
  size_t SourceLine() const { return source_; }

 protected:
  friend class CScriptModel;
  CScriptModel* model_;
  int kind_;
  std::array<std::string, 4> args_;
  size_t source_ = plat::KeptLines::npos;
  // The command's LineText when it was read.
  std::string read_line_;
  // The argument values as read (or, for a command the user added, the
  // kind's defaults): the check refuses only what changed.
  std::array<std::string, 4> before_;

 private:
  // Why argument `slot` cannot be written as it stands (see CheckMessage);
  // nullopt when the terminal reads it as it is.
  std::optional<std::string> ArgumentRefusal(int slot, char indicator) const;
};

// A line of the file that no command of the editor reads as the
// interpreter does, kept as it stands.
class CKeptLine : public CScriptCommand {
 public:
  // `sets`: the indicator the interpreter takes from the line, if any.
  CKeptLine(CScriptModel* model, std::string text, size_t source, std::optional<char> sets);
  const std::string& Text() const { return text_; }
  bool ReadArguments(std::string_view, char) override { return true; }
  void ShowPrompts(IPromptPanel& panel) const override { panel.HidePrompts(); }
  std::string CheckMessage() const override { return {}; }
  std::string DisplayText() const override { return text_; }
  std::string LineText(char) const override { return text_; }
  std::string FileLine(char) const override { return text_; }
  std::optional<char> SetsIndicator() const override { return sets_; }
  void AssignArguments(const std::array<std::string, 4>&) override {}

 private:
  std::string text_;
  std::optional<char> sets_;
};

class CScriptModel {
 public:
  // The commands, in order; the model owns them.
  std::vector<std::unique_ptr<CScriptCommand>> commands;
  // The site's key for protected texts: six hexadecimal digits, or empty
  // (or malformed) for the built-in key.
  std::string protect_key;

  // Deletes every command and forgets the file read.
  void Clear();
  // A new command of `kind` with its defaults (not yet in the script).
  std::unique_ptr<CScriptCommand> Create(int kind);
  // Position of a command; -1 when it is not in the script.
  int IndexOf(const CScriptCommand* command) const;
  // The indicator in force at a command: "$", or what the last line before
  // it that sets one (a Var Char, or a kept `parmchar` line) set; a Var
  // Char's own.
  char IndicatorAt(const CScriptCommand* command) const;
  // The names of the script's labels, sorted.
  std::vector<std::string> Labels() const;
  // True for a command read from the file whose line would be written as
  // it was read (a kept line, or a command the user did not change), with
  // `indicator` in force at it (IndicatorAt).
  bool AsRead(const CScriptCommand& command, char indicator) const;

  // Empties the script and reads the text of a file into it.
  void ReadText(std::string_view data);
  // The text of the file for the script.
  std::string WriteText() const;
  // By path: false when the file cannot be read or written (why in `ec`).
  bool ReadFile(const std::string& path);
  bool WriteFile(const std::string& path, std::error_code& ec);

  // The protected form of a plain text ("~^" and hexadecimal digits), made
  // with the engine's scrambling and `protect_key`.
  std::string Protect(const std::string& plain) const;

  // The encoding of the file's text (Latin-1 when a byte of it is no UTF-8),
  // which text typed into a value without one of its own takes.
  TextEncoding Encoding() const { return encoding_; }

 private:
  // Reads a line of the file with `indicator` in force there, and makes it
  // the indicator the line leaves in force.
  void ReadLine(size_t index, char& indicator);
  // A new script's text, in the editor's form.
  std::string NewScriptText() const;
  // Which commands read from the file stay where they were: the longest
  // run, in script order, whose lines rise in the file (the others moved).
  std::vector<bool> StayingCommands() const;
  // Puts the commands into `out` (the file's lines, those of deleted and
  // moved entries gone): staying ones in their lines, as read or in the
  // editor's form, new and moved ones after the staying line before them.
  void PlaceCommands(plat::KeptLines& out, const std::vector<bool>& stays) const;

  // The file as read (none for a new script or an empty file).
  plat::KeptLines file_;
  TextEncoding encoding_{};  // unknown
};
