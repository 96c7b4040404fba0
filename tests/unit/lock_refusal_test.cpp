// The refusals to work in a directory that another run or the tosser holds,
// in the words a run and paktool restore share.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/run/lock_refusal.h"

namespace pakwash {
namespace {

// Checks the sentence and the busy flag that directory_lock_refusal builds from who asks, the
// directory and the errno of the failed lock, and the sentence that tosser_working builds on its
// own. EWOULDBLOCK makes a refusal busy and its wording depends on the Refuser, while EACCES gives
// the reason in place of a holder. An empty directory reads as the current directory.
TEST(LockRefusal, ABusyLockNamesTheOtherRunAndTheDirectory) {
  const struct {
    Refuser who;
    std::string directory;
    std::string text;
  } cases[] = {
      {Refuser::Run, "net/", "Another run of PAKWASH is working in net/"},
      {Refuser::Restore, "net/", "a run of PAKWASH is working in net/"},
      {Refuser::Run, "", "Another run of PAKWASH is working in the current directory"},
      {Refuser::Restore, "", "a run of PAKWASH is working in the current directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LockRefusal refusal = directory_lock_refusal(c.who, c.directory, IoStatus{EWOULDBLOCK});
    EXPECT_EQ(refusal.text, c.text);
    EXPECT_TRUE(refusal.busy) << "a run ends with 75 and is tried again later";
  }
}

TEST(LockRefusal, ALockThatCanNotBeHadSaysWhyAndIsNoBusyOne) {
  for (const Refuser who : {Refuser::Run, Refuser::Restore}) {
    const LockRefusal refusal = directory_lock_refusal(who, "net/", IoStatus{EACCES});
    // The expected reason comes from IoStatus, so the test holds whatever words the system has for
    // EACCES.
    EXPECT_EQ(refusal.text, "Unable to lock net/: " + IoStatus{EACCES}.reason());
    EXPECT_FALSE(refusal.busy);
  }
}

TEST(LockRefusal, TheTosserAtWorkIsNamedWithItsSemaphore) {
  EXPECT_EQ(tosser_working("net/", "net/network2.bsy"), "network2 is working in net/ (net/network2.bsy)");
  EXPECT_EQ(tosser_working("", "network2.bsy"), "network2 is working in the current directory (network2.bsy)");
}

}  // namespace
}  // namespace pakwash
