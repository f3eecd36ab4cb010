// Window endpoints: finding windows by class and title, sending and posting
// within a process and to another process (the winsample program), dead
// owners, registered message numbers, timers, grabs, garbage on the wire,
// owners that stop reading, and GUI work that finishes after its caller
// gave up.
#include <zeltest/patience.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QShowEvent>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "platform/window.h"

using namespace zeltest;
using namespace plat::win;
using namespace std::chrono_literals;

// Under the address sanitizer, a write into the frame of a function that has
// returned is reported (GUI work finishing after its caller gave up).
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace {

// Runs `f` on a thread of its own; the result is waited for with wait_for,
// so that a call that hangs fails the test instead of hanging it.
template <class F>
auto on_thread(F f) {
  return std::async(std::launch::async, std::move(f));
}

template <class T>
bool ready_within(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

std::string hex16(Hwnd h) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
  return b;
}

}  // namespace

class Windows : public MachineTest {
 protected:
  void TearDown() override {
    for (auto& p : children_) {
      if (p.running()) p.kill();
      p.wait();
    }
    MachineTest::TearDown();
  }
  // Starts winsample in this machine and waits for its console window.
  Hwnd start_sample(const std::string& extra = "") {
    std::error_code ec;
    auto p = plat::Process::start(std::getenv("ZEL_WINSAMPLE"), "/seconds " + zeltest::patience_seconds_text() + " " + extra, ec);
    EXPECT_TRUE(p) << ec.message();
    if (!p) return 0;
    children_.push_back(std::move(*p));
    Hwnd h = 0;
    pid_t pid = children_.back().pid();
    eventually([&] {
      for (auto& w : list_windows())
        if (w.pid == pid && w.class_name == "ZELConsole") h = w.hwnd;
      return h != 0;
    });
    return h;
  }
  std::vector<plat::Process> children_;
};

TEST_F(Windows, AnotherProcessFindsTheConsoleAndGetsReplies) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(find_window("ZELConsole", "DovaClient Console"), h);
  EXPECT_EQ(find_window("zelconsole", "DOVACLIENT CONSOLE"), h);  // case ignored, as the original
  EXPECT_EQ(find_window("ZELConsole", std::nullopt), h);
  EXPECT_EQ(find_window(std::nullopt, "DovaClient Console"), h);
  EXPECT_EQ(find_window("ZELConsole", "Other"), 0u);
  auto info = window_info(h);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, children_.back().pid());
  EXPECT_EQ(info->parent, 0u);

  auto r = send_message(h, WM_USER + 1, 40, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.result, 42);
  r = send_message(h, WM_USER + 1, 5, -9);
  EXPECT_EQ(r.result, -4);
  std::string blob("bytes\0with nul", 14);
  r = send_message(h, WM_USER + 2, 0, 0, blob);
  EXPECT_EQ(r.result, 14);
  EXPECT_EQ(r.reply, "pong:" + blob);
  r = send_message(h, WM_COPYDATA, 0, 0, "shown text");
  EXPECT_EQ(r.result, 1);

  // Its child, found by walking the top-level windows' children.
  Hwnd child = find_child_by_title("Sample Panel");
  ASSERT_NE(child, 0u);
  EXPECT_EQ(window_info(child)->parent, h);
  EXPECT_EQ(child_windows(h), std::vector<Hwnd>{child});
  EXPECT_EQ(find_child_by_title("sample panel"), 0u);  // titles of children compare exactly
}

TEST_F(Windows, KilledOwnersWindowsDisappear) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(send_message(h, WM_USER + 1, 1, 1));
  children_.back().kill(SIGKILL);
  // Not reaped yet: a zombie owns nothing either.
  EXPECT_TRUE(eventually([&] { return find_window("ZELConsole", "DovaClient Console") == 0; }));
  EXPECT_FALSE(is_window(h));
  EXPECT_EQ(send_message(h, WM_USER + 1, 1, 1).status, SendStatus::no_window);
  EXPECT_FALSE(post_message(h, WM_USER + 1, 1, 1));
  children_.back().wait();
  EXPECT_EQ(find_window("ZELConsole", std::nullopt), 0u);
  EXPECT_TRUE(list_windows().empty());
  // Its records and socket are cleared away.
  EXPECT_TRUE(plat::list_dir(root_ / ".machine" / "windows").empty());
}

