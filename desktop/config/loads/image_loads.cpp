// The Symbol hex and Telxon arc image loads (see image_loads.h): the image
// paths by model, the selection loops, the builds with the files they write
// for the makers' tools, and the dispatch rows.
#include "image_loads.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "catalogue.h"
#include "config_home.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "image_load_dlgs.h"
#include "main_frame.h"
#include "maker_loads.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "serial_transfer_dlg.h"
#include "terminal_loader_dlg.h"

namespace fs = std::filesystem;

namespace {

// The host path of a home name (empty when it would leave the home).
fs::path host(const std::string& name) {
  auto p = HomePath(name);
  return p ? *p : fs::path();
}

// What an image file looked like before a build: a build counts only when
// it wrote the image.
struct ImageState {
  bool exists = false;
  fs::file_time_type time{};
  std::uintmax_t size = 0;
};
ImageState image_state(const fs::path& p) {
  std::error_code ec;
  ImageState s;
  s.exists = !p.empty() && fs::is_regular_file(p, ec);
  if (s.exists) {
    s.time = fs::last_write_time(p, ec);
    s.size = fs::file_size(p, ec);
  }
  return s;
}
bool written_since(const fs::path& p, const ImageState& before) {
  ImageState now = image_state(p);
  return now.exists && (!before.exists || now.time != before.time || now.size != before.size);
}

void add_unique_nocase(std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (plat::name_equal(s, item)) return;
  list.push_back(item);
}

// Asks before an existing image is built again; false when it stays.
bool may_overwrite(const fs::path& image, const std::string& name, const char* ext) {
  std::error_code ec;
  if (!fs::exists(image, ec)) return true;
  return LoadBox("The file " + name + ext + " already exists.  Overwrite the file",
             plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
}

// The configuration files of an image: the document is saved (a document
// without a file is saved with File > Save after a question), then the load
// set becomes the document's send list. False when the build must end.
bool take_configuration(CTerminalLoaderDlg& dlg) {
  CCorvalaApp* app = TheApp();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  CCorvalaDoc* doc = frame ? frame->GetDocument() : nullptr;
  if (!doc || !doc->SaveModified()) return false;
  if (doc->GetPathName().empty()) {
    if (LoadBox("Must save configuration file to disk before transferring to terminal.",
            plat::MB_OKCANCEL | plat::MB_ICONEXCLAMATION) != plat::IDOK)
      return false;
    frame->OnFileSave();
    if (doc->GetPathName().empty()) return false;
  }
  dlg.m_loadList.clear();
  return doc->BuildSendList(dlg.m_loadList);
}

// Writes a list file the makers' tools read (`folder`\`name`, each line
// ended with CR LF) in place of the one there, whole or not at all; the
// box text when it cannot be: "Error N creating NAME" with the system's
// number and its cause below it. A write cut short (a full disk, the
// file-size limit) fails it too, and the old file stays.
std::optional<std::string> write_list(const std::string& folder, const char* name,
                                      const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  std::error_code ec;
  const fs::path p = host(folder + "\\" + name);
  if (p.empty())
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  else if (plat::replace_file(p, text, ec))
    return std::nullopt;
  return "Error " + std::to_string(ec.value()) + " creating " + name + plat::cause_line(ec);
}

std::string one_line(std::string_view value) { return std::string(value.substr(0, value.find_first_of("\r\n"))); }

// A home file's text; nullopt when it is no file or cannot be read.
std::optional<std::string> read_home_file(const std::string& name) {
  const fs::path p = host(name);
  std::string text;
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec) || !plat::read_file(p, text)) return std::nullopt;
  return text;
}

// Writes a home file; the box text that names it and the cause when that
// fails.
std::optional<std::string> write_home_file(const std::string& name, const std::string& text) {
  std::error_code ec;
  const fs::path p = host(name);
  if (p.empty())
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  else if (plat::replace_file(p, text, ec))
    return std::nullopt;
  return "Error writing " + name + plat::cause_line(ec);
}

