// The whole-image loads' dialogs (see image_load_dlgs.h).
#include "image_load_dlgs.h"

#include <QRegularExpressionValidator>

#include "corvala_doc.h"
#include "field_text.h"
#include "image_loads.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "ui_ArcFileDlg.h"
#include "ui_LoadFileKindDlg.h"
#include "ui_NewArcFileDlg.h"
#include "ui_NewHexFileDlg.h"

namespace {

// Lets the user pick an image to load, or name and set up a new one. The dialogs work alike:
// OnInitDialog shows the members, which hold the starting values, and the members are taken back
// from the widgets on OK or, in the two list dialogs, on the create button. The list dialogs share
// fill_files and current_text, the naming dialogs refuse_name. CNewArcFileDlg also keeps its
// values in the profile and checks every field before it changes a member.
constexpr const char* kSettings = "Settings";
// The longest address the IP fields take.
constexpr int kAddressLength = 15;

QString qs(const std::string& s) { return FieldText(s); }
std::string str(const QString& s) { return s.toStdString(); }
// The bytes of a name field that showed `shown`: its bytes where nothing
// was typed (a profile may hold text that is no UTF-8).
std::string name_bytes(const QLineEdit* field, const std::string& shown) {
  return FieldBytes(shown, field->text(), true);
}

// Shows a value whole, also one a file gave longer than the field takes
// when typed.
void show_whole(QLineEdit* field, const std::string& text) {
  // QLineEdit cuts text to its maximum length, so the limit is raised before the text is set: a
  // stored value of 20 characters lifts a limit of 15 to 20. A shorter text leaves the limit
  // alone.
  const QString shown = qs(text);
  if (field->maxLength() < int(shown.size())) field->setMaxLength(int(shown.size()));
  field->setText(shown);
}

// The bytes a radio network's name (SSID) holds.
constexpr size_t kSsidMax = 32;

// The dialog text with its "%s" placeholders filled in order.
QString filled(QString text, std::initializer_list<std::string> args) {
  // With the arguments "Symbol" and "Hex", "%s/%s" becomes "Symbol/Hex"; arguments left over when
  // the placeholders run out are ignored.
  for (const std::string& a : args) {
    int at = text.indexOf("%s");
    if (at < 0) break;
    text.replace(at, 2, qs(a));
  }
  return text;
}

// Fills a list with `files` and selects `preset` (compared without case),
// else the first entry.
void fill_files(QListWidget* list, const std::vector<std::string>* files, const std::string& preset) {
  list->clear();
  if (!files) return;
  // An empty list gets row -1, which means no current row.
  int pick = files->empty() ? -1 : 0;
  for (size_t i = 0; i < files->size(); ++i) {
    AddFieldEntry(list, (*files)[i]);  // a file's name, whatever its bytes
    // The comparison stops once an entry after the first has been picked. With the preset "B.HEX",
    // the files a.hex, b.hex and c.hex give row 1; a preset that is not in the list leaves row 0.
    if (pick == 0 && !preset.empty() && plat::name_equal((*files)[i], preset)) pick = static_cast<int>(i);
  }
  list->setCurrentRow(pick);
}

std::string current_text(const QListWidget* list) {
  const QListWidgetItem* item = list->currentItem();
  // In Qt an item can be current without being selected, so both are asked for. An empty result
  // means that nothing is chosen.
  return item && item->isSelected() ? FieldEntryBytes(item) : std::string();
}

// Returns true when the name was refused. The user has then seen the reason and the field is ready
// for retyping, so the caller only has to return and leave the dialog open.
bool refuse_name(QLineEdit* edit, const std::string& kindWord) {
  std::string problem = ImageNameProblem(str(edit->text()), kindWord);
  if (problem.empty()) return false;
  plat::message_box(problem, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  edit->setFocus();
  edit->selectAll();
  return true;
}

}  // namespace

// Returns the first problem found, or an empty string for a usable name. Any kind word other than
// "Hex" is checked against the extension ".h86".
std::string ImageNameProblem(const std::string& name, const std::string& kindWord) {
  // A name that is only the extension would leave no name either.
  const std::string stem = ImageStem(name, kindWord == "Hex" ? ".hex" : ".h86");
  // No character besides blanks and tabs covers both an empty stem and one made of blanks.
  if (stem.find_first_not_of(" \t") == std::string::npos) return kindWord + " file name can not be blank";
  if (name.find('\\') != std::string::npos) return kindWord + " file name can not contain a back slash";
  if (name.find('/') != std::string::npos) return kindWord + " file name can not contain a slash";
  if (name.find('"') != std::string::npos) return kindWord + " file name can not contain a double quote";
  return {};
}

// ---------------------------------------------------------------- 129

CLoadFileKindDlg::CLoadFileKindDlg(const std::vector<std::string>* files, bool allowCreate, const std::string& maker,
                                   QWidget* parent)
    : CDialog(parent),
      m_files(files),
      m_allowCreate(allowCreate),
      m_maker(maker),
      m_kindWord(maker == "Symbol" ? "Hex" : "Arc"),
      ui_(std::make_unique<Ui::LoadFileKindDlg>()) {
  ui_->setupUi(this);
  for (QRadioButton* r : {ui_->id1192, ui_->id1066, ui_->id1067})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  connect(ui_->id1008, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  // A double click calls OnOK directly and so passes by the OK button's enabled state, which OnOK
  // tests for that reason.
  connect(ui_->id1008, &QAbstractItemView::doubleClicked, this, [this] { OnOK(); });
  connect(ui_->id1188, &QPushButton::clicked, this, [this] {
    // EndDialog does not go through OnOK, so the kind and the file have to be taken here for the
    // caller to see them.
    TakeData();
    EndDialog(kCreateImageButton);
  });
}

CLoadFileKindDlg::~CLoadFileKindDlg() = default;

void CLoadFileKindDlg::OnInitDialog() {
  // The maker "Symbol" gives the kind word "Hex", any other maker "Arc". The title is offered the
  // maker first and then the kind word; the buttons get the kind word alone.
  setWindowTitle(filled(windowTitle(), {m_maker, m_kindWord}));
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ui_->id1192, ui_->id1066, ui_->id1067, ui_->id1188})
    b->setText(filled(b->text(), {m_kindWord}));
  // Read once, here, so m_showCreate has to be set before the dialog is shown.
  ui_->id1188->setVisible(m_allowCreate && m_showCreate);
  fill_files(ui_->id1008, m_files, m_file);
  QRadioButton* kinds[] = {ui_->id1192, ui_->id1066, ui_->id1067};
  // The array is indexed by m_kind, so its order must stay that of the kinds TakeData stores. A
  // value outside 0 to 2 checks no button here.
  if (m_kind >= 0 && m_kind <= 2) kinds[m_kind]->setChecked(true);
  // Needed although the signals are connected: setChecked does not emit clicked, and filling the
  // list ran before the kind was set.
  UpdateControls();
}

