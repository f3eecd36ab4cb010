// The Screen Watcher dialogs (see screen_watcher_dlg.h).
#include "screen_watcher_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cerrno>

#include "messenger_model.h"
#include "platform/msgbox.h"
#include "platform/neterr.h"
#include "platform/window_control.h"
#include "profile.h"
#include "ui_ScreenWatcherDlg.h"
#include "ui_WatcherAddressDlg.h"

namespace {

// Asks for a terminal address, then shows a live copy of that terminal's screen. A receiver thread
// reads datagrams, applies them to planes_ under lock_ and emits queued signals; the window thread
// answers these by resizing, repainting and showing messages. Both threads send through SendNow,
// and the atomic flags m_halt and socketClosed_ tell the receiver to end. The receiver has to be
// joined before the socket is closed. The font is read from the profile when the watcher opens and
// written back when another is chosen.
constexpr const char* kSettings = "Settings";
constexpr const char* kFontSection = "Settings\\ScreenWatcher\\Font";
constexpr int kKeepAliveViews = 30;
constexpr int kReceiveBuffer = 256;
constexpr size_t kFaceNameMax = 31;

std::string caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string("Screen Watcher");
}

void box(const std::string& text) { plat::message_box(text, caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION); }

int logical_dpi() {
  QScreen* s = QApplication::primaryScreen();
  return s ? int(s->logicalDotsPerInchY() + 0.5) : 96;
}

}  // namespace

// ---------------------------------------------------------------- address

CWatcherAddressDlg::CWatcherAddressDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::WatcherAddressDlg) {
  ui_->setupUi(this);
}

// Defined here, where the Ui class is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
CWatcherAddressDlg::~CWatcherAddressDlg() = default;

void CWatcherAddressDlg::OnInitDialog() { ui_->id1243->setText(QString::fromStdString(m_address)); }

// The text and the parsed address change together, and only when parsing succeeds. A refused text
// leaves the dialog open with the focus back in the field.
void CWatcherAddressDlg::OnOK() {
  const std::string text = ui_->id1243->text().toStdString();
  auto a = ParseWatcherAddress(text);
  if (!a) {
    box("Invalid IP Address");
    ui_->id1243->setFocus();
    return;
  }
  m_address = text;
  address_ = *a;
  CDialog::OnOK();
}

// ---------------------------------------------------------------- font

WatcherFont WatcherFont::Load() {
  WatcherFont f;
  CProfile* p = ProgramProfile();
  // Without a profile the face name stays empty, which OnInitDialog takes as the sign to use
  // Default.
  if (!p) return f;
  f.faceName = p->GetProfileString(kFontSection, "FaceName").substr(0, kFaceNameMax);
  const std::pair<const char*, int*> numbers[] = {
      {"CharSet", &f.charSet}, {"ClipPrecision", &f.clipPrecision}, {"Escapement", &f.escapement},
      {"Height", &f.height}, {"Italic", &f.italic}, {"Orientation", &f.orientation},
      {"OutPrecision", &f.outPrecision}, {"PitchAndFamily", &f.pitchAndFamily}, {"Quality", &f.quality},
      {"StrikeOut", &f.strikeOut}, {"Underline", &f.underline}, {"Weight", &f.weight}, {"Width", &f.width}};
  for (const auto& [name, field] : numbers) *field = p->GetProfileInt(kFontSection, name, 0);
  return f;
}

bool WatcherFont::Save() const {
  const std::pair<const char*, int> numbers[] = {
      {"CharSet", charSet}, {"ClipPrecision", clipPrecision}, {"Escapement", escapement}, {"Height", height},
      {"Italic", italic}, {"Orientation", orientation}, {"OutPrecision", outPrecision},
      {"PitchAndFamily", pitchAndFamily}, {"Quality", quality}, {"StrikeOut", strikeOut},
      {"Underline", underline}, {"Weight", weight}, {"Width", width}};
  // The font shows from now on either way; one the store does not take is
  // said not to be kept for the next time.
  return StoreProgramSettings(
      [&](CProfileValues& values) {
        values.String(kFontSection, "FaceName", faceName.substr(0, kFaceNameMax));
        for (const auto& [name, value] : numbers) values.Int(kFontSection, name, value);
      },
      caption());
}

