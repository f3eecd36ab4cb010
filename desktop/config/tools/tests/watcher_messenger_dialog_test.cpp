// The Screen Watcher and Terminal Messenger dialogs in this process, each
// against scripted UDP peers on loopback addresses of this test: what the
// watcher sends and shows for the views a peer sends (connection, keep-alive
// after 30 views, other senders, a size beyond the planes, a bad first
// byte, the terminal's end of the watch, devctl reading the screen), its
// font profile, the address dialog; the messenger's list (ranges, refusals,
// the 2048 limit, removal not saved), the datagrams Send makes, the refused
// long text, RequestLogin, and the login exchange through the window
// endpoint the ping tool uses, and a login line that cannot be written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include <zeltest/patience.h>

#include "loopback_port.h"
#include "messenger_dlg.h"
#include "messenger_model.h"
#include "platform/gui.h"
#include "program_fixture.h"
#include "zeltest/gui_wait.h"
#include "zeltest/small_tmpfs.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "profile.h"
#include "screen_watcher_dlg.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A UDP socket of the test on one loopback address.
class Peer {
 public:
  explicit Peer(const std::string& address, uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address.c_str());
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { ::close(fd_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // The next datagram within `ms` (as long as the test may wait unless a
  // check that none comes gives a short window); its sender's port in
  // `from_port`.
  std::optional<Bytes> receive(int ms = zeltest::patience_ms(), uint16_t* from_port = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    uint8_t buf[512];
    sockaddr_in from{};
    socklen_t l = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
    if (n < 0) return std::nullopt;
    if (from_port) *from_port = ntohs(from.sin_port);
    return Bytes(buf, buf + n);
  }
  void send(const std::string& address, uint16_t port, const Bytes& data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address.c_str());
    a.sin_port = htons(port);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

class DialogTest : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    SetProgramProfile("Brevann", "Dova Client Manager");
    terminal_ = zeltest::loop_addr(11);
    other_ = zeltest::loop_addr(12);
    desk_ = zeltest::loop_addr(21);
  }
  template <class D>
  void run_modal(D* dlg, bool& ended) {
    plat::gui::run_async([dlg, &ended] {
      dlg->DoModal();
      ended = true;
    });
  }
  std::string text(QWidget* dlg, const char* name) {
    std::string out;
    plat::gui::run_sync([&] { out = dlg->findChild<QLineEdit*>(name)->text().toStdString(); });
    return out;
  }
  std::string terminal_, other_, desk_;
};

// ---------------------------------------------------------------- watcher

TEST_F(DialogTest, WatcherConnectsKeepsAliveIgnoresStrangersAndClosesOnViewThree) {
  Peer term(terminal_), stranger(other_);
  ASSERT_TRUE(term.ok() && stranger.ok());
  CScreenWatcherDlg* dlg = nullptr;
  bool ended = false;
  plat::gui::run_sync([&] { dlg = new CScreenWatcherDlg(*ParseDottedAddress(terminal_), nullptr, term.port()); });
  run_modal(dlg, ended);
  uint16_t port = 0;
  auto start = term.receive(zeltest::patience_ms(), &port);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, (Bytes{2, 1, 1}));
  EXPECT_EQ(text(dlg, "id1020"), "Status: Connecting...");
  EXPECT_EQ(text(dlg, "id1281"), "10");
  EXPECT_EQ(text(dlg, "id1282"), "30");
  plat::gui::run_sync([&] { EXPECT_EQ(dlg->windowTitle().toStdString(), terminal_); });

