// The one runner of the search, of counting and of splitting: a run of
// numbered chunks of work, worked out on several threads in any order and
// taken back on the calling thread in chunk order, with a bounded number of
// results held at once.
#pragma once

#include "lib/reader/known_blocks.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace seedsift {

// A run of `chunks` chunks on `threads` threads.
//
// `work(chunk, slot)` works chunk `chunk` out into slot `slot`, a number
// below runSlots(threads) that is the worker's alone until the chunk has
// been taken; it is called on any thread, for each chunk at most once.
// `take(chunk, slot)` hands the chunk's result over on the calling thread,
// in chunk order; returning false stops the run: no chunk after it is
// taken, and the workers stop after the chunk they are in. `waiting(taken)`,
// when set, is told on the calling thread after each chunk taken and about
// four times a second while it waits, how many chunks have been taken; the
// chunks are then worked out on other threads, even with `threads` 1.
// Unwatched on one thread, the calling thread works each chunk out itself.
struct ChunkRun {
  uint64_t chunks = 0;
  unsigned threads = 1;
  std::function<void(uint64_t chunk, std::size_t slot)> work;
  std::function<bool(uint64_t chunk, std::size_t slot)> take;
  std::function<void(uint64_t taken)> waiting;
};

// How many slots a run on `threads` threads uses: four a thread, so that a
// slow chunk holds the others up only when they are that far ahead of it.
std::size_t runSlots(unsigned threads);

// Runs `run` and returns how many chunks were taken: all of them unless
// `take` stopped the run.
uint64_t runChunks(const ChunkRun &run);

// A range of `total` seeds (or indices) from `first`, cut into chunks of
// `size`: chunk i starts at first + i * size, wrapping past 2^64 - 1 to 0 as
// a range of seeds does.
struct SeedChunks {
  uint64_t first;
  uint128 total; // from 1 to 2^64
  std::size_t size;

  uint64_t count() const {
    return static_cast<uint64_t>((total + size - 1) / size);
  }
  uint64_t start(uint64_t chunk) const {
    return first + static_cast<uint64_t>(uint128{chunk} * size);
  }
  std::size_t length(uint64_t chunk) const {
    const uint128 begin = uint128{chunk} * size;
    return static_cast<std::size_t>(total - begin < size ? total - begin
                                                         : size);
  }
  // The seeds in chunks before `chunk`.
  uint128 before(uint64_t chunk) const {
    const uint128 seeds = uint128{chunk} * size;
    return seeds < total ? seeds : total;
  }
};

} // namespace seedsift
