// The capture programs' base view (see emul_view.h).
#include "emul_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <cstdlib>

#include "emul_doc.h"
#include "emul_keys.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "profile.h"
#include "session_settings_dlg.h"

namespace {

// Runs the host link and feeds keys to the emulation, leaving the session, drawing and key
// handling to virtual-style hooks such as OnHostData, OnDraw and OnEmulKey. OpenLink opens the
// session and then a monitor on its socket; the monitor's callback is queued to the view and ends
// in OnHostData. Each link has a generation number, so a message queued for a closed link is
// dropped. Key presses, releases, the F10 accelerator and outside messages all meet in OnEmulKey,
// with the modifiers left in mods_ beforehand.
constexpr const char* kSection = "Settings";

std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

}  // namespace

CEmulView::CEmulView(CEmulDoc* doc, QWidget* parent) : QAbstractScrollArea(parent), doc_(doc) {
  setObjectName("CEmulView");
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(true);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(pal);
  font_ = QFont("DejaVu Sans Mono");
  font_.setPixelSize(12);
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  QFontMetrics fm(font_);
  cw_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
  ch_ = std::max(1, fm.height());
  // The scroll ranges are computed from the rows and columns loaded here, so the order matters.
  LoadProfile();
  UpdateScrollSize();
}

CEmulView::~CEmulView() {
  // Closing the view while connected stops the monitor and the session;
  // the derived view has closed its link already (its session routines are
  // gone here), so only the monitor is left to stop.
  monitor_.Stop();
}

void CEmulView::LoadProfile() {
  CProfile* p = ProgramProfile();
  if (!p) return;
  m_hostAddress = p->GetProfileString(kSection, "Host Address", "");
  m_hostPort = p->GetProfileString(kSection, "Host Port", "23");
  m_nRows = p->GetProfileInt(kSection, "Rows", 24);
  m_nColumns = p->GetProfileInt(kSection, "Columns", 80);
  m_configFile = p->GetProfileString(kSection, "Config File", "");
}

void CEmulView::SessionSettings() {
  CSessionSettingsDlg dlg(this);
  dlg.m_hostAddress = m_hostAddress;
  dlg.m_hostPort = m_hostPort;
  dlg.m_rows = m_nRows;
  dlg.m_columns = m_nColumns;
  dlg.m_emulation = m_nEmulation;
  dlg.m_configFile = m_configFile;
  // The dialog works on copies, so leaving it without OK changes nothing. A new host or port is
  // read at the next OpenLink.
  if (dlg.DoModal() != plat::IDOK) return;
  m_hostAddress = dlg.m_hostAddress;
  m_hostPort = dlg.m_hostPort;
  m_nRows = dlg.m_rows;
  m_nColumns = dlg.m_columns;
  m_configFile = dlg.m_configFile;
  m_nEmulation = dlg.m_emulation;
  UpdateScrollSize();
  viewport()->update();
}

void CEmulView::Snapshot() {
  doc_->SetModifiedFlag(true);
  // The number is the index of the last entry, so the third screen is reported as "Screen 2". The
  // entry must already be in the document, as nothing here adds it.
  plat::message_box("Screen " + std::to_string(doc_->ScreenCount() - 1) + " snapped.", Caption(),
                    plat::MB_OK | plat::MB_ICONINFORMATION);
}

