// The reply on a standard output that is slow, full, gone or missing: it arrives whole, or the
// run fails with the system's text and status 1; never a cut reply with a success status.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// A field far larger than a pipe holds.
json two_million_unit_field() {
  return field_scenario({{"value", {{"repeat", {"a", 2'000'000}}}}});
}

TEST(ReplyOutput, ANonBlockingPipeReadOnlyLaterGetsTheWholeReply) {
  TempDir dir;
  write_file(dir.file("scenario.json"), two_million_unit_field().dump());
  Child child({"ax-capture"}, {{"KIVO_SIM_DESKTOP", dir.file("scenario.json")}},
              {.non_blocking_stdout = true});
  // The parent is busy elsewhere: by now the helper has long found the pipe full.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out.size(), captured("full-text", std::string(2'000'000, 'a')).size());
  EXPECT_TRUE(outcome.out == captured("full-text", std::string(2'000'000, 'a')));
}

TEST(ReplyOutput, AnOutputThatFailsForGoodFailsTheRun) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    ChildSetup setup;
    int code;
  } cases[] = {
      {"a full device", {"health"}, {.stdout_file = "/dev/full"}, ENOSPC},
      {"no standard output", {"health"}, {.stdout_closed = true}, EBADF},
      {"a full device, capture", {"ax-capture"}, {.stdout_file = "/dev/full"}, ENOSPC},
  };
  for (const auto& c : cases) {
    const Outcome outcome =
        run({.args = c.args, .scenario = hello_world_selected(), .setup = c.setup});
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.err, os_error_line(c.code)) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

TEST(ReplyOutput, AParentThatStopsReadingMidReplyFailsTheRun) {
  TempDir dir;
  write_file(dir.file("scenario.json"), two_million_unit_field().dump());
  Child child({"ax-capture"}, {{"KIVO_SIM_DESKTOP", dir.file("scenario.json")},
                               {"KIVO_SIM_REPORT", dir.file("report.json")}});
  // The reply cannot fit in the pipe, so the helper is still writing it when the parent goes.
  child.close_stdout();
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, os_error_line(EPIPE));
  EXPECT_TRUE(released_everything(json::parse(read_file(dir.file("report.json")))));
}

}  // namespace
}  // namespace kivo_test
