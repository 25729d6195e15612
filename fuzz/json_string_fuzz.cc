// json_string: the literal parses back to exactly the input, stays on one line, and escapes
// exactly the specified characters (checked against a plain one-character-at-a-time escaper).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/require.h"
#include "protocol/json.h"

namespace {

using kivo_fuzz::require;

std::string reference_escape(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // Six characters and the closing NUL take seven of the eight bytes.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The parser below accepts only UTF-8, so other input could not make the round trip.
  if (!kivo::is_valid_utf8(text)) return 0;
  const std::string literal = kivo::json_string(text).str();
  require(literal == reference_escape(text));
  require(literal.find('\n') == std::string::npos && literal.find('\r') == std::string::npos);
  require(kivo::json_string_size(text) == literal.size());
  // With exceptions turned off, a failed parse gives a discarded value; is_string() must therefore
  // come first, since get() on a non-string would throw.
  const auto parsed = nlohmann::json::parse(literal, nullptr, false);
  require(parsed.is_string() && parsed.get<std::string>() == text);
  return 0;
}