TEST_F(Windows, ClosingTheSampleEndsItAndItsWindows) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(post_message(h, WM_CLOSE, 0, 0));
  auto code = children_.back().wait_for(zeltest::patience_ms());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(find_window("ZELConsole", std::nullopt), 0u);
  EXPECT_TRUE(plat::list_dir(root_ / ".machine" / "windows").empty());  // cleaned at exit
}

// A handler whose work ends its program (an OK that closes the program's
// last dialog) still answers its sender: the result leaves before the
// program can go on to its exit. Several programs, since the exit raced the
// answer.
TEST_F(Windows, ASentMessageIsAnsweredWhenItsHandlerEndsTheProgram) {
  for (int round = 0; round < 10; ++round) {
    Hwnd h = start_sample();
    ASSERT_NE(h, 0u);
    SendResult r = send_message(h, WM_USER + 8, 0, 0);
    EXPECT_EQ(r.status, SendStatus::ok) << "round " << round;
    EXPECT_EQ(r.result, 8) << "round " << round;
    auto code = children_.back().wait_for(zeltest::patience_ms());
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(eventually([&] { return !is_window(h); }));
  }
}

TEST_F(Windows, PostsFromAnotherProcessArriveInOrder) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  constexpr int kPosts = 3000;
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(post_message(h, WM_USER + 3, uint64_t(i), 0));
  // Posts are queued, so wait until the last has arrived.
  int64_t seen = 0;
  EXPECT_TRUE(eventually([&] {
    seen = send_message(h, WM_USER + 4, 0, 0).result;
    return seen == kPosts || seen < 0;
  }));
  EXPECT_EQ(seen, kPosts);
}

TEST_F(Windows, PostsWithinAProcessArriveInOrderAndSendsRunFirst) {
  std::vector<int> got;
  std::mutex m;
  Hwnd h = create_window({"Local", "Local", 0}, [&](Message& msg) -> int64_t {
    std::lock_guard<std::mutex> g(m);
    got.push_back(int(msg.wparam));
    return int64_t(plat::gui::on_gui_thread());
  });
  ASSERT_NE(h, 0u);
  // The handler runs on the GUI thread, for sends and posts alike.
  EXPECT_EQ(send_message(h, WM_USER, 1000, 0).result, 1);
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) post_message(h, WM_USER, uint64_t(i), 0);
  });
  poster.join();
  ASSERT_TRUE(send_message(h, WM_USER, 2000, 0));  // after the posts were made
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return got.size() == 502;
  }));
  std::lock_guard<std::mutex> g(m);
  std::vector<int> posts;
  for (int v : got)
    if (v < 1000) posts.push_back(v);
  ASSERT_EQ(posts.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(posts[i], i);
  destroy_window(h);
}

TEST_F(Windows, SendingBackAndForthBetweenProcessesDoesNotLockUp) {
  Hwnd sample = start_sample();
  ASSERT_NE(sample, 0u);
  // Our window's handler (on our GUI thread) sends to the sample, whose
  // handler sends back to our window while we still wait for its answer.
  Hwnd mine = 0;
  mine = create_window({"Mine", "Mine", 0}, [&](Message& m) -> int64_t {
    if (m.msg == WM_USER + 1) return int64_t(m.wparam) * 100 + m.lparam;
    if (m.msg == WM_USER + 9) return send_message(sample, WM_USER + 6, 3, 4, hex16(mine), zeltest::patience_ms()).result;
    return 0;
  });
  ASSERT_NE(mine, 0u);
  auto r = send_message(mine, WM_USER + 9, 0, 0, {}, zeltest::patience_ms());
  ASSERT_TRUE(r);
  EXPECT_EQ(r.result, 305);
  destroy_window(mine);
}

TEST_F(Windows, SendTimesOutOnABusyWindowAndTheWindowStaysUsable) {
  Hwnd sample = start_sample();
  ASSERT_NE(sample, 0u);
  auto t0 = std::chrono::steady_clock::now();
  auto r = send_message(sample, WM_USER + 7, 1500, 0, {}, 200);
  EXPECT_EQ(r.status, SendStatus::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
  auto r2 = send_message(sample, WM_USER + 1, 1, 2, {}, zeltest::patience_ms());
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2.result, 3);

  // The same within a process, sent from a thread other than the GUI thread.
  Hwnd slow = create_window({"Slow", "Slow", 0}, [](Message&) -> int64_t {
    std::this_thread::sleep_for(800ms);
    return 1;
  });
  EXPECT_EQ(send_message(slow, WM_USER, 0, 0, {}, 100).status, SendStatus::timeout);
  destroy_window(slow);
}

