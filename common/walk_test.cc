#include "common/walk.h"

#include "common/parallel.h"
#include "common/paths.h"
#include "common/testing_descriptors.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A small stand-in for a scanner's options: a few extensions and the
// virtual-environment test on the part below the root.
WalkOptions sample_options() {
  WalkOptions o;
  o.skip_dirs = {"build", "node_modules", "venv"};
  o.accept = [](std::string_view, std::string_view below) {
    if (below.find("/venv/") != std::string_view::npos) return false;
    const std::string ext = extension(below);
    return ext == ".py" || ext == ".md" || ext == ".ts";
  };
  return o;
}

// The entry names of a directory in the order the system lists them.
std::vector<std::string> os_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvane-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = fs::canonical(tmpl).string();
    root_ = base_ + "/proj";
    fs::create_directory(root_);
  }
  void TearDown() override { fs::remove_all(base_); }
  void file(const std::string& rel) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << "x\n";
  }
  std::vector<std::string> walk(const WalkOptions& o = sample_options()) {
    std::vector<std::string> out;
    for (const auto& p : walk_files(root_, o)) out.push_back(p.substr(root_.size()));
    return out;
  }
  // Folders at three depths, with links, cycles and skipped folders among
  // them; the options exclude one file. Returns the number of files listed.
  std::size_t linked_tree(WalkOptions& o) {
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 5; ++b) {
        for (int c = 0; c < 3; ++c) {
          file("d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(c) +
               "/m.py");
        }
        file("d" + std::to_string(a) + "/e" + std::to_string(b) + "/n.ts");
        file("d" + std::to_string(a) + "/build/skipped.py");
      }
      file("d" + std::to_string(a) + "/top.md");
    }
    file("root.py");
    fs::create_directory_symlink(root_ + "/d1/e2", root_ + "/d3/alias");
    fs::create_directory_symlink(root_, root_ + "/d4/e1/loop");
    fs::create_directory_symlink("..", root_ + "/d2/up");
    fs::create_symlink(root_ + "/root.py", root_ + "/d0/linked.py");
    o.exclude_resolved = {root_ + "/d5/e4/n.ts"};
    return 6u * 5 * 4 + 6 + 1 + 4 + 1 - 1;
  }
  std::string base_;
  std::string root_;
};

TEST_F(WalkTest, FilesOfADirectoryComeBeforeItsSubdirectories) {
  file("b.py");
  file("lib/c.py");
  file("a.md");
  file("notes.txt");
  std::vector<std::string> want;
  for (const auto& n : os_order(root_)) {
    if (n == "b.py" || n == "a.md") want.push_back("/" + n);
  }
  want.push_back("/lib/c.py");
  EXPECT_EQ(walk(), want);
}

TEST_F(WalkTest, SkipSetIsExactAndAppliesAtEveryDepth) {
  file("build/a.py");
  file("Build/b.py");
  file("docs/build/c.py");
  file("docs/node_modules/d.ts");
  file("docs/e.md");
  EXPECT_EQ(walk(), (std::vector<std::string>{"/Build/b.py", "/docs/e.md"}));
}

TEST_F(WalkTest, FilterSeesOnlyThePartBelowTheRoot) {
  // The root itself sits under a directory named venv; only folders below
  // the root may reject a file.
  root_ = base_ + "/venv/proj";
  file("src/a.py");
  file("src/x/venv/b.py");
  std::vector<std::pair<std::string, std::string>> seen;
  WalkOptions o = sample_options();
  o.skip_dirs.clear();
  auto accept = o.accept;
  o.accept = [&](std::string_view path, std::string_view below) {
    seen.emplace_back(path, below);
    return accept(path, below);
  };
  EXPECT_EQ(walk(o), std::vector<std::string>{"/src/a.py"});
  EXPECT_EQ(seen.front(), std::make_pair(root_ + "/src/a.py", std::string("/src/a.py")));
}