// The list and the create button belong to the custom kind only. OK is open for the other kinds at
// once, but for the custom kind only with a file selected.
void CLoadFileKindDlg::UpdateControls() {
  const bool custom = ui_->id1067->isChecked();
  ui_->id1008->setEnabled(custom);
  ui_->id1188->setEnabled(custom);
  ui_->id1->setEnabled(!custom || !current_text(ui_->id1008).empty());
}

// The kind is -1 when no button is checked. The file is taken for every kind, so it means
// something only together with the custom one.
void CLoadFileKindDlg::TakeData() {
  m_kind = ui_->id1192->isChecked() ? IMAGE_KIND_LOADER
           : ui_->id1066->isChecked() ? IMAGE_KIND_STANDARD
           : ui_->id1067->isChecked() ? IMAGE_KIND_CUSTOM
                                      : -1;
  m_file = current_text(ui_->id1008);
}

void CLoadFileKindDlg::OnOK() {
  if (!ui_->id1->isEnabled()) return;
  TakeData();
  // Without a kind the dialog stays open.
  if (m_kind < 0) return;
  CDialog::OnOK();
}

// ---------------------------------------------------------------- 169

CNewHexFileDlg::CNewHexFileDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::NewHexFileDlg>()) {
  ui_->setupUi(this);
}

CNewHexFileDlg::~CNewHexFileDlg() = default;

void CNewHexFileDlg::OnInitDialog() {
  ui_->id1077->setText(qs(m_name));
  ui_->id1159->setChecked(m_includeConfig);
}

void CNewHexFileDlg::OnOK() {
  // The name is tested before a member changes. The next step compares the field with the text it
  // first showed, so m_name must still hold the old name there.
  if (refuse_name(ui_->id1077, "Hex")) return;
  m_name = name_bytes(ui_->id1077, m_name);
  m_includeConfig = ui_->id1159->isChecked();
  CDialog::OnOK();
}

