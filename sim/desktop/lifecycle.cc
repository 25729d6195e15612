#include "sim/desktop/lifecycle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "sim/desktop/scenario.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

namespace {

struct Session {
  std::optional<Scenario> scenario;  // absent: the demo desktop, never written back
  std::string scenario_path;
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

// Writes the file whole or not at all: a new file beside it, then a rename.
bool write_atomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void finish_simulation() {
  State& sim = state();
  std::lock_guard lock(sim.mutex);
  Session& s = session();
  if (s.scenario) {
    const std::string bytes = written_back(*s.scenario, sim.desktop)
                                  .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                              "\n";
    if (!write_atomically(s.scenario_path, bytes)) {
      std::fprintf(stderr, "simulated desktop: cannot write back %s\n", s.scenario_path.c_str());
    }
  }
  if (!s.report_path.empty() && !write_atomically(s.report_path, sim.report_json() + "\n")) {
    std::fprintf(stderr, "simulated desktop: cannot write the report %s\n", s.report_path.c_str());
  }
}

}  // namespace

void start_simulation() {
  Session& s = session();
  State& sim = state();
  if (const char* report = std::getenv("KIVO_SIM_REPORT")) s.report_path = report;
  const char* path = std::getenv("KIVO_SIM_DESKTOP");
  if (path == nullptr) {
    std::lock_guard lock(sim.mutex);
    sim.desktop = demo_desktop();
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) refuse(std::string("cannot read ") + path + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) refuse(std::string("cannot read ") + path);
    auto parsed = parse_scenario(bytes.str());
    if (auto* what = std::get_if<std::string>(&parsed)) refuse(*what);
    s.scenario = std::move(std::get<Scenario>(parsed));
    s.scenario_path = path;
    std::lock_guard lock(sim.mutex);
    // The model lives on in the simulation alone; the write-back needs only the document.
    sim.desktop = std::move(s.scenario->desktop);
    s.scenario->desktop = Desktop();
  }
  std::atexit(finish_simulation);
}

}  // namespace kivo_sim
