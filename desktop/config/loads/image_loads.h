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
// "\", CR LF). The IP settings file pctcp.def, the radio's driver file and
// the build folder's bvxmgr (the over-the-air server's address on its first
// line) are the maker's files, which a site may have edited: the dialog of a
// new arc image starts from the values they hold (TelxonSettings), and only
// the values the user changed are written, each into its own line, every
// other byte of the files kept (RadioSettingsFile); a missing bvxmgr is
// made. Their lines end at CR LF, LF or a lone CR (the maker's DOS tools
// take each as a line's end). Each is written as a new file renamed over the
// old one; one that cannot be written is named with the cause in a box and
// ends the build (an image is built with the settings asked for or not at
// all). The tools'
// command lines are the makers' (the build folder's full path with "\"
// before the tool's name); on Linux the tools are whatever programs of
// those names the build folder holds (StartProcess). A built image counts
// only when the build wrote it.
//
// Both procedures return 1 when the load was done and 2 when it failed or
// was cancelled; InstallImageLoads puts them into the Terminal Loader's
// dispatch table (rows SymbolImage and TelxonArc).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "field_text.h"
#include "platform/kept_lines.h"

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
// A settings file of the maker's network and radio drivers (pctcp.def,
// pkt900.ini, pktds.def, pktds8.def): "key=value" lines, grouped under
// "[section]" lines, held as its own lines (a lone CR ends a line too). A
// key is found as the drivers' readers find it: its case ignored, blanks or
// tabs allowed before it and on either side of "="; its value runs from the
// first character after those blanks to the line's end, without blanks at
// the end.
class RadioSettingsFile {
 public:
  explicit RadioSettingsFile(std::string_view bytes);
  // The value of the key's first line; nullopt when no line has the key.
  std::optional<std::string> Get(std::string_view key) const;
  // Sets a key's value (cut at a line break: it stays one line). Every line
  // of the key in the section of its first line gets it, the rest of each
  // line as it was; lines of the key in other sections stay. A key the
  // file lacks is added as "key=value" after the last line of one of
  // `near` (the first of them the file has) in that line's section, else
  // at the end of the file.
  void Set(std::string_view key, std::string_view value, const std::vector<std::string>& near = {});
  bool Changed() const { return lines_.changed(); }
  std::string Bytes() const { return lines_.bytes(); }

 private:
  plat::KeptLines lines_;
};

// The IP and radio settings of a custom arc image, as the dialog shows them.
struct TelxonSettings {
  std::string address, netMask, gateway;  // pctcp.def
  std::string channel, bitRate, ssid;     // the radio's driver file (ssid without its quotes)
  std::string serverAddress;              // bvxmgr
  bool operator==(const TelxonSettings&) const = default;
};
// The home names of the files a Telxon build writes the settings into.
struct TelxonSettingsFiles {
  std::string pctcp, driver, bvxmgr;
};
TelxonSettingsFiles TelxonFiles(const std::string& maker, const std::string& model, const std::string& radio);
// The settings the files hold; a value no file holds is taken from
// `stored` (the profile's).
TelxonSettings ReadTelxonSettings(const TelxonSettingsFiles& files, TelxonSettings stored);
// The settings one by one, in the dialog's order.
enum class TelxonSetting : uint8_t { address, netMask, gateway, channel, bitRate, ssid, serverAddress };
// What the reader of a setting's file reads of `value` written there (the
// SSID in its double quotes, read without them; the server address as the
// first line of bvxmgr): a value that reads otherwise (a line break in it,
// blanks at its ends, which the drivers drop) cannot be written so.
std::string TelxonReadBack(TelxonSetting setting, const std::string& value);
// The encodings of the texts of the files the IP, radio and server settings
// go into (for what is typed into them).
struct TelxonEncodings {
  TextEncoding ip = TextEncoding::unknown, radio = TextEncoding::unknown, server = TextEncoding::unknown;
};
TelxonEncodings TelxonFileEncodings(const TelxonSettingsFiles& files);
// Writes the values of `chosen` that differ from `shown` (what the dialog
// started from) into the files that exist; bvxmgr is made when it is
// missing. Files that cannot be read are left alone. When a file cannot be
// written, the text of the box that names it and the cause (the files after
// it are then not written, and the build ends).
std::optional<std::string> WriteTelxonSettings(const TelxonSettingsFiles& files, const TelxonSettings& shown,
                                               const TelxonSettings& chosen);

// Sets the Terminal Loader's SymbolImage and TelxonArc rows.
void InstallImageLoads();
