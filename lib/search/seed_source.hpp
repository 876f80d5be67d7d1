// The seeds a search tests, in their order: a range of seeds, a range of the
// lcg48 space's indices, or a list.
#pragma once

#include "lib/reader/known_blocks.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/search_kernel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace seedsift {

struct SeedSource {
  SeedSpace space = SeedSpace::range;
  uint64_t first = 0; // a range's first seed, or the first lcg48 index
  uint128 count = 0;  // seeds (indices) in all: up to 2^64 for a range
  std::span<const uint64_t> list = {}; // a list's seeds

  // The seeds (or indices) of `range` in `space`.
  static SeedSource of(SeedSpace space, SeedRange range) {
    return SeedSource{
        .space = space, .first = range.first, .count = seedCount(range)};
  }
  static SeedSource listed(std::span<const uint64_t> seeds) {
    return SeedSource{
        .space = SeedSpace::list, .count = seeds.size(), .list = seeds};
  }

  // Where a short search of the space, for its speed, starts: at a range's
  // first seed, at the lcg48 space's first index, where it never runs past
  // the last.
  uint64_t calibrationStart() const {
    return space == SeedSpace::range ? first : 0;
  }
};

// The kernel of a range in `space`: of seeds, or of lcg48 indices.
inline SearchKernel rangeKernel(SeedSpace space) {
  return space == SeedSpace::lcg48 ? findMatchesLcg48 : findMatches;
}

// Tests the `length` seeds of `source` from its `offset`-th on against
// `rows` and writes those within `mismatches` disagreements to `matches`,
// in the source's order; returns how many there are.
inline std::size_t findSourceMatches(const SeedSource &source, uint64_t offset,
                                     std::size_t length,
                                     std::span<const SieveRow> rows,
                                     uint64_t *matches,
                                     std::size_t mismatches) {
  if (source.space == SeedSpace::list) {
    return findMatchesList(source.list.data() + offset, length, rows, matches,
                           mismatches);
  }
  return rangeKernel(source.space)(source.first + offset, length, rows, matches,
                                   mismatches);
}

} // namespace seedsift
