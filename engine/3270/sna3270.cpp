// The LU session over TN3270/TN3270E (see sna3270.h): the SNA calls as a
// layer over the telnet glue, then the LU layer (gcom_*) and its callbacks
// (usr_*).
//
// A poll (sna_poll_retry) runs the callbacks in this order: the link comes
// up on the session's first poll, a write made since the last poll
// completes, then the record the telnet glue holds is taken: its TN3270E
// header comes off (a record too short for one is dropped), a record with
// data goes to usr_read_complete, and a record of length 0 (an empty
// record, a BIND-IMAGE or an UNBIND) is the next step of the start-up
// sequence. A closed connection is never a record: the poll reports -1 and
// the link goes down.
#include "sna3270.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dblog.h"
#include "ds3270.h"
#include "hs3270.h"
#include "telnet.h"

namespace {

constexpr const char* TTYPE = "IBM-3278-2";
constexpr const char* DESKTOP_LOG = "diag/TN32sess.log";

// One instance holds both layers. sna_init_log resets the connection's part, gcom_open the LU
// layer's part, and gcom_reset replaces everything except the host and port, the trace levels and
// the write tap.
struct sna_state {
  // The SNA calls.
  bool open = false;
  sna_callbacks cb;
  // Borrowed from the caller of sna_set_read_bfr, not owned. While it is null, sna_poll_retry
  // copies into read_buf instead.
  uint8_t* rbuf = nullptr;
  int rsize = 0;
  bool polled = false;         // the session's first poll happened
  bool write_done = false;     // a write completes at the next poll
  bool first_read = true;      // program-wide: the first read carries begin bracket
  // Set from every TN3270E header that is long enough, BIND-IMAGE and UNBIND included. It decides
  // the data type sna_start_write puts on the next outgoing record.
  uint8_t last_dt = TNE_DT_3270;
  int startup = 0;             // length-0 records so far
  std::vector<uint8_t> wbuf;   // the write buffer (length + header)
  // Desktop connection.
  std::string host, port;
  // The LU layer.
  int handle = -1;
  int pu = 0, lu = 0;
  int lu_state = LU_INACTIVE;
  int link = 0;
  int xmode = XM_NONE;
  int send_state = SA_CONTENTION;
  int sscp = 0;
  int pending = HEV_NONE;
  int last_poll = 1;
  bool down = false;
  // Bytes counted by usr_read_complete and set back to 0 once host_rcv has had the record.
  int accumulated = 0;
  int cd_option = 1;           // send with change direction
  struct {
    int mode = 0, state = 0, event = 0;
  } last_event;
  uint8_t read_buf[SNA_READ_BUF] = {};
  bool lost = false;           // desktop: usr_disconnected
  gcom_write_tap tap = nullptr;
  int dbg = 0, gc = 0;
};

sna_state& S() {
  static sna_state s;
  return s;
}

// The arguments are evaluated only when the trace level is reached, so they must have no side
// effects. The do/while wrapper makes the macro a single statement, usable under an if without
// braces.
#define GC(lvl, ...)                           \
  do {                                         \
    if (S().gc >= (lvl)) db_log(__VA_ARGS__); \
  } while (0)

bool desktop() { return !S().host.empty(); }

// The data stream's view of the session: SSCP mode and the LU-state setter.
int ds_sscp_test() { return S().sscp; }
void ds_lu_state(int plu) { S().lu_state = plu ? LU_PLU : LU_SSCP; }

// The start-up sequence: the layer's own host events for length-0 records.
void startup_step(int fid) {
  sna_state& s = S();
  ++s.startup;
  GC(3, "sna_poll_retry: start-up step %d", s.startup);
  // The first length-0 record is only counted. The second raises BIND (LU_BOUND), the third SDT
  // (LU_PLU) and the fourth SBID (SA_BID); later ones change nothing. The second and third
  // arguments become the transmit mode and send state in usr_host_event.
  switch (s.startup) {
    case 2: if (s.cb.host_event) s.cb.host_event(fid, 0, 0, SEV_BIND, nullptr, 0); break;
    case 3: if (s.cb.host_event) s.cb.host_event(fid, 2, 0, SEV_SDT, nullptr, 0); break;
    case 4: if (s.cb.host_event) s.cb.host_event(fid, 2, 1, SEV_SBID, nullptr, 0); break;
    default: break;
  }
}

const char* event_name(int ev) {
  switch (ev) {
    case SEV_ABORTED_BB: return "Aborted BB";
    case SEV_INTERRUPT: return "Interrupt";
    case SEV_ACTLU: return "ACTLU";
    case SEV_CLEAR: return "CLEAR";
    case SEV_SDT: return "SDT";
    case SEV_BIND: return "BIND";
    case SEV_UNBIND: return "UNBIND";
    case SEV_SIG: return "SIG";
    case SEV_SHUTDOWN: return "Shutdown";
    case SEV_CANCEL_EB: return "CANCEL_EB";
    case SEV_CHASE_EB: return "CHASE_EB";
    case SEV_CHASE_CDI: return "CHASE_CDI";
    case SEV_NRSP: return "-RSP";
    case SEV_SBID: return "SBID";
    // A null name makes usr_host_event log the event as undefined and skip its switch, so a new
    // event needs an entry here as well as a case there.
    default: return nullptr;
  }
}

}  // namespace

