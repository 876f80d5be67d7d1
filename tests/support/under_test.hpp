// The program's own source, compiled into a test binary with its entry point
// renamed, so that the tests reach its file-local functions. Its `lerp` is
// renamed too: <math.h>, which Highway's test header includes, brings
// C++20's std::lerp into the global namespace under the same name.
#pragma once

#define main seedsiftMain
#define lerp seedsiftLerp
#include "seedsift.cpp"
#undef lerp
#undef main

// floorFactory, the floor layer's positional factory for a seed, built as the
// search builds it; checked against reference values in the unit tests.
#include "lib/predicate/block_facts-inl.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace seedsift {

// Whether every block of `table` comes out as expected under `seed`: the
// search's own test, over a table chosen at run time.
inline bool satisfiesTable(uint64_t seed,
                           const std::vector<KnownBlock> &table) {
  const RandomState factory = floorFactory(seed);
  return std::all_of(table.begin(), table.end(), [&](const KnownBlock &block) {
    return isBedrock(block.pos, factory) == block.expected;
  });
}

// How many blocks of `table` come out otherwise than expected under `seed`.
inline std::size_t disagreements(uint64_t seed,
                                 const std::vector<KnownBlock> &table) {
  const RandomState factory = floorFactory(seed);
  return static_cast<std::size_t>(
      std::count_if(table.begin(), table.end(), [&](const KnownBlock &block) {
        return isBedrock(block.pos, factory) != block.expected;
      }));
}

} // namespace seedsift
