// The management control's property views (see property_views.h).
#include "property_views.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QLineEdit>
#include <filesystem>

#include "adapter_ctrl.h"
#include "addresses_ctrl.h"
#include "config_home.h"
#include "file_dialog.h"
#include "platform/layout_check.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "scheduler.h"
#include "ui_GroupView.h"
#include "ui_NoView.h"
#include "ui_ScheduleDlg.h"
#include "ui_TermView.h"

namespace fs = std::filesystem;
using sancor::CGroup;
using sancor::CTerminal;

namespace {

int Box(const std::string& text, uint32_t flags) { return plat::message_box(text, tidemir::kCaption, flags); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Selects the entry equal to `text` (case ignored), else the first.
void SelectEntry(QComboBox* c, const std::string& text) {
  // MatchFixedString without MatchCaseSensitive ignores case, and findText() returns -1 when
  // nothing matches.
  int i = c->findText(Q(text), Qt::MatchFixedString);
  // A text missing from a three-entry list selects index 0; an empty list gets -1, no selection.
  // The entry shown this way is what CGroupView::Apply() later reads back into the group.
  c->setCurrentIndex(i >= 0 ? i : (c->count() ? 0 : -1));
}

// A chosen file as the group stores it: its name relative to the
// configuration home when it lies there ("\" separated), else the path.
std::string HomeName(const std::string& path) {
  // With the home at /srv/cfg, /srv/cfg/a/b.cf becomes a\b.cf, while /srv/x.cf gives the relative
  // path ../x.cf and is returned whole.
  auto home = ConfigHomeFolder();
  if (home) {
    std::error_code ec;
    // Both sides are made canonical first, so links and dot segments don't make a file inside the
    // home look as if it lay outside. The weak form also accepts a path whose last parts don't
    // exist.
    fs::path rel = fs::relative(fs::weakly_canonical(path, ec), fs::weakly_canonical(*home, ec), ec);
    // Compares the first path component, not the leading characters, so a file inside the home
    // whose name merely begins with two dots still counts as inside.
    if (!ec && !rel.empty() && *rel.begin() != "..") {
      std::string s = rel.generic_string();
      for (char& c : s)
        if (c == '/') c = '\\';
      return s;
    }
  }
  return path;
}

// Sets the server's named event "sancorSettingsChange": it restarts its listeners.
void SignalSettingsChange() {
  plat::NamedEvent e = plat::NamedEvent::create("sancorSettingsChange", true, false);
  // If the event could not be created, nothing is signalled and the caller isn't told.
  if (e) e.set();
}

}  // namespace

// ---------------------------------------------------------------- schedule

CScheduleDlg::CScheduleDlg(Values v, QWidget* parent) : CDialog(parent), ui_(new Ui::ScheduleDlg), v_(v) {
  ui_->setupUi(this);
  // The order of the entries is the encoding that OnInitDialog() and OnOK() rely on: hour = index
  // + 1, minute = index, and 0 for am or 1 for pm. Adding or reordering entries means changing
  // both.
  for (int h = 1; h <= 12; ++h) ui_->id257->addItem(QString::number(h));
  for (int m = 0; m <= 59; ++m) ui_->id258->addItem(QString("%1").arg(m, 2, 10, QChar('0')));
  ui_->id254->addItems({"am", "pm"});
  connect(ui_->id256, &QCheckBox::toggled, this, [this] { Enable(); });
  // EndDialog() leaves without passing through OnOK(), so times edited in the dialog are not
  // copied to v_. Answering No keeps the dialog open.
  connect(ui_->updateNow, &QPushButton::clicked, this, [this] {
    if (Box("Are you sure you want to check all group members for updates?", plat::MB_YESNO | plat::MB_ICONQUESTION) ==
        plat::IDYES)
      EndDialog(kUpdateNow);
  });
}

CScheduleDlg::~CScheduleDlg() { delete ui_; }

void CScheduleDlg::OnInitDialog() {
  ui_->id256->setChecked(v_.on);
  // Hour 7 selects index 6. An hour outside 1 to 12, such as 0, shows 12, and a minute outside 0
  // to 59 shows 00, so the boxes have a valid selection for OnOK() to read.
  ui_->id257->setCurrentIndex(v_.hour >= 1 && v_.hour <= 12 ? v_.hour - 1 : 11);
  ui_->id258->setCurrentIndex(v_.minute >= 0 && v_.minute <= 59 ? v_.minute : 0);
  ui_->id254->setCurrentIndex(v_.ampm == 1 ? 1 : 0);
  // toggled is emitted only when the state changes, so a schedule that is off, shown on a box
  // already unchecked, needs this direct call.
  Enable();
}

// Disabling the time boxes leaves their selection alone, and OnOK() reads them even when the
// schedule is off, so the time survives switching it off and on.
void CScheduleDlg::Enable() {
  bool on = ui_->id256->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(ui_->id257), static_cast<QWidget*>(ui_->id258),
                     static_cast<QWidget*>(ui_->id254)})
    w->setEnabled(on);
}

