// The Setup dialog (see setup_dlg.h).
#include "setup_dlg.h"

#include <QIntValidator>
#include <QListWidget>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "catalogue.h"
#include "config_home.h"
#include "field_text.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "ui_SetupDlg.h"

namespace {

// Offers the catalogue's terminals, lets one be chosen with an emulation and host width, and
// stores the choice in the program profile. SetupTerminalList turns catalogue sections into
// entries, and OnInitDialog fills the form from them and the m_ members, so a caller sets those
// members first. A row of the list widget is an index into terminals_, so both must keep the same
// order. Each selection passes through OnSelectTerminal, which enables the size controls and
// rebuilds the emulation list. OnOK copies the form into the members and closes only once the
// profile, if there is one, has taken them.
constexpr const char* kCaption = "plomber";
constexpr const char* kEmulations[] = {"3270", "5250", "vt100", "vt220", "hp700"};
// Parallel to kEmulations: position 3, "vt220", has code 2. The shorter HHP list drops only the
// last name, so the positions before it keep their codes.
constexpr int kIndexCodes[] = {0, 5, 1, 2, 7};

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

// The numbers of a sizes text separated by commas, each read as atoi reads
// it (leading blanks, a sign, digits; anything else 0), kept within int.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  size_t at = 0;
  // The test is <= so that an empty text, or the empty part after a final comma, still yields a 0:
  // "24," gives 24 and 0.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const long long n = std::strtoll(part.c_str(), nullptr, 10);
    // Clamping before the cast keeps a huge number from wrapping into a plausible size:
    // 99999999999 becomes 1048576, which the 1 to 200 test then rejects.
    out.push_back(int(std::clamp<long long>(n, -1, 1 << 20)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

std::string SetupTerminal::Text() const {
  if (Variable()) return maker + " - " + model + " - variable";
  return maker + " - " + model + " - " + std::to_string(rows) + " x " + std::to_string(columns);
}

// An index outside the list, such as the -1 of a combo box with no selection, gives code 1, vt100.
int EmulationFromIndex(int index) { return index >= 0 && index < 5 ? kIndexCodes[index] : 1; }

// Codes 0 and 3 share the first entry, so 3 turned into an index and back comes out as 0.
int IndexFromEmulation(int code) {
  switch (code) {
    case 0:
    case 3: return 0;
    case 5: return 1;
    case 2: return 3;
    case 7: return 4;
    default: return 2;  // vt100, the profile's own default
  }
}

std::vector<SetupTerminal> SetupTerminalList(const CTerminalCatalogue& catalogue,
                                             const std::function<bool(const std::string&)>& folder_exists) {
  // First pass: the sizes text of each maker and model, the last one read.
  struct Record {
    std::string maker, model, sizes;
  };
  std::vector<Record> records;
  std::vector<std::pair<std::string, std::string>> excluded;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 2) continue;
    const auto key = std::make_pair(h.maker(), h.model());
    if (h.model() == "*" || std::find(excluded.begin(), excluded.end(), key) != excluded.end() ||
        !folder_exists("terminal\\" + h.maker()))
      continue;
    // Marks where this section's records begin, so that an exclusion drops these alone and leaves
    // those of earlier sections.
    const size_t first = records.size();
    for (const std::string& line : s.lines) {
      if (CatalogueKey(line, "TermSizes")) {
        // "TermSizes=" is 10 characters long; a line with nothing after it records an empty text.
        records.push_back({h.maker(), h.model(), line.size() > 10 ? line.substr(10) : std::string()});
      } else if (CatalogueKey(line, "CheckTerm=true") &&
                 !folder_exists("terminal\\" + h.maker() + "\\" + h.model())) {
        excluded.push_back(key);
        records.resize(first);
        break;
      }
    }
  }
  // Second pass: one entry per size of each listed maker and model.
  std::vector<SetupTerminal> out;
  std::string prev_maker, prev_model;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 2 || h.maker() == "*" || h.model() == "*") continue;
    // Only neighbouring headers count as a repeat, and headers skipped above do not break the run.
    // Sections A, B, A therefore list A twice, both times with the same sizes.
    const bool repeat = h.maker() == prev_maker && h.model() == prev_model;
    prev_maker = h.maker();
    prev_model = h.model();
    // A hidden model is never offered in a list.
    if (repeat || h.model()[0] == '~') continue;
    // Searching from the back finds the text read last, which replaces any earlier one for the
    // same maker and model.
    auto last = std::find_if(records.rbegin(), records.rend(),
                             [&](const Record& r) { return r.maker == h.maker() && r.model == h.model(); });
    if (last == records.rend()) continue;
    if (SameText(last->sizes, "VARIABLE")) {
      out.push_back({h.maker(), h.model(), 0, 0});
      continue;
    }
    // A size the editor cannot make (outside 1 to 200) is not offered.
    std::vector<int> n = Numbers(last->sizes);
    // A number left without a partner is ignored: "24,80,32" gives only 24 x 80.
    for (size_t i = 0; i + 1 < n.size(); i += 2)
      if (n[i] >= 1 && n[i] <= 200 && n[i + 1] >= 1 && n[i + 1] <= 200)
        out.push_back({h.maker(), h.model(), n[i], n[i + 1]});
  }
  return out;
}

