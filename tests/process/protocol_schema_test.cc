// The protocol schema and its validator, which every other process test relies on: each
// specified shape passes, each near miss is refused, and a refused line fails the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "protocol_check.h"

namespace kivo_test {
namespace {

// One request to the validator: `protocol_mismatch` joins the two members with a tab and ends them
// with a line feed, then waits for a single answer.
struct Line {
  std::string command;
  // Holds no line feed of its own: the validator would see two requests where the test reads one
  // answer, and later checks would get the answers of earlier ones. The `\n` in the raw strings
  // below is a backslash and an n, a JSON escape, so it is harmless.
  std::string line;
};

TEST(ProtocolSchema, EverySpecifiedShapeMatches) {
  // Values sit at the edges on purpose: `select` with 1 and 9, whose neighbours 0 and 10 are
  // refused in the next test, a pid of 0, an empty `textAfter`, and bounds that are negative zero,
  // fractional, very small or very large but written without an exponent.
  const Line lines[] = {
      {"health", R"({"ok":true,"protocol":1,"version":"0.2.0","platform":"macos"})"},
      {"permissions", R"({"accessibility":true,"inputMonitoring":false})"},
      {"ax-capture", R"({"ok":true,"kind":"selection","pid":4242,"text":"world"})"},
      {"ax-capture", R"({"ok":true,"kind":"full-text","pid":0,"text":" a\"\\\n\u001b😀漢 "})"},
      {"ax-capture", R"({"ok":false,"reason":"accessibility not granted","bundleId":"a b/ü"})"},
      {"ax-capture", R"({"ok":false,"reason":"输入焦点已变化，请重新触发。"})"},
      {"ax-replace", R"({"ok":true,"textAfter":""})"},
      {"ax-replace", R"({"ok":false,"reason":"field is a password field"})"},
      {"foreground-display",
       R"({"app":"a.b-c_D9","coordinateSpace":"dip","bounds":{"x":80,"y":60,"width":1024,"height":768}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"dip","bounds":{"x":-0,"y":-25.5,"width":0.00000015,"height":1000000000000000000000}})"},
      {"watch-shortcut", R"({"event":"ready","protocol":1,"editorHistory":false})"},
      {"watch-shortcut", R"({"event":"invoke"})"},
      {"watch-shortcut", R"({"event":"modes"})"},
      {"watch-shortcut", R"({"event":"select","number":1})"},
      {"watch-shortcut", R"({"event":"select","number":9})"},
      {"watch-shortcut", R"({"event":"cancel"})"},
      {"watch-shortcut", R"({"event":"pointer"})"},
  };
  // Only the answer "ok" becomes nullopt, so a validator that cannot start fails here too, and the
  // printed value then holds its reason.
  for (const Line& l : lines)
    EXPECT_EQ(protocol_mismatch(l.command, l.line), std::nullopt) << l.line;
}

// Any answer but "ok" counts as a refusal here, even that the validator could not answer. The test
// therefore has meaning only beside EverySpecifiedShapeMatches, which shows that the same
// validator accepts good lines.
TEST(ProtocolSchema, NearMissesAreRefused) {
  // Keep each line close to an accepted one, so that the intended difference is what gets it
  // refused. The framing cases that need real bytes (`\r`, `\xFF`, `\t`) are ordinary literals,
  // because a raw string would pass the backslash on as text.
  const Line lines[] = {
      // Members missing, added, out of order, or of the wrong command.
      {"health", R"({"ok":true,"protocol":1,"version":"0.2.0"})"},
      {"health", R"({"ok":true,"protocol":1,"version":"0.2.0","platform":"macos","extra":1})"},
      {"health", R"({"ok":true,"version":"0.2.0","protocol":1,"platform":"macos"})"},
      {"health", R"({"ok":true,"protocol":2,"version":"0.2.0","platform":"macos"})"},
      {"health", R"({"ok":true,"protocol":1,"version":"0.2","platform":"macos"})"},
      {"permissions", R"({"ok":true,"accessibility":true,"inputMonitoring":true})"},
      {"permissions", R"({"accessibility":1,"inputMonitoring":true})"},
      {"ax-capture", R"({"ok":true,"kind":"Selection","pid":1,"text":"a"})"},
      {"ax-capture", R"({"ok":true,"kind":"selection","pid":-1,"text":"a"})"},
      {"ax-capture", R"({"ok":true,"kind":"selection","pid":1,"text":"a","reason":"b"})"},
      {"ax-capture", R"({"ok":false,"bundleId":"a","reason":"b"})"},
      {"ax-capture", R"({"ok":"false","reason":"b"})"},
      {"ax-replace", R"({"ok":false,"reason":"b","bundleId":"a"})"},
      {"ax-replace", R"({"ok":true,"textAfter":null})"},
      {"foreground-display",
       R"({"app":"a b","coordinateSpace":"dip","bounds":{"x":0,"y":0,"width":1,"height":1}})"},
      {"foreground-display",
       R"({"app":")" + std::string(129, 'a') +
           R"(","coordinateSpace":"dip","bounds":{"x":0,"y":0,"width":1,"height":1}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"px","bounds":{"x":0,"y":0,"width":1,"height":1}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"dip","bounds":{"x":NaN,"y":0,"width":1,"height":1}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"dip","bounds":{"x":inf,"y":0,"width":1,"height":1}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"dip","bounds":{"x":0,"y":0,"width":0,"height":1}})"},
      {"foreground-display",
       R"({"app":null,"coordinateSpace":"dip","bounds":{"y":0,"x":0,"width":1,"height":1}})"},
      {"watch-shortcut", R"({"event":"ready","protocol":1})"},
      {"watch-shortcut", R"({"event":"select","number":0})"},
      {"watch-shortcut", R"({"event":"select","number":10})"},
      {"watch-shortcut", R"({"event":"select","number":"2"})"},
      {"watch-shortcut", R"({"event":"hold"})"},
      {"watch-shortcut", R"({"event":"invoke","event":"invoke"})"},
      {"watch-shortcut", R"({"ok":true,"protocol":1,"version":"0.2.0","platform":"macos"})"},
      // Framing: blanks between tokens, a carriage return, a byte order mark, two values, bytes
      // that are not UTF-8, a raw control character inside a string.
      {"watch-shortcut", R"({"event": "invoke"})"},
      {"watch-shortcut", "{\"event\":\"invoke\"}\r"},
      {"watch-shortcut", "\xEF\xBB\xBF{\"event\":\"invoke\"}"},
      {"watch-shortcut", R"({"event":"invoke"}{"event":"invoke"})"},
      {"ax-replace", "{\"ok\":true,\"textAfter\":\"\xFF\"}"},
      {"ax-replace", "{\"ok\":true,\"textAfter\":\"a\tb\"}"},
  };
  for (const Line& l : lines)
    EXPECT_NE(protocol_mismatch(l.command, l.line), std::nullopt) << l.line;
}

