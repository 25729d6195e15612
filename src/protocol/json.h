// JSON values rendered as the bytes of a reply line: string literals, numbers, the words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// A complete JSON string literal, quotes and escapes included. Inserted into a template as is.
class JsonText {
 public:
  explicit JsonText(std::string literal) : literal_(std::move(literal)) {}
  std::string_view view() const { return literal_; }
  const std::string& str() const { return literal_; }

 private:
  std::string literal_;
};

// The JSON string literal of a UTF-8 text. Never fails.
JsonText json_string(std::string_view text);

// Bytes the literal of `text` will take, so that a reply can reserve its size exactly.
size_t json_string_size(std::string_view text);

// Length of the leading run of bytes that a JSON string literal holds as they are.
size_t json_unescaped_prefix(const char* data, size_t size);

// The escape of one byte, or an empty view when the byte stands for itself. Only ASCII bytes
// are ever escaped, so a multi-byte character is copied unchanged.
std::string_view json_escape(unsigned char byte, char (&scratch)[6]);

// Hands `emit` the JSON literal of `text`, quotes included, as runs copied unchanged and
// escapes; every writer of a literal goes through here.
template <typename Emit>
void emit_json_string(std::string_view text, Emit&& emit) {
  emit(std::string_view("\""));
  char scratch[6];
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = json_unescaped_prefix(text.data() + i, text.size() - i);
    emit(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    emit(json_escape(static_cast<unsigned char>(text[i]), scratch));
    ++i;
  }
  emit(std::string_view("\""));
}

std::string_view json_bool(bool value);
inline constexpr std::string_view JSON_NULL = "null";
std::string json_int(int32_t value);
std::string json_uint8(uint8_t value);
// Shortest digits that read back as the same double, positional, never an exponent; "-0" for
// negative zero; NaN, inf and -inf as those words.
std::string json_number(double value);

}  // namespace kivo