// --- The SNA calls -------------------------------------------------------------------

int sna_init_log(int /*options*/, const char* /*file*/) {
  sna_state& s = S();
  if (ctn_is_open()) tn_close();
  // Clearing polled makes the next poll run the connected callback again, and startup must count
  // from 0 for the new connection's BIND to come at its second empty record. first_read is left
  // alone, so a reopened session does not get the first-read flag a second time.
  s.polled = false;
  s.write_done = false;
  s.startup = 0;
  s.last_dt = TNE_DT_3270;
  // Length-0 records drive startup_step, so the glue has to report them instead of swallowing
  // them.
  tn_set_empty_records(true);
  if (!desktop()) return tn_open(TTYPE) < 0 ? -1 : 0;
  char line[160];
  int r = tn_open(s.host.c_str(), s.port.c_str(), TTYPE);
  if (r < 0)
    std::snprintf(line, sizeof line, "%s: retry limit", s.host.c_str());
  else
    std::snprintf(line, sizeof line, "%s: started", s.host.c_str());
  db_file_log(DESKTOP_LOG, line);
  return r < 0 ? -1 : 0;
}

// Makes no connection: sna_init_log has already opened telnet. The callbacks are copied, and the
// fixed handle 1 is what gcom_open keeps outside desktop use.
int sna_open(const sna_callbacks& cb) {
  S().cb = cb;
  S().open = true;
  return 1;
}

// Keeps the pointer, so the buffer must outlive the session or be replaced by another call. A null
// buffer or a size of 0 or less is refused and leaves the previous one in place.
int sna_set_read_bfr(int /*handle*/, uint8_t* buf, int size) {
  if (!buf || size <= 0) return -1;
  S().rbuf = buf;
  S().rsize = size;
  return 0;
}

// There is nothing left to connect at this level, so it answers a fixed 3, which gcom_open stores
// as last_poll.
int sna_start_connect_lu(int, int, int, int, int, int) { return 3; }

// The flags do not reach the wire. The write counts as finished only when the next sna_poll_retry
// calls write_complete; a failed tn_write leaves write_done unset, so no completion is reported
// for it.
int sna_start_write(int /*handle*/, const uint8_t* data, int len, uint32_t /*flags*/) {
  sna_state& s = S();
  if (len < 0 || (len > 0 && !data)) return -1;
  const bool tne = ctn_tn3270e_agreed();
  // Room for the data and the header, whatever the length.
  s.wbuf.resize(static_cast<size_t>(len) + TNE_HEADER);
  int n = 0;
  if (tne) {
    // RFC 2355: the terminal's data type follows the kind of data it
    // answers: SSCP-LU data after the host's SSCP-LU data, else 3270 data.
    s.wbuf[0] = s.last_dt == TNE_DT_SSCP ? TNE_DT_SSCP : TNE_DT_3270;
    s.wbuf[1] = s.wbuf[2] = s.wbuf[3] = s.wbuf[4] = 0;
    n = TNE_HEADER;
  }
  // With the header agreed, 10 data bytes go out as 15, the data starting at offset 5; without it
  // they go out as 10. The length test keeps memcpy away from a null pointer, which is allowed
  // when len is 0.
  if (len > 0) std::memcpy(s.wbuf.data() + n, data, static_cast<size_t>(len));
  n += len;
  int r = tn_write(s.wbuf.data(), n);
  if (r < 0) return r;
  s.write_done = true;
  // The tap sees the caller's data without the TN3270E header, and only after telnet accepted the
  // write.
  if (s.tap) s.tap(data, len);
  return 3;
}

