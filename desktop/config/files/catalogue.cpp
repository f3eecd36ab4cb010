// The terminal catalogue reader (see catalogue.h): lines and sections, the
// rules of the sections that apply to a terminal, the sections offered in
// lists, file lines with wildcards, and the start-up check of the terminal
// choice.
#include "catalogue.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "config_home.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "profile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLineMax = 259;  // characters of a line read at once
constexpr const char* kCatalogue = "terminal\\rffiles.txt";

bool is_dir(const std::string& home_name) {
  auto p = HomePath(home_name);
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool field_matches(const std::string& field, const std::string& want) {
  return field == "*" || plat::name_equal(field, want);
}

}  // namespace

bool ParseCatalogueHeader(std::string_view line, CatalogueHeader& h) {
  h = CatalogueHeader{};
  if (line.empty() || line[0] != '[') return false;
  size_t pos = 1;
  for (int i = 0; i < 4; ++i) {
    char stop = i < 3 ? ';' : ']';
    size_t start = pos;
    while (pos < line.size() && line[pos] != stop) ++pos;
    if (pos == start) break;  // a field needs one character at least
    h.fields[size_t(i)] = std::string(line.substr(start, pos - start));
    h.count = i + 1;
    if (i < 3) {
      if (pos >= line.size()) break;
      ++pos;  // the ";"
    }
  }
  size_t close = line.rfind(']');
  h.text = std::string(close != std::string_view::npos && close > 0 ? line.substr(1, close - 1) : line.substr(1));
  return h.count > 0;
}

void CTerminalCatalogue::ReadText(std::string_view text) {
  sections_.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    // One piece as a line reader with a 260-byte buffer gives it: up to and
    // including a line feed, at most 259 characters.
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (end - pos > kLineMax) end = pos + kLineMax;
    std::string line(text.substr(pos, end - pos));
    pos = end;
    line.resize(std::strlen(line.c_str()));  // text stops at a NUL byte
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      CatalogueSection s;
      ParseCatalogueHeader(line, s.header);
      sections_.push_back(std::move(s));
      continue;
    }
    if (!sections_.empty()) sections_.back().lines.push_back(std::move(line));
  }
}

bool CTerminalCatalogue::ReadFile(const std::string& host_path) {
  std::string text;
  sections_.clear();
  errno = 0;
  if (!plat::read_file(host_path, text)) {
    int e = errno ? errno : ENOENT;
    error_ = std::string("Error opening rffiles.txt:  ") + std::strerror(e) + "\nFolder: " +
             std::filesystem::path(host_path).parent_path().string();
    return false;
  }
  error_.clear();
  ReadText(text);
  return true;
}

bool CTerminalCatalogue::Read() {
  auto p = HomePath(kCatalogue);
  std::error_code ec;
  const auto home = ConfigHomeFolder();
  if (!p || !home || !std::filesystem::is_directory(*home, ec)) {
    // No home at all: the second line says where it was looked for and
    // what makes one.
    sections_.clear();
    error_ = std::string("Error opening rffiles.txt:  ") + std::strerror(ENOENT) + "\n" + MissingConfigHomeText();
    return false;
  }
  return ReadFile(p->string());
}

bool CatalogueKey(std::string_view line, std::string_view prefix, std::string* value) {
  if (line.size() < prefix.size() || !plat::name_equal(line.substr(0, prefix.size()), prefix)) return false;
  if (value) *value = std::string(line.substr(prefix.size()));
  return true;
}

std::string CatalogueFirstWord(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view rest = line.substr(eq + 1);
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  rest = rest.substr(start);
  return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

bool CatalogueMark(std::string_view value) { return !value.empty() && !plat::name_equal(value, "false"); }

std::string CatalogueSectionFolder(const CatalogueHeader& h) {
  std::string folder = "terminal\\";
  for (const std::string& f : h.fields)
    if (f != "*") folder += f + "\\";
  return folder;
}

std::string EmulationGroup(int emulation) {
  switch (emulation) {
    case 100:
    case 220:
    case 700: return "SELVO";
    case 3270: return "3270";
    case 5250: return "5250";
    default: return {};
  }
}

std::vector<std::string> CatalogueEmulations(const CTerminalCatalogue& catalogue, const std::string& maker) {
  bool selvo = false, e5250 = false, e3270 = false;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 4 || (maker != "*" && h.maker() != maker)) continue;
    selvo = selvo || h.emulation() == "SELVO";
    e5250 = e5250 || h.emulation() == "5250";
    e3270 = e3270 || h.emulation() == "3270";
  }
  std::vector<std::string> words;
  if (selvo) {
    words = {"vt100", "vt220"};
    if (maker != "HHP") words.push_back("hp700");
  }
  if (e5250) words.push_back("5250");
  if (e3270) words.push_back("3270");
  return words;
}

