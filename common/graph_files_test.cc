#include "common/graph_files.h"

#include "common/files.h"
#include "common/json.h"
#include "common/testing.h"
#include "common/testing_descriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

// The graph text of one reused file node, built from a stored JSON record.
std::string text_from_json(const Json& stored, const std::string& id, const std::string& hash) {
  Graph g;
  GraphNode n;
  n.reused = reused_record(stored, id, ".py", 42, "fresh content", hash);
  g.nodes.push_back(n);
  std::string out;
  g.write_text(out);
  return out;
}

// The same node, built from the stored text record.
std::string text_from_stored(const StoredFile& stored, const std::string& id,
                             const std::string& hash) {
  Graph g;
  GraphNode n;
  n.node.id = id;
  n.node.kind = "file";
  n.stored_text = reused_text(stored, id, ".py", 42, "fresh content", hash);
  g.nodes.push_back(n);
  std::string out;
  g.write_text(out);
  return out;
}

std::string graph_of(const std::string& record) { return "{\"nodes\": [" + record + "]}"; }

// Stored values of every JSON type and form come out of the text records as
// the general reader and writer would give them.
TEST(StoredFiles, ReusedTextEqualsTheGeneralPath) {
  const std::vector<std::string> records = {
      R"({"id": "a", "kind": "file", "path": "a", "ext": ".py", "size": 3, "keywords": ["x", "y"],
          "content": "caf\u00e9 \ud83d\ude00\n\t\"q\" \\ \u001f\u007f", "summary": "S",
          "file_hash": "abcd1234"})",
      // Raw non-ASCII, upper-case and needless escapes are written back in
      // the one escaped form.
      "{\"id\": \"b\", \"kind\": \"file\", \"content\": \"caf\xc3\xa9 \\u00E9 \\/ \\u0041\","
      " \"file_hash\": \"abcd1234\"}",
      // Values of other types, repeated keys (first position, last value),
      // nesting, numbers of every kind; missing keys take the fresh values.
      R"({"id": "c", "kind": "file", "summary": null, "size": 1.5, "path": 7, "ext": {},
          "keywords": {"k": [1, 2.0, -0.0, 18446744073709551615, -9223372036854775808, true, null],
                       "z": [], "k": {"n": {"m": [[]]}}, "e": 1e-7, "f": 1e16},
          "extra": "dropped", "file_hash": "x", "file_hash": "abcd1234"})",
      R"({"kind": "file", "id": "d", "file_hash": "abcd1234", "content": "", "keywords": []})",
  };
  for (const std::string& record : records) {
    const std::string text = graph_of(record);
    const ExistingNodes json = existing_nodes_from_text(text);
    const StoredFiles stored = stored_files_from_text(text);
    ASSERT_EQ(json.size(), 1u) << record;
    ASSERT_EQ(stored.size(), 1u) << record;
    const std::string& id = json.begin()->first;
    ASSERT_EQ(stored.count(id), 1u);
    const StoredFile& file = stored.at(id);
    ASSERT_TRUE(reuse_matches(json.at(id), "abcd1234"));
    EXPECT_EQ(file.file_hash, std::optional<std::string>("abcd1234"));
    EXPECT_EQ(text_from_stored(file, id, "abcd1234"), text_from_json(json.at(id), id, "abcd1234"))
        << record;
  }
}

TEST(StoredFiles, SameRecordsAsTheJsonReader) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {R"({"nodes": [{"id": "a", "kind": "file"}, {"id": "s", "kind": "symbol"}, {"id": "b"}]})",
       {"a"}},
      {"\xEF\xBB\xBF" R"({"nodes": [{"id": "a", "kind": "file"}]})", {"a"}},
      {R"({"nodes": [{"id": "a", "kind": "file"}, 3]})", {}},
      {R"({"nodes": [{"id": "a", "kind": "file"}, {"kind": "file"}]})", {}},
      {R"({"nodes": [{"id": 5, "kind": "file"}, {"id": "a", "kind": "file"}]})", {"a"}},
      {R"({"nodes": [{"id": "a", "kind": "file", "x": 1e400}]})", {}},
      {R"({"nodes": [{"id": "a", "kind": "file", "x": "\ud800"}]})", {}},
      {R"({"nodes": [{"id": "a", "kind": "file", "x": 123456789012345678901234}]})", {}},
      {R"([{"id": "a", "kind": "file"}])", {}},
      {R"({"nodes": [)", {}},
      {"{\"nodes\": [{\"id\": \"\xff\", \"kind\": \"file\"}]}", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> from_json, from_text;
    for (const auto& [id, record] : existing_nodes_from_text(c.text)) from_json.push_back(id);
    for (const auto& [id, file] : stored_files_from_text(c.text)) from_text.push_back(id);
    std::sort(from_json.begin(), from_json.end());
    std::sort(from_text.begin(), from_text.end());
    EXPECT_EQ(from_json, c.ids) << c.text;
    EXPECT_EQ(from_text, c.ids) << c.text;
  }
  // A later record of the same id replaces the earlier one; a hash that is
  // not a text never matches.
  StoredFiles later = stored_files_from_text(
      R"({"nodes": [{"id": "a", "kind": "file", "summary": "one", "file_hash": "h"},
                    {"id": "a", "kind": "file", "summary": "two", "file_hash": 5}]})");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later.at("a").summary, std::optional<std::string>("\"two\""));
  EXPECT_FALSE(later.at("a").file_hash.has_value());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A graph in the writer's own form is read without a parse tree; every
