// File > Import (see import_dlg.h).
#include "import_dlg.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config_home.h"
#include "config_import.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "corvala_view.h"
#include "file_dialog.h"
#include "field_text.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/received_file.h"
#include "process_starter.h"
#include "ui_ImportDlg.h"

namespace {

constexpr const char* kReportFile = "import_error.txt";
constexpr size_t kLineMax = 255;  // characters of an old line that count

void box(const std::string& text) { plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION); }

// A file the import writes: the first write that failed keeps its cause,
// including one that only the close finds (the last buffered lines on a
// full disk). An object file is a received file of the platform, written
// whole beside its name and given the name only at the close, where no
// file has it yet: a failed or killed import leaves no part of one.
struct Output {
  std::FILE* file = nullptr;
  plat::ReceivedFile received;
  int error = 0;

  // Opens the object file `path`; false with errno set.
  bool open_new(const std::filesystem::path& path) {
    std::error_code ec;
    file = received.open(path, ec) ? received.stream() : nullptr;
    if (!file) errno = ec ? ec.value() : ENOMEM;
    return file != nullptr;
  }
  void put(const std::string& line) {
    if (std::fputs(plat::to_crlf(line).c_str(), file) == EOF && !error) error = errno ? errno : EIO;
  }
  // True when every line reached the file (and an object file took its name).
  bool close() {
    std::FILE* f = std::exchange(file, nullptr);
    if (!received.is_open()) {
      if (f && std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
      return error == 0;
    }
    std::error_code ec;
    if (!error && !received.commit_if_absent(ec)) error = ec.value() ? ec.value() : EIO;
    received.discard();
    return error == 0;
  }
  // "NAME: cause".
  std::string named(std::string name) const {
    name += ": ";
    name += std::error_code(error, std::generic_category()).message();
    return name;
  }
};

// Stores an imported pair: a key of the record in its field; any other key
// replaces the unknown-key entry of the same name, or is added.
void store(TermConfig& rec, const std::string& key, const std::string& value) {
  if (!FindConfigKey(key.c_str())) {
    for (UnknownKey& u : UnknownKeys().entries)
      if (key == u.key) {
        u.value = value;
        return;
      }
  }
  ConfigSetKey(&rec, key.c_str(), value.c_str());
}

struct ObjectSlot {
  const ImportObjectSlot* def;
  Output out;
  std::string name;
  std::string base;
  bool tried = false;
};

}  // namespace

