// What a search over many seeds at once needs to know of one known block,
// derived from the floor's rule.
#pragma once

#include "lib/predicate/floor_rule.hpp"
#include "lib/reader/known_blocks.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace seedsift {

// The block's generator under a seed's floor factory (s0, s1) starts from
// (s0 ^ hash, s1); its first draw k = nextLong >> 40 makes the block bedrock
// exactly when k < threshold.
struct BlockFact {
  uint64_t hash;      // the position's hash, as its 64-bit pattern
  uint32_t threshold; // 0 to 2^24: how many of the 2^24 draws give bedrock
  int32_t expected;   // 1: bedrock, 0: not bedrock
};

constexpr BlockFact blockFact(world::Position pos, int32_t expected) {
  return BlockFact{.hash = world::positionHash(pos),
                   .threshold = world::bedrockThreshold(pos.y),
                   .expected = expected};
}

// A block of the table a program is built with, as the generated header
// writes it: {{x, y, z}, expected}.
struct BuiltInBlock {
  world::Position pos;
  int32_t expected;
};

// Refuses to let a seed get as many blocks wrong as the table has blocks
// that can go wrong: every seed would pass.
inline void checkMismatches(std::span<const BlockFact> facts,
                            uint64_t mismatches) {
  uint64_t wrongable = 0; // blocks some seed or every seed gets wrong
  for (const BlockFact &fact : facts) {
    const bool never = fact.threshold == 0;
    const bool always = fact.threshold == 1u << 24;
    const bool settled = (never && fact.expected == 0) ||
                         (always && fact.expected == 1); // right for all
    wrongable += settled ? 0 : 1;
  }
  if (mismatches != 0 && mismatches >= wrongable) {
    throw UsageError("--mismatches " + std::to_string(mismatches) +
                     " lets every seed through: the table has only " +
                     std::to_string(wrongable) +
                     (wrongable == 1 ? " block" : " blocks") +
                     " that a seed can get wrong");
  }
}

} // namespace seedsift