// Puts nothing on the telnet connection. It marks a completion, so that the next poll clears the
// pending flag gcom_snd sets.
int sna_sslu_start_write(int /*handle*/, const uint8_t*, int) {
  S().write_done = true;
  return 0;
}

// Takes at most one record per call. The result is 1 when a record was consumed (a dropped one
// too), 0 when none is complete, and -1 when the connection is closed.
int sna_poll_retry(int handle) {
  sna_state& s = S();
  if (!s.polled) {
    s.polled = true;
    if (s.cb.connected) s.cb.connected(handle);
  }
  // Completion comes before the read, so that a reply sent while the new record is handled is not
  // refused as busy. If a record follows in the same poll, its event replaces HEV_WRITE_DONE in
  // pending.
  if (s.write_done) {
    s.write_done = false;
    if (s.cb.write_complete) s.cb.write_complete();
  }
  int pr = tn_poll();
  if (pr == -2 || tn_peer_closed()) {
    tn_read(nullptr, 0);  // the glue's close marker is no record
    if (s.cb.disconnected) s.cb.disconnected(handle, 0, 0);
    return -1;
  }
  if (pr != 0) return 0;  // nothing complete yet
  // This points into the glue's held record, so the bytes are copied out before tn_read drops it.
  const uint8_t* rec = tn_held_data();
  int len = tn_held_len();
  // A 3-byte record is dropped without counting as a start-up step. A record of exactly the
  // header's 5 bytes is left with length 0 and does count, like an empty record.
  if (ctn_tn3270e_agreed() && len > 0) {
    if (len < TNE_HEADER) {
      db_log("TN3270E: record of %d bytes, shorter than its header, dropped", len);
      tn_read(nullptr, 0);
      return 1;
    }
    if (s.dbg > 8)
      db_log("TN3270E: DT=%2.2X RQ=%2.2X RF=%2.2X S1=%2.2X S2=%2.2X", rec[0], rec[1], rec[2], rec[3], rec[4]);
    s.last_dt = rec[0];
    if (rec[0] == TNE_DT_BIND || rec[0] == TNE_DT_UNBIND) {
      len = 0;
    } else {
      rec += TNE_HEADER;
      len -= TNE_HEADER;
    }
  }
  if (len > 0) {
    uint8_t* buf = s.rbuf ? s.rbuf : s.read_buf;
    int cap = s.rbuf ? s.rsize : SNA_READ_BUF;
    if (len > cap) {
      db_log("ERROR: host record of %d bytes cut to the read buffer's %d", len, cap);
      len = cap;
    }
    std::memcpy(buf, rec, static_cast<size_t>(len));
    // The held record is released before the callback runs; the callback works on the copy in buf.
    tn_read(nullptr, 0);
    uint32_t flags = s.first_read ? SNA_READ_FIRST : SNA_READ_LATER;
    s.first_read = false;
    if (s.cb.read_complete) s.cb.read_complete(handle, buf, len, flags);
    return 1;
  }
  tn_read(nullptr, 0);
  startup_step(handle);
  return 1;
}

void sna_close() {
  tn_close();
  S().open = false;
}

// --- The LU layer ------------------------------------------------------------------------

void gcom_set_debug(int dbg, int dbg_gc) {
  S().dbg = dbg;
  S().gc = dbg_gc;
}

