// The command table and the dispatcher.
#pragma once

#include <span>
#include <string_view>

#include "protocol/command.h"

namespace kivo {

struct Command {
  std::string_view word;
  CommandHandler handler;
};

// Every command word the helper answers, with its handler: the one table the dispatcher looks
// words up in. The lines a command writes are defined by the protocol schema under its word.
std::span<const Command> command_table();

// Fixed: a new command does not join it.
inline constexpr std::string_view USAGE_TEXT =
    "usage: kivo-native capture|focus|health|replace|watch-shortcut|foreground-display";

// Takes the command word from the cursor (positioned after the program path) and runs its
// handler, which takes its own options from the same cursor.
CommandResult run_command(ArgCursor& args);

// Ends the process by the outcome: flushes standard output, writes a failure's text and a line
// feed to standard error; gives the exit status.
int finish_command(const CommandResult& outcome);

}  // namespace kivo
