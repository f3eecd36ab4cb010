// The rules of the management control's views that depend on nothing but
// their inputs, kept apart from the widgets so that tables of cases test them:
//
//   ReadGroupCombos    the catalogue's sections -> the entries of the group
//                      view's four combos (manufacturer, type, radio,
//                      emulation), with the folder checks of the home
//   GroupViewEnable    which group-view controls are enabled, from the number
//                      of groups and the checks
//   ServerViewEnable   which server-view controls are shown and enabled, from
//                      the advanced mode and the Active and IP checks
//   NewGroupName       "New Group", else the first free "New Group<n>"
#pragma once
#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "group_store.h"

namespace tidemir {

// The combos' entries in order: manufacturer, type, radio, emulation.
using ComboEntries = std::array<std::vector<std::string>, 4>;

// The entries the combos hold when the catalogue cannot be read.
ComboEntries BuiltInComboEntries();

// Takes the catalogue's sections in order. A section counts only with a whole
// header whose manufacturer folder "terminal\<manufacturer>" exists (so "*"
// never counts). A type "*" needs nothing more; otherwise a section whose
// manufacturer and type are exactly the excluded pair is left out, and one
// with a "CheckTerm=true" line needs "terminal\<manufacturer>\<type>" too:
// when that is missing the section is left out and its pair becomes the
// excluded one (the latest such pair only). Each field of a taken section is
// added to its combo unless the combo already holds it (case ignored); types
// "*" and "~" and emulation "*" are not added.
// `is_folder` answers for a relative name of the configuration home.
ComboEntries ReadGroupCombos(const CTerminalCatalogue& catalogue,
                             const std::function<bool(const std::string&)>& is_folder);

struct GroupChecks {
  bool mfgOn = false, typeOn = false, radioOn = false, emulatorOn = false, segmentOn = false;
  bool savedServerFile = false;  // the second server-file radio
};

struct GroupViewEnable {
  bool autoGroup = false;  // the frame "Auto-Group", the criteria checks and "&Default"
  bool mfg = false, type = false, radio = false, emulator = false;  // the four combos
  bool segment = false;     // IP address and mask
  bool serverFile = false;  // the server file edit and its Browse button
  bool operator==(const GroupViewEnable&) const = default;
};

GroupViewEnable GroupViewEnabling(size_t group_count, const GroupChecks& checks);

struct ServerViewEnable {
  bool allShown = false;        // advanced mode: every control; else the description and the button
  bool filesAndIp = false;      // configuration, program and IP checks
  bool adapter = false;         // adapter label and name, "Chan&ge...", "Addresses..."
  bool operator==(const ServerViewEnable&) const = default;
};

ServerViewEnable ServerViewEnabling(bool advanced, bool active, bool configureIp);

// The name New Group gives: "New Group", or the first of "New Group1" to
// "New Group9999" that no group has (case ignored); "" when all are taken.
std::string NewGroupName(const std::list<std::unique_ptr<sancor::CGroup>>& groups);

}  // namespace tidemir
