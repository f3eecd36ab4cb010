// The files a load writes into the configuration home before it hands the
// load set to a transfer: the terminal identity file (corvala.txt), the
// response file (response.bat) and the flash-folder file lists of Windows CE
// terminals (CECfgFiles.txt, CEProgFiles.txt).
//
// corvala.txt: maker, model, radio, emulation group, then one line per value
// of the profile section Settings\Operations in the registry's order ("name=
// text;" for a string, "name=number;" for any other type, the number being
// the first four bytes of the data as a signed integer, fewer bytes taken as
// they are). Names over 99 characters and data over 100 bytes are skipped
// (and said on standard error), never cut.
//
// response.bat: the time and date lines, then per list entry its command, its
// folder line and its file line (the catalogue's transfer template with the
// name put in place of its "%s"; the template is never used as a format).
//
// Every file here is written whole to a new file and renamed over the old
// one, so a failed build leaves the earlier file, never half of one. Lines
// end in CR LF.
#pragma once
#include <string>
#include <vector>

#include "transfer_file.h"

// Writes the identity file at `path` (a configuration-home name). False after
// "Error creating corvala.txt:  " and the system's text.
bool WriteIdentityFile(const std::string& path, const std::string& maker, const std::string& model,
                       const std::string& radio, const std::string& group);
// The identity file's text (lines ending CR LF), as written.
std::string IdentityFileText(const std::string& maker, const std::string& model, const std::string& radio,
                             const std::string& group);

// What response.bat depends on beyond the list.
struct ResponseContext {
  std::string maker, model;
  bool dos = false;      // the document's DOS flag
  bool ce = false;       // the load's CE mark
  bool windows = false;  // the load's Windows mark
};

// Writes response.bat in the configuration home. False after its message
// (missing template, missing desktop file) or, without one, when the file
// cannot be written.
bool BuildResponseFile(bool sending, const CTransferList& list, const std::string& templ,
                       const ResponseContext& context);
// The text BuildResponseFile writes (lines ending "\n"); false with the
// message it would show in `error`.
bool ResponseFileText(bool sending, const CTransferList& list, const std::string& templ,
                      const ResponseContext& context, std::string& text, std::string& error);
// The template with its first "%s" replaced by `name` (the rest as written).
std::string ExpandTransferTemplate(const std::string& templ, const std::string& name);

// Writes a flash-folder list (one "name,HHMMSSmmddyy" line per desktop path
// of `names`) in the configuration home and appends it to `list` as a file
// entry. An empty name list writes and adds nothing. A file whose time cannot
// be read is skipped after "Error getting file stats: " and its path.
void WriteCEFileList(const std::vector<std::string>& names, const std::string& list_name, CTransferList& list);
// "%H%M%S%m%d%y" of a time (seconds since 1970) in local time.
std::string CEFileTime(long long seconds);
