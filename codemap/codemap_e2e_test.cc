// Runs the built codemap program from a private copy of the bin directory on
// small project trees and checks the exact bytes it writes and prints.
#include "common/testing_outputs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing.h"
#include "common/testing_streams.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps \r\n and invalid bytes exactly as written, so comparisons are byte for byte.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent folders are created first, so tests can write into paths that do not exist yet.
void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// rewritten again. Replacing "a" with "aa" in "a" gives "aa", and the next search starts at
// position 2.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

struct Result {
  // Stays -1 when the shell did not exit normally, for example when it was ended by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

class CodemapE2E : public ::testing::Test {
 protected:
  // Only the program and its two libraries are copied into bin. Runs drop LD_LIBRARY_PATH, so
  // which library the copy loads can be checked separately.
  void SetUp() override {
    char tmpl[] = "/tmp/codemap_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    // Reachable by an unprivileged user for the permission case.
    fs::permissions(tmp_, fs::perms::all);
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    for (const char* f : {"codemap", "libcodemap.so", "libkorvane_common.so"}) {
      fs::copy_file(fs::path(KORVANE_BIN_DIR) / f, bin_ / f);
    }
    work_ = tmp_ / "work";
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Runs the copied program in `cwd` through the shell, without the build
  // tree's library path, optionally as an unprivileged user, after the shell
  // commands `setup` (each ending in "&& ").
  Result codemap(const std::string& args, const fs::path& cwd, bool unprivileged = false,
                 const std::string& setup = "") {
    // Output and errors go to fixed files in tmp_ and are read back afterwards, so each call
    // overwrites the previous capture.
    fs::path out = tmp_ / "stdout";
    fs::path err = tmp_ / "stderr";
    // setpriv switches both real and effective ids to 65534 and drops supplementary groups before
    // exec.
    std::string prefix = unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // cwd and the program path are single-quoted; args is inserted unquoted, so callers quote
    // their own arguments. stdin comes from /dev/null so the program never waits for input.
    std::string cmd = "cd '" + cwd.string() + "' && " + setup + "env -u LD_LIBRARY_PATH " + prefix + "'" +
                      (bin_ / "codemap").string() + "' " + args + " >'" + out.string() +
                      "' 2>'" + err.string() + "' </dev/null";
    int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Each test gets a fresh copy of the project under work_, since several tests change its files.
  fs::path copy_project() {
    fs::path dest = work_ / "project";
    fs::copy(fs::path(KORVANE_SOURCE_DIR) / "codemap/testdata/project", dest,
             fs::copy_options::recursive);
    return dest;
  }

  // A sticky world-writable folder (as /tmp is), tmp_/shared, in which another
  // user planted a link named `name` to tmp_/victim.json ("VICTIM"); returns
  // the link's path. Needs root, for the link's owner.
  std::string strangers_link_in_shared_folder(const std::string& name) {
    const fs::path shared = tmp_ / "shared";
    fs::create_directories(shared);
    // Mode 01777 gives the folder the sticky bit and world write access.
    EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
    spit(tmp_ / "victim.json", "VICTIM");
    fs::create_symlink(tmp_ / "victim.json", shared / name);
    // lchown changes the owner of the link itself, not of the victim file; this needs root.
    EXPECT_EQ(::lchown((shared / name).c_str(), 65534, 65534), 0);
    return (shared / name).string();
  }

  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Directory order is unspecified; callers compare only lists with a single expected name.
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }

  static std::string golden(const std::string& name) {
    return slurp(fs::path(KORVANE_SOURCE_DIR) / "codemap/testdata/golden" / name);
  }

  fs::path tmp_, bin_, work_;
};

TEST_F(CodemapE2E, WritesGoldenFilesAndReusesPlantedSummary) {
  fs::path project = copy_project();
  Result first = codemap("--root project --out out/info_graph.json", work_);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: out/info_graph.json\n"
            "Symbol index: out/symbol_index.json (4 symbols)\n");
  const std::string want_graph =
      replace_all(golden("info_graph.json"), "@ROOT@", fs::canonical(project).string());
  EXPECT_EQ(slurp(work_ / "out/info_graph.json"), want_graph);
  EXPECT_EQ(slurp(work_ / "out/symbol_index.json"), golden("symbol_index.json"));