int CatalogueBaudRate(std::string_view text) {
  if (text.find("1152") != std::string_view::npos) return 115200;
  if (text.find("576") != std::string_view::npos) return 57600;
  if (text.find("384") != std::string_view::npos) return 38400;
  if (text.find("192") != std::string_view::npos) return 19200;
  return 9600;
}

int CatalogueLoadRules::SerialBaud(bool sending) const {
  const std::optional<std::string>& t = sending ? dncmd : upcmd;
  return CatalogueBaudRate(t ? *t : std::string());
}

bool CatalogueApplies(const CatalogueHeader& h, const TerminalChoice& choice, std::string_view substitute) {
  if (h.count < 4) return false;
  bool model = field_matches(h.model(), choice.model) ||
               (!substitute.empty() && plat::name_equal(h.model(), substitute));
  return field_matches(h.maker(), choice.maker) && model && field_matches(h.radio(), choice.radio) &&
         field_matches(h.emulation(), EmulationGroup(choice.emulation));
}

CatalogueLoadRules ReadLoadRules(const CTerminalCatalogue& catalogue, const TerminalChoice& choice, bool testdown) {
  CatalogueLoadRules r;
  for (const CatalogueSection& s : catalogue.Sections()) {
    if (!CatalogueApplies(s.header, choice, r.termsub)) continue;
    std::string folder = CatalogueSectionFolder(s.header);
    for (const std::string& line : s.lines) {
      std::string v;
      if (CatalogueKey(line, "TermSizes")) continue;
      if (CatalogueKey(line, "DnCmd=", &v)) {
        r.dncmd = testdown ? std::string(kTestDownCommand) : v;
      } else if (CatalogueKey(line, "UpCmd=", &v)) {
        r.upcmd = testdown ? std::string(kTestUpCommand) : v;
      } else if (CatalogueKey(line, "RBSPEED=")) {
        r.response_baud = CatalogueBaudRate(line);
      } else if (CatalogueKey(line, "COMMAND=", &v)) {
        r.items.push_back({CatalogueItem::command, v, folder, r.protocol});
      } else if (CatalogueKey(line, "PROTOCOL=", &v)) {
        r.protocol = v;
      } else if (CatalogueKey(line, "TERMSUB=", &v)) {
        r.termsub = v;
      } else if (CatalogueKey(line, "CE=", &v)) {
        r.ce = v;
      } else if (CatalogueKey(line, "WINDOWS=", &v)) {
        r.windows = v;
      } else if (line.find('=') == std::string::npos) {
        r.items.push_back({CatalogueItem::file, line, folder, r.protocol});
      }
    }
  }
  return r;
}

std::vector<CatalogueFile> ExpandCatalogueFile(const std::string& folder, const std::string& line) {
  std::string name = line;
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  size_t cut = name.find_last_of("\\/");
  std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  std::vector<CatalogueFile> out;
  if (last.find_first_of("*?") == std::string::npos) {
    if (!name.empty()) out.push_back({folder + name, name});
    return out;
  }
  auto where = HomePath(folder + dir);
  if (!where) return out;
  for (const std::string& n : plat::list_dir(*where)) {
    std::error_code ec;
    if (!plat::wildcard_match(last, n) || !fs::is_regular_file(*where / n, ec)) continue;
    out.push_back({folder + dir + n, dir + n});
  }
  return out;
}

std::vector<CatalogueHeader> OfferedSections(const CTerminalCatalogue& catalogue) {
  std::vector<CatalogueHeader> out;
  std::set<std::string> missing_models;  // "maker\nmodel", case ignored
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 4) continue;
    if (!is_dir("terminal\\" + h.maker())) continue;
    std::string key = lower(h.maker()) + "\n" + lower(h.model());
    if (missing_models.count(key)) continue;
    bool check = false;
    for (const std::string& line : s.lines)
      if (CatalogueKey(line, "CheckTerm=true")) {
        check = true;
        break;
      }
    if (check && h.model()[0] != '*' && !is_dir("terminal\\" + h.maker() + "\\" + h.model())) {
      missing_models.insert(key);
      continue;
    }
    out.push_back(h);
  }
  return out;
}