WatcherFont WatcherFont::Default(int dpi) {
  WatcherFont f;
  f.faceName = "courier new";
  // Adding half the divisor rounds to nearest: at 96 dpi, (1344 + 36) / 72 gives 19, where plain
  // division would give 18. The minus sign marks a character height, as ToQFont reads it.
  f.height = -((14 * dpi + 36) / 72);  // MulDiv rounds
  f.weight = 400;
  f.charSet = 255;
  f.pitchAndFamily = 49;  // fixed pitch, modern
  return f;
}

QFont WatcherFont::ToQFont() const {
  QFont q(QString::fromStdString(faceName));
  q.setStyleHint(QFont::TypeWriter);
  q.setFixedPitch(true);
  // A negative height is the character height, a positive one the cell
  // height; both are pixels, which is what the screen is measured in.
  if (height != 0) q.setPixelSize(std::clamp(height < 0 ? -height : height, 1, 400));
  // A weight of 0 leaves Qt's own default; other positive values are held to 1 to 1000, the range
  // Qt 6 accepts.
  if (weight > 0) q.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
  q.setItalic(italic != 0);
  q.setUnderline(underline != 0);
  q.setStrikeOut(strikeOut != 0);
  return q;
}

void WatcherFont::Take(const QFont& q, int dpi) {
  faceName = q.family().toStdString().substr(0, kFaceNameMax);
  // A QFont reports -1 for the unit it was not set in, so pixels are tried first and points
  // converted otherwise: 10 points at 96 dpi is 13.33, stored as -13. If neither is positive, the
  // old height stays.
  if (q.pixelSize() > 0)
    height = -q.pixelSize();
  else if (q.pointSizeF() > 0)
    height = -int((q.pointSizeF() * dpi) / 72 + 0.5);
  weight = int(q.weight());
  italic = q.italic() ? 1 : 0;
  underline = q.underline() ? 1 : 0;
  strikeOut = q.strikeOut() ? 1 : 0;
}

// ---------------------------------------------------------------- screen

CWatcherScreen::CWatcherScreen(CScreenWatcherDlg* owner) : QWidget(owner), owner_(owner) {
  setObjectName("id1000");
  // Qt no longer clears the background before a paint event, so PaintScreen must fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CWatcherScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  owner_->PaintScreen(painter);
}

// ---------------------------------------------------------------- watcher

CScreenWatcherDlg::CScreenWatcherDlg(uint32_t address, QWidget* parent, uint16_t port)
    : CDialog(parent), ui_(new Ui::ScreenWatcherDlg), m_address(address), port_(port) {
  ui_->setupUi(this);
  connect(ui_->id1259, &QPushButton::clicked, this, [this] { OnChooseFont(); });
  // These signals come from the receiver thread. Queued delivery runs their handlers in the window
  // thread, where widgets and message boxes may be used.
  connect(this, &CScreenWatcherDlg::viewsApplied, this, &CScreenWatcherDlg::OnViewsApplied, Qt::QueuedConnection);
  connect(this, &CScreenWatcherDlg::receiverMessage, this, [](QString text) { box(text.toStdString()); },
          Qt::QueuedConnection);
  // This must stay queued: OnCancel joins the receiver, and a direct call would make that thread
  // join itself.
  connect(this, &CScreenWatcherDlg::closeRequested, this, [this] { OnCancel(); }, Qt::QueuedConnection);
  connect(this, &CScreenWatcherDlg::socketFailed, this,
          [](int error) { box("Error " + std::to_string(error) + " sending data"); }, Qt::QueuedConnection);
}

