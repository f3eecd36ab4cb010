// The image-serving tool's dialogs (see kilnor_dlg.h).
#include "kilnor_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <chrono>
#include <future>

#include "boot_disk.h"
#include "drive_passwords.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/serial.h"
#include "profile.h"
#include "ui_AboutDlg.h"
#include "ui_DrivePasswordDlg.h"
#include "ui_KilnorDlg.h"

namespace {

constexpr const char* kCaption = "kilnor";
// OnInitDialog reads the saved choices from this section and OnOK writes them back to it, so both
// must go on using the same name.
constexpr const char* kSection = "Settings";
constexpr const char* kPortBusy = "Selected Serial Port is currently in use. Please select different serial port";
constexpr const char* kNotActivated = "Could not activate the Image Server";
constexpr const char* kBadConfiguration = "Invalid Kilnor Configuration File";

void Message(const char* text) { plat::message_box(text, kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION); }

// Ends in a space because the caller appends the next device's sentence or the mapping
// instructions directly.
std::string MissingDeviceText(const std::string& name, const std::string& tty) {
  return name + " is mapped to " + tty + ", which does not exist. ";
}

// Why the session cannot use `port` (0: none chosen) before it tries: the
// ports are this computer's ttys only through the machine's serial map, and
// a port the map does not name, or names a missing tty for, can never open.
// Such a port is not "in use": the text says what to map and where. With no
// port chosen because none of the mapped ones has its device (the list
// offers only those that have), it names each mapped port and its missing
// device. Empty when the port is mapped, or when none is chosen while some
// port is mapped (that start fails as for a busy port).
std::string UnmappedPortText(int port) {
  const std::string map = (plat::machine_state_dir() / "serial").string();
  const std::string how = "Map a COM port to a serial device of this computer in\n" + map +
                          "\none line a port, for example:\nCOM1:=/dev/ttyUSB0";
  std::error_code ec;
  if (port <= 0) {
    // A search that could not run is treated like one that found nothing, so the map itself is
    // then examined for missing devices.
    auto present = plat::serial_present_ports();
    if (present && !present->empty()) return {};
    std::string missing;
    if (auto lines = plat::serial_map())
      for (const plat::SerialMapping& m : *lines)
        if (const int n = plat::serial_com_number(m.name); n > 0 && !std::filesystem::exists(m.tty, ec))
          missing += MissingDeviceText("COM" + std::to_string(n), m.tty);
    return (missing.empty() ? std::string("No serial port is mapped. ") : missing) + how;
  }
  const std::string name = "COM" + std::to_string(port);
  auto mapping = plat::serial_lookup(name);
  if (!mapping) return name + " is not mapped to a serial port. " + how;
  if (!std::filesystem::exists(mapping->tty, ec)) return MissingDeviceText(name, mapping->tty) + how;
  return {};
}

// Accepts a single path component only: "BOOT.BIN" passes, while "", "..", "a/b", "a\b" and "C:x"
// are refused. ResolveName relies on this to keep unconfigured names within the tool's folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------

CDrivePasswordDlg::CDrivePasswordDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::DrivePasswordDlg) {
  ui_->setupUi(this);
}

CDrivePasswordDlg::~CDrivePasswordDlg() = default;

// A missing profile counts as a wrong password. On failure the dialog stays open for another try;
// AskPassword takes only IDOK as a right answer.
void CDrivePasswordDlg::OnOK() {
  const CProfile* profile = ProgramProfile();
  if (profile && CheckDrivePassword(*profile, ui_->id1013->text().toStdString())) {
    EndDialog(plat::IDOK);
    return;
  }
  Message("Invalid Password");
}

CKilnorAboutDlg::CKilnorAboutDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::KilnorAboutDlg) {
  ui_->setupUi(this);
  ui_->iconLabel->setPixmap(style()->standardIcon(QStyle::SP_DriveFDIcon).pixmap(32, 32));
}

CKilnorAboutDlg::~CKilnorAboutDlg() = default;

// ---------------------------------------------------------------------------

CKilnorDlg::CKilnorDlg(QWidget* parent)
    : CDialog(parent), ui_(new Ui::KilnorDlg), ini_(std::filesystem::path()) {
  ui_->setupUi(this);
  // activated fires only on a choice by the user, not on setCurrentIndex, so filling the lists and
  // restoring the saved choices does not run these handlers before the session exists.
  connect(ui_->id1012, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnModelChosen(i); });
  connect(ui_->id1000, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnPortChosen(i); });
  connect(ui_->id1001, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnFirstDriveChosen(i); });
  connect(ui_->id1002, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnSecondDriveChosen(i); });
}