  // A second run reuses the stored node of an unchanged file: a summary
  // planted in the earlier graph survives, everything else is identical.
  const std::string real = "\"summary\": \"Demo project for the caf\\u00e9.\"";
  const std::string planted = "\"summary\": \"Planted by hand \\u2014 kept.\"";
  // Without the real summary the replacement would change nothing, and the second run would prove
  // nothing about reuse.
  ASSERT_NE(want_graph.find(real), std::string::npos);
  spit(work_ / "out/info_graph.json", replace_all(want_graph, real, planted));
  Result second = codemap("--root project --out out/info_graph.json", work_);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // The node of the unchanged file is taken from the previous graph as it stands, planted summary
  // included; the index is unaffected.
  EXPECT_EQ(slurp(work_ / "out/info_graph.json"), replace_all(want_graph, real, planted));
  EXPECT_EQ(slurp(work_ / "out/symbol_index.json"), golden("symbol_index.json"));

  // A changed file is rebuilt; the planted summary of the unchanged one stays.
  spit(project / "README.md", "# Demo project, now changed\n");
  Result third = codemap("--root project --out out/info_graph.json", work_);
  ASSERT_EQ(third.status, 0) << third.err;
  const std::string graph = slurp(work_ / "out/info_graph.json");
  EXPECT_NE(graph.find("\"summary\": \"Demo project, now changed.\""), std::string::npos);
  // The planted summary sat in the node that the changed README rebuilds, so it must be gone from
  // the whole graph.
  EXPECT_EQ(graph.find("Planted"), std::string::npos);
  // No temporary files are left next to the outputs.
  int entries = 0;
  for (auto& e : fs::directory_iterator(work_ / "out")) {
    (void)e;
    ++entries;
  }
  // Exactly two entries, the graph and the index: any temporary file left beside them would raise
  // the count.
  EXPECT_EQ(entries, 2);
}

TEST_F(CodemapE2E, DefaultOutputIsNotScannedOnTheNextRun) {
  fs::path project = copy_project();
  // With no arguments the outputs go into a default folder inside the project. The second run
  // scans the project again, that folder included.
  Result first = codemap("", project);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: brindle-dashboard/data/info_graph.json\n"
            "Symbol index: brindle-dashboard/data/symbol_index.json (4 symbols)\n");
  Result second = codemap("--root .", project);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  const std::string graph = slurp(project / "brindle-dashboard/data/info_graph.json");
  // The folder's name appearing nowhere shows that its files were not read as sources.
  EXPECT_EQ(graph.find("brindle-dashboard"), std::string::npos);
}

TEST_F(CodemapE2E, DefaultOutputsAnywhereInTheTreeAreNotScanned) {
  const fs::path project = copy_project();
  // Both runs must give byte-identical outputs and the same first stdout line. The node ids must
  // hold exactly the planted files marked read.
  korvane::testing::plant_files(project.string(), true);
  Result without = codemap("--root project --out without/g.json", work_);
  ASSERT_EQ(without.status, 0) << without.err;
  korvane::testing::plant_files(project.string(), false);
  Result with = codemap("--root project --out with/g.json", work_);
  ASSERT_EQ(with.status, 0) << with.err;

  const std::string graph = slurp(work_ / "with/g.json");
  EXPECT_EQ(graph, slurp(work_ / "without/g.json"));
  EXPECT_EQ(slurp(work_ / "with/symbol_index.json"), slurp(work_ / "without/symbol_index.json"));
  // Only the first line is compared, because later lines name different output paths.
  EXPECT_EQ(with.out.substr(0, with.out.find('\n')), without.out.substr(0, without.out.find('\n')));
  const std::set<std::string> ids = korvane::testing::node_ids(graph);
  for (const auto& f : korvane::testing::planted_files()) {
    EXPECT_EQ(ids.count(f.path), f.read ? 1u : 0u) << f.path;
  }
}

