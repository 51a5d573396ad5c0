#include "common/scan_filter.h"

#include "common/paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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


namespace fs = std::filesystem;

// A walked file's path is resolved again when the file is read, and may
// have changed since the walk: a path that no longer resolves, or now
// resolves outside the root, is a file that cannot be read, skipped like
// any other, and the scan goes on.
TEST(ReadScannedFile, APathChangedSinceTheWalkIsSkipped) {
  char tmpl[] = "/tmp/korvane-scanned-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = fs::canonical(tmpl).string();
  const std::string root = base + "/proj";
  const std::string outside = base + "/outside";
  fs::create_directories(base + "/parked");
  fs::create_directories(outside);
  // Each case has a folder of its own holding x.py.
  const auto swap_folder_for_link = [&](const std::string& folder, const std::string& target) {
    fs::rename(root + "/" + folder, base + "/parked/" + folder);
    fs::create_directory_symlink(target, root + "/" + folder);
  };
  struct Case {
    std::string folder;
    std::function<void()> after_walk;  // nothing when null
    std::optional<std::string> want_id;
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr, "unchanged/x.py"},
      {"file_loops",
       [&] {
         fs::remove(root + "/file_loops/x.py");
         fs::create_symlink("x.py", root + "/file_loops/x.py");
       },
       std::nullopt},
      {"folder_loops", [&] { swap_folder_for_link("folder_loops", "folder_loops"); },
       std::nullopt},
      // The same file, linked from outside: the id would name it outside.
      {"folder_out",
       [&] {
         fs::create_hard_link(root + "/folder_out/x.py", outside + "/x.py");
         swap_folder_for_link("folder_out", outside);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    fs::create_directories(root + "/" + c.folder);
    std::ofstream(root + "/" + c.folder + "/x.py") << "x\n";
  }
  std::map<std::string, WalkedFile> walked;
  for (WalkedFile& f : walk_source_files(root, {}, {".py"}, {})) walked[f.path] = f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string path = root + "/" + c.folder + "/x.py";
    ASSERT_EQ(walked.count(path), 1u);
    if (c.after_walk) c.after_walk();
    DirResolver resolver;
    std::optional<ScannedFile> got;
    EXPECT_NO_THROW(got = read_scanned_file(walked.at(path), root, resolver, 1000));
    ASSERT_EQ(got.has_value(), c.want_id.has_value());
    if (!got) continue;
    EXPECT_EQ(got->file_id, *c.want_id);
    EXPECT_EQ(got->bytes, "x\n");
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace korvane
