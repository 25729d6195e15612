#include "protocol/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "protocol/reply.h"

namespace kivo {
namespace {

struct EscapeCase {
  std::string text;
  std::string literal;
};

TEST(JsonString, EscapesExactlyTheSpecifiedCharacters) {
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\r\n\t", R"("\r\n\t")"},
      {std::string("\x08\x0c\x1b\x1f", 4), R"("\u0008\u000c\u001b\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"输入框内容过长。", "\"输入框内容过长。\""},
      {"café 😀 \u2028\u2029", "\"café 😀 \u2028\u2029\""},
      // Long clean runs around escapes exercise the word-at-a-time scan.
      {"0123456789abcdef\"0123456789abcdef", R"("0123456789abcdef\"0123456789abcdef")"},
      {"abcdefg\n", R"("abcdefg\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text).str(), c.literal) << c.text;
    // The size counts the quotes and the escapes as written: "abcdefg\n" is 8 bytes of text but 11
    // of literal, 7 letters, 2 for the escape and 2 quotes.
    EXPECT_EQ(json_string_size(c.text), c.literal.size()) << c.text;
  }
}

TEST(JsonString, EveryControlCharacterHasItsEscape) {
  for (int code = 0; code < 0x20; ++code) {
    std::string expected;
    switch (code) {
      case '\n':
        expected = "\\n";
        break;
      case '\r':
        expected = "\\r";
        break;
      case '\t':
        expected = "\\t";
        break;
      default: {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
        expected = buffer;
      }
    }
    // At each position within a machine word, to reach every lane of the fast scan.
    for (size_t pad = 0; pad < 9; ++pad) {
      const std::string padding(pad, 'x');
      EXPECT_EQ(json_string(padding + static_cast<char>(code) + padding).str(),
                "\"" + padding + expected + padding + "\"")
          << "code " << code << " pad " << pad;
    }
  }
}

TEST(JsonString, PrintableAsciiAndHighBytesAreCopied) {
  std::string text;
  for (int code = 0x20; code < 0x100; ++code) {
    // The bytes from 0x80 up, in this rising order, are not valid UTF-8, so the test also requires
    // that they are copied without being checked or replaced.
    if (code != '"' && code != '\\') text.push_back(static_cast<char>(code));
  }
  EXPECT_EQ(json_string(text).str(), "\"" + text + "\"");
}

// Template pieces as they are, texts as their literals, one line feed; a text larger than the
// writer's buffer goes out whole between the pieces around it.
TEST(WriteReply, WritesThePiecesAsOneLine) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string large(200'000, 'x');
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  const CommandResult written = write_reply(
      ends[1],
      {{FAILURE_REPLY_HEAD}, json_piece("a\nb"), {R"(,"big":)"}, json_piece(large), {"}"}});
  ::close(ends[1]);
  // The reader ends only when it sees the end of the pipe, so the write end has to be closed
  // before this join, and received may be read only after it.
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(received, R"({"ok":false,"reason":"a\nb","big":")" + large + "\"}\n");
}

TEST(JsonNumber, ShortestPositionalDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {120.0, "120"},
      {900.0, "900"},
      {-25.0, "-25"},
      {1440.5, "1440.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {-1440.25, "-1440.25"},
      {123456789.125, "123456789.125"},
      // Powers of two, whose rounding interval is wider above: the correctly rounded 16 digits
      // do not read back, the next 16 digits up do.
      {0x1p-24, "0.00000005960464477539063"},
      {0x1p89, "618970019642690200000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Comparing text tells -0.0 from 0.0 and lets NaN be checked, neither of which a comparison of
  // doubles would do.
  for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.text);
  EXPECT_EQ(json_number(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(JsonNumber, ReadsBackAsTheSameValue) {
  // The last literal is 2^53 + 1, which a double cannot hold; it rounds to 9007199254740992, and
  // that is the value that has to come back.
  const double values[] = {
      1.7976931348623157e308, 2.2250738585072014e-308, 1e-5, 3.14159, 1e15, 123e20,
      9007199254740993.0};
  for (double value : values) {
    EXPECT_EQ(std::strtod(json_number(value).c_str(), nullptr), value) << json_number(value);
    EXPECT_EQ(json_number(value).find('e'), std::string::npos);
  }
}

TEST(JsonScalars, IntegersAndBooleans) {
  EXPECT_EQ(json_int(-1), "-1");
  EXPECT_EQ(json_int(481), "481");
  // The lowest int32 has no positive counterpart in 32 bits, so a conversion that negated it first
  // would overflow.
  EXPECT_EQ(json_int(INT32_MIN), "-2147483648");
  EXPECT_EQ(json_uint8(3), "3");
  EXPECT_EQ(json_bool(true), "true");
  EXPECT_EQ(json_bool(false), "false");
  EXPECT_EQ(JSON_NULL, "null");
}

}  // namespace
}  // namespace kivo
