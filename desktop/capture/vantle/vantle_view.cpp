// The VT and HP capture program's view (see vantle_view.h).
#include "vantle_view.h"

#include <QApplication>
#include <QPainter>
#include <cerrno>
#include <filesystem>

#include "answerback.h"
#include "cfg_load.h"
#include "dblog.h"
#include "em.h"
#include "emul_doc.h"
#include "emul_keys.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "scn_codec.h"
#include "telnet.h"
#include "vantle_tcp.h"
#include "vt_win.h"

namespace {

// What the program keeps of the emulation: the engine's one screen, the
// configuration record, the debug level, the error count, the answerback
// and the host-data and reply buffers.
struct vantle_engine {
  em_screen scr;
  cfg_rec cfg{};
  int dbg = 0;
  int errors = 0;
  char answerback[sizeof(cfg_rec::ansbak)] = {};
  uint8_t host[CVantleView::HOST_DATA_MAX] = {};
  uint8_t xmt[EM_XMT_SIZE] = {};
  uint8_t prn[EM_PRN_SIZE] = {};
  uint8_t cmd[EM_CMD_SIZE] = {};
  uint8_t keys[EM_SEQ_MAX * 4] = {};
};

// A function static, so views in the same process share this state: OpenLink in one view starts
// the screen anew for the others too.
vantle_engine& VE() {
  static vantle_engine e;
  return e;
}

// The emulation's window on the program: the answerback built at Connect,
// the screen's geometry.
class VantleEnv : public vt_env {
 public:
  std::string answerback() override { return VE().answerback; }
  // While the screen has no size yet, the usual 24 rows by 80 columns are answered.
  int term_rows() override { return VE().scr.rows > 0 ? VE().scr.rows : 24; }
  int term_cols() override { return VE().scr.columns > 0 ? VE().scr.columns : 80; }
};

VantleEnv& Env() {
  static VantleEnv env;
  return env;
}

std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

void Warn(const std::string& text) { plat::message_box(text, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION); }

bool KnownEmulation(int e) { return e == EM_MODE_HP || e == EM_MODE_VT100 || e == EM_MODE_VT220; }

}  // namespace

CVantleView::CVantleView(CEmulDoc* doc, QWidget* parent) : CEmulView(doc, parent) {
  vantle_engine& e = VE();
  cfg_defaults("", &e.cfg, CFG_EMUL_VT);
  CProfile* p = ProgramProfile();
  // Done before the log is opened below, since the BEGIN line prints the m_termName set here.
  SetEmulation(p ? p->GetProfileInt("Settings", "Emulation", 100) : 100);
  std::error_code ec;
  // With the error_code overload a folder that cannot be examined counts as absent instead of
  // throwing out of the constructor.
  db_init(std::filesystem::is_directory("diag", ec) ? "diag\\vantle.log" : "vantle.log", 0);
  db_hex_on(1);
  db_log("BEGIN %s ", m_termName);
  SetScreenText({});
}

// The link is closed here and not left to the base destructor, where virtual calls no longer reach
// this class's overrides such as CloseHostSession.
CVantleView::~CVantleView() { CloseLink(); }

// Keeps three things in step: the view's code, the document's copy and the terminal name. Change
// the emulation through this method, or they drift apart.
void CVantleView::SetEmulation(int emulation) {
  m_nEmulation = emulation;
  GetDocument()->m_emulation = emulation;
  std::snprintf(m_termName, sizeof m_termName, "%s", TerminalName(emulation));
}

const char* CVantleView::TerminalName(int emulation) {
  switch (emulation) {
    case EM_MODE_HP: return "HP-700/92";
    case EM_MODE_VT100: return "VT100";
    case EM_MODE_VT220: return "VT220";
    default: return "";
  }
}

// The base runs first; whatever code it leaves in m_nEmulation is then carried to the document and
// the terminal name.
void CVantleView::SessionSettings() {
  CEmulView::SessionSettings();
  SetEmulation(m_nEmulation);
}

int CVantleView::Errors() const { return VE().errors; }
const char* CVantleView::Answerback() const { return VE().answerback; }
const em_screen& CVantleView::Screen() const { return VE().scr; }

// --- The link -----------------------------------------------------------------------

int CVantleView::OpenHostSession(const char* address, int port, const char* terminal) {
  return tcp_connect(address, port, terminal) == 0 ? 0 : -1;
}

int CVantleView::GetHostSocket() { return tcp_socket(); }

void CVantleView::CloseHostSession() { tcp_close(); }