// The session's callbacks use this dialog, so its worker has to end before the members are
// destroyed.
CKilnorDlg::~CKilnorDlg() { StopSession(); }

void CKilnorDlg::OnInitDialog() {
  // The window menu of the original: a separator and the About item.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  addAction(separator);
  auto* about = new QAction("&About kilnor...", this);
  about->setObjectName("aboutAction");
  connect(about, &QAction::triggered, this, [this] { CKilnorAboutDlg(this).DoModal(); });
  addAction(about);
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));

  std::error_code ec;
  folder_ = std::filesystem::current_path(ec);
  ini_ = KilnorIni(folder_ / "kilnor.ini");

  for (const std::string& title : ini_.ModelTitles()) ui_->id1012->addItem(QString::fromStdString(title));

  std::vector<int> ports;
  // A search that succeeds with no ports leaves the list empty; only a search that failed falls
  // back to COM1 to COM4.
  if (auto found = plat::serial_present_ports()) ports = *found;
  else ports = {1, 2, 3, 4};  // the search could not run
  auto& comPort = *ui_->id1000;
  // The COM number travels as item data because the row says nothing about it: with COM3 and COM7
  // present, row 1 carries 7.
  for (int n : ports) comPort.addItem(QString("COM%1").arg(n), n);
  // Qt selects the first item added to an empty combo box by itself; this undoes that.
  comPort.setCurrentIndex(-1);

  const CProfile* profile = ProgramProfile();
  auto saved = [&](const char* key) { return profile ? profile->GetProfileInt(kSection, key, 0) : 0; };
  model_ = saved("PtrModel");
  // These are list rows, not COM numbers or image names. A missing profile or key gives 0, the
  // first row.
  const int disk1 = saved("Disk1Sel"), disk2 = saved("Disk2Sel"), port = saved("ComSel");
  // Has to come after model_ is set and before the drive rows are selected, because it refills
  // both drive lists and clears their selection.
  FillDriveLists();
  // A saved row that the list does not have, such as 3 in a list of two, selects nothing.
  auto select = [](QComboBox* c, int i) { c->setCurrentIndex(i >= 0 && i < c->count() ? i : -1); };
  select(ui_->id1012, model_);
  select(ui_->id1001, disk1);
  select(ui_->id1002, disk2);
  select(&comPort, port);
  // Comes last because StartSession takes the port and the drive images from the current rows of
  // the lists.
  StartSession();
}

// Rebuilds everything that depends on model_. The two tags are kept because the drive handlers
// later look up an image by tag and row, so tags and list contents must change together.
void CKilnorDlg::FillDriveLists() {
  disk1_tag_ = ini_.DriveTag(model_, 1);
  disk2_tag_ = ini_.DriveTag(model_, 2);
  ui_->id1013->setText(QString::fromStdString(InstructionsText(ini_.InstructionsId(model_))));
  struct Drive {
    const std::string& tag;
    QLabel* label;
    QComboBox* list;
    QProgressBar* bar;
  } drives[] = {{disk1_tag_, ui_->id1005, ui_->id1001, ui_->id1006}, {disk2_tag_, ui_->id1003, ui_->id1002, ui_->id1007}};
  for (const Drive& d : drives) {
    const KilnorDrive drive = ini_.Drive(d.tag);
    // An empty title means the model has no such drive; its label, list and bar are hidden, and
    // the list is left empty.
    const bool shown = !drive.title.empty();
    d.list->clear();
    if (shown) {
      d.label->setText(QString::fromStdString(drive.title));
      for (const std::string& t : drive.texts) d.list->addItem(QString::fromStdString(t));
    }
    d.list->setCurrentIndex(-1);
    d.label->setVisible(shown);
    d.list->setVisible(shown);
    d.bar->setVisible(shown);
  }
}

// Choosing the same model again returns early, which keeps the drive choices. For a new model the
// old images are withdrawn from the running session before the lists change; the link itself is
// not restarted.
void CKilnorDlg::OnModelChosen(int index) {
  if (index == model_) return;
  if (session_) {
    session_->SetFirstDriveImage({});
    session_->ClearSecondDriveImages();
  }
  model_ = index;
  FillDriveLists();
}

// A row without an image is reported and still passed on as an empty image, so the previous choice
// does not stay in force.
void CKilnorDlg::OnFirstDriveChosen(int index) {
  std::string image;
  if (index >= 0) {
    image = ini_.Image(disk1_tag_, index);
    if (image.empty()) Message(kBadConfiguration);
  }
  if (session_) session_->SetFirstDriveImage(image);
}

