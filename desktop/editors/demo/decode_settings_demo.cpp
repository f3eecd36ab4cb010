// The decode-settings editor's demonstration driver: it runs the real lurvin
// (its application object, frame, document and view, on the platform's GUI
// thread, offscreen) and works its windows with QTest as a person would:
// Code 39 selected and checked, Code 128 and Supplementals checked with
// options changed, Tri-Optic checked, saved as OUT/scan.sdc; the file opened
// again and what the windows show printed; a file that switches Code 39 off
// opened and saved. Pictures of the main window and the About box go to
// OUT/lurvin.png and OUT/lurvin-about.png.
//
//   lurvin_demo PROGRAM OUT /mMAKER /tMODEL
//
// The machine (ZELCE_ROOT), the configuration home (CORVALA_HOME) and the
// answers file (ZELCE_ANSWERS) come from the environment, as
// decode_settings_demo.sh sets them. Exit code 0 when every step did what
// it should.
#include <zeltest/patience.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_machine.h"
#include "platform/files.h"
#include "lurvin_hands.h"
#include "platform/gui.h"

namespace fs = std::filesystem;

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

void OnGui(const std::function<void()>& f) {
  if (!plat::gui::run_sync(f, uint32_t(zeltest::patience_ms()))) Check(false, "the window thread answered");
}

// The answers for the file choosers and the question about saving.
void Answers(const std::string& file_rule) {
  const char* path = std::getenv("ZELCE_ANSWERS");
  if (!path) return;
  std::error_code ec;
  Check(plat::replace_file(path, "*\tSave changes*\tNO\n" + file_rule + "\n", ec), "the answers were written");
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PrintFile(const fs::path& p) {
  std::printf("  --- %s\n", p.filename().c_str());
  std::string text = ReadFile(p);
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      std::printf("  | %s\n", line.c_str());
      line.clear();
    } else {
      line += c;
    }
  }
}

// The symbology list, and the options of every checked symbology.
void PrintWindows() {
  OnGui([] {
    for (const std::string& l : hands::lines()) {
      std::printf("  %s\n", l.c_str());
      if (l.rfind("[x] ", 0) != 0) continue;
      hands::select(l.substr(4));
      for (const std::string& o : hands::options()) std::printf("        %s\n", o.c_str());
    }
  });
}

bool Grab(QWidget* w, const fs::path& png) {
  if (!w) return false;
  return w->grab().save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lurvin_demo PROGRAM OUT [/mMAKER] [/tMODEL]\n");
    return 2;
  }
  const std::string program = argv[1];
  const fs::path out = fs::absolute(argv[2]);
  if (!OpenDesktopMachine("lurvin")) return 2;
  if (!plat::gui::start()) return 2;

  auto app = std::make_unique<CLurvinApp>();
  std::vector<std::string> args = {program};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  OnGui([&] {
    app->ReadProfile();
    app->ParseCommandLine(args);
    app->InitInstance(program);
    hands::frame()->resize(760, 560);
  });

  std::printf("1. The terminal %s %s: the symbologies its decode.txt offers\n", app->m_maker.c_str(),
              app->m_model.c_str());
  PrintWindows();

  std::printf("2. Code 39 selected and checked; Code 128 and Supplementals checked with options changed;"
              " Tri-Optic checked\n");
  OnGui([] {
    Check(hands::set_checked("Code 39", true), "Code 39 checked");
    Check(hands::set_checked("Code 128", true), "Code 128 checked");
    Check(hands::type_number("Maximum length", 32), "Code 128 maximum length typed: 32");
    Check(hands::tick("Require check digit", true), "Code 128 requires its check digit");
    Check(hands::set_checked("Supplementals", true), "Supplementals checked");
    Check(hands::tick("Decode 5 char supps.", true), "5 character supplementals decoded");
    Check(hands::choose("Transmit supplementals", "correct length only"), "supplementals of correct length sent");
    Check(hands::spin("Number of scan passes", 3), "scan passes stepped up three times");
    Check(hands::set_checked("Tri-Optic", true), "Tri-Optic checked");
    hands::select("Supplementals");
  });
  OnGui([&] { Check(Grab(hands::frame(), out / "lurvin.png"), "picture of the main window: lurvin.png"); });

  const fs::path scan = out / "scan.sdc";
  fs::remove(scan);
  Answers("FILE\tSave As\t" + scan.string());
  OnGui([] { hands::command(ID_FILE_SAVE_AS); });
  Check(fs::exists(scan), "File > Save As wrote scan.sdc");
  PrintFile(scan);

  std::printf("3. The About box\n");
  plat::gui::run_async([] { hands::command(ID_APP_ABOUT); });
  bool about = false;
  zeltest::eventually([&] {
    OnGui([&] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      about = true;
      Check(QTest::qWaitForWindowExposed(w, zeltest::patience_ms()), "the About box is exposed");
      Check(Grab(w, out / "lurvin-about.png"), "picture of the About box: lurvin-about.png");
      QList<QLabel*> labels = w->findChildren<QLabel*>();
      bool version = false;
      for (QLabel* l : labels) version = version || l->text().contains("DovaClient Scan Decoder Version 6.3.0");
      Check(version, "it reads \"DovaClient Scan Decoder Version 6.3.0\"");
      static_cast<QDialog*>(w)->reject();
    });
    return about;
  });
  Check(about, "the About box was shown");

  std::printf("4. scan.sdc opened again (File > New, then File > Open)\n");
  Answers("FILE\t*\t" + scan.string());
  OnGui([] {
    hands::command(ID_FILE_NEW);
    hands::command(ID_FILE_OPEN);
  });
  PrintWindows();
  OnGui([] {
    Check(hands::checked("Code 39") && hands::checked("Code 128") && hands::checked("Supplementals") &&
              hands::checked("Tri-Optic"),
          "the four symbologies are checked again");
    hands::select("Code 128");
    auto o = hands::options();
    Check(std::find(o.begin(), o.end(), "Maximum length = 32") != o.end(), "Code 128 maximum length 32");
    hands::select("Supplementals");
    o = hands::options();
    Check(std::find(o.begin(), o.end(), "Number of scan passes = 5") != o.end(), "5 scan passes");
    Check(std::find(o.begin(), o.end(), "Transmit supplementals = correct length only") != o.end(),
          "supplementals of correct length sent");
  });

  std::printf("5. A file that switches Code 39 off: opened, Code 128 option changed, saved\n");
  const fs::path off = out / "off.sdc";
  {
    std::error_code ec;
    Check(plat::replace_file(off, std::string_view("dc_code39_state=0;\r\ndc_code39_red=1;\r\ndc_code128_state=1;\r\n"),
                             ec),
          "off.sdc was written");
  }
  PrintFile(off);
  Answers("FILE\t*\t" + off.string());
  OnGui([] { hands::command(ID_FILE_OPEN); });
  PrintWindows();
  OnGui([] {
    Check(!hands::checked("Code 39"), "Code 39 opens unchecked");
    Check(hands::checked("Code 128"), "Code 128 opens checked");
    hands::select("Code 128");
    hands::tick("ASCII conversion", true);
    hands::command(ID_FILE_SAVE);
  });
  std::string text = ReadFile(off);
  Check(text.find("dc_code39_state=0;\r\n") != std::string::npos, "saved, Code 39 keeps its 0");
  PrintFile(off);

  OnGui([&] {
    app->ExitInstance();
    app.reset();
  });
  plat::gui::shutdown();
  std::printf("%s\n", g_failures ? "demo: some steps FAILED" : "demo: every step as expected");
  return g_failures ? 1 : 0;
}
