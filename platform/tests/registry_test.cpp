// Registry store: the Win32-shaped calls' size and result rules, names
// without regard to case, enumeration orders, transactions, and two
// processes writing and enumerating one key at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "machine_fixture.h"
#include "platform/registry.h"
#include "platform/text.h"

// Checks the registry store from two sides: data written through the Win32-shaped calls is read
// back with the reg:: helpers and the other way round, so both must agree on form, size and type.
// Tests built on the fixture work in a store under root_, and StoreBelongsToTheMachine switches to
// a second root and back. Handles come from create or an open call and are closed by the test that
// got them. The last test starts four helper processes on the same root and judges them by exit
// status and by what they leave in the store.
extern char** environ;

using namespace plat;

namespace {

// Some tests count on a store that is empty at the start: NamesIgnoreCaseAndKeepIt expects exactly
// Explorer and Software under the root, and NarrowCallsCarryUtf8 expects its first create to
// report a new key.
class RegistryTest : public zeltest::MachineTest {};

// Builds REG_SZ data as the wide calls take it: UTF-16 code units plus a two-byte terminator,
// which is simply the zero fill that the copy leaves alone. The size counts bytes, so u"{1234}"
// gives (6 + 1) * 2 = 14.
std::vector<uint8_t> wide_sz(std::u16string_view s) {
  std::vector<uint8_t> b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
// After a failure the test goes on with whatever the call left in k, null at the start. The caller
// closes the handle.
HKEY create(HKEY root, const char16_t* path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  return k;
}

// Fifty characters take (50 + 1) * 2 = 102 bytes with the terminator, so a buffer of 100 bytes is
// short by just that terminator. The value must be refused whole, not cut or returned
// unterminated.
TEST_F(RegistryTest, FiftyCharacterValueDoesNotFitHundredBytes) {
  HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Brevann\\ZELCE\\Velmar");
  std::u16string fifty(50, u'x');
  auto data = wide_sz(fifty);
  ASSERT_EQ(RegSetValueEx(k, u"IPADDR", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);

  BYTE buf[200];
  // The fill marks untouched bytes: buf[0] shows that the refused call copied nothing, and
  // buf[102], the first byte after the value, shows that the successful one stopped in time.
  std::memset(buf, 0xAB, sizeof buf);
  DWORD type = 0, cb = 100;
  EXPECT_EQ(RegQueryValueEx(k, u"IPADDR", nullptr, &type, buf, &cb), ERROR_MORE_DATA);
  // On ERROR_MORE_DATA cb changes from the room offered to the room needed, so a caller can
  // allocate that much and ask again.
  EXPECT_EQ(cb, 102u);
  EXPECT_EQ(buf[0], 0xAB) << "nothing is copied into a buffer that is too small";

  cb = 102;
  EXPECT_EQ(RegQueryValueEx(k, u"IPADDR", nullptr, &type, buf, &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(cb, 102u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), fifty);
  EXPECT_EQ(buf[102], 0xAB) << "no byte past the value is written";

  // Size question without a buffer.
  cb = 0;
  EXPECT_EQ(RegQueryValueEx(k, u"IPADDR", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 102u);
  // A buffer without a size is refused.
  EXPECT_EQ(RegQueryValueEx(k, u"IPADDR", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  // Buffer and size are both usable here (cb is still 102), so the missing name alone decides the
  // result.
  EXPECT_EQ(RegQueryValueEx(k, u"IPMASK", nullptr, nullptr, buf, &cb), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);

  // The C++ helpers write the same form.
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "DNS", std::string(50, 'd')));
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Brevann\\ZELCE\\Velmar", 0, KEY_READ, &k), ERROR_SUCCESS);
  // The helper was given 50 UTF-8 bytes, yet 100 bytes are too few here as well: it must have
  // stored the wide form with its terminator.
  cb = 100;
  EXPECT_EQ(RegQueryValueEx(k, u"DNS", nullptr, nullptr, buf, &cb), ERROR_MORE_DATA);
  RegCloseKey(k);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\ZELServers\\Term", "", "fennick.Term.1"));
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\brevann\\zelce\\zelservers\\TERM", ""), "fennick.Term.1");
  EXPECT_EQ(reg::subkeys(HKEY_LOCAL_MACHINE, "software\\BREVANN\\zelce\\zelservers"),
            std::vector<std::string>{"Term"});

  ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, "Explorer", "Suspend", 1));
  // Differs from the line before in the case of both key and value name. It must overwrite the
  // data and leave the first spelling, so one value named Suspend remains, now 0.
  ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, "EXPLORER", "SUSPEND", 0));  // same value
  auto vals = reg::values(HKEY_LOCAL_MACHINE, "explorer");
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_EQ(vals[0].name, "Suspend");
  EXPECT_EQ(vals[0].as_dword(), 0u);
  // Software was never created by itself; it exists as a parent on the path of the first write.
  // The empty path names the root.
  EXPECT_EQ(reg::subkeys(HKEY_LOCAL_MACHINE, ""), (std::vector<std::string>{"Explorer", "Software"}));

  // Non-ASCII letters fold too.
  ASSERT_TRUE(reg::create_key(HKEY_CURRENT_USER, "Grüße\\Ärger"));
  EXPECT_FALSE(reg::key_exists(HKEY_CURRENT_USER, "GRÜSSE\\ärger"));  // ß has no one-letter upper case
  EXPECT_TRUE(reg::key_exists(HKEY_CURRENT_USER, "grÜße\\äRGER"));

  // The roots are separate.
  EXPECT_FALSE(reg::key_exists(HKEY_CURRENT_USER, "Explorer"));
  EXPECT_FALSE(reg::key_exists(HKEY_CLASSES_ROOT, "Explorer"));
}

// same_name and folded_name answer as the store's own lookup does: a pair
// is one name exactly when a key made under the first is found under the
// second.
TEST_F(RegistryTest, NameComparisonsAgreeWithTheStore) {
  // The table holds no expected answers; the store's own lookup supplies them. "@" and "`" differ
  // only in bit 0x20, as ASCII letter cases do, and so catch folding by that bit alone. The pair
  // starting with \xff is not valid UTF-8, and its literals are split so that the A is not read as
  // part of the hex escape.
  const std::pair<const char*, const char*> pairs[] = {
      {"Dock", "DOCK"},         {"Dock", "Dock2"},       {"a[", "A["},           {"@", "`"},
      {"Ädock", "äDOCK"},       {"Grüße", "GRÜSSE"},     {"ÿ", "Ÿ"},             {"Čas", "čAS"},
      {"Ωμέγα", "ωΜΈΓΑ"},       {"Ωμεγα", "ωΜΕΓΑ"},      {"Жук", "жУК"},         {"ё", "Ё"},
      {"\xff\xfe" "A", "\xfe\xff" "a"}, {"", ""},             {"dock", "dock "},
  };
  int n = 0;
  for (const auto& [a, b] : pairs) {
    // A parent key for each pair keeps a name made for an earlier pair, such as Dock, from being
    // found for a later one.
    const std::string key = "Names" + std::to_string(n++);
    // The x before the name keeps the key name from being empty, so the pair of empty strings can
    // be tried too.
    ASSERT_TRUE(reg::create_key(HKEY_CURRENT_USER, key + "\\x" + a));
    const bool store = reg::key_exists(HKEY_CURRENT_USER, key + "\\x" + b);
    EXPECT_EQ(reg::same_name(a, b), store) << a << " / " << b;
    EXPECT_EQ(reg::folded_name(a) == reg::folded_name(b), store) << a << " / " << b;
  }
}

// The underscore shows which way names are folded: it is 0x5F, after Z (0x5A) but before a (0x61),
// so it sorts last under upper-case order and would come first under lower-case order.
TEST_F(RegistryTest, SubkeysInNameOrderIgnoringCase) {
  for (const char* n : {"beta", "Alpha", "gamma", "_under", "Zeta", "ALPHA2", "a"})
    ASSERT_TRUE(reg::create_key(HKEY_LOCAL_MACHINE, std::string("Order\\") + n));
  // Upper-case order: A < ALPHA < ALPHA2 < BETA < GAMMA < ZETA < _UNDER.
  std::vector<std::string> want = {"a", "Alpha", "ALPHA2", "beta", "gamma", "Zeta", "_under"};
  EXPECT_EQ(reg::subkeys(HKEY_LOCAL_MACHINE, "Order"), want);

  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Order", 0, KEY_READ, &k), ERROR_SUCCESS);
  std::vector<std::string> got;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    // cch goes in as the buffer's room with the terminator and comes back as the length without
    // it, so it must be set again in every round. Left alone, the 1 returned for "a" would be the
    // room offered for "Alpha".
    DWORD cch = 64;
    LONG e = RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    // The only normal way out, as the loop has no bound of its own. Any other error stops the test
    // at the ASSERT below.
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    EXPECT_EQ(cch, u16_len(name));
    got.push_back(u16_to_utf8(name));
  }
  EXPECT_EQ(got, want);
  // A name buffer one character short (no room for the terminator).
  char16_t small[6];
  DWORD cch = 6;  // "ALPHA2" needs 7
  // Index 2 is ALPHA2 in the order checked above.
  EXPECT_EQ(RegEnumKeyEx(k, 2, small, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 7;
  char16_t fit[7];
  EXPECT_EQ(RegEnumKeyEx(k, 2, fit, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 6u);
  RegCloseKey(k);
}

// Five writes to three names leave three values. Rewriting in another case changes the data but
// neither the place nor the spelling, so the order stays Zulu, alpha, Mike.
TEST_F(RegistryTest, ValuesInCreationOrderRewriteKeepsPlace) {
  const char* key = "Software\\Brevann\\Dova Client Manager\\Settings\\Operations";
  ASSERT_TRUE(reg::set_string(HKEY_CURRENT_USER, key, "Zulu", "1"));
  ASSERT_TRUE(reg::set_dword(HKEY_CURRENT_USER, key, "alpha", 2));
  ASSERT_TRUE(reg::set_string(HKEY_CURRENT_USER, key, "Mike", "3"));
  ASSERT_TRUE(reg::set_dword(HKEY_CURRENT_USER, key, "ALPHA", 20));  // rewrite, other type kept in place
  ASSERT_TRUE(reg::set_string(HKEY_CURRENT_USER, key, "zulu", "10"));
  // Reads the store anew at each call, so the same lambda serves before and after the deletion.
  auto names = [&] {
    std::vector<std::string> n;
    for (auto& v : reg::values(HKEY_CURRENT_USER, key)) n.push_back(v.name);
    return n;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Zulu", "alpha", "Mike"}));
  EXPECT_EQ(reg::get_string(HKEY_CURRENT_USER, key, "ZULU"), "10");
  EXPECT_EQ(reg::get_dword(HKEY_CURRENT_USER, key, "Alpha"), 20u);

  // A value deleted and made again goes to the end.
  ASSERT_TRUE(reg::delete_value(HKEY_CURRENT_USER, key, "zulu"));
  ASSERT_TRUE(reg::set_string(HKEY_CURRENT_USER, key, "Zulu", "again"));
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Mike", "Zulu"}));

  // RegEnumValue walks the same order and keeps the size rules.
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"software\\brevann\\dova client manager\\settings\\operations", 0,
                         KEY_READ, &k),
            ERROR_SUCCESS);
  char16_t name[100];
  // With a null data pointer, a cb of 0 is a size question and not a buffer that is too small: the
  // call succeeds and reports the 4 bytes of the DWORD.
  DWORD cch = 100, type = 0, cb = 0;
  EXPECT_EQ(RegEnumValue(k, 0, name, &cch, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"alpha");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(cb, 4u);
  BYTE data[16];
  // Both counts were overwritten by the call before and have to state the buffers' room again.
  cch = 100;
  cb = 16;
  EXPECT_EQ(RegEnumValue(k, 2, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 12u - 0u + 0u) << "\"again\" as UTF-16 with terminator";
  cch = 100;
  cb = 4;
  EXPECT_EQ(RegEnumValue(k, 2, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 12u);
  cch = 100;
  EXPECT_EQ(RegEnumValue(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // nkeys starts at 9 so that the 0 expected below can only come from the call.
  DWORD nkeys = 9, nvals = 0, maxname = 0, maxdata = 0;
  EXPECT_EQ(RegQueryInfoKey(k, &nkeys, nullptr, &nvals, &maxname, &maxdata), ERROR_SUCCESS);
  EXPECT_EQ(nkeys, 0u);
  EXPECT_EQ(nvals, 3u);
  // Counted in characters without a terminator, for "alpha", while maxdata counts bytes with one:
  // "again" takes (5 + 1) * 2 = 12, more than the DWORD's 4.
  EXPECT_EQ(maxname, 5u);
  EXPECT_EQ(maxdata, 12u);
  RegCloseKey(k);
}

TEST_F(RegistryTest, DefaultValueAndTypes) {
  HKEY k = create(HKEY_CLASSES_ROOT, u"fennick.Term.1\\CLSID");
  auto d = wide_sz(u"{1234}");
  // A null name, the helpers' "" and u"" all reach the same unnamed value of the key.
  ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, d.data(), static_cast<DWORD>(d.size())), ERROR_SUCCESS);
  EXPECT_EQ(reg::get_string(HKEY_CLASSES_ROOT, "fennick.term.1\\clsid", ""), "{1234}");
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueEx(k, u"", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, d.size());

  uint32_t n = 0xDEADBEEF;
  EXPECT_EQ(RegSetValueEx(k, u"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4), ERROR_SUCCESS);
  // Size and type are checked on writing: three bytes cannot be a REG_DWORD, and type 99 is
  // refused although its data is well formed.
  EXPECT_EQ(RegSetValueEx(k, u"Short", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(k, u"Odd", 0, 99, reinterpret_cast<BYTE*>(&n), 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::get_dword(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "n"), 0xDEADBEEFu);
  EXPECT_EQ(reg::get_string(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "n"), std::nullopt) << "typed store";

  std::vector<uint8_t> bin = {0, 1, 2, 0xFF};
  ASSERT_TRUE(reg::set_binary(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "B", bin));
  EXPECT_EQ(reg::get_binary(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "b"), bin);
  // Data of no length is a valid value and reads back as zero bytes.
  ASSERT_TRUE(reg::set_binary(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "Empty", {}));
  EXPECT_EQ(reg::get_binary(HKEY_CLASSES_ROOT, "fennick.Term.1\\CLSID", "Empty"), std::vector<uint8_t>{});
  RegCloseKey(k);
}

TEST_F(RegistryTest, NarrowCallsCarryUtf8) {
  HKEY k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  const char* home = "C:\\Kavadropper é";
  // The narrow calls count UTF-8 bytes, terminator included. The é takes two, so the path is 17
  // bytes and the size 18, where the wide form would be 34.
  ASSERT_EQ(RegSetValueExA(k, "HomeDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(home),
                           static_cast<DWORD>(strlen(home) + 1)),
            ERROR_SUCCESS);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "software\\brevann\\sancor", "homedir"), home);
  char buf[100];
  DWORD cb = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "HOMEDIR", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, home);
  EXPECT_EQ(cb, strlen(home) + 1);
  cb = 3;
  EXPECT_EQ(RegQueryValueExA(k, "HomeDir", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, strlen(home) + 1);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\brevann\\SANCOR", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, &disp),
            ERROR_SUCCESS);
  // The path differs from the first create in case only, so no second key may be made.
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  char name[20];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "HomeDir");
  RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeysAndHandles) {
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\G1\\Terminals\\00:a0", "Name", "t"));
  ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\G1", "IsActive", 1));
  // g stays open on G1 while its parent Groups is deleted, to show what becomes of a handle whose
  // key has gone.
  HKEY g;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevann\\sancor\\Groups\\G1", 0, KEY_READ, &g),
            ERROR_SUCCESS);
  // Starts as a non-null value so that the check below proves a failed open sets the handle to
  // null.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);

  // Takes the whole tree below Groups with it, unlike the Win32 call of this name, which refuses a
  // key that has subkeys.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"software\\brevann\\SANCOR\\groups"), ERROR_SUCCESS);
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\G1\\Terminals"));
  EXPECT_TRUE(reg::key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor"));
  DWORD cb = 4;
  BYTE b[4];
  EXPECT_EQ(RegQueryValueEx(g, u"IsActive", nullptr, nullptr, b, &cb), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueEx(g, u"IsActive", 0, REG_DWORD, b, 4), ERROR_KEY_DELETED);
  // A key made again with the same name is a new key; the old handle stays dead.
  ASSERT_TRUE(reg::create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\G1"));
  EXPECT_EQ(RegQueryValueEx(g, u"IsActive", nullptr, nullptr, b, &cb), ERROR_KEY_DELETED);
  // A handle to a deleted key still has to be closed, and closing it succeeds once; from then on
  // it is an invalid handle and no longer one to a deleted key.
  EXPECT_EQ(RegCloseKey(g), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(g), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(g, u"x", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);

  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Nope"), ERROR_FILE_NOT_FOUND);
  // An empty path means the root itself.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED) << "a root stays";
  EXPECT_EQ(RegDeleteValue(HKEY_LOCAL_MACHINE, u"nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(reg::delete_key(HKEY_LOCAL_MACHINE, "Nope"));
}

TEST_F(RegistryTest, BatchIsAllOrNothing) {
  reg::Batch ok;
  ok.set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "IPADDR", "10.0.0.2")
      .set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "IPMASK", "255.255.255.0");
  ASSERT_EQ(ok.commit(), ERROR_SUCCESS);

  reg::Batch bad;
  // The faulty step, a REG_DWORD of three bytes, stands between two good ones. Neither the new
  // IPADDR before it nor the key after it may show up, and the error surfaces at commit.
  bad.set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "IPADDR", "10.9.9.9")
      .set(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", reg::Value{"DNS", REG_DWORD, {1, 2, 3}})
      .create_key(HKEY_LOCAL_MACHINE, "Software\\Other");
  EXPECT_EQ(bad.commit(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "IPADDR"), "10.0.0.2");
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "Software\\Other"));
}

TEST_F(RegistryTest, StoreBelongsToTheMachine) {
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "M", "who", "first"));
  EXPECT_TRUE(std::filesystem::exists(root_ / ".machine" / "registry.db"));
  auto other = zeltest::make_temp_dir("machine2");
  // From here on the reg:: calls work on the other machine's store. The root is set back before
  // that folder is removed, and the last read shows that the second write did not reach the first
  // store.
  plat::set_machine_root(other);
  EXPECT_FALSE(reg::key_exists(HKEY_LOCAL_MACHINE, "M"));
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "M", "who", "second"));
  plat::set_machine_root(root_);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "m", "WHO"), "first");
  std::filesystem::remove_all(other);
}