// ---------------------------------------------------------------- 185

CArcFileDlg::CArcFileDlg(const std::vector<std::string>* files, QWidget* parent)
    : CDialog(parent), m_files(files), ui_(std::make_unique<Ui::ArcFileDlg>()) {
  ui_->setupUi(this);
  connect(ui_->id1236, &QAbstractItemView::doubleClicked, this, [this] { OnOK(); });
  connect(ui_->id1188, &QPushButton::clicked, this, [this] {
    TakeData();
    EndDialog(kCreateImageButton);
  });
}

CArcFileDlg::~CArcFileDlg() = default;

// Starts on the entry named by m_file, or on the first one when that is not in the list.
void CArcFileDlg::OnInitDialog() { fill_files(ui_->id1236, m_files, m_file); }

void CArcFileDlg::TakeData() { m_file = current_text(ui_->id1236); }

// Unlike the kind dialog, this one accepts OK with nothing selected; m_file is then empty.
void CArcFileDlg::OnOK() {
  TakeData();
  CDialog::OnOK();
}

// ---------------------------------------------------------------- 175

CNewArcFileDlg::CNewArcFileDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::NewArcFileDlg>()) {
  ui_->setupUi(this);
  for (QLineEdit* e : {ui_->id1243, ui_->id1240, ui_->id1245, ui_->id1244}) e->setMaxLength(kAddressLength);
  // Only digits can be typed here, and an empty field is allowed too. The field is the validator's
  // parent and deletes it.
  for (QLineEdit* e : {ui_->id1238, ui_->id1237})
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  for (QRadioButton* r : {ui_->id1005, ui_->id1070})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateControls(); });
}

CNewArcFileDlg::~CNewArcFileDlg() = default;

void CNewArcFileDlg::ReadProfile() {
  CProfile* p = ProgramProfile();
  // Without a profile the members keep the values they had.
  if (!p) return;
  m_includeConfig = p->GetProfileInt(kSettings, "Telxon_Config", 0) != 0;
  m_name = p->GetProfileString(kSettings, "Telxon_Name", "");
  m_address = p->GetProfileString(kSettings, "Telxon_Address", "");
  m_bitRate = p->GetProfileString(kSettings, "Telxon_Bitrate", "0");
  m_channel = p->GetProfileString(kSettings, "Telxon_Channel", "11");
  m_serverAddress = p->GetProfileString(kSettings, "Telxon_Bvxmgr", "");
  m_ssid = p->GetProfileString(kSettings, "Telxon_Essid", "tsunami");
  m_gateway = p->GetProfileString(kSettings, "Telxon_Gateway", "");
  m_netMask = p->GetProfileString(kSettings, "Telxon_Netmask", "255.255.255.0");
  // Any type but 0 is shown as the second choice and stored as 1 on OK, so a stored 5 comes back
  // as 1.
  m_type = p->GetProfileInt(kSettings, "Telxon_Type", 1);
}

// Returns true without a profile, so OK can still close the dialog, and false when the values were
// not stored. The keys must match those in ReadProfile.
bool CNewArcFileDlg::WriteProfile() const {
  CProfile* p = ProgramProfile();
  if (!p) return true;
  CProfileValues values(*p);
  values.Int(kSettings, "Telxon_Config", m_includeConfig ? 1 : 0)
      .String(kSettings, "Telxon_Name", m_name)
      .String(kSettings, "Telxon_Address", m_address)
      .String(kSettings, "Telxon_Bitrate", m_bitRate)
      .String(kSettings, "Telxon_Channel", m_channel)
      .String(kSettings, "Telxon_Bvxmgr", m_serverAddress)
      .String(kSettings, "Telxon_Essid", m_ssid)
      .String(kSettings, "Telxon_Gateway", m_gateway)
      .String(kSettings, "Telxon_Netmask", m_netMask)
      .Int(kSettings, "Telxon_Type", m_type);
  return StoreSettings(values, kCorvalaTitle);
}