void CScheduleDlg::OnOK() {
  v_.on = ui_->id256->isChecked();
  v_.hour = ui_->id257->currentIndex() + 1;
  v_.minute = ui_->id258->currentIndex();
  v_.ampm = ui_->id254->currentIndex();
  CDialog::OnOK();
}

// ---------------------------------------------------------------- group view

CGroupView::CGroupView(tidemir::CTidemirState& state, std::function<void()> rebuild, QWidget* parent)
    : QWidget(parent), state_(state), rebuild_(std::move(rebuild)), ui_(new Ui::GroupView) {
  ui_->setupUi(this);
  setObjectName("id201");
  // Shared by the checks and combos below; loading_ keeps signals raised while Load() fills the
  // view from sending a half-filled group.
  auto apply = [this] {
    if (!loading_) Apply();
  };
  // clicked and activated report user actions, not setChecked() or setCurrentIndex(). Switching to
  // toggled or currentIndexChanged would make filling the view raise them too.
  for (QCheckBox* c : {ui_->id205, ui_->id215, ui_->id216, ui_->id217, ui_->id218, ui_->id219})
    connect(c, &QCheckBox::clicked, this, apply);
  for (QComboBox* c : {ui_->id211, ui_->id212, ui_->id213, ui_->id214})
    connect(c, &QComboBox::activated, this, apply);
  for (QLineEdit* e : {ui_->id203, ui_->id207, ui_->id220, ui_->id222})
    connect(e, &QLineEdit::editingFinished, this, [this, e] {
      // editingFinished also comes when the focus merely leaves the field, so only an edited text
      // is sent. The flag is cleared before Apply(), because a message box shown there can take
      // the focus and finish the same edit again.
      if (!loading_ && e->isModified()) {
        e->setModified(false);
        Apply();
      }
    });
  connect(ui_->id202, &QCheckBox::clicked, this, [this] { OnDefault(); });
  connect(ui_->id241, &QRadioButton::clicked, this, [this] { OnServerFileRadio(false); });
  connect(ui_->id242, &QRadioButton::clicked, this, [this] { OnServerFileRadio(true); });
  connect(ui_->id204, &QPushButton::clicked, this, [this] { OnBrowse(false); });
  connect(ui_->id208, &QPushButton::clicked, this, [this] { OnBrowse(true); });
  connect(ui_->id206, &QPushButton::clicked, this, [this] { OnForceReload(); });
  connect(ui_->id257, &QPushButton::clicked, this, [this] { OnThinMode(); });
  connect(ui_->id243, &QPushButton::clicked, this, [this] { OnSchedule(); });
}

CGroupView::~CGroupView() { delete ui_; }

