// Control lines: exact words after trimming Unicode white space; any other UTF-8 is ignored and
// anything that is not UTF-8 stops the watcher.
#include "gestures/control_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

std::vector<ControlLine> scan(const std::string& input) {
  ControlLineScanner scanner;
  std::vector<ControlLine> lines;
  for (char c : input) {
    if (auto line = scanner.feed(static_cast<unsigned char>(c))) lines.push_back(*line);
  }
  if (auto line = scanner.finish()) lines.push_back(*line);
  return lines;
}

TEST(ControlLine, RecognisesTheThreeWordsAndIgnoresTheRest) {
  using L = ControlLine;
  const struct {
    std::string input;
    std::vector<ControlLine> lines;
  } cases[] = {
      {"", {}},
      {"quit\n", {L::Quit}},
      {"quit", {L::Quit}},
      {"quit\r\n", {L::Quit}},
      {" \t quit \t\r\n", {L::Quit}},
      {"\xC2\xA0quit\xE2\x80\x83\xE3\x80\x80\n", {L::Quit}},  // no-break, em and ideographic
      {"\x0B\x0C\xC2\x85quit\xE2\x80\xA8\n", {L::Quit}},
      {"picker:on\npicker:off\n", {L::PickerOn, L::PickerOff}},
      {"Quit\nQUIT\nquit now\nquit:\nquitt\nqu it\n", {6, L::Ignored}},
      {"picker:onn\npicker:of\npicker: on\n\n   \n", {5, L::Ignored}},
      {"quit\xC2\xA0x\n", {L::Ignored}},
      {"\xE2\x80\x8Bquit\n", {L::Ignored}},  // a zero-width space is not white space
      {"qu\rit\n", {L::Ignored}},
      {"\xFF\n", {L::NotUtf8}},
      {"quit\xC0\xAF\n", {L::NotUtf8}},             // overlong
      {"\xED\xA0\x80quit\n", {L::NotUtf8}},         // a surrogate
      {"\xF4\x90\x80\x80\n", {L::NotUtf8}},         // above U+10FFFF
      {"\xE3\x80\nquit\n", {L::NotUtf8, L::Quit}},  // cut short by the line feed
      {"quit\xE3\x80", {L::NotUtf8}},               // cut short by the end of input
      {"\xFF" + std::string(100000, 'x') + "\nquit\n", {L::NotUtf8, L::Quit}},
      {std::string(1 << 20, ' ') + "picker:on" + std::string(1 << 20, '\t') + "\n", {L::PickerOn}},
      {std::string(1 << 20, 'q') + "\n", {L::Ignored}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.input), c.lines) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace kivo
