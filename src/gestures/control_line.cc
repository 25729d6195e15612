/*
 * Decodes UTF-8 byte by byte and matches each line against the commands without keeping the line.
 * Checked code points go to take_code_point, which trims white space and stores no more than a
 * command's length; end_line then judges the line and resets the scanner. A line that has already
 * failed is still read to its line feed, so its rest is not taken for a new line.
 */
#include "gestures/control_line.h"

#include <string_view>

#include "base/utf8.h"

namespace kivo {

namespace {

constexpr std::string_view QUIT_LINE = "quit";
constexpr std::string_view PICKER_ON_LINE = "picker:on";
constexpr std::string_view PICKER_OFF_LINE = "picker:off";
// The longest command; a trimmed line longer than this is ignored.
constexpr size_t LONGEST_COMMAND = PICKER_OFF_LINE.size();

}  // namespace

std::optional<ControlLine> ControlLineScanner::feed(unsigned char byte) {
  if (byte == '\n') return end_line();
  // Set even for a bad byte, so that finish reports an unfinished line; after a line feed it is
  // false and finish gives nothing.
  started_ = true;
  if (not_utf8_) return std::nullopt;
  if (needed_ == 0) {
    low_ = 0x80;
    high_ = 0xBF;
    if (byte < 0x80) {
      take_code_point(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      needed_ = 1;
      code_ = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      needed_ = 2;
      code_ = byte & 0x0Fu;
      if (byte == 0xE0) low_ = 0xA0;   // no overlong forms
      if (byte == 0xED) high_ = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      needed_ = 3;
      code_ = byte & 0x07u;
      if (byte == 0xF0) low_ = 0x90;
      if (byte == 0xF4) high_ = 0x8F;  // nothing above U+10FFFF
    } else {
      not_utf8_ = true;
    }
    return std::nullopt;
  }
  if (byte < low_ || byte > high_) {
    not_utf8_ = true;
    return std::nullopt;
  }
  // Only the byte right after the lead byte can have a narrower range. E2 82 AC builds 0x2, 0x82,
  // then 0x20AC.
  low_ = 0x80;
  high_ = 0xBF;
  code_ = (code_ << 6) | (byte & 0x3Fu);
  if (--needed_ == 0) take_code_point(code_);
  return std::nullopt;
}

std::optional<ControlLine> ControlLineScanner::finish() {
  if (!started_) return std::nullopt;
  return end_line();
}

void ControlLineScanner::take_code_point(uint32_t code) {
  if (no_match_) return;
  if (is_unicode_white_space(code)) {
    // White space before the word is dropped; after it, it is only noted, since it may be
    // trailing: "quit " still matches, "quit x" fails at the x.
    if (!word_.empty()) space_after_ = true;
    return;
  }
  // Every command is ASCII: a word with white space inside, a long word or any other character
  // is no command.
  if (space_after_ || code >= 0x80 || word_.size() == LONGEST_COMMAND) {
    no_match_ = true;
    word_.clear();
    return;
  }
  word_.push_back(static_cast<char>(code));
}

ControlLine ControlLineScanner::end_line() {
  ControlLine line = ControlLine::Ignored;
  // Tested first, so bad UTF-8 outranks a failed match; a sequence cut off by the line end counts
  // as bad too.
  if (not_utf8_ || needed_ != 0) {
    line = ControlLine::NotUtf8;
  } else if (!no_match_ && word_ == QUIT_LINE) {
    line = ControlLine::Quit;
  } else if (!no_match_ && word_ == PICKER_ON_LINE) {
    line = ControlLine::PickerOn;
  } else if (!no_match_ && word_ == PICKER_OFF_LINE) {
    line = ControlLine::PickerOff;
  }
  *this = ControlLineScanner();
  return line;
}

}  // namespace kivo
