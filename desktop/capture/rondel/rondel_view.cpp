// The 5250 capture program's view (see rondel_view.h).
#include "rondel_view.h"

#include <QApplication>
#include <QPainter>
#include <filesystem>

#include "special_keys_dlg.h"
// The engine's headers use "slots" as a name, which Qt's keywords take.
#undef slots
#include "capture_frame.h"
#include "cfg_load.h"
#include "dblog.h"
#include "emul_doc.h"
#include "emul_keys.h"
#include "p52.h"
#include "p52_kbd.h"
#include "p52_tile.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "scn_codec.h"
#include "sess52.h"
#include "stp.h"
#include "telnet.h"
#include "tip.h"
#include "tsf_load.h"

namespace {

// Joins the shell's view to a 5250 engine whose settings (s52_cfg()) and screen (ps().cps) are
// shared state outside the view. OpenLink loads the settings and resets the workstation before the
// base class connects. Keys and host records then change the engine's screen, and a positive
// result leads to Refresh. OnDraw, ScreenText and Snapshot all read that one screen, and a size of
// 0 means there is none.
std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

void Warn(const std::string& text) { plat::message_box(text, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION); }

const p52_cps& Screen() { return ps().cps; }

}  // namespace

CRondelView::CRondelView(CEmulDoc* doc, QWidget* parent) : CEmulView(doc, parent) {
  m_nEmulation = 5250;
  doc->m_emulation = 5250;
  std::snprintf(m_termName, sizeof m_termName, "%s", "5250");
  cfg_defaults("", &s52_cfg(), CFG_EMUL_5250);
  std::error_code ec;
  // With an error_code, is_directory answers false instead of throwing, so without a diag
  // directory the log goes to the working directory.
  db_init(std::filesystem::is_directory("diag", ec) ? "diag\\rondel.log" : "rondel.log", 0);
  db_hex_on(1);
  db_log("BEGIN 5252 Emulation");
  tn_set_send_trace(tn_send_trace::tcp_send);
  ps().cps.size = 0;  // nothing to paint before the first Connect
  SetScreenText({});
}

CRondelView::~CRondelView() {
  ps().cps.size = 0;
  // The dialog's parent is the window, yet it holds a plain pointer to this view, so it has to go
  // first.
  delete m_pSpecialKeys;
  m_pSpecialKeys = nullptr;
  // Virtual calls made from here still reach this class's overrides, such as CloseHostSession;
  // once the base destructor runs they no longer do.
  CloseLink();
  db_log("TERMINATED");
}

void CRondelView::SessionSettings() {
  CEmulView::SessionSettings();
  // Set again after the base call, so whatever that did to the emulation, view and document both
  // end at 5250.
  m_nEmulation = 5250;
  GetDocument()->m_emulation = 5250;
}

// --- Keys ---------------------------------------------------------------------------

CRondelView::Key CRondelView::RondelKeyOf(int code, int vk_flag, bool shift, bool ctrl) {
  // Without the flag, code is a character: 'A' gives {put, 0x41}, while 0x7F and 0xE9 lie outside
  // the printable range and beep.
  if (!vk_flag) {
    switch (code) {
      case '\b': return {Key::key, P52K_BSPACE};
      case '\t': return {Key::key, shift ? P52K_BACKTAB : P52K_TAB};
      case '\r': case '\n': return {Key::key, P52K_ENTER};
      case 0x1B: return {Key::key, P52K_CLEAR};
      default: break;
    }
    if (code >= 0x20 && code <= 0x7E) return {Key::put, code};
    return {Key::beep, 0};
  }
  // A negated code is a 5250 key of the Special Keys dialog.
  if (code <= 0) return code == 0 ? Key{Key::none, 0} : Key{Key::key, -code};
  int c = code;
  // Shift wins when Ctrl is held too. The offsets keep the groups apart: F1 is 112 plain, 368 with
  // Shift and 468 with Ctrl.
  if (c >= capture::VK_F1 && c <= capture::VK_F12) {
    if (shift) c += 256;
    else if (ctrl) c += 356;
  }
  // The engine's codes run on without a gap: F10 is 0x31 + 9 = 0x3A, and with Shift 0xB1 + 9 =
  // 0xBA.
  if (c >= capture::VK_F1 && c <= capture::VK_F12) return {Key::key, 0x31 + (c - capture::VK_F1)};
  if (c >= capture::VK_F1 + 256 && c <= capture::VK_F12 + 256) return {Key::key, 0xB1 + (c - capture::VK_F1 - 256)};
  static const struct {
    int key, engine;
  } table[] = {
      // Ctrl+F1 to F3.
      {capture::VK_F1 + 356, P52K_PA1}, {capture::VK_F1 + 357, P52K_PA2}, {capture::VK_F1 + 358, P52K_PA3},
      // The arrows: the cursor keys.
      {capture::VK_LEFT, P52K_CLEFT}, {capture::VK_UP, P52K_CUP}, {capture::VK_RIGHT, P52K_CRITE},
      {capture::VK_DOWN, P52K_CDOWN},
  };
  // Ctrl+F4 to F12 (471 to 479) have no row here, so they end in the beep, as Home and Delete do.
  for (const auto& e : table)
    if (e.key == c) return {Key::key, e.engine};
  return {Key::beep, 0};
}