void CGroupView::OnInitialUpdate() {
  ChangeToConfigHome();
  CTerminalCatalogue catalogue;
  tidemir::ComboEntries entries;
  if (!catalogue.Read()) {
    // One box says why (the second the original showed for the same cause
    // said nothing more).
    Box(catalogue.Error(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    entries = tidemir::BuiltInComboEntries();
  } else {
    // Tells the reader whether a name is a folder below the configuration home. A name without a
    // home path, or one whose check fails, counts as no folder.
    entries = tidemir::ReadGroupCombos(catalogue, [](const std::string& name) {
      auto p = HomePath(name);
      std::error_code ec;
      return p && fs::is_directory(*p, ec);
    });
  }
  // The order must match the lists in `entries`: manufacturer, type, radio, emulator, as Load()
  // and Apply() pair these boxes with the group's fields.
  QComboBox* combos[4] = {ui_->id211, ui_->id212, ui_->id213, ui_->id214};
  for (int i = 0; i < 4; ++i) {
    combos[i]->clear();
    for (const std::string& s : entries[size_t(i)]) combos[i]->addItem(Q(s));
  }
}

// The view keeps a plain pointer and doesn't own the group, so the group must outlive its stay
// here or be replaced by another Load(). Null disables the view, leaves the old contents showing
// and makes the handlers that use group_ return early.
void CGroupView::Load(CGroup* g) {
  group_ = g;
  setEnabled(g != nullptr);
  if (!g) return;
  loading_ = true;
  ui_->id205->setChecked(g->IsActive);
  ui_->id202->setChecked(g->IsDefault);
  ui_->id203->setText(Q(g->configFile));
  ui_->id215->setChecked(g->mfgOn);
  ui_->id216->setChecked(g->typeOn);
  ui_->id217->setChecked(g->radioOn);
  ui_->id218->setChecked(g->emulatorOn);
  ui_->id219->setChecked(g->segmentOn);
  SelectEntry(ui_->id211, g->autoMfg);
  SelectEntry(ui_->id212, g->autoType);
  SelectEntry(ui_->id213, g->autoRadio);
  SelectEntry(ui_->id214, g->autoEmulator);
  ui_->id220->setText(Q(sancor::DottedText(g->segmentAddress)));
  ui_->id222->setText(Q(sancor::DottedText(g->segmentMask)));
  // The choice between the two radio buttons isn't stored; it follows from whether serverFile is
  // empty. Apply() keeps the same rule by storing an empty name when id242 is off.
  ui_->id207->setText(Q(g->serverFile));
  (g->serverFile.empty() ? ui_->id241 : ui_->id242)->setChecked(true);
  for (QLineEdit* e : {ui_->id203, ui_->id207, ui_->id220, ui_->id222}) e->setModified(false);
  loading_ = false;
  EnableControls();
}

// Works from the checks on screen rather than from the group, so it has to run after they are set.
// The number of groups counts too, which is why it matters after groups come or go.
void CGroupView::EnableControls() {
  tidemir::GroupChecks c;
  c.mfgOn = ui_->id215->isChecked();
  c.typeOn = ui_->id216->isChecked();
  c.radioOn = ui_->id217->isChecked();
  c.emulatorOn = ui_->id218->isChecked();
  c.segmentOn = ui_->id219->isChecked();
  c.savedServerFile = ui_->id242->isChecked();
  tidemir::GroupViewEnable e = tidemir::GroupViewEnabling(state_.groups.size(), c);
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->id237, ui_->id202, ui_->id215, ui_->id216, ui_->id217,
                                                    ui_->id218, ui_->id219, ui_->id_addressLabel, ui_->id_maskLabel})
    w->setEnabled(e.autoGroup);
  ui_->id211->setEnabled(e.mfg);
  ui_->id212->setEnabled(e.type);
  ui_->id213->setEnabled(e.radio);
  ui_->id214->setEnabled(e.emulator);
  ui_->id220->setEnabled(e.segment);
  ui_->id222->setEnabled(e.segment);
  ui_->id207->setEnabled(e.serverFile);
  ui_->id208->setEnabled(e.serverFile);
}

void CGroupView::ReadAddress(QLineEdit* edit, uint32_t& field) {
  std::string text = edit->text().trimmed().toStdString();
  if (text.empty()) field = 0;
  else if (auto a = sancor::ParseDotted(text)) field = *a;
  // Text that is no dotted address leaves the address as it was.
  edit->setText(Q(sancor::DottedText(field)));
}

