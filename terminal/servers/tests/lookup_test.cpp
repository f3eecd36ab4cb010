// Device-server lookup through ZELServers, role take-over by the library
// registered last, the 100-byte value buffer, and what the registration
// scripts of the server libraries write and remove.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "machine_fixture.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "zel_interfaces.h"
#include "zel_lookup.h"
#include "zel_registration.h"

using namespace plat;
using namespace zel;

namespace {

const std::string kScanKey = "Software\\Brevann\\ZELCE\\ZELServers\\Scan";
const std::string kClsidA = "{3C0B7E11-6A55-4F7A-8E1D-0A0B0C0D0E01}";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class Lookup : public zeltest::MachineTest {
 protected:
  std::string install(const char* env_name, const std::string& name) {
    std::error_code ec;
    fs::create_directories(prog_dir(), ec);
    EXPECT_TRUE(plat::copy_file(env(env_name), prog_dir() / name, ec)) << ec.message();
    return "\\Program Files\\Brevann\\ZELCE\\" + name;
  }
  int regsvrce(const std::string& cmdline) {
    std::error_code ec;
    auto p = Process::start(env("ZEL_REGSVRCE"), cmdline, ec);
    if (!p) return -1;
    auto rc = p->wait_for(zeltest::patience_ms());
    if (!rc) p->kill();
    return rc.value_or(-1);
  }
  // The bar code the Scan role's server delivers (its library's name), or
  // the failing HRESULT as text.
  std::string scan_server() {
    ComPtr<IZELScan> scan;
    HRESULT hr = ZelCreateServer(ZEL_ROLE_SCAN, IID_IZELScan, scan.put_void());
    if (FAILED(hr)) return com_error_text(hr);
    uint8_t buf[2049] = {};
    int size = 0;
    if (scan->GetScanData(buf, &size) != S_OK) return "no data";
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(size));
  }
};

TEST_F(Lookup, ByProgIDAndByClassIdString) {
  std::string a = install("ZEL_SCAN_A", "scan a.dll");
  ASSERT_EQ(regsvrce(" /s " + a), 0);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, kScanKey, ""), "zeltest.ScanA.1");
  EXPECT_EQ(scan_server(), "sample A");
  // A value that starts with "{" is a class id.
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, kScanKey, "", kClsidA));
  EXPECT_EQ(scan_server(), "sample A");
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, kScanKey, "", "{3c0b7e11-6a55-4f7a-8e1d-0a0b0c0d0e01}"));
  EXPECT_EQ(scan_server(), "sample A");
  // The server answers only its own interface.
  ComPtr<IZELRF> rf;
  EXPECT_EQ(ZelCreateServer(ZEL_ROLE_SCAN, IID_IZELRF, rf.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(rf);
  // Without the local and remote bits the object is asked for the interface directly.
  CLSID c{};
  ASSERT_EQ(ZelServerClsid(u"zeltest.ScanA.1", &c), S_OK);
  ComPtr<IZELScan> direct;
  EXPECT_EQ(ZelCreateServerObject(c, CLSCTX_INPROC_SERVER, IID_IZELScan, direct.put_void()), S_OK);
  EXPECT_TRUE(direct);
}

TEST_F(Lookup, TheLibraryRegisteredLastServesTheRole) {
  std::string a = install("ZEL_SCAN_A", "scana.dll");
  std::string b = install("ZEL_SCAN_B", "scanb.dll");
  ASSERT_EQ(regsvrce("/s " + a), 0);
  EXPECT_EQ(scan_server(), "sample A");
  ASSERT_EQ(regsvrce("/s " + b), 0);
  EXPECT_EQ(scan_server(), "sample B");
  ASSERT_EQ(regsvrce("/s /u " + a), 0);  // the role stays with B
  EXPECT_EQ(scan_server(), "sample B");
  ASSERT_EQ(regsvrce("/s " + a), 0);  // and goes back to A
  EXPECT_EQ(scan_server(), "sample A");
  ASSERT_EQ(regsvrce("/s /u " + a), 0);
  ASSERT_EQ(regsvrce("/s /u " + b), 0);
  EXPECT_TRUE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\ZELServers"));
  // A was registered last and removed while it still named A, so the role
  // key went with it; the shared ZELServers key stays.
  std::u16string v;
  EXPECT_EQ(ZelReadServerValue(ZEL_ROLE_SCAN, v), REGDB_E_KEYMISSING);
}

TEST_F(Lookup, ValueMustFitTheHundredByteBuffer) {
  std::string a = install("ZEL_SCAN_A", "scan.dll");
  ASSERT_EQ(regsvrce("/s " + a), 0);
  for (size_t len : {49u, 50u, 60u}) {
    std::string progid = "p." + std::string(len - 2, 'x');
    ASSERT_EQ(progid.size(), len);
    ASSERT_TRUE(reg::set_string(HKEY_CLASSES_ROOT, progid + "\\CLSID", "", kClsidA));
    ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, kScanKey, "", progid));
    ComPtr<IZELScan> scan;
    HRESULT hr = ZelCreateServer(ZEL_ROLE_SCAN, IID_IZELScan, scan.put_void());
    if (len <= 49) {
      EXPECT_EQ(hr, S_OK) << len;
    } else {
      EXPECT_EQ(hr, REGDB_E_READREGDB) << len;
      EXPECT_FALSE(scan);
    }
  }
}

