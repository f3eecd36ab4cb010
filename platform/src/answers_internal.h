// Internals shared by the services that take scripted answers (message boxes
// in msgbox.cpp, file and folder choosers in chooser.cpp): the patterns of
// the answers file named by ZELCE_ANSWERS, reading its rules, and the one
// log line per answered question in "<machine>/.machine/boxes.log".
// Not installed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

// One rule line of the answers file: its three tab-separated fields (the
// third with surrounding blanks removed) and where it stands.
struct AnswerRule {
  std::string first, second, third;
  std::string where;  // "rule <file>:<line>"
};

// Every rule of the answers file in file order (read afresh on each call, so
// that a test may change the rules between questions). Empty when
// ZELCE_ANSWERS is unset or the file cannot be read. Lines that are blank,
// start with "#" or have fewer than three fields are left out.
std::vector<AnswerRule> answer_rules();

// Appends one line to the machine's box log:
//   time<TAB>pid<TAB>program<TAB>caption<TAB>text<TAB>choices<TAB>answer<TAB>how
// with "\", tab, CR and LF of the texts escaped. Written with one append, so
// lines of several processes never mix.
void log_answer(std::string_view caption, std::string_view text, std::string_view choices,
                std::string_view answer, std::string_view how);

}  // namespace plat::detail
