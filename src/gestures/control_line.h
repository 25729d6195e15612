// Control lines from the parent, recognised byte by byte so that a line of any length takes
// constant memory: "quit", "picker:on" and "picker:off", compared exactly after the line end and
// the Unicode white space at both ends are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

enum class ControlLine : uint8_t { Quit, PickerOn, PickerOff, Ignored, NotUtf8 };

class ControlLineScanner {
 public:
  // Takes the next byte of input; gives the line that a line feed completes.
  std::optional<ControlLine> feed(unsigned char byte);
  // At the end of input: the last line when it had no line feed.
  std::optional<ControlLine> finish();

 private:
  void take_code_point(uint32_t code);
  ControlLine end_line();

  bool started_ = false;  // a byte of the current line was read
  bool not_utf8_ = false;
  bool no_match_ = false;     // the trimmed line can no longer be a command
  bool space_after_ = false;  // white space followed the first word
  std::string word_;          // the trimmed line so far, while it can still match
  // The UTF-8 sequence in progress.
  int needed_ = 0;
  uint32_t code_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;  // allowed range of the next byte
};

}  // namespace kivo