// The lines of a maker's settings file: its DOS tools end a line at CR LF,
// LF or a lone CR alike, so a lone CR ends a line here too.
plat::KeptLines maker_lines(std::string_view bytes) {
  return plat::KeptLines(bytes, "\r\n", plat::KeptLines::LoneCr::line_end);
}

// The driver files' keys of each setting, in the dialog's order.
const std::vector<std::string> kIpKeys = {"ip-address", "subnet-mask", "router"};
const std::vector<std::string> kRadioKeys = {"Channel", "BitRate", "SSID"};

std::string* ip_field(TelxonSettings& s, size_t i) { return i == 0 ? &s.address : i == 1 ? &s.netMask : &s.gateway; }
std::string* radio_field(TelxonSettings& s, size_t i) { return i == 0 ? &s.channel : i == 1 ? &s.bitRate : &s.ssid; }

// The SSID as the dialog shows it: without the double quotes it is written in.
std::string unquoted(const std::string& v) {
  return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
}

// The dialog's fields as settings, and back.
TelxonSettings settings_of(const CNewArcFileDlg& a) {
  return {a.m_address, a.m_netMask, a.m_gateway, a.m_channel, a.m_bitRate, a.m_ssid, a.m_serverAddress};
}
void show_settings(CNewArcFileDlg& a, const TelxonSettings& s) {
  a.m_address = s.address;
  a.m_netMask = s.netMask;
  a.m_gateway = s.gateway;
  a.m_channel = s.channel;
  a.m_bitRate = s.bitRate;
  a.m_ssid = s.ssid;
  a.m_serverAddress = s.serverAddress;
}

int serial_image_load(CTerminalLoaderDlg& dlg, const CTransferList& list, int programLoad, int baud, int rbaud) {
  CSerialDaemonTransferDlg transfer(dlg.m_sending ? 1 : 0, dlg.m_port, baud, rbaud, &list, programLoad,
                                    dlg.m_terminal == "7500", dlg.LoadParent());
  return transfer.DoModal();
}

// ---------------------------------------------------------------- builds

// Builds a custom hex image; on success it is in the custom list and
// becomes `preset`.
void build_hex_image(CTerminalLoaderDlg& dlg, const SymbolImagePaths& paths, const std::string& group,
                     const CNewHexFileDlg& ask, std::string& preset) {
  const std::string name = ImageStem(ask.m_name, ".hex");
  const std::string image = paths.buildFolder + "\\" + name + ".hex";
  const fs::path image_path = host(image);
  if (!may_overwrite(image_path, name, ".hex")) return;
  std::vector<std::string> rsp;
  if (ask.m_includeConfig) {
    if (!take_configuration(dlg)) return;
    for (const CTransferFile& e : dlg.m_loadList)
      if (!e.IsCommand()) rsp.push_back("/u ..\\..\\..\\..\\" + e.m_source);
  }
  if (auto key = SymbolKeyFile(dlg.m_terminal)) rsp.push_back("/u " + *key);
  // The image is built from the list asked for, or not at all.
  if (auto failed = write_list(paths.buildFolder, "config.rsp", rsp)) {
    LoadBox(*failed);
    return;
  }
  const ImageState before = image_state(image_path);
  const std::string command =
      HomeText() + "\\" + paths.buildFolder + "\\makehex.bat \"" + name + "\" " + group;
  if (!StartProcess(command, host(paths.buildFolder).string())) return;
  if (!written_since(image_path, before)) {
    LoadBox("Failure creating new hex file");
    return;
  }
  add_unique_nocase(dlg.m_customFiles, image);
  preset = image;
}

