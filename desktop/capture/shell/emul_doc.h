// The capture document: the host screens the user captured, in capture
// order, each the complete text of one screen entry of a captured-screen
// file (.scn: its "@S" header, its field lines and its rows, LF line ends).
//
// Saving writes the .scn into a new file that replaces the old one: a file
// that was opened comes back byte for byte, the screens captured since
// after it, each in the engine's one captured-screen codec's form
// (scn_codec.h: CR LF line ends); a new document is written whole in that
// form. Then the one-line companion ".sfm" beside it ("Brevann RF<n>", n
// from the program's emulation), unless the .sfm there is of another form
// (the screen-format editor's project file, which names the terminal too):
// that one is left as it is. Opening reads the .scn and cuts it into
// entries the codec's way (511-character pieces, text before the first
// header is an entry of its own). Entries are never edited once added; New
// and closing empty the list.
#pragma once
#include <string>
#include <vector>

#include "document.h"

class CEmulDoc : public CDocument {
 public:
  // The screen entries (capture order).
  std::vector<std::string> m_screens;
  // The emulation of the program that writes the file (3270, 5250, or the VT
  // program's 100, 220, 92): it chooses the .sfm number.
  int m_emulation = 100;

  void DeleteContents() override {
    m_screens.clear();
    read_.clear();
    read_entries_ = 0;
  }
  // Saving: ScreensText, then the .sfm ("Error writing file." when the
  // .scn could not be written: the save fails and the document stays
  // modified). Opening: ReadScreens ("Error loading file.").
  bool Serialize(const std::string& path, bool storing) override;

  // The text a save writes: the file read, then every entry added since
  // (CR LF).
  std::string ScreensText() const;
  // Reads the file at `path` into the list (appended); false when it cannot
  // be opened.
  bool ReadScreens(const std::string& path);
  // Appends one complete screen entry and marks the document modified.
  void AddScreen(std::string entry);
  int ScreenCount() const { return static_cast<int>(m_screens.size()); }

  // The companion's path: `scn_path` cut at its last "." of the file name
  // (when there is one) plus ".sfm".
  static std::string SfmPath(const std::string& scn_path);
  // The number of the one-line form for an emulation code: 220 -> 2,
  // 3270 -> 3, 5250 -> 5, 92 -> 7, any other (100 included) -> 1.
  static int SfmNumber(int emulation);
  // The one-line form itself.
  static std::string SfmText(int emulation);
  // Writes the one-line companion beside `scn_path`, unless a companion of
  // another form is there; false when it could not be written.
  bool WriteCompanion(const std::string& scn_path) const;

 private:
  // The bytes of the file opened (or last saved) and how many entries of
  // the list they hold.
  std::string read_;
  size_t read_entries_ = 0;
};
