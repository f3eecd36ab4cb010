// A simulated Palm OS handheld for the HotSync stand-in: its databases are
// the Palm database files of one folder (DIR/<name>.pdb for record
// databases, DIR/<name>.prc for resource databases, in the standard file
// layout, so that any Palm tool reads them), its clock the text file
// DIR/clock ("YYYY-MM-DD HH:MM:SS"). Handheld fills in a conduit kit
// (synckit.h) over the folder and keeps the HotSync log.
//
// Databases are found by the name in their header (as on the handheld,
// names compare exactly); a database opened or created is held in memory and
// written back when it is closed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "palm_db.h"
#include "synckit.h"

class Handheld {
 public:
  explicit Handheld(std::filesystem::path dir);
  Handheld(const Handheld&) = delete;
  Handheld& operator=(const Handheld&) = delete;

  const SyncKit& Kit() const { return kit_; }
  const std::vector<std::string>& LogLines() const { return log_; }
  // Databases still open when the HotSync ends are written back.
  void CloseAll();

 private:
  struct Stored {
    std::filesystem::path file;
    palmdb::Database db;
  };
  struct Open {
    Stored stored;
    bool changed = false;
  };

  // Every database of the folder, in the folder's order; files that are not
  // sound database files are passed over.
  std::vector<Stored> List() const;
  std::optional<Stored> Find(const std::string& name) const;
  // The database `name` when it is there and not open; else nullopt and
  // the kit's error code in `rc`.
  std::optional<Stored> FindClosed(const char* name, int32_t& rc) const;
  static bool NameFits(const char* name, std::string& out);

  int32_t FindDbByName(const char* name, SyncKitDbInfo* info);
  int32_t DeleteDb(const char* name);
  int32_t CreateDb(const SyncKitDbInfo* db, uint8_t* handle);
  int32_t OpenDb(const char* name, uint8_t* handle);
  int32_t GetRecordCount(uint8_t handle, uint16_t* count);
  int32_t ReadRecordByIndex(uint8_t handle, uint16_t index, uint8_t* buffer, uint32_t size, uint32_t* length);
  int32_t Append(uint8_t handle, bool resource, uint32_t type, uint16_t id, const uint8_t* data, uint32_t length);
  int32_t CloseDb(uint8_t handle);
  int32_t ReadDbList(uint16_t start, SyncKitDbInfo* list, uint16_t max, uint16_t* count);
  int32_t SetDateTime(const SyncKitDateTime* when);
  int32_t NewHandle(Open open, uint8_t* handle);

  std::filesystem::path dir_;
  SyncKit kit_{};
  std::map<uint8_t, Open> open_;
  std::vector<std::string> log_;
};
