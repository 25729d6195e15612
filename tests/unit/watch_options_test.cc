#include "gestures/watch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/arg_cursor.h"

namespace kivo {
namespace {

TEST(WatchOptions, LastOccurrenceWinsAndOtherElementsAreIgnored) {
  const struct {
    std::vector<const char*> args;
    // Unset means no element began with `--invoke=`; that prefix alone gives an empty text.
    std::optional<std::string> invoke;
    std::optional<std::string> modes;
  } cases[] = {
      {{}, {}, {}},
      {{"--invoke=", "--modes="}, "", ""},
      {{"--invoke=hold:Space", "--invoke=double:Space"}, "double:Space", {}},
      {{"--modes=a", "--invoke=b", "--modes=c"}, "b", "c"},
      {{"--invoke", "invoke=x", "--Invoke=x", "--modes", "-modes=x", "x"}, {}, {}},
      {{"--invoke=--modes=x"}, "--modes=x", {}},
      {{"--modes=--invoke=x"}, {}, "--invoke=x"},
  };
  for (const auto& c : cases) {
    // With no elements data() may be null, so the count of 0 has to end the reading.
    ArgCursor args(static_cast<int>(c.args.size()), c.args.data());
    Result<WatchOptions, CommandError> options = read_watch_options(args);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->invoke_text, c.invoke);
    EXPECT_EQ(options->modes_text, c.modes);
    EXPECT_FALSE(args.next().value().has_value());  // every element was taken
  }
}

TEST(WatchOptions, AnElementThatIsNotUtf8EndsTheRun) {
  // 0xC3 opens a two-byte character that is cut short; the valid element before it does not save
  // the result.
  const char* argv[] = {"--invoke=hold:Space", "--modes=\xC3"};
  ArgCursor args(2, argv);
  Result<WatchOptions, CommandError> options = read_watch_options(args);
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error().text, INVALID_ARGUMENT_TEXT);
}

}  // namespace
}  // namespace kivo