TEST_F(Lookup, Failures) {
  ComPtr<IZELScan> scan;
  EXPECT_EQ(ZelCreateServer(ZEL_ROLE_SCAN, IID_IZELScan, scan.put_void()), REGDB_E_KEYMISSING);
  struct Case {
    std::optional<std::string> text;  // nullopt: a number instead of text
    HRESULT hr;
  } cases[] = {
      {"nobody.Here.1", CO_E_CLASSSTRING},
      {"{3C0B7E11-6A55-4F7A-8E1D-0A0B0C0D0E01", CO_E_CLASSSTRING},
      {"{3C0B7E11-6A55-4F7A-8E1D-0A0B0C0D0E01}", REGDB_E_CLASSNOTREG},
      {"", CO_E_CLASSSTRING},
      {std::nullopt, REGDB_E_READREGDB},
  };
  for (const auto& c : cases) {
    reg::delete_key(HKEY_LOCAL_MACHINE, kScanKey);
    if (c.text) {
      ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, kScanKey, "", *c.text));
    } else {
      ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, kScanKey, "", 5));
    }
    EXPECT_EQ(ZelCreateServer(ZEL_ROLE_SCAN, IID_IZELScan, scan.put_void()), c.hr) << c.text.value_or("(dword)");
    EXPECT_FALSE(scan);
  }
  ComPtr<IZELCon> con;
  EXPECT_EQ(ZelCreateConsole(con.put()), CO_E_CLASSSTRING);
}

TEST(Identifiers, TextForms) {
  EXPECT_EQ(guid_to_string(CLSID_ZELScan), "{0DE5B5A0-22FE-11D5-976D-00C0F0238FC8}");
  EXPECT_EQ(guid_to_string(IID_IZELCon), "{464FC18D-3B4B-4062-96B6-C6AA08968144}");
  EXPECT_EQ(IZELTerm::iid, IID_IZELTerm);
  EXPECT_EQ(ZELBC_UPCE1, 15);
  ZelKey k = ZelKey::from(reinterpret_cast<const uint8_t*>("\xFF\x01"));
  EXPECT_TRUE(k.is_control());
  EXPECT_EQ(k.code(), 0xFF01);
}

// The five server libraries' scripts, registered with made-up module paths.
class Scripts : public zeltest::MachineTest {
 protected:
  struct Lib {
    const char* script;
    std::string module;
  };
  std::vector<Lib> libs() const {
    const std::string dir = "\\Program Files\\Brevann\\ZELCE\\";
    return {{kZELConsoleRegistration, dir + "ZELConsole.dll"},
            {kFennickRegistration, dir + "fennick.dll"},
            {kBriskenRegistration, dir + "brisken.dll"},
            {kNorrupRegistration, dir + "norrup.dll"},
            {kSorrelRegistration, dir + "sorrel.dll"}};
  }
  void run_all(bool do_register) {
    for (const Lib& l : libs()) {
      std::string err;
      ASSERT_EQ(registrar::run(l.script, {{"MODULE", l.module}}, do_register, &err), S_OK) << err;
    }
  }
  std::optional<std::string> cr(const std::string& path, const std::string& name = "") {
    return reg::get_string(HKEY_CLASSES_ROOT, path, name);
  }
};