void CEmulView::OpenLink() {
  if (m_bConnected) return;
  // Text that does not begin with a number gives port 0.
  const int port = std::atoi(m_hostPort.c_str());
  // The box names where the attempt went: the host and the port.
  const std::string failed = "Connection attempt failed\n\n" +
                             (m_hostAddress.empty() ? std::string("No host address is set (Session Settings).")
                                                    : "No connection to host " + m_hostAddress + ", port " +
                                                          std::to_string(port) + ".");
  if (OpenHostSession(m_hostAddress.c_str(), port, m_termName) != 0) {
    plat::message_box(failed, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  const unsigned gen = ++generation_;
  const bool started = monitor_.Start(GetHostSocket(), [this, gen] {
    // Queuing makes HostMessage run from the view's own event loop, whichever thread the monitor
    // calls on.
    QMetaObject::invokeMethod(this, [this, gen] { HostMessage(gen); }, Qt::QueuedConnection);
  });
  if (!started) {
    // The session is already open but m_bConnected is still false, so CloseLink would return at
    // once; the session is closed directly.
    CloseHostSession();
    plat::message_box(failed, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  m_bConnected = true;
  emit LinkChanged();
}

void CEmulView::CloseLink() {
  if (!m_bConnected) return;
  // The new number makes messages still in the queue stale, and the monitor stops before the
  // socket it watches is closed. If link 1 is closed and another opened, the number is 3, and a
  // late message carrying 1 is ignored.
  ++generation_;
  monitor_.Stop();
  CloseHostSession();
  m_bConnected = false;
  emit LinkChanged();
}

void CEmulView::HostMessage(unsigned generation) {
  if (generation != generation_ || !m_bConnected) return;
  OnHostData();
}

// The second argument tells a virtual key (1) from a character (0); without it VK_F10, 0x79, would
// read as the letter "y".
void CEmulView::OnF10Accelerator() { OnEmulKey(capture::VK_F10, 1); }

int CEmulView::OnKeyMessage(uint32_t msg, uint64_t wparam, int64_t lparam) {
  if (msg != plat::win::WM_CHAR && msg != plat::win::WM_KEYUP) return 0;
  // These messages carry no modifiers, and those of the last real key must not linger.
  mods_ = Qt::NoModifier;
  if (msg == plat::win::WM_CHAR) {
    OnEmulKey(static_cast<int>(wparam & 0xFF), 0);
    return 1;
  }
  // The scan code is in bits 16 to 23 of lparam: 0x00470001 gives 0x47. A release that the
  // emulation does not get still counts as handled.
  const capture::KeyCode k{static_cast<int>(wparam & 0xFF), static_cast<int>((lparam >> 16) & 0xFF)};
  if (capture::ReleaseReachesEmulation(k, Qt::NoModifier)) OnEmulKey(k.vk, 1);
  return 1;
}

void CEmulView::Beep() {
  ++beeps_;
  QApplication::beep();
}

void CEmulView::SetScreenText(const QString& rows) { setProperty("zelText", rows); }

void CEmulView::Refresh() {
  SetScreenText(ScreenText());
  viewport()->update();
}

QString CEmulView::RowsText(int cells, const std::function<char(int)>& cell) const {
  const int cols = std::max(1, m_nColumns);
  QString out;
  for (int p = 0; p < cells; ++p) {
    // The break comes before a row's first cell, so none ends the text: 1920 cells at 80 columns
    // give 24 lines and 23 breaks. The minimum of 1 for cols keeps the remainder defined.
    if (p > 0 && p % cols == 0) out += '\n';
    // The cast keeps bytes above 127 positive, so 0xE9 becomes U+00E9.
    out += QChar(static_cast<unsigned char>(cell(p)));
  }
  return out;
}

void CEmulView::UpdateScrollSize() {
  const int w = m_nColumns * cw_, h = m_nRows * ch_;
  // The range is only what does not fit: 560 pixels of text in a 500-pixel viewport scroll from 0
  // to 60, and a larger viewport gives 0.
  horizontalScrollBar()->setRange(0, std::max(0, w - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, h - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
}

void CEmulView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollSize();
}

void CEmulView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  // Shifting the painter lets OnDraw draw from the screen's own origin without knowing the scroll
  // position.
  p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  p.setFont(font_);
  OnDraw(p);
}

bool CEmulView::event(QEvent* e) {
  // The key behind a shortcut (F10, Shift+F10) comes here first.
  if (e->type() == QEvent::ShortcutOverride) mods_ = static_cast<QKeyEvent*>(e)->modifiers();
  return QAbstractScrollArea::event(e);
}

void CEmulView::keyPressEvent(QKeyEvent* e) {
  mods_ = e->modifiers();
  if (e->key() == Qt::Key_Backtab) {
    // Qt reports Shift+Tab as a key of its own; the emulation gets a tab character with Shift set.
    mods_ |= Qt::ShiftModifier;
    OnEmulKey('\t', 0);
    return;
  }
  const QString text = e->text();
  // Characters typed with Alt are system keys (menu mnemonics), no input.
  if (text.isEmpty() || (e->modifiers() & Qt::AltModifier)) {
    // Keys without text, such as arrows and function keys, send nothing on press; their input
    // comes from keyReleaseEvent.
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // Characters are passed on as single bytes: é (233) goes through, while € (U+20AC) is dropped.
    if (u < 256) OnEmulKey(u, 0);
  }
}

void CEmulView::keyReleaseEvent(QKeyEvent* e) {
  mods_ = e->modifiers();
  // A held key makes Qt report repeated releases; skipping them leaves one for the real release.
  if (e->isAutoRepeat()) return;
  const capture::KeyCode k = capture::KeyCodeOf(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0);
  if (capture::ReleaseReachesEmulation(k, e->modifiers())) OnEmulKey(k.vk, 1);
  QAbstractScrollArea::keyReleaseEvent(e);
}
