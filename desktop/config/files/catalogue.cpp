// The terminal catalogue reader (see catalogue.h): lines and sections, the
// rules of the sections that apply to a terminal, the sections offered in
// lists, file lines with wildcards, and the start-up check of the terminal
// choice.
#include "catalogue.h"

#include <algorithm>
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

void add_unique(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// The emulation code of an offered word ("vt100" ... "3270"); 0 for another.
int emulation_code(const std::string& word) {
  static const std::pair<const char*, int> kWords[] = {
      {"vt100", 100}, {"vt220", 220}, {"hp700", 700}, {"3270", 3270}, {"5250", 5250}};
  for (const auto& [w, code] : kWords)
    if (word == w) return code;
  return 0;
}

// A whole header of the terminal's maker (exactly) for its model and radio,
// each given by name or by a field beginning with "*".
bool names_terminal(const CatalogueHeader& h, const TerminalChoice& t) {
  return h.count >= 4 && h.maker() == t.maker && (h.model() == t.model || h.model()[0] == '*') &&
         (h.radio() == t.radio || h.radio()[0] == '*');
}

// A field a configuration names (not empty) agrees with a terminal's when
// equal without regard to case; one it does not name agrees with any.
bool agrees(const std::string& named, const std::string& field) {
  return named.empty() || plat::name_equal(named, field);
}

// How much of `current` a terminal keeps: 3 its maker, model and radio, 2
// its maker and model, 1 its maker, else 0.
int fields_kept(const TerminalChoice& t, const TerminalChoice& current) {
  if (t.maker != current.maker) return 0;
  if (t.model != current.model) return 1;
  return t.radio == current.radio ? 3 : 2;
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
  if (!p) {
    sections_.clear();
    error_ = std::string("Error opening rffiles.txt:  ") + std::strerror(ENOENT) + "\nFolder: " + GetConfigHome();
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

bool SameTerminal(const TerminalChoice& a, const TerminalChoice& b) {
  return a.maker == b.maker && a.model == b.model && a.radio == b.radio;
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

std::vector<std::string> ChoiceMakers(const std::vector<CatalogueHeader>& headers) {
  std::vector<std::string> makers;
  for (const CatalogueHeader& h : headers)
    if (!h.maker().empty() && h.maker()[0] != '*') add_unique(makers, h.maker());
  return makers;
}

std::vector<std::string> ChoiceModels(const std::vector<CatalogueHeader>& headers, const std::string& maker) {
  std::vector<std::string> models;
  for (const CatalogueHeader& h : headers)
    if (h.maker() == maker && !h.model().empty() && h.model()[0] != '*' && h.model()[0] != '~')
      add_unique(models, h.model());
  return models;
}

std::vector<std::string> ChoiceRadios(const std::vector<CatalogueHeader>& headers, const std::string& maker,
                                      const std::string& model) {
  std::vector<std::string> radios;
  for (const CatalogueHeader& h : headers)
    if (h.maker() == maker && (h.model() == model || h.model() == "*") && !h.radio().empty() && h.radio()[0] != '*')
      add_unique(radios, h.radio());
  return radios;
}

// ------------------------------------------------- terminals and emulations

std::vector<TerminalChoice> OfferedTerminals(const CTerminalCatalogue& catalogue) {
  const std::vector<CatalogueHeader> offered = OfferedSections(catalogue);
  std::vector<TerminalChoice> out;
  for (const std::string& maker : ChoiceMakers(offered))
    for (const std::string& model : ChoiceModels(offered, maker))
      for (const std::string& radio : ChoiceRadios(offered, maker, model)) out.push_back({maker, model, radio, 0});
  return out;
}

std::vector<std::string> TerminalEmulations(const CTerminalCatalogue& catalogue, const TerminalChoice& terminal) {
  std::vector<std::string> words = CatalogueEmulations(catalogue, terminal.maker);
  std::set<std::string> groups;
  for (const CatalogueSection& s : catalogue.Sections())
    if (names_terminal(s.header, terminal)) groups.insert(s.header.emulation());
  std::vector<std::string> narrowed;
  for (const std::string& w : words)
    if (groups.count(EmulationGroup(emulation_code(w)))) narrowed.push_back(w);
  return narrowed.empty() ? words : narrowed;
}

bool TerminalOffers(const CTerminalCatalogue& catalogue, const TerminalChoice& choice) {
  const std::vector<std::string> words = TerminalEmulations(catalogue, choice);
  for (const std::string& w : words)
    if (emulation_code(w) == choice.emulation) return true;
  return false;
}

int EmulationForTerminal(const CTerminalCatalogue& catalogue, const TerminalChoice& choice) {
  const std::vector<std::string> words = TerminalEmulations(catalogue, choice);
  for (const std::string& w : words)
    if (emulation_code(w) == choice.emulation) return choice.emulation;
  return words.empty() ? choice.emulation : emulation_code(words.front());
}

std::optional<TerminalChoice> AgreeingTerminal(const CTerminalCatalogue& catalogue, const TerminalChoice& named,
                                               const TerminalChoice& current) {
  std::vector<TerminalChoice> agreeing;
  for (const TerminalChoice& t : OfferedTerminals(catalogue))
    if (agrees(named.maker, t.maker) && agrees(named.model, t.model) && agrees(named.radio, t.radio))
      agreeing.push_back({t.maker, t.model, t.radio, named.emulation});
  std::vector<TerminalChoice> running;
  for (const TerminalChoice& t : agreeing)
    if (TerminalOffers(catalogue, t)) running.push_back(t);
  const std::vector<TerminalChoice>& pool = running.empty() ? agreeing : running;
  const TerminalChoice* best = nullptr;
  int best_kept = -1;
  for (const TerminalChoice& t : pool)
    if (const int kept = fields_kept(t, current); kept > best_kept) {
      best = &t;
      best_kept = kept;
    }
  if (!best) return std::nullopt;
  return *best;
}

// ------------------------------------------------- the terminal-choice check

namespace {

// Whether a header's emulation group takes an emulation code.
bool group_fits(const std::string& group, int code) {
  return (group == "SELVO" && (code == 100 || code == 220 || code == 700)) || (group == "3270" && code == 3270) ||
         (group == "5250" && code == 5250);
}

// The emulation code a default takes from a group: 100 for "SELVO", 3270,
// 5250; 0 for another text (the code then stays).
int group_code(const std::string& group) {
  return group == "SELVO" ? 100 : group == "3270" ? 3270 : group == "5250" ? 5250 : 0;
}

// What the check has seen of a terminal in the headers so far.
struct ChoiceMarks {
  bool model = false, radio = false, emulation = false;
  bool all() const { return model && radio && emulation; }
};

// The choice stored in the profile: "<empty>" for a text that is not
// there, 0 for no emulation.
TerminalChoice stored_choice(CProfile& profile) {
  const char* section = "Settings";
  return {profile.GetProfileString(section, "Manufacturer", "<empty>"),
          profile.GetProfileString(section, "Terminal", "<empty>"),
          profile.GetProfileString(section, "Radio", "<empty>"), profile.GetProfileInt(section, "Emulation", 0)};
}

// 1. The stored choice stands when it is stored whole and the headers of
//    its maker and model (or a model beginning with "*") name its model,
//    its radio and a group that takes its emulation (exact comparisons), its
//    maker's folder being there. `marks` keeps what they named: the default's
//    scan goes on from there.
bool stored_choice_stands(const CTerminalCatalogue& cat, const TerminalChoice& stored, ChoiceMarks& marks) {
  if (stored.maker == "<empty>" || stored.model == "<empty>" || stored.radio == "<empty>" || stored.emulation == 0)
    return false;
  for (const CatalogueSection& s : cat.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 4 || h.maker() != stored.maker || !(h.model() == stored.model || h.model()[0] == '*')) continue;
    marks.model = marks.model || h.model() == stored.model;
    marks.radio = marks.radio || h.radio() == stored.radio;
    marks.emulation = marks.emulation || group_fits(h.emulation(), stored.emulation);
    if (marks.all() && is_dir("terminal\\" + stored.maker)) return true;
  }
  return false;
}

// 2. For a dialog that keeps the document's emulation: the first terminal
//    the lists offer that runs it.
std::optional<TerminalChoice> first_terminal_running(const CTerminalCatalogue& cat, int emulation) {
  for (TerminalChoice t : OfferedTerminals(cat)) {
    t.emulation = emulation;
    if (TerminalOffers(cat, t)) return t;
  }
  return std::nullopt;
}

// One header in the default's scan: a header of another maker starts a new
// candidate of that maker; the first model not beginning with "*" becomes
// the candidate's; a header of another model (not "*") is passed over;
// else the first radio and the first group not beginning with "*" become the
// candidate's. True when the candidate is whole after the header.
bool take_header(const CatalogueHeader& h, TerminalChoice& cand, ChoiceMarks& marks) {
  if (h.maker() != cand.maker) {
    cand = {h.maker(), "", "", 0};
    marks = {};
  }
  if (!marks.model && h.model()[0] != '*') {
    cand.model = h.model();
    marks.model = true;
  }
  if (h.model() != cand.model && h.model()[0] != '*') return false;
  if (!marks.radio && h.radio()[0] != '*') {
    cand.radio = h.radio();
    marks.radio = true;
  }
  if (!marks.emulation && h.emulation()[0] != '*') {
    marks.emulation = true;
    if (const int code = group_code(h.emulation())) cand.emulation = code;
  }
  return marks.all();
}

// 3. The plain default: the Symbol 3000s when its folder is there, else the
//    first whole terminal the headers name whose maker's folder is there,
//    the scan starting from the stored choice and what step 1 marked of it.
std::optional<TerminalChoice> plain_default(const CTerminalCatalogue& cat, TerminalChoice cand, ChoiceMarks marks) {
  if (is_dir("terminal\\Symbol\\3000s")) return TerminalChoice{"Symbol", "3000s", "Spectrum-24", 100};
  for (const CatalogueSection& s : cat.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count >= 4 && take_header(h, cand, marks) && is_dir("terminal\\" + h.maker())) return cand;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CheckedChoice> CheckedTerminalChoice(bool keep_emulation, const std::string& about_home) {
  CProfile* profile = ProgramProfile();
  if (!profile) return std::nullopt;
  const std::string caption = profile->Program();
  const TerminalChoice stored = stored_choice(*profile);
  CTerminalCatalogue cat;
  if (!cat.Read()) {
    plat::message_box(about_home.empty() ? cat.Error() : cat.Error() + "\n" + about_home, caption,
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return std::nullopt;
  }
  ChoiceMarks marks;
  if (stored_choice_stands(cat, stored, marks)) return CheckedChoice{stored, false};
  // Else a default: for a kept emulation (the open document's) the first
  // terminal that runs it; else, or where none does, the plain default with
  // its own emulation.
  std::optional<TerminalChoice> chosen;
  if (keep_emulation && stored.emulation != 0) chosen = first_terminal_running(cat, stored.emulation);
  if (!chosen) chosen = plain_default(cat, stored, marks);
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
