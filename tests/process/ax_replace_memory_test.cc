// ax-replace on standard input larger than the memory it may have: a failed read (status 1, the
// system's text for ENOMEM), nothing written to the field, never an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

constexpr uint64_t MEMORY_LIMIT_MB = 64;

const std::string OUT_OF_MEMORY = os_error_line(ENOMEM);

// Bounds the memory the helper may take. The sanitizers map far more address space than such a
// limit allows, so under them their own cap on one allocation stands in for it, with refused
// allocations returning null as they do in a plain build.
void limit_memory(Invocation& invocation) {
#ifdef KIVO_TEST_SANITIZED
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    invocation.env[name] = std::string(options != nullptr ? options : "") +
                           ":allocator_may_return_null=1:max_allocation_size_mb=" +
                           std::to_string(MEMORY_LIMIT_MB / 2);
  }
#else
  invocation.setup.address_space_limit = MEMORY_LIMIT_MB << 20;
#endif
}

// Standard error without the notes a sanitizer adds when it refuses an allocation.
std::string without_sanitizer_notes(const std::string& err) {
  std::istringstream lines(err);
  std::string kept, line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("==")) kept += line + "\n";
  }
  return kept;
}

void expect_out_of_memory(const Outcome& outcome, const std::string& name) {
  EXPECT_EQ(outcome.status, 1) << name;
  EXPECT_EQ(outcome.out, "") << name;
  EXPECT_EQ(without_sanitizer_notes(outcome.err), OUT_OF_MEMORY) << name;
  EXPECT_EQ(field_after(outcome), hello_world_selected()["elements"]["field"]["text"]) << name;
  EXPECT_TRUE(released_everything(outcome.report)) << name;
}

TEST(AxReplaceMemory, ATerabyteFileIsAReadFailure) {
  TempDir dir;
  const std::string input = dir.file("sparse");
  const int file = ::open(input.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::ftruncate(file, off_t{1} << 40), 0) << std::strerror(errno);
  ::close(file);
  Invocation invocation = {.args = {"ax-replace", "--kind=selection"},
                           .scenario = hello_world_selected(),
                           .setup = {.stdin_file = input}};
  limit_memory(invocation);
  const Outcome outcome = run(invocation);
  expect_out_of_memory(outcome, "sparse file");
  EXPECT_EQ(outcome.report["calls"], json::array());
}

TEST(AxReplaceMemory, APipeThatOutgrowsMemoryIsAReadFailure) {
  Invocation invocation = {
      .args = {"ax-replace", "--kind=selection"},
      .scenario = hello_world_selected(),
      .input = std::string("world\0", 6) + std::string((MEMORY_LIMIT_MB + 32) << 20, 'x')};
  limit_memory(invocation);
  const Outcome outcome = run(invocation);
  expect_out_of_memory(outcome, "pipe");
  EXPECT_EQ(outcome.report["calls"], json::array());
}

// Past the read, any allocation the system refuses ends the run the same way, before the write.
TEST(AxReplaceMemory, AReplacementThatCannotBeConvertedIsNotWritten) {
#ifdef KIVO_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer ends the process when a throwing allocation is refused";
#endif
  Invocation invocation = {
      .args = {"ax-replace", "--kind=selection"},
      .scenario = hello_world_selected(),
      .input = std::string("world\0", 6) + std::string((MEMORY_LIMIT_MB / 2 - 8) << 20, 'x')};
  limit_memory(invocation);
  const Outcome outcome = run(invocation);
  expect_out_of_memory(outcome, "conversion");
  // The payload was held: the run got as far as comparing the selection.
  const json& calls = outcome.report["calls"];
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "AXUIElementCopyAttributeValue field AXSelectedText -> 0"),
            calls.end());
}

}  // namespace
}  // namespace kivo_test