// Held to the union of every shape, a command's line would pass with another command's reply.
TEST(ProtocolSchema, ALineOfACommandThatTheSchemaDoesNotNameIsRefused) {
  // The reply has the members of an accepted `ax-capture` failure, in the same order, so the
  // command's name is what gets it refused.
  for (const std::string command : {"inspect-focus", "capture", "no-such-command"}) {
    // Comparing the whole text tells this refusal from one about the line's shape, or from a
    // validator that has ended.
    EXPECT_EQ(protocol_mismatch(command, R"({"ok":false,"reason":"b","bundleId":"a"})"),
              "the schema names no lines of `" + command + "` ($defs/commands/$defs)");
  }
}

TEST(ProtocolSchema, ALineThatDoesNotMatchFailsTheTest) {
  // The macro catches the failure so that this test passes, and demands exactly one non-fatal
  // failure containing the given text.
  EXPECT_NONFATAL_FAILURE(expect_protocol_line("health", R"({"ok":true})"),
                          "a line of `health` does not match the protocol");
  // The first line is valid and adds nothing; the rest, `{"ev`, has no line feed and gives the one
  // failure expected. An invalid first line would make two, and the macro would fail.
  EXPECT_NONFATAL_FAILURE(expect_protocol_lines("watch-shortcut", "{\"event\":\"invoke\"}\n{\"ev"),
                          "wrote a line without its line feed");
}

}  // namespace
}  // namespace kivo_test
