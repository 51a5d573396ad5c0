// Times retrieval on a stored graph, split into loading (parsing the graph
// file) and scoring (one retrieve call per query), beside the time to read
// the file's bytes in the same run. Prints figures and the ratio of load plus
// one average retrieve to the read; never fails on speed.
//
//   bench_retrieve                 graph of a generated 20,000-file tree
//   bench_retrieve GRAPH.json      a stored graph file
//   bench_retrieve --tree DIR      the graph of a given project tree
#include "br/retrieve.h"
#include "codemap/scan.h"
#include "common/error.h"
#include "common/files.h"
#include "common/main.h"
#include "common/self_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Minor page faults of this process so far: on a VM, first touches of fresh
// memory cost far more than the bytes they hold, so loading is also judged
// by how much new memory it touches.
long minor_faults() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of n runs, which is the least disturbed by other load.
template <typename F>
double best_of(int n, F&& f) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Reads the whole file through one small reused buffer, as cat does: the
// reference that loading is measured against. (Reading into a fresh buffer
// of the file's size would also time the first touch of that much new
// memory, which on a VM costs more than the reading.) Returns the byte count.
std::size_t read_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw korvane::Error("cannot open " + path);
  static char buf[128 * 1024];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

std::string graph_of_tree(const std::string& tree, const std::string& work) {
  auto t0 = Clock::now();
  const codemap::Graph graph = codemap::scan_graph(tree);
  std::cerr << "scanned " << tree << " in " << seconds_since(t0) << " s\n";
  std::string out = work + "/info_graph.json";
  br::write_graph_file(out, graph);
  return out;
}

int run(int argc, char** argv) {
  std::string work = (fs::temp_directory_path() / "bench_retrieve_XXXXXX").string();
  if (!::mkdtemp(work.data())) throw korvane::Error("mkdtemp failed");
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{work};

  std::string graph_file;
  if (argc >= 3 && std::string(argv[1]) == "--tree") {
    graph_file = graph_of_tree(argv[2], work);
  } else if (argc >= 2) {
    graph_file = argv[1];
  } else {
    std::string gen = korvane::executable_dir() + "/bench_gen_tree";
    std::string cmd = "'" + gen + "' '" + work + "/tree' 20000 1 >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw korvane::Error("bench_gen_tree failed");
    graph_file = graph_of_tree(work + "/tree", work);
  }

  const std::vector<std::string> queries = {
      "Explain the auth flow and its architecture",
      "Why does POST /api/invoice/create return 500?",
      "add a unit test for the payment service",
      "refactor the order cache",
      "Add a button to the checkout page",
      "fix the session token update",
      "list the report widgets",
  };

  std::size_t bytes = read_bytes(graph_file);  // warms the page cache for every measure
  const double t_read = best_of(3, [&] { bytes = read_bytes(graph_file); });
  br::Graph graph;
  const long faults_before = minor_faults();
  graph = br::Graph::parse_file(graph_file);
  const long load_faults = minor_faults() - faults_before;
  const double t_load = best_of(3, [&] { graph = br::Graph::parse_file(graph_file); });

  long retrieve_faults = minor_faults();
  br::retrieve(graph, queries.front(), 20, 40);
  retrieve_faults = minor_faults() - retrieve_faults;

  double t_score = 0;
  std::size_t rows = 0;
  for (const auto& q : queries) {
    t_score += best_of(3, [&] {
      br::RetrieveResult r = br::retrieve(graph, q, 20, 40);
      rows = r.files.size();
    });
  }
  const double t_query = t_score / queries.size();
  const double total = t_load + t_query;

  std::printf("graph file:        %s\n", graph_file.c_str());
  std::printf("size:              %.1f MB, %zu nodes, %zu edges\n", bytes / 1e6,
              graph.node_count(), graph.edge_count());
  std::printf("read bytes (cat):  %.3f s\n", t_read);
  std::printf("load (parse):      %.3f s (first load: %ld minor page faults)\n", t_load,
              load_faults);
  std::printf("retrieve (avg of %zu queries): %.3f s (last gave %zu rows)\n", queries.size(),
              t_query, rows);
  std::printf("one retrieve:      %ld minor page faults\n", retrieve_faults);
  std::printf("load + retrieve:   %.3f s\n", total);
  std::printf("ratio to read:     %.2fx (goal: at most 5x)\n", total / t_read);
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory:       %.0f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("bench_retrieve", "", argc, argv, run);
}
