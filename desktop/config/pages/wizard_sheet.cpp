// The configuration wizard (see wizard_sheet.h).
#include "wizard_sheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "config_home.h"
#include "config_page.h"
#include "corvala_doc.h"
#include "corvala_view.h"
#include "dialog.h"
#include "field_text.h"
#include "group_store.h"
#include "main_frame.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "sancor_client.h"
#include "server_list.h"
#include "servers_dlg.h"
#include "terminal_choice.h"
#include "termconfig.h"

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kServerFile = "velmar.srv";

void box(const std::string& text) { plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION); }

QLabel* text_label(const char* text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

// The Welcome picture: a hand-held terminal with its screen and keypad.
QPixmap welcome_picture() {
  QPixmap pm(120, 200);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.setBrush(QColor(70, 80, 95));
  p.drawRect(86, 4, 8, 30);  // antenna
  p.drawRoundedRect(14, 28, 92, 166, 14, 14);
  p.setBrush(QColor(20, 60, 30));
  p.drawRect(26, 42, 68, 58);  // screen
  p.setPen(QColor(120, 230, 120));
  for (int row = 0; row < 5; ++row) p.drawLine(32, 52 + row * 10, 32 + ((row * 23) % 50) + 8, 52 + row * 10);
  p.setPen(QPen(QColor(30, 30, 30), 1));
  p.setBrush(QColor(200, 200, 205));
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 4; ++col) p.drawRoundedRect(28 + col * 17, 112 + row * 15, 13, 10, 3, 3);
  return pm;
}

}  // namespace

// ------------------------------------------------------------------ Welcome

CWizardPage1::CWizardPage1(QWidget* parent) : QWizardPage(parent) {
  setTitle("Welcome");
  setObjectName("CWizardPage1");
  auto* row = new QHBoxLayout(this);
  picture_ = new QLabel(this);
  picture_->setObjectName("id1202");
  picture_->setPixmap(welcome_picture());
  noPicture_ = new QLabel(this);
  noPicture_->setObjectName("id1203");
  noPicture_->setFixedSize(120, 200);
  row->addWidget(picture_);
  row->addWidget(noPicture_);
  auto* texts = new QVBoxLayout;
  auto* head = new QLabel("DovaClient Configuration Wizard", this);
  QFont f = head->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 3);
  head->setFont(f);
  texts->addWidget(head);
  texts->addWidget(text_label(
      "This wizard will guide you through the most common settings required to setup your DovaClient environment.",
      this));
  texts->addStretch();
  row->addLayout(texts, 1);
}

void CWizardPage1::initializePage() {
  // rfs.txt in the current folder: the picture the program does not carry.
  std::error_code ec;
  bool rfs = std::filesystem::exists("rfs.txt", ec);
  picture_->setVisible(!rfs);
  noPicture_->setVisible(rfs);
}

// ---------------------------------------------------------- Terminal Settings

CWizardPage2::CWizardPage2(QWidget* parent) : QWizardPage(parent) {
  setTitle("Terminal Settings");
  setSubTitle("Identify the attributes of your portable terminal:");
  setObjectName("CWizardPage2");
  auto* grid = new QGridLayout(this);
  makers_ = new QListWidget(this);
  makers_->setObjectName("id1000");
  oneMaker_ = new QLabel(this);
  oneMaker_->setObjectName("id1165");
  oneMaker_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  oneMaker_->hide();
  models_ = new QListWidget(this);
  models_->setObjectName("id1001");
  radios_ = new QListWidget(this);
  radios_->setObjectName("id1048");
  ports_ = new QComboBox(this);
  ports_->setObjectName("id1079");
  const char* labels[] = {"&Manufacturer:", "&Terminal Model:", "&Radio Type:"};
  QWidget* lists[] = {makers_, models_, radios_};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(labels[i], this);
    l->setBuddy(lists[i]);
    grid->addWidget(l, 0, i);
    grid->addWidget(lists[i], 1, i);
  }
  grid->addWidget(oneMaker_, 1, 0);
  auto* portLabel = new QLabel("Communications &Port:", this);
  portLabel->setBuddy(ports_);
  grid->addWidget(portLabel, 2, 0);
  grid->addWidget(ports_, 2, 1);
  connect(makers_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    m_manufacturer = FieldEntryBytes(makers_->item(row));
    FillModels();
  });
  connect(models_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    m_terminal = FieldEntryBytes(models_->item(row));
    FillRadios();
  });
  connect(radios_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) m_radio = FieldEntryBytes(radios_->item(row));
  });
}