  // The watcher's unbound socket sent from the loopback's own address.
  term.send("127.0.0.1", port, {2, 3, 4, 16, 20});
  ASSERT_TRUE(zeltest::eventually_on_gui(
      [&] { return dlg->findChild<QLineEdit*>("id1020")->text() == "Status: Connected."; }));
  EXPECT_EQ(text(dlg, "id1281"), "16");
  EXPECT_EQ(text(dlg, "id1282"), "20");
  term.send("127.0.0.1", port, {2, 3, 4, 16, 20});
  // A stranger's text run changes nothing.
  stranger.send("127.0.0.1", port, {2, 8, 5, 1, 1, 7, 3, 'B', 'A', 'D'});
  // 28 more views make 30: the keep-alive.
  for (int i = 0; i < 28; ++i) term.send("127.0.0.1", port, {2, 6, 5, 2, uint8_t(1 + i % 20), 7, 1, uint8_t('a' + i)});
  auto keep = term.receive();
  ASSERT_TRUE(keep);
  EXPECT_EQ(*keep, (Bytes{2, 1, 2}));
  plat::gui::run_sync([&] {
    EXPECT_EQ(dlg->UpdateCount(), 0);
    EXPECT_EQ(dlg->Beeps(), 1);
    EXPECT_EQ(dlg->ScreenLines()[0], std::string(20, ' '));
    EXPECT_EQ(dlg->ScreenLines()[1], "uvwxyz{|ijklmnopqrst");
  });
  // devctl reads the screen control as its rows.
  auto got = zeltest::devctl({"get", terminal_, "id1000"});
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_NE(got.text.find("uvwxyz{|ijklmnopqrst"), std::string::npos) << got.text;
  // A size beyond the planes is clamped to 24 x 132.
  term.send("127.0.0.1", port, {2, 3, 4, 40, 200});
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return dlg->findChild<QLineEdit*>("id1281")->text() == "24"; }));
  EXPECT_EQ(text(dlg, "id1282"), "132");
  plat::gui::run_sync([&] { EXPECT_EQ(dlg->ScreenLines().size(), 24u); });
  // View 3: the watcher closes and says stop.
  term.send("127.0.0.1", port, {2, 1, 3});
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  auto stop = term.receive();
  ASSERT_TRUE(stop);
  EXPECT_EQ(*stop, (Bytes{2, 1, 0}));
  plat::gui::run_sync([&] {
    EXPECT_FALSE(dlg->ReceiverRunning());
    delete dlg;
  });
}

TEST_F(DialogTest, WatcherStopsReceivingOnABadFirstByteAndStaysOpen) {
  Peer term(terminal_);
  CScreenWatcherDlg* dlg = nullptr;
  bool ended = false;
  plat::gui::run_sync([&] { dlg = new CScreenWatcherDlg(*ParseDottedAddress(terminal_), nullptr, term.port()); });
  run_modal(dlg, ended);
  uint16_t port = 0;
  ASSERT_TRUE(term.receive(zeltest::patience_ms(), &port));
  term.send("127.0.0.1", port, {1, 3, 4, 16, 20});
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return !dlg->ReceiverRunning(); }));
  EXPECT_TRUE(zeltest::eventually([&] { return boxes().find("Invalid UDP request from terminal: ") != std::string::npos; }))
      << boxes();
  // Views after that reach nobody.
  term.send("127.0.0.1", port, {2, 3, 4, 16, 20});
  usleep(200000);  // a short window in which nothing may change
  EXPECT_EQ(text(dlg, "id1020"), "Status: Connecting...");
  plat::gui::run_sync([&] { dlg->close(); });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  EXPECT_EQ(term.receive().value_or(Bytes{}), (Bytes{2, 1, 0}));
  plat::gui::run_sync([&] { delete dlg; });
}

