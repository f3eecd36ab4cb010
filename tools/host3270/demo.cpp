// The demo host: a small sign-on, a main menu and an order-entry screen for
// a person with a 3270 terminal (or for a demonstration driven by s3270).
//
// Each screen is one Erase/Write record (WCC: reset, restore the keyboard,
// reset the MDTs) with protected text, unprotected input fields and an
// Insert Cursor; every title and first input field lie within the first 16
// rows and 20 columns, so that a small hand-held window shows them. The
// terminal's replies are read as AID, cursor and SBA-addressed field data.
#include "host3270.h"

namespace host3270 {

namespace {

constexpr uint8_t AID_ENTER = 0x7D, AID_PF3 = 0xF3, AID_PF12 = 0x7C, AID_CLEAR = 0x6D;
constexpr uint8_t FA_PROT = 0x60, FA_INPUT = 0x40, FA_HIDDEN = 0x4C, FA_NUMERIC = 0x50, FA_BRIGHT = 0x68;

int cell(int row, int col) { return (row - 1) * ds::COLS + (col - 1); }

struct ScreenRec {
  Bytes d{ds::EW, 0xC3};
  void sba(int row, int col) {
    uint8_t a[2];
    encode_addr(cell(row, col), a);
    d.insert(d.end(), {ds::SBA, a[0], a[1]});
  }
  // Protected text whose attribute sits just before (row, col).
  void text(int row, int col, const std::string& s, uint8_t fa = FA_PROT) {
    sba(row, col - 1 < 1 ? 1 : col - 1);
    d.insert(d.end(), {ds::SF, fa});
    for (char c : s) d.push_back(host5250::ascii_to_ebcdic(c));
  }
  // An input field at (row, col) of `len` cells, closed by a protected attribute.
  void field(int row, int col, int len, uint8_t fa) {
    sba(row, col - 1);
    d.insert(d.end(), {ds::SF, fa});
    sba(row, col + len);
    d.insert(d.end(), {ds::SF, FA_PROT});
  }
  void cursor(int row, int col) {
    sba(row, col);
    d.push_back(ds::IC);
  }
};

Bytes sign_on(const std::string& msg) {
  ScreenRec s;
  s.text(1, 2, "HOST3270 SIGN ON", FA_BRIGHT);
  s.text(3, 2, "User");
  s.field(3, 12, 8, FA_INPUT);
  s.text(4, 2, "Password");
  s.field(4, 12, 8, FA_HIDDEN);
  s.text(6, 2, "Enter=Sign on   PF3=Exit");
  if (!msg.empty()) s.text(8, 2, msg, FA_BRIGHT);
  s.cursor(3, 12);
  return s.d;
}

Bytes main_menu(const std::string& user, const std::string& msg) {
  ScreenRec s;
  s.text(1, 2, "MAIN MENU", FA_BRIGHT);
  s.text(1, 30, "User " + user);
  s.text(3, 2, "1  Order entry");
  s.text(4, 2, "2  Sign off");
  s.text(6, 2, "Option");
  s.field(6, 10, 1, FA_NUMERIC);
  s.text(8, 2, "PF3=Sign off   PF12=Cancel   Clear=Redraw");
  if (!msg.empty()) s.text(10, 2, msg, FA_BRIGHT);
  s.cursor(6, 10);
  return s.d;
}

Bytes order_screen(const std::string& msg) {
  ScreenRec s;
  s.text(1, 2, "ORDER ENTRY", FA_BRIGHT);
  s.text(3, 2, "Item");
  s.field(3, 12, 6, FA_NUMERIC);
  s.text(4, 2, "Quantity");
  s.field(4, 12, 3, FA_NUMERIC);
  s.text(6, 2, "Enter=Add   PF3=Menu   PF12=Cancel");
  if (!msg.empty()) s.text(8, 2, msg, FA_BRIGHT);
  s.cursor(3, 12);
  return s.d;
}

struct Reply {
  uint8_t aid = 0;
  std::map<int, std::string> fields;  // first cell -> text
};

Reply parse_reply(const Bytes& r) {
  Reply out;
  if (r.empty()) return out;
  out.aid = r[0];
  size_t i = 3;
  while (i + 3 <= r.size() && r[i] == ds::SBA) {
    int at = decode_addr(r[i + 1], r[i + 2]);
    i += 3;
    std::string t;
    while (i < r.size() && r[i] != ds::SBA) {
      char c = host5250::ebcdic_to_ascii(r[i++]);
      t += c;
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.fields[at] = t;
  }
  return out;
}

}  // namespace

void run_demo(int fd, const SessionOptions& opt, bool plain) {
  Session ses(fd, opt);
  Scenario sc;
  sc.tn3270e = !plain;
  sc.plain_fallback = true;  // a terminal set to plain TN3270 is served too
  Session::Result neg;
  std::string err;
  if (!ses.negotiate3270(sc, neg, err)) {
    if (opt.log) std::fprintf(opt.log, "host3270 demo: %s\n", err.c_str());
    return;
  }
  uint16_t seq = 0;
  auto send = [&](const Bytes& rec) {
    Bytes r;
    r.reserve(rec.size() + tne::HEADER_LEN);
    if (ses.tn3270e())
      for (uint8_t b : {tne::DT_3270, uint8_t(0), uint8_t(0), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)})
        r.push_back(b);
    ++seq;
    for (uint8_t b : rec) r.push_back(b);
    return ses.send_records({r}, 0, err);
  };
  enum { SignOn, Menu, Order } where = SignOn;
  std::string user;
  Bytes current = sign_on("");
  if (!send(current)) return;
  for (;;) {
    Bytes r;
    // A person may think a while; an idle session ends after an hour.
    if (ses.next_record(r, 3600 * 1000, err) != Session::Wait::Record) return;
    if (ses.tn3270e()) {
      if (r.size() < tne::HEADER_LEN || r[0] != tne::DT_3270) continue;
      r.erase(r.begin(), r.begin() + tne::HEADER_LEN);
    }
    Reply rep = parse_reply(r);
    Bytes next;
    if (rep.aid == AID_CLEAR) {
      next = current;
    } else if (where == SignOn) {
      if (rep.aid == AID_PF3) return;
      user = rep.fields[cell(3, 12)];
      if (rep.aid != AID_ENTER) {
        next = current = sign_on("Function key not allowed");
      } else if (user.empty()) {
        next = current = sign_on("User name must be given");
      } else {
        where = Menu;
        next = current = main_menu(user, "");
      }
    } else if (where == Menu) {
      std::string opt1 = rep.fields.count(cell(6, 10)) ? rep.fields[cell(6, 10)] : "";
      if (rep.aid == AID_PF3 || rep.aid == AID_PF12 || (rep.aid == AID_ENTER && opt1 == "2")) {
        where = SignOn;
        next = current = sign_on("");
      } else if (rep.aid == AID_ENTER && opt1 == "1") {
        where = Order;
        next = current = order_screen("");
      } else {
        next = current = main_menu(user, rep.aid == AID_ENTER ? "Option not valid" : "Function key not allowed");
      }
    } else {
      if (rep.aid == AID_PF3 || rep.aid == AID_PF12) {
        where = Menu;
        next = current = main_menu(user, "");
      } else if (rep.aid == AID_ENTER) {
        std::string item = rep.fields[cell(3, 12)], qty = rep.fields[cell(4, 12)];
        next = current = order_screen(item.empty() || qty.empty() ? "Item and quantity must be given"
                                                                  : "Added " + qty + " x item " + item);
      } else {
        next = current = order_screen("Function key not allowed");
      }
    }
    if (!send(next)) return;
  }
}

}  // namespace host3270
