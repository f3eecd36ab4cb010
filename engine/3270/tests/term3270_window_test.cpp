// The 3270 terminal side's window and keys: where the window over the 24 x 80
// host screen goes for a current field in each quadrant mode (origin and the
// field size the placement stores), and the 3270 key name of each terminal
// key code on an unformatted screen. Expected values are worked out from the
// placement rules by hand, one table row per case.
#include <gtest/gtest.h>

#include <string>

#include "term3270.h"
#include "wps.h"

namespace {

struct place_case {
  const char* what;
  int H, W, mode;
  int fy, fx, fsz;      // current field, 0-based
  int wyh0, wxh0;       // window origin before
  int wyh, wxh, size;   // origin and stored field size after
};

TEST(Window3270, PlacementByModeAndField) {
  const place_case cases[] = {
      {"mode 0: a field of 30 on a 20-column window is stored as 19 and centred", 16, 20, 0, 3, 11, 30, 0, 0, 0, 11, 19},
      {"mode 0: a field in view keeps the window", 16, 20, 0, 2, 3, 5, 0, 0, 0, 0, 5},
      {"mode 0: a field in view of a moved window keeps it", 16, 20, 0, 10, 12, 4, 2, 5, 2, 5, 4},
      {"mode 0: a field low and right is centred within the screen", 16, 20, 0, 20, 40, 8, 0, 0, 8, 29, 8},
      {"mode 0: centring stops at the screen's right edge", 16, 20, 0, 23, 70, 10, 0, 0, 8, 60, 10},
      {"mode 1: the field's quadrant", 16, 20, 1, 3, 25, 8, 0, 0, 0, 20, 8},
      {"mode 1: a field past the quadrant shifts the window right", 16, 20, 1, 3, 35, 10, 0, 0, 0, 25, 10},
      {"mode 1: the last quadrant row stands on the bottom", 16, 20, 1, 20, 5, 4, 0, 0, 8, 0, 4},
      {"mode 2: fixed quadrant, the field cut to the room left", 16, 20, 2, 3, 35, 10, 0, 0, 0, 20, 4},
      {"mode 3: fixed quadrant, a wide field cut to the room left", 16, 20, 3, 3, 12, 30, 0, 0, 0, 0, 7},
      {"a window of zero rows and columns counts as one cell", 0, 0, 0, 5, 5, 3, 0, 0, 5, 5, 1},
      {"a window larger than the host screen has origin 0", 30, 100, 0, 10, 10, 5, 3, 4, 0, 0, 5},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.what);
    ps_rec p;
    p.ysz = 24;
    p.xsz = 80;
    p.psz = 24 * 80;
    p.chars.assign(static_cast<size_t>(p.psz) + 1, 'x');
    p.attrs.assign(static_cast<size_t>(p.psz) + 1, 0);
    p.cif = 0;
    p.nif = 1;
    p.flds[0] = {static_cast<int16_t>(c.fy), static_cast<int16_t>(c.fx), static_cast<int16_t>(c.fsz), 1};
    p.wyh = static_cast<int16_t>(c.wyh0);
    p.wxh = static_cast<int16_t>(c.wxh0);
    wps_set_window_3270(&p, c.H, c.W, c.mode);
    EXPECT_EQ(p.wyh, c.wyh);
    EXPECT_EQ(p.wxh, c.wxh);
    EXPECT_EQ(p.flds[0].fsz, c.size);
    // The field's first cell is always inside the window.
    const int H = std::max(1, std::min(c.H, 24)), W = std::max(1, std::min(c.W, 80));
    EXPECT_GE(c.fy, p.wyh);
    EXPECT_LT(c.fy, p.wyh + H);
    EXPECT_GE(c.fx, p.wxh);
    EXPECT_LT(c.fx, p.wxh + W);
  }
}

TEST(Keys3270, TerminalKeyCodeToName) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {0, "noop"},     {13, "enter"},   {256, "pf1"},    {267, "pf12"},  {279, "pf24"},   {280, "pa1"},
      {282, "pa3"},    {283, "clear"},  {284, "sysreq"}, {285, "attn"},  {286, ""},       {314, ""},
      {287, "home"},   {288, "top"},    {289, "bot"},    {291, "tab"},   {294, "tab"},    {292, "baktab"},
      {293, "baktab"}, {295, "left"},   {296, "right"},  {297, "del"},   {300, "eof"},    {301, "dup"},
      {302, "fm"},     {303, "insert"}, {305, "newl"},   {310, "ML"},    {311, "MR"},     {312, "MU"},
      {313, "MD"},     {290, "tab"},    {999, "tab"},    {-1, "tab"},
  };
  for (const auto& c : cases) EXPECT_EQ(term_key_name(c.code), c.name) << "key code " << c.code;
}

}  // namespace