TEST_F(DialogTest, WatcherFontComesFromTheProfileAndGoesBackWithEveryValue) {
  CProfile* p = ProgramProfile();
  const char* section = "Settings\\ScreenWatcher\\Font";
  const std::string face31 = "DejaVu Sans Mono Extra Long Xyz";
  ASSERT_EQ(face31.size(), 31u);
  p->WriteProfileString(section, "FaceName", face31);
  p->WriteProfileInt(section, "Escapement", 900);
  p->WriteProfileInt(section, "Quality", 3);
  p->WriteProfileInt(section, "Height", -18);
  p->WriteProfileInt(section, "Weight", 700);
  WatcherFont f = WatcherFont::Load();
  EXPECT_EQ(f.faceName, face31);
  EXPECT_EQ(f.ToQFont().pixelSize(), 18);
  EXPECT_TRUE(f.ToQFont().bold());
  p->WriteProfileString(section, "FaceName", face31 + "TOOLONG");
  EXPECT_EQ(WatcherFont::Load().faceName, face31);

  Peer term(terminal_);
  CScreenWatcherDlg* dlg = nullptr;
  bool ended = false;
  plat::gui::run_sync([&] { dlg = new CScreenWatcherDlg(*ParseDottedAddress(terminal_), nullptr, term.port()); });
  run_modal(dlg, ended);
  ASSERT_TRUE(term.receive());
  plat::gui::run_sync([&] {
    QFont chosen("DejaVu Sans Mono");
    chosen.setPixelSize(20);
    chosen.setItalic(true);
    dlg->ApplyFont(chosen);
  });
  EXPECT_EQ(p->GetProfileString(section, "FaceName"), "DejaVu Sans Mono");
  EXPECT_EQ(p->GetProfileInt(section, "Height", 0), -20);
  EXPECT_EQ(p->GetProfileInt(section, "Italic", 0), 1);
  EXPECT_EQ(p->GetProfileInt(section, "Weight", 0), 400);
  // What a font of this platform has no use for is kept.
  EXPECT_EQ(p->GetProfileInt(section, "Escapement", 0), 900);
  EXPECT_EQ(p->GetProfileInt(section, "Quality", 0), 3);
  plat::gui::run_sync([&] { dlg->close(); });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  plat::gui::run_sync([&] { delete dlg; });

  // Without a face name: courier new, weight 400, fixed pitch, modern.
  WatcherFont d = WatcherFont::Default(96);
  EXPECT_EQ(d.faceName, "courier new");
  EXPECT_EQ(d.height, -19);
  EXPECT_EQ(d.charSet, 255);
  EXPECT_EQ(d.pitchAndFamily, 49);
}

TEST_F(DialogTest, WatcherAddressDialogRefusesWhatIsNoDottedAddress) {
  CWatcherAddressDlg* dlg = nullptr;
  bool ended = false;
  int code = 0;
  plat::gui::run_sync([&] {
    dlg = new CWatcherAddressDlg;
    dlg->m_address = "10.1";
  });
  plat::gui::run_async([&] {
    code = dlg->DoModal();
    ended = true;
  });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return dlg->isVisible(); }));
  EXPECT_EQ(text(dlg, "id1243"), "10.1");
  for (const char* bad : {"10.1", "255.255.255.255", "", "10.0.0.300", "a.b.c.d"}) {
    plat::gui::run_sync([&] {
      dlg->findChild<QLineEdit*>("id1243")->setText(bad);
      dlg->findChild<QPushButton*>("id1")->click();
    });
    EXPECT_FALSE(ended) << bad;
  }
  EXPECT_NE(boxes().find("Invalid IP Address"), std::string::npos);
  plat::gui::run_sync([&] {
    dlg->findChild<QLineEdit*>("id1243")->setText("10.88.0.11");
    dlg->findChild<QPushButton*>("id1")->click();
  });
  ASSERT_TRUE(zeltest::eventually_on_gui([&] { return ended; }));
  EXPECT_EQ(code, plat::IDOK);
  plat::gui::run_sync([&] {
    EXPECT_EQ(dlg->Address(), 0x0A58000Bu);
    delete dlg;
  });
}

// ---------------------------------------------------------------- messenger