void CWizardPage2::initializePage() {
  if (opened_) return;
  opened_ = true;
  CTerminalCatalogue catalogue;
  if (!catalogue.Read()) {
    box(catalogue.Error());
    return;
  }
  m_sections = OfferedSections(catalogue);
  FillSerialPorts(ports_);
  // As in the Terminal Loader: the stored choice or a default that takes
  // the document's emulation, stored only when the wizard finishes.
  std::optional<CheckedChoice> checked = CheckedTerminalChoice(true);
  if (!checked) return;
  CProfile* p = ProgramProfile();
  m_manufacturer = checked->choice.maker;
  m_terminal = checked->choice.model;
  m_radio = checked->choice.radio;
  m_port = p ? p->GetProfileInt(kSettings, "Port", 0) : 0;
  m_portIndex = SelectSerialPort(ports_, m_port);
  FillMakers();
  offered_ = true;
}

void CWizardPage2::FillMakers() {
  std::vector<std::string> makers = ChoiceMakers(m_sections);
  FillChoiceList(makers_, makers, m_manufacturer, true);
  bool one = makers.size() == 1;
  makers_->setVisible(!one);
  oneMaker_->setVisible(one);
  oneMaker_->setText(one ? FieldText(makers[0]) : QString());
  FillModels();
}

void CWizardPage2::FillModels() {
  std::vector<std::string> models = ChoiceModels(m_sections, m_manufacturer);
  if (models.empty()) {
    models.push_back("<none>");
    m_terminal = "<none>";
  }
  FillChoiceList(models_, models, m_terminal, true);
  FillRadios();
}

void CWizardPage2::FillRadios() { FillChoiceList(radios_, ChoiceRadios(m_sections, m_manufacturer, m_terminal), m_radio, true); }

void CWizardPage2::TakeControls() {
  if (makers_->currentItem()) m_manufacturer = FieldEntryBytes(makers_->currentItem());
  if (models_->currentItem()) m_terminal = FieldEntryBytes(models_->currentItem());
  if (radios_->currentItem()) m_radio = FieldEntryBytes(radios_->currentItem());
  m_portIndex = ports_->currentIndex();
  m_port = m_portIndex >= 0 ? ports_->currentData().toInt() : -1;
}

std::optional<TerminalChoice> CWizardPage2::Chosen() const {
  if (!offered_) return std::nullopt;
  auto text = [](const QListWidget* l, const std::string& value) {
    return l->currentItem() ? l->currentItem()->text().toStdString() : value;
  };
  return TerminalChoice{text(makers_, m_manufacturer), text(models_, m_terminal), text(radios_, m_radio), 0};
}

bool CWizardPage2::Apply() {
  // A page that offered no terminal leaves the profile's choice alone.
  if (!offered_) return true;
  TakeControls();
  if (CProfile* p = ProgramProfile()) {
    CProfileValues choice(*p);
    choice.Int(kSettings, "Port", m_port)
        .String(kSettings, "Manufacturer", m_manufacturer)
        .String(kSettings, "Terminal", m_terminal)
        .String(kSettings, "Radio", m_radio);
    if (!StoreSettings(choice, kCorvalaTitle)) return false;
  }
  return true;
}

// ------------------------------------------------------ Host Network Settings

CWizardPage4::CWizardPage4(int emulation, QWidget* parent) : QWizardPage(parent), m_nEmulation(emulation) {
  setTitle("Host Network Settings");
  setSubTitle("Enter IP address information for one or more host computers:");
  setObjectName("CWizardPage4");
  auto* grid = new QGridLayout(this);
  list_ = new QTreeView(this);
  list_->setObjectName("id1078");
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->addWidget(list_, 0, 0, 6, 1);
  const char* names[] = {"m_add", "m_edit", "m_delete", "m_up", "m_down"};
  const char* texts[] = {"&Add", "&Edit", "&Delete", "&Up", "&Down"};
  QPushButton* buttons[5];
  for (int i = 0; i < 5; ++i) {
    buttons[i] = new QPushButton(texts[i], this);
    buttons[i]->setObjectName(names[i]);
    buttons[i]->setAutoDefault(false);
    grid->addWidget(buttons[i], i, 1);
  }
  editor_ = std::make_unique<CServerListEditor>(
      list_, CServerListEditor::Buttons{buttons[0], buttons[1], buttons[2], buttons[3], buttons[4]}, this);
  auto* group = new QGroupBox("Emulation", this);
  auto* g = new QVBoxLayout(group);
  g->addWidget(text_label("What kind of emulation does your host computer use:", group));
  emulations_ = new QListWidget(group);
  emulations_->setObjectName("id1070");
  // Room for all five emulation words, one below the other.
  emulations_->addItem("vt220");
  emulations_->setFixedHeight(5 * emulations_->sizeHintForRow(0) + 2 * emulations_->frameWidth() + 2);
  emulations_->clear();
  g->addWidget(emulations_);
  grid->addWidget(group, 6, 0, 1, 2);
}

