// Plays a scenario over one connection and reports the first mismatch.
//
// The runner walks the steps in order: records to send are built (header
// from `record`, captured tails substituted) and written as the `split` and
// `pair` steps before them ask; each expectation waits for the next inbound
// record within the current time limit. Every inbound record must also have
// a well-formed RFC 1205 header (length field equal to its size, type 12A0),
// whatever the pattern says. The first failure ends the session and is
// written with the scenario line, the inbound record number, and the
// expected and received bytes one above the other.
#include <chrono>
#include <thread>

#include "host5250.h"

namespace host5250 {

namespace {

// State of one scenario over one connection. sc is held by reference and must outlive the Runner.
// The step methods return false once they have written the failure to err, and run() passes that
// false straight up, so one failure gives one report.
struct Runner {
  const Scenario& sc;
  FILE* err;
  FILE* log;
  Session ses;
  std::map<std::string, Bytes> captures;
  int records_out = 0;
  int default_timeout_ms;

  Runner(const Scenario& s, int fd, const SessionOptions& opt, FILE* e)
      : sc(s), err(e), log(opt.log), ses(fd, opt), default_timeout_ms(opt.timeout_ms) {}

  // Reports a failure that has no bytes to compare. st is null for failures outside the steps,
  // such as negotiation, and the line number is then left out. The constant false lets callers
  // write "return fail(...)".
  bool fail(const Step* st, const std::string& what) {
    if (st)
      std::fprintf(err, "host5250: %s line %d: %s\n", sc.name.c_str(), st->line, what.c_str());
    else
      std::fprintf(err, "host5250: %s: %s\n", sc.name.c_str(), what.c_str());
    return false;
  }

  // Mismatch report with the two byte strings and a marker under the first
  // differing byte.
  bool mismatch(const Step& st, const std::string& why, const std::string& expected, const Bytes& got,
                size_t at) {
    report_mismatch(err, "host5250", sc.name, st.line, ses.records_in(), why, expected, got, at);
    return false;
  }

  // Joins the step's pieces in order, taking the bytes of a piece with a ref from captures, so the
  // expectation that fills a capture has to run before the step that uses it. A Record step gets
  // its header from make_record; a Send step goes out exactly as written.
  Bytes build(const Step& st) {
    Bytes data;
    for (const Piece& p : st.pieces) {
      const Bytes& b = p.ref.empty() ? p.bytes : captures[p.ref];
      data.insert(data.end(), b.begin(), b.end());
    }
    if (st.kind == Step::Record)
      return make_record(static_cast<uint8_t>(st.opcode), static_cast<uint16_t>(st.flags), data);
    return data;
  }

  // Turns each outcome of next_record other than a record into a reported failure. The messages
  // add 1 to records_in() because the awaited record has not been counted: after two records they
  // speak of inbound record 3.
  bool wait_record(const Step& st, int timeout_ms, Bytes& r) {
    std::string e;
    switch (ses.next_record(r, timeout_ms, e)) {
      case Session::Wait::Record: return true;
      case Session::Wait::Timeout:
        return fail(&st, "no inbound record " + std::to_string(ses.records_in() + 1) + " within " +
                             std::to_string(timeout_ms) + " ms");
      case Session::Wait::Closed:
        return fail(&st, "the terminal closed the connection before inbound record " +
                             std::to_string(ses.records_in() + 1));
      case Session::Wait::Error: return fail(&st, e);
    }
    return false;
  }

  // The steps that index into a record, such as r[9] for the opcode, call this first and stop if
  // it fails.
  bool check_header(const Step& st, const Bytes& r) {
    std::string p = header_problem(r);
    if (p.empty()) return true;
    return mismatch(st, p, "(a record with a well-formed 10-byte header)", r, 0);
  }