class MessengerTest : public DialogTest {
 protected:
  CMessengerDlg* open(MessengerNet net = {}) {
    if (!net.local) net.local = *ParseDottedAddress(desk_);
    if (net.loginPort == 1805) net.loginPort = uint16_t(zeltest::free_port());
    net_ = net;
    CMessengerDlg* dlg = nullptr;
    ended_ = false;
    plat::gui::run_sync([&] { dlg = new CMessengerDlg(nullptr, net); });
    run_modal(dlg, ended_);
    EXPECT_TRUE(zeltest::eventually_on_gui([&] { return dlg->isVisible(); }));
    return dlg;
  }
  // The messenger with the terminal `term` plays in its list; `window` is
  // the window the ping tool finds by its title.
  CMessengerDlg* open_listing(const Peer& term, plat::win::Hwnd& window) {
    MessengerNet net;
    net.controlPort = term.port();
    CMessengerDlg* dlg = open(net);
    add(dlg, terminal_, "");
    window = plat::win::find_window(std::nullopt, "Terminal Messenger");
    EXPECT_NE(window, 0u);
    return dlg;
  }
  // The messenger listing `term`, which it has asked for its login id (as
  // a ping notice makes it): the terminal got "LOGIN".
  CMessengerDlg* open_asked(Peer& term) {
    plat::win::Hwnd w = 0;
    CMessengerDlg* dlg = open_listing(term, w);
    EXPECT_TRUE(w && plat::win::send_message(w, plat::win::WM_COPYDATA, 0, 0, terminal_, zeltest::patience_ms()));
    EXPECT_TRUE(term.receive());
    return dlg;
  }
  // Waits until the file at `path` ends with `tail`; its text in `text`.
  bool ends_with(const fs::path& path, const std::string& tail, std::string& text) {
    return zeltest::eventually([&] {
      text = zeltest::read_text(path);
      return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  void close(CMessengerDlg* dlg) {
    plat::gui::run_sync([&] { dlg->close(); });
    EXPECT_TRUE(zeltest::eventually_on_gui([&] { return ended_; }));
    plat::gui::run_sync([&] { delete dlg; });
  }
  void add(CMessengerDlg* dlg, const std::string& from, const std::string& to) {
    plat::gui::run_sync([&] {
      dlg->findChild<QLineEdit*>("id204")->setText(QString::fromStdString(from));
      dlg->findChild<QLineEdit*>("id205")->setText(QString::fromStdString(to));
      dlg->findChild<QPushButton*>("id1079")->click();
    });
  }
  std::vector<std::string> items(CMessengerDlg* dlg) {
    std::vector<std::string> out;
    plat::gui::run_sync([&] { out = dlg->Items(); });
    return out;
  }
  void press(CMessengerDlg* dlg, const char* name) {
    plat::gui::run_sync([&] { dlg->findChild<QPushButton*>(name)->click(); });
  }
  bool ended_ = false;
  MessengerNet net_;
};

TEST_F(MessengerTest, RangesFillTheListOnceAndBadRangesAreRefused) {
  CMessengerDlg* dlg = open();
  add(dlg, "10.0.0.250", "10.0.1.2");
  const std::vector<std::string> nine = {"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254",
                                         "10.0.0.255", "10.0.1.0",   "10.0.1.1",   "10.0.1.2"};
  EXPECT_EQ(items(dlg), nine);
  add(dlg, "10.0.0.250", "10.0.1.2");
  EXPECT_EQ(items(dlg), nine);
  auto ips = ProgramProfile()->GetProfileBinary("Settings", "MessengerIPs");
  ASSERT_TRUE(ips);
  EXPECT_EQ(ips->size(), 36u);
  EXPECT_EQ(Bytes(ips->begin(), ips->begin() + 4), (Bytes{10, 0, 0, 250}));
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "MessengerFrom"), "10.0.0.250");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "MessengerTo"), "10.0.1.2");
  // Sorted as text: 10.0.0.9 sorts after 10.0.0.255.
  add(dlg, "10.0.0.9", "");
  EXPECT_EQ(items(dlg)[6], "10.0.0.9");

  struct Case {
    const char *from, *to, *message;
  } cases[] = {
      {"abc", "", "Invalid starting address"},
      {"10.0.0.256", "", "Invalid starting address"},
      {"0.0.0.0", "", "Invalid starting address"},
      {"10.0.0.1", "10.0.0.x", "Invalid ending address"},
      {"10.0.0.9", "10.0.0.8", "Ending address can not be less than starting address"},
      {"10.1.0.0", "10.1.8.0", "The terminal list holds at most 2048 addresses"},
  };
  for (const Case& c : cases) {
    const size_t before = boxes().size();
    add(dlg, c.from, c.to);
    EXPECT_NE(boxes().find(c.message, before), std::string::npos) << c.from << " " << c.to;
    EXPECT_EQ(items(dlg).size(), 10u) << c.from;
  }
  // The list can be filled up to 2048 exactly.
  add(dlg, "10.2.0.0", "10.2.7.245");
  EXPECT_EQ(items(dlg).size(), 2048u);
  // Removing is not saved: the list comes back at the next opening.
  plat::gui::run_sync([&] {
    auto* list = dlg->findChild<QListWidget*>("id216");
    list->item(0)->setSelected(true);
    list->item(1)->setSelected(true);
  });
  press(dlg, "id208");
  EXPECT_EQ(items(dlg).size(), 2046u);
  plat::gui::run_sync([&] {
    auto* list = dlg->findChild<QListWidget*>("id216");
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->row(list->selectedItems()[0]), 0);
  });
  press(dlg, "id209");
  EXPECT_TRUE(items(dlg).empty());
  plat::gui::run_sync([&] { EXPECT_FALSE(dlg->findChild<QPushButton*>("id1258")->isEnabled()); });
  close(dlg);
  dlg = open();
  EXPECT_EQ(items(dlg).size(), 2048u);
  close(dlg);
}

