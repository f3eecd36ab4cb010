// The capture document (see emul_doc.h).
#include "emul_doc.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "scn_codec.h"

namespace {

// Boxes carry the program's name as their caption.
std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

}  // namespace

bool CEmulDoc::Serialize(const std::string& path, bool storing) {
  if (storing) {
    std::error_code why;
    std::string text = ScreensText();
    if (!plat::replace_file(path, text, why)) {
      plat::message_box("Error writing file." + plat::cause_line(why), Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return false;
    }
    // The document is now the file it wrote.
    read_ = std::move(text);
    read_entries_ = m_screens.size();
    // A companion that cannot be written is skipped without a word.
    WriteCompanion(path);
    return true;
  }
  if (!ReadScreens(path)) {
    plat::message_box("Error loading file.", Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

std::string CEmulDoc::ScreensText() const {
  std::string out = read_;
  const std::vector<std::string> added(m_screens.begin() + long(std::min(read_entries_, m_screens.size())),
                                       m_screens.end());
  // A last line without its end is ended with a line feed: its reader
  // drops a CR that ends a line, so the line reads as it did.
  if (!added.empty() && !out.empty() && out.back() != '\n') out += '\n';
  return out + scn_file_text(added);
}

bool CEmulDoc::WriteCompanion(const std::string& scn_path) const {
  const std::string sfm = SfmPath(scn_path);
  std::string there;
  // The screen-format editor's project file begins with the length of its
  // first string; the one-line form with its text.
  if (plat::read_file(sfm, there) && !there.empty() && there.rfind("Brevann RF", 0) != 0) return true;
  std::error_code ec;
  return plat::replace_file(sfm, SfmText(m_emulation), ec);
}

bool CEmulDoc::ReadScreens(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::string& e : scn_split(text)) m_screens.push_back(std::move(e));
  read_ = text;
  read_entries_ = m_screens.size();
  return true;
}

void CEmulDoc::AddScreen(std::string entry) {
  m_screens.push_back(std::move(entry));
  SetModifiedFlag(true);
}

std::string CEmulDoc::SfmPath(const std::string& scn_path) {
  const size_t slash = scn_path.find_last_of('/');
  const size_t dot = scn_path.find_last_of('.');
  const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (in_name ? scn_path.substr(0, dot) : scn_path) + ".sfm";
}

int CEmulDoc::SfmNumber(int emulation) {
  switch (emulation) {
    case 220: return 2;
    case 3270: return 3;
    case 5250: return 5;
    case 92: return 7;
    default: return 1;
  }
}

std::string CEmulDoc::SfmText(int emulation) { return "Brevann RF" + std::to_string(SfmNumber(emulation)); }