  bool run() {
    std::string e;
    Session::Negotiation neg;
    std::string want = sc.terminal_type;
    // Decides whether an offered terminal type will do: the scenario's own type, compared without
    // regard to case, or any 5250 type when the scenario names none.
    auto accept = [&](std::string_view t) {
      if (want.empty()) return is_5250_terminal_type(t);
      if (t.size() != want.size()) return false;
      for (size_t i = 0; i < t.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t[i])) != std::toupper(static_cast<unsigned char>(want[i])))
          return false;
      return true;
    };
    if (!ses.negotiate(sc.new_environ, sc.ibmrseed, accept, neg, e)) return fail(nullptr, "negotiation: " + e);
    // Names carry their kind as a prefix, "VAR " or "USERVAR ", so the same variable sent as the
    // other kind is not found under the expected key.
    for (auto& [name, value] : sc.expect_env) {
      auto it = neg.env.find(name);
      if (it == neg.env.end()) {
        // Sent as the other kind of variable: name that plainly.
        const bool var = name.rfind("VAR ", 0) == 0;
        // For "USERVAR X" the space is at index 7, so the bare name starts at 8 and the lookup
        // below tries "VAR X".
        const std::string bare = name.substr(name.find(' ') + 1);
        if (neg.env.count((var ? "USERVAR " : "VAR ") + bare))
          return fail(nullptr, "NEW-ENVIRON: the terminal sent " + bare + " as " + (var ? "USERVAR" : "VAR") +
                                   "; it must come as " + (var ? "VAR" : "USERVAR"));
        return fail(nullptr, "NEW-ENVIRON: the terminal sent no " + name);
      }
      if (it->second != value)
        return fail(nullptr, "NEW-ENVIRON: " + name + " is '" + it->second + "', expected '" + value + "'");
    }

    int timeout_ms = default_timeout_ms;
    RecordQueue q;
    for (const Step& st : sc.steps) {
      switch (st.kind) {
        case Step::Send:
        case Step::Record: {
          Bytes r = build(st);
          // The record's length field has 16 bits, so a longer record could not state its own
          // size.
          if (r.size() > rec::MAX_RECORD) return fail(&st, "record longer than 65535 bytes");
          size_t sent = 0;
          if (!q.add(ses, std::move(r), &sent, e)) return fail(&st, e);
          // sent is 0 while the first record of a pair is held back, and 2 when the second
          // releases both.
          records_out += static_cast<int>(sent);
          if (log && sent) std::fprintf(log, "host5250: line %d: sent %zu record(s)\n", st.line, sent);
          break;
        }
        // Split and Pair send nothing themselves; they set up the queue for the records that
        // follow.
        case Step::Split: q.split = static_cast<size_t>(st.n); break;
        case Step::Pair: q.pair_left = 2; break;
        case Step::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(st.n)); break;
        // Holds for all later waits until another Timeout step changes it.
        case Step::Timeout: timeout_ms = static_cast<int>(st.n); break;
        case Step::Close: ses.close(); break;
        case Step::Note:
          if (log) std::fprintf(log, "host5250: line %d: terminal %s\n", st.line, st.text.c_str());
          break;
        case Step::Expect: {
          Bytes r;
          if (!wait_record(st, timeout_ms, r)) return false;
          // The pattern covers the whole record, header included, and is compared before the
          // header check, so a wrong header byte that the pattern fixes is reported as a pattern
          // mismatch.
          MatchResult m = match(st.pattern, r);
          if (!m.ok) return mismatch(st, m.why, pattern_text(st.pattern), r, m.at);
          if (!check_header(st, r)) return false;
          if (!st.pattern.capture.empty())
            captures[st.pattern.capture].assign(r.begin() + static_cast<long>(st.pattern.bytes.size()), r.end());
          break;
        }
        case Step::ExpectRecord: {
          Bytes r;
          if (!wait_record(st, timeout_ms, r) || !check_header(st, r)) return false;
          // The header as the step fixes it, then the data pattern.
          Pattern full;
          // Builds the ten header bytes, where -1 matches any value: length, type 12A0, two free
          // bytes, variable header length, two flag bytes, opcode. The length is left open because
          // check_header has already verified it.
          full.bytes = {-1, -1, 0x12, 0xA0, -1, -1};
          full.bytes.push_back(rec::VAR_HDR_LEN);
          // Negative flags mean the step does not care. Otherwise they are split high byte first:
          // 0x0400 becomes 04 at index 7 and 00 at index 8.
          full.bytes.push_back(st.flags < 0 ? -1 : st.flags >> 8);
          full.bytes.push_back(st.flags < 0 ? -1 : st.flags & 0xFF);
          full.bytes.push_back(st.opcode);
          full.bytes.insert(full.bytes.end(), st.pattern.bytes.begin(), st.pattern.bytes.end());
          full.tail = st.pattern.tail;
          MatchResult m = match(full, r);
          if (!m.ok) {
            // Offsets 7 to 9 are the flags and opcode, so a difference there is named instead of
            // given as a plain byte mismatch. The size test keeps r[9] inside the record.
            if (m.at == 9 && m.at < r.size()) m.why = "opcode " + std::to_string(r[9]) + ", expected " +
                                                      std::to_string(st.opcode);
            if (m.at == 7 || m.at == 8) m.why = "flags differ";
            return mismatch(st, m.why, pattern_text(full), r, m.at);
          }
          // The capture starts after the header and the step's data bytes: with three data bytes
          // in the pattern it begins at index 13.
          if (!st.pattern.capture.empty())
            captures[st.pattern.capture].assign(r.begin() + static_cast<long>(full.bytes.size()), r.end());
          break;
        }
        case Step::ExpectOpcode: {
          Bytes r;
          if (!wait_record(st, timeout_ms, r) || !check_header(st, r)) return false;
          if (r[9] != st.n) {
            // The pattern exists only for the report: nine free bytes, the expected opcode, and an
            // open tail, so that the marker lands under index 9.
            Pattern p;
            p.bytes.assign(9, -1);
            p.bytes.push_back(static_cast<int>(st.n));
            p.tail = true;
            return mismatch(st, "opcode " + std::to_string(r[9]) + ", expected " + std::to_string(st.n),
                            pattern_text(p), r, 9);
          }
          break;
        }
        case Step::ExpectAid: {
          Bytes r;
          if (!wait_record(st, timeout_ms, r) || !check_header(st, r)) return false;
          // The data begins with cursor row and column, then the AID. With data at offset 10 the
          // AID is at index 12, and the record needs at least 13 bytes.
          size_t off = data_offset(r);
          char buf[80];
          std::snprintf(buf, sizeof buf, "AID %02X", static_cast<unsigned>(st.n));
          if (r.size() < off + 3)
            return mismatch(st, std::string("no AID byte in the record, expected ") + buf,
                            "(cursor row, column, " + std::string(buf) + ")", r, r.size());
          if (r[off + 2] != st.n) {
            Pattern p;
            p.bytes.assign(off + 2, -1);
            p.bytes.push_back(static_cast<int>(st.n));
            p.tail = true;
            std::snprintf(buf, sizeof buf, "AID %02X, expected %02X", r[off + 2], static_cast<unsigned>(st.n));
            return mismatch(st, buf, pattern_text(p), r, off + 2);
          }
          break;
        }
        case Step::ExpectClose: {
          Bytes r;
          // Here the outcomes of wait_record are reversed: Closed is the success and a record is
          // the failure, so next_record is called directly.
          switch (ses.next_record(r, timeout_ms, e)) {
            case Session::Wait::Closed: break;
            case Session::Wait::Record:
              return mismatch(st, "a record arrived where the terminal should close", "(end of connection)", r,
                              0);
            case Session::Wait::Timeout:
              return fail(&st, "the terminal did not close within " + std::to_string(timeout_ms) + " ms");
            case Session::Wait::Error: return fail(&st, e);
          }
          break;
        }
      }
    }
    ses.close();
    return true;
  }
};

}  // namespace

