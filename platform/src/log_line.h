// Internals shared by the machine's line logs (the box log of msgbox.cpp,
// the process log of process.cpp) and the window records of window.cpp: one
// time format, one escape for fields, one append that keeps the lines of
// several processes whole. Not installed.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace plat::detail {

// The device's local time "YYYY-MM-DD HH:MM:SS.mmm".
std::string local_time_text();
// "\" , tab, CR and LF written as "\\", "\t", "\r", "\n", so that a field
// never breaks a tab-separated line.
std::string escape_field(std::string_view s);
// The inverse of escape_field.
std::string unescape_field(std::string_view s);
// Appends `line` (with its line end) to `path`, whole or not at all, under
// the file's lock (append_file), creating the file when missing: a file of
// the machine's state, 0644 at the most whatever the umask, and the machine
// owner's when root made it. False when it cannot be written.
bool append_log_line(const std::filesystem::path& path, std::string_view line);

}  // namespace plat::detail
