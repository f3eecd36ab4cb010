// The load procedures that hand a load set to makers' tools or leave it for
// a person or another tool: the FTP load (FTP Settings, then the FTP
// transfer), Casio's LMWin32, Intermec's loader batch, the Stellum remote
// server farhand, the download folder (FOLDER), the client-PC installation
// folder (INSTALL) and the HotSync manager (registration of the notifier
// palmbell with the conduit manager); with StartProcess, the process
// starter they share. InstallMakerLoads puts them into the Terminal
// Loader's dispatch table.
//
// On Linux the makers' tools are whatever program of that name the folder
// or PATH holds (StartProcess says plainly when there is none); the
// conduit manager and the HotSync application interface are shared
// libraries loaded by the names the registry and profile give. Folders on
// the desktop are written with "/" (the configuration home is a Linux
// folder); names that the makers' tools read (the Intermec list file, the
// Casio script lines) keep the original's backslashes and CR LF.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/msgbox.h"

class CTerminalLoaderDlg;
class QWidget;

// A box of the load procedures: the program's caption, a warning unless
// `flags` say otherwise.
int LoadBox(const std::string& text, uint32_t flags = plat::MB_OK | plat::MB_ICONEXCLAMATION);
// The configuration home's path as the makers' command lines and the
// procedures' messages give it.
std::string HomeText();

// Starts a command line (first word the program, from the folder or PATH;
// the rest handed over unchanged) in `folder` in a new process group, with
// the main window minimised while it runs; false after "Error starting
// process - " and the command line.
bool StartProcess(const std::string& commandLine, const std::string& folder);

// Each returns 1 when its work was done and 2 when it failed or was
// cancelled.
int LoadByFtp(CTerminalLoaderDlg& dlg);
int LoadByHotSync(CTerminalLoaderDlg& dlg);
int LoadCasio(CTerminalLoaderDlg& dlg);
int LoadStellumImages(CTerminalLoaderDlg& dlg);
int LoadIntermecList(CTerminalLoaderDlg& dlg, int baudRate);
int CopyToDownloadFolder(CTerminalLoaderDlg& dlg);
int PrepareClientInstall(CTerminalLoaderDlg& dlg);

// The HotSync conduit manager and application interface of one load.
bool LoadHotSyncLibraries(QWidget* parent);
bool RegisterHotSyncNotifier();
void UnloadHotSyncLibraries();

// The LMWin folder an uninstall string names: the text after its first
// "-f" up to its last backslash; nullopt without either.
std::optional<std::string> LmwinFolder(const std::string& uninstallString);
// One line of the Intermec list file for a target name ("c:\%-12s%-4s00000").
std::string IntermecListLine(const std::string& target);

// Registers the procedures above by kind ("FTP", "HotSync", "Casio",
// "StellumImages", "IntermecList", "FOLDER", "INSTALL").
void InstallMakerLoads();
