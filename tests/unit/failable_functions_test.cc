// The simulated desktop's reference names the functions that a scenario's `faults` may make fail;
// the list it must match is the one the simulation reads.
#include "sim/desktop/failable_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace kivo_sim {
namespace {

TEST(FailableFunctions, TheDocumentListsExactlyThese) {
  std::ifstream file(KIVO_SOURCE_DIR "/docs/simulated-desktop.md");
  ASSERT_TRUE(file) << "docs/simulated-desktop.md not found";
  const std::string document{std::istreambuf_iterator<char>(file), {}};
  // "**`faults`** may name: `A`, `B`, ... `Z`. Create and Copy functions give null, ..."
  const size_t start = document.find("**`faults`** may name:");
  ASSERT_NE(start, std::string::npos);
  const size_t end = document.find(". ", start);
  ASSERT_NE(end, std::string::npos);
  const std::string list = document.substr(start, end - start);
  const std::regex name("`([A-Z][A-Za-z]+)`");
  std::vector<std::string> listed;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator();
       ++it) {
    listed.push_back((*it)[1]);
  }
  std::vector<std::string> failable(std::begin(FAILABLE_FUNCTIONS), std::end(FAILABLE_FUNCTIONS));
  std::sort(listed.begin(), listed.end());
  std::sort(failable.begin(), failable.end());
  EXPECT_EQ(listed, failable);
}

}  // namespace
}  // namespace kivo_sim