void CRondelView::OnEmulKey(int code, int vk_flag) {
  if (!m_bConnected) {
    Beep();
    return;
  }
  if (s52_cfg().dbg > 8) db_log("RCV STDIN %d bytes, nChar=%d", 1, code);
  const Key k = RondelKeyOf(code, vk_flag, ShiftHeld(), CtrlHeld());
  switch (k.kind) {
    case Key::none: return;
    case Key::beep: Beep(); return;
    case Key::key: p52_key(k.code); break;
    case Key::put: p52_put_ch(k.code, 0); break;
  }
  if (io52_process() > 0) Refresh();
}

// --- The session --------------------------------------------------------------------

int CRondelView::OpenHostSession(const char* address, int port, const char*) {
  const std::string port_text = std::to_string(port);
  // The type sent is m_termType, the same string OpenLink gives p52_term_init, so host and
  // workstation work with one terminal model.
  if (tn_open(address, port_text.c_str(), m_termType.c_str()) < 0) return -1;
  if (sess_set_desktop() < 0) {
    // tn_open has already succeeded, so the session must be closed before reporting failure.
    sess_close();
    return -1;
  }
  return 0;
}

int CRondelView::GetHostSocket() { return sess_is_on(); }

void CRondelView::CloseHostSession() { sess_close(); }

void CRondelView::OpenLink() {
  // Leaves before the settings and the screen are reset under a live session.
  if (m_bConnected) return;
  CWaitCursor wait;
  if (!m_configFile.empty()) {
    cfg_rec& c = s52_cfg();
    if (cfg_cf_load(m_configFile.c_str(), &c, CFG_EMUL_5250) < 0) {
      Warn("Error opening configuration file");
      return;
    }
    sess_set_debug(0, c.dbg);
    tsf_set_debug(c.dbg_tsf);
    tsf_set_trace(c.dbg_tsf, 0);
    stp_set_debug(c.dbg_stp);
    tip_set_debug(c.dbg_tip);
    if (c.emul != CFG_EMUL_5250) {
      Warn("Configuration file is for the incorrect emulation");
      return;
    }
  }
  // A fresh screen: the workstation of the terminal model, the blank host
  // screen copy filled from it.
  p52_set_tnhdr(1);
  // The workstation is set up before p52_get_psds fills the screen copy from it, and connecting
  // comes last, so the first host record meets a fresh 1920-cell screen.
  p52_term_init(m_termType.c_str(), s52_cfg().dbg_ds);
  ps_init(24, 80, false);
  p52_get_psds(&ps().cps, nullptr);
  CEmulView::OpenLink();
  Refresh();
}

void CRondelView::OnHostData() {
  const int r = host_rcv();
  // Called for every result, and before CloseLink can end the session. A result of 0 neither
  // repaints nor closes.
  HostDataHandled();
  if (r > 0) Refresh();
  if (r < 0) {
    ++lost_;
    CloseLink();
    Beep();
  }
  emit HostDataTaken(r);
}

// --- Special Keys -------------------------------------------------------------------

