// The 3270 capture program's view (see porvik_view.h).
#include "porvik_view.h"

#include <QApplication>
#include <QPainter>
#include <filesystem>
#include <iterator>

#include "capture_frame.h"
// The engine's headers use "slots" as a name, which Qt's keywords take.
#undef slots
#include "cfg_load.h"
#include "dblog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "emul_doc.h"
#include "emul_keys.h"
#include "hs3270.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "s3270.h"
#include "scn_codec.h"
#include "sna3270.h"
#include "telnet.h"
#include "tip.h"

namespace {

// Joins the shell's window to the 3270 engine, whose state is a single global reached through
// s3270(). Typed characters collect in m_typeAhead until a send key hands them, with its own code,
// to p_ids3270 and the result to hio_snd. In the other direction OnHostData lets ServiceHost work
// through the waiting records, TakeEvent applies each one to the presentation space and the panes,
// and Refresh follows. OpenLink must size the presentation space before there is anything to draw
// or snapshot; until then pmax is 0 and those methods return early.
constexpr int kHostText = 23;  // the engine's host address text
constexpr int kPortText = 11;  // and its port text
// Bounds the records handled in one call, so that a host that keeps sending cannot hold the window
// thread; ServiceHost queues the rest.
constexpr int kServiceRounds = 256;

s3270_state& S() { return s3270(); }
host_ps& PS() { return s3270().ps; }

std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

void Warn(const std::string& text) { plat::message_box(text, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION); }

// The view's host address and port into the engine's texts, cut at their
// capacities.
void CopyHostTexts(const std::string& host, const std::string& port) {
  gcom_set_desktop(host.substr(0, kHostText).c_str(), port.substr(0, kPortText).c_str());
}

// A cell as the screen shows it: hidden and control cells blank.
char Shown(uint8_t ascii, uint8_t attr) {
  // Either of the bits 0x04 and 0x08 blanks the cell: 'A' with attribute 0x04 gives a space, with
  // 0x02 it stays 'A'.
  if ((attr & 0x0C) != 0 || ascii < 0x20 || ascii >= 0x80) return ' ';
  return static_cast<char>(ascii);
}

}  // namespace

// Brings the engine to a known state before any session: default configuration first, then the
// host texts, then the log. A pmax of 0 marks that no screen exists yet.
CPorvikView::CPorvikView(CEmulDoc* doc, QWidget* parent)
    : CEmulView(doc, parent), copy_(std::make_unique<tps_space>()) {
  m_nEmulation = 3270;
  doc->m_emulation = 3270;
  s3270_state& s = S();
  cfg_defaults("", &s.cfg, CFG_EMUL_3270);
  CopyHostTexts(m_hostAddress, m_hostPort);
  std::error_code ec;
  // The log goes into "diag" only if that folder exists under the current one. The error code form
  // of is_directory answers false on a failed lookup instead of throwing.
  db_init(std::filesystem::is_directory("diag", ec) ? "diag\\tessike.log" : "tessike.log", 0);
  db_hex_on(1);
  std::snprintf(m_termName, sizeof m_termName, "%s", "3270");
  db_log("BEGIN %s ", m_termName);
  db_log("PU=%d LU=%d", 0, 0);
  s.pu = s.lu = 0;
  PS().pmax = 0;
  m_typeCount = 0;
  SetScreenText({});
}

// Closes the link before the presentation space is cleared, because host records land in that
// space. Calling CloseLink in this body also means that its virtual calls still reach this class;
// in the base destructor they no longer would. The log line comes last.
CPorvikView::~CPorvikView() {
  CloseLink();
  PS().chr.clear();
  PS().atr.clear();
  PS().pmax = 0;
  db_log("TERMINATED");
}

// Null when the view's window is not a CMainFrame, which is why ShowPanes tests the result.
CMainFrame* CPorvikView::Frame() const { return qobject_cast<CMainFrame*>(window()); }

void CPorvikView::SessionSettings() {
  CEmulView::SessionSettings();
  // Whatever emulation the base dialog leaves behind, view and document go back to 3270.
  m_nEmulation = 3270;
  GetDocument()->m_emulation = 3270;
  CopyHostTexts(m_hostAddress, m_hostPort);
}

// --- Keys ---------------------------------------------------------------------------