CSetupDlg::CSetupDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::SetupDlg) {
  ui_->setupUi(this);
  ui_->id1014->SetBuddy(ui_->id1020);
  ui_->id1015->SetBuddy(ui_->id1021);
  // No more than the arrows reach can be typed either.
  ui_->id1020->setValidator(new QIntValidator(0, 200, this));
  ui_->id1021->setValidator(new QIntValidator(0, 200, this));
  connect(ui_->id1085, &QListWidget::currentRowChanged, this, [this](int row) { OnSelectTerminal(row); });
}

// The form object is a plain struct without a Qt parent, so it is deleted here; the widgets it
// points to are the dialog's children.
CSetupDlg::~CSetupDlg() { delete ui_; }

void CSetupDlg::OnInitDialog() {
  ChangeToConfigHome();
  CTerminalCatalogue catalogue;
  if (!catalogue.Read()) {
    plat::message_box(catalogue.Error(), kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    EndDialog(plat::IDCANCEL);
    return;
  }
  terminals_ = SetupTerminalList(catalogue, [](const std::string& folder) { return HomeFileExists(folder); });
  // The entries must exist before an index can be set. The full list is used first, and
  // OnSelectTerminal below shortens it if the chosen terminal needs that.
  FillEmulations(false);
  ui_->id1027->setCurrentIndex(IndexFromEmulation(m_emulation));
  ui_->id1022->setText(QString::number(m_hostRows));
  (m_hostColumns == 80 ? ui_->id1086 : ui_->id1087)->setChecked(true);
  ui_->id1020->setText(QString::number(m_termRows));
  ui_->id1021->setText(QString::number(m_termColumns));
  ui_->id1014->SetRange(1, 200);
  ui_->id1015->SetRange(1, 200);
  // The first entry, or the profile's terminal at the dialog's size.
  CProfile* p = ProgramProfile();
  const std::string mfg = p ? p->GetProfileString("Settings", "Mfg") : std::string();
  const std::string model = p ? p->GetProfileString("Settings", "Terminal") : std::string();
  int chosen = terminals_.empty() ? -1 : 0;
  for (size_t i = 0; i < terminals_.size(); ++i) {
    const SetupTerminal& t = terminals_[i];
    // A variable entry matches on maker and model alone, because its stored size is whatever was
    // typed last time.
    if (t.maker == mfg && t.model == model &&
        (t.Variable() || (t.rows == m_termRows && t.columns == m_termColumns))) {
      chosen = int(i);
      break;
    }
  }
  auto& terminalList = *ui_->id1085;
  // Keeps setCurrentRow from running the selection handler as well. The direct call below is
  // needed even for row -1, where no change would be signalled and the size controls must still be
  // disabled.
  const QSignalBlocker quiet(&terminalList);
  for (const SetupTerminal& t : terminals_) terminalList.addItem(FieldText(t.Text()));
  terminalList.setCurrentRow(chosen);
  OnSelectTerminal(chosen);
}

void CSetupDlg::FillEmulations(bool hhp) {
  auto& emulations = *ui_->id1027;
  // The code is read before clear(), which loses the current index; -1 means there was no
  // selection to restore.
  const int code = emulations.currentIndex() >= 0 ? EmulationFromIndex(emulations.currentIndex()) : -1;
  const QSignalBlocker quiet(&emulations);
  emulations.clear();
  for (int i = 0; i < (hhp ? 4 : 5); ++i) emulations.addItem(kEmulations[i]);
  // With hp700 selected, a change to an HHP terminal gives index 4, cut to 3, so vt220 becomes
  // selected. Going back to another maker keeps vt220.
  if (code >= 0) emulations.setCurrentIndex(std::min(IndexFromEmulation(code), emulations.count() - 1));
}

void CSetupDlg::OnSelectTerminal(int row) {
  const bool valid = row >= 0 && size_t(row) < terminals_.size();
  const bool variable = valid && terminals_[size_t(row)].Variable();
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->id1020, ui_->id1021, ui_->id1014, ui_->id1015,
                                                    ui_->labelTermRows, ui_->labelTermColumns})
    w->setEnabled(variable);
  // An HHP terminal has no HP 700 emulation.
  if (valid) FillEmulations(terminals_[size_t(row)].maker == "HHP");
}

