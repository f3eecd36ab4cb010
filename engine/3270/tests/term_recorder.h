// The recording terminal side of the 3270 session tests (term_recorder.cpp):
// what rf_output and rf_step saw.
#pragma once
#include <string>
#include <vector>

struct term_record {
  int outputs = 0;                   // rf_output calls
  int steps = 0;                     // terminal messages taken by rf_step
  std::vector<std::string> screens;  // the 24 host-copy rows at each rf_output
  std::vector<std::string> inputs;   // the host send arguments rf_step ran
};
term_record& term_rec();
// A row of the terminal-side copy of the host screen (control characters blank).
std::string host_copy_row(int row);
