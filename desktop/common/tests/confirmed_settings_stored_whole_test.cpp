// Settings a user confirms, stored in the program's profile as one change:
// all of them with no box, or, when one of them cannot be made (a password
// that cannot be sealed), none of them, the store as it was and the box
// with the program's caption, the text and the cause below it.
#include <gtest/gtest.h>

#include <functional>

#include "program_fixture.h"
#include "profile.h"

using namespace zeltest;

namespace {

constexpr const char* kProgram = "Settings Test";

class ConfirmedSettings : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    SetProgramProfile("Brevann", kProgram);
  }
  static std::string stored() {
    const CProfile p("Brevann", kProgram);
    const auto data = p.GetProfileBinary("Settings", "Password");
    return p.GetProfileString("Settings", "Address", "(none)") + " " +
           std::to_string(p.GetProfileInt("Settings", "Port", -1)) + " " +
           (data ? std::string(data->begin(), data->end()) : "(none)");
  }
  // Address, port and password, refused with `refusal` when it is given.
  static std::function<void(CProfileValues&)> fill(const char* refusal = nullptr) {
    return [=](CProfileValues& values) {
      values.String("Settings", "Address", "10.0.0.9").Int("Settings", "Port", 2121);
      if (refusal) values.Refuse(refusal);
      else values.Binary("Settings", "Password", {'s', 'e', 'a', 'l'});
    };
  }
};

TEST_F(ConfirmedSettings, AllOfThemAreStoredAndNothingIsSaid) {
  EXPECT_TRUE(StoreProgramSettings(fill(), "Caption"));
  EXPECT_EQ(stored(), "10.0.0.9 2121 seal");
  EXPECT_EQ(boxes(), "");
}

TEST_F(ConfirmedSettings, OneThatCannotBeMadeKeepsAllOutAndTheBoxSaysWhy) {
  ASSERT_TRUE(CProfile("Brevann", kProgram).WriteProfileString("Settings", "Address", "10.0.0.1"));
  const std::string before = stored();
  struct Case {
    const char* what;
    std::function<bool()> store;
    std::string box;  // caption, text, as logged
  } cases[] = {
      {"the usual text", [] { return StoreProgramSettings(fill("cannot seal"), "Caption"); },
       "\tCaption\tUnable to save settings\\n(cannot seal)\t"},
      {"a text of the caller's",
       [] { return StoreProgramSettings(fill("no key"), "Other", "Unable to save the server"); },
       "\tOther\tUnable to save the server\\n(no key)\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t logged = boxes().size();
    EXPECT_FALSE(c.store());
    EXPECT_EQ(stored(), before);
    EXPECT_NE(boxes().find(c.box, logged), std::string::npos) << boxes().substr(logged);
  }
}

}  // namespace
