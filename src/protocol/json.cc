#include "protocol/json.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/shortest_decimal.h"
#include "base/standard_streams.h"
#include "protocol/output.h"

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)
#include <emmintrin.h>
#endif

namespace kivo {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The escape of one byte, or an empty view when the byte stands for itself. Only ASCII bytes
// are ever escaped, so a multi-byte character is copied unchanged.
std::string_view escape_of(unsigned char byte, char (&scratch)[6]) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return {};
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = HEX_DIGITS[byte >> 4];
  scratch[5] = HEX_DIGITS[byte & 0xF];
  return {scratch, 6};
}

// Where the run of bytes that need no escape, from `i` on, ends; a byte at a time, for what is
// left after the last whole block.
size_t clean_tail(const char* data, size_t i, size_t size) {
  while (i < size) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') break;
    ++i;
  }
  return i;
}

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)

// Length of the leading run of bytes that need no escape, sixteen bytes at a time.
size_t clean_prefix(const char* data, size_t size) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  size_t i = 0;
  while (size - i >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Unsigned chunk <= 0x1F exactly where max(chunk, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, last_control), last_control);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
  return clean_tail(data, i, size);
}

#else

// True when one of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'.
inline bool word_needs_escape(uint64_t word) {
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  const uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
  return (below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) != 0;
}

// Length of the leading run of bytes that need no escape, a machine word at a time.
size_t clean_prefix(const char* data, size_t size) {
  size_t i = 0;
  while (size - i >= 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word_needs_escape(word)) break;
    i += 8;
  }
  return clean_tail(data, i, size);
}

#endif

// Hands `emit` the JSON literal of `text`, quotes included, as runs copied unchanged and
// escapes; every writer of a literal goes through here.
template <typename Emit>
void emit_json_string(std::string_view text, Emit&& emit) {
  emit(std::string_view("\""));
  char scratch[6];
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = clean_prefix(text.data() + i, text.size() - i);
    emit(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    emit(escape_of(static_cast<unsigned char>(text[i]), scratch));
    ++i;
  }
  emit(std::string_view("\""));
}

}  // namespace

size_t json_string_size(std::string_view text) {
  size_t size = 0;
  emit_json_string(text, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

JsonText json_string(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  emit_json_string(text, [&](std::string_view piece) { literal.append(piece); });
  return JsonText(std::move(literal));
}

namespace {

// Gathers a reply line in a fixed buffer and hands it to the descriptor a buffer at a time.
// After a write fails for good, nothing more is written and the failure is kept.
class ReplyWriter {
 public:
  explicit ReplyWriter(int fd) : fd_(fd) {}

  void write(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      flush();
      if (bytes.size() > sizeof buffer_) {
        send(bytes);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void write_json_string(std::string_view text) {
    emit_json_string(text, [&](std::string_view piece) { write(piece); });
  }

  CommandResult finish() {
    flush();
    if (error_ != 0) return fail(os_error(error_));
    return {};
  }

 private:
  void flush() {
    send(std::string_view(buffer_, used_));
    used_ = 0;
  }

  void send(std::string_view bytes) {
    if (error_ != 0) return;
    if (const Result<void, int> sent = write_all(fd_, bytes); !sent) {
      error_ = sent.error();
    }
  }

  int fd_;
  char buffer_[1 << 16];
  size_t used_ = 0;
  int error_ = 0;
};

}  // namespace

CommandResult write_reply(int fd, std::initializer_list<ReplyPiece> pieces) {
  // Straight to the descriptor, past stdio, whose buffered writes give up on a full pipe.
  ReplyWriter writer(fd);
  for (const ReplyPiece& piece : pieces) {
    if (piece.as_json_string) {
      writer.write_json_string(piece.bytes);
    } else {
      writer.write(piece.bytes);
    }
  }
  writer.write("\n");
  return writer.finish();
}

CommandResult print_reply(std::initializer_list<ReplyPiece> pieces) {
  // Put on /dev/null at start, so that no file took its place: the reply would go nowhere.
  if (standard_stream_was_closed(STDOUT_FILENO)) return fail(os_error(EBADF));
  return write_reply(STDOUT_FILENO, pieces);
}

CommandResult print_failure_reply(std::string_view reason) {
  return print_reply({{FAILURE_REPLY_HEAD}, json_piece(reason), {"}"}});
}

std::string_view json_bool(bool value) { return value ? "true" : "false"; }

std::string json_int(int32_t value) { return std::to_string(value); }

std::string json_uint8(uint8_t value) { return std::to_string(value); }

std::string json_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const std::string digits = positional(shortest_decimal(std::fabs(value)));
  return value < 0 ? "-" + digits : digits;
}

}  // namespace kivo