// Prepares the emulation and only then lets the base class open the link. Both warnings return
// before that call, so a file that cannot be read or names an unknown emulation leaves the view
// unconnected. Does nothing when already connected.
void CVantleView::OpenLink() {
  if (m_bConnected) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Its destructor restores the cursor on every way out, including the early returns.
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  vantle_engine& e = VE();
  int code = m_nEmulation;
  if (!m_configFile.empty()) {
    if (vt_cfg_read(m_configFile.c_str(), &e.cfg) < 0) {
      Warn("Error opening configuration file");
      return;
    }
    // One level feeds three places with different tests. Level 9, for example, turns on this
    // view's key logging (above 8) but no byte dumps in the TCP layer, which wants exactly 8.
    e.dbg = e.cfg.dbg;
    ctn_set_debug(e.cfg.dbg);
    tcp_set_debug(e.cfg.dbg);
    vantle_answerback(e.cfg.ansbak, e.answerback, sizeof e.answerback);
    em_set_options(vt_options_of(e.cfg));
    code = e.cfg.emul;
  }
  em_set_env(&Env());
  em_init(&e.scr, code);
  // For an unknown code only the terminal name changes, to empty; m_nEmulation and the document
  // keep their former code.
  if (!KnownEmulation(code)) {
    std::snprintf(m_termName, sizeof m_termName, "%s", TerminalName(code));
    Warn("Configuration file is for the incorrect emulation");
    return;
  }
  // The view's size wins over the one em_init gave the screen; the call is skipped when they
  // already agree.
  if (e.scr.rows != m_nRows || e.scr.columns != m_nColumns) em_set_geometry(&e.scr, m_nRows, m_nColumns);
  // Must come before the base OpenLink, because the terminal name set here is what the telnet
  // client announces to the host.
  SetEmulation(code);
  CEmulView::OpenLink();
  Refresh();
}

// A count below len, negative ones included, is a failure. The link stays open; the caller only
// learns that not everything went out.
bool CVantleView::Send(const uint8_t* data, int len) {
  const int sent = ctn_send(data, len, 0);
  if (sent < len) {
    db_log("ERROR: write pty: errno=%d", errno);
    ++VE().errors;
    return false;
  }
  return true;
}

// --- Keys ---------------------------------------------------------------------------

int CVantleView::VantleKeyOf(int vk, bool shift, bool ctrl) {
  int c = vk;
  if (c >= capture::VK_F1 && c <= capture::VK_F12) {
    // Shift is tested first, so it wins when both are held.
    if (shift) c += 256;
    else if (ctrl) c += 356;
  }
  if (c >= 0x70 && c <= 0x7B) return emk_pf(1) + (c - 0x70);
  if (c >= 0x170 && c <= 0x17B) return emk_pf(13) + (c - 0x170);
  // Only Ctrl+F1 to Ctrl+F3 land here. Ctrl+F4 gives 0x1D7, matches nothing below and ends as
  // EMK_NOOP.
  if (c >= 0x1D4 && c <= 0x1D6) return EMK_FIND + (c - 0x1D4);
  switch (c) {
    case capture::VK_LEFT: return EMK_LEFT;
    case capture::VK_UP: return EMK_UP;
    case capture::VK_RIGHT: return EMK_RIGHT;
    case capture::VK_DOWN: return EMK_DOWN;
    case 0x7F: return EMK_DELETE;
    default: return EMK_NOOP;
  }
}

void CVantleView::OnEmulKey(int code, int vk_flag) {
  if (!m_bConnected) {
    Beep();
    return;
  }
  vantle_engine& e = VE();
  if (e.dbg > 8) db_log("RCV STDIN %d bytes, nChar=%d", 1, code);
  int key = EMK_NOOP;
  if (!vk_flag) {
    // Codes 1 to 255 become character keys; 0 and anything above 255 stay EMK_NOOP and are
    // dropped.
    if (code > 0 && code < 256) key = EMK_CHAR_BASE + code;
  } else {
    key = VantleKeyOf(code, ShiftHeld(), CtrlHeld());
  }
  if (key == EMK_NOOP) return;
  int changed = 0;
  const int n = em_key(&e.scr, 'K', key, nullptr, 0, e.keys, sizeof e.keys, &changed);
  if (n > 0 && Send(e.keys, n) && e.dbg > 8) {
    db_log("APP SND %d bytes", n);
    db_hex(e.keys, n);
  }
  // Tested apart from n, since a key may change the screen without producing bytes, and the change
  // must show even if sending failed.
  if (changed) Refresh();
}

// --- Host data ----------------------------------------------------------------------

