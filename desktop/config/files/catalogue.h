// The terminal catalogue "terminal\rffiles.txt" of the configuration home:
// the terminal makers, models, radios and emulation groups the system loads,
// with the rules of each load. One reader serves every program that reads it.
//
// Lines: at most 259 characters each (a longer line is read in pieces),
// trailing CR and LF removed. An empty line or one starting with "#" is a
// comment; a line starting with "[" is a section header
// "[maker;model;radio;emulation]"; every other line belongs to the section
// above it (lines before the first header belong to none and are dropped).
// Keys are matched at the start of a line without regard to case, by prefix;
// a line without "=" is a file line.
//
// A field "*" matches anything; a model starting with "~" is hidden (never
// offered in a list, but its sections apply when addressed directly). The
// folder of a section is "terminal\" and each field that is not "*", each
// followed by "\".
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CatalogueHeader {
  std::string text;                   // between the brackets
  std::array<std::string, 4> fields;  // maker, model, radio, emulation
  int count = 0;                      // fields the pattern yielded (4 for a whole header)
  const std::string& maker() const { return fields[0]; }
  const std::string& model() const { return fields[1]; }
  const std::string& radio() const { return fields[2]; }
  const std::string& emulation() const { return fields[3]; }
};

// Reads a header line as "[%[^;];%[^;];%[^;];%[^]]]" does: each field one or
// more characters, stopping at the first field that is missing. False when
// the line does not start with "[" or yields no field.
bool ParseCatalogueHeader(std::string_view line, CatalogueHeader& header);

struct CatalogueSection {
  CatalogueHeader header;
  std::vector<std::string> lines;  // key and file lines, comments left out
};

class CTerminalCatalogue {
 public:
  // Reads "terminal\rffiles.txt" of the configuration home. False when it
  // cannot be opened; Error() then gives the message the configuration
  // manager shows ("Error opening rffiles.txt:  " and the system's text),
  // with a second line that names the folder looked in ("Folder: " and the
  // path), so that a tool started outside its home says where it looked.
  bool Read();
  // Reads a catalogue file of any path (tools and tests).
  bool ReadFile(const std::string& host_path);
  // Reads a catalogue from its text.
  void ReadText(std::string_view text);

  const std::vector<CatalogueSection>& Sections() const { return sections_; }
  const std::string& Error() const { return error_; }

 private:
  std::vector<CatalogueSection> sections_;
  std::string error_;
};

// True when `line` starts with `prefix` (case ignored); `value` gets the rest.
bool CatalogueKey(std::string_view line, std::string_view prefix, std::string* value = nullptr);
// The value of a platform line as the document reads it: the first word
// (up to a blank, tab or the end) after the first "=".
std::string CatalogueFirstWord(std::string_view line);
// A CE= or WINDOWS= value marks the terminal when it is neither empty nor
// "false" (any case).
bool CatalogueMark(std::string_view value);
// "terminal\maker\model\..." for the fields that are not "*".
std::string CatalogueSectionFolder(const CatalogueHeader& header);
// The emulation group of an emulation code: "SELVO" for 100, 220 and 700,
// "3270", "5250"; empty for another code.
std::string EmulationGroup(int emulation);
// The emulation words offered for a maker, in this order: "vt100", "vt220"
// and, unless the maker is "HHP", "hp700" when a whole header of the maker
// (compared exactly; "*" takes every header) names "SELVO"; "5250" when one
// names "5250"; "3270" when one names "3270".
std::vector<std::string> CatalogueEmulations(const CTerminalCatalogue& catalogue, const std::string& maker);
// The baud rate a text names: 115200 for "1152", 57600 for "576", 38400 for
// "384", 19200 for "192" (the first found in that order), else 9600.
int CatalogueBaudRate(std::string_view text);

// The transfer templates that replace a section's own when the file
// "testdown.txt" is in the configuration home.
inline constexpr const char* kTestDownCommand = "xfer /r /1 /o /b38400 c:\\corvala\\%s";
inline constexpr const char* kTestUpCommand = "xfer /s /1 /o /b38400 c:\\corvala\\%s";

// ---- Sections that apply to a terminal (load procedure, management server)

struct TerminalChoice {
  std::string maker, model, radio;
  int emulation = 100;
};
// The same maker, model and radio (compared exactly).
bool SameTerminal(const TerminalChoice& a, const TerminalChoice& b);

// A COMMAND= line or a file line of an applying section, in catalogue order.
struct CatalogueItem {
  enum Kind { command, file } kind = file;
  std::string text;          // the command, or the file line as written
  std::string folder;        // the section's folder (file lines)
  std::string protocol;      // the protocol set so far when the line was read
};

struct CatalogueLoadRules {
  std::optional<std::string> dncmd, upcmd;  // the templates; testdown.txt replaces the ones present
  std::string protocol = "XMODEM";
  int response_baud = 9600;                 // RBSPEED=
  std::string termsub, ce, windows;         // the last values read
  std::vector<CatalogueItem> items;
  // The serial baud rate the template in use names.
  int SerialBaud(bool sending) const;
};

