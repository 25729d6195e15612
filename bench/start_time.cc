// Start-up of `kivo-native health` beside a C program that prints one line, as whole processes,
// interleaved run by run so that both see the same machine. Prints the median wall times and
// their ratio.
//
// Usage: start_time <kivo-native> <c-program> [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Wall time of one run in microseconds, standard output discarded.
double time_run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(2);
  int status;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: start_time <kivo-native> <c-program> [runs]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 2000;
  std::vector<double> helper, baseline;
  for (int i = 0; i < runs; ++i) {
    helper.push_back(time_run({argv[1], "health"}));
    baseline.push_back(time_run({argv[2]}));
  }
  const double h = median(helper), b = median(baseline);
  std::printf(
      "kivo-native health: median %.1f us\nC program:          median %.1f us\nratio: %.3f\n", h, b,
      h / b);
  return 0;
}