CWizardPage4::~CWizardPage4() = default;

void CWizardPage4::initializePage() {
  // The server list is read once; the emulations follow page 2 each time
  // the page is entered.
  if (!opened_) {
    opened_ = true;
    editor_->Open();
  }
  FillEmulations();
}

void CWizardPage4::FillEmulations() {
  // The entry chosen on an earlier visit, else the view's emulation.
  const int wanted = ChosenEmulation();
  CTerminalCatalogue catalogue;
  if (!catalogue.Read() && !catalogue_told_) {
    catalogue_told_ = true;
    box(catalogue.Error());
  }
  const std::optional<TerminalChoice> terminal = m_terminal ? m_terminal() : std::nullopt;
  const std::vector<std::string> words =
      terminal ? TerminalEmulations(catalogue, *terminal) : CatalogueEmulations(catalogue, ProfileString("Manufacturer"));
  QSignalBlocker block(emulations_);
  emulations_->clear();
  const char* current = EmulationWord(wanted);
  for (const std::string& word : words) {
    emulations_->addItem(QString::fromStdString(word));
    if (current && word == current) emulations_->setCurrentRow(emulations_->count() - 1);
  }
  // The terminal chosen does not offer that emulation: the first it does,
  // which the user sees, is what Finish gives.
  if (terminal && !emulations_->currentItem() && emulations_->count() > 0) emulations_->setCurrentRow(0);
}

int CWizardPage4::ChosenEmulation() const {
  QListWidgetItem* item = emulations_->currentItem();
  if (item && item->isSelected())
    if (int code = EmulationCode(item->text().toStdString().c_str())) return code;
  return m_nEmulation;
}

bool CWizardPage4::StoreServerList() {
  // A list the user did not change leaves the file as it is, as the
  // Servers dialog's OK does: its lines, its time (by which the management
  // server decides whether to send it again), a file of comments alone.
  if (!opened_ || !editor_->Modified()) return true;
  std::error_code ec;
  if (!StoreHomeServerList(editor_->List(), ec)) {
    std::string text = editor_->Rows().empty() ? "Unable to delete " : "Unable to create ";
    text += kServerFile;
    box(text + " file" + plat::cause_line(ec));
    return false;
  }
  return true;
}

bool CWizardPage4::ApplyEmulation(const std::function<void(int)>& change) {
  if (!StoreEmulationChoice(ChosenEmulation())) return false;
  if (change) change(ChosenEmulation());
  return true;
}

// --------------------------------------------------------- Terminal Loading

CWizardPage6::CWizardPage6(QWidget* parent) : QWizardPage(parent) {
  setTitle("Terminal Loading");
  setSubTitle("Configuration Complete!");
  setObjectName("CWizardPage6");
  auto* v = new QVBoxLayout(this);
  v->addWidget(text_label("The Kavadropper feature allows you to update terminal program files and settings "
                          "automatically without having to use a serial connection.",
                          this));
  auto* group = new QGroupBox("Kavadropper", this);
  auto* g = new QVBoxLayout(group);
  active_ = new QCheckBox("Enable Kavadropper functionality", group);
  active_->setObjectName("id1005");
  g->addWidget(active_);
  v->addWidget(group);
  download_ = new QCheckBox("Download program files via the serial port when the wizard closes.", this);
  download_->setObjectName("id1006");
  v->addWidget(download_);
  v->addStretch();
  setFinalPage(true);
}

CWizardPage6::~CWizardPage6() = default;

void CWizardPage6::initializePage() {
  if (opened_) return;
  opened_ = true;
  auto client = std::make_unique<CSancorClient>();
  if (!client->Bind()) return;  // its message is shown; both boxes clear
  auto settings = client->GetSettings();
  if (!settings || settings->size() != 6) {
    box(settings ? std::string("sancor GetSettings failed") : client->LastFailure());
    return;
  }
  m_settings = *settings;
  server_ = std::move(client);
  active_->setChecked(m_settings[0] == 1);
}

bool CWizardPage6::Apply() {
  m_bKavadropper = active_->isChecked();
  m_bDownload = download_->isChecked();
  if (!server_) return true;
  sancor::ServerSettings s;
  s.FromBytes(std::span(reinterpret_cast<const uint8_t*>(m_settings.constData()), size_t(m_settings.size())));
  if (m_bKavadropper && !s.Active) s.ConfigFiles = s.ProgramFiles = true;
  s.Active = m_bKavadropper;
  auto bytes = s.ToBytes();
  CWaitCursor wait;
  if (!server_->SetSettings(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())))) {
    box(server_->LastFailure());
    return false;
  }
  return true;
}

