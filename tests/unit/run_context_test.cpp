// The run context is one object for one run: made in place, never copied or
// moved, since the platform, the log, the check file and the walk hold its
// members by address; a test starts afresh by assignment.
#include "app/run/run_context.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/test_platform.h"

namespace pakwash {
namespace {

TEST(RunContext, IsNeitherCopiedNorMovedIntoAnother) {
  // A second context made from the first would draw, log and wait through
  // what still points into the first one.
  EXPECT_FALSE(std::is_copy_constructible_v<RunContext>);
  EXPECT_FALSE(std::is_move_constructible_v<RunContext>);
  EXPECT_FALSE(std::is_copy_assignable_v<RunContext>);
}

TEST(RunContext, StartedAfreshByAssignmentItKeepsTheCellsThePlatformDrawsFrom) {
  for (const Dialect dialect : {Dialect::Dos, Dialect::Os2}) {
    SCOPED_TRACE(dialect == Dialect::Dos ? "DOS" : "OS/2");
    TestPlatform platform;
    RunContext run(platform, dialect);
    run.screen.init_vmem();
    run.screen.put_cell(0, 0, 'x', 0x0700);
    run = RunContext{platform, dialect};
    EXPECT_EQ(platform.attached, &run.screen.vmem);
    EXPECT_EQ(run.screen.cell_char(0, 0), 0) << "the fresh run's cells";
    EXPECT_FALSE(run.screen.before_wait_hook);
    EXPECT_FALSE(run.screen.screen_catch_up);
  }
}

}  // namespace
}  // namespace pakwash