CScreenWatcherDlg::~CScreenWatcherDlg() {
  // Covers a dialog destroyed without OnCancel. The join comes before the close so that the
  // receiver never polls a descriptor that is closed or reused, and because destroying a joinable
  // std::thread ends the program.
  m_halt = true;
  if (m_receiver.joinable()) m_receiver.join();
  if (m_socket >= 0) ::close(m_socket);
}

void CScreenWatcherDlg::OnInitDialog() {
  // 1. The font.
  WatcherFont stored = WatcherFont::Load();
  m_font = stored.faceName.empty() ? WatcherFont::Default(logical_dpi()) : stored;
  // 2. The screen window.
  m_screen = new CWatcherScreen(this);
  m_screen->setGeometry(0, 0, 200, 200);
  m_screen->show();
  // 3. A blank screen.
  {
    std::lock_guard<std::mutex> g(lock_);
    planes_.Clear();
  }
  Refresh();
  // 4. The socket (unbound: the system picks the port) and the receiver.
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) {
    box("Error " + std::to_string(plat::net::wsa_error(errno)) + " creating socket");
  } else {
    // Set before the thread starts; set afterwards, it could overwrite the false that a quickly
    // ending receiver has stored.
    receiving_ = true;
    m_receiver = std::thread([this] { WatcherThread(); });
  }
  // 5. The watch.
  setWindowTitle(QString::fromStdString(DottedAddress(m_address)));
  ui_->id1020->setText("Status: Connecting...");
  ShowSize();
  // If the socket could not be created, SendNow does nothing and reports success, so no second
  // error box follows.
  SendRequest(kWatchStart);
}

void CScreenWatcherDlg::ShowSize() {
  int rows, columns;
  {
    std::lock_guard<std::mutex> g(lock_);
    rows = planes_.rows;
    columns = planes_.columns;
  }
  ui_->id1281->setText(QString::number(rows));
  ui_->id1282->setText(QString::number(columns));
}

// Runs in either thread, so it touches no widget and hands the error code back to the caller. With
// no socket, or after an earlier failure, it returns true without sending, which keeps one failure
// from being reported again and again.
bool CScreenWatcherDlg::SendNow(WatcherCommand command, int* error) {
  if (m_socket < 0 || socketClosed_) return true;
  const auto request = BuildWatcherRequest(command);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(m_address);
  to.sin_port = htons(port_);
  if (::sendto(m_socket, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    *error = plat::net::wsa_error(errno);
    // Nothing more is sent or received; the descriptor itself goes when the
    // receiver has ended.
    socketClosed_ = true;
    return false;
  }
  return true;
}

void CScreenWatcherDlg::SendRequest(WatcherCommand command) {
  int error = 0;
  if (!SendNow(command, &error)) box("Error " + std::to_string(error) + " sending data");
}

// The callback tests socketClosed_ before and after ReceiveUpdate, since a failed send in the
// window thread can set it while a datagram is being handled.
void CScreenWatcherDlg::WatcherThread() {
  // A send error stops the receiver as the halt flag does.
  RunReceiveLoop(m_socket, m_halt, [this] { return !socketClosed_ && ReceiveUpdate() && !socketClosed_; });
  receiving_ = false;
}

// Returning true keeps the receive loop waiting; false ends the receiver thread. A datagram longer
// than the buffer is cut by recvfrom, and `got` is then the cut length.
bool CScreenWatcherDlg::ReceiveUpdate() {
  uint8_t buffer[kReceiveBuffer];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got =
      ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) {
    emit receiverMessage(QString("recvfrom Error: %1").arg(plat::net::wsa_error(errno)));
    return false;
  }
  // The sender is compared before anything else, so an empty or malformed datagram from another
  // address is dropped and does not stop the watcher.
  if (from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) != m_address) return true;
  if (got == 0) {
    emit receiverMessage("Socket closed.  Stopping watcher.");
    return false;
  }
  const WatcherDatagram d = SplitWatcherDatagram(buffer, size_t(got));
  if (!d.ok) {
    // The message carries the socket layer's last error, as it always did.
    emit receiverMessage(QString("Invalid UDP request from terminal: %1").arg(plat::net::wsa_error(errno)));
    return false;
  }
  return DispatchUpdate(d.view, d.data, d.length);
}

