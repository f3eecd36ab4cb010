// In-process servers end to end: a sample library is installed into the
// machine folder, registered by regsvrce.exe (as the installer runs it),
// created by ProgID and by class id through the registry and dlopen, and
// unregistered again.
#include <zeltest/patience.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "com_sample.h"
#include "machine_fixture.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

using namespace plat;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class ComServer : public zeltest::MachineTest {
 protected:
  // Copies a built sample library into the program folder under `name`.
  std::string install(const char* env_name, const std::string& name) {
    std::error_code ec;
    fs::create_directories(prog_dir(), ec);
    EXPECT_TRUE(plat::copy_file(env(env_name), prog_dir() / name, ec)) << ec.message();
    return "\\Program Files\\Brevann\\ZELCE\\" + name;
  }
  // Runs regsvrce.exe with a command line, as the installer does.
  int regsvrce(const std::string& cmdline) {
    std::error_code ec;
    auto p = Process::start(env("ZEL_REGSVRCE"), cmdline, ec);
    EXPECT_TRUE(p) << ec.message();
    if (!p) return -1;
    auto rc = p->wait_for(zeltest::patience_ms());
    if (!rc) p->kill();
    return rc.value_or(-1);
  }
};

TEST_F(ComServer, RegisterCreateUnregister) {
  // The installer's form: options, then the path with a blank, unquoted.
  std::string dev = install("ZEL_SAMPLE_ONE", "sample one.dll");
  ASSERT_EQ(regsvrce(" /s " + dev), 0);
  const std::string cls = "CLSID\\{7A1D0C52-4E1B-4D0A-9C55-2B6E3F10B001}";
  EXPECT_EQ(reg::get_string(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", ""), dev);
  EXPECT_EQ(reg::get_string(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Free");
  EXPECT_EQ(reg::get_string(HKEY_CLASSES_ROOT, "zeltest.SampleOne\\CurVer", ""), "zeltest.SampleOne.1");
  EXPECT_EQ(reg::get_dword(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role", "Size"), 42u);

  // By ProgID (version-independent, through CurVer) and by class id.
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"zeltest.SampleOne", &c), S_OK);
  EXPECT_EQ(c, sample::CLSID_SampleOne);
  ComPtr<IUnknown> unk;
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_ALL, IID_IUnknown, unk.put_void()), S_OK);
  ASSERT_EQ(OleRun(unk.get()), S_OK);
  ComPtr<sample::ICounter> counter;
  ASSERT_EQ(unk->QueryInterface(sample::IID_ICounter, counter.put_void()), S_OK);
  counter->Add(5);
  counter->Add(6);
  int v = 0;
  counter->Get(&v);
  EXPECT_EQ(v, 11);
  ComPtr<sample::INamed> named;
  ASSERT_EQ(counter->QueryInterface(sample::IID_INamed, named.put_void()), S_OK);
  char16_t name[8];
  ASSERT_EQ(named->GetName(name, 8), S_OK);
  EXPECT_EQ(std::u16string(name), u"one");
  void* none = nullptr;
  EXPECT_EQ(counter->QueryInterface(sample::IID_INotThere, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // A second object is a separate object of the same, once-loaded library.
  ComPtr<sample::ICounter> second;
  ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleOne, nullptr, CLSCTX_INPROC_SERVER, sample::IID_ICounter,
                             second.put_void()),
            S_OK);
  second->Get(&v);
  EXPECT_EQ(v, 0);
  int live = 0;
  second->Live(&live);
  EXPECT_EQ(live, 2);
  // Reference counts: three holders of the first object, then one.
  EXPECT_EQ(counter->AddRef(), 4u);
  EXPECT_EQ(counter->Release(), 3u);
  named.reset();
  unk.reset();
  EXPECT_EQ(counter->AddRef(), 2u);
  EXPECT_EQ(counter->Release(), 1u);
  counter.reset();
  second->Live(&live);
  EXPECT_EQ(live, 1);

  // The class factory; DllCanUnloadNow answers by the live objects.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(sample::CLSID_SampleOne, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            S_OK);
  void* p = nullptr;
  EXPECT_EQ(factory->CreateInstance(second.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, sample::IID_INotThere, &p), E_NOINTERFACE);
  void* lib = dlopen((prog_dir() / "sample one.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << "the library should be loaded already";
  auto can_unload = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_FALSE);
  factory.reset();
  second.reset();
  EXPECT_EQ(can_unload(), S_OK);
  dlclose(lib);  // drops the RTLD_NOLOAD reference only

  // Removal: ForceRemove class key gone, NoRemove CLSID and Software\ZelTest kept.
  ASSERT_TRUE(reg::set_string(HKEY_CLASSES_ROOT, "CLSID\\{SOMEONE-ELSE}", "", "x"));
  ASSERT_EQ(regsvrce("/u /s " + dev), 0);
  EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, cls));
  EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, "zeltest.SampleOne.1"));
  EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, "zeltest.SampleOne"));
  EXPECT_TRUE(reg::key_exists(HKEY_CLASSES_ROOT, "CLSID\\{SOMEONE-ELSE}"));
  EXPECT_TRUE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\ZelTest"));
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role"));
  EXPECT_EQ(CLSIDFromProgID(u"zeltest.SampleOne.1", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(sample::CLSID_SampleOne, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComServer, LaterRegistrationTakesTheRoleOver) {
  std::string one = install("ZEL_SAMPLE_ONE", "one.dll");
  std::string two = install("ZEL_SAMPLE_TWO", "two.dll");
  ASSERT_EQ(regsvrce("/s " + one), 0);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role", ""), "zeltest.SampleOne.1");
  ASSERT_EQ(regsvrce("/S " + two), 0);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role", ""), "zeltest.SampleTwo.1");
  // Removing the first library leaves the role with the second.
  ASSERT_EQ(regsvrce("/s /u " + one), 0);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role", ""), "zeltest.SampleTwo.1");
  auto role = reg::get_string(HKEY_LOCAL_MACHINE, "Software\\ZelTest\\Role", "");
  CLSID c{};
  ASSERT_EQ(CLSIDFromString(utf8_to_u16(*role).c_str(), &c), S_OK);
  ComPtr<sample::INamed> named;
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_ALL, sample::IID_INamed, named.put_void()), S_OK);
  char16_t name[8];
  ASSERT_EQ(named->GetName(name, 8), S_OK);
  EXPECT_EQ(std::u16string(name), u"two");
}

