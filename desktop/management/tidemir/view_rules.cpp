// The views' rules (see view_rules.h).
#include "view_rules.h"

#include <cstdio>
#include <unordered_set>

#include "platform/machine.h"
#include "platform/registry.h"

namespace tidemir {

namespace {

// Each new text is compared with the entries already held, so the first spelling met stays: with
// "hhp" in the combo, a later "HHP" adds nothing. Entries keep the order of the sections they came
// from.
void AddOnce(std::vector<std::string>& combo, const std::string& text) {
  for (const std::string& have : combo)
    if (plat::name_equal(have, text)) return;
  combo.push_back(text);
}

}  // namespace

ComboEntries BuiltInComboEntries() {
  return {{{"symbol", "hhp"}, {"3300", "dolphin"}, {"proxim", "aironet"}, {"selvo", "5250"}}};
}

ComboEntries ReadGroupCombos(const CTerminalCatalogue& catalogue,
                             const std::function<bool(const std::string&)>& is_folder) {
  ComboEntries out;
  std::string excludedMfg, excludedType;
  bool excluded = false;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 4) continue;
    if (h.maker() == "*" || !is_folder("terminal\\" + h.maker())) continue;
    if (h.model() != "*") {
      // Only one pair is remembered. Once a hhp/dolphin section has failed its folder test below,
      // further hhp/dolphin sections are dropped even without a "CheckTerm=true" line, until
      // another failing pair takes its place. The comparison is exact, so a spelling in another
      // case is not caught.
      if (excluded && h.maker() == excludedMfg && h.model() == excludedType) continue;
      bool check = false;
      for (const std::string& line : s.lines)
        if (CatalogueKey(line, "CheckTerm=true")) {
          check = true;
          break;
        }
      if (check && !is_folder("terminal\\" + h.maker() + "\\" + h.model())) {
        excluded = true;
        excludedMfg = h.maker();
        excludedType = h.model();
        continue;
      }
    }
    AddOnce(out[0], h.maker());
    if (h.model() != "*" && h.model() != "~") AddOnce(out[1], h.model());
    // The radio is added unfiltered, so a "*" here does become an entry, unlike in the type and
    // emulation combos.
    AddOnce(out[2], h.radio());
    if (h.emulation() != "*") AddOnce(out[3], h.emulation());
  }
  return out;
}

GroupViewEnable GroupViewEnabling(size_t group_count, const GroupChecks& c) {
  GroupViewEnable e;
  // Set before the group count is tested, because the server file edit does not depend on it; with
  // fewer than two groups everything else stays off.
  e.serverFile = c.savedServerFile;
  if (group_count < 2) return e;
  e.autoGroup = true;
  e.mfg = c.mfgOn;
  e.type = c.typeOn;
  e.radio = c.radioOn;
  e.emulator = c.emulatorOn;
  e.segment = c.segmentOn;
  return e;
}

ServerViewEnable ServerViewEnabling(bool advanced, bool active, bool configureIp) {
  return {advanced, active, active && configureIp};
}

std::string NewGroupName(const std::list<std::unique_ptr<sancor::CGroup>>& groups) {
  // Names fold as the store folds them (SameGroupName); folded once each, so
  // that a store full of "New Group<n>" is not compared pair by pair.
  std::unordered_set<std::string> names;
  for (const auto& g : groups) names.insert(plat::reg::folded_name(g->name));
  auto taken = [&](const std::string& name) { return names.count(plat::reg::folded_name(name)) != 0; };
  const std::string base = "New Group";
  if (!taken(base)) return base;
  // The lowest free number wins: with "New Group", "New Group1" and "New Group3" present the
  // result is "New Group2".
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", base.c_str(), n);
    if (!taken(name)) return name;
  }
  // A caller has to test for the empty name before it creates a group.
  return {};
}

}  // namespace tidemir