void build_arc_image(CTerminalLoaderDlg& dlg, const std::string& build, const CNewArcFileDlg& ask,
                     const TelxonSettings& shown, std::string& preset) {
  const std::string name = ImageStem(ask.m_name, ".h86");
  const std::string image = build + "\\" + name + ".h86";
  const fs::path image_path = host(image);
  if (!may_overwrite(image_path, name, ".h86")) return;
  const std::string maker = dlg.m_manufacturer, model = dlg.m_terminal, radio = dlg.m_radio;
  const std::string full = HomeText() + "\\" + build;
  std::string command;
  if (ask.m_type == 1) {
    const fs::path lst = host(build + "\\config.lst");
    if (ask.m_includeConfig) {
      if (!take_configuration(dlg)) return;
      std::vector<std::string> lines;
      for (const CTransferFile& e : dlg.m_loadList)
        if (!e.IsCommand()) lines.push_back("..\\..\\..\\..\\" + e.m_source);
      if (auto failed = write_list(build, "config.lst", lines)) {
        LoadBox(*failed);
        return;
      }
    } else if (!lst.empty()) {
      // A list left from an earlier build would put its files into this
      // image: one that cannot be deleted ends the build.
      std::error_code ec;
      if (!fs::remove(lst, ec) && ec) {
        LoadBox("Error " + std::to_string(ec.value()) + " deleting config.lst" + plat::cause_line(ec));
        return;
      }
    }
    const std::string group = EmulationGroup(dlg.m_emulation);
    command = full + "\\makearc.bat \"" + name + "\" " + group + " " + TelxonEmulationWord(group) + " " + radio;
  } else {
    command = full + "\\makeair.bat \"" + name + "\" " + radio + " 2048";
  }
  // An image is built with the settings asked for, or not at all.
  if (auto failed = WriteTelxonSettings(TelxonFiles(maker, model, radio), shown, settings_of(ask))) {
    LoadBox(*failed);
    return;
  }
  const ImageState before = image_state(image_path);
  if (!StartProcess(command, host(build).string())) return;
  if (!written_since(image_path, before)) {
    LoadBox("Failure creating new arc file");
    return;
  }
  add_unique_nocase(dlg.m_customFiles, image);
  preset = image;
}

}  // namespace

// ---------------------------------------------------------------- tables

SymbolImagePaths SymbolImages(const std::string& maker, const std::string& model, const std::string& group) {
  static const std::map<std::string, std::pair<const char*, const char*>> kStems = {
      {"SELVO", {"qmxvt", "qmx7vt"}}, {"5250", {"qmx5250", "qmx75250"}}, {"3270", {"qmx3270", "qmx73270"}}};
  const bool m7500 = model == "7500";
  SymbolImagePaths p;
  p.modelFolder = m7500 ? "7500" : "3000s";
  const std::string folder = "terminal\\" + maker + "\\" + p.modelFolder;
  p.buildFolder = folder + "\\bldhex";
  p.loaderImage = folder + (m7500 ? "\\Kavadrop7.hex" : "\\Kavadrop.hex");
  auto stem = kStems.find(group);
  if (stem != kStems.end())
    p.standardImage = folder + "\\" + group + "\\" + (m7500 ? stem->second.second : stem->second.first) + ".hex";
  p.radioImage = folder + "\\whip.hex";
  return p;
}

std::optional<std::string> SymbolKeyFile(const std::string& model) {
  static const std::map<std::string, const char*> kKeys = {
      {"1040-27", "Sy2_1027.key"}, {"3140-35", "Sy2_3135.key"}, {"3140-46", "Sy2_xx46.key"},
      {"3540-47", "Sy2_3547.key"}, {"3840-35", "Sy2_3835.key"}, {"3840-46", "Sy2_xx46.key"},
      {"3940-54", "Sy2_3954.key"}, {"6140-31", "Sy2_6131.key"}, {"6140-35", "Sy2_6135.key"},
      {"6840-46", "Sy2_xx46.key"}, {"6840-35", "Sy2_6835.key"}, {"6940-54", "Sy2_3954.key"}};
  auto it = kKeys.find(model);
  if (it == kKeys.end()) return std::nullopt;
  return it->second;
}

