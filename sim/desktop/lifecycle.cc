#include "sim/desktop/lifecycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "base/standard_streams.h"
#include "sim/desktop/scenario.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

namespace {

// A scenario is read whole into memory and parsed there: a file larger than this is refused
// before more memory is spent on it (a device that never ends, such as /dev/zero, included).
constexpr size_t MAX_SCENARIO_BYTES = size_t{64} << 20;
constexpr size_t READ_CHUNK = size_t{1} << 16;

struct Session {
  std::optional<Scenario> scenario;  // absent: the demo desktop, never written back
  std::string scenario_path;
  // KIVO_SIM_DESKTOP_OUT: where the desktop as the run left it goes, changed or not, instead of
  // back into the scenario file. Empty: the scenario file, only when the run changed it.
  std::string output_path;
  std::string report_path;
};

Session& session() {
  static Session* const instance = new Session();
  return *instance;
}

[[noreturn]] void refuse(const std::string& what) {
  std::fprintf(stderr, "simulated desktop: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// For memory the system refused: a text that needs none.
[[noreturn]] void out_of_memory() {
  constexpr char TEXT[] = "simulated desktop: out of memory\n";
  (void)!::write(STDERR_FILENO, TEXT, sizeof TEXT - 1);
  std::_Exit(2);
}

std::string system_error(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// The scenario file's bytes, whole; any failure ends the process.
std::string read_scenario_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse(system_error("cannot read " + path, errno));
  const std::string too_large =
      path + " is larger than " + std::to_string(MAX_SCENARIO_BYTES) + " bytes";
  std::string bytes;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<uint64_t>(info.st_size) > MAX_SCENARIO_BYTES) refuse(too_large);
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  char chunk[READ_CHUNK];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse(system_error("cannot read " + path, errno));
    }
    if (static_cast<size_t>(n) > MAX_SCENARIO_BYTES - bytes.size()) refuse(too_large);
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes every byte; the errno of a failure, or 0.
int write_bytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// A regular file, or none yet, is replaced whole: a new file beside it, then a rename, so that
// no reader ever sees half of it. The new file is made afresh, never opened through whatever a
// crashed run (or anyone else) left under its name.
std::optional<std::string> replace_file(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  int code = write_bytes(fd, bytes);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return std::strerror(code);
  }
  return std::nullopt;
}

// Anything else that may be written (a character device such as /dev/null, a FIFO, the file a
// dangling link names) is written through its path, never replaced: a rename would put a
// regular file in the place of a device. Opened without waiting, so that a FIFO nobody reads
// fails at once instead of holding the exit forever.
std::optional<std::string> write_through(const std::string& path, const std::string& bytes,
                                         int create) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create, 0666);
  if (fd < 0) return std::strerror(errno);
  int code = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) code = errno;
  if (code == 0 && create != 0 && ::ftruncate(fd, 0) != 0) code = errno;
  if (code == 0) code = write_bytes(fd, bytes);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return std::strerror(code);
  return std::nullopt;
}

// Writes a file of the simulation's output; what went wrong, or nothing. A symbolic link is
// followed: the file it names is written, and the link stays.
std::optional<std::string> write_output(const std::string& path, const std::string& bytes) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::strerror(errno);
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0) return write_through(path, bytes, O_CREAT);
    return replace_file(path, bytes);
  }
  if (S_ISREG(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::strerror(errno);
    const std::string target(resolved);
    std::free(resolved);
    return replace_file(target, bytes);
  }
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return write_through(path, bytes, 0);
  return std::string("neither a regular file nor a character device nor a FIFO");
}

void finish_simulation() {
  try {
    State& sim = state();
    std::lock_guard lock(sim.mutex);
    Session& s = session();
    bool written = true;
    if (s.scenario) {
      const nlohmann::json document = written_back(*s.scenario, sim.desktop);
      // A hand-written scenario stays as its author wrote it, spacing and order included, unless
      // the run changed the desktop it describes.
      const bool to_output = !s.output_path.empty();
      if (to_output || document != s.scenario->document) {
        const std::string& path = to_output ? s.output_path : s.scenario_path;
        const std::string bytes =
            document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (const auto error = write_output(path, bytes)) {
          std::fprintf(stderr, "simulated desktop: cannot write back %s: %s\n", path.c_str(),
                       error->c_str());
          written = false;
        }
      }
    }
    if (!s.report_path.empty()) {
      if (const auto error = write_output(s.report_path, sim.report_json() + "\n")) {
        std::fprintf(stderr, "simulated desktop: cannot write the report %s: %s\n",
                     s.report_path.c_str(), error->c_str());
        written = false;
      }
    }
    if (!written) {
      std::fflush(stderr);
      std::_Exit(2);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void start(Session& s) {
  State& sim = state();
  if (const char* report = std::getenv("KIVO_SIM_REPORT")) s.report_path = report;
  {
    std::lock_guard lock(sim.mutex);
    sim.keep_calls(!s.report_path.empty());
  }
  const char* path = std::getenv("KIVO_SIM_DESKTOP");
  const char* output = std::getenv("KIVO_SIM_DESKTOP_OUT");
  if (output != nullptr && *output != '\0') {
    // The demo desktop has no scenario to write: naming a place for one is a mistake to show.
    if (path == nullptr) refuse("KIVO_SIM_DESKTOP_OUT is set without KIVO_SIM_DESKTOP");
    s.output_path = output;
  }
  if (path == nullptr) {
    std::lock_guard lock(sim.mutex);
    sim.desktop = demo_desktop();
  } else {
    auto parsed = parse_scenario(read_scenario_file(path));
    if (auto* what = std::get_if<std::string>(&parsed)) refuse(*what);
    s.scenario = std::move(std::get<Scenario>(parsed));
    s.scenario_path = path;
    std::lock_guard lock(sim.mutex);
    // The model lives on in the simulation alone; the write-back needs only the document.
    sim.desktop = std::move(s.scenario->desktop);
    s.scenario->desktop = Desktop();
  }
}

}  // namespace

void start_simulation() {
  // Before the scenario file is opened, so that it cannot become a standard stream.
  kivo::open_closed_standard_streams();
  try {
    start(session());
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  std::atexit(finish_simulation);
}

// The simulation starts with the process: before main runs, the scenario is read.
namespace {
[[maybe_unused]] const bool started = (start_simulation(), true);
}

}  // namespace kivo_sim