// A null or empty host selects the core's socket instead of a desktop connection. Set this before
// gcom_open, which reads both values when it opens telnet.
void gcom_set_desktop(const char* host, const char* port) {
  S().host = host ? host : "";
  S().port = port ? port : "";
}

// Stays true after usr_disconnected, even across gcom_close, until gcom_clear_lost, gcom_open or
// gcom_reset clears it.
bool gcom_lost() { return S().lost; }
void gcom_set_write_tap(gcom_write_tap tap) { S().tap = tap; }
void gcom_clear_lost() { S().lost = false; }

// Returns the handle, or -1 on failure. The link flags start at 0, so gcom_snd refuses data until
// the first gcom_service has run usr_connected.
int gcom_open(int lu, int pu) {
  sna_state& s = S();
  s.pu = pu;
  s.lu = lu;
  s.handle = -1;
  s.lu_state = LU_INACTIVE;
  s.link = 0;
  s.xmode = XM_NONE;
  s.send_state = SA_CONTENTION;
  s.sscp = 0;
  s.pending = HEV_NONE;
  s.down = false;
  s.accumulated = 0;
  s.lost = false;
  ds_set_lu_hooks(ds_lu_hooks{ds_sscp_test, ds_lu_state});
  int options = s.gc >= 9 ? 0x7D : 0;
  db_log("SNA PU=%d LU=%d log_options=%X", pu, lu, options);
  char file[16];
  // The mask keeps the name short: LU 258 gives 258 & 0xFF = 2 and "lu02.log". sna_init_log
  // ignores the name, so it appears only in the trace.
  std::snprintf(file, sizeof file, "lu%02d.log", lu & 0xFF);
  if (sna_init_log(options, file) < 0) {
    db_log("ERROR: sna_init_log errno=%d", errno);
    tn_close();
    return -1;
  }
  GC(1, "GCOM logfile: %s flags=%04X", file, options);
  sna_callbacks cb;
  cb.read_complete = usr_read_complete;
  cb.write_complete = usr_write_complete;
  cb.connected = usr_connected;
  cb.host_event = usr_host_event;
  cb.bid = usr_bid;
  cb.disconnected = usr_disconnected;
  cb.sslu_write_complete = usr_sslu_write_complete;
  cb.sslu_read_complete = usr_sslu_read_complete;
  int h = sna_open(cb);
  if (h < 0) {
    db_log("ERROR: sna_open=%d errno=%d", h, errno);
    tn_close();
    return -1;
  }
  int r = sna_set_read_bfr(h, s.read_buf, SNA_READ_BUF);
  if (r < 0) {
    db_log("ERROR: sna_set_read_bfr=%d errno=%d", r, errno);
    sna_close();
    return -1;
  }
  // gcom_pollinfo hands this value out as the descriptor: the telnet socket in desktop use,
  // otherwise the handle from sna_open.
  s.handle = desktop() ? tn_socket() : h;
  GC(1, "Connect begin (%d:%d,%X)", pu, lu, r);
  r = sna_start_connect_lu(s.handle, pu, lu, 10, 1, 2);
  if (r < 0) {
    // The telnet session is closed; its handle is no socket of ours.
    sna_close();
    s.handle = -1;
    db_log("ERROR: sna_start_connect_lu=%d errno=%d", r, errno);
    s.lu_state = LU_INACTIVE;
    s.down = true;
  }
  s.last_poll = r;
  GC(1, "Connect end");
  return s.handle;
}

void gcom_close() {
  sna_state& s = S();
  // Makes a repeated close harmless and keeps the desktop log to one "closed" line per session.
  // The down and lost flags are not touched here.
  if (s.handle < 0) return;
  sna_close();
  if (desktop()) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: closed", s.host.c_str());
    db_file_log(DESKTOP_LOG, line);
  }
  s.handle = -1;
  s.lu_state = LU_INACTIVE;
  s.link = 0;
}