void CRondelView::OnSpecialKeys() {
  if (m_pSpecialKeys) {
    m_pSpecialKeys->raise();
    m_pSpecialKeys->activateWindow();
    return;
  }
  m_pSpecialKeys = new CSpecialKeysDlg(this, window());
  // Closed arrives while the dialog still exists; clearing the pointer then lets the next command
  // open a new one.
  connect(m_pSpecialKeys, &CSpecialKeysDlg::Closed, this, [this] { m_pSpecialKeys = nullptr; });
  m_pSpecialKeys->ShowCentred();
}

// --- The screen ---------------------------------------------------------------------

char CRondelView::ShownCell(uint8_t ch, uint8_t attr) {
  // The visible bit comes first: a blank with attribute 0x05 shows as "_", but with 0x04 it stays
  // blank although underlined.
  if (!(attr & 0x01)) return ' ';
  if (ch == ' ' && (attr & 0x04)) return '_';
  if (ch < 0x20) return ' ';
  return static_cast<char>(ch);
}

QString CRondelView::ScreenText() const {
  const p52_cps& c = Screen();
  return RowsText(std::min<int>(c.size, P52_DPS_SIZE),
                  [&c](int p) { return ShownCell(static_cast<uint8_t>(c.text[p]), c.attr[p]); });
}

void CRondelView::OnDraw(QPainter& p) {
  const p52_cps& c = Screen();
  if (c.size <= 0) return;
  // cols is a divisor below, so a column count of 0 is taken as 1.
  const int cw = CharWidth(), ch = CharHeight(), cols = std::max(1, m_nColumns);
  QFont under = ScreenFont();
  under.setUnderline(true);
  const QFontMetrics fm(ScreenFont());
  // A blank over the previous caret cell.
  p.fillRect(QRect(m_caretX, m_caretY, cw, 3), Qt::white);
  // Rows follow from the column count: cell 452 is row 5, column 52 at 80 columns, but row 11,
  // column 12 at 40.
  for (int i = 0; i < c.size && i < P52_DPS_SIZE; ++i) {
    const uint8_t a = c.attr[i];
    const char shown = ShownCell(static_cast<uint8_t>(c.text[i]), a);
    const bool visible = (a & 0x01) != 0, reverse = visible && (a & 0x20), underline = visible && (a & 0x04);
    const QRect r((i % cols) * cw, (i / cols) * ch, cw, ch);
    p.fillRect(r, reverse ? Qt::black : Qt::white);
    if (shown == ' ') continue;
    // The "_" already stands for the underline of a blank, so it is drawn in the plain font.
    p.setFont(underline && shown != '_' ? under : ScreenFont());
    p.setPen(reverse ? Qt::white : Qt::black);
    p.drawText(r.x(), r.y() + fm.ascent(), QString(QChar(static_cast<unsigned char>(shown))));
  }
  p.setFont(ScreenFont());
  // The caret: an underline below the cursor's cell, placed on the cell the
  // cursor's character is drawn in.
  const int cpos = p52_get_cpos();
  m_caretX = (cpos % cols) * cw;
  // The bar fills the last 3 pixels of the cursor's row: with 16-pixel rows, cell 452 at 80
  // columns gives 6 * 16 - 3 = 93. The members keep the place for the next OnDraw to blank.
  m_caretY = (cpos / cols + 1) * ch - 3;
  p.fillRect(QRect(m_caretX, m_caretY, cw, 3), Qt::black);
}

void CRondelView::Snapshot() {
  const p52_cps& c = Screen();
  if (c.size <= 0) return;
  // The cells as the screen shows them: a cell the host does not display
  // (a password field) is captured blank.
  const int size = std::min<int>(c.size, P52_DPS_SIZE);
  std::vector<uint8_t> cells(static_cast<size_t>(size));
  // Tests the visible bit alone instead of using ShownCell, so an underlined blank is captured as
  // a blank and not as "_".
  for (int i = 0; i < size; ++i) cells[static_cast<size_t>(i)] = (c.attr[i] & 0x01) ? static_cast<uint8_t>(c.text[i]) : ' ';
  // The number is taken before AddScreen, so the first capture is 1. Field positions are cell
  // offsets and stay the same at any column count.
  const scn_screen screen =
      scn_from_cells(GetDocument()->ScreenCount() + 1, cps_scn_fields(&c), cells.data(), size, m_nColumns);
  GetDocument()->AddScreen(scn_text(screen));
  CEmulView::Snapshot();
}
