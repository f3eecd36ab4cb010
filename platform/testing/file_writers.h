// Test support: every way the platform replaces a single file
// (replace_file, replace_working_file, a stream opened with "w", copy_file
// over it, install_file of a file written beside it, a received file
// written in pieces and committed), each as a function that writes a text
// to a target and answers with its error (empty when written).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/received_file.h"

namespace zeltest {

struct FileWriter {
  const char* name;
  std::function<std::error_code(const std::filesystem::path& target, const std::string& text)> write;
};

// The writers; copy_file copies from a file of the writer's own that it
// writes in `source` first (a folder every writer may write).
inline std::vector<FileWriter> single_file_writers(const std::filesystem::path& source) {
  return {
      {"replace_file",
       [](const std::filesystem::path& t, const std::string& text) {
         std::error_code ec;
         plat::replace_file(t, text, ec);
         return ec;
       }},
      {"replace_working_file",
       [](const std::filesystem::path& t, const std::string& text) {
         std::error_code ec;
         plat::replace_working_file(t, text, ec);
         return ec;
       }},
      {"open_file w",
       [](const std::filesystem::path& t, const std::string& text) {
         std::FILE* f = plat::open_file(t, "wb");
         if (!f) return std::error_code(errno, std::generic_category());
         const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
         if (std::fclose(f) != 0 || !wrote) return std::error_code(errno, std::generic_category());
         return std::error_code();
       }},
      {"copy_file",
       [source](const std::filesystem::path& t, const std::string& text) {
         const std::filesystem::path from = source / ("from-" + std::to_string(::geteuid()));
         write_text(from, text);
         std::error_code ec;
         plat::copy_file(from, t, ec);
         return ec;
       }},
      {"install_file",
       [](const std::filesystem::path& t, const std::string& text) {
         const std::filesystem::path fresh = t.parent_path() / (".fresh-" + std::to_string(::geteuid()));
         write_text(fresh, text);
         std::error_code ec;
         plat::install_file(fresh, t, ec);
         // The file written beside it goes, whether it took the place or not.
         if (std::filesystem::exists(fresh)) ec = std::make_error_code(std::errc::file_exists);
         return ec;
       }},
      {"received file",
       [](const std::filesystem::path& t, const std::string& text) {
         plat::ReceivedFile f;
         std::error_code ec;
         if (!f.open(t, ec)) return ec;
         // In pieces, as a receive writes.
         for (size_t at = 0; at < text.size(); at += 1000)
           if (!f.write(std::string_view(text).substr(at, 1000), ec)) return ec;
         f.commit(ec);
         return ec;
       }},
  };
}

// The count this process gives its next new file of the writers' scheme
// (".NAME.new-<pid>-<n>"): a probe's name in `scratch` tells the one it
// took. A test puts links at the names that follow to see that no writer
// follows one.
inline unsigned next_new_file_count(const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  plat::ReceivedFile probe;
  std::error_code ec;
  if (!probe.open(scratch / "probe", ec)) return 0;
  const std::string name = probe.path().filename().string();
  return unsigned(std::stoul(name.substr(name.rfind('-') + 1))) + 1;
}

}  // namespace zeltest
