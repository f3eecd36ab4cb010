// desksample: a small single-document program built from the desktop bases,
// for tests that drive a frame, an embedded sheet, a modal sheet, a dialog
// and the process starter from outside with devctl.
//
//   desksample [--machine DIR] [FILE.stx]
//
// The document is a text with two settings. The frame's view is an embedded
// sheet with the pages "Text" and "Flags"; Edit > Options... opens the Flags
// page in a modal sheet; Tools > Ask... asks for a name (appended to the
// text); Tools > Run... starts the command line in SAMPLE_RUN (start folder
// SAMPLE_RUN_DIR) and waits for it, minimised; Edit > Clear is enabled only
// while there is text.
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <cstdlib>

#include "desktop_machine.h"
#include "dialog.h"
#include "frame.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "process_starter.h"
#include "profile.h"
#include "propsheet.h"
#include "ui_AskDlg.h"
#include "ui_FlagsPage.h"
#include "ui_TextPage.h"

namespace {

constexpr const char* kTemplate =
    "Desk Sample\n\n\nSample Text Files (*.stx)\n.stx\nDeskSample.Document\nSample Document";
constexpr int ID_EDIT_OPTIONS = 32800, ID_TOOLS_ASK = 32801, ID_TOOLS_RUN = 32802, ID_EDIT_CLEAR = 32803;

class CSampleDoc;

class CTextPage : public CPropertyPage {
 public:
  explicit CTextPage(CSampleDoc* doc) : CPropertyPage("Text"), doc_(doc) {}
  void OnCreatePage() override { ui_.setupUi(this); }
  void OnInitDialog() override;
  bool OnKillActive() override;

 private:
  Ui::TextPage ui_;
  CSampleDoc* doc_;
};

class CFlagsPage : public CPropertyPage {
 public:
  explicit CFlagsPage(CSampleDoc* doc) : CPropertyPage("Flags"), doc_(doc) {}
  void OnCreatePage() override { ui_.setupUi(this); }
  void OnInitDialog() override;
  bool OnKillActive() override;

 private:
  Ui::FlagsPage ui_;
  CSampleDoc* doc_;
};

class CSampleDoc : public CDocument {
 public:
  std::string text;
  bool upper = false;
  int width = 40;
  // Pages apply before a save and before the question about saving.
  std::function<bool()> apply_pages;
  std::function<void()> reload_pages;