void CNewArcFileDlg::OnInitDialog() {
  // The profile is not read here: the dialog shows what the members hold, so ReadProfile has to
  // run before it if the stored values are wanted.
  ui_->id1159->setChecked(m_includeConfig);
  ui_->id1077->setText(qs(m_name));
  show_whole(ui_->id1243, m_address);
  show_whole(ui_->id1238, m_bitRate);
  show_whole(ui_->id1237, m_channel);
  show_whole(ui_->id1240, m_serverAddress);
  show_whole(ui_->id1239, m_ssid);
  show_whole(ui_->id1245, m_gateway);
  show_whole(ui_->id1244, m_netMask);
  (m_type == 0 ? ui_->id1005 : ui_->id1070)->setChecked(true);
  UpdateControls();
}

// The profile's radio decides which fields are open: "1000" gives the channel, "2000" the channel
// and the bit rate, and anything else, an empty value included, the SSID alone. The configuration
// box depends on the type button instead.
void CNewArcFileDlg::UpdateControls() {
  CProfile* p = ProgramProfile();
  const std::string radio = p ? p->GetProfileString(kSettings, "Radio", "") : "";
  const bool r1000 = radio == "1000", r2000 = radio == "2000";
  ui_->id1237->setEnabled(r1000 || r2000);
  ui_->id1238->setEnabled(r2000);
  ui_->id1239->setEnabled(!r1000 && !r2000);
  ui_->id1159->setEnabled(ui_->id1070->isChecked());
}

void CNewArcFileDlg::OnOK() {
  if (refuse_name(ui_->id1077, "Arc")) return;
  // Each setting by its file's reader: its bytes where nothing was typed,
  // typed text in its file's encoding; refused with a box naming it.
  struct Setting {
    QLineEdit* field;
    std::string* value;
    const char* name;
    TelxonSetting setting;
    TextEncoding encoding;
  };
  const Setting settings[] = {
      {ui_->id1243, &m_address, "Address", TelxonSetting::address, m_encodings.ip},
      {ui_->id1244, &m_netMask, "Net Mask", TelxonSetting::netMask, m_encodings.ip},
      {ui_->id1245, &m_gateway, "Gateway", TelxonSetting::gateway, m_encodings.ip},
      {ui_->id1240, &m_serverAddress, "Kavadropper IP address", TelxonSetting::serverAddress, m_encodings.server},
      {ui_->id1237, &m_channel, "Channel", TelxonSetting::channel, m_encodings.radio},
      {ui_->id1238, &m_bitRate, "Bit rate", TelxonSetting::bitRate, m_encodings.radio},
      {ui_->id1239, &m_ssid, "SSID", TelxonSetting::ssid, m_encodings.radio},
  };
  // Holds the checked values until all seven have passed, so a refusal at the fifth leaves the
  // first four members as they were.
  std::string taken[std::size(settings)];
  for (size_t i = 0; i < std::size(settings); ++i) {
    const Setting& s = settings[i];
    const bool server = s.setting == TelxonSetting::serverAddress;
    // Only the SSID brings a byte limit, 32; the other settings pass 0.
    const FieldRule rule{s.name, kLineEnds, s.setting == TelxonSetting::ssid ? kSsidMax : 0, s.encoding,
                         server ? "the terminal" : "the terminal's driver"};
    FieldEdit edit = EditField(rule, *s.value, s.field->text(), true);
    // A value that did not change skips this test, so an odd one from a file can stay. A changed
    // one must come back from its reader as it was typed: if " net" would be read as "net", the
    // field is refused.
    if (!edit.refusal && edit.bytes != *s.value) {
      const std::string read = TelxonReadBack(s.setting, edit.bytes);
      if (read != edit.bytes)
        edit.refusal = std::string(s.name) + " would be read as \"" + qs(read).toStdString() + "\": " + rule.reader +
                       " takes a value without blanks at its start and its end.";
    }
    // The first refusal ends the check, so the user sees one message at a time, in the order of
    // the table.
    if (edit.refusal) {
      RefuseField(*edit.refusal, kCorvalaTitle, s.field);
      return;
    }
    taken[i] = std::move(edit.bytes);
  }
  m_includeConfig = ui_->id1159->isChecked();
  // The old m_name is still needed here as the text the field first showed.
  m_name = name_bytes(ui_->id1077, m_name);
  for (size_t i = 0; i < std::size(settings); ++i) *settings[i].value = taken[i];
  // The last member to be taken; all of them must be set before WriteProfile, which stores the
  // members and not the widgets.
  m_type = ui_->id1005->isChecked() ? 0 : 1;
  // Settings the store does not take build no image: the dialog stays with
  // them, for OK again.
  if (!WriteProfile()) return;
  CDialog::OnOK();
}
