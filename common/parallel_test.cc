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

// Threads that cannot be started, none or only some of them: the work is
// done all the same, by the threads that started and the calling thread,
// with the result it has without a limit (status 0), and not left for a
// thread still running when the call returns.
TEST(Threads, TheWorkIsDoneWithTheThreadsThatStart) {
  // Each item takes a moment, so that the threads started first are still
  // running (and counted against the limit) when the next one is started;
  // threads done at once would leave room for the rest.
  const auto item = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  constexpr std::size_t kItems = 100;
  // A failure raised gives status 2.
  const auto guarded = [](const std::function<int()>& run) {
    try {
      return run();
    } catch (...) {
      return 2;
    }
  };
  const struct {
    const char* name;
    std::function<int()> run;
  } cases[] = {
      {"parallel_for",
       [&] {
         std::vector<std::atomic<int>> hits(kItems);
         parallel_for(kItems, 8, [&](std::size_t i) {
           item();
           ++hits[i];
         });
         for (const auto& h : hits)
           if (h.load() != 1) return 1;
         return 0;
       }},
      {"parallel_for_workers",
       [&] {
         // Every index once, on worker numbers below the count asked for,
         // never on one worker number twice at the same time.
         std::vector<std::atomic<int>> hits(kItems);
         std::vector<std::atomic<int>> busy(8);
         std::atomic<bool> wrong{false};
         parallel_for_workers(kItems, 8, [&](std::size_t i, unsigned worker) {
           if (worker >= busy.size() || busy[worker]++ != 0) wrong = true;
           item();
           ++hits[i];
           if (worker < busy.size()) --busy[worker];
         });
         for (const auto& h : hits)
           if (h.load() != 1) return 1;
         return wrong ? 1 : 0;
       }},
      {"ordered_pieces",
       [&] {
         std::string out;
         std::string expected;
         for (std::size_t i = 0; i < kItems; ++i) expected += std::to_string(i) + ";";
         ordered_pieces(
             kItems, 8, 16,
             [&](std::size_t i, std::string& piece) {
               item();
               piece = std::to_string(i) + ";";
             },
             [&](std::string_view piece) { out.append(piece); });
         return out == expected ? 0 : 1;
       }},
  };
  const bool root = ::geteuid() == 0;
  // 1: the child alone, no thread starts; 4: three start, the fourth fails.
  for (rlim_t tasks : {rlim_t(1), rlim_t(4)}) {
    if (tasks > 1 && !root) continue;
    for (const auto& c : cases) {
      EXPECT_EQ(status_with_task_limit(tasks, [&] { return guarded(c.run); }), 0)
          << c.name << " with " << tasks << " tasks";
    }
  }
}

// A thread that cannot start is reported by an empty object, and its work
// has not been done: the caller does it itself.
TEST(Threads, AThreadThatCannotStartIsEmptyAndRunsNothing) {
  const int status = status_with_task_limit(1, [] {
    bool ran = false;
    std::jthread stoppable = start_thread([&ran](std::stop_token) { ran = true; });
    if (stoppable.joinable()) return 1;
    return ran ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
  // Without a limit it starts, and the work is done once it is joined.
  bool ran = false;
  std::jthread thread = start_thread([&ran](std::stop_token) { ran = true; });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran);
}

// Background work that finds no thread is done before the call returns.
TEST(Threads, BackgroundWorkWithoutAThreadIsDoneAtOnce) {
  const int status = status_with_task_limit(1, [] {
    bool ran = false;
    std::jthread thread = run_in_background([&ran] { ran = true; });
    if (thread.joinable()) return 1;
    return ran ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  bool ran = false;
  std::jthread thread = run_in_background([&ran] { ran = true; });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran);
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