TEST_F(Windows, RegisteredMessagesAgreeAcrossProcesses) {
  uint32_t scan = register_window_message("Tolvix Scanner Interface");
  uint32_t print = register_window_message("Tolvix Printer Interface");
  EXPECT_GE(scan, 0xC000u);
  EXPECT_LE(scan, 0xFFFFu);
  EXPECT_NE(scan, print);
  EXPECT_EQ(register_window_message("Tolvix Scanner Interface"), scan);
  EXPECT_EQ(register_window_message("TOLVIX SCANNER INTERFACE"), scan);  // case ignored
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(send_message(h, WM_USER + 5, 0, 0, "tolvix printer interface").result, int64_t(print));
  // A name first registered by the other process is known here too.
  int64_t other = send_message(h, WM_USER + 5, 0, 0, "Registered Elsewhere").result;
  EXPECT_GT(other, int64_t(print));
  EXPECT_EQ(register_window_message("Registered Elsewhere"), uint32_t(other));
  // Names that cannot be stored are refused.
  EXPECT_EQ(register_window_message(""), 0u);
  EXPECT_EQ(register_window_message("a\nb"), 0u);
  EXPECT_EQ(register_window_message(std::string(256, 'x')), 0u);
}

TEST_F(Windows, ConcurrentRegistrationsGiveOneNumberPerName) {
  // Each call opens the map file on its own, so the file lock is what keeps
  // threads (as processes) from handing one number to two names.
  std::vector<std::thread> ts;
  std::mutex m;
  std::map<std::string, std::set<uint32_t>> seen;
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        std::string name = "msg-" + std::to_string((i * 7 + t) % 40);
        uint32_t n = register_window_message(name);
        std::lock_guard<std::mutex> g(m);
        seen[name].insert(n);
      }
    });
  for (auto& t : ts) t.join();
  std::set<uint32_t> all;
  for (auto& [name, nums] : seen) {
    EXPECT_EQ(nums.size(), 1u) << name;
    EXPECT_NE(*nums.begin(), 0u);
    all.insert(*nums.begin());
  }
  EXPECT_EQ(all.size(), seen.size());
}

TEST_F(Windows, TimersDeliverWmTimerOnTheGuiThreadUntilKilled) {
  std::atomic<int> ticks{0}, wrong{0};
  Hwnd h = create_window({"Blink", "Blink", 0}, [&](Message& m) -> int64_t {
    if (m.msg == WM_TIMER) {
      if (m.wparam != 103 || !plat::gui::on_gui_thread()) ++wrong;
      ++ticks;
    }
    return 0;
  });
  ASSERT_NE(h, 0u);
  EXPECT_EQ(set_timer(h, 103, 40), 103u);
  EXPECT_TRUE(eventually([&] { return ticks >= 3; }));
  EXPECT_TRUE(kill_timer(h, 103));
  std::this_thread::sleep_for(100ms);
  int after = ticks;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ticks, after);
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(kill_timer(h, 103));
  EXPECT_EQ(set_timer(0x7fffffff00000001ull, 1, 10), 0u);  // not a window of ours
  destroy_window(h);
}

TEST_F(Windows, DestroyRemovesTheWindowAndItsChildrenAndTitlesCanChange) {
  auto nop = [](Message&) -> int64_t { return 0; };
  Hwnd top = create_window({"SIP", "Input Panel Manager", 0}, nop);
  Hwnd panel = create_window({"SIPPanel", "5F371ECB-4685-4C82-A87A2F8D31C8EC27", top}, nop);
  Hwnd other = create_window({"Other", "Other", 0}, nop);
  ASSERT_TRUE(top && panel && other);
  EXPECT_EQ(find_child_by_title("5F371ECB-4685-4C82-A87A2F8D31C8EC27"), panel);
  EXPECT_EQ(child_windows(0), (std::vector<Hwnd>{top, other}));  // creation order
  EXPECT_TRUE(set_window_text(other, "Renamed"));
  EXPECT_EQ(find_window(std::nullopt, "Renamed"), other);
  EXPECT_EQ(find_window(std::nullopt, "Other"), 0u);
  EXPECT_TRUE(destroy_window(top));
  EXPECT_FALSE(is_window(top));
  EXPECT_FALSE(is_window(panel));
  EXPECT_EQ(find_child_by_title("5F371ECB-4685-4C82-A87A2F8D31C8EC27"), 0u);
  EXPECT_EQ(send_message(panel, WM_USER + 3, 0, 0).status, SendStatus::no_window);
  EXPECT_FALSE(destroy_window(top));
  EXPECT_TRUE(is_window(other));
  destroy_window(other);
}