TEST_F(ComServer, RegsvrceCommandLines) {
  std::string dev = install("ZEL_SAMPLE_ONE", "quoted name.dll");
  struct Case {
    std::string cmdline;
    int code;
  } cases[] = {
      {"", 2},  // a usage error, as in every tool
      {"/s", 2},
      {"/s \\Program Files\\Brevann\\ZELCE\\missing.dll", 3},
      {"/s \\..\\escape.dll", 3},
      {"/s \"" + dev + "\"", 0},  // quotes are taken off
      {"-u -s " + dev + "  ", 0},  // trailing blanks are no part of the path
  };
  for (const auto& c : cases) EXPECT_EQ(regsvrce(c.cmdline), c.code) << c.cmdline;
  // A file that is a library but has no entry points.
  zeltest::write_text(prog_dir() / "plain.dll", "");
  EXPECT_EQ(regsvrce("/s \\Program Files\\Brevann\\ZELCE\\plain.dll"), 3);
}

TEST_F(ComServer, OnlyTheFourEntryPointsAreExported) {
  void* lib = dlopen(env("ZEL_SAMPLE_ONE").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "zel_sample_internal"), nullptr);
  // Registering a library that lies outside the machine folder has no
  // device path to write: it fails and writes nothing.
  auto reg_fn = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  EXPECT_EQ(reg_fn(), SELFREG_E_CLASS);
  EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, "zeltest.SampleOne.1"));
  dlclose(lib);
}

}  // namespace
