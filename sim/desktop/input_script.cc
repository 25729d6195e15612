// The input script (KIVO_SIM_INPUT): one happening a line. A regular file is read whole when the
// stream's clock starts; a FIFO is read on the simulation's own thread, so that it can feed the
// stream while the program runs.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/desktop/event_stream.h"

namespace kivo_sim {

namespace {

// Bounds that keep a script from spending the host's memory or time: a line, the whole script
// (a FIFO's too, counted as it is read), and the time of an event, which must be a duration the
// clock can wait for.
constexpr size_t MAX_INPUT_LINE_BYTES = 4096;
constexpr uint64_t MAX_INPUT_SCRIPT_BYTES = uint64_t{16} << 20;
constexpr uint64_t MAX_EVENT_TIME_MS = 86'400'000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t begin = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

template <typename T>
std::optional<T> number_of(std::string_view text, int base) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// The options after a key code: flags=, tag=, pid=, source=session and, for a key-down, repeat.
std::optional<std::string> read_key_options(const std::vector<std::string_view>& words,
                                            StreamItem& item) {
  bool seen_flags = false, seen_tag = false, seen_pid = false, seen_source = false;
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "repeat" && item.type == kCGEventKeyDown && !item.repeat) {
      item.repeat = true;
    } else if (word.starts_with("flags=") && !seen_flags) {
      auto flags = number_of<uint64_t>(word.substr(6), 16);
      if (!flags) return "bad flags " + quoted(word.substr(6));
      item.flags = *flags;
      seen_flags = true;
    } else if (word.starts_with("tag=") && !seen_tag) {
      auto tag = number_of<uint64_t>(word.substr(4), 16);
      if (!tag) return "bad tag " + quoted(word.substr(4));
      item.tag = static_cast<int64_t>(*tag);
      seen_tag = true;
    } else if (word.starts_with("pid=") && !seen_pid) {
      const std::string_view pid = word.substr(4);
      if (pid == "self") {
        item.pid_self = true;
      } else if (auto number = number_of<int32_t>(pid, 10)) {
        item.pid = *number;
      } else {
        return "bad pid " + quoted(pid);
      }
      seen_pid = true;
    } else if (word.starts_with("source=") && !seen_source) {
      if (word != "source=session") return "bad source " + quoted(word.substr(7));
      item.session_source = true;
      seen_source = true;
    } else {
      return "unexpected " + quoted(word);
    }
  }
  return std::nullopt;
}

}  // namespace

ScriptLine parse_script_line(std::string_view line) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.empty() || words[0].starts_with("#")) return std::monostate{};
  if (!words[0].starts_with("@")) return std::string("expected @<milliseconds> first");
  auto at = number_of<uint64_t>(words[0].substr(1), 10);
  if (!at) return "bad time " + quoted(words[0]);
  if (*at > MAX_EVENT_TIME_MS) {
    return "time " + quoted(words[0]) + " past " + std::to_string(MAX_EVENT_TIME_MS);
  }
  if (words.size() < 2) return std::string("missing event");
  ScriptItem script{*at, {}};
  StreamItem& item = script.item;
  const std::string_view event = words[1];
  if (event == "keydown" || event == "keyup") {
    if (words.size() < 3) return std::string("missing key code");
    auto code = number_of<uint16_t>(words[2], 10);
    if (!code) return "bad key code " + quoted(words[2]);
    item.kind = StreamItem::Kind::Key;
    item.from_script = true;
    item.type = event == "keydown" ? kCGEventKeyDown : kCGEventKeyUp;
    item.key_code = *code;
    if (auto error = read_key_options(words, item)) return *error;
    return script;
  }
  if (words.size() != 3) return "expected one word after " + quoted(event);
  if (event == "mousedown") {
    item.kind = StreamItem::Kind::Mouse;
    item.from_script = true;
    if (words[2] == "left") {
      item.type = kCGEventLeftMouseDown;
    } else if (words[2] == "right") {
      item.type = kCGEventRightMouseDown;
    } else if (words[2] == "other") {
      item.type = kCGEventOtherMouseDown;
    } else {
      return "bad mouse button " + quoted(words[2]);
    }
    return script;
  }
  if (event == "tap-disabled") {
    item.kind = StreamItem::Kind::TapDisabled;
    if (words[2] == "timeout") {
      item.notification = kCGEventTapDisabledByTimeout;
    } else if (words[2] == "user") {
      item.notification = kCGEventTapDisabledByUserInput;
    } else {
      return "bad reason " + quoted(words[2]);
    }
    return script;
  }
  if (event == "accessibility") {
    item.kind = StreamItem::Kind::Accessibility;
    if (words[2] != "on" && words[2] != "off") return "bad permission " + quoted(words[2]);
    item.granted = words[2] == "on";
    return script;
  }
  if (event == "secure-input") {
    item.kind = StreamItem::Kind::SecureInput;
    if (words[2] != "on" && words[2] != "off") return "bad state " + quoted(words[2]);
    item.granted = words[2] == "on";
    return script;
  }
  return "unknown event " + quoted(event);
}