TEST_F(WalkTest, LinksAreFollowedOnlyInsideTheRoot) {
  fs::create_directories(base_ + "/outside");
  std::ofstream(base_ + "/outside/o.py") << "x";
  file("src/a.py");
  fs::create_directory_symlink(root_ + "/src", root_ + "/alias");
  fs::create_directory_symlink(base_ + "/outside", root_ + "/ext");
  fs::create_symlink(root_ + "/src/a.py", root_ + "/inner.py");
  fs::create_symlink(base_ + "/outside/o.py", root_ + "/outer.py");
  fs::create_symlink(root_ + "/missing.py", root_ + "/broken.py");
  ASSERT_EQ(::mkfifo((root_ + "/pipe.py").c_str(), 0644), 0);
  std::vector<std::string> got = walk();
  std::sort(got.begin(), got.end());
  // Files reached through an inside link are listed under both paths.
  EXPECT_EQ(got, (std::vector<std::string>{"/alias/a.py", "/inner.py", "/src/a.py"}));
}

TEST_F(WalkTest, LinkCyclesEnd) {
  file("x.py");
  file("a/y.py");
  fs::create_directory_symlink(root_, root_ + "/a/loop");
  fs::create_directory_symlink("..", root_ + "/a/up");
  fs::create_directory_symlink("self", root_ + "/self");
  EXPECT_EQ(walk(), (std::vector<std::string>{"/x.py", "/a/y.py"}));
}

// Trees are listed on several workers; the list must be the one a single
// walk gives, whatever the count, with links, cycles and skipped folders at
// every depth.
TEST_F(WalkTest, SameListWhateverTheThreadCount) {
  WalkOptions o = sample_options();
  const std::size_t count = linked_tree(o);
  const std::vector<std::string> one = walk_files(root_, o, 1);
  EXPECT_EQ(one.size(), count);
  for (unsigned threads : {0u, 2u, 3u, 8u}) EXPECT_EQ(walk_files(root_, o, threads), one) << threads;
}

// Workers that find no descriptor free wait for one that another gives back:
// with a single one to share, the walk and the reads on many workers still
// give everything.
TEST_F(WalkTest, WorkersShareTheOneDescriptorLeft) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  WalkOptions o = sample_options();
  linked_tree(o);
  std::string expected;
  for (const std::string& p : walk_files(root_, o, 1)) expected += p + "\n";
  const std::string got = testing::with_spare_descriptors(1, [&] {
    const std::vector<WalkedFile> files = walk_file_records(root_, o, 8);
    std::vector<std::optional<WalkedFileBytes>> read(files.size());
    parallel_for(files.size(), 8,
                 [&](std::size_t i) { read[i] = read_walked_file(files[i], 100); });
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      out += files[i].path + (read[i] && read[i]->bytes == "x\n" ? "\n" : " not read\n");
    }
    return out;
  });
  EXPECT_EQ(got, expected);
}

// No descriptor free, and none that another worker will give back: a folder
// or a file that cannot be opened is no folder or file to pass over, but an
// error.
TEST_F(WalkTest, NoDescriptorForAFolderOrAFileIsAnError) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  file("a.py");
  const std::vector<WalkedFile> files = walk_file_records(root_, sample_options());
  ASSERT_EQ(files.size(), 1u);
  const std::string reason = ": Too many open files";
  EXPECT_EQ(testing::with_spare_descriptors(0, [&] {
              return std::to_string(walk_files(root_, sample_options()).size()) + " listed";
            }),
            "exception: cannot read " + root_ + reason);
  EXPECT_EQ(testing::with_spare_descriptors(0, [&] {
              return read_walked_file(files[0], 100) ? "read" : "not read";
            }),
            "exception: cannot read " + root_ + "/a.py" + reason);
}

TEST_F(WalkTest, ExcludedOutputsAndNonUtf8NamesAreNotListed) {
  file("info_graph.md");
  file("keep.md");
  std::ofstream(root_ + "/bad\xff.py") << "x";
  WalkOptions o = sample_options();
  o.exclude_resolved = {root_ + "/info_graph.md"};
  EXPECT_EQ(walk(o), std::vector<std::string>{"/keep.md"});
}