bool CScreenWatcherDlg::DispatchUpdate(uint8_t view, const uint8_t* data, size_t length) {
  bool keepAlive = false, first = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    switch (planes_.ApplyView(view, data, length)) {
      case WatcherPlanes::Result::close:
        // The receiver keeps running after this; it ends when the queued OnCancel sets m_halt.
        emit closeRequested();
        return true;
      case WatcherPlanes::Result::stop: return false;
      case WatcherPlanes::Result::applied: break;
    }
    // Copied under the lock and carried by the signal, because a later size view may change the
    // flag before the window thread gets to it.
    first = planes_.firstSize;
    // The 30th applied view resets the count to 0 and asks for a keep-alive; the next one counts
    // as 1. Close and stop results return earlier and are not counted.
    if (++m_updateCount >= kKeepAliveViews) {
      m_updateCount = 0;
      keepAlive = true;
    }
  }
  // Emitted after lock_ is released and before the keep-alive, so the view is shown even when that
  // send fails.
  emit viewsApplied(first);
  if (keepAlive) {
    int error = 0;
    if (!SendNow(kWatchKeepAlive, &error)) {
      emit socketFailed(error);
      return false;
    }
  }
  return true;
}

void CScreenWatcherDlg::OnViewsApplied(bool firstSize) {
  // Views queued before the close began can still be delivered afterwards.
  if (closing_) return;
  if (firstSize) {
    ui_->id1020->setText("Status: Connected.");
    QApplication::beep();
    ++beeps_;
  }
  ShowSize();
  Refresh();
}

void CScreenWatcherDlg::Refresh() {
  if (!m_screen) return;
  bool resize;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Read and cleared under one lock, so a size view that arrives later sets the flag again for
    // the next Refresh.
    resize = planes_.resizePending;
    planes_.resizePending = false;
  }
  // ResizeScreen and ScreenLines take lock_ themselves, and std::mutex is not recursive, so the
  // lock must be released before either is called.
  if (resize) ResizeScreen();
  QString text;
  for (const std::string& line : ScreenLines()) text += QString::fromLatin1(line.data(), qsizetype(line.size())) + "\n";
  m_screen->setProperty(plat::winctl::kTextProperty, text);
  m_screen->update();
}

void CScreenWatcherDlg::ResizeScreen() {
  const QFontMetrics fm(m_font.ToQFont());
  int rows, columns;
  {
    std::lock_guard<std::mutex> g(lock_);
    rows = planes_.rows;
    columns = planes_.columns;
  }
  const int frame = 2;  // the sunken edge
  // With a character 8 pixels wide, 20 columns give 160 + 4 + 3 = 167 pixels.
  const int w = columns * fm.averageCharWidth() + 2 * frame + 3;
  const int h = rows * fm.height() + 2 * frame + 3;
  m_screen->setGeometry(10, ui_->id1259->height() + 13, w, h);
  // The dialog has to reach past the wider of the screen and the column count's label.
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 in the resize.
  const int right = std::max(m_screen->geometry().right() + 10 + frame, ui_->id1282->geometry().right() + 10);
  resize(right + 1, m_screen->geometry().bottom() + 10 + frame + 1);
}