void CSetupDlg::OnOK() {
  const int row = ui_->id1085->currentRow();
  if (row < 0 || size_t(row) >= terminals_.size()) return;  // nothing chosen: nothing to take
  const SetupTerminal& t = terminals_[size_t(row)];
  // An empty field reads as 0, so the zero test below catches it too.
  const int rows = ui_->id1020->text().toInt(), columns = ui_->id1021->text().toInt();
  if (t.Variable() && (rows == 0 || columns == 0)) {
    plat::message_box("Number of terminal rows and columns can not be zero.", kCaption,
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  // Either dimension being smaller is enough: with 24 and 80 in the fields, a 25 x 40 terminal
  // asks. A variable entry is held as 0 x 0, so it asks for any size that passed the zero test.
  if (t.rows < rows || t.columns < columns) {
    if (plat::message_box("The new terminal settings selected may result in formatting\ndata being deleted due to "
                          "the smaller screen size.\nDo you want to continue with the new terminal settings?",
                          kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
      return;
  }
  // The members change before the store is tried, so after a failed store they already hold the
  // new choice. Callers should rely on them only when the dialog was accepted.
  m_maker = t.maker;
  m_model = t.model;
  m_termRows = t.Variable() ? rows : t.rows;
  m_termColumns = t.Variable() ? columns : t.columns;
  m_emulation = EmulationFromIndex(ui_->id1027->currentIndex());
  m_hostColumns = ui_->id1086->isChecked() ? 80 : 132;
  // The settings are the next start's too; ones the store does not take
  // keep the dialog open on them, and the project is not changed.
  if (CProfile* p = ProgramProfile()) {
    CProfileValues values(*p);
    values.String("Settings", "Mfg", m_maker)
        .String("Settings", "Terminal", m_model)
        .Int("Settings", "Term Rows", m_termRows)
        .Int("Settings", "Term Columns", m_termColumns)
        .Int("Settings", "Emulation", m_emulation)
        .Int("Settings", "Host Rows", m_hostRows)
        .Int("Settings", "Host Columns", m_hostColumns);
    // Returning without CDialog::OnOK is what keeps the dialog open. Without a profile nothing is
    // stored and the choice is accepted as it is.
    if (!StoreSettings(values, kCaption)) return;
  }
  CDialog::OnOK();
}