namespace {

[[noreturn]] void refuse(const std::string& what) {
  // Under the lock, so that no log line is cut short by the exit.
  std::lock_guard lock(state().mutex);
  std::fprintf(stderr, "simulated desktop: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

[[noreturn]] void refuse_at(uint64_t number, const std::string& what) {
  refuse("input line " + std::to_string(number) + ": " + what);
}

void take_line(std::string_view line, uint64_t number) {
  ScriptLine parsed = parse_script_line(line);
  if (auto* error = std::get_if<std::string>(&parsed)) refuse_at(number, *error);
  if (auto* item = std::get_if<ScriptItem>(&parsed)) {
    std::lock_guard lock(state().mutex);
    stream().script.push_back(*item);
    stream().wake.notify_all();
  }
}

// Blocks on a FIFO until its writer appears and then reads as lines come.
void read_lines(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) refuse("cannot read " + path + ": " + std::strerror(errno));
  std::string line;
  line.reserve(MAX_INPUT_LINE_BYTES);
  uint64_t number = 1;
  uint64_t bytes = 0;
  for (int c; (c = std::getc(file)) != EOF;) {
    if (++bytes > MAX_INPUT_SCRIPT_BYTES) {
      refuse("input script larger than " + std::to_string(MAX_INPUT_SCRIPT_BYTES) + " bytes");
    }
    if (c == '\n') {
      take_line(line, number++);
      line.clear();
    } else if (line.size() == MAX_INPUT_LINE_BYTES) {
      refuse_at(number, "longer than " + std::to_string(MAX_INPUT_LINE_BYTES) + " bytes");
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(file)) refuse("cannot read " + path + ": " + std::strerror(errno));
  // The last line counts without its line feed.
  if (!line.empty()) take_line(line, number);
  std::fclose(file);
}

// The reader: a regular file's on the main thread, a FIFO's on a thread of its own.
void read_script(const std::string& path) {
  try {
    read_lines(path);
  } catch (const std::bad_alloc&) {
    refuse("out of memory");
  }
}

}  // namespace

void start_input_script(std::unique_lock<std::mutex>& lock) {
  static bool started = false;
  const char* path = std::getenv("KIVO_SIM_INPUT");
  if (started || path == nullptr) return;
  started = true;
  struct stat info;
  if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
    // Read whole before the times start: every event due at a moment is then waiting at that
    // moment, before anything the program posts in reply to an earlier one.
    lock.unlock();
    read_script(path);
    lock.lock();
    return;
  }
  // Detached: a FIFO whose writer never comes must not hold up the end of the process.
  std::thread([script = std::string(path)] { read_script(script); }).detach();
}

}  // namespace kivo_sim
