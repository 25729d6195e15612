// kivo-native: one command per run; its reply on standard output, or its failure on standard
// error with exit status 1.
#include <csignal>

#include "base/standard_streams.h"
#include "cli/commands.h"
#include "protocol/arg_cursor.h"

int main(int argc, char** argv) {
  // Before anything opens a file, which would otherwise become a missing standard stream.
  kivo::open_closed_standard_streams();
  // A parent that has closed its end of a pipe, or a limit on the size of the file it gave as
  // standard output, must not kill the helper mid-run: the write fails with its own error and
  // the run still ends through its normal exit.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  kivo::ArgCursor args(argc, argv);
  // The program path is read and discarded.
  if (auto program = args.next(); !program) {
    return kivo::finish_command(kivo::fail(program.error()));
  }
  return kivo::finish_command(kivo::run_command(args));
}