void CGroupView::Apply() {
  CGroup* g = group_;
  if (!g) return;
  // Taken before the controls are copied into the group, so that a refused send can put those
  // fields back through FromRecord().
  sancor::GroupRecord before{};
  g->ToRecord(before);
  g->IsActive = ui_->id205->isChecked();
  g->IsDefault = ui_->id202->isChecked();
  g->configFile = ui_->id203->text().toStdString();
  g->mfgOn = ui_->id215->isChecked();
  g->typeOn = ui_->id216->isChecked();
  g->radioOn = ui_->id217->isChecked();
  g->emulatorOn = ui_->id218->isChecked();
  g->segmentOn = ui_->id219->isChecked();
  // The texts are stored even when their check is off, so switching a criterion off doesn't lose
  // its choice.
  g->autoMfg = ui_->id211->currentText().toStdString();
  g->autoType = ui_->id212->currentText().toStdString();
  g->autoRadio = ui_->id213->currentText().toStdString();
  g->autoEmulator = ui_->id214->currentText().toStdString();
  ReadAddress(ui_->id220, g->segmentAddress);
  ReadAddress(ui_->id222, g->segmentMask);
  // With id242 on but no name entered, the stored name is empty as well, and the next Load() shows
  // id241 instead.
  g->serverFile = ui_->id242->isChecked() ? ui_->id207->text().toStdString() : std::string();
  if (!state_.SendGroup(*g)) {
    // Not taken (the box said why): the view shows what the server holds.
    g->FromRecord(before);
    // FromRecord() changes only the group; the controls still show the refused input until they
    // are filled again.
    Load(g);
  }
  EnableControls();
}

// Moves the default mark between groups. The other group is changed and sent first, then Apply()
// sends this one, and rebuild_ runs last, when the marks have been handled.
void CGroupView::OnDefault() {
  CGroup* g = group_;
  if (!g) return;
  bool on = ui_->id202->isChecked();
  for (const auto& other : state_.groups) {
    // When switching on, this skips to the group that holds the mark, to take it away. When
    // switching off, the first other group receives it: with A, B and C, unchecking B makes A the
    // default. A lone group finds no partner and just goes to Apply().
    if (other.get() == g || (on && !other->IsDefault)) continue;
    other->IsDefault = !on;
    // Sent before this group is touched, so on failure only the other group's flag needs undoing,
    // and Load() resets the check from the unchanged group.
    if (!state_.SendGroup(*other)) {
      // The other group stays as the server holds it, and so does this one.
      other->IsDefault = on;
      Load(g);
      EnableControls();
      return;
    }
    break;
  }
  Apply();
  if (rebuild_) rebuild_();
}

void CGroupView::OnServerFileRadio(bool saved) {
  // clear() raises no editingFinished, so Apply() is called directly. Choosing the saved file
  // sends nothing yet: it only enables the name field and its browse button, and the name is sent
  // once entered or picked.
  if (!saved) {
    ui_->id207->clear();
    Apply();
  }
  EnableControls();
}

void CGroupView::OnBrowse(bool serverFile) {
  // The filter lists pairs of label and pattern separated by |, and ends with ||.
  CFileDialog dlg(true, serverFile ? "svr" : "cf", {},
                  serverFile ? "Server files (*.svr)|*.svr|All Files (*.*)|*.*||"
                             : "Configuration files (*.cf)|*.cf|All Files (*.*)|*.*||",
                  this);
  dlg.m_title = serverFile ? "Select Server File" : "Select Configuration File";
  if (auto home = ConfigHomeFolder()) dlg.m_initialFolder = home->string();
  if (dlg.DoModal() != plat::IDOK) return;
  (serverFile ? ui_->id207 : ui_->id203)->setText(Q(HomeName(dlg.GetPathName())));
  // setText() from code raises no editingFinished, so the chosen name has to be sent here.
  Apply();
}

