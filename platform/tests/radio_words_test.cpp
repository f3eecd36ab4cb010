// The words that say why the radio's interface carries nothing: a name no
// network interface of this computer has is said to be missing, not to
// have no link.
#include <gtest/gtest.h>

#include "platform/netaddr.h"

namespace {

TEST(RadioWords, AMissingInterfaceIsNotOneWithoutALink) {
  using plat::net::RadioChoice;
  using plat::net::RadioSource;
  struct Case {
    RadioChoice choice;
    const char* words;
  } cases[] = {
      {{"zelnosuch0", RadioSource::named}, "which this computer does not have"},
      {{"", RadioSource::named}, "which this computer does not have"},
      {{"lo", RadioSource::loopback}, "which has no link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.name);
    EXPECT_EQ(plat::net::why_no_link(c.choice), c.words);
  }
}

}  // namespace