// Links to the default outputs, to a file or to its folder, do not bring
// them back: the file id decides, and a link only looking like one does not
// hide a user's file.
TEST_F(CodemapE2E, LinksToDefaultOutputsAreJudgedByTheirFileIds) {
  const fs::path project = copy_project();
  korvane::testing::plant_links(project.string());
  Result r = codemap("--root project --out out/g.json", work_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, int> counts =
      korvane::testing::file_id_counts(slurp(work_ / "out/g.json"));
  for (const auto& [id, count] : korvane::testing::planted_link_ids()) {
    // An id absent from the graph counts as 0, so each planted link's expected count is checked in
    // both directions.
    EXPECT_EQ(counts.count(id) != 0 ? counts.at(id) : 0, count) << id;
  }
}

TEST_F(CodemapE2E, OutputWithoutDirectoryAndPrintedForms) {
  fs::path project = copy_project();
  Result r = codemap("--root project --out graph.json", work_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: graph.json\n"
            "Symbol index: symbol_index.json (4 symbols)\n");
  // With no directory in --out, the index lands in the working directory.
  EXPECT_TRUE(fs::exists(work_ / "symbol_index.json"));

  // Redundant "./", doubled slashes and a trailing slash are normalised in the printed paths, and
  // the output is written as o/x/graph.json.
  Result n = codemap("--root ./project/ --out .//o/./x//graph.json/", work_);
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: o/x/graph.json\n"
            "Symbol index: o/x/symbol_index.json (4 symbols)\n");
}

TEST_F(CodemapE2E, MalformedPreviousGraphIsReplaced) {
  copy_project();
  // Four unusable earlier graphs: text that is not JSON, a top level that is not an object, raw
  // bytes, and a node list holding a non-object entry. Each is dropped silently, with empty
  // stderr, and the fresh golden graph is written.
  for (const std::string& previous :
       {std::string("{not json"), std::string("[1, 2]"), std::string("\xff\xfe"),
        std::string(R"({"nodes": [{"id": "README.md", "kind": "file", "file_hash": "x"}, 7]})")}) {
    spit(work_ / "out/info_graph.json", previous);
    Result r = codemap("--root project --out out/info_graph.json", work_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(work_ / "out/info_graph.json"),
              replace_all(golden("info_graph.json"), "@ROOT@",
                          fs::canonical(work_ / "project").string()));
  }
}

TEST_F(CodemapE2E, EmptyProjectWritesEmptyIndex) {
  // The only sources are a file under node_modules and a .txt file, and neither is scanned.
  fs::create_directories(work_ / "empty" / "node_modules");
  spit(work_ / "empty/node_modules/x.js", "import 'a'\n");
  spit(work_ / "empty/notes.txt", "not scanned\n");
  Result r = codemap("--root empty --out out/g.json", work_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Scanned: 0 files, 0 symbols, 0 edges\nWrote: out/g.json\n"
            "Symbol index: out/symbol_index.json (0 symbols)\n");
  // The empty index is exactly "{}", and the empty graph has two-space indentation and no trailing
  // newline.
  EXPECT_EQ(slurp(work_ / "out/symbol_index.json"), "{}");
  EXPECT_EQ(slurp(work_ / "out/g.json"),
            "{\n  \"root\": \"" + fs::canonical(work_ / "empty").string() +
                "\",\n  \"node_count\": 0,\n  \"edge_count\": 0,\n  \"file_count\": 0,\n"
                "  \"symbol_count\": 0,\n  \"nodes\": [],\n  \"edges\": []\n}");
}

TEST_F(CodemapE2E, MissingOrFileRootLeavesOutputsUntouched) {
  spit(work_ / "out/info_graph.json", "GOOD GRAPH");
  spit(work_ / "out/symbol_index.json", "GOOD INDEX");
  spit(work_ / "plain.md", "a file, not a directory\n");
  // A missing root and a file given as root both fail with status 1. Each prints one error line
  // naming the root and leaves the earlier outputs byte for byte.
  for (const char* root : {"missing", "plain.md"}) {
    Result r = codemap(std::string("--root ") + root + " --out out/info_graph.json", work_);
    EXPECT_EQ(r.status, 1) << root;
    EXPECT_EQ(r.out, "") << root;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(root), std::string::npos) << r.err;
    EXPECT_EQ(slurp(work_ / "out/info_graph.json"), "GOOD GRAPH");
    EXPECT_EQ(slurp(work_ / "out/symbol_index.json"), "GOOD INDEX");
  }
  // A failed run must not create the default output folder either.
  EXPECT_FALSE(fs::exists(work_ / "brindle-dashboard"));
}