TEST_F(Scripts, RegistrationWritesTheTable) {
  run_all(true);
  struct Class {
    const char* progid;
    const char* desc;  // of the ProgID entries
    const char* clsid;
    const char* class_desc;
    const char* module;
    const char* threading;  // nullptr: none
    bool progid_keys;
  } classes[] = {
      {"ZELConsole.ZELCon", "ZELCon Class", "{EB6EA9F8-3BF4-4B66-996E-73437042AE67}", "ZELCon Class",
       "ZELConsole.dll", "Free", true},
      {"fennick.ZELTerm", "ZELTerm Class", "{A831E8AF-2311-11D5-976D-00C0F0238FC8}", "ZELTerm Class",
       "fennick.dll", nullptr, true},
      {"brisken.ZELScan", "brisken Class", "{0DE5B5A0-22FE-11d5-976D-00C0F0238FC8}", "brisken Class",
       "brisken.dll", "Free", true},
      {"norrup.ZELRF", "ZELRF Class", "{AC9629EF-239A-11D5-976D-00C0F0238FC8}", "ZELRF Class", "norrup.dll",
       "Free", true},
      {"sorrel.InputMethod", "InputMethod Class", "{5F371ECB-4685-4C82-A87A-2F8D31C8EC27}", "DovaClient Kbd",
       "sorrel.dll", nullptr, false},
  };
  for (const auto& c : classes) {
    std::string v1 = std::string(c.progid) + ".1";
    std::string key = std::string("CLSID\\") + c.clsid;
    std::string module = std::string("\\Program Files\\Brevann\\ZELCE\\") + c.module;
    SCOPED_TRACE(c.progid);
    EXPECT_EQ(cr(v1), c.desc);
    EXPECT_EQ(cr(v1 + "\\CLSID"), c.clsid);
    EXPECT_EQ(cr(c.progid), c.desc);
    EXPECT_EQ(cr(std::string(c.progid) + "\\CLSID"), c.clsid);
    EXPECT_EQ(cr(std::string(c.progid) + "\\CurVer"), v1);
    EXPECT_EQ(cr(key), c.class_desc);
    EXPECT_EQ(cr(key + "\\InprocServer32"), module);
    if (c.threading) {
      EXPECT_EQ(cr(key + "\\InprocServer32", "ThreadingModel"), c.threading);
    } else {
      EXPECT_FALSE(cr(key + "\\InprocServer32", "ThreadingModel"));
    }
    if (c.progid_keys) {
      EXPECT_EQ(cr(key + "\\ProgID"), v1);
      EXPECT_EQ(cr(key + "\\VersionIndependentProgID"), c.progid);
    } else {
      EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, key + "\\ProgID"));
    }
    CLSID from_progid{};
    ASSERT_EQ(ZelServerClsid(utf8_to_u16(v1).c_str(), &from_progid), S_OK);
    GUID want{};
    ASSERT_TRUE(guid_from_string(std::string_view(c.clsid), want));
    EXPECT_EQ(from_progid, want);
  }
  EXPECT_EQ(cr("CLSID\\{EB6EA9F8-3BF4-4B66-996E-73437042AE67}\\TypeLib"),
            "{605EFA0C-01CA-4476-A48D-CE964C40E7E9}");
  const std::string sip = "CLSID\\{5F371ECB-4685-4C82-A87A-2F8D31C8EC27}";
  EXPECT_EQ(cr(sip + "\\DefaultIcon"), "\\Program Files\\Brevann\\ZELCE\\sorrel.dll,0");
  EXPECT_EQ(cr(sip + "\\IsSIPInputMethod"), "1");

  const std::string servers = "Software\\Brevann\\ZELCE\\ZELServers";
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, servers + "\\Term", ""), "fennick.ZELTerm.1");
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, servers + "\\Scan", ""), "brisken.ZELScan.1");
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, servers + "\\RF", ""), "norrup.ZELRF.1");
  EXPECT_EQ(reg::subkeys(HKEY_LOCAL_MACHINE, servers).size(), 3u);

  // "brisken.ZELScan.1" and its class id in braces select the same server.
  CLSID by_name{}, by_id{};
  ASSERT_EQ(ZelServerClsid(u"brisken.ZELScan.1", &by_name), S_OK);
  ASSERT_EQ(ZelServerClsid(u"{0DE5B5A0-22FE-11d5-976D-00C0F0238FC8}", &by_id), S_OK);
  EXPECT_EQ(by_name, by_id);
  EXPECT_EQ(by_id, CLSID_ZELScan);
}

TEST_F(Scripts, RemovalLeavesOnlySharedKeys) {
  run_all(true);
  run_all(false);
  EXPECT_EQ(reg::subkeys(HKEY_CLASSES_ROOT, ""), std::vector<std::string>{"CLSID"});
  EXPECT_TRUE(reg::subkeys(HKEY_CLASSES_ROOT, "CLSID").empty());
  EXPECT_TRUE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\ZELServers"));
  EXPECT_TRUE(reg::subkeys(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\ZELServers").empty());
}

}  // namespace
