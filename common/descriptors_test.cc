#include "common/descriptors.h"

#include "common/testing_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

namespace korvane {
namespace {

using testing::with_spare_descriptors;

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Shortage, WhichErrorsAreThoseOfTheProcessOrTheSystem) {
  const struct {
    int err;
    bool shortage;
    bool read_shortage;
  } cases[] = {
      {EMFILE, true, true},   {ENFILE, true, true},   {ENOMEM, true, true},
      {ENOBUFS, true, true},  {EIO, false, true},     {ENOENT, false, false},
      {EACCES, false, false}, {ELOOP, false, false},  {ENOTDIR, false, false},
      {EISDIR, false, false}, {EAGAIN, false, false}, {ENAMETOOLONG, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_shortage(c.err), c.shortage) << std::strerror(c.err);
    EXPECT_EQ(is_read_shortage(c.err), c.read_shortage) << std::strerror(c.err);
  }
}

TEST(OpenHeld, AFailureOfTheFileItselfIsLeftToTheCaller) {
  errno = 0;
  EXPECT_EQ(open_held("/no/such/file", [] { return ::open("/no/such/file", O_RDONLY); }), -1);
  EXPECT_EQ(errno, ENOENT);
}

// With no descriptor free and none held anywhere else in the process, no
// wait can end: the open fails, naming the path and the system's reason.
TEST(OpenHeld, NoneFreeAndNoneToComeBackIsAnError) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  const std::string got = with_spare_descriptors(0, [] {
    try {
      open_held("src/a\nb.ts", open_null);
      return std::string("opened");
    } catch (const ShortageError& e) {
      return std::string(e.what()) + " / " + std::to_string(e.code() == EMFILE);
    }
  });
  EXPECT_EQ(got, "cannot read src/a\\nb.ts: Too many open files / 1");
}

// The one free descriptor is taken by one worker; another, short of one,
// waits until the first gives it back, and then has it.
TEST(OpenHeld, AWorkerShortOfADescriptorWaitsForOneGivenBack) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  const std::string got = with_spare_descriptors(1, [] {
    const int first = open_held("first", open_null);
    std::atomic<int> second{-2};
    std::string failure;
    std::thread waiter([&] {
      try {
        second = open_held("second", open_null);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    // Long enough for the waiter to find the table full, most of the time;
    // the outcome is the same either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool waited = second == -2;
    close_held(first);
    waiter.join();
    if (!failure.empty()) return failure;
    if (second < 0) return std::string("no descriptor");
    close_held(second);
    return std::string(waited ? "waited" : "did not wait");
  });
  EXPECT_EQ(got, "waited");
}

// Two workers each hold the only descriptors there are and want one more:
// neither can give one back while it waits, so they fail rather than wait
// for each other for ever.
TEST(OpenHeld, WorkersWaitingOnEachOtherFail) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  const std::string got = with_spare_descriptors(2, [] {
    std::latch both_hold(2);
    std::atomic<int> failures{0};
    const auto work = [&] {
      const int held = open_held("held", open_null);
      both_hold.arrive_and_wait();
      try {
        close_held(open_held("more", open_null));
      } catch (const ShortageError&) {
        ++failures;
      }
      close_held(held);
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    return std::to_string(failures.load() > 0);
  });
  EXPECT_EQ(got, "1");
}

}  // namespace
}  // namespace korvane
