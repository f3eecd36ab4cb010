// Plays a .h3s scenario over one connection and reports the first mismatch.
//
// The steps run in order: records go out as the `split` and `pair` steps
// before them ask, each with a TN3270E header when TN3270E is in force
// (data type, flags and sequence number from the step, the sequence
// counting up by itself); each expectation waits for the next inbound
// record. The host's screen model follows every record it sends and every
// inbound record it receives, so that `expect-buffer` can check a Read
// Buffer reply cell by cell, and so that the model can be printed at each
// `terminal` line and at the end for a test driver to compare with the
// terminal's own screen.
#include <chrono>
#include <map>
#include <thread>

#include "host3270.h"

namespace host3270 {

namespace {

struct Runner {
  const Scenario& sc;
  const RunOptions& ro;
  FILE* log;
  Session ses;
  Screen model;
  std::map<std::string, Bytes> captures;
  int records_out = 0;
  int default_timeout_ms;
  uint16_t seq = 0;
  int pending_read = -1;  // the read command whose reply is due

  Runner(const Scenario& s, int fd, const SessionOptions& opt, const RunOptions& r)
      : sc(s), ro(r), log(opt.log), ses(fd, opt), default_timeout_ms(opt.timeout_ms) {}

  bool fail(const Step* st, const std::string& what) {
    if (st)
      std::fprintf(ro.err, "host3270: %s line %d: %s\n", sc.name.c_str(), st->line, what.c_str());
    else
      std::fprintf(ro.err, "host3270: %s: %s\n", sc.name.c_str(), what.c_str());
    return false;
  }

  bool mismatch(const Step& st, const std::string& why, const std::string& expected, const Bytes& got, size_t at) {
    host5250::report_mismatch(ro.err, "host3270", sc.name, st.line, ses.records_in(), why, expected, got, at);
    return false;
  }

  void print_model(const char* what, int line) {
    if (!ro.models) return;
    std::fprintf(ro.models, "model begin %s %d\n", what, line);
    for (const std::string& l : model.snapshot()) std::fprintf(ro.models, "model %s\n", l.c_str());
    std::fprintf(ro.models, "model end\n");
    std::fflush(ro.models);
  }