void CScreenWatcherDlg::PaintScreen(QPainter& painter) {
  const QFont font = m_font.ToQFont();
  painter.setFont(font);
  const QFontMetrics fm(font);
  // These must be the measures ResizeScreen uses, or the cells would not fit the window.
  const int cw = fm.averageCharWidth(), ch = fm.height();
  painter.fillRect(m_screen->rect(), Qt::white);
  // The sunken edge.
  painter.setPen(Qt::darkGray);
  painter.drawRect(m_screen->rect().adjusted(0, 0, -1, -1));
  // Held for the whole drawing so the size and cells cannot change between rows; nothing called
  // from here on may take lock_.
  std::lock_guard<std::mutex> g(lock_);
  for (int r = 0; r < planes_.rows; ++r)
    for (int c = 0; c < planes_.columns; ++c) {
      const uint8_t a = planes_.attributes[size_t(r)][size_t(c)];
      // A cell is inverse when its low three bits are all 0: attributes 0 and 0x20 draw white on
      // black, 7 draws black on white.
      const bool inverse = (a & 7) == 0;
      const QRect cell(c * cw + 2, r * ch + 2, cw, ch);
      painter.fillRect(cell, inverse ? Qt::black : Qt::white);
      painter.setPen(inverse ? Qt::white : Qt::black);
      const char byte = char(planes_.text[size_t(r)][size_t(c)]);
      painter.drawText(cell.x(), cell.y() + fm.ascent(), QString::fromLatin1(&byte, 1));
    }
  // The caret: the widest character's width, 3 pixels high, under the
  // cursor's cell; none for shape 2.
  if (planes_.cursorShape != 2 && planes_.cursorRow >= 1 && planes_.cursorColumn >= 1) {
    // The cursor counts from 1. With cells of 8 by 16 pixels, row 4 and column 7 give x = 50 and y
    // = 63, the last three pixel rows of that cell.
    const int x = (planes_.cursorColumn - 1) * cw + 2, y = (planes_.cursorRow - 1) * ch + 2 + ch - 3;
    painter.fillRect(QRect(x, y, fm.maxWidth(), 3), Qt::black);
  }
}

std::vector<std::string> CScreenWatcherDlg::ScreenLines() const {
  std::lock_guard<std::mutex> g(lock_);
  return planes_.Lines();
}

int CScreenWatcherDlg::UpdateCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return m_updateCount;
}

void CScreenWatcherDlg::ApplyFont(const QFont& font) {
  m_font.Take(font, logical_dpi());
  {
    std::lock_guard<std::mutex> g(lock_);
    // A new font changes the cell size though rows and columns stay the same, so Refresh is made
    // to resize the window.
    planes_.resizePending = true;
  }
  Refresh();
  m_font.Save();
}

void CScreenWatcherDlg::OnChooseFont() {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, m_font.ToQFont(), this, "Font", QFontDialog::MonospacedFonts);
  if (ok) ApplyFont(chosen);
}

void CScreenWatcherDlg::OnCancel() {
  if (closing_) return;
  // Set first, because an error box from SendRequest may let a second close request in while this
  // one is still under way.
  closing_ = true;
  // The stop request goes out before the receiver is halted and joined. The join cannot deadlock
  // on the window thread, since the receiver's signals are queued and lock_ is not held here.
  SendRequest(kWatchStop);
  m_halt = true;
  // The receiver looks at the flag at least once a second.
  if (m_receiver.joinable()) m_receiver.join();
  CDialog::OnCancel();
}

void CScreenWatcherDlg::closeEvent(QCloseEvent* e) {
  // Qt must not close the window itself; OnCancel does the shutdown and ends the dialog.
  e->ignore();
  OnCancel();
}

// ---------------------------------------------------------------- the command

void RunScreenWatcher(QWidget* parent) {
  CProfile* p = ProgramProfile();
  CWatcherAddressDlg ask(parent);
  if (p) ask.m_address = p->GetProfileString(kSettings, "ScreenWatcherIP");
  if (ask.DoModal() != plat::IDOK) return;
  // Reached only after OK, so the stored text has passed ParseWatcherAddress.
  if (p) p->WriteProfileString(kSettings, "ScreenWatcherIP", ask.m_address);
  CScreenWatcherDlg watcher(ask.Address(), parent);
  watcher.DoModal();
}
