// Test support: a conduit kit that writes down every call the notifier makes
// ("create big.bin strm BRVN 0x80", "record 4104", ...) and passes it on to
// another kit (the HotSync stand-in's simulated handheld), or answers it
// with an error code the test planted for calls that start with a text.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "palm_db.h"
#include "synckit.h"

// Wraps a SyncKit in one of the same shape, so the code under test runs unchanged while a test
// reads back what it asked for. Each wrapper recovers the object from the host pointer, turns its
// arguments into a line of text and hands that line to Call together with a lambda that would
// reach the inner kit. Call stores the line in calls, then either answers with a planted code or
// runs the lambda. Plant codes with Fail before handing out Kit(), and keep the inner kit alive
// for as long as this object is used.
class RecordingKit {
 public:
  explicit RecordingKit(const SyncKit& inner) : inner_(inner) {
    kit_ = inner;
    // The wrappers get this object back through host. A kit function copied from inner but not
    // replaced below would also receive this object as its host, so a function added to the kit
    // needs a wrapper here.
    kit_.host = this;
    kit_.FindDbByName = [](void* h, const char* n, SyncKitDbInfo* i) {
      auto* k = Self(h);
      return k->Call("find " + std::string(n), [&] { return k->inner_.FindDbByName(k->inner_.host, n, i); });
    };
    kit_.DeleteDb = [](void* h, const char* n) {
      auto* k = Self(h);
      return k->Call("delete " + std::string(n), [&] { return k->inner_.DeleteDb(k->inner_.host, n); });
    };
    kit_.CreateDb = [](void* h, const SyncKitDbInfo* d, uint8_t* out) {
      auto* k = Self(h);
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%02x", unsigned(d->flags));
      return k->Call("create " + std::string(d->name) + " " + palmdb::FourCCText(d->type) + " " +
                         palmdb::FourCCText(d->creator) + " " + flags,
                     [&] { return k->inner_.CreateDb(k->inner_.host, d, out); });
    };
    kit_.OpenDb = [](void* h, const char* n, uint8_t* out) {
      auto* k = Self(h);
      return k->Call("open " + std::string(n), [&] { return k->inner_.OpenDb(k->inner_.host, n, out); });
    };
    kit_.GetRecordCount = [](void* h, uint8_t d, uint16_t* c) {
      auto* k = Self(h);
      return k->Call("count", [&] { return k->inner_.GetRecordCount(k->inner_.host, d, c); });
    };
    kit_.ReadRecordByIndex = [](void* h, uint8_t d, uint16_t i, uint8_t* b, uint32_t s, uint32_t* l) {
      auto* k = Self(h);
      return k->Call("read " + std::to_string(i),
                     [&] { return k->inner_.ReadRecordByIndex(k->inner_.host, d, i, b, s, l); });
    };
    kit_.WriteRecord = [](void* h, uint8_t d, const uint8_t* data, uint32_t len) {
      auto* k = Self(h);
      return k->Call("record " + std::to_string(len),
                     [&] { return k->inner_.WriteRecord(k->inner_.host, d, data, len); });
    };
    kit_.WriteResource = [](void* h, uint8_t d, uint32_t type, uint16_t id, const uint8_t* data, uint32_t len) {
      auto* k = Self(h);
      return k->Call("resource " + palmdb::FourCCText(type) + " " + std::to_string(id) + " " + std::to_string(len),
                     [&] { return k->inner_.WriteResource(k->inner_.host, d, type, id, data, len); });
    };
    kit_.CloseDb = [](void* h, uint8_t d) {
      auto* k = Self(h);
      return k->Call("close", [&] { return k->inner_.CloseDb(k->inner_.host, d); });
    };
    kit_.ReadDbList = [](void* h, uint16_t start, SyncKitDbInfo* l, uint16_t max, uint16_t* c) {
      auto* k = Self(h);
      return k->Call("list " + std::to_string(start),
                     [&] { return k->inner_.ReadDbList(k->inner_.host, start, l, max, c); });
    };
    kit_.SetDateTime = [](void* h, const SyncKitDateTime* w) {
      auto* k = Self(h);
      return k->Call("clock", [&] { return k->inner_.SetDateTime(k->inner_.host, w); });
    };
    kit_.Log = [](void* h, const char* line) {
      // Log lines bypass Call: they go to their own list, cannot be made to fail and do not
      // disturb the order expected in calls.
      auto* k = Self(h);
      k->log.emplace_back(line);
      k->inner_.Log(k->inner_.host, line);
    };
  }
  // Not copyable, because kit_.host in a copy would still point at the first object.
  RecordingKit(const RecordingKit&) = delete;
  RecordingKit& operator=(const RecordingKit&) = delete;

  const SyncKit& Kit() const { return kit_; }
  // Calls that start with `prefix` answer `code` instead of reaching the inner kit.
  void Fail(const std::string& prefix, int32_t code) { failures_[prefix] = code; }

  std::vector<std::string> calls;
  std::vector<std::string> log;

 private:
  static RecordingKit* Self(void* h) { return static_cast<RecordingKit*>(h); }
  template <class F>
  int32_t Call(std::string text, F&& pass) {
    // The map is walked in text order and the first matching prefix decides. With both "delete"
    // and "delete big.bin" planted, "delete" sorts first and answers for "delete big.bin" as well.
    for (const auto& [prefix, code] : failures_)
      if (text.compare(0, prefix.size(), prefix) == 0) {
        // A call that is made to fail is still written down, so tests can see the attempt that
        // stopped the script.
        calls.push_back(std::move(text));
        return code;
      }
    calls.push_back(std::move(text));
    return pass();
  }

  // A reference, not a copy: each wrapper reads the function and host from it at the time of the
  // call.
  const SyncKit& inner_;
  SyncKit kit_{};
  std::map<std::string, int32_t> failures_;
};
