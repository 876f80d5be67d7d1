// seedsift-simd: the search of seedsift, many seeds at a time. It is built
// with the same table and range, prints the same lines and exits the same way;
// the seeds are tested with the widest vectors the processor offers.

#define main seedsiftMain
#include "seedsift.cpp"
#undef main

#include "simd/search_kernel.hpp"
#include "table-compiler/block_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

constexpr BlockFact facts[] = {SEEDSIFT_BLOCK_FACTS};
constexpr KnownBlock knownBlocks[] = {SEEDSIFT_KNOWN_BLOCKS};
static_assert(std::size(facts) == std::size(knownBlocks),
              "one block fact for each known block");

// Seeds searched between writes of results. When a write fails, the search
// stops after the chunk it is in, having printed nothing more.
constexpr std::size_t kChunk = std::size_t{1} << 16;

} // namespace

int main() {
  std::vector<seedsift::SieveRow> rows;
  for (const BlockFact &fact : facts) {
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  std::vector<uint64_t> matches(kChunk);
  const uint64_t last = SEEDSIFT_U64(SEEDSIFT_LAST_SEED);
  bool written = true;
  for (uint64_t seed = SEEDSIFT_U64(SEEDSIFT_FIRST_SEED); written;
       seed += kChunk) {
    // Counted from `seed` up to the last seed, wrapping past 2^64 - 1 if need
    // be; the seed itself is not counted, so a full 2^64 seeds still fit.
    const uint64_t after = last - seed;
    const std::size_t count = after < kChunk ? after + 1 : kChunk;
    const std::size_t found =
        seedsift::findMatches(seed, count, rows, matches.data());
    for (std::size_t i = 0; i < found && written; ++i) {
      written = std::printf("%ld\n", static_cast<long>(matches[i])) >= 0;
    }
    if (after < kChunk) {
      break;
    }
  }
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return 0;
  }
  std::perror("seedsift: cannot write the results");
  return 1;
}