TEST_F(MessengerTest, SendMakesOneDatagramPerTerminalAndRefusesWhatNoTerminalTakes) {
  Peer a(terminal_);
  Peer b2(other_, a.port());
  ASSERT_TRUE(a.ok() && b2.ok());
  MessengerNet net;
  net.controlPort = a.port();
  CMessengerDlg* dlg = open(net);
  add(dlg, terminal_, other_);
  ASSERT_EQ(items(dlg).size(), 2u);
  press(dlg, "id212");
  plat::gui::run_sync([&] { dlg->findChild<QPlainTextEdit*>("id213")->setPlainText("HELLO"); });
  press(dlg, "id1258");
  EXPECT_EQ(a.receive().value_or(Bytes{}), (Bytes{1, 5, 'H', 'E', 'L', 'L', 'O'}));
  EXPECT_EQ(b2.receive().value_or(Bytes{}), (Bytes{1, 5, 'H', 'E', 'L', 'L', 'O'}));
  EXPECT_NE(boxes().find("Message transmission complete"), std::string::npos);
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "MessengerText"), "HELLO");
  // 79 characters: refused, nothing sent.
  plat::gui::run_sync([&] { dlg->findChild<QPlainTextEdit*>("id213")->setPlainText(QString(79, 'x')); });
  press(dlg, "id1258");
  EXPECT_FALSE(a.receive(300));
  EXPECT_NE(boxes().find("at most 78 characters"), std::string::npos);
  // Request Login Information is saved at once.
  plat::gui::run_sync([&] { dlg->findChild<QCheckBox*>("id1284")->click(); });
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings\\Operations", "RequestLogin", 0), 1);
  close(dlg);
}

TEST_F(MessengerTest, PingNoticesThroughTheWindowAskForLoginsAndOnlyAskedTerminalsAreRecorded) {
  Peer term(terminal_), stranger(other_);
  plat::win::Hwnd w = 0;
  CMessengerDlg* dlg = open_listing(term, w);
  // Not an address of the list, not an address at all: nothing is sent.
  for (std::string bad : {other_, std::string("10.88.0.11\n"), std::string("x")})
    EXPECT_TRUE(plat::win::send_message(w, plat::win::WM_COPYDATA, 0, 0, bad, zeltest::patience_ms()));
  EXPECT_FALSE(term.receive(300));
  EXPECT_TRUE(plat::win::send_message(w, plat::win::WM_COPYDATA, 0, 0, terminal_, zeltest::patience_ms()));
  EXPECT_EQ(term.receive().value_or(Bytes{}), (Bytes{5, 5, 'L', 'O', 'G', 'I', 'N'}));
  // A reply from a terminal nobody asked is dropped; the asked terminal's
  // id ends at its first control character.
  stranger.send(desk_, net_.loginPort, {1, 'E', 'V', 'I', 'L'});
  term.send(desk_, net_.loginPort, {1, 'I', 'D', '7', '\r', '\n', '1', '2', ':', '0', '0'});
  std::string login;
  zeltest::eventually([&] {
    login = zeltest::read_text(site_ / "login.txt");
    return !login.empty() && login.back() == '\n';
  });
  ASSERT_EQ(login.size(), std::string("HH:MM:SS:MM-DD-YY,").size() + terminal_.size() + 5) << login;
  EXPECT_EQ(login.substr(login.size() - terminal_.size() - 6), "," + terminal_ + ",ID7\n");
  EXPECT_EQ(login[2], ':');
  EXPECT_EQ(login[11], '-');
  // A datagram that is no login reply ends the listener with a message.
  term.send(desk_, net_.loginPort, {7, 'x'});
  EXPECT_TRUE(zeltest::eventually_on_gui([&] { return !dlg->ListenerRunning(); }));
  EXPECT_TRUE(zeltest::eventually([&] { return boxes().find("Invalid UDP request from terminal: ") != std::string::npos; }));
  close(dlg);
}

