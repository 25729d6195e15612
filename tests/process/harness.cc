/*
 * Starts the helper as a child process with pipes on its standard streams and collects what it
 * writes and how it ends. A Child makes its pipes and forks under one lock; afterwards pump moves
 * waiting output into two buffers, from which read_line takes single lines and finish the rest. A
 * descriptor of -1 means closed and a pid_ of -1 means there is no process left to wait for, and
 * the methods rely on both. For the usual test, run writes the scenario to a temporary directory,
 * runs a child to its end and reads the report back.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "protocol_check.h"

extern char** environ;

namespace kivo_test {

namespace {

// The message is built from errno, so the tested call must be the last one that could have set it.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Takes the descriptor by reference and marks it -1, so closing twice does nothing and cannot hit
// a number the system has since given to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Held while a child's pipes are made and it is forked: tests may start children from several
// threads at once (the fault sweeps), and a child forked between a pipe's making and its
// FD_CLOEXEC would hold that pipe open, so that its reader never saw the end.
std::mutex& start_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// macOS has no pipe2; children are started one at a time (under start_lock in Child), so no
// fork comes between the two calls.
bool open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  // The flag is not copied by dup2, so the child's standard streams survive execve while the
  // original pipe ends close by themselves.
  return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

std::string kivo_native_path() { return KIVO_NATIVE_PATH; }

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  if (!file) throw std::runtime_error("cannot write " + path);
}

Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const ChildSetup& setup)
    : command_(args.empty() ? "" : args.front()) {
  // Held until the fork has returned, covering the time in which a pipe exists without its
  // close-on-exec flag.
  std::unique_lock starting(start_lock());
  start_protocol_validator();
  // A write to a child that has gone then fails with EPIPE, which write_stdin handles, instead of
  // ending the test process. An ignored signal stays ignored across execve, so the helper starts
  // with it ignored too.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  check(open_pipe(in) && open_pipe(out) && open_pipe(err), "pipe");
  if (setup.non_blocking_stdin) check(::fcntl(in[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  if (setup.stdout_full) {
    // Non-blocking only while filling, so that a full pipe ends the loops with EAGAIN instead of
    // hanging. A pipe of 65536 bytes takes 16 writes of 4096, and filler_left_ ends at 65536.
    check(::fcntl(out[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
    const std::string filler(4096, ' ');
    ssize_t n;
    while ((n = ::write(out[1], filler.data(), filler.size())) > 0) {
      filler_left_ += static_cast<size_t>(n);
    }
    // Room for less than a page refuses a page but may take a smaller write: fill it to the end.
    while (::write(out[1], filler.data(), 1) == 1) ++filler_left_;
    check(errno == EAGAIN, "filling standard output");
    // Blocking again, since the child shares this setting: its first write should wait for the
    // reader.
    check(::fcntl(out[1], F_SETFL, 0) == 0, "fcntl");
  }
  // Has to follow the filling, whose last step clears the flag. The test's reading end has its own
  // flags and stays blocking.
  if (setup.non_blocking_stdout) check(::fcntl(out[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  if (setup.non_blocking_stdin) check(::fcntl(in[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string name(variable.substr(0, variable.find('=')));
    // Dropping the names that env sets avoids two entries for one variable, where it would be
    // unclear which one the helper sees.
    if (!name.starts_with("KIVO_SIM_") && !env.contains(name)) environment.emplace_back(variable);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not grow or change from here
  // until execve; the same holds for argv_storage below.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = kivo_native_path();
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // All the strings are ready before this point. Other threads may be running, and after a fork an
  // allocation in the child could wait for a lock whose holder does not exist there.
  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (setup.stdin_closed) ::close(0);
    if (!setup.stdin_file.empty()) {
      const int file = ::open(setup.stdin_file.c_str(), O_RDONLY);
      // Leaves without running the test program's exit handlers or flushing its copied buffers;
      // the test sees status 127.
      if (file < 0) ::_exit(127);
      ::dup2(file, 0);
      ::close(file);
    }
    if (!setup.stdout_file.empty()) {
      const int file = ::open(setup.stdout_file.c_str(), O_WRONLY);
      if (file < 0) ::_exit(127);
      ::dup2(file, 1);
      ::close(file);
    } else if (setup.stdout_closed) {
      ::close(1);
    }
    // Both limits are set in the child alone and last through execve. Soft and hard limit are
    // equal, so the helper cannot raise them without privileges.
    if (setup.file_size_limit > 0) {
      const rlimit limit{setup.file_size_limit, setup.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (setup.address_space_limit > 0) {
      const rlimit limit{setup.address_space_limit, setup.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  starting.unlock();
  started_ = std::chrono::steady_clock::now();
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed just above. A writing end kept here would keep pump from ever
  // seeing the end of the output, and a kept reading end would hide that the child had stopped
  // reading.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  // Still positive only if nobody has waited for the process; a number already waited for may
  // belong to another process by now.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

bool Child::set_stdout_pipe_size(int bytes) {
#if defined(F_SETPIPE_SZ)
  check(::fcntl(out_, F_SETPIPE_SZ, bytes) >= 0, "F_SETPIPE_SZ");
  return true;
#else
  // macOS sizes its pipes itself, up to 64 KiB.
  (void)bytes;
  return false;
#endif
}

void Child::write_stdin(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && in_ >= 0) {
    // poll skips entries with a negative descriptor, so outputs already closed can stay in the
    // array.
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    check(::poll(fds, 3, 1000) >= 0 || errno == EINTR, "poll");
    // The remaining bytes are dropped without an error, because a helper may rightly end before
    // reading all its input.
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      close_fd(in_);  // the child stopped reading
      return;
    }
    if (fds[0].revents & POLLOUT) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EPIPE) {
        close_fd(in_);
        return;
      }
      if (n > 0) done += static_cast<size_t>(n);
    }
    pump(0);
  }
}

void Child::close_stdin() { close_fd(in_); }

void Child::close_stdout() { close_fd(out_); }

// Waits up to the timeout for either output and does at most one read from each. End of file or a
// failed read closes that descriptor, which is how the loops in finish come to an end.
void Child::pump(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  if (count == 0) return;
  if (::poll(fds, count, timeout_ms) <= 0) return;
  for (int i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[65536];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    const bool is_out = fds[i].fd == out_;
    if (n <= 0) {
      close_fd(is_out ? out_ : err_);
    } else {
      std::string_view bytes(buffer, static_cast<size_t>(n));
      if (is_out) {
        // Drops filler across as many reads as it takes: with 10 bytes left and 15 read, the last
        // 5 are kept.
        const size_t filler = std::min(filler_left_, bytes.size());
        filler_left_ -= filler;
        bytes.remove_prefix(filler);
      }
      (is_out ? out_buffer_ : err_buffer_).append(bytes);
    }
  }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the time or the descriptor is checked, so a line already
    // received is returned even with a zero timeout or after the output closed. An unfinished last
    // line stays for finish.
    const size_t end = out_buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      expect_protocol_line(command_, line);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pump(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

bool Child::wait_for_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  // Asks at least once, so a timeout of zero still notices a process that has ended.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    ::usleep(2000);
  }
  if (done != pid_) return false;
  ended_ = std::chrono::steady_clock::now();
  // A process ended by a signal has no exit status and is recorded as -1.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return true;
}

Outcome Child::finish(std::chrono::milliseconds timeout) {
  // Closed first, as a helper that reads its input to the end would otherwise not finish. The
  // outputs are then drained before the wait, because a child blocked on a full pipe cannot exit.
  close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(50);
  Outcome outcome;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (wait_for_exit(std::max(left, std::chrono::milliseconds(0)))) {
    outcome.status = *exit_status_;
    outcome.elapsed = ended_ - started_;
  } else {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Keeps the destructor from signalling a process that was just waited for.
    pid_ = -1;
    outcome.status = -1;
  }
  while (out_ >= 0 || err_ >= 0) pump(50);
  outcome.out = std::move(out_buffer_);
  outcome.err = std::move(err_buffer_);
  expect_protocol_lines(command_, outcome.out);
  return outcome;
}

Outcome run(const Invocation& invocation) {
  // Declared before the child and so destroyed after it.
  TempDir dir;
  std::map<std::string, std::string> env = invocation.env;
  const std::string report = dir.file("report.json");
  const std::string scenario = dir.file("scenario.json");
  env["KIVO_SIM_REPORT"] = report;
  const bool has_scenario = invocation.scenario.has_value() || !invocation.scenario_bytes.empty();
  if (has_scenario) {
    write_file(scenario, invocation.scenario_bytes.empty() ? invocation.scenario->dump()
                                                           : invocation.scenario_bytes);
    // Set only when there is a scenario, so a path the caller put in env otherwise stays in force.
    env["KIVO_SIM_DESKTOP"] = scenario;
  }
  Child child(invocation.args, env, invocation.setup);
  child.write_stdin(invocation.input);
  Outcome outcome = child.finish();
  const std::string report_bytes = read_file(report);
  if (!report_bytes.empty()) outcome.report = nlohmann::json::parse(report_bytes);
  if (has_scenario) {
    // Parsing without exceptions: a scenario broken on purpose gives a discarded value instead of
    // ending the test.
    outcome.scenario = nlohmann::json::parse(read_file(scenario), nullptr, false);
  }
  return outcome;
}

::testing::AssertionResult released_everything(const nlohmann::json& report) {
  // Guards the lookups below, which would throw on a null report.
  if (!report.is_object()) return ::testing::AssertionFailure() << "no report";
  if (report["liveObjects"] != 0) {
    return ::testing::AssertionFailure() << "live objects " << report["liveObjects"].dump();
  }
  if (report["overReleases"] != 0) {
    return ::testing::AssertionFailure() << "over-releases " << report["overReleases"].dump();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult exited_cleanly(const Outcome& outcome) {
  // Checked before the report, so that a failed run shows its own error text first.
  if (outcome.status != 0 || !outcome.err.empty()) {
    return ::testing::AssertionFailure()
           << "status " << outcome.status << ", standard error \"" << outcome.err << "\"";
  }
  return released_everything(outcome.report);
}

}  // namespace kivo_test
