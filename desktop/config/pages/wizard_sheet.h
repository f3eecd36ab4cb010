// The configuration wizard (File > Wizard...): a modal sheet "DovaClient
// Wizard" that walks a new user through a first configuration.
//
//   1 Welcome                (CWizardPage1) a picture, unless rfs.txt is in the current folder
//   2 Terminal Settings      (CWizardPage2) maker, model, radio, serial port
//   3 Host Network Settings  (CWizardPage4) the server list (velmar.srv), the emulation
//   4 Terminal Loading       (CWizardPage6) the management server's loader switch,
//                                           a serial download of the program files
//
// Page 3 offers the emulations of the terminal page 2 shows
// (TerminalEmulations; the profile maker's when page 2 offers none): the
// view's is selected, else, when that terminal does not offer it, the first
// it does.
//
// Nothing is stored while the pages are shown. Finish applies the pages in
// order: page 2 writes the profile's terminal choice (Settings: Port,
// Manufacturer, Terminal, Radio; nothing when the page offered no
// terminal), and another terminal than the profile's is followed by the
// document and the view; page 3 writes velmar.srv when the user changed the
// list (an emptied list deletes it; when the file cannot be written or
// deleted, a box names the cause, the pages after it are not applied and
// the sheet stays open as it was, for Finish to be tried again) and gives
// the emulation to the view's ChangeEmulation (the view's own again changes
// nothing); page 4 sends the
// server's six switches back through SetSettings (turning the loader on
// also turns on sending configuration and program files). A checked serial
// download runs Send Program Files to Terminal once the sheet has closed.
// Cancel stores nothing.
//
// Page 4 binds the management server's automation object (sancor.Document)
// through CSancorClient on the session bus when it first opens, and reads
// the switches with GetSettings; without the object, or when a call fails
// ("sancor GetSettings failed", "sancor SetSettings failed"), the page
// sends nothing.
#pragma once
#include <QByteArray>
#include <QWizard>
#include <QWizardPage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"

class CMainFrame;
class CSancorClient;
class CServerListEditor;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QTreeView;

class CWizardPage1 : public QWizardPage {
  Q_OBJECT
 public:
  explicit CWizardPage1(QWidget* parent = nullptr);
  void initializePage() override;

 private:
  QLabel* picture_;   // control 1202: the picture
  QLabel* noPicture_; // control 1203: a picture the program does not carry
};

class CWizardPage2 : public QWizardPage {
  Q_OBJECT
 public:
  explicit CWizardPage2(QWidget* parent = nullptr);
  void initializePage() override;
  void cleanupPage() override {}
  // Writes the choice to the profile.
  bool Apply();
  // The terminal the lists show; nothing when the page offered none.
  std::optional<TerminalChoice> Chosen() const;

  std::string m_manufacturer, m_terminal, m_radio;
  int m_portIndex = -1;
  int m_port = -1;
  std::vector<CatalogueHeader> m_sections;

 private:
  void FillMakers();
  void FillModels();
  void FillRadios();
  void TakeControls();
  bool opened_ = false;
  bool offered_ = false;  // the lists were filled
  QListWidget *makers_, *models_, *radios_;
  QLabel* oneMaker_;
  QComboBox* ports_;
};

class CWizardPage4 : public QWizardPage {
  Q_OBJECT
 public:
  CWizardPage4(int emulation, QWidget* parent = nullptr);
  ~CWizardPage4() override;
  void initializePage() override;
  void cleanupPage() override {}
  // Writes velmar.srv when the user changed the list; false, after a box
  // that names the cause, when the file could not be written.
  bool StoreServerList();
  // Stores the chosen emulation in the profile and gives it to `change`;
  // false, after a box that names the cause, when the store does not take
  // it.
  bool ApplyEmulation(const std::function<void(int)>& change);
  // The emulation code Finish gives: the selected entry's, else the page's.
  int ChosenEmulation() const;

  int m_nEmulation;
  // The terminal page 2 shows, whose emulations the page offers.
  std::function<std::optional<TerminalChoice>()> m_terminal;

 private:
  // Fills the emulation list for the terminal of page 2 (see the .cpp).
  void FillEmulations();
  bool opened_ = false;
  bool catalogue_told_ = false;
  QTreeView* list_;
  QListWidget* emulations_;
  std::unique_ptr<CServerListEditor> editor_;
};

class CWizardPage6 : public QWizardPage {
  Q_OBJECT
 public:
  explicit CWizardPage6(QWidget* parent = nullptr);
  ~CWizardPage6() override;
  void initializePage() override;
  void cleanupPage() override {}
  bool Apply();

  bool m_bKavadropper = false;  // check box 1005
  bool m_bDownload = false;     // check box 1006
  QByteArray m_settings;        // the six switches as read
  bool Bound() const { return server_ != nullptr; }

 private:
  bool opened_ = false;
  QCheckBox *active_, *download_;
  std::unique_ptr<CSancorClient> server_;
};

class CWizardSheet : public QWizard {
  Q_OBJECT
 public:
  // `emulation`: the configuration view's current emulation code.
  CWizardSheet(int emulation, QWidget* parent = nullptr);
  ~CWizardSheet() override;

  // The pages (the sheet owns them).
  CWizardPage1* m_page1;
  CWizardPage2* m_page2;
  CWizardPage4* m_page4;
  CWizardPage6* m_page6;
  // Takes the emulation page 3 gives on Finish (the view's ChangeEmulation).
  std::function<void(int)> m_changeEmulation;
  // Told on Finish when page 2 stored another terminal than the profile's
  // (the frame's OnTerminalChosen).
  std::function<void()> m_terminalChosen;
  // Both of the above for the frame's view and document.
  void FollowFrame(CMainFrame* frame);

  // Finish asked for the serial download after the sheet closes.
  bool DownloadAfterClose() const { return download_; }
  // Finish, in page order (also what the Finish button runs).
  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  bool download_ = false;
  bool sized_ = false;
};

// File > Wizard...: runs the sheet modally over the main window; after a
// Finish that asked for it, Send Program Files to Terminal runs.
void RunWizard(QWidget* parent);