  // The record as it goes on the wire (header in front under TN3270E).
  // False when the step cannot be sent in this mode.
  bool build(const Step& st, Bytes& out) {
    out.clear();
    if (ses.tn3270e() && !st.raw && !(st.bytes.empty() && !st.model)) {
      uint16_t s = st.hdr.seq >= 0 ? static_cast<uint16_t>(st.hdr.seq) : seq++;
      out = {static_cast<uint8_t>(st.hdr.dt), static_cast<uint8_t>(st.hdr.rq), static_cast<uint8_t>(st.hdr.rf),
             static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
    } else if (st.hdr.dt == tne::DT_BIND_IMAGE || st.hdr.dt == tne::DT_UNBIND) {
      return false;
    }
    out.insert(out.end(), st.bytes.begin(), st.bytes.end());
    return true;
  }

  void follow_outbound(const Step& st) {
    if (st.hdr.dt == tne::DT_UNBIND && ses.tn3270e()) {
      model.clear();  // the session ends: the terminal clears its screen
      return;
    }
    if (!st.model || st.bytes.empty()) return;
    if (st.hdr.dt == tne::DT_SSCP_LU) {
      model.apply_sscp(st.bytes);
      return;
    }
    if (st.hdr.dt != tne::DT_3270) return;
    uint8_t c = st.bytes[0];
    if (c == ds::RB || c == ds::RM || c == ds::RMA || c == 0x02 || c == 0x06) pending_read = c;
    std::string note = model.apply_outbound(st.bytes);
    if (!note.empty() && log) std::fprintf(log, "host3270: line %d: the write stops: %s\n", st.line, note.c_str());
  }

  // The next inbound record, split into header (under TN3270E) and data.
  bool wait_record(const Step& st, int timeout_ms, Bytes& hdr, Bytes& data) {
    std::string e;
    Bytes r;
    switch (ses.next_record(r, timeout_ms, e)) {
      case Session::Wait::Record: break;
      case Session::Wait::Timeout:
        return fail(&st, "no inbound record " + std::to_string(ses.records_in() + 1) + " within " +
                             std::to_string(timeout_ms) + " ms");
      case Session::Wait::Closed:
        return fail(&st, "the terminal closed the connection before inbound record " +
                             std::to_string(ses.records_in() + 1));
      case Session::Wait::Error: return fail(&st, e);
    }
    hdr.clear();
    if (ses.tn3270e()) {
      if (r.size() < tne::HEADER_LEN)
        return mismatch(st, "shorter than the TN3270E header", "(a 5-byte header)", r, r.size());
      hdr.assign(r.begin(), r.begin() + tne::HEADER_LEN);
      data.assign(r.begin() + tne::HEADER_LEN, r.end());
    } else {
      data = std::move(r);
    }
    if (ro.inbound) {
      std::string h;
      char b[4];
      for (uint8_t x : data) {
        std::snprintf(b, sizeof b, "%02X", x);
        h += b;
      }
      if (hdr.empty())
        std::fprintf(ro.inbound, "inbound - %s\n", h.c_str());
      else
        std::fprintf(ro.inbound, "inbound %u %s\n", hdr[0], h.c_str());
      std::fflush(ro.inbound);
    }
    // The model learns what the terminal tells: a Read Buffer reply is only
    // checked, everything else of 3270 data is applied.
    bool is_3270 = hdr.empty() || hdr[0] == tne::DT_3270;
    if (is_3270 && pending_read != ds::RB && pending_read != 0x02) model.apply_inbound(data);
    if (is_3270) pending_read = -1;
    return true;
  }

  bool run() {
    std::string e;
    Session::Result neg;
    if (!ses.negotiate3270(sc, neg, e)) return fail(nullptr, "negotiation: " + e);
    int timeout_ms = default_timeout_ms;
    host5250::RecordQueue q;
    for (const Step& st : sc.steps) {
      switch (st.kind) {
        case Step::Send: {
          Bytes r;
          if (!build(st, r)) {
            if (log) std::fprintf(log, "host3270: line %d: not sent without TN3270E\n", st.line);
            break;
          }
          follow_outbound(st);
          size_t sent = 0;
          if (!q.add(ses, std::move(r), &sent, e)) return fail(&st, e);
          records_out += static_cast<int>(sent);
          if (log && sent) std::fprintf(log, "host3270: line %d: sent %zu record(s)\n", st.line, sent);
          break;
        }
        case Step::Split: q.split = static_cast<size_t>(st.n); break;
        case Step::Pair: q.pair_left = 2; break;
        case Step::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(st.n)); break;
        case Step::Timeout: timeout_ms = static_cast<int>(st.n); break;
        case Step::Close: ses.close(); break;
        case Step::Note:
          print_model("terminal", st.line);
          if (ro.models) {
            std::fprintf(ro.models, "terminal %d %s\n", st.line, st.text.c_str());
            std::fflush(ro.models);
          }
          if (log) std::fprintf(log, "host3270: line %d: terminal %s\n", st.line, st.text.c_str());
          break;
        case Step::Expect: {
          Bytes hdr, data;
          if (!wait_record(st, timeout_ms, hdr, data)) return false;
          if (!st.hdr_pattern.bytes.empty()) {
            MatchResult m = match(st.hdr_pattern, hdr);
            if (!m.ok) return mismatch(st, "TN3270E header: " + m.why, pattern_text(st.hdr_pattern), hdr, m.at);
          }
          MatchResult m = match(st.pattern, data);
          if (!m.ok) return mismatch(st, m.why, pattern_text(st.pattern), data, m.at);
          if (!st.pattern.capture.empty())
            captures[st.pattern.capture].assign(data.begin() + static_cast<long>(st.pattern.bytes.size()), data.end());
          break;
        }
        case Step::ExpectAid: {
          Bytes hdr, data;
          if (!wait_record(st, timeout_ms, hdr, data)) return false;
          char buf[64];
          std::snprintf(buf, sizeof buf, "AID %02X", static_cast<unsigned>(st.n));
          if (data.empty()) return mismatch(st, std::string("an empty record, expected ") + buf, buf, data, 0);
          if (data[0] != st.n) {
            Pattern p;
            p.bytes.push_back(static_cast<int>(st.n));
            p.tail = true;
            std::snprintf(buf, sizeof buf, "AID %02X, expected %02X", data[0], static_cast<unsigned>(st.n));
            return mismatch(st, buf, pattern_text(p), data, 0);
          }
          break;
        }
        case Step::ExpectBuffer: {
          Bytes hdr, data;
          if (!wait_record(st, timeout_ms, hdr, data)) return false;
          std::string d = model.check_read_buffer(data);
          if (!d.empty()) {
            fail(&st, "the Read Buffer reply differs from the host's model:");
            std::fputs(d.c_str(), ro.err);
            return false;
          }
          break;
        }
        case Step::ExpectClose: {
          Bytes r;
          switch (ses.next_record(r, timeout_ms, e)) {
            case Session::Wait::Closed: break;
            case Session::Wait::Record:
              return mismatch(st, "a record arrived where the terminal should close", "(end of connection)", r, 0);
            case Session::Wait::Timeout:
              return fail(&st, "the terminal did not close within " + std::to_string(timeout_ms) + " ms");
            case Session::Wait::Error: return fail(&st, e);
          }
          break;
        }
      }
    }
    print_model("end", 0);
    ses.close();
    return true;
  }
};

}  // namespace

bool run_scenario(const Scenario& s, int fd, const SessionOptions& opt, const RunOptions& ro) {
  Runner r(s, fd, opt, ro);
  bool ok = r.run();
  if (ok && opt.log)
    std::fprintf(opt.log, "host3270: %s: every expectation held (%d records out, %d in)\n", s.name.c_str(),
                 r.records_out, r.ses.records_in());
  return ok;
}

}  // namespace host3270