TEST_F(Windows, AWidgetsWindowEndsWithTheWidgetAndCanBeGrabbed) {
  QWidget* w = nullptr;
  Hwnd h = 0;
  plat::gui::run_sync([&] {
    w = new QWidget;
    w->resize(64, 32);
    h = create_window({"Grab", "Grab", 0}, [](Message&) -> int64_t { return 0; });
    attach_widget(h, w);
  });
  auto png = grab_window_png(h);
  ASSERT_TRUE(png);
  QImage img = QImage::fromData(reinterpret_cast<const uchar*>(png.reply.data()), int(png.reply.size()), "PNG");
  EXPECT_EQ(img.width(), 64);
  EXPECT_EQ(img.height(), 32);
  EXPECT_TRUE(set_foreground_window(h));
  plat::gui::run_sync([&] { delete w; });
  EXPECT_FALSE(is_window(h));
}

TEST_F(Windows, AnotherProcessesWindowIsGrabbedToPng) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  auto png = grab_window_png(h);
  ASSERT_TRUE(png);
  ASSERT_GT(png.reply.size(), 8u);
  EXPECT_EQ(png.reply.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  QImage img = QImage::fromData(reinterpret_cast<const uchar*>(png.reply.data()), int(png.reply.size()), "PNG");
  EXPECT_EQ(img.size(), QSize(360, 160));
  // Something is drawn: not every pixel is the background.
  std::set<QRgb> colours;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 1u);
  // The child endpoint has no widget to grab.
  EXPECT_EQ(grab_window_png(find_child_by_title("Sample Panel")).status, SendStatus::no_window);
}

TEST_F(Windows, GarbageOnTheEndpointSocketDoesNotHurtTheOwner) {
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  pid_t pid = children_.back().pid();
  std::string path = (root_ / ".machine" / "windows" / (std::to_string(pid) + ".sock")).string();
  ASSERT_LT(path.size(), sizeof(sockaddr_un::sun_path));
  std::mt19937 rng(4);
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string junk(rng() % 200, '\0');
    for (auto& c : junk) c = char(rng());
    if (i % 3 == 0 && junk.size() >= 4) std::memcpy(junk.data(), "ZWM1", 4);  // right magic, rest garbage
    [[maybe_unused]] ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  auto r = send_message(h, WM_USER + 1, 20, 22, {}, zeltest::patience_ms());
  ASSERT_TRUE(r);
  EXPECT_EQ(r.result, 42);
}

TEST_F(Windows, AMachineFolderWithALongPathStillWorks) {
  // Longer than a unix socket address can hold.
  std::filesystem::path deep = root_ / std::string(60, 'd') / std::string(60, 'e');
  plat::set_machine_root(deep);
  Hwnd h = start_sample();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(send_message(h, WM_USER + 1, 2, 3).result, 5);
  Hwnd mine = create_window({"Mine", "Mine", 0}, [](Message&) -> int64_t { return 9; });
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(send_message(h, WM_USER + 6, 1, 1, hex16(mine)).result, 10);  // and back to us
  destroy_window(mine);
}

TEST(GuiThread, OneApplicationOnOneThreadServesEveryCaller) {
  std::mutex m;
  std::set<void*> apps, threads;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      plat::gui::run_sync([&] {
        std::lock_guard<std::mutex> g(m);
        apps.insert(QCoreApplication::instance());
        threads.insert(QThread::currentThread());
        EXPECT_EQ(QCoreApplication::instance()->thread(), QThread::currentThread());
      });
      plat::gui::run_async([&] {
        std::lock_guard<std::mutex> g(m);
        threads.insert(QThread::currentThread());
      });
    });
  for (auto& t : ts) t.join();
  // Queued work runs in order, so once this has run the work above has too.
  std::promise<void> done;
  plat::gui::run_async([&] { done.set_value(); });
  done.get_future().wait();
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(apps.size(), 1u);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(plat::gui::on_gui_thread());
}

