#pragma once

#include "protocol/command.h"

namespace kivo {

// `permissions [--request=accessibility|--request=inputMonitoring]`: reports both permissions
// after making the one request asked for, if any. Never fails.
CommandResult permissions(ArgCursor& args);

}  // namespace kivo