// `flag` selects which terminal member is set, and `yes` is the button id that means consent,
// since one caller asks with Yes/No and the other with OK/Cancel.
void CGroupView::MarkTerminals(const char* question, uint32_t buttons, int yes, bool CTerminal::*flag) {
  CGroup* g = group_;
  if (!g || Box(question, buttons | plat::MB_ICONQUESTION) != yes) return;
  for (const auto& t : g->terminals) {
    // The flag may have been set already, so a failed send restores the earlier value rather than
    // false. Terminals sent before the failure keep their new flag.
    const bool was = (*t).*flag;
    (*t).*flag = true;
    if (!state_.SendTerm(*t)) {
      // The box said why; the terminals after it are left as they are.
      (*t).*flag = was;
      return;
    }
  }
}

void CGroupView::OnForceReload() {
  MarkTerminals("This will cause all applicable files to be reloaded on all \nterminals in this group.  Are you sure?",
                plat::MB_YESNO, plat::IDYES, &CTerminal::forceReload);
}

void CGroupView::OnThinMode() {
  MarkTerminals("This will cause all terminals in this group that are currently running in thick mode to be switched to "
                "thin mode the next time Kavadropper is run on the terminal.\n",
                plat::MB_OKCANCEL, plat::IDOK, &CTerminal::forceThin);
}

void CGroupView::OnSchedule() {
  for (;;) {
    CGroup* g = group_;
    if (!g) return;
    // Each turn builds a new dialog from the group's stored schedule. After an immediate update
    // the loop reopens it, without any times that were edited but not confirmed with OK.
    CScheduleDlg dlg({g->scheduleOn, g->scheduleHour, g->scheduleMinute, g->scheduleAmPm}, this);
    int r = dlg.DoModal();
    if (r == CScheduleDlg::kUpdateNow) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      if (state_.bound) state_.Check(state_.server.KavadropGroupNow(Q(g->name)));
      QApplication::restoreOverrideCursor();
      continue;
    }
    if (r == plat::IDOK) {
      const CScheduleDlg::Values& v = dlg.Result();
      g->scheduleOn = v.on;
      g->scheduleHour = v.hour;
      g->scheduleMinute = v.minute;
      g->scheduleAmPm = v.ampm;
      // Sends the whole group, so the values currently in the view's other controls go along with
      // the schedule.
      Apply();
    }
    return;
  }
}

// ---------------------------------------------------------------- terminal view

CTermView::CTermView(tidemir::CTidemirState& state, QWidget* parent)
    : QWidget(parent), state_(state), ui_(new Ui::TermView) {
  ui_->setupUi(this);
  setObjectName("id202");
  // The addresses are shown whole: the widest dotted address and MAC text.
  QChar hex('0');
  // In a proportional font the digits differ in width, so the widest one is searched for and
  // stands in for all the others.
  for (QChar c : QString("0123456789abcdef"))
    if (fontMetrics().horizontalAdvance(c) > fontMetrics().horizontalAdvance(hex)) hex = c;
  // arg() replaces every %1, so the single digit fills all twelve places.
  const QString mac = QString("%1%1:%1%1:%1%1:%1%1:%1%1:%1%1").arg(hex);
  for (QLineEdit* e : {ui_->id220, ui_->id222, ui_->id224, ui_->id225}) {
    e->setProperty(plat::layout::kWidestProperty, e == ui_->id225 ? mac : QString("255.255.255.255"));
    plat::layout::fit_to_widest(e);
  }
  connect(ui_->id206, &QCheckBox::clicked, this, [this] { Apply(); });
}

CTermView::~CTermView() { delete ui_; }

// The terminal is borrowed, as the group is in CGroupView. Its fields are shown for information;
// forceReload is the one value Apply() writes back.
void CTermView::Load(CTerminal* t) {
  terminal_ = t;
  setEnabled(t != nullptr);
  if (!t) return;
  ui_->id211->setText(Q(t->manufacturer));
  ui_->id212->setText(Q(t->type));
  ui_->id213->setText(Q(t->radio));
  ui_->id214->setText(Q(t->emulator));
  ui_->id220->setText(Q(sancor::DottedText(t->address)));
  ui_->id222->setText(Q(sancor::DottedText(t->mask)));
  ui_->id224->setText(Q(sancor::DottedText(t->gateway)));
  ui_->id225->setText(Q(sancor::MacText(t->mac)));
  ui_->id206->setChecked(t->forceReload);
}

