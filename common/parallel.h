// Work spread over a few threads with results that do not depend on the
// thread count: each index is handled on its own, and whatever is handed on
// is handed on in index order.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace korvane {

// The CPUs this process may run on: its affinity, which containers and
// taskset narrow, not the machine's count. At least 1.
unsigned usable_cpus();

// Worker threads to use: `requested` when it is not 0, otherwise one per
// usable CPU (at most 8); never more than `items`, never less than 1.
unsigned worker_count(unsigned requested, std::size_t items);

// Starts fn on a thread of its own, joined when the returned object goes,
// after fn is asked to stop through its token. Where no thread can
// be started (the limit on a user's processes and threads reached, or no
// memory for its stack), the returned object is empty (not joinable) and fn
// has not run: the caller then does the work itself, as no work needs a
// thread of its own.
std::jthread start_thread(std::function<void(std::stop_token)> fn);

// Work that may run beside the caller's: fn on a thread of its own (joined
// when the returned object goes), or, where none can be started, on the
// calling thread before this returns (the returned object is then empty).
std::jthread run_in_background(std::function<void()> fn);

// Runs fn(i) for every i below n on `threads` workers (the caller's thread
// alone when threads <= 1). Where not all of them can be started, the work
// goes on with those that could and the calling thread, or with the calling
// thread alone. After the first failure no new index is started; once all
// workers have stopped, the failure of the lowest index is raised.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

// The same, telling fn which worker runs it (below `threads`): for state a
// worker keeps from one index to the next, such as a parser and its buffers.
// A worker runs one index at a time. The calling thread is worker 0, so one
// thread fewer is started; fewer still where not all can be started, and no
// worker number is then used twice.
void parallel_for_workers(std::size_t n, unsigned threads,
                          const std::function<void(std::size_t i, unsigned worker)>& fn);

// Renders pieces 0..n-1 of a text on `threads` workers and hands them to
// `consume` on the calling thread, in index order, as soon as each is ready.
// At most `window` pieces are held at once, so a text of hundreds of MB is
// never held whole. `render` appends piece i to an empty string. Where no
// worker can be started, the calling thread renders each piece itself. A
// failure in either stops the work and is raised once the workers have
// stopped.
void ordered_pieces(std::size_t n, unsigned threads, std::size_t window,
                    const std::function<void(std::size_t, std::string&)>& render,
                    const std::function<void(std::string_view)>& consume);

// Asks the kernel to fault in, writable, every whole page of [data, data +
// bytes) (madvise MADV_POPULATE_WRITE): on virtual machines each separate
// page fault is costly, and the kernel fills one call's pages one after
// another, so a range of many megabytes is asked for in slices on `threads`
// workers. Slices start on 2 MB boundaries, which keeps huge pages whole.
// No byte of the range is read or written, so this also serves storage that
// is allocated but holds no objects yet, such as a vector's capacity beyond
// its size. False when the kernel cannot; the pages then fault in on first
// use as usual.
bool populate_pages(void* data, std::size_t bytes, unsigned threads = 1);

}  // namespace korvane
