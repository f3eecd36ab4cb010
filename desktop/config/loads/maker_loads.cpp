// The makers' load procedures and HotSync registration (see maker_loads.h).
#include "maker_loads.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "config_home.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "file_dialog.h"
#include "ftp_transfer_dlg.h"
#include "main_frame.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "process_starter.h"
#include "profile.h"
#include "terminal_loader_dlg.h"

namespace fs = std::filesystem;

namespace {

// An empty result stands for a name that has no desktop path; copy_over turns it into ENOENT.
std::string host(const std::string& home_name) {
  auto p = HomePath(home_name);
  return p ? p->string() : std::string();
}

// Copies a file over `to` (a read-only destination is made writable
// first); 0 or the system's error number.
int copy_over(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ENOENT;
  std::error_code ec;
  // A failure to change the permissions is not looked at here: the copy that follows decides the
  // result.
  if (fs::exists(to, ec)) fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
  if (plat::copy_file(from, to, ec)) return 0;
  // The caller takes 0 as success, so a failed copy that left no error number is reported as EIO.
  return ec.value() ? ec.value() : EIO;
}

void copy_failed(const std::string& from, const std::string& to, int err) {
  LoadBox("Failed to copy " + from + " to " + to + ". [" + std::to_string(err) + "]");
}

// Makes `folder` (a home name) and, when `empty_it`, deletes every file in
// it and in its "net" sub-folder and removes "net". 0, or the error text.
const char* prepare_folder(const std::string& folder, bool empty_it, const char* create_error) {
  auto path = HomePath(folder);
  std::error_code ec;
  if (!path) return create_error;
  // A folder that had to be made is empty already, so the emptying below is only for one that was
  // there before.
  if (!fs::is_directory(*path, ec)) {
    fs::create_directories(*path, ec);
    return ec ? create_error : nullptr;
  }
  if (!empty_it) return nullptr;
  // When there is no "net" the iterator starts at its end and the round does nothing. Folders
  // inside either one are left, and a file that cannot be deleted is passed over without a
  // message.
  for (const fs::path& dir : {*path, *path / "net"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
      if (!e.is_directory(ec)) fs::remove(e.path(), ec);
  }
  // This must follow the loop, because fs::remove deletes a folder only when it is empty; a "net"
  // that still holds something stays.
  fs::remove(*path / "net", ec);
  return nullptr;
}

// Copies every file entry of the load into `folder` (a home name) under its
// target name; single failures are shown and passed over.
void copy_entries(const CTransferList& list, const std::string& folder) {
  for (const CTransferFile& e : list) {
    if (e.IsCommand()) continue;
    // The target may itself begin with a folder: "net\a.dll" lands in the "net" sub-folder, which
    // has to exist by then. fill_download_folder sees to that before it calls this.
    std::string to = folder + "\\" + e.m_target;
    int err = copy_over(host(e.m_source), host(to));
    if (err) copy_failed(e.m_source, to, err);
  }
}

// The download folder's copy shared by FOLDER and the Intermec load.
bool fill_download_folder(CTerminalLoaderDlg& dlg, const std::string& folder, bool empty_it) {
  if (const char* err = prepare_folder(folder, empty_it, "Error creating download directory")) {
    LoadBox(err);
    return false;
  }
  // One target that contains "net\" is enough to need the sub-folder, so the loop stops at the
  // first. It runs after prepare_folder, which may just have removed "net", and before the
  // copying.
  for (const CTransferFile& e : dlg.m_loadList) {
    if (e.IsCommand() || e.m_target.find("net\\") == std::string::npos) continue;
    std::error_code ec;
    auto net = HomePath(folder + "\\net");
    // The folder is looked for first because create_directory also returns false for one that
    // already exists.
    if (!net || (!fs::is_directory(*net, ec) && !fs::create_directory(*net, ec))) {
      LoadBox("Error creating download\\net directory");
      return false;
    }
    break;
  }
  copy_entries(dlg.m_loadList, folder);
  return true;
}

// Read from the profile at each call, so a load uses the current choice; empty when there is no
// profile. The result becomes a folder name under "terminal".
std::string maker() {
  CProfile* p = ProgramProfile();
  return p ? p->GetProfileString("Settings", "Manufacturer", "") : "";
}
std::string model() {
  CProfile* p = ProgramProfile();
  return p ? p->GetProfileString("Settings", "Terminal", "") : "";
}

// ---------------------------------------------------------------- HotSync

using CmGetNotifierDllFn = int (*)(int index, char* buffer, int* size);
using CmSetNotifierDllFn = int (*)(int index, const char* path);
using HsSetAppStatusFn = int (*)(int status, int flags);

// The three functions point into the two libraries and can be called only while these stay open.
// All members null means that nothing is loaded; `set`, `hsapi` and `status` may be null even
// after a successful load.
struct HotSync {
  void* condmgr = nullptr;
  void* hsapi = nullptr;
  CmGetNotifierDllFn get = nullptr;
  CmSetNotifierDllFn set = nullptr;
  HsSetAppStatusFn status = nullptr;
};
// The one instance that loading, registering and unloading share, which is why they take no handle
// from each other.
HotSync& hotsync() {
  static HotSync h;
  return h;
}

// The only non-zero answer that lets RegisterHotSyncNotifier add an entry; it treats any other as
// a failure.
constexpr int kNotifierPastEnd = -1011;
// A conduit manager answering 0 for ever would hold the load; no desktop
// has this many notifiers.
constexpr int kMaxNotifiers = 1024;

// dlopen takes a name without "/" as one to search for in the library folders.
// "c:\palm\condmgr.dll" has to become "c:/palm/condmgr.dll" to be opened as a path.
std::string host_form(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

int LoadBox(const std::string& text, uint32_t flags) { return plat::message_box(text, kCorvalaTitle, flags); }

// The text is shown to the user and put into command lines, so it falls back to the configured
// name when the folder is not found.
std::string HomeText() {
  auto home = ConfigHomeFolder();
  return home ? home->string() : GetConfigHome();
}

// True says that the program was started. Nothing else in the result is looked at, so a tool that
// ran and failed still counts as started.
bool StartProcess(const std::string& commandLine, const std::string& folder) {
  StartOptions o;
  o.folder = folder;
  o.wait = true;
  o.new_group = true;
  if (CCorvalaApp* app = TheApp()) o.main_window = app->GetMainWnd();
  StartResult r = StartCommandLine(commandLine, o);
  if (!r.started) {
    LoadBox("Error starting process - " + commandLine);
    return false;
  }
  return true;
}

// Cancelling the settings ends the load before a transfer dialog exists. After that the transfer
// dialog's own result is the load's result, passed on unchanged.
int LoadByFtp(CTerminalLoaderDlg& dlg) {
  CFtpSettingsDlg settings(dlg.LoadParent());
  if (settings.DoModal() != plat::IDOK) return 2;
  CFtpTransferDlg transfer(dlg.m_sending ? 1 : 0, 0, 0, 0, &dlg.m_loadList, dlg.LoadParent());
  transfer.m_server = settings.m_address;
  transfer.m_user = settings.m_user;
  transfer.m_password = settings.m_password;
  return transfer.DoModal();
}

// Looks for the conduit manager at the path kept in the profile, then at the registry's Pilot
// Desktop path, or under c:\palm when the registry has none. If that does not open, the user is
// asked until a file opens or the dialog is cancelled. A false return can leave libraries open;
// LoadByHotSync then unloads them.
bool LoadHotSyncLibraries(QWidget* parent) {
  HotSync& h = hotsync();
  std::error_code ec;
  // Put back on every way out, because RegisterHotSyncNotifier builds the path of palmbell.dll
  // from the current folder.
  fs::path here = fs::current_path(ec);
  CProfile* p = ProgramProfile();
  std::string path = p ? p->GetProfileString("Settings", "condmgr.dll", "") : "";
  if (path.empty()) {
    auto core = plat::reg::get_string(plat::HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path");
    path = (core ? *core : std::string("c:\\palm")) + "\\condmgr.dll";
  }
  while (!(h.condmgr = ::dlopen(host_form(path).c_str(), RTLD_NOW | RTLD_LOCAL))) {
    CFileDialog ask(true, "dll", "condmgr.dll", "DLL Files (*.dll)|*.dll||", parent);
    ask.m_title = "Specify the location of CONDMGR.DLL";
    ask.m_initialFolder = "c:\\palm";
    if (ask.DoModal() != plat::IDOK) {
      fs::current_path(here, ec);
      return false;
    }
    path = ask.GetPathName();
  }
  // Stored only once the library has opened, so a wrong pick in the dialog is not remembered for
  // the next load.
  if (p) p->WriteProfileString("Settings", "condmgr.dll", path);
  h.get = reinterpret_cast<CmGetNotifierDllFn>(::dlsym(h.condmgr, "CmGetNotifierDll"));
  h.set = reinterpret_cast<CmSetNotifierDllFn>(::dlsym(h.condmgr, "CmSetNotifierDll"));
  // Without this function the notifiers cannot be listed, so the load fails here. A missing `set`
  // is accepted for now, since it is needed only if palmbell.dll is not registered yet.
  if (!h.get) {
    fs::current_path(here, ec);
    return false;
  }
  // This library is optional: it is tried by its bare name, then beside the conduit manager.
  // Without it `status` stays null and the user is asked to restart HotSync Manager after a new
  // registration.
  h.hsapi = ::dlopen("hsapi.dll", RTLD_NOW | RTLD_LOCAL);
  if (!h.hsapi) h.hsapi = ::dlopen((fs::path(host_form(path)).parent_path() / "hsapi.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h.hsapi) h.status = reinterpret_cast<HsSetAppStatusFn>(::dlsym(h.hsapi, "HsSetAppStatus"));
  fs::current_path(here, ec);
  return true;
}

// Walks the notifier list from index 0 until it meets palmbell.dll or the end, and adds it at the
// end. With three other notifiers, 0 to 2 answer 0, index 3 answers past the end and becomes the
// new entry. A second load finds that entry and adds no duplicate. LoadHotSyncLibraries has to
// succeed first.
bool RegisterHotSyncNotifier() {
  HotSync& h = hotsync();
  if (!h.get) return false;
  std::error_code ec;
  const std::string notifier = (fs::current_path(ec) / "palmbell.dll").string();
  bool registered = false;
  for (int index = 0; index < kMaxNotifiers && !registered; ++index) {
    char buffer[256] = {};
    // Set anew in each round, since the call gets a pointer to it and may change it.
    int size = sizeof buffer;
    int rc = h.get(index, buffer, &size);
    // Ends the text even if the call filled all 256 bytes, so the comparison below cannot run past
    // the buffer.
    buffer[sizeof buffer - 1] = '\0';
    if (rc == 0) {
      if (plat::name_equal(buffer, notifier)) break;
      continue;
    }
    if (rc != kNotifierPastEnd || !h.set || h.set(index, notifier.c_str()) != 0) return false;
    registered = true;
  }
  // Only a new registration sends status 2 or, without the function, shows the restart box. Status
  // 1 follows in both cases when the function is there.
  if (registered) {
    if (h.status)
      h.status(2, 0);
    else
      LoadBox("Please exit and restart HotSync Manager");
  }
  if (h.status) h.status(1, 0);
  return true;
}

void UnloadHotSyncLibraries() {
  HotSync& h = hotsync();
  if (h.hsapi) ::dlclose(h.hsapi);
  if (h.condmgr) ::dlclose(h.condmgr);
  // Clears the handles and the function pointers, which are dead after dlclose. A second call then
  // closes nothing, and RegisterHotSyncNotifier returns false instead of calling into a closed
  // library.
  h = HotSync{};
}

int LoadByHotSync(CTerminalLoaderDlg& dlg) {
  // Registering is tried only after the libraries loaded. Both outcomes unload them, and a 1 from
  // this load means registered: the files themselves move at the next HotSync.
  if (!LoadHotSyncLibraries(dlg.LoadParent()) || !RegisterHotSyncNotifier()) {
    UnloadHotSyncLibraries();
    return 2;
  }
  UnloadHotSyncLibraries();
  LoadBox(dlg.m_sending ? "The client will be installed on the next HotSync" : "The files will be uploaded on the next HotSync",
      plat::MB_OK | plat::MB_ICONINFORMATION);
  return 1;
}

// ---------------------------------------------------------------- Casio

std::optional<std::string> LmwinFolder(const std::string& uninstallString) {
  // Takes what lies between the first "-f" and the last "\" after it: "uninst.exe
  // -fC:\LMWin\setup.isu" gives "C:\LMWin". Without either mark there is no folder.
  size_t f = uninstallString.find("-f");
  if (f == std::string::npos) return std::nullopt;
  std::string rest = uninstallString.substr(f + 2);
  size_t cut = rest.find_last_of('\\');
  if (cut == std::string::npos) return std::nullopt;
  return rest.substr(0, cut);
}

int LoadCasio(CTerminalLoaderDlg& dlg) {
  const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LMWin";
  if (!plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE, key)) {
    LoadBox("Unable to transfer files.  Casio LMWin32 utility not installed.");
    return 2;
  }
  auto value = plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, key, "UninstallString");
  if (!value || value->size() >= 520) {
    LoadBox("Unable to transfer files.  Can not read LMWin registry value.");
    return 2;
  }
  auto folder = LmwinFolder(*value);
  if (!folder) {
    LoadBox("Unable to transfer files.  Can not find LMWin directory value.");
    return 2;
  }
  // The folder as this desktop names it ("\" and "/" both separate).
  auto where = FindFolder(host_form(*folder));
  // When the folder is not found on this desktop, the registry's text is used as it stands and the
  // copies below report their own errors.
  const std::string lmwin = where ? where->string() : *folder;
  auto dest = [&](const char* name) { return lmwin + "/" + name; };
  // The response file takes the first script's name when it goes alone. With the program files,
  // 800trn01.scr and 800trn02.scr come from the catalogue, so it becomes 800trn03.scr and does not
  // overwrite them. A failed copy of a catalogue file is shown and the load goes on; a failed copy
  // of response.bat ends it.
  std::string script = "800trn01.scr";
  if (dlg.m_programFiles) {
    for (const char* name : {"800trn01.scr", "800trn02.scr", "config.hts"}) {
      int err = copy_over(host(std::string("terminal\\Casio\\") + name), dest(name));
      if (err) LoadBox("Failed to copy " + std::string(name) + " to " + dest(name) + ". [" + std::to_string(err) + "]");
    }
    script = "800trn03.scr";
  }
  if (int err = copy_over(host("response.bat"), dest(script.c_str()))) {
    LoadBox("Failed to copy response.bat to " + dest(script.c_str()) + ". [" + std::to_string(err) + "]");
    return 2;
  }
  {
    // The check lines go to the end of the script whole or not at all. A
    // script that cannot be opened is reported and the load goes on, as it
    // always did; one whose lines the disk or the file-size limit refused
    // is reported with the cause and the load stops: LMWin would run a
    // script without them.
    const std::string home = HomeText();
    // Added after the copy above, which replaces the script, so the lines of an earlier load do
    // not pile up.
    const std::string lines = "/S \"" + home + "\\terminal\\casio\\fchk.txt\" a:\\\r\n" + "/S \"" + home +
                              "\\terminal\\casio\\fchk.log\" a:\\\r\n";
    std::error_code ec;
    if (!plat::append_file(dest(script.c_str()), lines, ec)) {
      if (ec != std::errc::no_space_on_device && ec != std::errc::file_too_large && ec != std::errc::io_error) {
        LoadBox("Error opening " + dest(script.c_str()));
      } else {
        LoadBox("Error writing " + dest(script.c_str()) + ": " + ec.message());
        return 2;
      }
    }
  }
  return StartProcess(lmwin + "\\lmwin32.exe", lmwin) ? 1 : 2;
}

// ---------------------------------------------------------------- Stellum

int LoadStellumImages(CTerminalLoaderDlg& dlg) {
  // The first file entry becomes imageB.img and every later one imageA.img, so the order of the
  // load list decides which is which. Commands do not count as the first. A failed copy is shown,
  // and the flash tool is still started.
  bool first = true;
  for (const CTransferFile& e : dlg.m_loadList) {
    if (e.IsCommand()) continue;
    const char* to = first ? "imageB.img" : "imageA.img";
    first = false;
    if (int err = copy_over(host(e.m_source), host(to))) copy_failed(e.m_source, std::string(".\\") + to, err);
  }
  const std::string home = HomeText();
  // The port is counted from 0 and the tool's from 1: port 0 gives "/COM1". If the tool does not
  // start, the generated files below stay in the home.
  if (!StartProcess("farhand.exe " + home + " /COM" + std::to_string(dlg.m_port + 1), home)) return 2;
  // Only what this load generated in the home goes; the server list and
  // the other configuration files stay.
  std::error_code ec;
  for (const char* generated : {"corvala.txt", "response.bat"})
    if (auto p = HomePath(generated)) fs::remove(*p, ec);
  return 1;
}

// ---------------------------------------------------------------- download folders

std::string IntermecListLine(const std::string& target) {
  // Splits at the first dot and pads the parts to 12 and 4 characters: "config.txt" gives "config"
  // with six blanks, then ".txt", then the zeros. Taking the larger size keeps a longer part
  // whole, where a plain resize would cut it.
  size_t dot = target.find('.');
  std::string base = dot == std::string::npos ? std::string() : target.substr(0, dot);
  std::string ext = dot == std::string::npos ? target : target.substr(dot);
  base.resize(std::max<size_t>(base.size(), 12), ' ');
  ext.resize(std::max<size_t>(ext.size(), 4), ' ');
  return "c:\\" + base + ext + "00000\r\n";
}

int LoadIntermecList(CTerminalLoaderDlg& dlg, int baudRate) {
  const std::string folder = "terminal\\" + maker() + "\\~Antares\\download";
  // The folder is not emptied, because iload.bat, which is started from it below, would be deleted
  // too.
  if (!fill_download_folder(dlg, folder, false)) return 2;
  std::string text = "";
  for (const CTransferFile& e : dlg.m_loadList)
    if (!e.IsCommand()) text += IntermecListLine(e.m_target);
  auto list = HomePath("terminal\\Intermec\\~Antares\\download\\listfile.txt");
  std::error_code ec;
  if (!list || !plat::replace_file(*list, text, ec)) {
    LoadBox("Error opening listfile.txt");
    return 2;
  }
  const std::string full = host(folder);
  // The batch file gets the port counted from 1 and then the speed: port 0 at 9600 gives
  // "iload.bat 1 9600".
  return StartProcess(full + "\\iload.bat " + std::to_string(dlg.m_port + 1) + " " + std::to_string(baudRate), full)
             ? 1
             : 2;
}

int CopyToDownloadFolder(CTerminalLoaderDlg& dlg) {
  CWaitCursor wait;
  const std::string folder = "terminal\\" + maker() + "\\download";
  // Emptied first, so that files of an earlier load are not taken for part of this one.
  if (!fill_download_folder(dlg, folder, true)) return 2;
  LoadBox("The required terminal files are in\n" + HomeText() + "\\" + folder, plat::MB_OK | plat::MB_ICONINFORMATION);
  return 1;
}

int PrepareClientInstall(CTerminalLoaderDlg& dlg) {
  CWaitCursor wait;
  const std::string install = "terminal\\" + maker() + "\\" + model() + "\\Install";
  const std::string config = install + "\\Config";
  const std::string home = HomeText();
  const std::string how = "To install the software on the client PC, using the client PC, connect to this PC over the "
                          "network, and run setup.exe in\n" +
                          home + "\\" + install + "\n\nor\n\nCopy the directory\n" + home + "\\" + install +
                          "\nalong with the Config subdirectory to removable media (eg. CDROM), and run setup.exe on "
                          "the client PC";
  // Only a load that came with a list refreshes the Config folder, which is emptied first;
  // otherwise the folder is left alone and just the instructions are shown. A single failed copy
  // has its own box and does not stop the closing message.
  if (dlg.m_listGiven) {
    if (const char* err = prepare_folder(config, true, "Error creating install directory")) {
      LoadBox(err);
      return 2;
    }
    copy_entries(dlg.m_loadList, config);
    LoadBox("The required configuration files are now in\n" + home + "\\" + config + "\n\n" + how,
        plat::MB_OK | plat::MB_ICONINFORMATION);
  } else {
    LoadBox(how, plat::MB_OK | plat::MB_ICONINFORMATION);
  }
  return 1;
}

// Each row is found by its name, so the names here must match those the loader looks up. Assigning
// replaces a row already set under that name. Only IntermecList uses the load context, for the
// serial speed that it passes to the batch file.
void InstallMakerLoads() {
  auto& table = LoadProcedures();
  table["FTP"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return LoadByFtp(dlg); };
  table["HotSync"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return LoadByHotSync(dlg); };
  table["Casio"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return LoadCasio(dlg); };
  table["StellumImages"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return LoadStellumImages(dlg); };
  table["IntermecList"] = [](CTerminalLoaderDlg& dlg, const LoadContext& c) {
    return LoadIntermecList(dlg, c.serialBaud);
  };
  table["FOLDER"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return CopyToDownloadFolder(dlg); };
  table["INSTALL"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return PrepareClientInstall(dlg); };
}