std::optional<CheckedChoice> CheckedTerminalChoice(bool keep_emulation, const std::string& about_home) {
  CProfile* profile = ProgramProfile();
  if (!profile) return std::nullopt;
  const char* section = "Settings";
  const std::string caption = profile->Program();
  const TerminalChoice stored{profile->GetProfileString(section, "Manufacturer", "<empty>"),
                              profile->GetProfileString(section, "Terminal", "<empty>"),
                              profile->GetProfileString(section, "Radio", "<empty>"),
                              profile->GetProfileInt(section, "Emulation", 0)};
  const std::string& maker = stored.maker;
  const std::string& model = stored.model;
  const std::string& radio = stored.radio;
  const int emulation = stored.emulation;

  CTerminalCatalogue cat;
  if (!cat.Read()) {
    plat::message_box(about_home.empty() ? cat.Error() : cat.Error() + "\n" + about_home, caption,
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return std::nullopt;
  }
  auto fits = [](const std::string& group, int code) {
    return (group == "SELVO" && (code == 100 || code == 220 || code == 700)) || (group == "3270" && code == 3270) ||
           (group == "5250" && code == 5250);
  };
  // 1. The stored choice, when the catalogue names it whole.
  bool model_seen = false, radio_seen = false, emul_seen = false;
  if (maker != "<empty>" && model != "<empty>" && radio != "<empty>" && emulation != 0) {
    for (const CatalogueSection& s : cat.Sections()) {
      const CatalogueHeader& h = s.header;
      if (h.count < 4 || h.maker() != maker || !(h.model() == model || h.model()[0] == '*')) continue;
      model_seen = model_seen || h.model() == model;
      radio_seen = radio_seen || h.radio() == radio;
      emul_seen = emul_seen || fits(h.emulation(), emulation);
      if (model_seen && radio_seen && emul_seen && is_dir("terminal\\" + maker)) return CheckedChoice{stored, false};
    }
  }
  // 2. A default: the Symbol 3000s when its folder is there, else the first
  //    whole terminal the headers name. An emulation that is kept (the open
  //    document's) stays: the default is then the first terminal the lists
  //    offer that takes it, and the plain default only when none does.
  const bool keep = keep_emulation && emulation != 0;
  std::optional<TerminalChoice> chosen;
  if (keep) {
    for (const CatalogueHeader& h : OfferedSections(cat)) {
      if (h.maker()[0] == '*' || h.model()[0] == '*' || h.model()[0] == '~' || h.radio()[0] == '*') continue;
      for (const CatalogueSection& s : cat.Sections()) {
        const CatalogueHeader& o = s.header;
        if (o.count >= 4 && o.maker() == h.maker() && (o.model() == h.model() || o.model()[0] == '*') &&
            (o.radio() == h.radio() || o.radio()[0] == '*') && fits(o.emulation(), emulation)) {
          chosen = TerminalChoice{h.maker(), h.model(), h.radio(), emulation};
          break;
        }
      }
      if (chosen) break;
    }
  }
  if (!chosen && is_dir("terminal\\Symbol\\3000s")) chosen = TerminalChoice{"Symbol", "3000s", "Spectrum-24", 100};
  if (!chosen) {
    TerminalChoice cand{maker, model, radio, emulation};
    for (const CatalogueSection& s : cat.Sections()) {
      const CatalogueHeader& h = s.header;
      if (h.count < 4) continue;
      if (h.maker() != cand.maker) {
        cand = {h.maker(), "", "", 0};
        model_seen = radio_seen = emul_seen = false;
      }
      if (!model_seen && h.model()[0] != '*') {
        cand.model = h.model();
        model_seen = true;
      }
      if (h.model() != cand.model && h.model()[0] != '*') continue;
      if (!radio_seen && h.radio()[0] != '*') {
        cand.radio = h.radio();
        radio_seen = true;
      }
      if (!emul_seen && h.emulation()[0] != '*') {
        emul_seen = true;
        if (h.emulation() == "SELVO") cand.emulation = 100;
        else if (h.emulation() == "3270") cand.emulation = 3270;
        else if (h.emulation() == "5250") cand.emulation = 5250;
      }
      if (model_seen && radio_seen && emul_seen && is_dir("terminal\\" + h.maker())) {
        chosen = cand;
        break;
      }
    }
  }
  if (chosen && keep) chosen->emulation = emulation;
  if (!chosen) {
    plat::message_box("Invalid settings in rffiles.txt", caption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return std::nullopt;
  }
  return CheckedChoice{*chosen, true};
}

bool CheckTerminalChoice(const std::string& about_home) {
  std::optional<CheckedChoice> checked = CheckedTerminalChoice(false, about_home);
  if (!checked) return false;
  if (!checked->defaulted) return true;
  CProfile* profile = ProgramProfile();
  const char* section = "Settings";
  const int port = profile->GetProfileInt(section, "Port", 0);
  // The default becomes the choice every later step reads: one the store
  // does not take is said, and there is no choice to go on with.
  CProfileValues values(*profile);
  values.String(section, "Manufacturer", checked->choice.maker)
      .String(section, "Terminal", checked->choice.model)
      .String(section, "Radio", checked->choice.radio)
      .Int(section, "Emulation", checked->choice.emulation)
      .Int(section, "Port", port);
  return StoreSettings(values, profile->Program());
}
