// Which blocks to read next: the floors of a list of candidate seeds over an
// area, one bitset of candidates a block, and the reading plan that tells the
// candidates apart with the fewest reads, chosen greedily.
#pragma once

#include "lib/predicate/floor_rule.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace seedsift {

// A block of the area.
struct BlockAt {
  int32_t x;
  int32_t y;
  int32_t z;
};

// Which instructions the work runs on: the fastest this processor has
// (AVX2 to draw, bit count and bit extract to plan), or plain 64-bit ones
// everywhere; both give the same result.
enum class Instructions { fastest, plain };

// What a block asks of a draw: its position's hash, and how many of the 2^24
// draws (nextLong >> 40) make it bedrock.
struct BlockDraw {
  uint64_t hash;
  uint32_t threshold;
};

// The candidates' answers at every block of the area: bit j of word w of a
// block's row is 1 when candidate 64 w + j has bedrock there. Bits past the
// last candidate are 0.
struct CandidateFloors {
  size_t candidates = 0;
  size_t words = 0; // words a row: (candidates + 63) / 64
  std::vector<BlockAt> blocks;
  std::vector<uint64_t> bits; // blocks.size() rows of `words` words

  const uint64_t *row(size_t block) const {
    return bits.data() + block * words;
  }
  uint64_t *row(size_t block) { return bits.data() + block * words; }
  bool bedrock(size_t block, size_t candidate) const {
    return (row(block)[candidate / 64] >> (candidate % 64) & 1) != 0;
  }
};

// The candidates' answers at `blocks`, each block's row drawn from every
// factory, on up to `threads` threads. The factories are taken over, and
// let go before the bits are drawn.
CandidateFloors
drawCandidateFloors(std::vector<world::Factory> factories,
                    const std::vector<BlockAt> &blocks,
                    const std::vector<BlockDraw> &draws, unsigned threads,
                    Instructions instructions = Instructions::fastest);

// One read of the plan.
struct PlanStep {
  size_t block;    // index into CandidateFloors::blocks
  size_t bedrock;  // candidates that have bedrock there
  size_t other;    // candidates that have not
  double expected; // candidates left, on average over the candidates taken
                   // as the true seed, once this block and those before it
                   // are read
};

// The plan, and the candidates no block of the area tells apart.
struct ReadingPlan {
  std::vector<PlanStep> steps;
  // Candidates (indices) with the same answer at every block of the area,
  // groups of two or more, each in ascending order, groups by first member.
  std::vector<std::vector<size_t>> alike;
};

// Up to `most` blocks, each chosen to leave the fewest candidates expected
// once read after the ones before it (the sum over the classes of
// candidates still alike of the squares of the two parts it cuts them
// into); among equals the block with the smallest `distance`, then the
// earliest. The plan ends early when every class holds one candidate, or
// when no block tells any class apart. Two candidates are the exception:
// their plan is every block where they differ, nearest first, up to `most`.
ReadingPlan planReadings(const CandidateFloors &floors,
                         const std::vector<uint64_t> &distance, size_t most,
                         unsigned threads,
                         Instructions instructions = Instructions::fastest);

// What a long plan is doing, told as it goes: "grouping the candidates
// alike", "choosing block 3 of 10".
using PlanProgress = std::function<void(const std::string &)>;

// The same, with the floors' bits taken over for the plan's own work (they
// are left empty), so that the bitsets are held once; `progress`, if any,
// is told each step.
ReadingPlan planReadingsConsuming(
    CandidateFloors *floors, const std::vector<uint64_t> &distance, size_t most,
    unsigned threads, Instructions instructions = Instructions::fastest,
    const PlanProgress &progress = {});

// The candidates with bedrock at each block.
std::vector<size_t> bedrockCounts(const CandidateFloors &floors);

// How far the candidates stand from one another over the area: each
// candidate's count of blocks that differ from the block's most common
// answer, the least and the most of them.
struct TwinSpread {
  size_t least = 0;
  size_t most = 0;
  size_t uncertain = 0; // blocks where the candidates do not all agree
};

TwinSpread twinSpread(const CandidateFloors &floors);

} // namespace seedsift