std::string TelxonDriverFile(const std::string& radio) {
  return radio == "1000" ? "pkt900.ini" : radio == "2000" ? "pktds.def" : "pktds8.def";
}

std::string TelxonEmulationWord(const std::string& group) { return group == "SELVO" ? "vt" : group; }

std::string ImageStem(const std::string& name, std::string_view extension) {
  if (name.size() >= extension.size() &&
      plat::name_equal(std::string_view(name).substr(name.size() - extension.size()), extension))
    return name.substr(0, name.size() - extension.size());
  return name;
}

std::vector<std::string> ListImages(const std::string& buildFolder, std::string_view extension) {
  std::vector<std::string> out;
  const fs::path dir = host(buildFolder);
  if (dir.empty()) return out;
  for (const std::string& name : plat::find_files(dir, "*" + std::string(extension))) {
    std::error_code ec;
    // A name with a double quote could not be handed to the makers' tools
    // as one word.
    if (name.find('"') != std::string::npos || !fs::is_regular_file(dir / name, ec)) continue;
    out.push_back(buildFolder + "\\" + name);
  }
  return out;
}

// ---------------------------------------------------------------- radio settings

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// A "[section]" line.
bool section_line(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  return at < line.size() && line[at] == '[';
}

// Where the value of `key` lies in a line that sets it: [begin, end).
std::optional<std::pair<size_t, size_t>> key_value(std::string_view line, std::string_view key) {
  size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  if (key.empty() || line.size() - at < key.size() || !plat::name_equal(line.substr(at, key.size()), key))
    return std::nullopt;
  at += key.size();
  while (at < line.size() && blank(line[at])) ++at;
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && blank(line[at])) ++at;
  size_t end = line.size();
  while (end > at && blank(line[end - 1])) --end;
  return std::make_pair(at, end);
}

}  // namespace

RadioSettingsFile::RadioSettingsFile(std::string_view bytes) : lines_(maker_lines(bytes)) {}

std::optional<std::string> RadioSettingsFile::Get(std::string_view key) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (auto v = key_value(lines_.text(i), key)) return lines_.text(i).substr(v->first, v->second - v->first);
  return std::nullopt;
}

void RadioSettingsFile::Set(std::string_view key, std::string_view value, const std::vector<std::string>& near) {
  const std::string text = one_line(value);
  // The lines of a section: from the line after its header (or the file's
  // start) to the next header.
  auto section_end = [&](size_t line) {
    size_t end = line + 1;
    while (end < lines_.size() && !section_line(lines_.text(end))) ++end;
    return end;
  };
  for (size_t first = 0; first < lines_.size(); ++first) {
    if (!key_value(lines_.text(first), key)) continue;
    for (size_t i = first, end = section_end(first); i < end; ++i) {
      const std::string& line = lines_.text(i);
      auto v = key_value(line, key);
      if (!v || line.compare(v->first, v->second - v->first, text) == 0) continue;
      lines_.replace(i, line.substr(0, v->first) + text + line.substr(v->second));
    }
    return;
  }
  // A key the file lacks: beside its neighbours, in their section.
  for (const std::string& other : near)
    for (size_t first = 0; first < lines_.size(); ++first) {
      if (!key_value(lines_.text(first), other)) continue;
      size_t last = first;
      for (size_t i = first, end = section_end(first); i < end; ++i)
        for (const std::string& n : near)
          if (key_value(lines_.text(i), n)) last = i;
      lines_.insert_after(last, std::string(key) + "=" + text);
      return;
    }
  lines_.append(std::string(key) + "=" + text);
}

TelxonSettingsFiles TelxonFiles(const std::string& maker, const std::string& model, const std::string& radio) {
  const std::string radio_folder = "terminal\\" + maker + "\\" + model + "\\" + radio;
  return {radio_folder + "\\pctcp.def", radio_folder + "\\" + TelxonDriverFile(radio),
          "terminal\\" + maker + "\\" + model + "\\bldarc\\bvxmgr"};
}