// Without a handle the last result is returned again and nothing is polled. The events argument is
// only traced.
int gcom_service(int events) {
  sna_state& s = S();
  GC(3, "gcom_service: calling sna_poll_retry(%x,%x)", s.handle, events);
  if (s.handle < 0) return s.last_poll;
  // Cleared before the poll, so that gcom_event afterwards reports only what this poll raised.
  s.pending = HEV_NONE;
  int r = sna_poll_retry(s.handle);
  s.last_poll = r;
  GC(3, "gcom_service: revents=%d", r);
  if (r < 0) {
    db_log("ERROR: SNA FID closed");
    // Stays set until gcom_open or gcom_reset. The handle remains open until gcom_close is called.
    s.down = true;
    s.lu_state = LU_INACTIVE;
  }
  return r;
}

// Only one write may be outstanding. -1 means refused or failed; 0 means accepted, but also covers
// data dropped because no transmit mode is set yet.
int gcom_snd(int state, const uint8_t* data, int len) {
  sna_state& s = S();
  if (!(s.link & LNK_LINKED)) {
    db_log("ERROR: gcom_snd: not connected");
    return -1;
  }
  if (s.link & LNK_WRITE_PENDING) {
    GC(1, "gcom_snd: write pending (busy)");
    return -1;
  }
  uint32_t wflags = 0;
  // Kept because the send state moves on before the write is tried; a failed write puts it back,
  // so the turn is not lost.
  const int before = s.send_state;
  switch (s.xmode) {
    case XM_DTR:
      GC(1, "gcom_snd: Sna_xmode = XM_DTR (busy)");
      return -1;
    case XM_HDX:
      if (s.send_state == SA_BID || s.send_state == SA_RCV) {
        GC(1, "gcom_snd: Sna_state = SA_BID or SA_RCV (busy)");
        return -1;
      }
      // From contention with cd_option at 1, the flags become SNA_BB | SNA_CD and the state
      // SA_RCV, so a second send is refused until a host record or event changes the state.
      if (s.send_state == SA_CONTENTION) wflags |= SNA_BB;
      if (s.cd_option) {
        wflags |= SNA_CD;
        s.send_state = SA_RCV;
      } else {
        s.send_state = SA_SEND;
      }
      break;
    case XM_FDX:
      break;
    default:
      GC(1, "gcom_snd: no transmit mode yet, %d bytes dropped", len);
      return 0;
  }
  GC(3, "gcom_snd: LU_state=%04X SNAstate=%04X wflags=%04X", state, s.send_state, wflags);
  if (s.gc >= 6 && len > 0) db_hex(data, len);
  int r;
  // Data in SSCP mode and empty sends take the other write call.
  bool ordinary = !s.sscp && len > 0;
  if (ordinary) {
    if (s.gc > 4) db_log("sna_start_write: fid:%d buf:%X%X%X len:%d wflags:%X", s.handle, len > 0 ? data[0] : 0,
                         len > 1 ? data[1] : 0, len > 2 ? data[2] : 0, len, wflags);
    r = sna_start_write(s.handle, data, len, wflags);
  } else {
    if (s.gc > 4) db_log("sna_sslu_start_write: fid:%d buf:%X%X%X len:%d", s.handle, len > 0 ? data[0] : 0,
                         len > 1 ? data[1] : 0, len > 2 ? data[2] : 0, len);
    r = sna_sslu_start_write(s.handle, data, len);
  }
  if (r < 0) {
    s.send_state = before;
    db_log(ordinary ? "ERROR: sna_start_write=%d errno=%d" : "ERROR: sna_sslu_start_write=%d errno=%d", r, errno);
    return -1;
  }
  s.link |= LNK_WRITE_PENDING;
  s.last_poll = r;
  GC(1, "gcom_snd: %d bytes", len);
  return 0;
}

int gcom_pollinfo(int* fd, int* events) {
  sna_state& s = S();
  if (fd) *fd = s.handle;
  if (events) *events = s.last_poll;
  return s.handle;
}

int gcom_event() { return S().pending; }
void gcom_setevent(int ev) { S().pending = ev; }
int gcom_state() { return S().lu_state; }
bool gcom_down() { return S().down; }
// Requires an open handle, because gcom_service does not poll without one and the completion would
// then stay pending.
bool gcom_write_done_pending() { return S().handle >= 0 && S().write_done; }