TEST_F(CodemapE2E, PathsGivenAreRepeatedOnOneLine) {
  // Passed in single quotes, so the shell hands every byte over as it is.
  const struct {
    std::string args;
    int status;
    std::string err_ends;
  } cases[] = {
      {"--root 'miss\ning \x1b[2J\u202egpj.sh\u2028'", 1,
       "codemap: root is not a directory: miss\\ning \\x1b[2J\\u202egpj.sh\\u2028\n"},
      {"--root 'plain missing'", 1, "codemap: root is not a directory: plain missing\n"},
      {"--root . --out '\x1b[2J\u200f/symbol_index.json'", 2,
       "codemap: error: argument --out: must not be the symbol index path: "
       "\\x1b[2J\\u200f/symbol_index.json\n"},
  };
  for (const auto& c : cases) {
    Result r = codemap(c.args, work_);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.err_ends)) << r.err;
    // Status 2 messages carry a usage line before the error line, giving two newlines; status 1
    // messages have one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(work_ / "brindle-dashboard"));
}

TEST_F(CodemapE2E, OutputEqualToIndexPathIsRefused) {
  copy_project();
  // The index path is refused even when reached through "..", and status 2 marks it as an argument
  // error. Nothing is created, not even the out folder.
  for (const char* out : {"symbol_index.json", "out/symbol_index.json", "out/../out/symbol_index.json"}) {
    Result r = codemap(std::string("--root project --out ") + out, work_);
    EXPECT_EQ(r.status, 2) << out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(work_ / "symbol_index.json"));
  EXPECT_FALSE(fs::exists(work_ / "out"));
}

TEST_F(CodemapE2E, OutputThatCannotBeWrittenFailsWithoutPartialFiles) {
  copy_project();
  // A parent that is a regular file: the directory cannot be made.
  spit(work_ / "blocker", "x");
  Result r = codemap("--root project --out blocker/info_graph.json", work_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());

  // An output path that is a directory cannot be replaced.
  fs::create_directories(work_ / "isdir");
  Result d = codemap("--root project --out isdir", work_);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.out, "");
  EXPECT_TRUE(fs::is_directory(work_ / "isdir"));
  EXPECT_FALSE(fs::exists(work_ / "symbol_index.json"));
  for (auto& e : fs::directory_iterator(work_)) {
    // Temporary files carry ".tmp." in their names, so none may be left in the working directory.
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
}

// The message of a failed write names the output as given, not the
// temporary file that was being written: here the write stops at a file size
// limit (EFBIG, not the signal that would end the program), which holds for
// root too.
TEST_F(CodemapE2E, AFailedWriteNamesTheOutputAskedFor) {
  copy_project();
  fs::create_directories(work_ / "out");
  // The limit counts 512-byte blocks; the message still fits.
  Result r = codemap("--root project --out out/info_graph.json", work_, false, "ulimit -f 1 && ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "codemap: error: cannot write out/info_graph.json: File too large\n");
  // After the failed write the out folder holds nothing: the partial temporary file was removed.
  EXPECT_TRUE(fs::is_empty(work_ / "out"));
}

// A link planted by another user in a sticky world-writable folder (as /tmp
// is) does not steer the write to the file it leads to.
TEST_F(CodemapE2E, AStrangersLinkInASharedFolderIsNotFollowed) {
  // Skipped unless running as root, because only root can hand the link to user 65534.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  copy_project();
  const fs::path shared = tmp_ / "shared";
  const std::string out = strangers_link_in_shared_folder("g.json");
  Result r = codemap("--root project --out " + out, work_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "codemap: error: cannot write " + out + ": the link " + out +
                       " in a sticky world-writable folder belongs to another user\n");
  EXPECT_EQ(slurp(tmp_ / "victim.json"), "VICTIM");
  // After the refusal the shared folder still holds only the stranger's link, still a link, and
  // the victim file is untouched.
  EXPECT_EQ(names_in(shared), std::vector<std::string>{"g.json"});
  EXPECT_TRUE(fs::is_symlink(shared / "g.json"));

  // The writer's own link there is followed.
  ASSERT_EQ(::lchown((shared / "g.json").c_str(), 0, 0), 0);
  Result own = codemap("--root project --out " + out, work_);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(slurp(tmp_ / "victim.json").starts_with("{"));
}

// When one output is refused (here a stranger's link at the symbol index's
// name in a shared folder), the run writes neither: both are checked first.
TEST_F(CodemapE2E, ARefusedIndexPathWritesNoGraph) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  copy_project();
  const fs::path shared = tmp_ / "shared";
  const std::string index = strangers_link_in_shared_folder("symbol_index.json");
  // The graph would go to shared/o.json, with its index beside it at shared/symbol_index.json,
  // which is the stranger's link.
  Result r = codemap("--root project --out " + (shared / "o.json").string(), work_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "codemap: error: cannot write " + index + ": the link " + index +
                       " in a sticky world-writable folder belongs to another user\n");
  EXPECT_EQ(slurp(tmp_ / "victim.json"), "VICTIM");
  // Only the link is left in the folder: o.json was never created.
  EXPECT_EQ(names_in(shared), std::vector<std::string>{"symbol_index.json"});
}