TelxonSettings ReadTelxonSettings(const TelxonSettingsFiles& files, TelxonSettings stored) {
  if (auto text = read_home_file(files.pctcp)) {
    const RadioSettingsFile f(*text);
    for (size_t i = 0; i < kIpKeys.size(); ++i)
      if (auto v = f.Get(kIpKeys[i])) *ip_field(stored, i) = *v;
  }
  if (auto text = read_home_file(files.driver)) {
    const RadioSettingsFile f(*text);
    for (size_t i = 0; i < kRadioKeys.size(); ++i)
      if (auto v = f.Get(kRadioKeys[i])) *radio_field(stored, i) = i == 2 ? unquoted(*v) : *v;
  }
  if (auto text = read_home_file(files.bvxmgr)) {
    const plat::KeptLines f = maker_lines(*text);
    if (!f.empty()) stored.serverAddress = f.text(0);
  }
  return stored;
}

std::string TelxonReadBack(TelxonSetting setting, const std::string& value) {
  const size_t at = static_cast<size_t>(setting);
  if (setting == TelxonSetting::serverAddress) {
    const plat::KeptLines f = maker_lines(one_line(value) + "\r\n");
    return f.empty() ? std::string() : f.text(0);
  }
  RadioSettingsFile written("");
  const bool ip = at < kIpKeys.size();
  const std::string& key = ip ? kIpKeys[at] : kRadioKeys[at - kIpKeys.size()];
  const bool ssid = setting == TelxonSetting::ssid;
  written.Set(key, ssid ? "\"" + one_line(value) + "\"" : value);
  const std::string read = RadioSettingsFile(written.Bytes()).Get(key).value_or("");
  return ssid ? unquoted(read) : read;
}

TelxonEncodings TelxonFileEncodings(const TelxonSettingsFiles& files) {
  auto of = [](const std::string& name) {
    auto text = read_home_file(name);
    return text ? EncodingOf(*text) : TextEncoding::unknown;
  };
  return {of(files.pctcp), of(files.driver), of(files.bvxmgr)};
}

std::optional<std::string> WriteTelxonSettings(const TelxonSettingsFiles& files, const TelxonSettings& shown,
                                               const TelxonSettings& chosen) {
  TelxonSettings before = shown, after = chosen;
  if (auto text = read_home_file(files.pctcp)) {
    RadioSettingsFile f(*text);
    for (size_t i = 0; i < kIpKeys.size(); ++i)
      if (*ip_field(after, i) != *ip_field(before, i)) f.Set(kIpKeys[i], *ip_field(after, i), kIpKeys);
    if (f.Changed())
      if (auto failed = write_home_file(files.pctcp, f.Bytes())) return failed;
  }
  if (auto text = read_home_file(files.driver)) {
    RadioSettingsFile f(*text);
    for (size_t i = 0; i < kRadioKeys.size(); ++i) {
      const std::string& v = *radio_field(after, i);
      if (v != *radio_field(before, i)) f.Set(kRadioKeys[i], i == 2 ? "\"" + one_line(v) + "\"" : v, kRadioKeys);
    }
    if (f.Changed())
      if (auto failed = write_home_file(files.driver, f.Bytes())) return failed;
  }
  if (auto text = read_home_file(files.bvxmgr)) {
    if (after.serverAddress == before.serverAddress) return std::nullopt;
    plat::KeptLines f = maker_lines(*text);
    if (f.empty())
      f.append(one_line(after.serverAddress));
    else
      f.replace(0, one_line(after.serverAddress));
    return write_home_file(files.bvxmgr, f.bytes());
  }
  return write_home_file(files.bvxmgr, one_line(after.serverAddress) + "\r\n");
}

// ---------------------------------------------------------------- procedures