// variant, in that form or not, must give the records of the general path
// (which a leading byte-order mark forces).
TEST(StoredFiles, OwnTextFormReadsAsTheGeneralPath) {
  Graph g;
  g.root = "/r\u00e9";
  auto file = [&](const std::string& id, const std::string& content) {
    GraphNode n;
    n.node.id = n.node.path = id;
    n.node.kind = "file";
    n.node.ext = ".ts";
    n.node.size = 12;
    n.node.keywords = {"alpha", "caf\xc3\xa9"};
    n.node.content = content;
    n.node.summary = "Sum \"q\".";
    n.node.file_hash = "0123abcd";
    g.nodes.push_back(n);
  };
  file("a\xc3\xa9.ts", "x\r\n\t\x01\x7f \xf0\x9f\x98\x80 \\ /");
  GraphNode sym;
  sym.node.id = "a\xc3\xa9.ts::go";
  sym.node.kind = "symbol";
  sym.node.path = "a\xc3\xa9.ts";
  sym.node.name = "go";
  sym.node.line_end = 123456789012345678;
  g.nodes.push_back(sym);
  ++g.symbol_count;
  file("b.ts", "");
  g.nodes.back().node.keywords.clear();
  file("a\xc3\xa9.ts", "again");  // a later record of the same id replaces it
  g.edges.push_back({"b.ts", "./x", "imports"});
  std::string text;
  g.write_text(text);

  const std::vector<std::string> variants = {
      text,
      text + "\n",
      replaced(text, "\\u00e9", "\\u00E9"),
      replaced(text, "\"./x\"", "\"\\/x\""),
      replaced(text, "\"go\"", "\"\\u0067o\""),
      replaced(text, "123456789012345678", "1234567890123456789"),
      replaced(text, "\"summary\": \"Sum", "\"summary\": null, \"s\": \"Sum"),
      replaced(text, "\n}", ",\n  \"ast_mode\": true\n}"),
      replaced(text, "\"kind\": \"symbol\"", "\"kind\": \"file\""),
      replaced(text, "\"0123abcd\"", "\"\\ud83d\""),
      replaced(text, "\"edges\": [", "\"edges\": [\n    7,"),
  };
  for (const std::string& v : variants) {
    const StoredFiles own = stored_files_from_text(v);
    const StoredFiles general = stored_files_from_text("\xEF\xBB\xBF" + v);
    EXPECT_TRUE(own == general) << v;
  }
  const StoredFiles own = stored_files_from_text(text);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own.at("a\xc3\xa9.ts").content, std::optional<std::string>("\"again\""));
  EXPECT_EQ(own.at("b.ts").keywords, std::optional<std::string>("[]"));
  EXPECT_EQ(own.at("b.ts").file_hash, std::optional<std::string>("0123abcd"));
}

TEST(StoredFiles, NestingBeyondTheReaderLimitDiscardsTheMap) {
  std::string deep = "1";
  for (int i = 0; i < 1000; ++i) deep = "[" + deep + "]";
  const std::string text = graph_of(R"({"id": "a", "kind": "file", "summary": )" + deep + "}");
  EXPECT_TRUE(stored_files_from_text(text).empty());
}

