// The object-file lists of the configuration home (see termconfig.h) and the
// combo boxes the settings pages fill from them.
#include <QComboBox>
#include <array>
#include <cstdio>
#include <filesystem>

#include "config_home.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "termconfig.h"

namespace fs = std::filesystem;

namespace {

// Indexed by ObjectKind, so the order must follow that enumeration.
constexpr const char* kExtensions[OBJ_KINDS] = {"sdm", "sce", "sdc", "ini", "tsf", "cmd", "dcm", "kbm", "cfk"};

// The lists are built at the first call, so they exist even for a caller that runs during static
// initialisation.
std::array<ObjectFileList, OBJ_KINDS>& lists() {
  static std::array<ObjectFileList, OBJ_KINDS> l;
  return l;
}

}  // namespace

const char* ObjectExtension(ObjectKind kind) { return kExtensions[kind]; }

// The count returned includes the empty entry at the front, so it is 1 when nothing is found.
int ListObjectFiles(ObjectFileList& list, const char* ext, int capacity) {
  list.names.assign(1, std::string());
  auto home = ConfigHomeFolder();
  // A capacity below 2 must leave here, or the unsigned subtraction below would wrap to a huge
  // limit.
  if (!home || capacity < 2) return int(list.names.size());
  size_t max_names = size_t(capacity) - 2;  // the empty entry and the end marker
  for (const std::string& name : plat::list_dir(*home)) {
    if (list.names.size() - 1 >= max_names) break;
    // The last dot counts: "a.b.sdc" has the base name "a.b".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || !plat::name_equal(std::string_view(name).substr(dot + 1), ext)) continue;
    // With an error code a failed check gives false instead of throwing, and the entry is skipped.
    std::error_code ec;
    if (!fs::is_regular_file(*home / name, ec)) continue;
    std::string base = name.substr(0, dot);
    if (base.size() > kObjectNameMax) {
      // A key could only name it cut short, which may be another file's name.
      std::fprintf(stderr, "object file %s is left out of the lists: its name is longer than %zu characters\n",
                   name.c_str(), kObjectNameMax);
      continue;
    }
    // This also drops a file named only ".sdc", whose empty base equals the entry at the front.
    bool listed = false;
    for (const std::string& n : list.names) listed = listed || n == base;
    if (!listed) list.names.push_back(base);
  }
  return int(list.names.size());
}

void ScanObjectFiles() {
  FreeObjectLists();
  for (int k = 0; k < OBJ_KINDS; ++k) ListObjectFiles(lists()[size_t(k)], kExtensions[k], kObjectListCapacity);
}

// Until the next scan the lists lack even their empty entry.
void FreeObjectLists() {
  for (ObjectFileList& l : lists()) l.names.clear();
}

const ObjectFileList& ObjectList(ObjectKind kind) { return lists()[size_t(kind)]; }

void FillObjectCombo(QComboBox* combo, const ObjectFileList& list) {
  QString keep = combo->currentText();
  combo->clear();
  for (const std::string& n : list.names) combo->addItem(QString::fromStdString(n));
  // In Qt this match ignores case.
  int i = combo->findText(keep, Qt::MatchFixedString);
  // Adding the first item to an empty box makes it current, so a box that cannot be edited needs
  // the -1 to show no choice.
  if (i >= 0)
    combo->setCurrentIndex(i);
  else if (combo->isEditable())
    combo->setEditText(keep);
  else
    combo->setCurrentIndex(-1);
}
