// Speed of the screen-update generator on a 24x80 screen: a full repaint
// (shown text unknown), a one-field change and a cursor-only change (another
// current field, nothing else). Each case is paired with a plain byte
// comparison of the same two screens, the floor that any update must pay.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "stp.h"
#include "tip.h"

namespace {

constexpr int ROWS = 24, COLS = 80, CELLS = ROWS * COLS;

struct space {
  std::vector<uint8_t> t = std::vector<uint8_t>(CELLS + 2, ' ');
  std::vector<uint8_t> a = std::vector<uint8_t>(CELLS + 2, 0);
  tps_rec r;
  space() {
    r.text = t.data();
    r.attrs = a.data();
    r.size = CELLS;
    r.rows = ROWS;
    r.cols = COLS;
  }
};

// A typical menu screen: a title, lines of text, two input fields.
void menu(space& s, char variant) {
  const char* lines[] = {"MAIN MENU", "1. Receiving", "2. Put away", "3. Picking", "4. Shipping",
                         "5. Inventory counts", "6. Sign off", "Selection . . ."};
  for (int i = 0; i < 8; ++i) {
    std::memcpy(&s.t[static_cast<size_t>((i * 2 + 1) * COLS + 4)], lines[i], std::strlen(lines[i]));
  }
  for (int c = 0; c < 10; ++c) s.t[static_cast<size_t>(15 * COLS + 22 + c)] = static_cast<uint8_t>(variant);
  s.r.fields[0] = {16, 23, 10, 2};
  s.r.fields[1] = {18, 23, 10, 2 | 16};
  s.r.field_count = 2;
}

void setup() {
  tip_set_mode(5);
  tip_set_rev(782);
  stp_set_atrmode(2);
  stp_set_atrmask(8);
}

int plain_compare(const space& n, const space& o) {
  int d = 0;
  for (int p = 0; p < CELLS; ++p) {
    const auto i = static_cast<size_t>(p);
    d += int(n.t[i] != o.t[i]) | int(n.a[i] != o.a[i]);  // no branch per cell
  }
  return d;
}

void BM_stp_full_repaint(benchmark::State& st) {
  setup();
  space n, o;
  menu(n, '_');
  std::vector<uint8_t> out(STP_OUT_MAX);
  int len = 0;
  for (auto _ : st) {
    stp_invalidate(&o.r);
    len = stp_gen(&n.r, &o.r, out.data(), out.size(), 1);
    benchmark::DoNotOptimize(len);
  }
  st.counters["bytes"] = len;
}
void BM_compare_full_repaint(benchmark::State& st) {
  space n, o;
  menu(n, '_');
  stp_invalidate(&o.r);
  for (auto _ : st) benchmark::DoNotOptimize(plain_compare(n, o));
}

void BM_stp_one_field(benchmark::State& st) {
  setup();
  space a, b, o;
  menu(a, '_');
  menu(b, '7');
  std::vector<uint8_t> out(STP_OUT_MAX);
  stp_gen(&a.r, &o.r, out.data(), out.size(), 1);
  int len = 0;
  bool flip = false;
  for (auto _ : st) {
    flip = !flip;
    len = stp_gen(flip ? &b.r : &a.r, &o.r, out.data(), out.size(), 1);
    benchmark::DoNotOptimize(len);
  }
  st.counters["bytes"] = len;
}
void BM_compare_one_field(benchmark::State& st) {
  space a, b;
  menu(a, '_');
  menu(b, '7');
  for (auto _ : st) benchmark::DoNotOptimize(plain_compare(a, b));
}

void BM_stp_cursor_only(benchmark::State& st) {
  setup();
  space a, b, o;
  menu(a, '_');
  menu(b, '_');
  b.r.cur_field = 1;
  std::vector<uint8_t> out(STP_OUT_MAX);
  stp_gen(&a.r, &o.r, out.data(), out.size(), 1);
  int len = 0;
  bool flip = false;
  for (auto _ : st) {
    flip = !flip;
    len = stp_gen(flip ? &b.r : &a.r, &o.r, out.data(), out.size(), 1);
    benchmark::DoNotOptimize(len);
  }
  st.counters["bytes"] = len;
}
void BM_compare_cursor_only(benchmark::State& st) {
  space a, b;
  menu(a, '_');
  menu(b, '_');
  for (auto _ : st) benchmark::DoNotOptimize(plain_compare(a, b));
}

BENCHMARK(BM_stp_full_repaint);
BENCHMARK(BM_compare_full_repaint);
BENCHMARK(BM_stp_one_field);
BENCHMARK(BM_compare_one_field);
BENCHMARK(BM_stp_cursor_only);
BENCHMARK(BM_compare_cursor_only);

}  // namespace

BENCHMARK_MAIN();