// The host name is a parameter so that the message can carry the calling program's name. at is the
// index of the first differing byte in got, and may equal got.size() when the record is too short.
void report_mismatch(FILE* err, const char* host, const std::string& scenario, int line, int record,
                     const std::string& why, const std::string& expected, const Bytes& got, size_t at) {
  std::fprintf(err, "%s: %s line %d: inbound record %d differs: %s\n", host, scenario.c_str(), line, record,
               why.c_str());
  std::fprintf(err, "  expected: %s\n", expected.c_str());
  std::fprintf(err, "  got:      %s\n", hex(got).c_str());
  // Each byte takes three columns in the hex line, so at 9 the marker is indented 27 columns past
  // the label. From index 1365 on it is left out.
  if (at < 1365) std::fprintf(err, "            %s^^\n", std::string(at * 3, ' ').c_str());
}

// Queues r and writes the queue unless the first record of a pair is waiting for its partner. With
// pair_left at 2 the first call lowers it to 1 and returns true with *sent 0; the second lowers it
// to 0 and passes both records to one send_records call. With pair_left at 0 each record goes out
// at once.
bool RecordQueue::add(Session& ses, Bytes r, size_t* sent, std::string& error) {
  *sent = 0;
  queued.push_back(std::move(r));
  if (pair_left > 0 && --pair_left > 0) return true;
  if (!ses.send_records(queued, split, error)) return false;
  *sent = queued.size();
  queued.clear();
  // A split applies to one write only; the next one is whole again unless another Split step comes
  // first.
  split = 0;
  return true;
}

// Returns true only if negotiation and every step succeeded. Failures have already been written to
// err by then, so only the success summary is added here, and only when a log is set.
bool run_scenario(const Scenario& s, int fd, const SessionOptions& opt, FILE* err) {
  Runner r(s, fd, opt, err);
  bool ok = r.run();
  if (ok && opt.log)
    std::fprintf(opt.log, "host5250: %s: every expectation held (%d records out, %d in)\n", s.name.c_str(),
                 r.records_out, r.ses.records_in());
  return ok;
}

}  // namespace host5250
