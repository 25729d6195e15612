#include "protocol_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "harness.h"

namespace kivo_test {

namespace {

// Long enough for a reply of several megabytes under a loaded machine; a validator that takes
// longer has hung.
constexpr int ANSWER_TIMEOUT_MS = 60'000;
// Enough of a failing line to recognise it; a capture can be megabytes long.
constexpr size_t SHOWN_BYTES = 300;

// The validator, a child of this process or a server shared by the test processes of a ctest
// run: requests are "<command>\t<line>\n", answers "ok\n" or what is wrong. One request at a
// time, from any thread.
class Validator final {
 public:
  static Validator& instance() {
    static Validator validator;
    return validator;
  }

  // "ok", or what is wrong with the line, or why the validator could not answer.
  std::string check(const std::string& command, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!broken_.empty()) return broken_;
    if (!ready_) {
      const std::string greeting = answer();
      if (greeting != "ready") return fail("the validator did not start: " + greeting);
      ready_ = true;
    }
    std::string request = command;
    request.append("\t").append(line).append("\n");
    if (!write_all(request)) return fail("cannot write to the validator");
    return answer();
  }

  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

 private:
  Validator() {
    std::signal(SIGPIPE, SIG_IGN);
    if (connect_to_server()) return;
    int requests[2], answers[2];
    if (!open_pipe(requests) || !open_pipe(answers)) {
      broken_ = std::string("cannot make the validator's pipes: ") + std::strerror(errno);
      return;
    }
    const char* const argv[] = {KIVO_SCHEMA_PYTHON, "-I", KIVO_LINE_VALIDATOR, KIVO_PROTOCOL_SCHEMA,
                                nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(requests[0], 0);
      ::dup2(answers[1], 1);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    to_ = requests[1];
    from_ = answers[0];
    if (pid_ < 0) broken_ = std::string("cannot start the validator: ") + std::strerror(errno);
  }

  ~Validator() {
    if (to_ >= 0) ::close(to_);  // a validator child ends at the end of its input
    if (from_ >= 0 && from_ != to_) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // The server that ctest starts for a whole run saves each test process the validator's start;
  // without one (a test binary run by hand), the test process starts its own.
  bool connect_to_server() {
    const char* path = std::getenv("KIVO_PROTOCOL_VALIDATOR_SOCKET");
    sockaddr_un address = {};
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    // macOS has no SOCK_CLOEXEC; made while the first child starts, one at a time.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      ::close(fd);
      return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    to_ = from_ = fd;
    return true;
  }

  std::string fail(std::string why) {
    broken_ = std::move(why);
    return broken_;
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  std::string answer() {
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      pollfd fd = {from_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, ANSWER_TIMEOUT_MS);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return fail("the validator did not answer in time");
      char buffer[4096];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("the validator ended (see its message above)");
      pending_.append(buffer, static_cast<size_t>(n));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ready_ = false;
  std::string pending_;
  std::string broken_;  // once set, every check answers it
};

std::string shown(std::string_view line) {
  if (line.size() <= SHOWN_BYTES) return std::string(line);
  return std::string(line.substr(0, SHOWN_BYTES)) + "... (" + std::to_string(line.size()) +
         " bytes)";
}

}  // namespace

void start_protocol_validator() { Validator::instance(); }

std::optional<std::string> protocol_mismatch(const std::string& command, std::string_view line) {
  std::string answer = Validator::instance().check(command, line);
  if (answer == "ok") return std::nullopt;
  return answer;
}

void expect_protocol_line(const std::string& command, std::string_view line) {
  if (const auto why = protocol_mismatch(command, line)) {
    ADD_FAILURE() << "a line of `" << command << "` does not match the protocol: " << *why
                  << "\n  the line: " << shown(line);
  }
}

void expect_protocol_lines(const std::string& command, std::string_view out) {
  size_t end;
  while ((end = out.find('\n')) != std::string_view::npos) {
    expect_protocol_line(command, out.substr(0, end));
    out.remove_prefix(end + 1);
  }
  if (!out.empty()) {
    ADD_FAILURE() << "`" << command << "` wrote a line without its line feed: " << shown(out);
  }
}

}  // namespace kivo_test
