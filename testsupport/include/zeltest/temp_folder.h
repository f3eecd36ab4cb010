// Fresh scratch folders under the system's temporary folder (TMPDIR is
// honoured): make_temp_dir() makes one that the caller removes; a TempFolder
// removes its own with everything in it when the object goes (at the end of
// a test, or at the program's end for one kept in a static), so that a run
// leaves nothing behind in /tmp.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zeltest {

inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("zel-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(tmpl);
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) : path_(make_temp_dir(tag)) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The text of path() / name.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zeltest