int LoadSymbolImage(CTerminalLoaderDlg& dlg, int baudRate, int responseBaudRate) {
  const std::string group = EmulationGroup(dlg.m_emulation);
  const SymbolImagePaths paths = SymbolImages(dlg.m_manufacturer, dlg.m_terminal, group);
  if (dlg.m_radio == "Spectrum-One") {
    CTransferList one{CTransferFile(paths.radioImage, "", TRANSFER_FILE)};
    return serial_image_load(dlg, one, 1, baudRate, responseBaudRate);
  }
  if (!dlg.m_sending) {
    LoadBox("Receiving files is not supported for this terminal.");
    return 2;
  }
  if (!dlg.m_programFiles) return serial_image_load(dlg, dlg.m_loadList, 0, baudRate, responseBaudRate);

  dlg.m_customFiles = ListImages(paths.buildFolder, ".hex");
  std::string file;
  int kind = IMAGE_KIND_STANDARD;
  for (;;) {
    CLoadFileKindDlg choose(&dlg.m_customFiles, dlg.m_listGiven, dlg.m_manufacturer, dlg.LoadParent());
    choose.m_file = file;
    choose.m_kind = kind;
    if (dlg.m_terminal == "7500") choose.m_showCreate = false;
    const int code = choose.DoModal();
    file = choose.m_file;
    kind = choose.m_kind;
    if (code == plat::IDOK) {
      const std::string image = kind == IMAGE_KIND_LOADER     ? paths.loaderImage
                                : kind == IMAGE_KIND_STANDARD ? paths.standardImage
                                                              : file;
      CTransferList one{CTransferFile(image, "", TRANSFER_FILE)};
      return serial_image_load(dlg, one, 1, baudRate, responseBaudRate);
    }
    if (code != kCreateImageButton) return 2;
    if (dlg.m_terminal == "3000s") {
      LoadBox("You currently have selected the Symbol terminal type \"3000s\"\nIn order to create a new custom hex file, "
          "you must specify a particular terminal type (eg. \"6840-46\")");
      continue;
    }
    CNewHexFileDlg ask(dlg.LoadParent());
    if (ask.DoModal() == plat::IDOK) build_hex_image(dlg, paths, group, ask, file);
  }
}

int LoadTelxonArc(CTerminalLoaderDlg& dlg) {
  const std::string build = "terminal\\" + dlg.m_manufacturer + "\\" + dlg.m_terminal + "\\bldarc";
  dlg.m_customFiles = ListImages(build, ".h86");
  std::string file;
  for (;;) {
    CArcFileDlg choose(&dlg.m_customFiles, dlg.LoadParent());
    choose.m_file = file;
    const int code = choose.DoModal();
    file = choose.m_file;
    if (code == plat::IDOK) {
      if (file.empty()) return 2;
      const std::string command = HomeText() + "\\" + build + "\\flashpc -arc \"" + file + "\" -c " +
                                  std::to_string(dlg.m_port + 1) + " -b 2";
      return StartProcess(command, HomeText()) ? 1 : 2;
    }
    if (code != kCreateImageButton) return 2;
    CNewArcFileDlg ask(dlg.LoadParent());
    ask.ReadProfile();
    // The IP and radio settings start from what the files hold; what is
    // typed goes in the encoding of their text.
    const TelxonSettingsFiles files = TelxonFiles(dlg.m_manufacturer, dlg.m_terminal, dlg.m_radio);
    const TelxonSettings shown = ReadTelxonSettings(files, settings_of(ask));
    show_settings(ask, shown);
    ask.m_encodings = TelxonFileEncodings(files);
    if (ask.DoModal() != plat::IDOK) continue;
    build_arc_image(dlg, build, ask, shown, file);
  }
}

void InstallImageLoads() {
  auto& table = LoadProcedures();
  table["SymbolImage"] = [](CTerminalLoaderDlg& dlg, const LoadContext& c) {
    return LoadSymbolImage(dlg, c.serialBaud, c.responseBaud);
  };
  table["TelxonArc"] = [](CTerminalLoaderDlg& dlg, const LoadContext&) { return LoadTelxonArc(dlg); };
}