// login.txt as a person left it: the reply's line goes after the file's
// own lines, never glued to a last line without its end, and every byte
// before it stays.
TEST_F(MessengerTest, LoginLinesFollowTheLinesOfTheFile) {
  Peer term(terminal_);
  CMessengerDlg* dlg = open_asked(term);
  struct Row {
    std::optional<std::string> file;  // nullopt: no login.txt yet
    std::string kept, end;            // what stands before the new line, and the new line's end
  } rows[] = {
      {std::nullopt, "", "\n"},
      {"12:00:00:01-02-06,10.0.0.1,A1\n", "12:00:00:01-02-06,10.0.0.1,A1\n", "\n"},
      {"12:00:00:01-02-06,10.0.0.1,A1", "12:00:00:01-02-06,10.0.0.1,A1\n", "\n"},
      {"# logins\r\nW0042", "# logins\r\nW0042\r\n", "\r\n"},
  };
  int n = 0;
  for (const Row& row : rows) {
    const fs::path path = site_ / "login.txt";
    fs::remove(path);
    if (row.file) zeltest::write_text(path, *row.file);
    const std::string id = "ID" + std::to_string(++n);
    Bytes reply = {1};
    reply.insert(reply.end(), id.begin(), id.end());
    term.send(desk_, net_.loginPort, reply);
    const std::string tail = "," + terminal_ + "," + id + row.end;
    std::string login;
    EXPECT_TRUE(ends_with(path, tail, login)) << login;
    EXPECT_EQ(login.substr(0, row.kept.size()), row.kept);
    EXPECT_EQ(login.size(), row.kept.size() + std::string("HH:MM:SS:MM-DD-YY").size() + tail.size()) << login;
  }
  close(dlg);
}

// login.txt on a full disk: a small tmpfs mounted on the configuration home
// in the test's own mount namespace (ctest starts this case under unshare
// -m; without one it is skipped, since the mount would be the computer's),
// then filled. A reply whose line cannot be written is told in the box, the
// file's path and the cause below the message; login.txt stays as it was
// (or is not made), and the listener goes on: with room again, the next
// reply is written.
TEST_F(MessengerTest, ALoginLineThatCannotBeWrittenIsToldAndTheFileKept) {
  auto ns = [](const char* pid) {
    std::error_code ec;
    return fs::read_symlink(std::string("/proc/") + pid + "/ns/mnt", ec).string();
  };
  if (ns("self") == ns("1")) GTEST_SKIP() << "needs a mount namespace of its own (ctest runs this under unshare -m)";
  ASSERT_EQ(::mount("tmpfs", site_.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{site_};
  Peer term(terminal_);
  CMessengerDlg* dlg = open_asked(term);
  const fs::path path = site_ / "login.txt", filler = site_ / "filler";
  struct Row {
    const char* what;
    std::optional<std::string> file;  // nullopt: no login.txt yet
  } rows[] = {
      {"a login.txt with a line", "12:00:00:01-02-06,10.0.0.1,A1\n"},
      {"no login.txt yet", std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(path);
    if (row.file) zeltest::write_text(path, *row.file);
    ASSERT_TRUE(zeltest::fill_up(filler));
    const size_t seen = boxes().size();
    const std::string id = "F" + std::to_string(++n);
    term.send(desk_, net_.loginPort, {1, uint8_t(id[0]), uint8_t(id[1])});
    const std::string box = "\tError writing login.txt\\n\\n" + path.string() + ": No space left on device\t";
    const bool told = zeltest::eventually([&] { return boxes().find(box, seen) != std::string::npos; });
    EXPECT_TRUE(told) << boxes().substr(seen);
    if (!told) break;  // the wait took the test's time: the dialog is closed below
    EXPECT_EQ(fs::exists(path), row.file.has_value());
    if (row.file) {
      EXPECT_EQ(zeltest::read_text(path), *row.file);
    }
    // Room again: the next reply is written after the file's lines.
    fs::remove(filler);
    term.send(desk_, net_.loginPort, {1, 'O', 'K', uint8_t('0' + n)});
    std::string login;
    EXPECT_TRUE(ends_with(path, "," + terminal_ + ",OK" + std::to_string(n) + "\n", login)) << login;
    EXPECT_EQ(login.substr(0, row.file.value_or("").size()), row.file.value_or(""));
    EXPECT_EQ(login.find(",F"), std::string::npos) << login;
  }
  close(dlg);
}

}  // namespace
