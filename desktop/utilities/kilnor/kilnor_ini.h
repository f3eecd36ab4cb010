// kilnor.ini: the image-serving tool's list of printer models and drive
// images, read as the original read a Windows profile file.
//
// Profile-file rules (ProfileString): "[section]" lines open a section,
// "key=value" lines inside it give values; sections and keys are found
// without regard to case, the first of a name wins; spaces around keys and
// values are dropped, and one pair of quotes around a value too; lines
// starting with ";" are comments. A value is cut to the capacity its reader
// gives (29 characters for texts, 127 for image paths), and a missing value
// reads as empty. The file is read afresh at each call, as the original's
// profile calls read it.
//
// Layout: sections "Printer1" to "Printer99" (`Title`, `Disk1Tag`,
// `Disk2Tag`, `InstSet`); the first without a title ends the model list.
// Each tag names a drive section (`Title`, "Text1".., "Image1"..); a drive
// without a title is hidden, and the first empty "Text%d" ends its list.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

constexpr size_t kIniTextCapacity = 29;
constexpr size_t kIniImageCapacity = 127;
constexpr int kIniMaxNumbered = 99;

// The value of `key` in `section` of the profile file `path`, cut to
// `capacity` characters; empty when the file, the section or the key is
// missing.
std::string ProfileString(const std::filesystem::path& path, const std::string& section, const std::string& key,
                          size_t capacity);

// One drive of a model as the dialog shows it.
struct KilnorDrive {
  std::string section;             // the drive section's name (the model's tag)
  std::string title;               // empty: the drive is hidden
  std::vector<std::string> texts;  // the choices
};

class KilnorIni {
 public:
  explicit KilnorIni(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& Path() const { return path_; }

  // Model titles from "Printer1" up to the first without a title.
  std::vector<std::string> ModelTitles() const;
  // "Printer<index + 1>"'s tag of drive 1 or 2.
  std::string DriveTag(int model_index, int drive) const;
  // The instruction text for the model: 109 for InstSet 2, else 108.
  int InstructionsId(int model_index) const;
  // The drive section `tag` with its title and choices.
  KilnorDrive Drive(const std::string& tag) const;
  // "Image<index + 1>" of the drive section `tag` (empty when missing).
  std::string Image(const std::string& tag, int index) const;
  // Every image value that the model's two drive sections name.
  std::vector<std::string> ModelImages(int model_index) const;

 private:
  std::filesystem::path path_;
};

// The instruction texts 108 and 109.
std::string InstructionsText(int id);