// Large graphs are written and indexed in pieces on several threads; the
// bytes must be those of one thread.
TEST(GraphText, SameBytesWhateverTheThreadCount) {
  Graph g;
  g.root = "/r";
  for (int i = 0; i < 9000; ++i) {
    GraphNode f;
    f.node.id = f.node.path = "f" + std::to_string(i % 1700) + ".ts";
    f.node.kind = "file";
    f.node.content = std::string(500, static_cast<char>('a' + i % 26));
    g.nodes.push_back(f);
    GraphNode s;
    // Ids repeat, far apart and across pieces.
    s.node.id = f.node.id + "::fn";
    s.node.kind = "symbol";
    s.node.path = f.node.id;
    s.node.line_start = i;
    g.nodes.push_back(s);
    ++g.symbol_count;
    g.edges.push_back({f.node.id, "x" + std::to_string(i), "imports"});
  }
  std::string one, many;
  g.write_text(one, 1);
  g.write_text(many, 6);
  EXPECT_EQ(one, many);
  EXPECT_EQ(one, dump_json(g.to_json()));

  const SymbolIndex index1 = build_symbol_index(g, 1);
  const SymbolIndex index6 = build_symbol_index(g, 6);
  EXPECT_EQ(index1.text, index6.text);
  EXPECT_EQ(index1.entries, 1700u);
  // First position of each id, values of its last node.
  const Json parsed = parse_json(index1.text);
  EXPECT_EQ(parsed.begin().key(), "f0.ts::fn");
  EXPECT_EQ(parsed.at("f0.ts::fn").at("line_start"), 8500);
  EXPECT_EQ(parsed.at("f1699.ts::fn").at("line_start"), 8499);
  std::string streamed;
  EXPECT_EQ(write_symbol_index(g, [&](std::string_view p) { streamed.append(p); }, 3), 1700u);
  EXPECT_EQ(streamed, index1.text);
}

// Only a regular file is read as the previous graph. An output that is a
// FIFO is written into as a stream, and opening it to read would wait for a
// writer, the scan itself. The load runs in a child; should it open the FIFO
// to read, the test writes a good graph into it, so that the load returns
// (with records it must not have) instead of waiting for ever.
TEST(PreviousGraph, AFifoIsNeverRead) {
  char tmpl[] = "/tmp/korvane-previous-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string graph = graph_of(R"({"id": "a.py", "kind": "file", "file_hash": "h"})");
  write_file_atomic(dir + "/regular.json", graph);
  EXPECT_EQ(load_stored_files(dir + "/regular.json").size(), 1u);
  EXPECT_EQ(load_existing_nodes(dir + "/regular.json").size(), 1u);

  const std::string fifo = dir + "/info_graph.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool empty = load_stored_files(fifo).empty() && load_existing_nodes(fifo).empty();
    ::_exit(empty ? 0 : 1);
  }
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      write_all(writer, graph);
      ::close(writer);
    }
    ::usleep(1000);
  }
  ::signal(SIGPIPE, old_pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the FIFO was read";
  std::filesystem::remove_all(dir);
}

// A previous graph that is missing, unreadable, malformed or no file at all
// is no previous graph: every node is built afresh. One that cannot be opened
// for want of descriptors is not passed over like that, since a graph built
// without the stored records differs wherever they differ from fresh ones.
// The load takes two descriptors at once (one that only names the file, one
// that reads it); `spare` is how many it is given, or kNoLimit.
TEST(PreviousGraph, NoGraphIsNoShortage) {
  constexpr int kNoLimit = -1;
  testing::TempDir dir(testing::TempDir::Options("korvane_test_", false, std::nullopt, true));
  const std::string graph = graph_of(R"({"id": "a.py", "kind": "file", "file_hash": "h"})");
  dir.write("graph.json", graph);
  dir.write("unreadable.json", graph);
  std::filesystem::permissions(dir / "unreadable.json", std::filesystem::perms::none);
  dir.write("malformed.json", graph.substr(0, graph.size() - 1));
  dir.mkdir("folder.json");
  const std::string short_of_descriptors =
      "exception: cannot read " + dir / "graph.json" + ": Too many open files";
  const struct {
    std::string name;
    int spare;
    std::string loaded;  // the records of load_stored_files and load_existing_nodes
  } cases[] = {
      {"graph.json", kNoLimit, "1 1"},
      {"missing.json", kNoLimit, "0 0"},
      {"unreadable.json", kNoLimit, "0 0"},
      {"malformed.json", kNoLimit, "0 0"},
      {"folder.json", kNoLimit, "0 0"},
      {"graph.json", 2, "1 1"},
      {"graph.json", 1, short_of_descriptors},
      {"graph.json", 0, short_of_descriptors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.spare));
    // The owner's permissions do not bind root.
    if (c.name == "unreadable.json" && ::geteuid() == 0) continue;
    const auto load = [&] {
      const std::string path = dir / c.name;
      return std::to_string(load_stored_files(path).size()) + " " +
             std::to_string(load_existing_nodes(path).size());
    };
    if (c.spare == kNoLimit) {
      EXPECT_EQ(load(), c.loaded);
    } else if (testing::kTableCanBeFilled) {
      EXPECT_EQ(testing::with_spare_descriptors(c.spare, load), c.loaded);
    }
  }
}

