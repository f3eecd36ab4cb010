// The configuration manager shows, sends and saves what the hand-held
// reads. Each row is a file a person wrote, opened in the real program
// (in-process, its real view, pages and dialogs), every page looked at, one
// thing done as a person does it (a terminal chosen in Settings > Options,
// a field emptied, typed into or given a semicolon, a value changed), and
// saved with File > Save. Settings > Options on a file whose terminal the
// catalogue does not name keeps the file's emulation for the view, the
// printer list and the page rules, whatever the user does in it, and the
// status bar names the choice at once. The hand-held's own loader
// (`engtool cfg dump`) reads the file before and after: every key reads the
// same but for what the user changed. The saved bytes are given whole: the lines nobody
// changed come back as they were, bytes of another encoding included.
//
// Also: a file that cannot be read whole (a folder, an I/O error) opens
// nothing, and a new document of a terminal with variable font sizes gets
// the terminal's default size, however many pages are looked at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "cfg_load.h"

#include "corvala_fixture.h"
#include "engine_dump.h"
#include "page_visits.h"
#include "terminal_loader_dlg.h"

namespace corvtest {
namespace {

// The test catalogue, with a printer list for the simulated terminal's 5250
// that names ps1004 with the code 3 (the hand-held's own word ps1004 is 2),
// and the Symbol PPT2800 of the shipped catalogue.
const std::string kPrinterCatalogue = std::string(kCatalogue) +
                                      "[Brevann;SimCE;Sim;5250]\r\nPRINTERS=ps1004,3,ps2000,7\r\n"
                                      "[Symbol;PPT2800;Spectrum-24;5250]\r\n";

const std::string kChoice = "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n";
const std::string kSymbolChoice = "mfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n";

class ValuesAsRead : public CorvalaTest {
 public:
  // The table's steps take these as they are.
  using CorvalaTest::command;
  using CorvalaTest::frame;
  using CorvalaTest::gui;
  using CorvalaTest::view;
  using ProgramTest::boxes;
  using ProgramTest::site_;

  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue(kPrinterCatalogue);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  }