  void DeleteContents() override {
    text.clear();
    upper = false;
    width = 40;
    if (reload_pages) reload_pages();
  }
  bool OnSaveDocument(const std::string& path) override {
    if (apply_pages) apply_pages();
    return CDocument::OnSaveDocument(path);
  }
  bool SaveModified() override {
    if (apply_pages && !apply_pages()) return false;
    return CDocument::SaveModified();
  }
  bool OnOpenDocument(const std::string& path) override {
    bool ok = CDocument::OnOpenDocument(path);
    if (reload_pages) reload_pages();
    return ok;
  }
  bool Serialize(const std::string& path, bool storing) override {
    if (storing) {
      std::string out = text;
      if (upper)
        for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
      std::error_code ec;
      if (plat::replace_file(path, plat::to_crlf(out), ec)) return true;
      plat::message_box("Cannot save " + path + ": " + ec.message(), "Desk Sample", plat::MB_OK);
      return false;
    }
    std::string in;
    if (!plat::read_file(path, in)) return false;
    text.clear();
    for (char c : in)
      if (c != '\r') text += c;
    return true;
  }
};

void CTextPage::OnInitDialog() { ui_.id1000->setPlainText(QString::fromStdString(doc_->text)); }

bool CTextPage::OnKillActive() {
  std::string now = ui_.id1000->toPlainText().toStdString();
  if (now != doc_->text) {
    doc_->text = now;
    doc_->SetModifiedFlag();
  }
  return true;
}

void CFlagsPage::OnInitDialog() {
  ui_.id1002->setChecked(doc_->upper);
  ui_.id1003->setText(QString::number(doc_->width));
}

bool CFlagsPage::OnKillActive() {
  bool ok = false;
  int w = ui_.id1003->text().toInt(&ok);
  if (!ok || w < 1 || w > 80) {
    plat::message_box("Width must be between 1 and 80.", "Desk Sample", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  if (w != doc_->width || ui_.id1002->isChecked() != doc_->upper) {
    doc_->width = w;
    doc_->upper = ui_.id1002->isChecked();
    doc_->SetModifiedFlag();
  }
  return true;
}

class CAskDlg : public CDialog {
 public:
  explicit CAskDlg(QWidget* parent) : CDialog(parent) { ui_.setupUi(this); }
  std::string m_name;

 protected:
  void OnInitDialog() override { ui_.id1000->setText(QString::fromStdString(m_name)); }
  void OnOK() override {
    m_name = ui_.id1000->text().toStdString();
    if (m_name.empty()) {
      plat::message_box("Invalid name specified", "Ask", plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return;
    }
    CDialog::OnOK();
  }

 private:
  Ui::AskDlg ui_;
};

class CSampleFrame : public CFrameWnd {
 public:
  CSampleFrame() : CFrameWnd(kTemplate, std::make_unique<CSampleDoc>()) {
    doc_ = static_cast<CSampleDoc*>(GetActiveDocument());
    sheet_ = new CPropertySheet("Pages", this, true);
    text_ = new CTextPage(doc_);
    flags_ = new CFlagsPage(doc_);
    sheet_->AddPage(text_);
    sheet_->AddPage(flags_);
    setCentralWidget(sheet_);
    doc_->apply_pages = [this] { return sheet_->ApplyPages(); };
    doc_->reload_pages = [this] {
      for (CPropertyPage* p : {static_cast<CPropertyPage*>(text_), static_cast<CPropertyPage*>(flags_)})
        if (p->IsCreated()) p->OnInitDialog();
    };

    QMenu* file = AddMenu("&File", "menuFile");
    AddFileCommands(file, 4);
    QMenu* edit = AddMenu("&Edit", "menuEdit");
    AddCommand(edit, ID_EDIT_OPTIONS, "&Options...", [this] { Options(); });
    AddCommand(edit, ID_EDIT_CLEAR, "&Clear", [this] {
      sheet_->ApplyPages();
      doc_->text.clear();
      doc_->SetModifiedFlag();
      doc_->reload_pages();
    });
    OnUpdateCommand(ID_EDIT_CLEAR, [this](QAction* a) {
      sheet_->ApplyPages();
      a->setEnabled(!doc_->text.empty());
    });
    QMenu* tools = AddMenu("&Tools", "menuTools");
    AddCommand(tools, ID_TOOLS_ASK, "&Ask...", [this] { Ask(); });
    AddCommand(tools, ID_TOOLS_RUN, "&Run...", [this] { Run(); });
    resize(420, 300);
  }
  ~CSampleFrame() override {
    delete sheet_;  // before its pages
    delete text_;
    delete flags_;
  }

 private:
  void Options() {
    CPropertySheet sheet("Options", this);
    CFlagsPage page(doc_);
    sheet.AddPage(&page);
    if (sheet.DoModal() == plat::IDOK) doc_->reload_pages();
  }
  void Ask() {
    CAskDlg dlg(this);
    if (dlg.DoModal() != plat::IDOK) return;
    sheet_->ApplyPages();
    doc_->text += dlg.m_name + "\n";
    doc_->SetModifiedFlag();
    doc_->reload_pages();
  }
  void Run() {
    const char* cmd = std::getenv("SAMPLE_RUN");
    const char* dir = std::getenv("SAMPLE_RUN_DIR");
    StartOptions o;
    o.folder = dir ? dir : "";
    o.wait = true;
    o.main_window = this;
    StartResult r = StartCommandLine(cmd ? cmd : "", o);
    sheet_->ApplyPages();
    doc_->text += r.started ? "exit " + std::to_string(r.exit_code) + "\n" : "not started\n";
    doc_->SetModifiedFlag();
    doc_->reload_pages();
  }

  CSampleDoc* doc_;
  CPropertySheet* sheet_;
  CTextPage* text_;
  CFlagsPage* flags_;
};

}  // namespace

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (!OpenDesktopMachine("desksample", machine)) return 2;
  SetProgramProfile("Brevann", "Desk Sample");
  std::string file = argc > 1 ? argv[1] : "";
  CSampleFrame* frame = nullptr;
  return RunDesktopProgram(
      [&] {
        frame = new CSampleFrame;
        if (file.empty() || !frame->OpenDocumentFile(file)) frame->NewDocument();
        frame->show();
        return true;
      },
      [&] { delete frame; });
}