// -------------------------------------------------------------------- Sheet

CWizardSheet::CWizardSheet(int emulation, QWidget* parent)
    : QWizard(parent),
      m_page1(new CWizardPage1),
      m_page2(new CWizardPage2),
      m_page4(new CWizardPage4(emulation)),
      m_page6(new CWizardPage6) {
  setWindowTitle("DovaClient Wizard");
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage, false);
  m_page4->m_terminal = [this] { return m_page2->Chosen(); };
  addPage(m_page1);
  addPage(m_page2);
  addPage(m_page4);
  addPage(m_page6);
  // The buttons carry the original's ids for devctl.
  button(QWizard::BackButton)->setObjectName("id12323");
  button(QWizard::NextButton)->setObjectName("id12324");
  button(QWizard::FinishButton)->setObjectName("id12325");
  button(QWizard::CancelButton)->setObjectName("id2");
  // Every page takes the size of the largest, so that the sheet keeps its
  // size and its buttons stay where they are from page to page.
  QSize largest;
  for (QWizardPage* p : {static_cast<QWizardPage*>(m_page1), static_cast<QWizardPage*>(m_page2),
                         static_cast<QWizardPage*>(m_page4), static_cast<QWizardPage*>(m_page6)})
    largest = largest.expandedTo(p->sizeHint()).expandedTo(p->minimumSizeHint());
  for (QWizardPage* p : {static_cast<QWizardPage*>(m_page1), static_cast<QWizardPage*>(m_page2),
                         static_cast<QWizardPage*>(m_page4), static_cast<QWizardPage*>(m_page6)})
    p->setMinimumSize(largest);
}

void CWizardSheet::showEvent(QShowEvent* e) {
  QWizard::showEvent(e);
  if (sized_) return;
  sized_ = true;
  // The title rows differ from page to page: the sheet takes the size the
  // largest of them asks for before the first page change, so that Next
  // never resizes it.
  QSize need = size();
  QWizardPage* first = currentPage();
  if (!first) return;
  const QString title = first->title(), subtitle = first->subTitle();
  for (QWizardPage* p : {static_cast<QWizardPage*>(m_page2), static_cast<QWizardPage*>(m_page4),
                         static_cast<QWizardPage*>(m_page6)}) {
    first->setTitle(p->title());
    first->setSubTitle(p->subTitle());
    if (layout()) layout()->activate();
    need = need.expandedTo(sizeHint()).expandedTo(minimumSizeHint()).expandedTo(size());
  }
  first->setTitle(title);
  first->setSubTitle(subtitle);
  setMinimumSize(need);
  resize(need);
}

CWizardSheet::~CWizardSheet() = default;

void CWizardSheet::accept() {
  // Pages never shown have nothing of their own to apply; page 2 and page 3
  // read their files when opened, so Finish is only on the last page. A
  // server list, terminal choice or emulation that could not be stored
  // keeps the sheet open with the pages as the user left them, so that
  // Finish can be tried again. The home's file goes first; then the
  // profile's terminal choice, which the emulation's change reads.
  if (!m_page4->StoreServerList()) return;
  const TerminalChoice before = ProfileTerminal();
  if (!m_page2->Apply()) return;
  // Another terminal: the document's flags and the pages follow it before
  // the emulation, whose change reads them.
  if (m_terminalChosen && !SameTerminal(ProfileTerminal(), before)) m_terminalChosen();
  if (!m_page4->ApplyEmulation(m_changeEmulation)) return;
  m_page6->Apply();
  download_ = m_page6->m_bDownload;
  QWizard::accept();
}

void CWizardSheet::FollowFrame(CMainFrame* frame) {
  CCorvalaView* view = frame ? frame->GetView() : nullptr;
  if (!view) return;
  m_changeEmulation = [view](int code) { view->ChangeEmulation(code); };
  m_terminalChosen = [frame] { frame->OnTerminalChosen(); };
}

void RunWizard(QWidget* parent) {
  auto* frame = qobject_cast<CMainFrame*>(parent);
  CCorvalaView* view = frame ? frame->GetView() : nullptr;
  CWizardSheet sheet(view ? view->Emulation() : CurrentEmulation(), parent);
  sheet.FollowFrame(frame);
  bool download = sheet.exec() == QDialog::Accepted && sheet.DownloadAfterClose();
  // The download runs once the sheet has gone.
  if (download && frame)
    QTimer::singleShot(0, frame, [frame] {
      if (QAction* a = frame->FindCommand(ID_TERMINAL_SEND_PROGRAMS)) {
        frame->UpdateCommands();
        if (a->isEnabled()) a->trigger();
      }
    });
}
