// What an exception that reached a watcher thread's top ends the watcher with.
#pragma once

#include <optional>

#include "protocol/command.h"

namespace kivo {

// The failure that the exception being handled stands for: memory the system refused as the
// system says it ("Cannot allocate memory (os error 12)"), a failed system call likewise,
// anything else by its own text; none when not even the text could be made (memory ran out).
// REQUIRES: inside a catch.
std::optional<CommandError> failure_of_current_exception() noexcept;

}  // namespace kivo
