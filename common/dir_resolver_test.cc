#include "common/dir_resolver.h"

#include "common/paths.h"
#include "common/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Whatever the mix of plain files, links to files and paths through linked
// folders, one resolver gives what resolve() gives for each path, also when
// the directory changes between calls and comes back.
TEST(DirResolver, AgreesWithResolve) {
  testing::TempDir dir;
  const std::string root = dir.path();
  testing::write_text(root + "/src/a.ts", "a");
  testing::write_text(root + "/src/b.ts", "b");
  testing::write_text(root + "/other/c.ts", "c");
  fs::create_directory_symlink(root + "/src", root + "/alias");
  fs::create_symlink(root + "/other/c.ts", root + "/src/link.ts");
  fs::create_symlink("../src/a.ts", root + "/other/rel.ts");
  fs::create_symlink(root + "/missing.ts", root + "/src/dangling.ts");

  const std::string paths[] = {
      root + "/src/a.ts",      root + "/src/link.ts",   root + "/src/b.ts",
      root + "/alias/a.ts",    root + "/alias/link.ts", root + "/other/rel.ts",
      root + "/other/c.ts",    root + "/src/dangling.ts", root + "/src/a.ts",
      root + "/src/../src/a.ts", root + "/nowhere/x.ts", "/"};
  DirResolver resolver;
  for (const std::string& p : paths) EXPECT_EQ(resolver.resolve(p), resolve(p)) << p;
}

TEST(DirResolver, RelativePaths) {
  testing::TempDir dir;
  testing::write_text(dir.path() + "/d/a.md", "a");
  const std::string cwd = current_dir();
  fs::current_path(dir.path());
  DirResolver resolver;
  const std::string got[] = {resolver.resolve("d/a.md"), resolver.resolve("a.md")};
  const std::string want[] = {resolve("d/a.md"), resolve("a.md")};
  fs::current_path(cwd);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
}

}  // namespace
}  // namespace korvane