// Unlike the first drive, a choice is added without clearing the earlier ones, and a row without
// an image leaves the session's list as it was.
void CKilnorDlg::OnSecondDriveChosen(int index) {
  if (index < 0) {
    if (session_) session_->ClearSecondDriveImages();
    return;
  }
  const std::string image = ini_.Image(disk2_tag_, index);
  if (image.empty()) Message(kBadConfiguration);
  else if (session_) session_->AddSecondDriveImage(image);
}

void CKilnorDlg::OnPortChosen(int index) {
  const int port = index >= 0 ? ui_->id1000->itemData(index).toInt() : 0;
  // A session that request X ended serves again once a port is chosen.
  if (session_ && session_->Running()) session_->SetPort(port);
  else StartSession();
}

// Needs session_ to be set already. A new session gets only the rows selected now, and a row
// without an image is passed over without the message the handlers show.
void CKilnorDlg::ApplyDriveChoices() {
  const int first = ui_->id1001->currentIndex();
  session_->SetFirstDriveImage(first >= 0 ? ini_.Image(disk1_tag_, first) : std::string());
  const int second = ui_->id1002->currentIndex();
  if (second >= 0) {
    const std::string image = ini_.Image(disk2_tag_, second);
    if (!image.empty()) session_->AddSecondDriveImage(image);
  }
}

// Replaces any earlier session, so the old link has released its port before the new one opens it.
// On every failure session_ is reset before the message appears, so the handlers find either a
// started session or none.
void CKilnorDlg::StartSession() {
  StopSession();
  QPointer<CKilnorDlg> self(this);
  ImageServerCallbacks cb;
  // The worker calls this on its own thread, but widgets may be touched only on the GUI thread.
  // The queued call returns at once, so the link does not wait for the display.
  cb.range = [self](int bar, int lo, int hi, int pos) {
    QMetaObject::invokeMethod(self, [self, bar, lo, hi, pos] { if (self) self->SetBar(bar, lo, hi, pos); },
                              Qt::QueuedConnection);
  };
  cb.position = [self](int bar, int pos) {
    QMetaObject::invokeMethod(self, [self, bar, pos] { if (self) self->SetBarPosition(bar, pos); },
                              Qt::QueuedConnection);
  };
  // The worker needs the results of these three, so they run on its thread and use the dialog
  // directly. That holds because StopSession ends the worker before the dialog goes away.
  cb.ask_password = [this](const std::atomic<bool>& abandon) { return AskPassword(abandon); };
  cb.resolve_image = [this](const std::string& image) { return ResolveImage(image); };
  cb.resolve_name = [this](const std::string& name) { return ResolveName(name); };
  cb.block_too_large = [self](unsigned asked, size_t largest) {
    QMetaObject::invokeMethod(
        self,
        [self, asked, largest] {
          if (!self) return;
          const std::string model = self->ui_->id1012->currentText().toStdString();
          const std::string text = "The " + (model.empty() ? std::string("printer") : model) + " asked for blocks of " +
                                   std::to_string(asked) + " bytes; the Image Server serves blocks of at most " +
                                   std::to_string(largest) + " bytes. The image was not served.";
          Message(text.c_str());
        },
        Qt::QueuedConnection);
  };
  // The session keeps only a span of the boot image, so the bytes behind it must outlive the
  // session.
  session_ = std::make_unique<ImageServerSession>(KilnorBootDisk(), std::move(cb));
  ApplyDriveChoices();
  const int index = ui_->id1000->currentIndex();
  const int port = index >= 0 ? ui_->id1000->itemData(index).toInt() : 0;
  // Checked before Start, whose kPortNotOpened result would otherwise be reported as a port in
  // use.
  if (const std::string unmapped = UnmappedPortText(port); !unmapped.empty()) {
    session_.reset();
    Message(unmapped.c_str());
    return;
  }
  session_->SetPortNumber(port);
  const auto result = session_->Start();
  if (result != ImageServerSession::kStarted) {
    session_.reset();
    Message(result == ImageServerSession::kPortNotOpened ? kPortBusy : kNotActivated);
  }
}

// Does nothing without a session, so OnOK or OnCancel can stop the link and the destructor can
// call this again.
void CKilnorDlg::StopSession() {
  if (!session_) return;
  session_->Stop();
  session_.reset();
}