void CTermView::Apply() {
  if (!terminal_) return;
  const bool was = terminal_->forceReload;
  terminal_->forceReload = ui_->id206->isChecked();
  if (!state_.SendTerm(*terminal_)) {
    terminal_->forceReload = was;
    // setChecked() doesn't raise clicked, so restoring the check doesn't call Apply() again.
    ui_->id206->setChecked(was);
  }
}

// ---------------------------------------------------------------- server view

CNoView::CNoView(tidemir::CTidemirState& state, QWidget* parent) : QWidget(parent), state_(state), ui_(new Ui::NoView) {
  ui_->setupUi(this);
  setObjectName("id203");
  // These switches are just sent. The two below also take the path in OnSwitch() that looks for
  // another server and signals the listeners.
  for (QCheckBox* c : {ui_->id230, ui_->id231, ui_->id232, ui_->id233})
    connect(c, &QCheckBox::clicked, this, [this] { OnSwitch(false); });
  for (QCheckBox* c : {ui_->id205, ui_->id220}) connect(c, &QCheckBox::clicked, this, [this] { OnSwitch(true); });
  connect(ui_->id238, &QPushButton::clicked, this, [this] { OnAdvanced(); });
  connect(ui_->id240, &QPushButton::clicked, this, [this] { OnChangeAdapter(); });
  connect(ui_->id235, &QPushButton::clicked, this, [this] { OnAddresses(); });
}

CNoView::~CNoView() { delete ui_; }

void CNoView::ShowServerSettings() {
  // Stays at its default values when there is no binding or the call fails, and those defaults are
  // then shown.
  sancor::ServerSettings s;
  if (state_.bound) {
    auto bytes = state_.server.GetSettings();
    // Check() must pass before `bytes` is dereferenced, as a failed call leaves it empty.
    if (state_.Check(bytes.has_value()))
      s.FromBytes(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->constData()), size_t(bytes->size())));
  }
  ui_->id205->setChecked(s.Active);
  ui_->id230->setChecked(s.ConfigFiles);
  ui_->id231->setChecked(s.ProgramFiles);
  ui_->id232->setChecked(s.DriverFiles);
  ui_->id233->setChecked(s.BiosFiles);
  ui_->id220->setChecked(s.ConfigureIP);
}

void CNoView::OnInitialUpdate() {
  ShowServerSettings();
  {
    plat::NamedMutex m = plat::NamedMutex::create(kAdapterMutex);
    bool held = false;
    if (m) {
      // Waits at most ten seconds; after a timeout the adapter is read without the mutex rather
      // than leaving the view blank.
      plat::DWORD r = m.wait(10000);
      // An abandoned mutex also belongs to this thread now: its former owner ended without
      // releasing it. It must therefore be released below, just like one obtained normally.
      held = r == plat::WAIT_OBJECT_0 || r == plat::WAIT_ABANDONED;
    }
    CAdapterCtrl ctrl(this);
    ctrl.hide();
    std::string name, link;
    ctrl.GetAdapter(name, link);
    ui_->id239->setText(Q(name));
    if (held) m.release_mutex();
  }
  advanced_ = state_.profile.GetProfileInt("Settings", "Advanced", 0) != 0;
  Layout();
}

// The counterpart of ShowServerSettings(). It reads all six checks, including id232 and id233,
// which Layout() keeps disabled, so the values last shown for them are sent back with the rest.
sancor::ServerSettings CNoView::Checks() const {
  sancor::ServerSettings s;
  s.Active = ui_->id205->isChecked();
  s.ConfigFiles = ui_->id230->isChecked();
  s.ProgramFiles = ui_->id231->isChecked();
  s.DriverFiles = ui_->id232->isChecked();
  s.BiosFiles = ui_->id233->isChecked();
  s.ConfigureIP = ui_->id220->isChecked();
  return s;
}

