// A running watcher on the simulated desktop: its control lines, its input stream (a FIFO the
// test writes to, or a script file written up front), its event log and its report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace kivo_test {

inline const std::string READY_LINE = R"({"event":"ready","protocol":1,"editorHistory":false})";
// The event log's mark of an event that carries the watcher's own tag.
inline const std::string TAG = " tag=0x6b69766f";

// One line of the event log: milliseconds since the run loop started, and the happening.
struct LogLine {
  uint64_t ms = 0;
  std::string what;
};
// So that a failed check shows the log with its times.
void PrintTo(const LogLine& line, std::ostream* out);

// Generous: the waits end as soon as the condition holds, and sanitizer builds are slow.
inline constexpr std::chrono::milliseconds PATIENCE{15000};
// How long after the FIFO opens the test's first keys wait for the tap to be on.
inline constexpr std::chrono::milliseconds FIRST_KEYS_AFTER{300};

// How long the simulated system waits for a tap's callback before it gives up on the tap. A key
// that waited at a tap nobody serviced is this late or more.
inline constexpr uint64_t TAP_TIMEOUT_MS = 1000;
// Room for a busy machine and the sanitizer builds, far below TAP_TIMEOUT_MS.
inline constexpr uint64_t LAG_MS = 400;
static_assert(LAG_MS < TAP_TIMEOUT_MS / 2);

class Watcher {
 public:
  struct Options {
    std::vector<std::string> gestures;       // the arguments after watch-shortcut
    std::optional<nlohmann::json> scenario;  // none: the demo desktop
    std::optional<std::string> script;       // a script file; none: a FIFO fed by send()
    std::map<std::string, std::string> env;  // further variables of the watcher's environment
    ChildSetup setup = {};
  };
  explicit Watcher(const Options& options);
  ~Watcher();

  // The next line on standard output, or nothing in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = PATIENCE);
  // Writes control bytes to standard input.
  void control(const std::string& bytes) { child_.write_stdin(bytes); }
  // Appends lines to the input FIFO.
  void send(const std::string& lines);
  std::vector<LogLine> log() const;
  // Waits until the log satisfies the condition; false if it did not in time.
  bool wait_for_log(const std::function<bool(const std::vector<LogLine>&)>& done,
                    std::chrono::milliseconds timeout = PATIENCE) const;
  // Waits until the log holds `count` lines in all.
  bool wait_for_log_lines(size_t count) const;
  // Waits until the log holds a line with exactly this happening; gives it.
  std::optional<LogLine> wait_for_happening(const std::string& what) const;
  // See Child.
  [[nodiscard]] bool set_stdout_pipe_size(int bytes) { return child_.set_stdout_pipe_size(bytes); }
  [[nodiscard]] bool wait_for_exit(std::chrono::milliseconds timeout = PATIENCE) {
    return child_.wait_for_exit(timeout);
  }
  // Ends the run: writes `last` (if any), closes standard input and collects everything.
  Outcome finish(const std::string& last = "quit\n");

 private:
  TempDir dir_;
  std::string fifo_;
  int fifo_fd_ = -1;
  Child child_;
};

// The script with every time made later by FIRST_KEYS_AFTER. A script file's clock starts as the
// tap is made, and the tap is on only once the ready line is written: on a busy machine the keys
// a test means the watcher to see could otherwise come before, and go on unseen.
std::string once_the_tap_is_on(const std::string& script);

// Writes the control bytes, whose last line shows the picker, then presses 1 until the picker
// selects with it (until the line is obeyed, 1 passes as an ordinary key); gives the line the
// watcher wrote, or nothing if it wrote none in time.
std::optional<std::string> turn_picker_on(Watcher& watcher,
                                          const std::string& control = "picker:on\n");

// The happenings (of the event log or the decision trace) with each run of the watcher's own
// posts and their passes put in one order, posts first: a keystroke posted from outside the
// callback may pass its key-down while its key-up is being posted.
std::vector<std::string> settled_order(std::vector<std::string> happenings);

// The log's happenings without their times.
std::vector<std::string> happenings(const std::vector<LogLine>& log);
// What the application receives: every event the tap passes or posts at its place, in order.
std::vector<std::string> received(const std::vector<LogLine>& log);

// --- Runs under the simulated system's answers where macOS's is unknown -------------------

// How AXIsProcessTrusted answers, whether a change of the permission is announced, and which
// permissions an active tap needs.
struct Answer {
  bool stale;      // AXIsProcessTrusted keeps its first answer
  bool announced;  // a change of the permission posts the notification
  bool active_tap_needs_input_monitoring;
  std::string name() const;
  nlohmann::json scenario() const;
};
std::vector<Answer> every_answer();

// Who stamps the poster's pid, and whether a change of the permission is announced.
struct SystemAnswer {
  bool stamps_poster_pid;
  bool announces_permission;
  std::string name() const;
  nlohmann::json scenario() const;
};
inline const SystemAnswer EVERY_ANSWER[] = {
    {true, true}, {true, false}, {false, true}, {false, false}};

// How many of the lines are exactly this; the first log line with this happening.
size_t count(const std::vector<std::string>& lines, const std::string& what);
std::optional<LogLine> find(const std::vector<LogLine>& log, const std::string& what);

// One watcher with its decision trace; several run side by side, each in real time.
struct Watched {
  std::string name;
  TempDir dir;
  std::unique_ptr<Watcher> watcher;
};
std::unique_ptr<Watched> start(const std::string& name, const std::vector<std::string>& gestures,
                               const std::string& script, const nlohmann::json& scenario);

// A watcher that ended by itself: its outcome, its log, and when it took its tap out (read from
// its decision trace, on the log's clock: the event log shows no program's disabling of a tap
// that the system disabled already).
struct Ended {
  Outcome outcome;
  std::vector<LogLine> log;
  std::optional<uint64_t> left_ms;
};
// Reads the ready line, then waits until the watcher ends by itself.
Ended wait_until_it_ends(Watched& run);
// Runs one watcher with its trace until it ends by itself.
Ended run_until_it_ends(const std::vector<std::string>& gestures, const std::string& script,
                        const nlohmann::json& scenario);

}  // namespace kivo_test
