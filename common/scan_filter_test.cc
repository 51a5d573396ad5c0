#include "common/scan_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// The default outputs are told by the id a file node would be recorded
// under, folder names compared whole.
TEST(DefaultOutput, ToldByTheFileId) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"brindle-dashboard/data/info_graph.json", true},
      {"app/brindle-dashboard/data/symbol_index.json", true},
      {"my-brindle-dashboard/data/info_graph.json", false},
      {"brindle-dashboard/data/settings.json", false},
      {".brindle/info_graph.json", true},
      {"app/.brindle/notes/a.md", true},
      {"app/.brindle.md", false},
      {"x.brindle/a.json", false},
      {"src/a.py", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(is_default_output(id), want) << id;
}

}  // namespace
}  // namespace korvane
