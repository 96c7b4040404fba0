// The dry-run platform changes nothing outside itself: files, environment and
// child processes stay with it, and what it was asked to do is kept.
#include "platform/dry_run_platform.h"

#include <gtest/gtest.h>

#include "platform/memory_file_system.h"
#include "platform/test_platform.h"

namespace pakwash {
namespace {

// Every test here lays a DryRunPlatform over a TestPlatform, acts through the dry one and then
// looks at both. The dry side must answer as if the act had happened, while the base's files,
// variables, children and output stay as they were. Reads that the dry side has no answer of its
// own for come from the base, so the base is set up before anything is asked.
TEST(DryRunPlatform, WritesStayInMemoryOverTheBasePlatformsFiles) {
  TestPlatform base;
  MemoryFileSystem& disk = base.use_memory_files("/bbs");
  disk.put("net/LOCAL.NET", "packet");
  DryRunPlatform dry(base);

  // Nothing is written yet, so the packet comes from the base, and net/local.net finds
  // net/LOCAL.NET: names match without regard to case.
  EXPECT_EQ(dry.files().read_all("net/local.net").value, "packet");
  ASSERT_TRUE(dry.files().append("net/pakwash.log", "line\r\n").ok());
  ASSERT_TRUE(dry.files().replace_contents("net/LOCAL.NET", "washed").ok());
  EXPECT_EQ(dry.files().read_all("net/LOCAL.NET").value, "washed");

  EXPECT_EQ(disk.file_paths(), (std::vector<std::string>{"/bbs/net/LOCAL.NET"}));
  EXPECT_EQ(base.files().read_all("net/LOCAL.NET").value, "packet");
  // One change for the appended log and one for the replaced packet.
  EXPECT_EQ(dry.overlay().changes().size(), 2u);
}

TEST(DryRunPlatform, AChildIsRecordedAndDeclines) {
  TestPlatform base;
  // The base's child would exit with 0, so a nonzero code below can't have come from it.
  base.child = [](const std::vector<std::string>&) { return SpawnResult{true, 0, 0}; };
  DryRunPlatform dry(base);
  const SpawnResult result = dry.run_child({"mailbot", "-q", "P-WNETD.NET", ".0"});
  // The child counts as started, so a caller sees one that ran and refused, not one that couldn't
  // be launched.
  EXPECT_TRUE(result.started);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(dry.children, (std::vector<std::vector<std::string>>{{"mailbot", "-q", "P-WNETD.NET", ".0"}}));
  EXPECT_TRUE(base.children.empty());
}

TEST(DryRunPlatform, TheEnvironmentIsReadFromTheBaseAndChangedOnlyHere) {
  TestPlatform base;
  base.env["WWIV_NET"] = "2";
  DryRunPlatform dry(base);
  EXPECT_EQ(dry.get_env("WWIV_NET"), "2");
  dry.set_env("WNETD_IDENT", "PAKWASH");
  EXPECT_EQ(dry.get_env("WNETD_IDENT"), "PAKWASH");
  EXPECT_FALSE(base.get_env("WNETD_IDENT").has_value());
}

TEST(DryRunPlatform, NothingIsDrawnWaitedForOrWrittenOut) {
  TestPlatform base;
  // The base has a terminal and two shift keys held, so false and 0 below can't be its answers
  // passed through.
  base.terminal = true;
  base.shift = kLeftShift | kCtrl;
  DryRunPlatform dry(base);
  EXPECT_FALSE(dry.screen_is_terminal());
  EXPECT_FALSE(dry.screen_frame_due());
  EXPECT_EQ(dry.shift_state(), 0);
  dry.wait_ms(400);
  dry.write_stdout("usage");
  dry.write_stderr("Unknown parameter -x\n");
  dry.message_line("Deleted 2/0 from 'Joe' 1@10.WWIVnet");
  EXPECT_EQ(dry.waits, std::vector<unsigned>{400});
  EXPECT_TRUE(base.waits.empty());
  EXPECT_EQ(dry.out, "usage");
  EXPECT_EQ(dry.err, "Unknown parameter -x\n");
  EXPECT_TRUE(base.out.empty() && base.err.empty() && base.message_lines.empty());
  EXPECT_EQ(dry.message_lines.size(), 1u);
}

}  // namespace
}  // namespace pakwash
