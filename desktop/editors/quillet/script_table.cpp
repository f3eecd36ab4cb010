// The script command table and the vocabularies (see script_table.h).
#include "script_table.h"

#include <cstdio>

// Holds the fixed vocabulary of script files and converts between the editor's names and the
// file's spelling. A row's position in the table is its command kind, so the rows must stay in the
// order of the ScriptKind enum; moving one alone would give its kind another keyword. The variable
// conversions are inverses of each other over 37 names. The name lists are built on first call and
// returned by reference to one shared, constant vector.
const ScriptCommandRow ScriptCommandTable[32] = {
    {"Label", "label", "Identifies a position in the script"},
    {"Goto", "goto", "Sends control to the label specified"},
    {"On Fail", "onfail", "Label to goto when an error occurs"},
    {"Equals", "equal", "Does a variable match a value"},
    {"If", "compare", "Compare a variable and a value"},
    {"Set Var", "setparm", "Sets the value of a variable"},
    {"Change Var", "modify", "Adds to or subtacts from a variable"},
    {"Concat", "concat", "Adds a string to the end of a variable"},
    {"Insert", "insert", "Adds a string to the start of a variable"},
    {"Session", "session", "Starts standard host screen processing"},
    {"Host On", "host on", "Establishes a connection with the host"},
    {"Host Off", "host off", "Disconnects from the host"},
    {"Host Scan", "host scan", "Search for text on the host screen"},
    {"Host Update", "host update", "Waits for host screen to update"},
    {"Host Send", "host send", "Sends data to the host"},
    {"Host Copy", "host copy", "Copy text from the host screen"},
    {"Host State", "host state", "Get the state of the host connection"},
    {"Settle", "settle", "Ignore host screen updates"},
    {"Term Enable", "term enable", "Initializes terminal communications"},
    {"Term Clear", "term clear", "Clears the terminal screen"},
    {"Term Display", "term display", "Displays data on the terminal screen"},
    {"Term Input", "term input", "Prompts for input on the terminal"},
    {"Term No Echo", "term noecho", "Prompts for hidden input on the terminal"},
    {"Term Wait", "term wait", "Waits for input on the terminal"},
    {"Term Logoff", "term logoff", "Logs the terminal off the RF network"},
    {"Term Beep", "term beep", "Sounds the terminal speaker"},
    {"Exit", "exit", "Terminate the script"},
    {"Sleep", "sleep", "Causes script execution to pause"},
    {"Var Char", "parmchar", "Sets the variable indicator character"},
    {"Log", "log", "Write a message to the debug log file"},
    {"Comment", "#", "Puts a note in the script"},
    {"", "", ""},
};

// Exact, case-sensitive search. The loop stops before the empty end row, so an empty name gives -1
// and not 31.
int ScriptKindOf(std::string_view display) {
  for (int i = 0; i < kScriptCommandCount; ++i)
    if (display == ScriptCommandTable[i].display) return i;
  return -1;
}

const std::vector<std::string>& ScriptVariableNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    char b[16];
    // The two-digit padding gives "var05", not "var5", which VariableChar needs. Index i holds
    // variable i, which VariableName relies on.
    for (int i = 0; i < 36; ++i) {
      std::snprintf(b, sizeof b, "var%02d", i);
      v.push_back(b);
    }
    // Comes last, at index 36, so that the numbered names keep their own indexes.
    v.push_back("varEntry");
    return v;
  }();
  return names;
}

std::optional<char> VariableChar(std::string_view name) {
  if (name == "varEntry") return '*';
  // The length test comes first, so the digits at positions 3 and 4 exist when they are read;
  // "var5" and "var005" are refused.
  if (name.size() != 5 || name.substr(0, 3) != "var") return std::nullopt;
  char d1 = name[3], d2 = name[4];
  if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9') return std::nullopt;
  int n = (d1 - '0') * 10 + (d2 - '0');
  // 35 is the last number with a letter: 35 + 87 = 122, 'z'.
  if (n > 35) return std::nullopt;
  return n < 10 ? char('0' + n) : char(n + 87);  // var10 is 'a' (97)
}

std::optional<std::string> VariableName(char c) {
  if (c == '*') return std::string("varEntry");
  int n;
  if (c >= '0' && c <= '9') n = c - '0';
  else if (c >= 'a' && c <= 'z') n = c - 87;
  else return std::nullopt;
  return ScriptVariableNames()[size_t(n)];
}

const std::vector<std::string>& CompareOperators() {
  static const std::vector<std::string> v = {"=", "!=", "$=", "$!=", "<", ">"};
  return v;
}

const std::vector<std::string>& ModifyOperators() {
  static const std::vector<std::string> v = {"+", "-"};
  return v;
}

const std::vector<std::string>& HostSendKeys() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> k = {"enter", "tab"};
    // Puts "pf1" at index 2 and "pf24" at index 25, after "enter" and "tab".
    for (int i = 1; i <= 24; ++i) k.push_back("pf" + std::to_string(i));
    for (const char* n : {"fexit", "baktab", "field_minus", "field_plus", "rollup", "rolldn", "dup", "sysreq", "reset",
                          "clear", "home", "attn", "pa1", "pa2", "pa3", "eof", "noop"})
      k.push_back(n);
    return k;
  }();
  return v;
}

const std::vector<std::string>& ExitChoices() {
  // These are the editor's words: the file form of "normal" is a bare "exit".
  static const std::vector<std::string> v = {"normal", "fail"};
  return v;
}
