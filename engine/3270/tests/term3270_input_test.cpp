// The 3270 terminal side's input and refresh rules: typed keys through the
// key-name map; with `atr_key` set, a
// key after typed data becomes the `scana` key when the current field's
// attribute has the option's bit (pen: 0x04; hi: 0x08; hal: 0x08 without
// the numeric bit 0x10), read from the key-option trace line; a screen
// update held back by the keep-alive count makes the next update whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e3270_test_support.h"
#include "port.h"
#include "term3270.h"
#include "term_fixture.h"
#include "tip.h"
#include "verbs3270.h"

namespace {

// An 8 x 20 terminal showing one input field of three cells (attribute
// `attr`) at row 1, column 11 of the host screen.
void one_field_screen(uint8_t attr) {
  ASSERT_NO_FATAL_FAILURE(term_fixture(8, 20));
  s3270_state& s = s3270();
  s.cur.rec.field_count = 1;
  s.cur.rec.fields[0] = {1, 1, 5, 2};
  const uint8_t ew[] = {0xF5, 0xC3, 0x11, 0x40, 0x4A, 0x1D, attr, 0x13, 0x40, 0x40, 0x40, 0x1D, 0x60};
  p_ods3270(&s.ps, ew, sizeof ew, s.reply);
  p_setupf(&s.ps);
}

TEST(KeyOptions3270, AttributeKeyOptionByFieldAttribute) {
  struct {
    int option;
    uint8_t attr;
    bool picks;
  } const cases[] = {
      {4, 0xC8, true},  {4, 0xD8, false}, {2, 0xD8, true},  {1, 0xC4, true},
      {1, 0xC8, false}, {0, 0xC8, false}, {3, 0xD8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.attr));
    fake_services svc;
    ASSERT_NO_FATAL_FAILURE(one_field_screen(c.attr));
    log_reader log(svc);
    s3270_state& s = s3270();
    s.cfg.dbg = 1;
    s.cfg.atr_key = c.option;
    s.scana = 259;  // pf4
    const uint8_t reply[] = {'G', 'K', 2, '0', '1', '3', 'X', 'Y'};
    ASSERT_EQ(port_store(reply, sizeof reply), 0);
    rf_step(&s.ps);
    char want[64];
    std::snprintf(want, sizeof want, "keyopt=%d fld=0 attr=%02X kcode=%d", c.option, c.attr, c.picks ? 259 : 13);
    if (c.option) {
      EXPECT_TRUE(log.has(want)) << want << "\n" << log.text();
    }
    EXPECT_EQ(log.has("key=pf4"), c.picks);
  }
}

// A typed key goes through the key-name map by its name in the terminal's
// key table (PC names in the binary mode): a named key is logged as mapped
// to itself, a key without a name keeps its code; both reach the host.
TEST(KeyOptions3270, TypedKeysThroughTheKeyNameMap) {
  struct {
    int code;
    const char* mapped;  // the map's log line, or "" for none
    const char* sent;
  } const cases[] = {
      {13, "termkey_map: >enter< to >enter<", "key=enter"},
      {258, "", "key=pf3"},
      {280, "termkey_map: >alt_p< to >alt_p<", "key=pa1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fake_services svc;
    ASSERT_NO_FATAL_FAILURE(one_field_screen(0x40));
    log_reader log(svc);
    s3270_state& s = s3270();
    s.cfg.dbg = 3;
    char reply[16];
    std::snprintf(reply, sizeof reply, "GK%c%03d", 0, c.code);
    ASSERT_EQ(port_store(reinterpret_cast<const uint8_t*>(reply), 6), 0);
    rf_step(&s.ps);
    if (c.mapped[0]) EXPECT_TRUE(log.has(c.mapped)) << log.text();
    else EXPECT_FALSE(log.has("termkey_map:")) << log.text();
    EXPECT_TRUE(log.has(c.sent)) << log.text();
  }
}

// The session's trace dump of the presentation space shows the rows of the
// terminal-side copy: a non-display field's content (a password) is blank.
TEST(Trace3270, PresentationSpaceDumpShowsTheTerminalCopy) {
  fake_services svc;
  ASSERT_NO_FATAL_FAILURE(term_fixture(8, 20));
  log_reader log(svc);
  s3270_state& s = s3270();
  // "USER" in a shown field at row 1, "SECRET" in a non-display one at row 2.
  std::vector<uint8_t> ew{0xF5, 0xC3, 0x11, 0x40, 0x40, 0x1D, 0x40};
  for (char c : std::string("USER")) ew.push_back(ebc_a2e(static_cast<uint8_t>(c)));
  ew.insert(ew.end(), {0x1D, 0x60, 0x11, 0xC1, 0x50, 0x1D, 0x4C});
  for (char c : std::string("SECRET")) ew.push_back(ebc_a2e(static_cast<uint8_t>(c)));
  ew.insert(ew.end(), {0x1D, 0x60});
  p_ods3270(&s.ps, ew.data(), static_cast<int>(ew.size()), s.reply);
  p_setupf(&s.ps);
  s.cfg.dbg_ps = 6;
  host_snd(&s.ps, "", "tab");
  const std::string t = log.text();
  EXPECT_NE(t.find("HOST PS Info AFTER"), std::string::npos) << t;
  EXPECT_NE(t.find(" USER "), std::string::npos) << t;
  EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
}

// Each host screen: "OLD" or "NEW" in row 2 under an input field in row 1.
void host_screen(const char* word) {
  s3270_state& s = s3270();
  std::vector<uint8_t> ew{0xF5, 0xC3, 0x11, 0xC1, 0x5C};  // row 2, column 13
  for (const char* c = word; *c; ++c) ew.push_back(ebc_a2e(static_cast<uint8_t>(*c)));
  const uint8_t rest[] = {0x11, 0x40, 0x4A, 0x1D, 0x40, 0x13, 0x40, 0x40, 0x1D, 0x60};
  ew.insert(ew.end(), rest, rest + sizeof rest);
  p_ods3270(&s.ps, ew.data(), static_cast<int>(ew.size()), s.reply);
  p_setupf(&s.ps);
}

std::string drain() {
  std::string all;
  uint8_t out[PORT_DATA_MAX];
  int n = 0;
  while (port_dequeue(out, sizeof out, &n) == 1) all.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  return all;
}

TEST(Refresh3270, HeldBackUpdateMakesTheNextOneWhole) {
  fake_services svc;
  ASSERT_NO_FATAL_FAILURE(term_fixture(8, 20));
  s3270_state& s = s3270();
  s3270_install_rf_hooks();
  host_screen("OLD");
  log_reader log(svc);
  ASSERT_EQ(rf_output(&s.ps), 0);
  const std::string first = drain();
  EXPECT_NE(first.find("OLD"), std::string::npos) << first << log.text();
  host_screen("NEW");
  s.ka_count = 3;
  ASSERT_EQ(rf_output(&s.ps), 0);
  EXPECT_TRUE(drain().empty()) << "held back by the keep-alive count";
  s.ka_count = 0;
  ASSERT_EQ(rf_output(&s.ps), 0);
  EXPECT_NE(drain().find("NEW"), std::string::npos) << "the terminal still shows OLD: the update is whole";
}

}  // namespace
