#include "common/parallel.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

TEST(WorkerCount, BoundedByItemsAndAtLeastOne) {
  EXPECT_EQ(worker_count(6, 100), 6u);
  EXPECT_EQ(worker_count(6, 2), 2u);
  EXPECT_EQ(worker_count(6, 0), 1u);
  EXPECT_GE(worker_count(0, 100), 1u);
  EXPECT_LE(worker_count(0, 100), 8u);
}

TEST(WorkerCount, OnePerCpuTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int first = [&] {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) return c;
    return -1;
  }();
  ASSERT_GE(first, 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_EQ(worker_count(0, 100), std::min(8u, usable_cpus()));
  // Narrowed to one CPU (as taskset or a container does), one worker.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = usable_cpus();
  const unsigned workers = worker_count(0, 100);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(workers, 1u);
}

// The status of a child process that runs `body` as a user allowed `tasks`
// processes and threads in all, the child included. Root is not held to the
// limit, so a child of root becomes a user of its own, which no other
// process counts against; an ordinary user may already run more than
// `tasks`, so only a limit of 1 is exact there.
int status_with_task_limit(rlim_t tasks, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const uid_t id = 50000 + static_cast<uid_t>(::getpid() % 10000);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
          ::setresuid(id, id, id) != 0)
        ::_exit(90);
    }
    const rlimit limit{tasks, tasks};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(91);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when `run` raises ThreadStartError with its message, 1 when it raises
// nothing, 2 for any other failure.
int start_failure(const std::function<void()>& run) {
  try {
    run();
    return 1;
  } catch (const ThreadStartError& e) {
    return std::string(e.what()) == "cannot start a thread: Resource temporarily unavailable" ? 0
                                                                                              : 3;
  } catch (...) {
    return 2;
  }
}

// Threads that cannot be started, none or only some of them: the work stops,
// what was started is joined, and the failure is raised as an error the
// programs report in one line (not std::terminate, not a wait for ever).
TEST(Threads, AFailureToStartIsRaisedAfterWhatStartedIsJoined) {
  // Each item takes a moment, so that the threads started first are still
  // running (and counted against the limit) when the next one is started;
  // threads done at once would leave room for the rest.
  const auto item = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"parallel_for", [&] { parallel_for(100, 8, [&](std::size_t) { item(); }); }},
      {"parallel_for_workers",
       [&] { parallel_for_workers(100, 8, [&](std::size_t, unsigned) { item(); }); }},
      {"ordered_pieces", [&] {
         ordered_pieces(
             100, 8, 16,
             [&](std::size_t, std::string& piece) {
               item();
               piece = "x";
             },
             [](std::string_view) {});
       }},
      {"start_thread", [] { start_thread([] {}).join(); }},
  };
  const bool root = ::geteuid() == 0;
  // 1: the child alone, no thread starts; 4: three start, the fourth fails.
  for (rlim_t tasks : {rlim_t(1), rlim_t(4)}) {
    if (tasks > 1 && !root) continue;
    for (const auto& c : cases) {
      if (tasks > 1 && std::string(c.name) == "start_thread") continue;
      EXPECT_EQ(status_with_task_limit(tasks, [&] { return start_failure(c.run); }), 0)
          << c.name << " with " << tasks << " tasks";
    }
  }
}

TEST(ParallelFor, RunsEveryIndexOnce) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> hits(1000);
    parallel_for(hits.size(), threads, [&](std::size_t i) { ++hits[i]; });
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1) << threads;
  }
}

TEST(ParallelFor, RaisesTheFailureOfTheLowestIndex) {
  for (unsigned threads : {1u, 4u}) {
    try {
      parallel_for(50, threads, [](std::size_t i) {
        if (i == 7 || i == 9) throw std::runtime_error("index " + std::to_string(i));
      });
      ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
      // A worker may reach 9 first, but 7 has already been taken then.
      const std::string what = e.what();
      EXPECT_TRUE(what == "index 7" || what == "index 9") << what;
      if (threads == 1) {
        EXPECT_EQ(what, "index 7");
      }
    }
  }
}

std::string join_pieces(std::size_t n, unsigned threads, std::size_t window) {
  std::string out;
  ordered_pieces(
      n, threads, window,
      [](std::size_t i, std::string& piece) {
        EXPECT_TRUE(piece.empty());
        piece = std::to_string(i) + ";";
      },
      [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(OrderedPieces, HandsPiecesOnInOrderWhateverTheThreadsAndWindow) {
  const std::string expected = join_pieces(500, 1, 1);
  EXPECT_EQ(expected.substr(0, 8), "0;1;2;3;");
  for (unsigned threads : {2u, 8u}) {
    for (std::size_t window : {1u, 3u, 64u, 1000u}) {
      EXPECT_EQ(join_pieces(500, threads, window), expected) << threads << " " << window;
    }
  }
  EXPECT_EQ(join_pieces(0, 4, 4), "");
}

TEST(OrderedPieces, FailuresStopTheWorkAndAreRaised) {
  for (unsigned threads : {1u, 4u}) {
    std::string out;
    EXPECT_THROW(ordered_pieces(
                     100, threads, 4,
                     [](std::size_t i, std::string& piece) {
                       if (i == 10) throw std::runtime_error("render");
                       piece = "x";
                     },
                     [&](std::string_view piece) { out.append(piece); }),
                 std::runtime_error);
    // Every piece before the failing one was handed on, none after it.
    EXPECT_EQ(out, std::string(10, 'x'));

    std::size_t consumed = 0;
    EXPECT_THROW(ordered_pieces(
                     100, threads, 4, [](std::size_t, std::string& piece) { piece = "y"; },
                     [&](std::string_view) {
                       if (++consumed == 5) throw std::runtime_error("consume");
                     }),
                 std::runtime_error);
    EXPECT_EQ(consumed, 5u);
  }
}

TEST(PopulatePages, KeepsTheBytesOfPartialAndWholePages) {
  std::vector<unsigned char> buffer(40u << 20);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7);
  // Unaligned ends: only the whole pages inside are asked for, by one caller
  // or in slices by several.
  for (unsigned threads : {1u, 4u}) {
    populate_pages(buffer.data() + 5, buffer.size() - 9, threads);
    EXPECT_TRUE(populate_pages(buffer.data() + 1, 10, threads));  // no whole page: nothing to do
    EXPECT_TRUE(populate_pages(nullptr, 0, threads));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 7)) << i;
    }
  }
}

}  // namespace
}  // namespace korvane