CPorvikView::Key CPorvikView::PorvikKeyOf(int code, int vk_flag, bool shift, bool ctrl) {
  if (!vk_flag) {
    switch (code) {
      case '\r': case '\n': return {Key::send, AID_ENTER};
      case '\t': return {Key::send, shift ? KEY_BACKTAB : KEY_TAB};
      case 0x1B: return shift ? Key{Key::send, AID_CLEAR} : Key{Key::send, KEY_EOF};
      case '\b': return {Key::backspace, 0};
      default: return {Key::type, code};
    }
  }
  // Shift and Ctrl move a function key into number ranges of their own. F1 is 0x70 (112): with
  // Shift it becomes 0x170, with Ctrl 112 + 356 = 468, or 0x1D4. Shift is tested first, so it wins
  // when both are held. Other virtual keys keep their code, miss the table and beep, as Left
  // (0x25) does.
  int c = code;
  if (c >= capture::VK_F1 && c <= capture::VK_F12) {
    if (shift) c += 256;
    else if (ctrl) c += 356;
  }
  static const struct {
    int key, engine;
  } table[] = {
      // F1 to F12: PF1 to PF12.
      {0x70, 0xF1}, {0x71, 0xF2}, {0x72, 0xF3}, {0x73, 0xF4}, {0x74, 0xF5}, {0x75, 0xF6},
      {0x76, 0xF7}, {0x77, 0xF8}, {0x78, 0xF9}, {0x79, 0x7A}, {0x7A, 0x7B}, {0x7B, 0x7C},
      // Shift+F1 to Shift+F12: PF13 to PF24.
      {0x170, 0xC1}, {0x171, 0xC2}, {0x172, 0xC3}, {0x173, 0xC4}, {0x174, 0xC5}, {0x175, 0xC6},
      {0x176, 0xC7}, {0x177, 0xC8}, {0x178, 0xC9}, {0x179, 0x4A}, {0x17A, 0x4B}, {0x17B, 0x4C},
      // Ctrl+F1 to F3: PA1 to PA3; Ctrl+F5 SysReq; Ctrl+F6 Clear.
      {0x1D4, AID_PA1}, {0x1D5, AID_PA2}, {0x1D6, AID_PA3}, {0x1D8, AID_SYSREQ}, {0x1D9, AID_CLEAR},
  };
  for (const auto& e : table)
    if (e.key == c) return {Key::send, e.engine};
  return {Key::beep, 0};
}

void CPorvikView::OnEmulKey(int code, int vk_flag) {
  if (!m_bConnected) {
    Beep();
    return;
  }
  if (S().cfg.dbg > 8) db_log("RCV STDIN %d bytes, nChar=%d", 1, code);
  const Key k = PorvikKeyOf(code, vk_flag, ShiftHeld(), CtrlHeld());
  switch (k.kind) {
    case Key::beep: Beep(); return;
    case Key::backspace:
      // Backspace on an empty buffer changes nothing and does not beep.
      if (m_typeCount > 0) --m_typeCount;
      viewport()->update();
      return;
    case Key::type:
      if (m_typeCount >= TYPEAHEAD_MAX) {
        Beep();  // a full buffer drops the character
        return;
      }
      m_typeAhead[m_typeCount++] = static_cast<char>(k.code);
      viewport()->update();
      return;
    case Key::send: break;
  }
  // A write whose completion the session has not seen yet holds back the
  // next one: let the session take it (and anything that came) first.
  if (gcom_write_done_pending() && !ServiceHost()) return;
  uint8_t* typed = reinterpret_cast<uint8_t*>(m_typeAhead);
  // Converts in place, so from here on m_typeAhead holds EBCDIC while OnDraw reads it as ASCII.
  // The count therefore has to be 0 again before the next drawing.
  a2e_buf(typed, m_typeCount);
  static uint8_t out[DS_BUF_MAX];
  int send = 0;
  const int n = p_ids3270(&PS(), k.code, typed, m_typeCount, out, &send);
  // Output goes to the host only when there are bytes and p_ids3270 has asked for sending.
  if (n > 0 && send) hio_snd(hio_state() == LU_PLU ? 1 : 0, out, n);
  m_typeCount = 0;
  Refresh();
}

// --- The session --------------------------------------------------------------------

int CPorvikView::OpenHostSession(const char*, int, const char*) {
  // The arguments are unused, since the engine already has address and port from CopyHostTexts,
  // which OpenLink calls right before the base class opens the link.
  return gcom_open(S().lu, S().pu) < 0 ? -1 : 0;
}

