// The dialogs of the whole-image loads (image_loads.h): the choice of a
// Symbol hex image (over-the-air loader, standard or custom) with the
// button that creates a custom one, the name of a new hex image, the choice
// of a Telxon arc image, and the name, radio and IP settings of a new arc
// image.
//
// CLoadFileKindDlg and CArcFileDlg end with IDOK, IDCANCEL or
// kCreateImageButton (their create button, after taking their data); a
// double click in their list acts as OK. The two name dialogs refuse a blank
// name and a name that could leave the build folder or break the makers'
// command line ("\", "/", a double quote), returning focus to the name.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"
#include "image_loads.h"

namespace Ui {
class LoadFileKindDlg;
class NewHexFileDlg;
class ArcFileDlg;
class NewArcFileDlg;
}  // namespace Ui

// The end code of the selection dialogs' create button.
inline constexpr int kCreateImageButton = 1188;

// The kinds of a Symbol image.
enum : int { IMAGE_KIND_LOADER = 0, IMAGE_KIND_STANDARD = 1, IMAGE_KIND_CUSTOM = 2 };

// Dialog 129: which image to load.
class CLoadFileKindDlg : public CDialog {
  Q_OBJECT

 public:
  CLoadFileKindDlg(const std::vector<std::string>* files, bool allowCreate, const std::string& maker,
                   QWidget* parent = nullptr);
  ~CLoadFileKindDlg() override;

  std::string m_file;  // the chosen custom image
  int m_kind = IMAGE_KIND_STANDARD;
  bool m_showCreate = true;
  const std::vector<std::string>* m_files;
  const bool m_allowCreate;
  const std::string m_maker;
  const std::string m_kindWord;  // "Hex" for Symbol, else "Arc"

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void TakeData();
  void UpdateControls();
  std::unique_ptr<Ui::LoadFileKindDlg> ui_;
};

// Dialog 169: the name of a new hex image.
class CNewHexFileDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CNewHexFileDlg(QWidget* parent = nullptr);
  ~CNewHexFileDlg() override;

  std::string m_name;
  bool m_includeConfig = false;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::unique_ptr<Ui::NewHexFileDlg> ui_;
};

// Dialog 185: which arc image to load.
class CArcFileDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CArcFileDlg(const std::vector<std::string>* files, QWidget* parent = nullptr);
  ~CArcFileDlg() override;

  std::string m_file;
  const std::vector<std::string>* m_files;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void TakeData();
  std::unique_ptr<Ui::ArcFileDlg> ui_;
};

// Dialog 175: a new arc image. The fields are kept between runs in the
// profile's Settings (ReadProfile; OK stores them with WriteProfile and
// stays open when the store does not take them); the arc load shows the IP
// and radio settings as the maker's files hold them (TelxonSettings). A
// value longer than its field takes when typed is shown whole. Values show
// their bytes as the field text does and keep them where nothing was typed;
// typed text goes in the encoding of its file. OK refuses, with a box that
// names the field, a line break, a value its file's reader would read
// otherwise (TelxonReadBack: blanks at its ends), and an SSID of more than
// the 32 bytes a radio network's name holds.
class CNewArcFileDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CNewArcFileDlg(QWidget* parent = nullptr);
  ~CNewArcFileDlg() override;

  bool m_includeConfig = false;
  std::string m_name;
  std::string m_address;
  std::string m_bitRate = "0";
  std::string m_channel = "11";
  std::string m_serverAddress;
  std::string m_ssid = "tsunami";
  std::string m_gateway;
  std::string m_netMask = "255.255.255.0";
  int m_type = 1;  // 0 over-the-air loader only, 1 full emulation
  // The encodings of the settings files' texts (TelxonFileEncodings).
  TelxonEncodings m_encodings;

  void ReadProfile();
  bool WriteProfile() const;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void UpdateControls();
  std::unique_ptr<Ui::NewArcFileDlg> ui_;
};

// Why a new image's name cannot be used ("Hex" or "Arc" names the kind in
// the text); empty when it can.
std::string ImageNameProblem(const std::string& name, const std::string& kindWord);