// Whether the thread `tid` of this process waits in the open of a FIFO for
// the other end.
bool waits_for_fifo_partner(pid_t tid) {
  std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string where;
  return wchan && std::getline(wchan, where) && where == "wait_for_partner";
}

// Nor is a FIFO opened that takes the graph's place while it is looked for:
// a writer waiting in its open for a reader would be let in, to be left with
// a FIFO that has none. The path is swapped between the graph and the FIFO
// all the while the graph is loaded again and again, so a look at the path
// and an open of it that are apart meet the FIFO sooner or later.
TEST(PreviousGraph, AFifoSwappedInLetsNoWaitingWriterIn) {
  testing::TempDir dir;
  const std::string path =
      dir.write("info_graph.json", graph_of(R"({"id": "a.py", "kind": "file", "file_hash": "h"})"));
  const std::string other = dir / "other";
  ASSERT_EQ(::mkfifo(other.c_str(), 0666), 0);
  std::atomic<pid_t> writer_tid{0};
  std::atomic<bool> let_in{false};
  std::thread writer([&] {
    writer_tid = ::gettid();
    const int fd = ::open(other.c_str(), O_WRONLY | O_CLOEXEC);
    let_in = true;
    if (fd >= 0) ::close(fd);
  });
  // Lets the writer in whichever name the FIFO has by then, so that it ends.
  const auto end_writer = [&] {
    for (const std::string& p : {path, other}) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      const bool fifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
      if (fifo) {
        while (!let_in) ::usleep(1000);
      }
      ::close(fd);
    }
    writer.join();
  };
  bool waiting = false;
  for (int i = 0; i < 5000 && !waiting; ++i) {
    waiting = writer_tid != 0 && waits_for_fifo_partner(writer_tid);
    if (!waiting) ::usleep(1000);
  }
  if (!waiting) {
    end_writer();
    GTEST_SKIP() << "the system does not tell where a thread waits";
  }
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
    end_writer();
    GTEST_SKIP() << "no exchange of two names here: " << std::strerror(errno);
  }
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done) ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < 5000 && !let_in; ++i) load_stored_files(path);
  done = true;
  swapper.join();
  EXPECT_FALSE(let_in) << "the waiting writer was let in";
  end_writer();
}

// A graph takes its place only once its index has a file to go to: with
// a single descriptor free, one of the two cannot be opened, and both earlier
// files stay as they were. With two, both are written.
TEST(GraphFiles, AnIndexWithNoFileToGoToLeavesTheEarlierGraph) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  const testing::TempDir dir;
  const std::string graph_path = dir / "info_graph.json";
  const std::string index_path = dir / "symbol_index.json";
  Graph g;
  GraphNode n;
  n.node.id = "a.py";
  n.node.kind = "file";
  g.nodes.push_back(n);
  const auto write = [&] {
    write_graph_files(g, graph_path, index_path);
    return std::string("written");
  };
  // Whichever of the two is opened first, over several rounds.
  for (int round = 0; round < 8; ++round) {
    testing::write_text(graph_path, "earlier graph");
    testing::write_text(index_path, "earlier index");
    const std::string got = testing::with_spare_descriptors(1, write);
    EXPECT_TRUE(got.starts_with("exception: cannot write " + dir.path()) &&
                got.ends_with(".json: Too many open files"))
        << got;
    EXPECT_EQ(testing::read_text(graph_path), "earlier graph");
    EXPECT_EQ(testing::read_text(index_path), "earlier index");
  }
  EXPECT_EQ(testing::with_spare_descriptors(2, write), "written");
  EXPECT_EQ(testing::read_text(index_path), "{}");
  EXPECT_NE(testing::read_text(graph_path), "earlier graph");
}

}  // namespace
}  // namespace korvane
