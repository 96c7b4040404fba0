#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/messages.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

class MemoryReport : public testing::RunFixture {
 protected:
  // Runs body, which must end the run, and gives its exit status. An
  // allocation that failed where no screen is known is reported on the run's
  // screen, as the driver reports it where it catches it.
  ProgramExit exit_of(const std::function<void()>& body) {
    try {
      try {
        body();
      } catch (const MemoryExhausted& exhausted) {
        report_exhausted_memory(run.screen, exhausted);
      }
    } catch (const ProgramExit& exit) {
      return exit;
    }
    ADD_FAILURE() << "the run went on";
    return ProgramExit{-1};
  }
  int status_of(const std::function<void()>& body) { return exit_of(body).status; }
};

std::string report(const std::string& second_line) {
  return "\aA memory allocation error has occured, attempting to \n" + second_line +
         "\nExiting and leaving original net file unchanged.\n\n  (6-second pause...)\n";
}

// The report once said "malloc 0 bytes for 'the pass'" for any failure. It
// gives the size and purpose where the caller knows them, and the stage of
// the run where nobody does.
TEST_F(MemoryReport, NamesTheSizeAndPurposeOrTheStage) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string second_line;
  } cases[] = {
      {"a buffer too large to have", [] { (void)safe_buffer(SIZE_MAX, "msg text (for strip/copy)"); },
       "malloc 18446744073709551615 bytes for 'msg text (for strip/copy)'."},
      {"an allocation of known size that fails",
       [] { (void)safe_allocate(4098, "WriteMsg", []() -> std::vector<std::uint8_t> { throw std::bad_alloc(); }); },
       "malloc 4098 bytes for 'WriteMsg'."},
      {"size unknown, in a stage",
       [this] {
         run.stage.set("reading the profile");
         memory_exhausted_in_stage(run.screen, run.stage);
       },
       "malloc (unknown) bytes while reading the profile."},
      {"size unknown, before any stage", [this] { memory_exhausted_in_stage(run.screen, run.stage); },
       "malloc (unknown) bytes while running."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(Dialect::Dos);
    platform.terminal = true;
    platform.err.clear();
    platform.waits.clear();
    const ProgramExit exit = exit_of(c.fail);
    EXPECT_EQ(exit.status, 10);
    EXPECT_EQ(platform.err, report(c.second_line));
    EXPECT_EQ(platform.waits, std::vector<unsigned>{6000});
    EXPECT_EQ(std::string(exit.reason.data()), "A memory allocation error has occured, attempting to " + c.second_line);
  }
}

// The six-second pause is for an operator at the screen: off a terminal
// (cron, a script) and under --quiet no one reads it, and the run ends at
// once with the same four lines.
TEST_F(MemoryReport, PausesOnlyWhereSomeoneWatchesTheScreen) {
  struct Case {
    const char* name;
    bool terminal;
    bool quiet;
    std::vector<unsigned> waits;
  } cases[] = {
      {"on a terminal", true, false, {6000}},
      {"off a terminal", false, false, {}},
      {"on a terminal, --quiet", true, true, {}},
      {"off a terminal, --quiet", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(Dialect::Dos);
    platform.terminal = c.terminal;
    run.screen.quiet_run = c.quiet;
    platform.err.clear();
    platform.waits.clear();
    EXPECT_EQ(status_of([] { (void)safe_buffer(SIZE_MAX, "dupe ring"); }), 10);
    EXPECT_EQ(platform.err, report("malloc 18446744073709551615 bytes for 'dupe ring'."));
    EXPECT_EQ(platform.waits, c.waits);
    run.screen.quiet_run = false;
  }
}

TEST_F(MemoryReport, AStageEndsWithItsScopeUnlessMemoryRanOutInIt) {
  {
    RunStage outer(run.stage, "starting up");
    {
      RunStage inner(run.stage, "reading the profile");
      EXPECT_STREQ(run.stage.text(), "reading the profile");
    }
    EXPECT_STREQ(run.stage.text(), "starting up");
  }
  EXPECT_STREQ(run.stage.text(), "running");

  // A real allocation failure deep in a stage, caught where the driver
  // catches it: the report names the stage it happened in.
  const int status = status_of([this] {
    try {
      RunStage outer(run.stage, "starting up");
      RunStage inner(run.stage, "walking the packet");
      testing::FailingAllocations no_memory(5001);
      std::string body(5000, 'x');
      ADD_FAILURE() << "the allocation worked";
    } catch (const std::bad_alloc&) {
      memory_exhausted_in_stage(run.screen, run.stage);
    }
  });
  EXPECT_EQ(status, 10);
  EXPECT_EQ(platform.err, report("malloc (unknown) bytes while walking the packet."));

  enter(Dialect::Dos);
  EXPECT_STREQ(run.stage.text(), "running") << "the next run starts without a stage";
}

}  // namespace
}  // namespace pakwash