// An output that is a FIFO or a device is never read as the previous graph
// nor replaced: the graph is written into it in place. The device is a twin
// of /dev/null made here (it needs root), so that a run that would replace
// it harms nothing.
TEST_F(CodemapE2E, AStreamOutputIsWrittenIntoAndNeverReplaced) {
  fs::path project = copy_project();
  fs::create_directories(work_ / "out");
  const fs::path fifo = work_ / "out/info_graph.json";
  // Writes to a FIFO block until something reads, so the program is started in the background and
  // the FIFO is read while it runs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  korvane::testing::RunOptions options;
  options.capture = (tmp_ / "fifo.").string();
  options.cwd = work_.string();
  options.stdin_from = korvane::testing::RunOptions::Stdin::kDevNull;
  // Like the shell runs, this one starts without LD_LIBRARY_PATH.
  options.env = korvane::testing::environment_with({"LD_LIBRARY_PATH"});
  const pid_t pid = korvane::testing::start_program(
      {(bin_ / "codemap").string(), "--root", "project", "--out", "out/info_graph.json"}, options);
  const std::string graph = korvane::testing::read_fifo_while_running(fifo.string(), pid);
  const korvane::testing::RunResult r = korvane::testing::finish_program(pid, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: out/info_graph.json\n"
            "Symbol index: out/symbol_index.json (4 symbols)\n");
  EXPECT_EQ(graph, replace_all(golden("info_graph.json"), "@ROOT@", fs::canonical(project).string()));
  // symlink_status is used so the check sees the output entry itself; it must still be a FIFO
  // afterwards.
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(slurp(work_ / "out/symbol_index.json"), golden("symbol_index.json"));

  const fs::path device = work_ / "dev/null";
  fs::create_directories(device.parent_path());
  // mknod needs root and a filesystem that allows device nodes; otherwise the device half is
  // skipped.
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device here";
  }
  Result null = codemap("--root project --out dev/null", work_);
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(null.out,
            "Scanned: 4 files, 4 symbols, 12 edges\n"
            "Wrote: dev/null\n"
            "Symbol index: symbol_index.json (4 symbols)\n");
  // A device's folder is no place for the index: it goes to the working
  // directory.
  EXPECT_FALSE(fs::exists(work_ / "dev/symbol_index.json"));
  EXPECT_EQ(slurp(work_ / "symbol_index.json"), golden("symbol_index.json"));
  struct stat st;
  // lstat makes sure the entry is still a character device with the same device number, not a file
  // or link put in its place.
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
}