void CKilnorDlg::SetBar(int bar, int lo, int hi, int pos) {
  QProgressBar* b = bar == 0 ? ui_->id1006 : ui_->id1007;
  // Qt draws a bar with the range 0..0 as a busy indicator, so a range without extent gets 0..1 at
  // 1 instead.
  if (hi <= lo) {
    // One block: the bar is full.
    b->setRange(0, 1);
    b->setValue(1);
    return;
  }
  // The range goes first because SetBarPosition limits the position by it.
  b->setRange(lo, hi);
  SetBarPosition(bar, pos);
}

void CKilnorDlg::SetBarPosition(int bar, int pos) {
  QProgressBar* b = bar == 0 ? ui_->id1006 : ui_->id1007;
  if (b->maximum() == 1 && b->minimum() == 0 && pos == 0 && b->value() == 1) return;  // a one-block file stays full
  // reset() rewinds the bar to show no progress. With a range of 0..40, position -1 leaves it
  // rewound and position 0 then sets the value 0.
  if (pos <= b->minimum()) {
    b->reset();
    if (pos == b->minimum()) b->setValue(pos);
    return;
  }
  // QProgressBar ignores a value outside its range, so 45 in a range of 0..40 is cut to 40 to fill
  // the bar.
  b->setValue(std::min(pos, b->maximum()));
}

// Runs on the worker's thread: it queues the dialog to the window's thread and waits for the
// answer. The shared Ask keeps the promise alive for whichever side finishes last, since the
// worker may give up before the queued call runs.
bool CKilnorDlg::AskPassword(const std::atomic<bool>& abandon) {
  struct Ask {
    std::promise<bool> answer;
    std::atomic<bool> withdrawn{false};
  };
  auto ask = std::make_shared<Ask>();
  std::future<bool> result = ask->answer.get_future();
  // The dialog has no owner, as the original's; it runs on this window's
  // thread, unless the link stopped before it could show.
  QMetaObject::invokeMethod(
      this,
      [ask] {
        bool right = false;
        if (!ask->withdrawn) {
          CDrivePasswordDlg dlg;
          right = dlg.DoModal() == plat::IDOK;
        }
        // Set on both paths, so a withdrawn request is answered too, with false.
        ask->answer.set_value(right);
      },
      Qt::QueuedConnection);
  // The wait is cut into 50 ms pieces to notice abandon. While the window's thread is stopping the
  // session it cannot run the queued dialog, so an unlimited wait here would leave both threads
  // waiting for each other.
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (abandon) {
      ask->withdrawn = true;
      return false;
    }
  }
  return result.get();
}

std::string CKilnorDlg::ResolveImage(const std::string& image) const {
  if (image.empty()) return {};
  if (image[0] == '/') return image;  // a host path given in kilnor.ini
  std::error_code ec;
  auto p = plat::map_path_in(folder_, image, ec);
  return p ? p->string() : std::string();
}

// Configured images are tried first and may contain folders; with separators unified, "img\a.bin"
// matches "img/a.bin". The path comes from the configured value, not from the requested name. Any
// other name must be a plain file name, and an empty result refuses it.
std::string CKilnorDlg::ResolveName(const std::string& name) const {
  // The images this model's configuration offers, by the value it gives.
  for (const std::string& image : ini_.ModelImages(model_)) {
    std::string a = image, b = name;
    std::replace(a.begin(), a.end(), '\\', '/');
    std::replace(b.begin(), b.end(), '\\', '/');
    if (plat::name_equal(a, b)) return ResolveImage(image);
  }
  // A file of the tool's own folder.
  if (!PlainFileName(name)) return {};
  std::error_code ec;
  auto p = plat::map_path_in(folder_, name, ec);
  return p ? p->string() : std::string();
}

void CKilnorDlg::OnOK() {
  if (ending_) return;
  const bool stored = StoreProgramSettings(
      [&](CProfileValues& values) {
        // Stores list rows, matching what OnInitDialog selects by.
        values.Int(kSection, "PtrModel", model_)
            .Int(kSection, "ComSel", ui_->id1000->currentIndex())
            .Int(kSection, "Disk1Sel", ui_->id1001->currentIndex())
            .Int(kSection, "Disk2Sel", ui_->id1002->currentIndex());
      },
      kCaption);
  // Choices the store does not take keep the tool open and serving, so that
  // they can be stored with EXIT again (the close box leaves without them).
  if (!stored) return;
  // Set before the link is stopped, so a further OK or Cancel returns at once.
  ending_ = true;
  StopSession();
  EndDialog(plat::IDOK);
}

void CKilnorDlg::OnCancel() {
  if (ending_) return;
  ending_ = true;
  StopSession();
  EndDialog(plat::IDCANCEL);
}
