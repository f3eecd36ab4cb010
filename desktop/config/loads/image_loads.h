// The whole-image loads: Symbol DOS terminals take a "hex" image over the
// serial line (the serial load with the daemon hand-over,
// CSerialDaemonTransferDlg), Telxon terminals an "arc" image through the
// maker's flash tool flashpc. The maker's folder of the catalogue holds the
// prebuilt images and a build folder with the maker's build tools
// (bldhex\makehex.bat; bldarc\makearc.bat and makeair.bat); the user picks
// an image (image_load_dlgs.h) or builds a custom one that holds the
// current configuration files and, for Telxon, the radio and IP settings.
//
// What the makers' tools read is written in their form: config.rsp and
// config.lst in the build folder (names seen from the build folder with
// "\", CR LF), the IP settings file pctcp.def and the radio's driver file
// with their "key=value" lines replaced, and the build folder's bvxmgr with
// the over-the-air server's address. Each of the last three is written as a
// new file renamed over the old one. Their command lines are the makers'
// (the build folder's full path with "\" before the tool's name); on Linux
// the tools are whatever programs of those names the build folder holds
// (StartProcess). A built image counts only when the build wrote it.
//
// Both procedures return 1 when the load was done and 2 when it failed or
// was cancelled; InstallImageLoads puts them into the Terminal Loader's
// dispatch table (rows SymbolImage and TelxonArc).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CTerminalLoaderDlg;

int LoadSymbolImage(CTerminalLoaderDlg& dlg, int baudRate, int responseBaudRate);
int LoadTelxonArc(CTerminalLoaderDlg& dlg);

// The home names of a Symbol model's images (emulation group "SELVO",
// "3270" or "5250").
struct SymbolImagePaths {
  std::string modelFolder;    // "7500" or "3000s"
  std::string buildFolder;    // ...\bldhex
  std::string loaderImage;    // the over-the-air loader image
  std::string standardImage;  // the emulation's standard image
  std::string radioImage;     // the Spectrum-One radio image
};
SymbolImagePaths SymbolImages(const std::string& maker, const std::string& model, const std::string& group);
// The key file config.rsp names for a model; nullopt when the model has none.
std::optional<std::string> SymbolKeyFile(const std::string& model);
// The radio's driver file name ("pkt900.ini", "pktds.def", "pktds8.def").
std::string TelxonDriverFile(const std::string& radio);
// The build word of an emulation group ("vt", "5250", "3270").
std::string TelxonEmulationWord(const std::string& group);
// A new image's name without a trailing `extension` (".hex", ".h86") of any
// case.
std::string ImageStem(const std::string& name, std::string_view extension);
// The images of a build folder (home name): every file whose extension is
// `extension` in any case, as "folder\name", sorted without case.
std::vector<std::string> ListImages(const std::string& buildFolder, std::string_view extension);
// A "key=value" file with each line that begins with one of the keys
// replaced by the key and its value; every line ends in CR LF as the
// makers' tools read it (a last line without an end keeps none). A value
// is cut at a line break: it stays one line.
std::string ReplaceKeyLines(std::string_view text, const std::vector<std::pair<std::string, std::string>>& keys);

// Sets the Terminal Loader's SymbolImage and TelxonArc rows.
void InstallImageLoads();