void CVantleView::OnHostData() {
  vantle_engine& e = VE();
  if (e.dbg > 6) db_log("fe_ap_service: begin");
  const int n = ctn_recv(e.host, sizeof e.host);
  // Saved at once, because HostDataHandled and the logging may overwrite errno before it is
  // printed.
  const int err = errno;
  // Called ahead of the returns below, so the event is marked handled after an error or an empty
  // read as well.
  HostDataHandled();
  if (n < 0) {
    db_log("fe_ap_service: read errno=%d", err);
    ++e.errors;
    CloseLink();
    Beep();
    return;
  }
  if (n == 0) return;
  if (e.dbg > 3) {
    db_log("RCV APP %d bytes", n);
    // Levels 4 and 5 log the count alone; from 6 on the bytes follow.
    if (e.dbg >= 6) db_hex(e.host, n);
  }
  int prn = 0, cmd = 0;
  const int reply = em_ods(&e.scr, e.host, n, e.xmt, e.prn, &prn, e.cmd, &cmd);
  // Repainted before the reply goes out, so the new data show even when Send fails.
  Refresh();
  if (reply > 0 && Send(e.xmt, reply) && e.dbg > 0) {
    db_log("HST RSP SND (1) %d bytes", reply);
    if (e.dbg >= 6) db_hex(e.xmt, reply);
  }
  emit HostDataTaken();
}

// --- The screen ---------------------------------------------------------------------

QString CVantleView::ScreenText() const {
  const em_screen& s = VE().scr;
  if (!s.chars || s.columns <= 0 || s.size <= 0) return {};
  QString out;
  for (int i = 0; i < s.size; ++i) {
    // Breaks go between rows only: 1920 cells in 80 columns give 24 rows and 23 breaks, none at
    // the end.
    if (i > 0 && i % s.columns == 0) out += '\n';
    const uint8_t c = s.chars[i];
    out += QLatin1Char(c ? static_cast<char>(c) : ' ');
  }
  return out;
}

// Updates both forms of the screen: the text held by the base class and the pixels, whose repaint
// is only scheduled here.
void CVantleView::Refresh() {
  SetScreenText(ScreenText());
  viewport()->update();
}

void CVantleView::OnDraw(QPainter& p) {
  const em_screen& s = VE().scr;
  if (s.columns <= 0 || !s.chars || !s.attrs) return;
  const int cw = CharWidth(), ch = CharHeight(), cols = s.columns;
  const QFontMetrics fm(ScreenFont());
  // The cursor is a flat cell index: 165 in 80 columns is row 2, column 5, both counted from 0.
  const int y = s.cursor / cols, x = s.cursor % cols;
  if (VE().dbg > 3) db_log("fe_display: cpos=%d y=%d x=%d", s.cursor, y, x);
  // The caret cell of the last paint is blanked with the screen below.
  p.fillRect(QRect(m_caretX, m_caretY, cw, 3), Qt::white);
  for (int i = 0; i < s.size; ++i) {
    const uint8_t a = s.attrs[i];
    uint8_t c = s.chars[i];
    if (c == 0) c = ' ';
    // Comes after the NUL test, so a NUL cell with an attribute also shows as "_". A reverse blank
    // therefore appears as a white "_" on black.
    if (c == ' ' && a != 0) c = '_';
    const bool reverse = (a & EM_ATTR_REVERSE) != 0;
    const QRect r((i % cols) * cw, (i / cols) * ch, cw, ch);
    // Filled for blanks too, which wipes whatever character the cell showed before.
    p.fillRect(r, reverse ? Qt::black : Qt::white);
    if (c != ' ') {
      p.setPen(reverse ? Qt::white : Qt::black);
      p.drawText(r.x(), r.y() + fm.ascent(), QString(QLatin1Char(static_cast<char>(c))));
    }
  }
  // The caret: an underline one cell wide at the bottom of the cursor's line.
  m_caretX = x * cw;
  // Kept in members so that the next paint can find the old caret. With 16-pixel lines, row 2 puts
  // it at 3 * 16 - 3 = 45, the line's last three pixels.
  m_caretY = (y + 1) * ch - 3;
  p.fillRect(QRect(m_caretX, m_caretY, cw, 3), Qt::black);
}

// Copies the current cells into the document as text; with no screen it returns before the base
// class is called.
void CVantleView::Snapshot() {
  vantle_engine& e = VE();
  em_screen& s = e.scr;
  if (!s.chars || s.size <= 0 || s.columns <= 0) return;
  em_field list[WPS_MAX_FIELDS + 1];
  const int n = em_fld_list(&s, list);
  if (e.dbg >= 9) {
    db_log("Snapshot data:");
    db_hex(s.chars, s.size);
  }
  std::vector<scn_field> fields;
  // Fields are numbered from 0 in scan order, and each gets the same attribute whatever its cells
  // carry.
  for (int i = 0; i < n; ++i) fields.push_back({i, list[i].start, list[i].length, 0x40});
  // Numbered from 1: with two screens in the document, the new one is 3.
  const scn_screen screen = scn_from_cells(GetDocument()->ScreenCount() + 1, fields, s.chars, s.size, s.columns,
                                           scn_cells::blank_nul);
  GetDocument()->AddScreen(scn_text(screen));
  // Called last, when the document already holds the new screen.
  CEmulView::Snapshot();
}