int CPorvikView::GetHostSocket() { return hio_pollinfo(nullptr, nullptr); }

void CPorvikView::CloseHostSession() { gcom_close(); }

void CPorvikView::OpenLink() {
  if (m_bConnected) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Qt keeps override cursors on a stack, so each one set needs one restore. The destructor does
  // that on every way out, the early returns included.
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  s3270_state& s = S();
  if (!m_configFile.empty()) {
    // Loading fills only the configuration record; the calls below pass its values on to the
    // engine layers.
    if (cfg_cf_load(m_configFile.c_str(), &s.cfg, CFG_EMUL_3270) < 0) {
      Warn("Error opening configuration file");
      return;
    }
    const cfg_rec& c = s.cfg;
    gcom_set_debug(c.dbg, c.dbg_gc);
    ctn_set_debug(c.dbg);  // the telnet layer and the TCP layer under it
    wps_set_quad(c.quad);
    wps_set_opt(0);
    set_kwrap(c.kwrap);
    ds_set_allmdt(c.allmdt);
    ds_set_nullok(c.nullok);
    ds_set_nullopt(0);
    ds_set_ra_opt(0);
    set_aeof(c.aeof);
    tip_set_debug(c.dbg_tip);
    if (c.emul != CFG_EMUL_3270) {
      Warn("Configuration file is for the incorrect emulation");
      return;
    }
  }
  m_typeCount = 0;
  PS().chr.clear();
  PS().atr.clear();
  PS().pmax = 0;
  // Both buffers get the same size, because Snapshot copies one into the other. If either fails,
  // pmax returns to 0 so that drawing finds no half-made screen.
  if (!ps_alloc_size(&PS(), m_nRows, m_nColumns) || !copy_->alloc(m_nRows, m_nColumns)) {
    PS().pmax = 0;
    Warn("Screen Rows x Columns may not exceed " + std::to_string(TPS_MAX_CELLS) + " cells");
    return;
  }
  CopyHostTexts(m_hostAddress, m_hostPort);
  CEmulView::OpenLink();
  m_luText = LuStateText(hio_state());
  m_eventText.clear();
  ShowPanes();
  Refresh();
}

bool CPorvikView::ServiceHost() {
  for (int round = 0; round < kServiceRounds; ++round) {
    hio_service(1);
    if (gcom_lost()) return false;
    TakeEvent();
    const int more = tn_poll();  // another complete record, or the close, waits
    // Answers 0 and -2 lead to another round, where gcom_lost() can notice a close; any other
    // answer means nothing complete is waiting.
    if (more != 0 && more != -2) return true;
  }
  // Still more: the rest comes in a later turn of the window thread.
  QMetaObject::invokeMethod(this, [this] { if (m_bConnected && !ServiceHost()) { ++lost_; CloseLink(); Beep(); } },
                            Qt::QueuedConnection);
  // True although records may remain: the session is alive, and the queued call carries on. That
  // call checks m_bConnected first, since the link may have closed in the meantime.
  return true;
}

void CPorvikView::OnHostData() {
  m_luText = "WAIT";
  m_eventText.clear();
  ShowPanes();
  const bool alive = ServiceHost();
  // Reported only after the waiting records were serviced, because the monitor holds back further
  // messages until then.
  HostDataHandled();
  if (!alive) {
    ++lost_;
    gcom_clear_lost();
    CloseLink();
    Beep();
  }
  Refresh();
}

void CPorvikView::TakeEvent() {
  host_ps& ps = PS();
  ps.state = static_cast<uint8_t>(hio_state());
  m_luText = LuStateText(ps.state);
  const int ev = hio_event();
  switch (ev) {
    case HEV_DATA: host_snd_read(); break;
    case HEV_BIND: case HEV_UNBIND: case HEV_CLEAR: case HEV_SHUTD: ps_reset(&ps); break;
    default: break;
  }
  // An empty text is not null: host data clears the pane, while an event outside the table, such
  // as 16, shows "?" and is logged.
  if (const char* text = EventText(ev)) {
    m_eventText = text;
  } else {
    m_eventText = "?";
    db_log("OnHostData: undefined event=%d", ev);
  }
  ShowPanes();
  emit HostEvent(ev);
}

const char* CPorvikView::LuStateText(int state) {
  switch (state) {
    case 1: return "INACT";
    case 2: return "UNOWN";
    case 3: return "SSCP";
    case 4: return "BIND";
    case 5: return "PLU";
    default: return "?????";
  }
}