// Work whose waiting caller timed out before it started never runs: callers
// hand over work that refers to their own locals, gone once they returned.
TEST(GuiThread, WorkWithdrawnByATimedOutCallerNeverRuns) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::promise<void> busy;
  ASSERT_TRUE(plat::gui::run_async([go, &busy] {
    busy.set_value();
    go.wait();  // the GUI thread is busy until the test lets it go
  }));
  busy.get_future().wait();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::gui::run_sync([ran] { *ran = true; }, 100));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  release.set_value();
  // Sent work runs ahead of queued work: once this has run, the withdrawn
  // work would have run too.
  EXPECT_TRUE(plat::gui::run_sync([] {}, zeltest::patience_ms()));
  std::promise<void> done;
  plat::gui::run_async([&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(ran->load());
}

// An owner that is alive but reads nothing (here: stopped) holds up neither
// its senders nor the posts of this process to other owners. Posts to it
// fail within a bound, sends time out as asked, even when its listen
// backlog is full or the request does not fit in the socket; once it runs
// again, posts to it arrive in order.
TEST_F(Windows, AStoppedOwnerHoldsUpNeitherItsSendersNorPostsToOthers) {
  Hwnd a = start_sample();
  ASSERT_NE(a, 0u);
  pid_t pid_a = children_.back().pid();
  Hwnd b = start_sample();
  ASSERT_NE(b, 0u);
  ASSERT_TRUE(send_message(a, WM_USER + 1, 1, 1, {}, zeltest::patience_ms()));
  std::string sock = (root_ / ".machine" / "windows" / (std::to_string(pid_a) + ".sock")).string();
  ASSERT_LT(sock.size(), sizeof(sockaddr_un::sun_path));

  std::vector<int> raw;  // connections that fill the stopped owner's backlog
  struct Resume {
    pid_t pid;
    std::vector<int>& fds;
    ~Resume() {
      ::kill(pid, SIGCONT);
      for (int fd : fds) ::close(fd);
    }
  };
  // Declared after every future below, so that the owner runs again (and
  // an unbounded call can end) before a future's destructor waits for it.
  std::future<std::vector<std::chrono::milliseconds>> posts_a;
  std::future<int> posts_b;
  std::future<SendResult> big_send, backlog_send;
  Resume resume{pid_a, raw};
  ASSERT_EQ(::kill(pid_a, SIGSTOP), 0);

  // Posts with 64 KiB each soon fill the connection to the stopped owner.
  posts_a = on_thread([a] {
    std::vector<std::chrono::milliseconds> fails;
    std::string blob(64 << 10, 'p');
    for (int i = 0; i < 30; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (!post_message(a, WM_USER + 100, uint64_t(i), 0, blob))
        fails.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
    }
    return fails;
  });
  std::this_thread::sleep_for(200ms);  // let it get stuck on the owner
  posts_b = on_thread([b] {
    int ok = 0;
    for (int i = 0; i < 200; ++i) ok += post_message(b, WM_USER + 3, uint64_t(i), 0) ? 1 : 0;
    return ok;
  });
  ASSERT_TRUE(ready_within(posts_b, 5s)) << "posts to a running owner wait for a stopped one";
  EXPECT_EQ(posts_b.get(), 200);
  int64_t seen = 0;
  EXPECT_TRUE(eventually([&] {
    seen = send_message(b, WM_USER + 4, 0, 0, {}, zeltest::patience_ms()).result;
    return seen == 200 || seen < 0;
  }));
  EXPECT_EQ(seen, 200);

  ASSERT_TRUE(ready_within(posts_a, 10s)) << "posts to a stopped owner hang";
  auto fails = posts_a.get();
  ASSERT_FALSE(fails.empty());  // 2 MiB never fit into the connection
  for (auto ms : fails) EXPECT_LT(ms, 3000ms);
  // Once it has been found stuck, the next posts fail without waiting.
  EXPECT_LT(fails.back(), 500ms);

  // A request larger than the socket holds: the write is bounded too.
  big_send = on_thread([a] { return send_message(a, WM_USER + 2, 0, 0, std::string(4 << 20, 'x'), 300); });
  ASSERT_TRUE(ready_within(big_send, 5s)) << "a send's write does not honour its time-out";
  EXPECT_EQ(big_send.get().status, SendStatus::timeout);

  // A full listen backlog: the connect is bounded by the time-out.
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;  // the backlog is full
    }
    raw.push_back(fd);
  }
  ASSERT_LT(raw.size(), 300u);
  backlog_send = on_thread([a] { return send_message(a, WM_USER + 1, 1, 2, {}, 300); });
  ASSERT_TRUE(ready_within(backlog_send, 5s)) << "a send's connect does not honour its time-out";
  EXPECT_EQ(backlog_send.get().status, SendStatus::timeout);
  EXPECT_TRUE(send_message(b, WM_USER + 1, 1, 2, {}, zeltest::patience_ms()));  // the other owner is unaffected

  // Running again, the owner takes posts once it has read what was queued,
  // and they arrive in the order they were made.
  ::kill(pid_a, SIGCONT);
  for (int fd : raw) ::close(fd);
  raw.clear();
  EXPECT_TRUE(eventually([&] { return post_message(a, WM_USER + 3, 0, 0); }));
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(post_message(a, WM_USER + 3, uint64_t(i), 0)) << i;
  EXPECT_TRUE(eventually([&] {
    seen = send_message(a, WM_USER + 4, 0, 0, {}, zeltest::patience_ms()).result;
    return seen == 100 || seen < 0;
  }));
  EXPECT_EQ(seen, 100);
}