TEST_F(WalkTest, RootForms) {
  file("a.py");
  EXPECT_EQ(walk_files(root_ + "/", sample_options()), std::vector<std::string>{root_ + "/a.py"});
  EXPECT_TRUE(walk_files(root_ + "/missing", sample_options()).empty());
  EXPECT_TRUE(walk_files(root_ + "/a.py", sample_options()).empty());

  const std::string old = current_dir();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  const auto relative = walk_files(".", sample_options());
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(relative, std::vector<std::string>{"./a.py"});

  fs::create_symlink("loop", base_ + "/loop");
  EXPECT_THROW(walk_files(base_ + "/loop", sample_options()), PathError);
}

// A file is read only as the walk saw it: whatever its path leads to when
// the scanner reads it, only the file the walk checked is read, and a path
// that now leads elsewhere reads as an unreadable file.
TEST_F(WalkTest, AWalkedFileIsReadOnlyAsTheWalkSawIt) {
  fs::create_directories(base_ + "/outside");
  std::ofstream(base_ + "/outside/secret.py") << "outside\n";
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> after_walk;  // nothing when null
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"unchanged.py", nullptr, "x\n"},
      // A link inside the root, which the walk follows, reads its target.
      {"inner_link.py", nullptr, "target\n"},
      {"to_outside.py",
       [&](const std::string& p) {
         fs::remove(p);
         fs::create_symlink(base_ + "/outside/secret.py", p);
       },
       std::nullopt},
      {"to_other_inside.py",
       [&](const std::string& p) {
         fs::remove(p);
         fs::create_symlink(root_ + "/target.md", p);
       },
       std::nullopt},
      {"renamed_over.py",
       [&](const std::string& p) {
         std::ofstream(p + ".new") << "x\n";
         fs::rename(p + ".new", p);
       },
       std::nullopt},
      // Opening a pipe must not wait for a writer.
      {"to_pipe.py",
       [&](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       },
       std::nullopt},
  };
  std::ofstream(root_ + "/target.md") << "target\n";
  for (const Case& c : cases) {
    if (c.name == "inner_link.py") {
      fs::create_symlink(root_ + "/target.md", root_ + "/" + c.name);
    } else {
      file(c.name);
    }
  }
  std::map<std::string, WalkedFile> walked;
  for (WalkedFile& f : walk_file_records(root_, sample_options())) walked[f.path] = f;
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.name;
    ASSERT_EQ(walked.count(path), 1u) << c.name;
    if (c.after_walk) c.after_walk(path);
    const std::optional<WalkedFileBytes> got = read_walked_file(walked.at(path), 300000);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->bytes, *c.want) << c.name;
    EXPECT_EQ(got->size, static_cast<std::int64_t>(c.want->size())) << c.name;
  }
}

// A pipe made where a walked file was removed can be given the file's inode
// number; the read takes only the regular file the walk recorded. The record
// here names the pipe's own device and inode, as such a reuse would.
TEST_F(WalkTest, APipeWithTheRecordedInodeIsNotRead) {
  const std::string path = root_ + "/pipe.py";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_FALSE(read_walked_file({path, st.st_dev, st.st_ino}, 300000).has_value());
}