// Depends on advanced_ and the two checks id205 and id220, so code that changes one of these calls
// it afterwards.
void CNoView::Layout() {
  auto& configureIp = *ui_->id220;
  tidemir::ServerViewEnable e =
      tidemir::ServerViewEnabling(advanced_, ui_->id205->isChecked(), configureIp.isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->id205, ui_->id230, ui_->id231, ui_->id232, ui_->id233,
                                                    &configureIp, ui_->id235, ui_->id236, ui_->id239, ui_->id240})
    w->setVisible(e.allShown);
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->id230, ui_->id231, &configureIp}) w->setEnabled(e.filesAndIp);
  // Greyed whatever the other switches say; the checks still show the values received from the
  // server.
  ui_->id232->setEnabled(false);
  ui_->id233->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->id236, ui_->id239, ui_->id240, ui_->id235})
    w->setEnabled(e.adapter);
  ui_->id238->setText(advanced_ ? "Ad&vanced <<" : "Advanced >>");
}

// Sends the full set of switches, not just the one clicked. `activeOrIp` marks a click on id205 or
// id220.
void CNoView::OnSwitch(bool activeOrIp) {
  sancor::ServerSettings s = Checks();
  auto bytes = s.ToBytes();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool sent = state_.bound &&
              state_.server.SetSettings(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
  QApplication::restoreOverrideCursor();
  // Without a binding `sent` is false too, but that isn't treated as a refusal: the click stays on
  // screen and only the layout is refreshed.
  if (state_.bound && !state_.Check(sent)) {
    // Not taken: the checks show the switches the server still holds.
    ShowServerSettings();
    Layout();
    return;
  }
  if (sent && activeOrIp) {
    uint32_t other = 0;
    std::optional<int> running = state_.server.IsAnotherRunning(other);
    // Only a definite 1 counts as a conflict; a query that gave no answer lets the switch go
    // ahead.
    if (running && *running == 1) {
      ui_->id205->setChecked(false);
      Layout();
      // On a little-endian machine htonl() reverses the bytes: 0x0A000001 is passed on as
      // 0x0100000A.
      Box(sancor::OtherServerWarning(htonl(other)), plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return;
    }
    // Signalled only after SetSettings() succeeded, so listeners that restart find the new
    // switches in place.
    SignalSettingsChange();
    bool anyActive = false;
    // An active server does nothing for terminals while no group is active, hence the reminder. It
    // can appear after a click on id220 as well, as long as id205 is checked.
    for (const auto& g : state_.groups) anyActive = anyActive || g->IsActive;
    if (ui_->id205->isChecked() && !anyActive)
      Box("You must also make one or more groups active in order to enable auto-configuration",
          plat::MB_OK | plat::MB_ICONINFORMATION);
  }
  Layout();
}

void CNoView::OnAdvanced() {
  advanced_ = !advanced_;
  // Read back by OnInitialUpdate(), so the view opens next time as it was left.
  state_.profile.WriteProfileInt("Settings", "Advanced", advanced_ ? 1 : 0);
  Layout();
}

void CNoView::OnChangeAdapter() {
  CAdapterCtrl ctrl(this);
  ctrl.hide();
  std::string name, link;
  // A false result leaves the shown name as it is and doesn't disturb the listeners.
  if (!ctrl.AdapterDialog(name, link)) return;
  ui_->id239->setText(Q(name));
  SignalSettingsChange();
}

void CNoView::OnAddresses() {
  std::string address, mask, gateway;
  {
    // The inner block destroys this control before the address pool's control is created on the
    // same parent.
    CAdapterCtrl ctrl(this);
    ctrl.hide();
    if (!ctrl.GetIPConfig(address, mask, gateway)) {
      Box("Unable to retrieve IP parameters for the adapter", plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return;
    }
  }
  // The pool needs address and mask as numbers, so text that doesn't parse gets the same message
  // as a failed query. The gateway comes with the query but isn't used here.
  auto a = sancor::ParseDotted(address);
  auto m = sancor::ParseDotted(mask);
  if (!a || !m) {
    Box("Unable to retrieve IP parameters for the adapter", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  CAddressesCtrl pool(this);
  pool.hide();
  pool.AddressDialog(*a, *m);
}
