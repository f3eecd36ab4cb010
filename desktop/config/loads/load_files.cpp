// The files a load writes into the configuration home (see load_files.h):
// the identity file from the profile's Operations section, the response file
// from the load list and the catalogue's template, the CE file lists from the
// desktop files' modification times.
#include "load_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config_home.h"
#include "corvala_doc.h"
#include "identity_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "profile.h"

namespace {

int box(const std::string& text) {
  return plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// The buffer holds 64 bytes and the longest format passed here gives 12 characters. Text that did
// not fit would come back empty, since strftime then returns 0.
std::string local_time(long long seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Writes `text` (lines ending "\n") as a CR LF file of the home, new and renamed.
bool write_home_text(const std::string& name, const std::string& text, std::error_code& ec) {
  auto path = HomePath(name);
  if (!path) {
    // The error is set by hand because no system call has failed yet; without it
    // WriteIdentityFile's box would end in the text for success.
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  return plat::replace_file(*path, plat::to_crlf(text), ec);
}

// `size` is set only on success, so the caller's starting value survives a failure. A folder, or
// anything else that is not a regular file, counts as missing.
bool file_size(const std::string& name, long long& size) {
  auto path = HomePath(name);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- identity

std::string IdentityFileText(const std::string& maker, const std::string& model, const std::string& radio,
                             const std::string& group) {
  CProfile* profile = ProgramProfile();
  // Without a profile there is no Operations key: the four lines alone.
  std::string key = profile ? profile->KeyPath("Settings\\Operations") : std::string();
  return IdentityText({maker, model, radio, group}, key, [](const std::string& name) {
    std::fprintf(stderr, "corvala: the Operations value \"%s\" does not fit the identity file; left out\n",
                 name.c_str());
  });
}

bool WriteIdentityFile(const std::string& path, const std::string& maker, const std::string& model,
                       const std::string& radio, const std::string& group) {
  std::error_code ec;
  if (!write_home_text(path, IdentityFileText(maker, model, radio, group), ec)) {
    box("Error creating corvala.txt:  " + ec.message());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- response.bat

std::string ExpandTransferTemplate(const std::string& templ, const std::string& name) {
  // With the template "send %s -b" and the name "x.txt" the mark is at 5, which gives "send x.txt
  // -b". A template without "%s" comes back unchanged, so the name is then not used. A "%" inside
  // the name is plain text.
  size_t at = templ.find("%s");
  if (at == std::string::npos) return templ;
  return templ.substr(0, at) + name + templ.substr(at + 2);
}

bool ResponseFileText(bool sending, const CTransferList& list, const std::string& templ,
                      const ResponseContext& c, std::string& text, std::string& error) {
  text.clear();
  // Checked before anything is added, so a load without a template ends with empty text and a
  // message.
  if (templ.empty()) {
    error = "Error: Transfer command (UpCmd, DnCmd) not found in rffiles.txt";
    return false;
  }
  if (!(c.maker == "Casio" || c.maker == "Stellum" || c.maker == "IntelInst" || c.ce)) {
    // One reading of the clock serves both lines, so the time and the date cannot fall on two
    // sides of midnight.
    long long now = plat::clock::wall_ms() / 1000;
    text += "time " + local_time(now, "%H:%M:%S") + "\n";
    text += "date " + local_time(now, "%m-%d-%Y") + "\n";
  }
  // Loads whose file lines name the desktop file by its full path.
  bool full_path = (c.maker == "Casio" && c.dos) || (c.maker == "Symbol" && c.model == "1740");
  for (const CTransferFile& e : list) {
    if (e.IsCommand()) {
      text += e.m_target + "\n";
      continue;
    }
    // The size stays 0 when receiving, where the desktop file need not exist yet. When sending,
    // one missing file drops all the text made so far, so that no script for half the load is
    // written.
    long long size = 0;
    if (sending && !file_size(e.m_source, size)) {
      error = "Error: Missing required file - " + e.m_source;
      text.clear();
      return false;
    }
    std::string name = e.m_target;
    if (sending) {
      // The leading "\" must go before the folder is cut off: "\a.txt" would otherwise give an
      // empty folder name. "\app\cfg\a.txt" becomes "app\cfg\a.txt" and its folder line names
      // "app\cfg". Entries that share a folder each repeat the line, whose condition makes the
      // repeats do nothing.
      if (!name.empty() && name[0] == '\\') name.erase(0, 1);
      // The full path replaces the target name altogether, so these loads get no folder line.
      if (full_path) {
        name = GetConfigHome() + "\\" + e.m_source;
      } else if (size_t cut = name.rfind('\\'); cut != std::string::npos) {
        std::string folder = name.substr(0, cut);
        text += "if not exist \"" + folder + "\" md " + folder + "\n";
      }
    }
    text += ExpandTransferTemplate(templ, name);
    // Windows loads carry the byte count after a comma: ",1234" for a file of 1234 bytes, ",0" for
    // each file when receiving.
    if (c.windows) text += "," + std::to_string(sending ? size : 0);
    text += "\n";
  }
  return true;
}

bool BuildResponseFile(bool sending, const CTransferList& list, const std::string& templ,
                       const ResponseContext& context) {
  std::string text, error;
  if (!ResponseFileText(sending, list, templ, context, text, error)) {
    box(error);
    return false;
  }
  std::error_code ec;
  return write_home_text("response.bat", text, ec);
}

// ---------------------------------------------------------------- CE lists

std::string CEFileTime(long long seconds) { return local_time(seconds, "%H%M%S%m%d%y"); }

void WriteCEFileList(const std::vector<std::string>& names, const std::string& list_name, CTransferList& list) {
  if (names.empty()) return;
  std::string text;
  for (const std::string& source : names) {
    auto path = HomePath(source);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) {
      box("Error getting file stats: " + source);
      continue;
    }
    // Only "\" separates here, as in all home names: "terminal\ce\a.cfg" is listed as "a.cfg", and
    // a name without one is listed whole.
    size_t cut = source.find_last_of('\\');
    std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
    text += name + "," + CEFileTime(st.st_mtime) + "\n";
  }
  std::error_code ec;
  if (!write_home_text(list_name, text, ec)) {
    std::fprintf(stderr, "corvala: cannot write %s: %s\n", list_name.c_str(), ec.message().c_str());
    return;
  }
  // Reached only after the list was written, so a failed write adds no entry for a list that was
  // not renewed.
  list.emplace_back(list_name, "", TRANSFER_FILE);
}
