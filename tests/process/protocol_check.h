// Every line a process test reads from kivo-native's standard output is checked against the
// protocol schema (protocol/kivo-native.schema.json) by tests/protocol/line_validator.py on
// Python's jsonschema: the server that ctest starts for its run, or else a child of the test
// process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo_test {

// Starts the validator if it is not running yet, so that its start overlaps the helper's run.
void start_protocol_validator();

// Why `line` (without its line feed), written by `command`, does not match the protocol; nothing
// when it does. A command whose lines the schema does not define writes none: any line is refused.
std::optional<std::string> protocol_mismatch(const std::string& command, std::string_view line);

// Adds a failure to the running test when the line does not match.
void expect_protocol_line(const std::string& command, std::string_view line);

// The same for every line of `out`, which must end with a line feed unless it is empty.
void expect_protocol_lines(const std::string& command, std::string_view out);

}  // namespace kivo_test
