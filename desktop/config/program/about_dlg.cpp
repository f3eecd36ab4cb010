// The About box (see about_dlg.h).
#include "about_dlg.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <algorithm>
#include <filesystem>

#include "catalogue.h"
#include "command_line.h"
#include "config_home.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "ui_AboutDlg.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSubstitutes = 99;
// Both sides of a substitute comparison are cut to this length, so names that agree in their first
// 29 characters count as the same.
constexpr size_t kSubstituteField = 29;
constexpr const char* kBaseVersion = kDesktopVersion;
constexpr const char* kNotice = "Copyright (C) Brevann. All rights reserved.";

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// The error code overload makes a missing or unreadable folder count as false instead of throwing.
bool home_dir(const std::string& name) {
  auto p = HomePath(name);
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

struct Substitute {
  std::string maker, model, named;  // model of maker runs the software of named
};

}  // namespace

// Works in one pass over the sections. Substitutes are collected as their lines are met, so a
// TERMSUB line affects only VERSION lines read after it. If a section for maker A, model X says
// TERMSUB=Y, a later VERSION line of A's model Y gives a row for Y and a second one for X.
std::vector<AboutRow> AboutRows(const CTerminalCatalogue& catalogue) {
  std::vector<AboutRow> rows;
  std::vector<Substitute> subs;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    const std::string &m = h.maker(), &t = h.model(), &r = h.radio(), &e = h.emulation();
    for (const std::string& line : s.lines) {
      if (CatalogueKey(line, "TERMSUB")) {
        size_t eq = line.find('=');
        if (subs.size() < kMaxSubstitutes)
          subs.push_back({cut(m, kSubstituteField), cut(t, kSubstituteField),
                          cut(eq == std::string::npos ? std::string() : line.substr(eq + 1), kSubstituteField)});
        continue;
      }
      std::string rest;
      if (!CatalogueKey(line, "VERSION=", &rest)) continue;
      // "VERSION=%[^,],%[^;];": a file name of one character at least, then
      // the default version up to ";".
      size_t comma = rest.find(',');
      std::string file = rest.substr(0, comma);
      if (file.empty()) continue;
      std::string def;
      // For "prog.exe,1.20;" the comma is at 8 and the semicolon at 13, so 13 - 8 - 1 = 4
      // characters give "1.20". Without a semicolon the count becomes huge and substr stops at the
      // end of the text.
      if (comma != std::string::npos) def = rest.substr(comma + 1, rest.find(';', comma + 1) - comma - 1);
      std::string version;
      if (file[0] == '~') {
        if (home_dir("terminal\\" + m)) version = def;
      } else {
        std::string path = "terminal";
        // An empty or "*" part adds no folder level: maker M, model T, radio "*" and emulation E
        // look in terminal\M\T\E.
        for (const std::string* f : {&m, &t, &r, &e})
          if (!f->empty() && *f != "*") path += "\\" + *f;
        path += "\\" + file;
        std::string stamp;
        if (HomeFileExists(path) && CCorvalaApp::ReadVersionStamp(path, stamp))
          version = stamp;
        else
          version = def;
      }
      // No stamp and no default, or a "~" file whose maker folder is absent, leaves no row at all,
      // not even for substitutes.
      if (version.empty()) continue;
      if (t.empty() || t[0] != '~') rows.push_back({m, t, e, version});
      // Runs for a "~" model too, so a model that is not listed itself can still supply the
      // version of others.
      for (const Substitute& sub : subs)
        if (sub.maker == cut(m, kSubstituteField) && sub.named == cut(t, kSubstituteField))
          rows.push_back({m, sub.model, e, version});
    }
  }
  return rows;
}

std::string AboutVersion() {
  std::string version = kBaseVersion;
  auto p = HomePath("version.txt");
  std::string text;
  if (!p || !plat::read_file(*p, text)) return version;
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  // "%[^,],%s": a first field, a comma, then a word.
  size_t comma = line.find(',');
  // The first field must equal the built-in version exactly, so a version.txt written for another
  // release is ignored. With 7.2.0, the line "7.2.0, 7.2.4 beta" gives "7.2.4".
  if (comma == std::string::npos || comma == 0 || line.substr(0, comma) != kBaseVersion) return version;
  std::string rest = line.substr(comma + 1);
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) return version;
  rest = rest.substr(start);
  std::string word = rest.substr(0, rest.find_first_of(" \t"));
  return word.empty() ? version : cut(word, 64);
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : CDialog(parent), ui_(std::make_unique<Ui::AboutDlg>()), m_list(new QStandardItemModel(0, 4, this)) {
  ui_->setupUi(this);
  ui_->appIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  ui_->id1078->setModel(m_list);
}

// Defined here because the unique_ptr needs the complete Ui::AboutDlg, which the header only
// declares.
CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::OnInitDialog() {
  // The headings come before the widths, since the size hints below measure their text.
  m_list->setHorizontalHeaderLabels({"Manufacturer", "Terminal", "Emulation", "Version"});
  QTreeView* view = ui_->id1078;
  const int widths[] = {80, 80, 60, 60};
  // At least the heading's width: this system's fonts are wider than the
  // pixel widths were made for.
  for (int c = 0; c < 4; ++c) view->setColumnWidth(c, std::max(widths[c], view->header()->sectionSizeHint(c)));
  // Full rows, on the dialog's face colour.
  QPalette pal = view->palette();
  pal.setColor(QPalette::Base, palette().color(QPalette::Window));
  view->setPalette(pal);

  CTerminalCatalogue cat;
  // After a failed read the box still opens, with an empty list and the program's version.
  if (!cat.Read()) {
    plat::message_box(cat.Error(), kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  } else {
    for (const AboutRow& r : AboutRows(cat)) {
      QList<QStandardItem*> cells;
      // The order of the fields must match the column headings.
      for (const std::string* t : {&r.maker, &r.model, &r.emulation, &r.version})
        cells.push_back(new QStandardItem(QString::fromStdString(*t)));
      // The model takes ownership of the cells.
      m_list->appendRow(cells);
    }
  }
  m_strVersion = std::string("Dova Client Manager\nVersion ") + AboutVersion() + "\n" + kNotice;
  ui_->id1217->setText(QString::fromStdString(m_strVersion));
}
