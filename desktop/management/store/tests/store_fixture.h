// What the store's tests share: a machine of the test's own whose store's
// log lines are kept, and the registry below SOFTWARE\Brevann as text.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "group_store.h"
#include "machine_fixture.h"
#include "platform/registry.h"

namespace storetest {

// Every key below `path` with its values, in the registry's order.
inline void DumpKey(const std::string& path, std::string& out) {
  namespace reg = plat::reg;
  out += "[" + path + "]\n";
  for (const reg::Value& v : reg::values(plat::HKEY_LOCAL_MACHINE, path)) {
    out += v.name + "=";
    if (auto s = v.as_string()) out += *s;
    else if (auto d = v.as_dword()) out += std::to_string(*d);
    out += "\n";
  }
  for (const std::string& k : reg::subkeys(plat::HKEY_LOCAL_MACHINE, path)) DumpKey(path + "\\" + k, out);
}
// The whole registry below SOFTWARE\Brevann as text.
inline std::string Dump() {
  std::string out;
  DumpKey("SOFTWARE\\Brevann", out);
  return out;
}

// A machine of the test's own; the store's log lines are kept for Log().
class LoggedStoreTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    sancor::SetServerLogSink([this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_ += line + "\n";
    });
  }
  void TearDown() override {
    sancor::SetServerLogSink(nullptr);
    MachineTest::TearDown();
  }
  std::string Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

 private:
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace storetest