gcom_info gcom_get_info() {
  const sna_state& s = S();
  gcom_info i{};
  i.handle = s.handle;
  i.lu_state = s.lu_state;
  i.xmode = s.xmode;
  i.send_state = s.send_state;
  i.link = s.link;
  i.sscp = s.sscp;
  i.pending = s.pending;
  i.down = s.down ? 1 : 0;
  i.accumulated = s.accumulated;
  i.startup = s.startup;
  // The same rule as in sna_start_write; the two must be changed together.
  i.out_dt = s.last_dt == TNE_DT_SSCP ? TNE_DT_SSCP : TNE_DT_3270;
  return i;
}

// Does not close telnet. The handle becomes -1, after which gcom_close returns at once, so an open
// session has to be closed before the reset.
void gcom_reset() {
  sna_state& s = S();
  std::string host = s.host, port = s.port;
  int dbg = s.dbg, gc = s.gc;
  gcom_write_tap tap = s.tap;
  s = sna_state{};
  s.tap = tap;
  s.host = host;
  s.port = port;
  s.dbg = dbg;
  s.gc = gc;
}

// --- The callbacks -----------------------------------------------------------------------

void usr_connected(int fid) {
  sna_state& s = S();
  GC(1, "usr_connected fid=%d", fid);
  // Assigned rather than or-ed, so stale write-pending and data bits from before the connection go
  // too.
  s.link = LNK_LINKED;
  s.xmode = XM_FDX;
  s.lu_state = LU_SSCP;
}

int usr_read_complete(int fid, uint8_t* buf, int len, uint32_t flags) {
  sna_state& s = S();
  GC(1, "usr_read_complete: fid:%d bfr:%X %X %X  len:%d  flag:%lX", fid, len > 0 ? buf[0] : 0, len > 1 ? buf[1] : 0,
     len > 2 ? buf[2] : 0, len, static_cast<unsigned long>(flags));
  if (len > 0) {
    s.accumulated += len;
    s.link |= LNK_DATA;
  }
  if (!s.sscp && sna_set_read_bfr(s.handle, s.read_buf, SNA_READ_BUF) < 0) db_log("usr_read_complete: no poll bits");
  if (s.xmode == XM_FDX) {
    GC(1, "usr_read_complete: XM_FDX State=Send");
    s.pending = HEV_DATA;
    s.send_state = SA_SEND;
    if (s.accumulated > 0) {
      int r = host_rcv(buf, len);
      s.accumulated = 0;
      return r;
    }
    return 0;
  }
  if (s.xmode == XM_HDX) {
    // The flags are applied in order and later ones win: begin bracket with change direction first
    // gives SA_RCV and HEV_BDATA, then ends as SA_SEND and HEV_DATA. End bracket takes precedence
    // over change direction.
    if (flags & SNA_BB) {
      s.send_state = SA_RCV;
      s.pending = HEV_BDATA;
      GC(1, "usr_read_complete: State=Begin Bracket");
    }
    if (flags & SNA_EB) {
      s.pending = HEV_DATA;
      s.send_state = SA_CONTENTION;
      GC(1, "usr_read_complete: State=Contention");
    } else if (flags & SNA_CD) {
      s.pending = HEV_DATA;
      s.send_state = SA_SEND;
      GC(1, "usr_read_complete: State=Send");
    }
    if (s.link & LNK_DATA) {
      if (s.accumulated == 0) {
        s.pending = HEV_DATA;
      } else {
        int r = host_rcv(buf, len);
        // A nonzero result overrides the state the flags gave: even after change direction the
        // layer goes back to SA_RCV, and gcom_snd refuses in this mode.
        if (r != 0) {
          s.send_state = SA_RCV;
          s.accumulated = 0;
          return r;
        }
      }
    }
    s.accumulated = 0;
    return 0;
  }
  GC(1, "usr_read_complete: transmit mode %d takes no data (%d bytes held back)", s.xmode, s.accumulated);
  return 0;
}