// Needs root to switch users and setpriv to be present.
TEST_F(CodemapE2E, UnwritableOutputDirectoryAsUnprivilegedUser) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  }
  fs::path project = copy_project();
  fs::create_directories(work_ / "locked");
  spit(work_ / "locked/info_graph.json", "OLD");
  // work_ is opened to all users so user 65534 can reach the project and the locked folder.
  fs::permissions(work_, fs::perms::all);
  // locked is 0755 and owned by root, so user 65534 can read it but cannot create a file in it.
  fs::permissions(work_ / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  // Every project entry gets read and search access for others, so the scan itself succeeds as
  // user 65534.
  for (auto& e : fs::recursive_directory_iterator(project)) {
    fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  Result r = codemap("--root project --out locked/info_graph.json", work_, true);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(slurp(work_ / "locked/info_graph.json"), "OLD");

  // An unreadable file is left out silently and the scan completes.
  spit(project / "secret.md", "# Secret notes here\n");
  // The secret file becomes readable by its owner only, so user 65534 cannot open it, and the file
  // count stays at 4.
  fs::permissions(project / "secret.md", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(work_ / "open");
  fs::permissions(work_ / "open", fs::perms::all);
  Result s = codemap("--root project --out open/info_graph.json", work_, true);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.substr(0, s.out.find('\n')), "Scanned: 4 files, 4 symbols, 12 edges");
}

TEST_F(CodemapE2E, LinksStayInsideTheRootAndCyclesEnd) {
  fs::path root = work_ / "linked";
  spit(root / "src/a.py", "import os\n");
  spit(work_ / "outside/secret.md", "# Outside secret text\n");
  spit(work_ / "outside/dir/b.md", "# Outside directory text\n");
  // The root holds links to a file and a folder outside it, a link back to its parent, a broken
  // link, and a FIFO with a .py name. Of these, only src/a.py is scanned.
  fs::create_symlink(work_ / "outside/secret.md", root / "secret.md");
  fs::create_directory_symlink(work_ / "outside/dir", root / "outdir");
  fs::create_directory_symlink("..", root / "src/loop");
  fs::create_symlink("missing.py", root / "broken.py");
  ASSERT_EQ(::mkfifo((root / "pipe.py").c_str(), 0644), 0);
  Result r = codemap("--root linked --out out/g.json", work_);
  ASSERT_EQ(r.status, 0) << r.err;
  // One file; its single import gives the one edge.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Scanned: 1 files, 0 symbols, 1 edges");
  const std::string graph = slurp(work_ / "out/g.json");
  // Neither the outside content nor the name of the link to it may appear anywhere in the graph.
  EXPECT_EQ(graph.find("secret"), std::string::npos);
  EXPECT_EQ(graph.find("Outside"), std::string::npos);
}

TEST_F(CodemapE2E, InvalidUtf8NamesAndContent) {
  fs::path root = work_ / "bytes";
  spit(root / "ok.md", "caf\xc3\xa9 \xff\xfe text line here\r\n");
  // A file whose name is not valid UTF-8 is left out entirely.
  spit(root / "bad\xff.md", "never listed\n");
  Result r = codemap("--root bytes --out out/g.json", work_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Scanned: 1 files, 0 symbols, 0 edges");
  const std::string graph = slurp(work_ / "out/g.json");
  EXPECT_NE(graph.find("\"content\": \"caf\\u00e9  text line here\\n\""), std::string::npos) << graph;
  for (unsigned char c : graph) EXPECT_LT(c, 0x80);
}

TEST_F(CodemapE2E, CommandLine) {
  Result help = codemap("--help", work_);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Scan project and build information graph JSON."), std::string::npos);
  EXPECT_NE(help.out.find("Project root to scan."), std::string::npos);
  EXPECT_NE(help.out.find("Output JSON path."), std::string::npos);

  // An unknown option, a stray positional argument and an option without its value are all usage
  // errors with status 2.
  Result bad = codemap("--bogus", work_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("usage:"), std::string::npos);
  Result positional = codemap("somewhere", work_);
  EXPECT_EQ(positional.status, 2);
  Result novalue = codemap("--root", work_);
  EXPECT_EQ(novalue.status, 2);
  // An empty --out, in either spelling, gets the exact two-line usage error and writes nothing.
  for (const char* empty_out : {"--out ''", "--out="}) {
    Result empty = codemap(std::string("--root . ") + empty_out, work_);
    EXPECT_EQ(empty.status, 2) << empty_out;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err,
              "usage: codemap [-h] [--root ROOT] [--out OUT]\n"
              "codemap: error: argument --out: expected a file name, got ''\n");
  }
  EXPECT_FALSE(fs::exists(work_ / "brindle-dashboard"));
}

// Whether the process has a file open in `dir` other than the two outputs:
// the temporary file of a write under way, named or unnamed.
bool writing_in(pid_t pid, const fs::path& dir) {
  // Lists the process's open descriptors through /proc and resolves each link.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(listing)) {
    char buf[4096];
    // readlinkat does not add a NUL, so only n bytes are used. Entries that are not links, such as
    // "." and "..", fail and are skipped.
    const ssize_t n = ::readlinkat(::dirfd(listing), e->d_name, buf, sizeof buf);
    if (n <= 0) continue;
    const fs::path link(std::string(buf, static_cast<std::size_t>(n)));
    // Any open file in dir other than the two outputs counts as a write under way.
    if (link.parent_path() == dir && link.filename() != "info_graph.json" &&
        link.filename() != "symbol_index.json") {
      found = true;
    }
  }
  ::closedir(listing);
  return found;
}

