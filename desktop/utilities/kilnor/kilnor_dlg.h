// The image-serving tool's dialogs: CKilnorDlg (model, port and drive
// choices, the two progress bars, the instructions, EXIT), the drive-password
// dialog CDrivePasswordDlg and the About box.
//
// CKilnorDlg reads kilnor.ini from the working folder (kilnor_ini.h) and its
// four saved choices from the profile ("QRT Kilnor", program "kilnor",
// section Settings: PtrModel, ComSel, Disk1Sel, Disk2Sel); it owns the
// ImageServerSession, starts it on the chosen port, gives it the chosen
// images and stops it at EXIT. The session's worker reaches the dialog only
// through queued calls: progress goes to the bars, and its unlock request
// puts up CDrivePasswordDlg on this thread while the worker waits for the
// answer. A name the terminal asks for by F " " is served only when this
// model's configuration lists it as an image, or when it is a file of the
// working folder.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "dialog.h"
#include "image_server_session.h"
#include "kilnor_ini.h"

namespace Ui {
class KilnorDlg;
class DrivePasswordDlg;
class KilnorAboutDlg;
}

class CDrivePasswordDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CDrivePasswordDlg(QWidget* parent = nullptr);
  ~CDrivePasswordDlg() override;

 protected:
  void OnOK() override;

 private:
  std::unique_ptr<Ui::DrivePasswordDlg> ui_;
};

class CKilnorAboutDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CKilnorAboutDlg(QWidget* parent = nullptr);
  ~CKilnorAboutDlg() override;

 private:
  std::unique_ptr<Ui::KilnorAboutDlg> ui_;
};

class CKilnorDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CKilnorDlg(QWidget* parent = nullptr);
  ~CKilnorDlg() override;

  ImageServerSession* Session() const { return session_.get(); }

 protected:
  void OnInitDialog() override;
  void OnOK() override;      // EXIT
  void OnCancel() override;  // Escape or the close box: ends without saving

 private:
  void FillDriveLists();
  void OnModelChosen(int index);
  void OnPortChosen(int index);
  void OnFirstDriveChosen(int index);
  void OnSecondDriveChosen(int index);
  // Makes, fills and starts a session on the chosen port; shows the failure.
  void StartSession();
  void ApplyDriveChoices();
  void SetBar(int bar, int lo, int hi, int pos);
  void SetBarPosition(int bar, int pos);
  bool AskPassword(const std::atomic<bool>& abandon);
  std::string ResolveImage(const std::string& image) const;
  std::string ResolveName(const std::string& name) const;
  void StopSession();

  std::unique_ptr<Ui::KilnorDlg> ui_;
  std::filesystem::path folder_;
  KilnorIni ini_;
  std::atomic<int> model_{0};  // read by the link's worker (F " ")
  std::string disk1_tag_, disk2_tag_;
  std::unique_ptr<ImageServerSession> session_;
  bool ending_ = false;
};
