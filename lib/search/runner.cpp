#include "lib/search/runner.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace seedsift {
namespace {

// One thread: each chunk worked out, then taken.
uint64_t runAlone(const ChunkRun &run) {
  for (uint64_t i = 0; i < run.chunks; ++i) {
    run.work(i, 0);
    if (!run.take(i, 0)) {
      return i + 1;
    }
    if (run.waiting) {
      run.waiting(i + 1);
    }
  }
  return run.chunks;
}

// The workers take the chunks in turn; this thread takes each chunk's result
// when its turn comes. A chunk is worked out at most `window` chunks ahead of
// the one taken next, so that its slot is free.
uint64_t runThreaded(const ChunkRun &run) {
  const uint64_t window = runSlots(run.threads);
  std::vector<char> ready(window, 0); // not bool: slots are written apart
  std::mutex mutex;
  std::condition_variable workedOut; // a slot became ready
  std::condition_variable freed;     // a slot became free, or stop
  std::atomic<uint64_t> next{0};
  uint64_t taken = 0;
  bool stop = false;

  const auto work = [&] {
    for (;;) {
      const uint64_t i = next.fetch_add(1);
      if (i >= run.chunks) {
        return;
      }
      const std::size_t slot = static_cast<std::size_t>(i % window);
      {
        std::unique_lock lock(mutex);
        freed.wait(lock, [&] { return stop || i < taken + window; });
        if (stop) {
          return;
        }
      }
      // The slot is this thread's alone until it is marked ready.
      run.work(i, slot);
      {
        const std::lock_guard lock(mutex);
        ready[slot] = 1;
      }
      workedOut.notify_one();
    }
  };
  std::vector<std::jthread> workers;
  for (uint64_t t = 0; t == 0 || (t < run.threads && t < run.chunks); ++t) {
    workers.emplace_back(work);
  }
  bool going = true;
  for (uint64_t i = 0; i < run.chunks && going; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i % window);
    {
      std::unique_lock lock(mutex);
      while (!workedOut.wait_for(lock, std::chrono::milliseconds(250),
                                 [&] { return ready[slot] != 0; })) {
        if (run.waiting) {
          run.waiting(taken);
        }
      }
    }
    // No worker touches a ready slot until it is marked free below.
    going = run.take(i, slot);
    {
      const std::lock_guard lock(mutex);
      ready[slot] = 0;
      taken = i + 1;
      stop = !going;
    }
    freed.notify_all();
    if (run.waiting) {
      run.waiting(i + 1);
    }
  }
  {
    const std::lock_guard lock(mutex);
    stop = true;
  }
  freed.notify_all();
  return taken;
}

} // namespace

std::size_t runSlots(unsigned threads) {
  return std::size_t{4} * (threads == 0 ? 1 : threads);
}

uint64_t runChunks(const ChunkRun &run) {
  // A run that is watched keeps the calling thread free to tell how it goes,
  // even on one thread.
  if (run.chunks <= 1 || (run.threads <= 1 && !run.waiting)) {
    return runAlone(run);
  }
  return runThreaded(run);
}

} // namespace seedsift
