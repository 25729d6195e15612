// kivo-native: one command per run; its reply on standard output, or its failure on standard
// error with exit status 1.
#include <csignal>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // A parent that has closed its end of a pipe must not kill the helper mid-run: writes then
  // fail quietly and the run still ends through its normal exit.
  std::signal(SIGPIPE, SIG_IGN);
  kivo::ArgCursor args(argc, argv);
  // The program path is read and discarded.
  if (auto program = args.next(); !program) {
    return kivo::finish_command(kivo::fail(program.error()));
  }
  return kivo::finish_command(kivo::run_command(args));
}
