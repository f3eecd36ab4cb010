// The script model of the script editor: an ordered list of commands and
// the variable indicator, read from and written to a `.cmd` file.
//
// A command has a kind (a row of ScriptCommandTable), four argument values
// in the editor's form (variables named var00 to var35 and varEntry), the
// prompt control of each argument (0: not used; the control says what kind
// of argument it is) and its prompt text. It reads its arguments from the
// text of a file line, shows its prompts on the form, checks its values,
// gives the text of its line in the script list and its line in the file.
//
// Writing (WriteText): the indicator is "$" before the first line; each
// command's arguments are converted to the file form (a variable becomes
// its character, a text-or-variable that names a variable becomes the
// indicator and the character, an empty value "-"), the line is built, and
// every line but `label` and `#` lines gets five leading blanks; a Var Char
// line changes the indicator for the lines after it. Lines end in CR LF and
// the file ends with one more, empty line.
//
// Reading (ReadText): the file is read in pieces of at most 255 characters,
// each taken as a line; leading white space is skipped; the first row of
// the table whose keyword begins the rest gives the kind; the arguments
// begin one character after the keyword and are up to four fields of at
// most 99 characters, separated by "," and ended by ";" or an empty field;
// "-" reads as an empty value; the conversion runs backwards with the
// indicator in force at that line.
//
// Lines that the editor has no command for (an unknown verb, `term test`, a
// `filter` line, a variable or choice the prompts cannot show) are kept as
// they stand: the script holds them as kept lines, which are listed in
// grey, move and delete like commands, and are written back unchanged at
// their place. Empty and blank lines are dropped.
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
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "script_table.h"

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
// Reading: pieces of a file line, and fields of a line's arguments.
constexpr size_t kScriptReadPiece = 255;
constexpr size_t kScriptFieldMax = 99;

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
  // right after it already skipped, the line end gone). False when the
  // line cannot be held as this command (it is then kept as it stands).
  virtual bool ReadArguments(std::string_view text);
  // Fills and shows the prompts of the arguments.
  virtual void ShowPrompts(IPromptPanel& panel) const;
  // Empty when the values are fine, else the message that says why not.
  virtual std::string CheckMessage() const;
  // Checks, and shows the message in a box on failure.
  bool Check() const;
  // The text of the command's line in the script list (without the
  // indentation the list adds).
  virtual std::string DisplayText() const;
  // The line in the file with the indicator in force before it (without
  // the five blanks; see FileLine).
  virtual std::string LineText(char indicator) const;
  // The line as written: a Var Char sets the model's indicator first; five
  // blanks in front unless the line is a `label` or `#` line.
  virtual std::string FileLine();
  // Takes the texts of the four prompt controls as the argument values.
  virtual void AssignArguments(const std::array<std::string, 4>& texts);

  // True when the Host Send text is a protected one.
  bool HasProtectedText() const;

 protected:
  CScriptModel* model_;
  int kind_;
  std::array<std::string, 4> args_;
};

// A line the editor has no command for, kept as it stands.
class CKeptLine : public CScriptCommand {
 public:
  CKeptLine(CScriptModel* model, std::string text);
  const std::string& Text() const { return text_; }
  bool ReadArguments(std::string_view) override { return true; }
  void ShowPrompts(IPromptPanel& panel) const override { panel.HidePrompts(); }
  std::string CheckMessage() const override { return {}; }
  std::string DisplayText() const override { return text_; }
  std::string LineText(char) const override { return text_; }
  std::string FileLine() override { return text_; }
  void AssignArguments(const std::array<std::string, 4>&) override {}

 private:
  std::string text_;
};

class CScriptModel {
 public:
  // The commands, in order; the model owns them.
  std::vector<std::unique_ptr<CScriptCommand>> commands;
  // The variable indicator ("$" for a new or emptied script); changes while
  // a file is read or written.
  char indicator = '$';
  // The site's key for protected texts: six hexadecimal digits, or empty
  // (or malformed) for the built-in key.
  std::string protect_key;

  // Deletes every command and sets the indicator to "$".
  void Clear();
  // A new command of `kind` with its defaults (not yet in the script).
  std::unique_ptr<CScriptCommand> Create(int kind);
  // Position of a command; -1 when it is not in the script.
  int IndexOf(const CScriptCommand* command) const;
  // The indicator in force at a command (after the Var Char lines before it).
  char IndicatorAt(const CScriptCommand* command) const;
  // The names of the script's labels, sorted.
  std::vector<std::string> Labels() const;

  // Empties the script and reads the text of a file into it.
  void ReadText(std::string_view data);
  // The text of the file for the script.
  std::string WriteText();
  // By path: false when the file cannot be read or written (why in `ec`).
  bool ReadFile(const std::string& path);
  bool WriteFile(const std::string& path, std::error_code& ec);

  // The protected form of a plain text ("~^" and hexadecimal digits), made
  // with the engine's scrambling and `protect_key`.
  std::string Protect(const std::string& plain) const;

 private:
  void ReadLine(std::string_view piece);
};
