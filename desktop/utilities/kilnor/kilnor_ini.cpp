// kilnor.ini reading (see kilnor_ini.h).
#include "kilnor_ini.h"

#include <fstream>

#include "platform/machine.h"

namespace {

// Carriage returns are dropped only at the end, where a CRLF file read in binary mode leaves one
// on each line. A line of blanks alone comes back empty.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string ProfileString(const std::filesystem::path& path, const std::string& section, const std::string& key,
                          size_t capacity) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string line;
  bool inside = false, seen_section = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[Printer1]" the bracket closes at 9, so the 8 characters from position 1 are the
      // name. Without a closing bracket the rest of the line is the name.
      const std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (inside) return {};  // the first section of the name ended without the key
      inside = !seen_section && plat::name_equal(name, section);
      seen_section = seen_section || inside;
      continue;
    }
    if (!inside) continue;
    const size_t eq = line.find('=');
    // The split is at the first "=", so a value may itself contain more of them. Lines without one
    // are skipped.
    if (eq == std::string::npos || !plat::name_equal(trim(line.substr(0, eq)), key)) continue;
    std::string value = trim(line.substr(eq + 1));
    // Trimming came first, so blanks inside the quotes survive. The size check keeps a value that
    // is a single quote character from matching itself as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The cut follows the unquoting, so the quotes don't count towards the capacity.
    if (value.size() > capacity) value.resize(capacity);
    return value;
  }
  return {};
}

std::vector<std::string> KilnorIni::ModelTitles() const {
  std::vector<std::string> titles;
  for (int i = 1; i <= kIniMaxNumbered; ++i) {
    std::string t = ProfileString(path_, "Printer" + std::to_string(i), "Title", kIniTextCapacity);
    // Stopping at the first gap keeps position and section number in step: titles[0] is always
    // "Printer1", which the index + 1 in the other methods relies on.
    if (t.empty()) break;
    titles.push_back(std::move(t));
  }
  return titles;
}

// Any drive number other than 1 reads the second tag.
std::string KilnorIni::DriveTag(int model_index, int drive) const {
  return ProfileString(path_, "Printer" + std::to_string(model_index + 1), drive == 1 ? "Disk1Tag" : "Disk2Tag",
                       kIniTextCapacity);
}

int KilnorIni::InstructionsId(int model_index) const {
  const std::string v = ProfileString(path_, "Printer" + std::to_string(model_index + 1), "InstSet", kIniTextCapacity);
  // Only the exact text "2" selects 109; a missing entry or "02" gives 108.
  return v == "2" ? 109 : 108;
}

KilnorDrive KilnorIni::Drive(const std::string& tag) const {
  KilnorDrive d;
  d.section = tag;
  if (tag.empty()) return d;
  d.title = ProfileString(path_, tag, "Title", kIniTextCapacity);
  // A hidden drive keeps its section name but gets no texts.
  if (d.title.empty()) return d;
  for (int i = 1; i <= kIniMaxNumbered; ++i) {
    std::string t = ProfileString(path_, tag, "Text" + std::to_string(i), kIniTextCapacity);
    if (t.empty()) break;
    d.texts.push_back(std::move(t));
  }
  return d;
}

std::string KilnorIni::Image(const std::string& tag, int index) const {
  // Valid indexes are 0 to 98, which read "Image1" to "Image99".
  if (tag.empty() || index < 0 || index >= kIniMaxNumbered) return {};
  return ProfileString(path_, tag, "Image" + std::to_string(index + 1), kIniImageCapacity);
}

std::vector<std::string> KilnorIni::ModelImages(int model_index) const {
  std::vector<std::string> images;
  if (model_index < 0) return images;
  for (int drive = 1; drive <= 2; ++drive) {
    const std::string tag = DriveTag(model_index, drive);
    // Unlike the texts, a gap doesn't end the images: with only "Image1" and "Image3" set, both
    // are collected. An image named by both drives is listed twice.
    for (int i = 0; !tag.empty() && i < kIniMaxNumbered; ++i) {
      std::string image = Image(tag, i);
      if (!image.empty()) images.push_back(std::move(image));
    }
  }
  return images;
}

std::string InstructionsText(int id) {
  if (id == 109)
    return "Select the settings on the right.\n\nPower down the Kestro\u00ae.\n\nPress and hold the Fct key.\n\n"
           "Power on the Kestro\u00ae.\n\nRelease Fct key when Tolvix logo is displayed.\n\n"
           "When menu is displayed, select 4. Image Server.\n(You only have 2 seconds to make selection.)";
  return "Select the settings on the right.\n\n\nPower down the Kestro\u00ae.\n\n\nPress and hold the Alt key.\n\n\n"
         "Power on the Kestro\u00ae.";
}