int usr_sslu_read_complete(int fid, uint8_t* buf, int len, uint32_t flags) {
  GC(1, "usr_sslu_read_complete: fid:%d bfr:%X %X %X len:%d flag:%lX", fid, len > 0 ? buf[0] : 0,
     len > 1 ? buf[1] : 0, len > 2 ? buf[2] : 0, len, static_cast<unsigned long>(flags));
  // Set before the record is handled, so that a reply made during it already takes the SSCP write
  // path. A BIND event clears it.
  S().sscp = 1;
  return usr_read_complete(fid, buf, len, flags);
}

void usr_write_complete() {
  GC(1, "usr_write_complete");
  S().link &= ~LNK_WRITE_PENDING;
  S().pending = HEV_WRITE_DONE;
}

void usr_sslu_write_complete(int fid, int status, uint32_t sense) {
  GC(1, "usr_sslu_write_complete: fid:%d  status:%d  sense:%lX", fid, status, static_cast<unsigned long>(sense));
  S().link &= ~LNK_WRITE_PENDING;
  S().pending = HEV_WRITE_DONE;
}

void usr_host_event(int fid, int mode, int state, int event, const uint8_t* data, int size) {
  sna_state& s = S();
  if (s.gc) {
    db_log("usr_host_event: fid:%d mde:%X stt:%X ev:%X dat:%X%X%X sz:%d", fid, mode, state, event,
           size > 0 && data ? data[0] : 0, size > 1 && data ? data[1] : 0, size > 2 && data ? data[2] : 0, size);
    if (data && size > 0) {
      db_log("usr_host_event data");
      db_hex(data, size);
    }
  }
  // Mode and state are taken over before the event is looked at, so even an undefined event
  // changes them and ends a pending write.
  s.xmode = mode;
  s.send_state = state;
  s.link &= ~LNK_WRITE_PENDING;
  s.last_event = {mode, state, event};
  const char* name = event_name(event);
  if (!name) {
    db_log("ERROR: undefined event");
    return;
  }
  GC(1, "usr_host_event: %s", name);
  switch (event) {
    case SEV_INTERRUPT: s.lu_state = LU_INACTIVE; s.pending = HEV_DOWN; break;
    case SEV_ACTLU: s.pending = HEV_ACTLU; break;
    case SEV_CLEAR: s.pending = HEV_CLEAR; break;
    case SEV_SDT:
      // Only a bound LU moves up to LU_PLU; an SDT without a preceding BIND leaves the LU state as
      // it is but is still reported.
      if (s.lu_state == LU_BOUND) s.lu_state = LU_PLU;
      s.pending = HEV_SDT;
      break;
    case SEV_BIND: s.lu_state = LU_BOUND; s.sscp = 0; s.pending = HEV_BIND; break;
    case SEV_UNBIND: s.lu_state = LU_SSCP; s.pending = HEV_UNBIND; break;
    case SEV_SIG: s.pending = HEV_ERROR; break;
    case SEV_SHUTDOWN: s.lu_state = LU_INACTIVE; s.pending = HEV_SHUTD; break;
    case SEV_CANCEL_EB: case SEV_CHASE_EB: case SEV_CHASE_CDI: s.pending = HEV_CHASE; break;
    case SEV_NRSP: s.lu_state = LU_INACTIVE; s.pending = HEV_NRSP; break;
    case SEV_SBID: usr_bid(); break;
    default: break;  // aborted bracket: recorded only
  }
}

void usr_bid() {
  GC(1, "usr_bid");
  S().send_state = SA_BID;
  S().pending = HEV_BID;
}

void usr_disconnected(int fid, int diag, int code) {
  sna_state& s = S();
  // The loss is not reported as an event: callers learn of it through gcom_down or gcom_lost. The
  // handle is kept, so gcom_close is still needed to close telnet.
  s.pending = HEV_NONE;
  s.lu_state = LU_INACTIVE;
  s.link &= ~(LNK_LINKED | LNK_WRITE_PENDING);
  s.down = true;
  s.lost = true;
  // The line carries the handle and the diagnostic, not the code.
  (void)code;
  GC(1, "usr_disconnected: fid:%d diag:%X  fc:^X", fid, diag);
}