// A folder swapped for a link to a folder outside the root while the walk
// is at work, after it was checked and before or while it is listed, at the
// last level or higher up, brings nothing from outside in: the walk records
// no outside file, and no walked file reads as one. The swap is done by the
// path test of the first file whose part below the root starts with
// `trigger`; the folder swapped is moved out of the root and `swapped` under
// the outside folder takes its place.
TEST_F(WalkTest, AFolderSwappedForALinkOutsideBringsNothingIn) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string trigger;
    std::string swapped;
    std::vector<std::string> want;  // sorted
  };
  const std::vector<Case> cases = {
      {"checked, then listed",
       {"trigger.py", "src/a.py"},
       {},
       "/trigger.py",
       "src",
       {"/trigger.py"}},
      {"a folder above", {"a/trigger.py", "a/b/c.py"}, {}, "/a/trigger.py", "a", {"/a/trigger.py"}},
      // The link is checked by where it leads, and that folder is swapped.
      {"the target of an inside link",
       {"trigger.py", "real/r.py"},
       {{"alias", "real"}},
       "/trigger.py",
       "real",
       {"/trigger.py"}},
      // Its entries were listed; they are looked at in the folder listed.
      {"while its files are looked at",
       {"f/a.py", "f/b.py", "f/c.py"},
       {},
       "/f/",
       "f",
       {"/f/a.py", "/f/b.py", "/f/c.py"}},
  };
  for (unsigned threads : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", threads " + std::to_string(threads));
      fs::remove_all(base_);
      fs::create_directories(root_);
      for (const std::string& f : c.files) file(f);
      for (const auto& [link, target] : c.links) {
        fs::create_directory_symlink(root_ + "/" + target, root_ + "/" + link);
      }
      // The outside folder holds every name the project does, and more.
      const std::string outside = base_ + "/outside";
      for (const std::string& f : c.files) {
        fs::create_directories(fs::path(outside + "/" + f).parent_path());
        std::ofstream(outside + "/" + f) << "outside\n";
        std::ofstream(fs::path(outside + "/" + f).parent_path() / "secret.py") << "outside\n";
      }
      std::vector<std::pair<dev_t, ino_t>> outside_ids;
      for (const auto& e : fs::recursive_directory_iterator(outside)) {
        struct stat st;
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        if (S_ISREG(st.st_mode)) outside_ids.emplace_back(st.st_dev, st.st_ino);
      }
      fs::create_directory(base_ + "/parked");

      std::atomic<bool> swapped = false;
      WalkOptions o = sample_options();
      o.accept = [&, accept = o.accept](std::string_view path, std::string_view below) {
        if (below.starts_with(c.trigger) && !swapped.exchange(true)) {
          fs::rename(root_ + "/" + c.swapped, base_ + "/parked/" + c.swapped);
          fs::create_directory_symlink(outside + "/" + c.swapped, root_ + "/" + c.swapped);
        }
        return accept(path, below);
      };
      const std::vector<WalkedFile> walked = walk_file_records(root_, o, threads);
      ASSERT_TRUE(swapped);
      std::vector<std::string> got;
      for (const WalkedFile& f : walked) {
        got.push_back(f.path.substr(root_.size()));
        for (const auto& id : outside_ids) {
          EXPECT_FALSE(id == std::make_pair(f.dev, f.ino)) << f.path;
        }
        const std::optional<WalkedFileBytes> read = read_walked_file(f, 300000);
        if (read) {
          EXPECT_EQ(read->bytes, "x\n") << f.path;
        }
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.want);
    }
  }
}

// Root reads through any permission bits, so the walk runs in a child that
// has dropped to an unprivileged user.
std::vector<std::string> walk_as_nobody(const std::string& root) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string out;
    for (const auto& p : walk_files(root, sample_options())) out += p.substr(root.size()) + "\n";
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(WalkTest, UnreadableDirectoriesAndFilesAreSkippedSilently) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  file("open/a.py");
  file("locked/b.py");
  file("blind/c.py");
  file("unread.py");
  fs::permissions(base_, fs::perms(0755));
  fs::permissions(root_ + "/locked", fs::perms(0));
  // Listable but not searchable: names are seen, their status is refused.
  fs::permissions(root_ + "/blind", fs::perms(0644));
  fs::permissions(root_ + "/unread.py", fs::perms(0));
  // An unreadable file is still a regular file; the walk never opens it.
  EXPECT_EQ(walk_as_nobody(root_), (std::vector<std::string>{"/open/a.py", "/unread.py"}));
  fs::permissions(root_ + "/locked", fs::perms(0755));
  fs::permissions(root_ + "/blind", fs::perms(0755));
}

}  // namespace
}  // namespace korvane