CImportDlg::CImportDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::ImportDlg>()) {
  ui_->setupUi(this);
  connect(ui_->id1196, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

CImportDlg::~CImportDlg() = default;

void CImportDlg::OnInitDialog() {
  shown_ = m_fileName;
  ui_->id1069->setText(FieldText(shown_));
}

void CImportDlg::OnBrowse() {
  CFileDialog dlg(true, "cfg", FieldBytes(shown_, ui_->id1069->text(), true),
                  "Configuration files (*.cfg)|*.cfg|All Files (*.*)|*.*||", this);
  dlg.m_title = "Select Configuration File to Import";
  if (dlg.DoModal() != plat::IDOK) return;
  shown_ = dlg.GetPathName();
  ui_->id1069->setText(FieldText(shown_));
}

void CImportDlg::OnOK() {
  // The name keeps the bytes of what the user did not type.
  std::string name = FieldBytes(shown_, ui_->id1069->text(), true);
  if (name.empty()) {
    box("Error: File name field can not be blank.");
    ui_->id1069->setFocus();
    return;
  }
  m_fileName = name;
  CDialog::OnOK();
}

ImportOutcome ImportConfiguration(CCorvalaDoc& doc, const std::string& file_name) {
  ImportOutcome outcome;
  std::FILE* in = std::fopen(file_name.c_str(), "rb");
  if (!in) {
    box("Error opening configuration file.");
    return outcome;
  }
  CWaitCursor wait;
  if (CCorvalaView* view = doc.GetView())
    if (const char* word = EmulationWord(view->Emulation())) ConfigSetKey(&doc.m_config, "emul", word);
  ObjectSlot object_files[4];
  for (int i = 0; i < 4; ++i) object_files[i].def = &kImportObjectFiles[i];

  ChangeToConfigHome();
  auto report_path = HomePath(kReportFile);
  // The report of the last import is replaced whole when this one's is
  // written (a failed write leaves it); the decode-settings files are new
  // files of the import's own.
  Output report;
  report.file = report_path ? plat::open_file(*report_path, "wb") : nullptr;
  if (!report.file) {
    std::fclose(in);
    box("Error opening error file.");
    return outcome;
  }
  report.put("   *** DovaClient Configuration Import ***\n");
  report.put("   -------------------------------------\n");
  report.put("IMPORTING FILE: " + file_name + "\n");

  CConfigImporter importer;
  std::string line, out, key, value;
  while (plat::read_line(in, line)) {
    ++outcome.lines;
    if (line.size() > kLineMax) line.resize(kLineMax);
    int kind = importer.ImportLine(line, out);
    if (kind == IMPORT_UNKNOWN) {
      report.put("\tLine: " + std::to_string(outcome.lines) + " - Unknown parameter: " + line + "\n");
      ++outcome.errors;
    } else if (kind == IMPORT_CONFIG) {
      if (SplitImportedLine(out, key, value)) store(doc.m_config, key, value);
    } else if (kind != IMPORT_IGNORED) {
      for (ObjectSlot& slot : object_files) {
        if (slot.def->kind != kind) continue;
        if (!slot.out.file) {
          // The first free number; a name that cannot be created is reported
          // and the line is lost.
          std::string name;
          for (int n = 1; n <= 99998; ++n) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "imp%05d.%s", n, slot.def->ext);
            if (!HomeFileExists(buf)) {
              name = buf;
              break;
            }
          }
          auto path = name.empty() ? std::nullopt : HomePath(name);
          if (!path) errno = ENOENT;
          if (!path || !slot.out.open_new(*path)) {
            report.put("\tLine: " + std::to_string(outcome.lines) + " - Error " + std::to_string(errno) +
                       " creating object file - " + name + "\n");
            break;
          }
          slot.name = name;
          slot.base = name.substr(0, name.size() - 4);
        }
        slot.out.put(out + "\n");
      }
    }
  }
  report.put("Import complete.  " + std::to_string(outcome.lines) + " lines, " + std::to_string(outcome.errors) +
             " errors.\n");
  std::fclose(in);
  outcome.reportWritten = report.close();
  if (!outcome.reportWritten) outcome.problems.push_back(report.named(kReportFile));
  for (ObjectSlot& slot : object_files) {
    if (!slot.out.file) continue;
    if (!slot.out.close()) {
      // Part of its lines are lost: the file never took its name, and the
      // document does not name it.
      outcome.problems.push_back(slot.out.named(slot.name));
      continue;
    }
    ConfigSetKey(&doc.m_config, slot.def->key, slot.base.c_str());
    outcome.objectFile = slot.base;
  }
  if (CCorvalaView* view = doc.GetView()) {
    const ConfigKeyDef* emul = FindConfigKey("emul");
    if (int code = emul ? EmulationCode(ConfigField(&doc.m_config, *emul)) : 0) view->SetEmulation(code);
    doc.SelectAutoLoginScript();
    view->RefreshPages();
    view->ReloadPages();
  }
  doc.SetModifiedFlag(true);
  outcome.done = true;
  return outcome;
}

void RunImport(CCorvalaDoc& doc, QWidget* parent) {
  CImportDlg dlg(parent);
  if (dlg.DoModal() != plat::IDOK) return;
  ImportOutcome r = ImportConfiguration(doc, dlg.m_fileName);
  if (!r.done) return;
  std::string text = "Import complete.  " + std::to_string(r.lines) + " lines, " + std::to_string(r.errors) + " errors.\n";
  if (!r.problems.empty()) {
    text += "These files could not be written:\n";
    for (const std::string& p : r.problems) text += p + "\n";
    if (r.errors == 0 || !r.reportWritten) {
      box(text);
      return;
    }
  } else if (r.errors == 0) {
    plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONINFORMATION);
    return;
  }
  if (plat::message_box(text + "Do you want to view the error log", kCorvalaTitle,
                        plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
    return;
  std::string command = CCorvalaApp::TextEditor() + " " + kReportFile;
  StartOptions options;
  options.new_group = true;
  ChangeToConfigHome();
  if (!StartCommandLine(command, options).started) box("Error starting [" + command + "]");
}
