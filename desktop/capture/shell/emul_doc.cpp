// The capture document (see emul_doc.h).
#include "emul_doc.h"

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

void Box(const std::string& text) { plat::message_box(text, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION); }

}  // namespace

bool CEmulDoc::OnOpenDocument(const std::string& path) {
  opened_ = Load(path);
  if (!opened_) return false;
  const bool ok = CDocument::OnOpenDocument(path);
  opened_.reset();
  return ok;
}

bool CEmulDoc::Serialize(const std::string& path, bool storing) {
  if (storing) {
    std::error_code why;
    if (!WriteScreens(path, why)) {
      Box("Error writing file." + plat::cause_line(path, why));
      return false;
    }
    // A companion that cannot be written is skipped without a word.
    std::error_code ec;
    plat::replace_file(SfmPath(path), SfmText(m_emulation), ec);
    return true;
  }
  std::optional<std::vector<std::string>> entries = opened_ ? std::move(opened_) : Load(path);
  opened_.reset();
  if (!entries) return false;
  for (std::string& e : *entries) m_screens.push_back(std::move(e));
  return true;
}

std::optional<std::vector<std::string>> CEmulDoc::Load(const std::string& path) {
  std::string text, why;
  std::error_code ec;
  if (!plat::read_file(path, text, ec))
    why = ec.message();
  else if (scn_file_readable(text, &why))
    return scn_split(text);
  Box("Error loading file." + plat::cause_line(path, why));
  return std::nullopt;
}

bool CEmulDoc::WriteScreens(const std::string& path, std::error_code& ec) const {
  return plat::replace_file(path, scn_file_text(m_screens), ec);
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
