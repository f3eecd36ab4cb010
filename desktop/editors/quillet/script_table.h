// The script command table and the vocabularies of script files (`.cmd`).
//
// ScriptCommandTable lists the 31 commands of the script editor in the order
// of its command list, each as {display name, keyword, description}, ended
// by an empty row: the display name names the command kind inside the
// editor, the keyword starts the command's line in the file, the
// description is shown under the command list.
//
// Variables: a script has 36 variables, which the editor names "var00" to
// "var35", and the entry variable "varEntry". In a file each is one
// character: "0"-"9", "a"-"z" (var10 is "a") and "*". VariableChar and
// VariableName convert between the two forms.
//
// The choice lists of the prompts (operators of If, Change Var, keys of
// Host Send, the ends of Exit) are given in the order the editor lists them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ScriptCommandRow {
  const char* display;
  const char* keyword;
  const char* description;
};

// 31 rows and the empty row that ends the table.
extern const ScriptCommandRow ScriptCommandTable[32];
constexpr int kScriptCommandCount = 31;

// Command kinds: the index of the kind's row in ScriptCommandTable.
enum ScriptKind : int {
  kLabel, kGoto, kOnFail, kEquals, kIf, kSetVar, kChangeVar, kConcat, kInsert, kSession,
  kHostOn, kHostOff, kHostScan, kHostUpdate, kHostSend, kHostCopy, kHostState, kSettle,
  kTermEnable, kTermClear, kTermDisplay, kTermInput, kTermNoEcho, kTermWait, kTermLogoff,
  kTermBeep, kExit, kSleep, kVarChar, kLog, kComment,
};

// The row of a display name; -1 when no row has it.
int ScriptKindOf(std::string_view display);

// The 37 variable names the prompts offer: "var00" to "var35", "varEntry".
const std::vector<std::string>& ScriptVariableNames();
// "var12" -> 'c', "varEntry" -> '*'; nullopt for any other text.
std::optional<char> VariableChar(std::string_view name);
// 'c' -> "var12", '*' -> "varEntry"; nullopt for any other character.
std::optional<std::string> VariableName(char c);

// Operators of If ("=", "!=", "$=", "$!=", "<", ">").
const std::vector<std::string>& CompareOperators();
// Operators of Change Var ("+", "-").
const std::vector<std::string>& ModifyOperators();
// Keys of Host Send ("enter", "tab", "pf1" ... "noop").
const std::vector<std::string>& HostSendKeys();
// Ends of Exit ("normal", "fail").
const std::vector<std::string>& ExitChoices();
