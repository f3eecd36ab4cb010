// The Terminal Loader ("DovaClient Terminal Loader"): where the user picks
// the terminal maker, model and radio from the catalogue and the serial
// port, and where a load runs. In selection mode (Settings > Options) its
// buttons read OK and Cancel and it only stores the choice; opened with
// auto-load and a complete stored choice it loads at once and is never
// shown.
//
// LoadTerminal builds the load set: the catalogue's commands and files of
// the terminal (program-file loads), the caller's entries, corvala.txt and,
// without a caller's list, velmar.srv; response.bat at the head; the CE file
// lists at the end. Each load starts again from the caller's entries as they
// were given. Then it tells the user what to do on the terminal and hands
// the set to the procedure the dispatch table names (LoadKind): the
// ActiveSync delivery is built in; the serial, FTP, folder, client-install
// and makers' procedures are looked up in LoadProcedures() by kind, and a
// kind nobody supplied ends the load with result 2 and a box naming it.
#pragma once
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "dialog.h"
#include "transfer_file.h"

namespace Ui {
class TerminalLoaderDlg;
}

class CTerminalLoaderDlg;

// What a load procedure is given beyond the dialog's fields.
struct LoadContext {
  std::string protocol = "XMODEM";  // the catalogue's PROTOCOL=
  std::string ceValue;       // CE=
  int serialBaud = 9600;     // from the transfer template
  int responseBaud = 9600;   // RBSPEED=
  bool dos = true, ce = false, windows = false;
};
// A load procedure: returns 1 when the load went through, 2 when it failed
// or was cancelled.
using LoadProcedure = std::function<int(CTerminalLoaderDlg&, const LoadContext&)>;
// The procedures by kind ("XMODEM", "YMODEM", "YMODEMBATCH", "ZMODEM",
// "FOLDER", "FTP", "INSTALL", "HotSync", "SymbolImage", "Casio",
// "StellumImages", "TelxonArc", "IntermecList"), set by the parts of the
// program that supply them.
std::map<std::string, LoadProcedure>& LoadProcedures();

// The kind the dispatch table gives a load (empty: "Invalid protocol
// setting").
std::string LoadKind(const std::string& maker, const std::string& model, const LoadContext& context,
                     bool listGiven, bool programFiles);

class CTerminalLoaderDlg : public CDialog {
  Q_OBJECT

 public:
  CTerminalLoaderDlg(bool sending, bool selectOnly, bool autoLoad, const CTransferList* fileList, bool programFiles,
                     QWidget* parent = nullptr);
  ~CTerminalLoaderDlg() override;

  std::string m_manufacturer, m_radio, m_terminal;
  int m_portIndex = -1;
  std::vector<std::string> m_sections;
  const bool m_programFiles;
  const bool m_listGiven;
  int m_result = 1;
  const bool m_sending;
  const bool m_selectOnly;
  const bool m_autoLoad;
  int m_emulation = 100;
  int m_port = 0;
  std::vector<std::string> m_customFiles;
  std::vector<std::string> m_programFileNames, m_configFileNames;

  // The load set of the load that runs (what the procedures send).
  CTransferList m_loadList;

  void LoadTerminal();
  int LoadByActiveSync(const std::string& ceValue);

  // The parent for the dialogs a load opens.
  QWidget* LoadParent();

 protected:
  void OnInitDialog() override;
  void OnOK() override { OnLoad(); }
  void OnCancel() override;

 private:
  // The stored terminal choice, with these defaults for the texts.
  void ReadChoice(const char* maker, const char* model, const char* radio);
  void FillPorts();
  void SelectPort(int port);
  void FillMakers();
  void FillModels();
  void FillRadios();
  void OnLoad();
  bool ReadSections();
  int RunLoad(const std::string& kind, const LoadContext& context);

  std::unique_ptr<Ui::TerminalLoaderDlg> ui_;
  CTransferList given_;  // the caller's entries as given
  std::vector<CatalogueHeader> headers_;  // the offered sections
  QWidget* parent_;
};

// Sets the configuration manager's hooks for the Terminal Loader and the
// Terminal Operations dialog.
void InstallLoadDialogs();