  std::vector<CRulePage*> visit_every_page() {
    std::vector<CRulePage*> pages;
    gui([&] { pages = click_every_tab(view()->Sheet()); });
    return pages;
  }
  std::string shows(const std::vector<CRulePage*>& pages, const std::string& key) {
    std::optional<std::string> out;
    gui([&] { out = control_shows(pages, key); });
    return out.value_or("<not shown>");
  }
  void change(const std::vector<CRulePage*>& pages, const char* key, const char* value) {
    bool done = false;
    gui([&] { done = change_control(view()->Sheet(), pages, key, value); });
    ASSERT_TRUE(done) << "no page takes " << key << " " << value;
  }
  // The field of `key` on its page, made current (GUI thread).
  QLineEdit* field(const std::vector<CRulePage*>& pages, const char* key) {
    for (CRulePage* p : pages)
      if (auto* e = qobject_cast<QLineEdit*>(p->Control(key)); e && p->findChild<QLineEdit*>(key)) {
        view()->Sheet()->SetActivePage(p);
        e->setFocus();
        return e;
      }
    return nullptr;
  }
  // Types `text` into the field of `key` after its first `at` characters,
  // as a person puts the cursor there and types.
  void type_at(const std::vector<CRulePage*>& pages, const char* key, int at, const char* text) {
    bool typed = false;
    gui([&] {
      QLineEdit* e = field(pages, key);
      if (!e) return;
      e->setCursorPosition(at < 0 ? int(e->text().size()) : at);
      // A letter beyond ASCII comes as a key event carrying its text, as
      // a keyboard layout that has it gives it.
      for (QChar ch : QString::fromUtf8(text))
        QTest::sendKeyEvent(QTest::Click, e, ch.unicode() < 128 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown,
                            QString(ch), Qt::NoModifier);
      typed = true;
    });
    ASSERT_TRUE(typed) << "no page has the field " << key;
  }
  bool modified() {
    bool m = false;
    gui([&] { m = doc()->IsModified(); });
    return m;
  }
  // What the status bar's panes show: emulation, maker, model.
  struct Panes {
    std::string emulation, maker, model;
    bool operator==(const Panes&) const = default;
    friend void PrintTo(const Panes& p, std::ostream* os) { *os << p.emulation << " | " << p.maker << " | " << p.model; }
  };
  // Settings > Options in the real Terminal Loader, driven by `steps`
  // (devctl words after the dialog's title); the panes as the frame shows
  // them the moment the command has returned, before any idle update.
  Panes options_with(const std::vector<std::vector<std::string>>& steps) {
    InstallLoadDialogs();
    auto panes = std::make_shared<Panes>();
    AsyncDialog dlg([this, panes] {
      trigger_command(ID_SETTINGS_OPTIONS);
      auto text = [this](int id) { return frame()->Pane(id)->text().toStdString(); };
      *panes = {text(ID_INDICATOR_EMULATION), text(ID_INDICATOR_MANUFACTURER), text(ID_INDICATOR_TERMINAL)};
      return 0;
    });
    const std::string title = "DovaClient Terminal Loader";
    EXPECT_TRUE(eventually([&] { return shown(title); })) << boxes();
    for (std::vector<std::string> step : steps) {
      step.insert(step.begin() + 1, title);
      DevctlOut o = act(step);
      EXPECT_EQ(o.code, 0) << step[0] << " " << step[2] << ": " << o.text;
    }
    EXPECT_TRUE(eventually([&] { return dlg.ended(); }));
    return *panes;
  }
  // Settings > Options, the terminal chosen in the real Terminal Loader.
  void options(const char* maker, const char* model, const char* radio) {
    options_with({{"set", "id1000", maker}, {"set", "id1001", model}, {"set", "id1048", radio}, {"press", "id1007"}});
  }
  // The entries of the list of `key` (GUI thread work, waited for).
  std::vector<std::string> items(const std::vector<CRulePage*>& pages, const char* key) {
    std::vector<std::string> out;
    gui([&] {
      for (CRulePage* p : pages)
        if (auto* c = qobject_cast<QComboBox*>(p->Control(key)))
          for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
    });
    return out;
  }
  // The emulation the program works with: the view's, and the profile's,
  // which the printer lists and page rules read.
  std::pair<int, int> emulations() {
    int shown = 0;
    gui([&] { shown = view()->Emulation(); });
    return {shown, profile_int("Emulation")};
  }
  // Terminal > Send Configuration Files with a Terminal Loader that keeps
  // the list it is given: the names of its files.
  std::vector<std::string> send_list() {
    std::vector<std::string> names;
    CorvalaDialogHooks().terminalLoader = [&names](const TerminalLoaderCall& c, QWidget*) {
      if (c.fileList)
        for (const CTransferFile& f : *c.fileList) names.push_back(f.m_source);
      return plat::IDOK;
    };
    command(ID_TERMINAL_SEND_CONFIG);
    return names;
  }
};

// ------------------------------------------------------------ opened files

using Case = PageCase<ValuesAsRead>;

const std::string kLongAnswerback = "ansbak=" + std::string(230, 'x') + ";";
// A line the loader reads in two pieces: the first ends the value after 192
// x's, the second is a key of its own.
const std::string kAnswerbackAndKey = "ansbak=" + std::string(192, 'x') + "endkey=pf3;";

// A comment the loader reads as one whole piece of its line.
const std::string kCommentPiece = "#" + std::string(198, 'k');

// A 5250 file whose terminal the catalogue does not name.
const std::string kUnnamedTerminal =
    "mfg=Acme;\r\nterminal=X9;\r\nradio=Far;\r\nemul=5250;\r\nptype=ps1004;\r\nendkey=pf2;\r\n";
const std::string kUnnamedRest = "emul=5250;\r\nptype=ps1004;\r\nendkey=pf2;\r\n";

// Settings > Options on that file keeps its 5250 for everything: the view,
// the profile the printer list and page rules read; the panes name the
// terminal chosen at once.
void options_keep_5250(ValuesAsRead& t, const std::vector<CRulePage*>& p,
                       const std::vector<std::vector<std::string>>& steps, const ValuesAsRead::Panes& panes) {
  EXPECT_EQ(t.options_with(steps), panes);
  EXPECT_EQ(t.emulations(), std::make_pair(int(EMUL_5250), int(EMUL_5250)));
  // The catalogue's 5250 list of the terminal chosen, and the file's own
  // printer, which that list names with another code.
  if (panes.maker == "Brevann") {
    EXPECT_EQ(t.items(p, "ptype"),
              (std::vector<std::string>{"none", "ps1004 (code 3)", "ps2000", "ps1004 (code 2)"}));
  }
  t.gui([&] { shot(t.frame(), case_name(panes.maker + "-" + panes.model) + "-after-options.png"); });
}

const Case kCases[] = {
    // The file's terminal is not in the catalogue: Options offers another,
    // and the file's emulation stays what every page and list uses.
    {"a terminal the catalogue does not name, one that takes 5250 chosen in Options",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true, kUnnamedTerminal, "5250",
     {{"ptype", "ps1004"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       options_keep_5250(t, p,
                         {{"set", "id1000", "Brevann"}, {"set", "id1001", "SimCE"}, {"set", "id1048", "Sim"},
                          {"press", "id1007"}},
                         {"5250", "Brevann", "SimCE"});
     },
     {{"ptype", "ps1004 (code 2)"}},
     "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n" + kUnnamedRest,
     {}},
    {"a terminal the catalogue does not name, Options OK as it opens",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true, kUnnamedTerminal, "5250",
     {{"ptype", "ps1004"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       // The choice it opens with takes 5250: the catalogue's first.
       options_keep_5250(t, p, {{"press", "id1007"}}, {"5250", "Symbol", "3840-46"});
     },
     {{"ptype", "ps1004"}},
     "mfg=Symbol;\r\nterminal=3840-46;\r\nradio=Spectrum-24;\r\n" + kUnnamedRest,
     {}},
    {"a terminal the catalogue does not name, Options cancelled",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true, kUnnamedTerminal, "5250",
     {{"ptype", "ps1004"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       options_keep_5250(t, p, {{"press", "id2"}}, {"5250", "Acme", "X9"});
     },
     {{"ptype", "ps1004"}},
     kUnnamedTerminal,
     {}},
    // Another terminal's printer list names the file's printer with another
    // code: the page shows the file's printer, each of the two entries of
    // that name with its code, and the file keeps it.
    {"a terminal chosen whose printer list gives the printer's name another code",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "mfg=Symbol;\r\nterminal=PPT2800;\r\nradio=Spectrum-24;\r\nemul=5250;\r\nptype=ps1004;\r\nendkey=pf2;\r\n", "5250",
     {{"ptype", "ps1004"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>&) { t.options("Brevann", "SimCE", "Sim"); },
     {{"ptype", "ps1004 (code 2)"}},
     "mfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\nemul=5250;\r\nptype=ps1004;\r\nendkey=pf2;\r\n",
     {}},
    {"the printer chosen from that list is written with its code",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nptype=ps1004;\r\n", "5250",
     {{"ptype", "ps1004 (code 2)"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "ptype", "ps2000"); },
     {{"ptype", "ps2000"}},
     "emul=5250;\r\nptype=7;\r\n" + kChoice,
     {{"ptype", "7"}}},
    {"the list's entry of the file's printer's name, of another code, chosen",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nptype=ps1004;\r\n", "5250",
     {{"ptype", "ps1004 (code 2)"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "ptype", "ps1004 (code 3)"); },
     {{"ptype", "ps1004 (code 3)"}},
     "emul=5250;\r\nptype=3;\r\n" + kChoice,
     {{"ptype", "3"}}},
    // A value the loader reads from the first piece of a long line.
    {"an answerback whose line the loader reads in pieces, emptied",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\n" + kLongAnswerback + "\r\nendkey=pf2;\r\n", "vt",
     {{"ansbak", std::string(79, 'x')}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "ansbak", ""); },
     {{"ansbak", ""}},
     "emul=vt100;\r\nendkey=pf2;\r\n" + kChoice,
     {{"ansbak", ""}}},
    {"an answerback emptied whose line holds another key in its second piece",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\n" + kAnswerbackAndKey + "\r\nhostaddr=10.1.1.1;\r\n", "vt",
     {{"ansbak", std::string(79, 'x')}, {"endkey", "pf3"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "ansbak", ""); },
     {{"ansbak", ""}},
     "emul=vt100;\r\nendkey=pf3;\r\nhostaddr=10.1.1.1;\r\n" + kChoice,
     {{"ansbak", ""}}},
    {"a beep duration emptied whose line begins with a comment piece",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\n" + kCommentPiece + "beep_dur=999;\r\nendkey=pf2;\r\n", "vt",
     {{"beep_dur", "999"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "beep_dur", ""); },
     {{"beep_dur", ""}},
     "emul=vt100;\r\n" + kCommentPiece + "\r\nendkey=pf2;\r\n" + kChoice,
     {{"beep_dur", "150"}}},
    // Numbers the hand-held reads otherwise than a person would: shown as
    // it reads them; a save of something else keeps the file's text.
    {"numbers spelt in hexadecimal, with an exponent or without digits",
     "Brevann", "SimCE", "Sim", EMUL_3270, true,
     "emul=3270;\r\nbeep_frq=0x800;\r\npdscbyte=0x1F;\r\npfch=0x20;\r\nbklite=1e3;\r\ndbg=x;\r\n", "3270",
     {{"beep_frq", "0"}, {"pdscbyte", "0"}, {"pfch", "0"}, {"bklite", "1"}, {"dbg", "0"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "endkey", "pf5"); },
     {{"beep_frq", "0"}, {"bklite", "1"}},
     "emul=3270;\r\nbeep_frq=0x800;\r\npdscbyte=0x1F;\r\npfch=0x20;\r\nbklite=1e3;\r\ndbg=x;\r\nendkey=pf5;\r\n" +
         kChoice,
     {{"endkey", "pf5"}}},
    {"a number spelt in hexadecimal, replaced by what the hand-held reads",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nbeep_frq=0x800;\r\n", "5250",
     {{"beep_frq", "0"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "beep_frq", "2048"); },
     {{"beep_frq", "2048"}},
     "emul=5250;\r\nbeep_frq=2048;\r\n" + kChoice,
     {{"beep_frq", "2048"}}},
    // Bytes of a Windows code page: what the user did not type stays.
    {"an answerback in another encoding, one character typed after it",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\nansbak=caf\xE9;\r\n", "vt",
     {{"ansbak", "caf\xC3\xA9"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.type_at(p, "ansbak", -1, "2"); },
     {{"ansbak", "caf\xC3\xA9" "2"}},
     "emul=vt100;\r\nansbak=caf\xE9" "2;\r\n" + kChoice,
     {{"ansbak", "caf\xE9" "2"}}},
    {"a printer start in another encoding with a letter typed in its middle",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nprtstart=\xA7X\xA7;\r\n", "5250",
     {{"prtstart", "\xC2\xA7X\xC2\xA7"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.type_at(p, "prtstart", 1, "\xC3\xA9"); },
     {{"prtstart", "\xC2\xA7\xC3\xA9X\xC2\xA7"}},
     "emul=5250;\r\nprtstart=\xA7\xE9X\xA7;\r\n" + kChoice,
     {{"prtstart", "\xA7\xE9X\xA7"}}},
    // Typed text goes in the encoding of its value, or of the file's other
    // text: a character that Latin-1 lacks is refused, then mended.
    {"a character Latin-1 lacks typed into a value in another encoding",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\nansbak=Gr\xFC\xDF;\r\n", "vt",
     {{"ansbak", "Gr\xC3\xBC\xC3\x9F"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       // Letters no key of this keyboard gives: put in as an input method
       // puts them.
       auto put = [&](int at, int replacing, const char* text) {
         t.gui([&] {
           QLineEdit* e = t.field(p, "ansbak");
           ASSERT_TRUE(e);
           e->setSelection(at, replacing);
           e->insert(QString::fromUtf8(text));
         });
       };
       put(2, 0, "\xD0\xB6");
       t.command(ID_FILE_SAVE);
       EXPECT_NE(t.boxes().find("Answerback cannot hold \"\xD0\xB6\": the terminal reads its text as Latin-1"),
                 std::string::npos)
           << t.boxes();
       EXPECT_EQ(read_text(t.site_ / "t.cf"), "emul=vt100;\r\nansbak=Gr\xFC\xDF;\r\n") << "the refused save wrote";
       EXPECT_TRUE(t.modified());
       put(2, 1, "\xC3\xBC");
     },
     {{"ansbak", "Gr\xC3\xBC\xC3\xBC\xC3\x9F"}},
     "emul=vt100;\r\nansbak=Gr\xFC\xFC\xDF;\r\n" + kChoice,
     {{"ansbak", "Gr\xFC\xFC\xDF"}}},
    {"a letter typed into a value of plain ASCII in a file of Latin-1 text",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\n# Gr\xFC\xDF\r\nprtstart=ab;\r\n", "5250",
     {{"prtstart", "ab"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.type_at(p, "prtstart", 1, "\xC3\xA9"); },
     {{"prtstart", "a\xC3\xA9" "b"}},
     "emul=5250;\r\n# Gr\xFC\xDF\r\nprtstart=a\xE9" "b;\r\n" + kChoice,
     {{"prtstart", "a\xE9" "b"}}},
    // A semicolon ends the value for the hand-held: refused, then mended.
    {"a semicolon typed into the answerback",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\nansbak=abc;def;\r\n", "vt",
     {{"ansbak", "abc"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       const fs::path file = t.site_ / "t.cf";
       t.change(p, "ansbak", "x;y");
       t.command(ID_FILE_SAVE);
       EXPECT_NE(t.boxes().find("Answerback cannot hold a semicolon (;): the terminal reads the value only up to the "
                                "first one."),
                 std::string::npos)
           << t.boxes();
       EXPECT_EQ(read_text(file), "emul=vt100;\r\nansbak=abc;def;\r\n") << "the refused save wrote the file";
       EXPECT_TRUE(t.modified());
       EXPECT_EQ(t.shows(p, "ansbak"), "x;y");
       t.change(p, "ansbak", "x y");
     },
     {{"ansbak", "x y"}},
     "emul=vt100;\r\nansbak=x y;def;\r\n" + kChoice,
     {{"ansbak", "x y"}}},
    {"a semicolon typed into a 5250 extended command",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nextstart=<;\r\n", "5250",
     {{"extstart", "<"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       t.change(p, "extstart", "<;");
       t.command(ID_FILE_SAVE);
       EXPECT_NE(t.boxes().find("Extended Command: Start cannot hold a semicolon (;)"), std::string::npos) << t.boxes();
       t.change(p, "extstart", "<<");
     },
     {{"extstart", "<<"}},
     "emul=5250;\r\nextstart=<<;\r\n" + kChoice,
     {{"extstart", "<<"}}},
    // The logon page's two "Send:" fields are named apart in the box.
    {"a semicolon typed into the logon user ID",
     "Symbol", "3840-46", "Spectrum-24", EMUL_VT100, false,
     "emul=vt100;\r\nautologinname=1;\r\nAutoName=joe;\r\n", "vt",
     {{"AutoName", "joe"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       t.change(p, "AutoName", "jo;e");
       t.command(ID_FILE_SAVE);
       EXPECT_NE(t.boxes().find("Auto Logon: Send (user ID) cannot hold a semicolon (;)"), std::string::npos)
           << t.boxes();
       t.change(p, "AutoName", "jo");
     },
     {{"AutoName", "jo"}},
     // The logon rules add the script and the prompt the terminal scans for.
     "emul=vt100;\r\nautologinname=1;\r\nAutoName=jo;\r\ndialog=symvt1;\r\nAutoNamePrompt=login:;\r\n" +
         kSymbolChoice,
     {{"AutoName", "jo"}, {"dialog", "\\Program Files\\Brevann\\ZELCE\\symvt1.cmd"}, {"AutoNamePrompt", "login:"}}},
    {"a semicolon typed into the logon password",
     "Symbol", "3840-46", "Spectrum-24", EMUL_VT100, false,
     "emul=vt100;\r\nautologinname=1;\r\nautologinpassword=1;\r\nAutoName=joe;\r\nAutoPwd=pw;\r\n"
     "dialog=symvt2;\r\n", "vt",
     {{"AutoName", "joe"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       t.change(p, "AutoPwd", "p;w");
       t.command(ID_FILE_SAVE);
       EXPECT_NE(t.boxes().find("Auto Logon: Send (password) cannot hold a semicolon (;)"), std::string::npos)
           << t.boxes();
       EXPECT_EQ(t.boxes().find("Auto Logon: Send (user ID)"), std::string::npos) << t.boxes();
       t.change(p, "AutoPwd", "pw2");
     },
     {{"AutoName", "joe"}},
     "emul=vt100;\r\nautologinname=1;\r\nautologinpassword=1;\r\nAutoName=joe;\r\nAutoPwd=pw2;\r\n"
     "dialog=symvt2;\r\nAutoNamePrompt=login:;\r\nAutoPwdPrompt=Password:;\r\n" + kSymbolChoice,
     {{"AutoNamePrompt", "login:"}, {"AutoPwdPrompt", "Password:"}}},
    // Values longer than the desktop's fields show, and are sent, as read.
    {"a script name and a beep longer than the desktop's fields",
     "Brevann", "SimCE", "Sim", EMUL_VT100, true,
     "emul=vt100;\r\ndialog=warehouse_logon_v2;\r\nbeep_dur=123456;\r\nendkey=pf2;\r\n", "vt",
     {{"dialog", "warehouse_logon_v2"}, {"beep_dur", "123456"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) {
       t.change(p, "endkey", "pf5");
       t.command(ID_FILE_SAVE);
       const std::vector<std::string> sent = t.send_list();
       EXPECT_NE(std::find(sent.begin(), sent.end(), "warehouse_logon_v2.cmd"), sent.end());
       EXPECT_EQ(std::find(sent.begin(), sent.end(), "warehouse_logon.cmd"), sent.end());
     },
     {{"dialog", "warehouse_logon_v2"}, {"beep_dur", "123456"}},
     "emul=vt100;\r\ndialog=warehouse_logon_v2;\r\nbeep_dur=123456;\r\nendkey=pf5;\r\n" + kChoice,
     {{"endkey", "pf5"}}},
    {"a beep count of two digits on the Standard IBM page",
     "Symbol", "3840-46", "Spectrum-24", EMUL_5250, false,
     "emul=5250;\r\nbeep_cnt=12;\r\nbeep_dur=654321;\r\n", "5250",
     {{"beep_cnt", "12"}, {"beep_dur", "654321"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "bklite", "25"); },
     {{"beep_cnt", "12"}},
     "emul=5250;\r\nbeep_cnt=12;\r\nbeep_dur=654321;\r\nbklite=25;\r\nmfg=Symbol;\r\nterminal=3840-46;\r\n"
     "radio=Spectrum-24;\r\n",
     {{"bklite", "25"}}},
    {"a 5250 file's advance key, which the 5250 page does not offer",
     "Brevann", "SimCE", "Sim", EMUL_5250, true,
     "emul=5250;\r\nendkey=pf2;\r\n", "5250",
     {{"tsfmseq", "tab"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "endkey", "pf3"); },
     {{"tsfmseq", "tab"}},
     "emul=5250;\r\nendkey=pf3;\r\n" + kChoice,
     {{"endkey", "pf3"}}},
    // An opened file's font size of 0 is the hand-held's, and stays.
    {"a font size of 0 on a terminal of variable sizes stays 0",
     "Symbol", "7500", "Spectrum-24", EMUL_5250, false,
     "emul=5250;\r\nfont_size=0;\r\ndbl_hi=1;\r\n", "5250",
     {{"font_size", "0"}},
     [](ValuesAsRead& t, const std::vector<CRulePage*>& p) { t.change(p, "quad", "soft"); },
     {{"font_size", "0"}},
     "emul=5250;\r\nfont_size=0;\r\ndbl_hi=1;\r\nquad=soft;\r\nmfg=Symbol;\r\nterminal=7500;\r\nradio=Spectrum-24;\r\n",
     {{"quad", "2"}}},
};

class OpenedFiles : public ValuesAsRead, public ::testing::WithParamInterface<Case> {};

TEST_P(OpenedFiles, ShowAndSaveWhatTheHandHeldReads) {
  const Case& c = GetParam();
  choice(c.maker, c.model, c.radio, c.emulation);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", c.advanced ? 1 : 0);
  ASSERT_TRUE(launch());
  const fs::path file = site_ / "t.cf";
  write_text(file, c.text);
  const EngineDump before = engine_read(file, c.family);
  open_document(file);

  std::vector<CRulePage*> pages = visit_every_page();
  for (const auto& [key, want] : c.shows) EXPECT_EQ(shows(pages, key), want) << key;
  gui([&] { view()->ApplyPages(); });
  EXPECT_FALSE(modified()) << "looking at the pages changed the document";

  c.act(*this, pages);
  if (HasFatalFailure()) return;
  for (const auto& [key, want] : c.shows_after) {
    EXPECT_EQ(shows(pages, key), want) << key << " after";
    // The page that shows it, as the user sees it then.
    gui([&, &key = key] {
      for (CRulePage* p : pages)
        if (control_shows({p}, key)) {
          view()->Sheet()->SetActivePage(p);
          QCoreApplication::processEvents();
          shot(frame(), case_name(c.name) + "-" + key + ".png");
          break;
        }
    });
  }
  command(ID_FILE_SAVE);
  EXPECT_FALSE(modified()) << boxes();
  EXPECT_EQ(read_text(file), c.saved);

  const EngineDump after = engine_read(file, c.family);
  ASSERT_GT(after.entries, 0);
  expect_read_as_before(before, after, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Files, OpenedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return case_name(i.param.name); });

// ------------------------------------------------------- text values' bytes

// A value's bytes shown in a field and read back: arbitrary bytes come back
// unchanged where the user typed nothing, and what was typed comes back as
// UTF-8 in its place. The cases are built from pieces whose bytes and
// characters are known: UTF-8 characters, and bytes that no UTF-8
// character can hold, which show as their Latin-1 characters.
TEST(PageTexts, BytesComeBackAsTheyWereWhereNothingWasTyped) {
  struct Piece {
    std::string bytes;
    QString shown;
  };
  std::vector<Piece> pieces = {{"a", "a"},
                               {";", ";"},
                               {"\xC3\xA9", QString::fromUtf8("\xC3\xA9")},
                               {"\xE2\x82\xAC", QString::fromUtf8("\xE2\x82\xAC")},
                               {"\xF0\x9D\x84\x9E", QString::fromUtf8("\xF0\x9D\x84\x9E")}};
  for (int b : {0x80, 0x9F, 0xA7, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF})
    pieces.push_back({std::string(1, char(b)), QString(QChar(char16_t(b)))});
  const char* const typed_words[] = {"", "x", "7 ", "\xD0\xB6", "\xE2\x82\xAC\xF0\x9D\x84\x9E"};
  std::mt19937 rng(20250312);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    QString shown;
    std::vector<size_t> byte_at = {0};  // per piece boundary
    std::vector<qsizetype> unit_at = {0};
    for (size_t n = rng() % 12; n > 0; --n) {
      const Piece& p = pieces[rng() % pieces.size()];
      bytes += p.bytes;
      shown += p.shown;
      byte_at.push_back(bytes.size());
      unit_at.push_back(shown.size());
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << ::testing::PrintToString(bytes));
    ASSERT_EQ(PageText(bytes), shown);
    ASSERT_EQ(PageBytes(bytes, shown, true), bytes);
    ASSERT_EQ(PageBytes(bytes, shown, false), bytes);
    // Pieces from..to replaced by what the user typed.
    const size_t from = rng() % byte_at.size(), to = from + rng() % (byte_at.size() - from);
    const char* typed = typed_words[rng() % std::size(typed_words)];
    const QString now = shown.left(unit_at[from]) + QString::fromUtf8(typed) + shown.mid(unit_at[to]);
    EXPECT_EQ(PageBytes(bytes, now, true), bytes.substr(0, byte_at[from]) + typed + bytes.substr(byte_at[to]));
    // A list's other entry is its own text.
    if (now != shown) {
      EXPECT_EQ(PageBytes(bytes, now, false), now.toStdString());
    }
  }
  // Any bytes at all: shown and read back unchanged, and typing before or
  // after them keeps them.
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 24, '\0');
    for (char& c : bytes) c = char(1 + rng() % 255);
    const QString shown = PageText(bytes);
    ASSERT_EQ(PageBytes(bytes, shown, true), bytes) << ::testing::PrintToString(bytes);
    const QString typed = QString::fromUtf8("\xD0\xB6");
    EXPECT_EQ(PageBytes(bytes, shown + typed, true), bytes + "\xD0\xB6") << ::testing::PrintToString(bytes);
    EXPECT_EQ(PageBytes(bytes, typed + shown, true), "\xD0\xB6" + bytes) << ::testing::PrintToString(bytes);
  }
}

// ------------------------------------------------- files that cannot be read

TEST_F(ValuesAsRead, AFileThatCannotBeReadWholeOpensNothing) {
  struct Unreadable {
    const char* name;
    fs::path path;
    const char* cause;
  };
  fs::create_directories(site_ / "folder.cf");
  // The process's own memory opens, and its first page gives an I/O error.
  const Unreadable cases[] = {
      {"a folder", site_ / "folder.cf", "Is a directory"},
      {"a file whose read fails", "/proc/self/mem", "Input/output error"},
  };
  choice("Brevann", "SimCE", "Sim", EMUL_5250);
  ASSERT_TRUE(launch());
  const fs::path good = site_ / "good.cf";
  const std::string good_text = "# kept\r\nemul=5250;\r\nendkey=pf4;\r\n" + kChoice;
  write_text(good, good_text);
  open_document(good);
  for (const Unreadable& u : cases) {
    SCOPED_TRACE(u.name);
    answers("FILE\tOpen\t" + u.path.string() + "\n");
    command(ID_FILE_OPEN);
    const std::string box = "Unable to open " + u.path.string() + ":  " + u.cause;
    EXPECT_NE(boxes().find(box), std::string::npos) << boxes();
    // The open document stays, as it was.
    std::string path;
    gui([&] { path = doc()->GetPathName(); });
    EXPECT_EQ(path, good.string());
    EXPECT_EQ(key("endkey"), "pf4");
    EXPECT_FALSE(modified());
  }
  EXPECT_TRUE(fs::is_directory(site_ / "folder.cf"));
  EXPECT_TRUE(fs::is_empty(site_ / "folder.cf"));
  // A save writes the open document's own file, as it was read.
  gui([&] { doc()->SetModifiedFlag(); });
  command(ID_FILE_SAVE);
  EXPECT_EQ(read_text(good), good_text);
}

// ------------------------------------------------ fields and the hand-held

// Every field of every page takes no more characters than the hand-held's
// own record keeps of its key: each field of a text key, typed full as a
// person types, shows what the engine's record definition holds at most,
// and the saved file gives the hand-held's loader exactly what it shows (a
// logon name cut short would log on as another user). Every typed field is
// of a text or a number key of the engine's.
TEST_F(ValuesAsRead, EveryFieldTakesNoMoreThanTheHandHeldKeeps) {
  struct PageSet {
    const char* maker;
    const char* model;
    const char* radio;
    int emulation;
    bool advanced;
    const char* family;
    std::string file;
  } sets[] = {
      {"Brevann", "SimCE", "Sim", EMUL_VT100, true, "vt", "emul=vt100;\r\n"},
      {"Brevann", "SimCE", "Sim", EMUL_5250, true, "5250", "emul=5250;\r\n"},
      {"Brevann", "SimCE", "Sim", EMUL_3270, true, "3270", "emul=3270;\r\n"},
      // The logon fields take typing while both logon boxes are set.
      {"Symbol", "3840-46", "Spectrum-24", EMUL_VT100, false, "vt",
       "emul=vt100;\r\nautologinname=1;\r\nautologinpassword=1;\r\n"},
      {"Symbol", "3840-46", "Spectrum-24", EMUL_5250, false, "5250", "emul=5250;\r\n"},
  };
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" + std::string(40, 'z');
  std::set<std::string> text_rows, typed_rows;
  for (const PageSet& s : sets) {
    SCOPED_TRACE(std::string(s.model) + " " + s.family);
    close();
    choice(s.maker, s.model, s.radio, s.emulation);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", s.advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    const fs::path file = site_ / (std::string("fields-") + s.model + "-" + s.family + ".cf");
    write_text(file, s.file);
    open_document(file);
    const std::vector<CRulePage*> pages = visit_every_page();
    std::map<std::string, std::string> shown;  // text key -> what its field shows, typed full
    gui([&] {
      for (CRulePage* p : pages)
        for (const PageRow& r : p->Rows()) {
          QWidget* w = p->Control(r.key);
          auto* combo = qobject_cast<CSettingsCombo*>(w);
          QLineEdit* e = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(w);
          if (!e) continue;
          const cfg_key_def* row = cfg_find_key(r.key);
          ASSERT_NE(row, nullptr) << r.key << " is no key of the hand-held";
          if (!row->is_text()) continue;  // a number: the hand-held reads any digits
          ASSERT_EQ(row->conv, cfg_conv::text) << r.key;
          text_rows.insert(r.key);
          if (!w->isEnabled()) continue;
          view()->Sheet()->SetActivePage(p);
          e->setFocus();
          e->selectAll();
          e->del();
          QTest::keyClicks(e, QString::fromStdString(typed));
          const std::string now = e->text().toStdString();
          EXPECT_FALSE(now.empty()) << r.key;
          EXPECT_LE(now.size(), size_t(row->capacity) - 1) << r.key << " takes more than the hand-held keeps";
          shown[r.key] = now;
          typed_rows.insert(r.key);
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    gui([&] { shot(frame(), case_name(std::string("fields ") + s.model + " " + s.family) + ".png"); });
    command(ID_FILE_SAVE);
    EXPECT_FALSE(modified()) << boxes();
    // The hand-held's loader reads each value whole, as the field shows it.
    const EngineDump read = engine_read(file, s.family);
    const std::string saved = read_text(file);
    const int engine_emul = s.emulation == EMUL_3270 ? CFG_EMUL_3270 : s.emulation == EMUL_5250 ? CFG_EMUL_5250 : CFG_EMUL_VT;
    cfg_text_reading in_process;
    cfg_read_text(saved, engine_emul, ConfigGroup(s.emulation) == EMUL_VT100 ? cfg_family::vt : cfg_family::ibm,
                  in_process);
    for (const auto& [key, value] : shown) {
      const cfg_key_def* row = cfg_find_key(key.c_str());
      // The engine's dump leaves a secret's value out: its reader in-process
      // gives it.
      const auto dumped = read.keys.find(key);
      const std::string reads = row->secret ? cfg_field_meaning(in_process, *row)
                                            : dumped != read.keys.end() ? dumped->second.first : "<not read>";
      EXPECT_EQ(reads, value) << key;
    }
  }
  EXPECT_EQ(typed_rows, text_rows) << "a field of a text key no page set let the test type into";
}

// ---------------------------------------------------------------- new files

TEST_F(ValuesAsRead, ANewDocumentOfVariableSizesTakesTheTerminalsSizeWhateverPagesAreLookedAt) {
  for (bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "Advanced pages" : "Standard page");
    close();
    choice("Symbol", "7500", "Spectrum-24", EMUL_5250);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    command(ID_FILE_NEW);
    // The desktop's own form of the new document, with the terminal's
    // size in place of 0 (the Standard page shows it at once) and the
    // terminal choice, as a save writes it.
    std::string want;
    gui([&] {
      TermConfig rec = doc()->m_config;
      ConfigSetKey(&rec, "font_size", "18");
      ConfigSetKey(&rec, "mfg", "Symbol");
      ConfigSetKey(&rec, "terminal", "7500");
      ConfigSetKey(&rec, "radio", "Spectrum-24");
      want = ConfigText(&rec, EMUL_5250);
    });
    for (int round = 0; round < 2; ++round) {
      std::vector<CRulePage*> pages = visit_every_page();
      EXPECT_EQ(shows(pages, "font_size"), "18");
    }
    const fs::path file = site_ / (advanced ? "new-advanced.cf" : "new-standard.cf");
    gui([&] { ASSERT_TRUE(doc()->DoSave(file.string())); });
    EXPECT_EQ(read_text(file), want);
    EXPECT_EQ(engine_read(file, "5250").keys["font_size"].first, "18");
  }
}

}  // namespace
}  // namespace corvtest
