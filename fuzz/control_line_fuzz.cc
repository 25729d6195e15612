// The control-line reader over any stream of bytes, against a plain reading of its rules: lines
// end at a line feed; a line that is not UTF-8 stops the watcher; otherwise it is trimmed of
// Unicode white space and "quit" stops it, "picker:on" and "picker:off" set the picker and every
// other line is ignored; the end of input stops it, after a last line without a line feed.
// The scanner must stop at the same byte, for the same reason, with the same picker changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz/require.h"
#include "gestures/control_line.h"

namespace {

using kivo::ControlLine;
using kivo_fuzz::require;

enum class Stop { Quit, NotUtf8, EndOfInput };

struct Reading {
  std::vector<bool> picker;  // every change, in order
  Stop stop = Stop::EndOfInput;
  size_t read = 0;  // bytes read when it stopped
  bool operator==(const Reading&) const = default;
};

Reading reference(std::string_view input) {
  Reading reading;
  size_t at = 0;
  while (at < input.size()) {
    const size_t feed = input.find('\n', at);
    const size_t end = feed == std::string_view::npos ? input.size() : feed;
    const std::string_view line = input.substr(at, end - at);
    at = feed == std::string_view::npos ? input.size() : feed + 1;
    reading.read = at;
    if (!kivo::is_valid_utf8(line)) {
      reading.stop = Stop::NotUtf8;
      return reading;
    }
    const std::string_view word = kivo::trim_unicode_white_space(line);
    if (word == "quit") {
      reading.stop = Stop::Quit;
      return reading;
    }
    if (word == "picker:on" || word == "picker:off") reading.picker.push_back(word == "picker:on");
  }
  reading.read = input.size();
  return reading;
}

// False when the line stops the reader.
bool take(ControlLine line, Reading& reading) {
  switch (line) {
    case ControlLine::Quit:
      reading.stop = Stop::Quit;
      return false;
    case ControlLine::NotUtf8:
      reading.stop = Stop::NotUtf8;
      return false;
    case ControlLine::PickerOn:
    case ControlLine::PickerOff:
      reading.picker.push_back(line == ControlLine::PickerOn);
      return true;
    case ControlLine::Ignored:
      return true;
  }
  std::abort();
}

Reading scanned(std::string_view input) {
  kivo::ControlLineScanner scanner;
  Reading reading;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto line = scanner.feed(static_cast<unsigned char>(input[i]));
    if (line) require(input[i] == '\n');
    if (line && !take(*line, reading)) {
      reading.read = i + 1;
      return reading;
    }
  }
  if (const auto line = scanner.finish()) take(*line, reading);
  reading.read = input.size();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  require(scanned(input) == reference(input));
  return 0;
}
