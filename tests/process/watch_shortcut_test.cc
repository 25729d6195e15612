// watch-shortcut reports faulty gesture options before it touches the system.
#include <gtest/gtest.h>

#include "harness.h"

namespace kivo_test {
namespace {

// Several cases hold two faults to pin which one is reported: with --modes=hold:Nope given before
// --invoke=double:Cmd+Space, the error names Cmd, so the invoke gesture is checked first whatever
// the order of the options.
TEST(WatchShortcut, GestureErrorsEndTheRunBeforeAnythingElse) {
  const struct {
    std::vector<std::string> args;
    // Compared with the whole of standard error, line feed included; the faulty part is echoed
    // unchanged, so "Ctrl + Space" is reported as "Ctrl " with its blank.
    std::string err;
  } cases[] = {
      {{}, "at least one native gesture is required\n"},
      {{"--invoke", "invoke=hold:Space", "--Invoke=hold:Space", "hold:Space"},
       "at least one native gesture is required\n"},
      {{"--invoke="}, "invalid gesture: \n"},
      {{"--modes=hold"}, "invalid gesture: hold\n"},
      {{"--invoke=Hold:Space", "--modes=hold:Nope"}, "unsupported gesture type: Hold\n"},
      {{"--modes=hold:Nope", "--invoke=double:Cmd+Space"}, "unsupported modifier: Cmd\n"},
      {{"--invoke=hold:Space", "--invoke=double:Foo+Bar"}, "unsupported modifier: Foo\n"},
      {{"--invoke=double:Ctrl + Space"}, "unsupported modifier: Ctrl \n"},
      {{"--modes=hold:Space:x"}, "unsupported key: Space:x\n"},
      {{"--invoke=hold:Space", "--invoke=\xFF"}, "command-line argument is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"watch-shortcut"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run({.args = args});
    // back() on an empty vector is undefined, so the case without options needs a label of its
    // own.
    const std::string shown = c.args.empty() ? "(no options)" : c.args.back();
    EXPECT_EQ(outcome.status, 1) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
    // Indexing a report that is not an object would throw; this ends the test first, leaving later
    // cases unrun.
    ASSERT_TRUE(outcome.report.is_object()) << shown;
    EXPECT_EQ(outcome.report["calls"], nlohmann::json::array()) << shown;
    EXPECT_TRUE(released_everything(outcome.report)) << shown;
  }
}

TEST(WatchShortcut, EarlierOccurrencesAreNeverParsed) {
  // Faulty first texts followed by valid ones: start-up goes on past the gestures, whatever it
  // then meets.
  const Outcome outcome =
      run({.args = {"watch-shortcut", "--invoke=nonsense",
                    "--modes=", "--invoke=double:Control+KeyK", "--modes=hold:Space"}});
  // These fragments cover the gesture errors expected in the test above; the status is left
  // unchecked because start-up may still fail for another reason.
  for (const char* gesture_error : {"invalid gesture", "unsupported", "at least one"}) {
    EXPECT_EQ(outcome.err.find(gesture_error), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace kivo_test