// True when a header applies to the choice (each field "*" or equal without
// case; the model may also be the current substitute).
bool CatalogueApplies(const CatalogueHeader& header, const TerminalChoice& choice, std::string_view substitute);
// Reads the rules of every section that applies, in file order: templates,
// protocol, response baud rate, substitute model, CE and WINDOWS values keep
// their last value; TERMSUB= changes the substitute for the headers after
// it; TermSizes lines are skipped; COMMAND= and file lines become items.
// `testdown`: the configuration home holds testdown.txt.
CatalogueLoadRules ReadLoadRules(const CTerminalCatalogue& catalogue, const TerminalChoice& choice, bool testdown);

// The files one file line names: source (desktop path relative to the
// configuration home, "\" separated) and target (the name on the terminal:
// the line without a leading "\", with the matched name in place of a
// wildcard). A wildcard in the last part takes every matching file of the
// desktop folder in name order; a name without one is taken as it stands.
struct CatalogueFile {
  std::string source, target;
};
std::vector<CatalogueFile> ExpandCatalogueFile(const std::string& folder, const std::string& line);

// ---- Sections offered in lists (Terminal Loader, wizard, editors) -------

// The sections a list offers: whole headers whose maker folder exists in the
// configuration home and, for a section with "CheckTerm=true" (its first
// such line), whose model folder exists; a model "*" is never checked, and
// once a model folder is found missing the later sections of that maker and
// model are dropped without looking again.
std::vector<CatalogueHeader> OfferedSections(const CTerminalCatalogue& catalogue);

// The lists that choose a terminal from the offered sections (Terminal
// Loader, wizard). Makers: each once, in catalogue order, except those
// beginning with "*". Models of a maker (compared exactly): each once,
// except those beginning with "*" or "~". Radios of a maker and model (or
// model "*"): each once, except those beginning with "*".
std::vector<std::string> ChoiceMakers(const std::vector<CatalogueHeader>& headers);
std::vector<std::string> ChoiceModels(const std::vector<CatalogueHeader>& headers, const std::string& maker);
std::vector<std::string> ChoiceRadios(const std::vector<CatalogueHeader>& headers, const std::string& maker,
                                      const std::string& model);

// ---- Terminals and the emulations they offer ------------------------------

// Every terminal those lists offer, in their order: each maker, each of its
// models, each radio of that model (emulation 0).
std::vector<TerminalChoice> OfferedTerminals(const CTerminalCatalogue& catalogue);
// The emulation words a terminal offers: CatalogueEmulations of its maker,
// narrowed to the emulation groups that a whole header of the maker names
// for the terminal's model (or a model beginning with "*") and radio (or a
// radio beginning with "*"). A terminal the headers name no group for (one
// the catalogue does not know) is offered what its maker is.
std::vector<std::string> TerminalEmulations(const CTerminalCatalogue& catalogue, const TerminalChoice& terminal);
// Whether the terminal of `choice` offers the choice's emulation.
bool TerminalOffers(const CTerminalCatalogue& catalogue, const TerminalChoice& choice);
// The emulation the terminal of `choice` runs: the choice's when the
// terminal offers it, else the first it offers, else the choice's (no
// emulation is offered).
int EmulationForTerminal(const CTerminalCatalogue& catalogue, const TerminalChoice& choice);
// The terminal a configuration that names part of its terminal agrees
// with: of the terminals the lists offer, those whose maker, model and radio
// equal (case ignored) each that `named` gives (not empty); of those, the
// ones that offer the named emulation when there are any; of those, the one
// that keeps the most of `current` (its maker, then also its model, then
// also its radio), else the first. nullopt when no terminal agrees.
std::optional<TerminalChoice> AgreeingTerminal(const CTerminalCatalogue& catalogue, const TerminalChoice& named,
                                               const TerminalChoice& current);

// ---- The start-up check of the terminal choice -----------------------------

// Makes sure the profile's terminal choice (section Settings: Manufacturer,
// Terminal, Radio, Emulation, Port) names a terminal of the catalogue, else
// stores a default one. False after its message when the catalogue cannot
// be read or offers no terminal, or when the store does not take the
// default (the box names the cause). `about_home`, when given, is added below
// the message of a catalogue that cannot be opened: a program whose home is
// the folder it started in says so there, and how to start it in its home.
bool CheckTerminalChoice(const std::string& about_home = {});

// The choice that check makes, without storing anything: the stored choice
// when the catalogue names it whole (`defaulted` false), else the default.
// With `keep_emulation` (a dialog of the running program, whose emulation
// is the open document's) the default is the first offered terminal that
// takes the stored emulation (TerminalOffers), with that emulation; where
// none does, the plain default with its own. nullopt after the check's
// message when the catalogue cannot be read or offers no terminal.
struct CheckedChoice {
  TerminalChoice choice;
  bool defaulted = false;
};
std::optional<CheckedChoice> CheckedTerminalChoice(bool keep_emulation, const std::string& about_home = {});