namespace {

// A widget whose painting and showing take longer than their callers wait.
class SlowWidget : public QWidget {
 public:
  std::chrono::milliseconds paint_delay{0}, show_delay{0};

 protected:
  void paintEvent(QPaintEvent*) override { std::this_thread::sleep_for(paint_delay); }
  void showEvent(QShowEvent*) override { std::this_thread::sleep_for(show_delay); }
};

// Each call runs in a frame of its own that is gone when the work finishes.
[[gnu::noinline]] SendStatus grab_briefly(Hwnd h) { return grab_window_png(h, 100).status; }
[[gnu::noinline]] bool show_briefly(Hwnd h) { return show_window(h, true); }

// Fills a stretch of stack, so that a late write into a dead frame would land
// on something in use.
[[gnu::noinline]] unsigned scribble_stack() {
  volatile unsigned char buf[16384];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(i * 7);
  unsigned sum = 0;
  for (size_t i = 0; i < sizeof buf; ++i) sum += buf[i];
  return sum;
}

}  // namespace

// GUI work that is still running when its caller's time runs out finishes
// later into state of its own, never into the caller's returned frame.
TEST_F(Windows, GuiWorkFinishingAfterItsCallerTimedOutTouchesNothingOfTheCaller) {
  SlowWidget* w = nullptr;
  Hwnd h = 0;
  ASSERT_TRUE(plat::gui::run_sync([&] {
    w = new SlowWidget;
    w->resize(32, 16);
    h = create_window({"Slow", "Slow", 0}, [](Message&) -> int64_t { return 0; });
    attach_widget(h, w);
  }));
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(plat::gui::run_sync([&] { w->paint_delay = 600ms; }));
  EXPECT_EQ(grab_briefly(h), SendStatus::timeout);
  unsigned sum = scribble_stack();
  ASSERT_TRUE(plat::gui::run_sync([] {}, zeltest::patience_ms()));  // the grab has ended
  EXPECT_EQ(scribble_stack(), sum);

  ASSERT_TRUE(plat::gui::run_sync([&] {
    w->paint_delay = 0ms;
    w->hide();
    w->show_delay = 5300ms;  // longer than show_window waits
  }));
  EXPECT_FALSE(show_briefly(h));
  sum = scribble_stack();
  ASSERT_TRUE(plat::gui::run_sync([] {}, zeltest::patience_ms()));
  EXPECT_EQ(scribble_stack(), sum);
  plat::gui::run_sync([&] { delete w; });
}

// A child made by fork owns the windows it creates: other processes see
// them alive, since the child's own start time is the one recorded.
TEST_F(Windows, AChildMadeByForkOwnsItsWindows) {
  // This process's own start time is known before the fork.
  Hwnd mine = create_window({"Parent", "Parent", 0}, [](Message&) -> int64_t { return 0; });
  ASSERT_TRUE(is_window(mine));
  destroy_window(mine);
  int up[2], down[2];
  ASSERT_EQ(::pipe2(up, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(down, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);  // never outlives the test
    ::close(up[0]);
    ::close(down[1]);
    Hwnd h = create_window({"Forked", "Forked", 0}, [](Message&) -> int64_t { return 0; });
    [[maybe_unused]] ssize_t n = ::write(up[1], &h, sizeof h);
    char c;
    n = ::read(down[0], &c, 1);
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  Hwnd h = 0;
  ASSERT_EQ(::read(up[0], &h, sizeof h), ssize_t(sizeof h));
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(is_window(h));
  EXPECT_EQ(find_window("Forked", std::nullopt), h);
  ::close(down[1]);  // lets the child end
  ::close(up[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(is_window(h));
}