// Runs killed while they write their large outputs leave no temporary file,
// and the outputs of the run before stay whole.
TEST_F(CodemapE2E, KilledWhileWritingLeavesNoTemporaryFiles) {
  // 800 files of 40 functions each, spread over 20 folders, each importing the next, make the
  // outputs large enough for a write to take measurable time.
  std::string body;
  for (int f = 0; f < 40; ++f) {
    body += "export function handler" + std::to_string(f) + "(req: Request) {\n  return req;\n}\n";
  }
  for (int i = 0; i < 800; ++i) {
    spit(work_ / "big" / ("m" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".ts"),
         "import { a } from './file" + std::to_string(i + 1) + "';\n" + body);
  }
  // A first complete run leaves the outputs every later check compares against.
  ASSERT_EQ(codemap("--root big --out out/info_graph.json", work_).status, 0);
  // Canonical, because /proc reports resolved paths and writing_in compares parent folders
  // exactly.
  const fs::path out = fs::canonical(work_ / "out");
  const std::string graph = slurp(out / "info_graph.json");
  const std::string index = slurp(out / "symbol_index.json");

  const std::vector<std::string> argv = {(bin_ / "codemap").string(), "--root", "big", "--out",
                                         "out/info_graph.json"};
  korvane::testing::RunOptions options;
  options.capture = (tmp_ / "run.").string();
  options.cwd = work_.string();
  options.env = korvane::testing::environment_with({"LD_LIBRARY_PATH"});
  // From the first bytes written to well into the write.
  const int delays_us[] = {0, 2000, 10000, 30000};
  int kills = 0;
  // Up to 40 attempts to land 4 kills. A run that finishes first rewrites the same bytes from the
  // unchanged inputs, so the checks below hold either way.
  for (int attempt = 0; attempt < 40 && kills < 4; ++attempt) {
    const pid_t pid = korvane::testing::start_program(argv, options);
    int status = 0;
    bool killed = false;
    // Polls every 100 microseconds until a temporary file shows up, then waits the delay for this
    // kill and sends SIGKILL.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (!writing_in(pid, out)) {
        ::usleep(100);
        continue;
      }
      ::usleep(delays_us[kills]);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Counted only when the signal actually ended the process, not when it exited just before.
      killed = WIFSIGNALED(status);
      break;
    }
    if (killed) ++kills;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Sorted, so the comparison does not depend on directory order.
    EXPECT_EQ(names, (std::vector<std::string>{"info_graph.json", "symbol_index.json"}))
        << "after kill " << kills;
    EXPECT_TRUE(slurp(out / "info_graph.json") == graph) << "after kill " << kills;
    EXPECT_TRUE(slurp(out / "symbol_index.json") == index) << "after kill " << kills;
  }
  // All four delays must have produced a real kill.
  EXPECT_EQ(kills, 4);
}

TEST_F(CodemapE2E, CopiedProgramLoadsCopiedLibrary) {
  // ldd runs without LD_LIBRARY_PATH, the way the tests run the copy, and its listing must name
  // the libcodemap.so in bin.
  std::string cmd = "env -u LD_LIBRARY_PATH ldd '" + (bin_ / "codemap").string() + "' > '" +
                    (tmp_ / "ldd").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(slurp(tmp_ / "ldd").find((bin_ / "libcodemap.so").string()), std::string::npos);
}

}  // namespace
