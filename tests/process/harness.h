// Runs the built kivo-native as the parent does, on a scenario of the simulated desktop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/standalone/files.h"

// Defined where the tests run under AddressSanitizer or ThreadSanitizer, which map far more
// address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIVO_TEST_SANITIZED 1
#endif
#endif

namespace kivo_test {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;          // exit status, or -1 when the process did not exit normally
  nlohmann::json report;    // null when none was written
  nlohmann::json scenario;  // the scenario file after the run; null when there was none
  std::string events;       // the watcher's event log, when the run kept one
  // From the start of the process to the moment it was seen to have ended (within a few
  // milliseconds); zero when it did not end by itself.
  std::chrono::steady_clock::duration elapsed{};
};

// A pipe whose ends a child does not inherit beyond its standard streams; false on failure.
bool open_pipe(int fds[2]);

void write_file(const std::string& path, const std::string& bytes);

// What a child gets besides its arguments and environment.
struct ChildSetup {
  // Standard input is a pipe that the test writes, unless this names a file to read instead.
  std::string stdin_file;
  bool non_blocking_stdin = false;  // the pipe made non-blocking, as a parent may share it
  bool stdin_closed = false;        // no descriptor 0 at all
  // Standard output is a pipe that the test reads, unless one of these says otherwise.
  bool non_blocking_stdout = false;  // the pipe made non-blocking, as a parent may make it
  // The pipe already full when the child starts, as when the parent reads late: its first write
  // waits until the test reads. The test never sees the filler.
  bool stdout_full = false;
  std::string stdout_file;     // a file opened for writing instead, such as /dev/full
  bool stdout_closed = false;  // no descriptor 1 at all
  // The most address space the child may map, in bytes; 0 for no limit.
  uint64_t address_space_limit = 0;
  // The largest file the child may write, in bytes (RLIMIT_FSIZE); 0 for no limit.
  uint64_t file_size_limit = 0;
};

// A running kivo-native with pipes on its three standard streams. Every line it writes on
// standard output is checked against the protocol schema as the test reads it; a line that does
// not match fails the test.
class Child {
 public:
  // `env` is added to the environment, from which every KIVO_SIM_ variable and every variable
  // that `env` sets were removed first.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const ChildSetup& setup = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Makes the pipe of standard output hold only `bytes` (at least a page), so that a parent that
  // does not read fills it soon. False where the system does not let a pipe be resized.
  [[nodiscard]] bool set_stdout_pipe_size(int bytes);
  // Also reads what standard output and standard error have ready, so that a child writing
  // while the test writes never waits.
  void write_stdin(const std::string& bytes);
  void close_stdin();
  // Closes the test's end of standard output, as a parent that has gone away.
  void close_stdout();
  // The next line of standard output without its line feed, or nothing if none came in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the process to end without reading its outputs, as a parent that reads only
  // later; false if it has not ended within the timeout. finish() then reports its status.
  [[nodiscard]] bool wait_for_exit(std::chrono::milliseconds timeout);
  // Closes standard input, reads both outputs to their end and waits for the exit; kills the
  // process if it has not ended within the timeout. Standard output already returned by
  // read_line is not repeated.
  Outcome finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void pump(int timeout_ms);

  std::string command_;     // the command word, which decides the reply's shape
  size_t filler_left_ = 0;  // bytes of stdout_full's filler still to be dropped
  pid_t pid_ = -1;
  std::optional<int> exit_status_;  // set once the process was waited for
  std::chrono::steady_clock::time_point started_, ended_;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_;
};

struct Invocation {
  std::vector<std::string> args;           // after the program path
  std::optional<nlohmann::json> scenario;  // none: the built-in demo desktop
  std::string scenario_bytes;              // used instead of `scenario` when not empty
  std::string input;                       // standard input, closed after it
  std::map<std::string, std::string> env;  // more variables
  ChildSetup setup = {};
};

// Runs one invocation to its end with a report, and reads the report and the scenario back.
Outcome run(const Invocation& invocation);

// Success when a run's report shows that the run released every object it was given and
// nothing more (liveObjects 0, overReleases 0); otherwise what is wrong.
::testing::AssertionResult released_everything(const nlohmann::json& report);

// Success when the run ended with status 0, wrote nothing on standard error and released
// everything (released_everything); otherwise what is wrong, with what it wrote on standard
// error.
::testing::AssertionResult exited_cleanly(const Outcome& outcome);

// What a run writes on standard error for a failure the system reported with this error number:
// "Broken pipe (os error 32)" and a line feed.
inline std::string os_error_line(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")\n";
}

// The path of the binary under test.
std::string kivo_native_path();

}  // namespace kivo_test