// Plain TEST without the fixture: split_root is given only strings here, so no machine is set up.
TEST(RegistryPaths, SplitRoot) {
  HKEY r = nullptr;
  std::string p;
  ASSERT_TRUE(reg::split_root("hkey_local_machine\\Software\\X", r, p));
  EXPECT_EQ(r, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(p, "Software\\X");
  // A root with nothing after it must leave the path empty, and p still holds "Software\\X" from
  // the call before.
  ASSERT_TRUE(reg::split_root("HKCU", r, p));
  EXPECT_EQ(r, HKEY_CURRENT_USER);
  EXPECT_EQ(p, "");
  ASSERT_TRUE(reg::split_root("HKEY_CLASSES_ROOT\\CLSID", r, p));
  EXPECT_EQ(r, HKEY_CLASSES_ROOT);
  // A well-formed name is not enough: a root outside the known ones is refused, as is empty text.
  EXPECT_FALSE(reg::split_root("HKEY_USERS\\x", r, p));
  EXPECT_FALSE(reg::split_root("", r, p));
}

// Two processes write one key in batches while two processes enumerate it;
// every snapshot must show one whole batch (all values equal).
TEST_F(RegistryTest, TwoProcessesWriteAndEnumerateWithoutTornReads) {
  // The path of the helper program comes from the environment, and without it the test fails
  // rather than being skipped.
  const char* helper = std::getenv("ZEL_REG_STRESS");
  ASSERT_NE(helper, nullptr);
  std::vector<pid_t> pids;
  auto spawn = [&](const char* mode, const char* id) {
    // A copy for each call, because argv needs writable characters. It only has to last until
    // posix_spawn returns, as the child has its own copy of the arguments by then.
    std::string r = root_.string();
    std::vector<char*> argv = {const_cast<char*>(helper), const_cast<char*>(mode), r.data(), const_cast<char*>(id),
                               nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, helper, nullptr, nullptr, argv.data(), environ), 0);
    // Reached only when the start succeeded, since a failed ASSERT returns from the lambda, so the
    // loop below waits for real children only.
    pids.push_back(pid);
  };
  spawn("write", "1");
  spawn("write", "2");
  spawn("read", "1");
  spawn("read", "2");
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A helper ended by a signal fails the test just as a non-zero exit code does.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "helper " << pid << " status " << st;
  }
  // Read only after every helper has ended, so no writer can still change the count.
  auto vals = reg::values(HKEY_LOCAL_MACHINE, "Stress\\Key");
  ASSERT_EQ(vals.size(), 10u);
}

}  // namespace
