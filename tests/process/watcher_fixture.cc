/*
 * Starts a watcher child process for a test and observes it through files in a temporary
 * directory, whose paths reach the child in environment variables. Input comes from a script file
 * written up front, or from a FIFO that send() opens on its first call and the destructor closes.
 * While the child runs, the waits poll the event log; finish() ends the run and then reads the
 * report. The free functions turn logs into lists a test can compare, build scenarios for the
 * simulated system, and run watchers that are expected to end by themselves.
 */
#include "watcher_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kivo_test {

namespace {

// Besides building the map, this writes the input files or makes the FIFO, so they exist before
// the child starts.
std::map<std::string, std::string> environment(const TempDir& dir, const Watcher::Options& o,
                                               std::string& fifo) {
  // The caller's variables go in first, so the paths set below win over entries of the same name.
  std::map<std::string, std::string> env = o.env;
  env["KIVO_SIM_EVENTS"] = dir.file("events.log");
  env["KIVO_SIM_REPORT"] = dir.file("report.json");
  if (o.scenario) {
    write_file(dir.file("scenario.json"), o.scenario->dump());
    env["KIVO_SIM_DESKTOP"] = dir.file("scenario.json");
  }
  if (o.script) {
    write_file(dir.file("input.txt"), *o.script);
    env["KIVO_SIM_INPUT"] = dir.file("input.txt");
  } else {
    // The path goes back through the reference for send() to open later; with a script the
    // reference is left untouched.
    fifo = dir.file("input.fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    env["KIVO_SIM_INPUT"] = fifo;
  }
  return env;
}

std::vector<std::string> with_command(std::vector<std::string> gestures) {
  gestures.insert(gestures.begin(), "watch-shortcut");
  return gestures;
}

}  // namespace

// Members are built in the order the class declares them: dir_ and fifo_ must stay before child_,
// whose arguments use the directory and fill in the FIFO's path.
Watcher::Watcher(const Options& options)
    : child_(with_command(options.gestures), environment(dir_, options, fifo_), options.setup) {}

Watcher::~Watcher() {
  // This runs before the members are destroyed: the write end closes first, then child_ goes, and
  // dir_ last.
  if (fifo_fd_ >= 0) ::close(fifo_fd_);
}

std::optional<std::string> Watcher::read_line(std::chrono::milliseconds timeout) {
  return child_.read_line(timeout);
}

void Watcher::send(const std::string& lines) {
  // The simulation opens its end when the watcher makes its tap; until then there is no reader.
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  // Must be taken before the loop, which sets fifo_fd_: only the call that opens the FIFO pays the
  // wait below.
  const bool first = fifo_fd_ < 0;
  while (fifo_fd_ < 0) {
    // With O_NONBLOCK, opening a FIFO for writing fails at once with ENXIO while it has no reader;
    // a plain open would block past the deadline. O_CLOEXEC keeps the write end out of programs
    // executed later, which could otherwise hold the FIFO open after it is closed here.
    fifo_fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo_fd_ >= 0) break;
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("cannot open the input FIFO");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The watcher turns its tap on just after it wrote the ready line, and keys that come before
  // go on unseen, as on a Mac. Nothing outside shows that moment, and on a busy machine the two
  // steps can be far apart, so the test's first keys leave it time.
  if (first) std::this_thread::sleep_for(FIRST_KEYS_AFTER);
  size_t done = 0;
  // A non-blocking write may take only part of the bytes, so done marks where the next one goes
  // on. A full FIFO (EAGAIN) is tried again at once.
  while (done < lines.size()) {
    const ssize_t n = ::write(fifo_fd_, lines.data() + done, lines.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("cannot write the input FIFO");
    }
  }
}

std::vector<LogLine> Watcher::log() const {
  std::vector<LogLine> lines;
  std::string bytes = read_file(dir_.file("events.log"));
  // A line still being written is not there yet.
  bytes.erase(bytes.find_last_of('\n') == std::string::npos ? 0 : bytes.find_last_of('\n') + 1);
  std::istringstream text(bytes);
  std::string line;
  while (std::getline(text, line)) {
    // Only the first blank splits: "1050 pass keyup 40 flags=0x0" gives 1050 and "pass keyup 40
    // flags=0x0".
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    lines.push_back({std::stoull(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return lines;
}

bool Watcher::wait_for_log(const std::function<bool(const std::vector<LogLine>&)>& done,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so even a timeout of zero looks at the log once.
  while (!done(log())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<LogLine> Watcher::wait_for_happening(const std::string& what) const {
  std::optional<LogLine> found;
  // The result can be dropped: found is set only where the condition returns true, so it stays
  // empty on a timeout.
  wait_for_log([&](const std::vector<LogLine>& log) {
    for (const LogLine& line : log) {
      if (line.what == what) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool Watcher::wait_for_log_lines(size_t count) const {
  // At least, not exactly: the log may grow by several lines between two polls.
  return wait_for_log([count](const std::vector<LogLine>& log) { return log.size() >= count; });
}

Outcome Watcher::finish(const std::string& last) {
  if (!last.empty()) control(last);
  Outcome outcome = child_.finish();
  // Read only after the child has been finished. An empty report leaves outcome.report as it was.
  const std::string report = read_file(dir_.file("report.json"));
  if (!report.empty()) outcome.report = nlohmann::json::parse(report);
  return outcome;
}

std::string once_the_tap_is_on(const std::string& script) {
  std::istringstream in(script);
  std::string shifted;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('@')) {
      size_t digits = 0;
      // With FIRST_KEYS_AFTER at 300, "@100 keydown 40" becomes "@400 keydown 40": digits is 3, so
      // the text is taken up again after "@100".
      const uint64_t at = std::stoull(line.substr(1), &digits);
      line = '@' + std::to_string(at + static_cast<uint64_t>(FIRST_KEYS_AFTER.count())) +
             line.substr(1 + digits);
    }
    shifted += line + '\n';
  }
  return shifted;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of LogLine.
void PrintTo(const LogLine& line, std::ostream* out) { *out << '@' << line.ms << ' ' << line.what; }

std::vector<std::string> happenings(const std::vector<LogLine>& log) {
  std::vector<std::string> what;
  for (const LogLine& line : log) what.push_back(line.what);
  return what;
}

std::vector<std::string> settled_order(std::vector<std::string> happenings) {
  const auto own = [](const std::string& what) {
    return (what.starts_with("post ") || what.starts_with("pass ")) &&
           what.find(" tag=0x6b69766f") != std::string::npos;
  };
  // Any other line ends a run, so nothing moves across it. Within a run, post down, pass down,
  // post up, pass up becomes post down, post up, pass down, pass up; the partition is stable, so
  // down stays before up.
  for (auto run = happenings.begin(); run != happenings.end();) {
    if (!own(*run)) {
      ++run;
      continue;
    }
    const auto end = std::find_if_not(run, happenings.end(), own);
    std::stable_partition(run, end,
                          [](const std::string& what) { return what.starts_with("post "); });
    run = end;
  }
  return happenings;
}

std::vector<std::string> received(const std::vector<LogLine>& log) {
  std::vector<std::string> events;
  for (const LogLine& line : log) {
    // A "post " line is left out because the event shows up again as "pass " when it goes through;
    // taking both would count it twice.
    if (line.what.starts_with("pass ")) events.push_back(line.what.substr(5));
    if (line.what.starts_with("tap-post ")) events.push_back(line.what.substr(9));
  }
  return events;
}

std::optional<std::string> turn_picker_on(Watcher& watcher, const std::string& control) {
  watcher.control(control);
  std::optional<std::string> line;
  // Each round waits up to 20 ms for a line, so 500 rounds give the picker about 10 s. The first
  // line is returned whatever it says; the caller checks it.
  for (int i = 0; i < 500 && !line; ++i) {
    watcher.send("@0 keydown 18\n@0 keyup 18\n");
    line = watcher.read_line(std::chrono::milliseconds(20));
  }
  return line;
}

std::string Answer::name() const {
  return std::string(stale ? "a stale answer" : "an answer that follows") +
         (announced ? ", announced" : ", not announced") +
         (active_tap_needs_input_monitoring ? ", an active tap needs Input Monitoring"
                                            : ", an active tap needs Accessibility alone");
}

nlohmann::json Answer::scenario() const {
  // The doubled braces matter: nlohmann's json makes an object only of a list whose elements are
  // all pairs starting with a string.
  return {{"system",
           {{"trustAnswer", stale ? "stale" : "follows"},
            {"accessibilityNotification", announced},
            {"activeTapNeedsInputMonitoring", active_tap_needs_input_monitoring}}}};
}

std::vector<Answer> every_answer() {
  std::vector<Answer> answers;
  // The innermost value changes fastest: entry 0 is all false, entry 5 is stale, not announced,
  // needing Input Monitoring.
  for (const bool stale : {false, true}) {
    for (const bool announced : {false, true}) {
      for (const bool needs : {false, true}) answers.push_back({stale, announced, needs});
    }
  }
  return answers;
}

std::string SystemAnswer::name() const {
  return std::string(stamps_poster_pid ? "the system stamps the poster" : "posts keep field 41") +
         (announces_permission ? ", a change is announced" : ", a change is not announced");
}

nlohmann::json SystemAnswer::scenario() const {
  return {{"system",
           {{"stampsPosterPid", stamps_poster_pid},
            {"accessibilityNotification", announces_permission}}}};
}

size_t count(const std::vector<std::string>& lines, const std::string& what) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), what));
}

std::optional<LogLine> find(const std::vector<LogLine>& log, const std::string& what) {
  for (const LogLine& line : log) {
    if (line.what == what) return line;
  }
  return std::nullopt;
}

std::unique_ptr<Watched> start(const std::string& name, const std::vector<std::string>& gestures,
                               const std::string& script, const nlohmann::json& scenario) {
  auto run = std::make_unique<Watched>();
  run->name = name;
  // Returns without waiting for the ready line, so several can start together. The script is
  // passed on unshifted, and the trace goes to the run's own directory.
  run->watcher = std::make_unique<Watcher>(
      Watcher::Options{.gestures = gestures,
                       .scenario = scenario,
                       .script = script,
                       .env = {{"KIVO_TRACE", run->dir.file("trace.log")}}});
  return run;
}

namespace {

// When the watcher took its tap out, from its decision trace.
std::optional<uint64_t> left_at(const std::string& trace) {
  // For "12 enabled\n1530 disabled program\n" the match starts at the blank after 1530 and the
  // line feed before it is at 10, so characters 11 to 14 give 1530. The first such line counts.
  const size_t at = trace.find(" disabled program\n");
  if (at == std::string::npos) return std::nullopt;
  const size_t line_feed = trace.rfind('\n', at);
  const size_t from = line_feed == std::string::npos ? 0 : line_feed + 1;
  return std::stoull(trace.substr(from, at - from));
}

}  // namespace

Ended wait_until_it_ends(Watched& run) {
  // EXPECT, because GoogleTest's ASSERT macros need a function returning void; after a failure the
  // run is still collected.
  EXPECT_EQ(run.watcher->read_line(), READY_LINE);
  // Standard input stays open: the watcher must end by itself.
  EXPECT_TRUE(run.watcher->wait_for_exit());
  Ended ended;
  // Finishing comes before the log and the trace are read, so both are read after the run; the
  // empty string sends no "quit".
  ended.outcome = run.watcher->finish("");
  ended.log = run.watcher->log();
  ended.left_ms = left_at(read_file(run.dir.file("trace.log")));
  return ended;
}

Ended run_until_it_ends(const std::vector<std::string>& gestures, const std::string& script,
                        const nlohmann::json& scenario) {
  // Declared before the watcher and so destroyed after it: the trace's directory outlasts the
  // process that writes there.
  TempDir dir;
  const std::string trace = dir.file("trace.log");
  Watcher watcher({.gestures = gestures,
                   .scenario = scenario,
                   .script = script,
                   .env = {{"KIVO_TRACE", trace}}});
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  // Standard input stays open: the watcher must end by itself.
  EXPECT_TRUE(watcher.wait_for_exit());
  Ended ended;
  ended.outcome = watcher.finish("");
  ended.log = watcher.log();
  ended.left_ms = left_at(read_file(trace));
  return ended;
}

}  // namespace kivo_test
