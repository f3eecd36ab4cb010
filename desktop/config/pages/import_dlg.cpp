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

namespace {

// One import of a file into a document, step by step.
class Import {
 public:
  Import(CCorvalaDoc& doc, const std::string& file_name) : doc_(doc), file_name_(file_name) {
    for (int i = 0; i < 4; ++i) objects_[i].def = &kImportObjectFiles[i];
  }

  ImportOutcome run() {
    std::FILE* in = std::fopen(file_name_.c_str(), "rb");
    if (!in) {
      box("Error opening configuration file.");
      return outcome_;
    }
    CWaitCursor wait;
    TakeViewEmulation();
    if (!OpenReport()) {
      std::fclose(in);
      box("Error opening error file.");
      return outcome_;
    }
    ImportLines(in);
    std::fclose(in);
    CloseReport();
    CloseObjectFiles();
    ShowInView();
    doc_.SetModifiedFlag(true);
    outcome_.done = true;
    return outcome_;
  }

 private:
  // The document's `emul` is the view's emulation, which an imported
  // `emul` may change.
  void TakeViewEmulation() {
    if (CCorvalaView* view = doc_.GetView())
      if (const char* word = EmulationWord(view->Emulation())) ConfigSetKey(&doc_.m_config, "emul", word);
  }

  // The report of the last import is replaced whole when this one's is
  // written (a failed write leaves it); the decode-settings files are new
  // files of the import's own.
  bool OpenReport() {
    ChangeToConfigHome();
    auto report_path = HomePath(kReportFile);
    report_.file = report_path ? plat::open_file(*report_path, "wb") : nullptr;
    if (!report_.file) return false;
    report_.put("   *** DovaClient Configuration Import ***\n");
    report_.put("   -------------------------------------\n");
    report_.put("IMPORTING FILE: " + file_name_ + "\n");
    return true;
  }

  void ImportLines(std::FILE* in) {
    CConfigImporter importer;
    std::string line, out;
    while (plat::read_line(in, line)) {
      ++outcome_.lines;
      if (line.size() > kLineMax) line.resize(kLineMax);
      ImportLine(importer.ImportLine(line, out), line, out);
    }
  }

  // One old line, translated to `out` of `kind`: a key of the record, a
  // line of a decode-settings file, an unknown parameter, or nothing.
  void ImportLine(int kind, const std::string& line, const std::string& out) {
    if (kind == IMPORT_UNKNOWN) {
      report_.put("\tLine: " + std::to_string(outcome_.lines) + " - Unknown parameter: " + line + "\n");
      ++outcome_.errors;
    } else if (kind == IMPORT_CONFIG) {
      std::string key, value;
      if (SplitImportedLine(out, key, value)) store(doc_.m_config, key, value);
    } else if (kind != IMPORT_IGNORED) {
      for (ObjectSlot& slot : objects_) {
        if (slot.def->kind != kind) continue;
        if (!slot.out.file && !OpenObjectFile(slot)) break;
        slot.out.put(out + "\n");
      }
    }
  }

  // The slot's file under the first free number, a new file of the
  // import's own; a name that cannot be created is reported and the line
  // is lost.
  bool OpenObjectFile(ObjectSlot& slot) {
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
      report_.put("\tLine: " + std::to_string(outcome_.lines) + " - Error " + std::to_string(errno) +
                  " creating object file - " + name + "\n");
      return false;
    }
    slot.name = name;
    slot.base = name.substr(0, name.size() - 4);
    return true;
  }

  void CloseReport() {
    report_.put("Import complete.  " + std::to_string(outcome_.lines) + " lines, " +
                std::to_string(outcome_.errors) + " errors.\n");
    outcome_.reportWritten = report_.close();
    if (!outcome_.reportWritten) outcome_.problems.push_back(report_.named(kReportFile));
  }

  // A decode-settings file written whole is named by the document; one
  // that lost part of its lines never took its name, and is not named.
  void CloseObjectFiles() {
    for (ObjectSlot& slot : objects_) {
      if (!slot.out.file) continue;
      if (!slot.out.close()) {
        outcome_.problems.push_back(slot.out.named(slot.name));
        continue;
      }
      ConfigSetKey(&doc_.m_config, slot.def->key, slot.base.c_str());
      outcome_.objectFile = slot.base;
    }
  }

  // The view takes the imported emulation and shows the record again.
  void ShowInView() {
    CCorvalaView* view = doc_.GetView();
    if (!view) return;
    const ConfigKeyDef* emul = FindConfigKey("emul");
    if (int code = emul ? EmulationCode(ConfigField(&doc_.m_config, *emul)) : 0) view->SetEmulation(code);
    doc_.SelectAutoLoginScript();
    view->RefreshPages();
    view->ReloadPages();
  }

  CCorvalaDoc& doc_;
  const std::string& file_name_;
  ImportOutcome outcome_;
  Output report_;
  ObjectSlot objects_[4];
};

}  // namespace

ImportOutcome ImportConfiguration(CCorvalaDoc& doc, const std::string& file_name) {
  return Import(doc, file_name).run();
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