const char* CPorvikView::EventText(int event) {
  static const char* const texts[] = {"-ACTIV", "",      "ERROR", "DOWN",  "-RSP", "BUSY", "SDT", "BIND",
                                      "UNBIND", "-BIND", "ACTLU", "CHASE", "CLEAR", "SHUTD", "BID", ""};
  return event >= 0 && event < static_cast<int>(std::size(texts)) ? texts[event] : nullptr;
}

void CPorvikView::ShowPanes() {
  if (CMainFrame* f = Frame()) {
    f->SetPaneText(59143, QString::fromStdString(m_luText));
    f->SetPaneText(59144, QString::fromStdString(m_eventText));
  }
}

// --- The screen ---------------------------------------------------------------------

QString CPorvikView::ScreenText() const {
  const host_ps& ps = s3270().ps;
  // Guards against a missing screen and against a buffer shorter than the cell count.
  if (ps.pmax <= 0 || ps.chr.size() < static_cast<size_t>(ps.pmax)) return {};
  return RowsText(ps.pmax, [&ps](int p) {
    return Shown(ebc_e2a(ps.chr[static_cast<size_t>(p)]), ps.atr[static_cast<size_t>(p)]);
  });
}

void CPorvikView::OnDraw(QPainter& p) {
  const host_ps& ps = PS();
  if (ps.pmax <= 0 || ps.chr.size() < static_cast<size_t>(ps.pmax)) return;
  // The lower limit of 1 keeps the divisions below from dividing by zero.
  const int cw = CharWidth(), ch = CharHeight(), cols = std::max(1, m_nColumns), xmax = std::max<int>(1, ps.xmax);
  const QFontMetrics fm(ScreenFont());
  const int y = ps.cpos / xmax, x = ps.cpos % xmax;
  if (S().cfg.dbg > 3) db_log("display: cpos=%d y=%d x=%d", ps.cpos, y, x);
  auto cell = [&](int row, int col, char c, bool reverse) {
    const QRect r(col * cw, row * ch, cw, ch);
    p.fillRect(r, reverse ? Qt::black : Qt::white);
    p.setPen(reverse ? Qt::white : Qt::black);
    if (c != ' ') p.drawText(r.x(), r.y() + fm.ascent(), QString(QLatin1Char(c)));
  };
  // Works on a copy, because the engine needs its own cells to stay in EBCDIC.
  std::vector<uint8_t> text(ps.chr.begin(), ps.chr.begin() + ps.pmax);
  e2a_buf(text.data(), ps.pmax);
  for (int i = 0; i < ps.pmax; ++i) {
    const uint8_t a = ps.atr[static_cast<size_t>(i)];
    cell(i / cols, i % cols, Shown(text[static_cast<size_t>(i)], a), (a & 0x02) != 0);
  }
  // The line below the screen, then the typed characters from the cursor.
  for (int c = 0; c < cols; ++c) cell(m_nRows, c, ' ', false);
  const int at = ps.cpos;
  for (int i = 0; i < m_typeCount; ++i) {
    const int q = at + i;
    cell(q / cols, q % cols, Shown(static_cast<uint8_t>(m_typeAhead[i]), 0), false);
  }
  // The caret: an underline after the typed characters.
  const int q = at + m_typeCount;
  // With 80 columns, the cursor at 165 and two characters typed, q is 167: column 7 of row 2. The
  // underline fills the lowest three pixels of that row, from 3 * ch - 3.
  m_caretX = (q % cols) * cw;
  m_caretY = (q / cols + 1) * ch - 3;
  p.fillRect(QRect(m_caretX, m_caretY, cw, 3), Qt::black);
}

void CPorvikView::Snapshot() {
  host_ps& ps = PS();
  if (ps.pmax <= 0) return;
  p_setupf(&ps);
  host2ps(&ps, copy_.get());
  // Takes the smaller of the two sizes, so the reading stays inside both the screen and its copy.
  const int cells = std::min<int>(ps.pmax, copy_->capacity());
  const scn_screen screen =
      scn_from_cells(GetDocument()->ScreenCount() + 1, ps_scn_fields(&ps), copy_->text.data(), cells, m_nColumns);
  GetDocument()->AddScreen(scn_text(screen));
  CEmulView::Snapshot();
}
