// The seed search over many seeds at once: each known block reduced to what
// a vector of floor factories needs, and the search itself, compiled for each
// instruction set and chosen when it first runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace seedsift {

// One known block as the vector search tests it. Keyed with the block's
// position, a factory draws k = nextLong >> 40 (24 bits); the block comes out
// as expected exactly when (k ^ flip) < limit.
struct SieveRow {
  uint64_t hash;  // the position's hash, XORed into the factory's s0
  uint64_t flip;  // 0, or 2^24 - 1 to count the draws from the top down
  uint64_t limit; // how many of the 2^24 draws give the expected answer
};

// The row of a block whose position hashes to `hash`, where the draws below
// `threshold` give bedrock, expected to be bedrock (1) or not (0).
constexpr SieveRow sieveRow(uint64_t hash, uint32_t threshold,
                            int32_t expected) {
  constexpr uint64_t draws = uint64_t{1} << 24;
  if (expected == 1) {
    return SieveRow{.hash = hash, .flip = 0, .limit = threshold};
  }
  if (expected == 0) {
    // k >= threshold exactly when draws - 1 - k < draws - threshold, and for
    // a 24-bit k, draws - 1 - k is k ^ (draws - 1).
    return SieveRow{
        .hash = hash, .flip = draws - 1, .limit = draws - threshold};
  }
  return SieveRow{.hash = hash, .flip = 0, .limit = 0}; // no draw gives it
}

// What a row of the table does to the search.
enum class RowKind {
  every, // every draw gives the expected answer: the row rules nothing out
  none,  // no draw does: a disagreement every seed has
  some
};

constexpr RowKind rowKind(const SieveRow &row) {
  if (row.limit == 0) {
    return RowKind::none;
  }
  return row.limit >= (uint64_t{1} << 24) ? RowKind::every : RowKind::some;
}

// What is left to judge of a table once `mismatches` disagreements are
// allowed. Rows no draw passes are disagreements every seed has, spent
// first: with more of them than allowed no seed matches, and with no more
// rows that rule seeds out than the disagreements left every seed does.
// Otherwise the rows that rule some seeds out are judged, with `*allowed`
// disagreements (what is left) among them.
enum class TableOutlook { noSeed, everySeed, someSeeds };
constexpr TableOutlook tableOutlook(std::span<const SieveRow> rows,
                                    std::size_t mismatches,
                                    std::size_t *allowed) {
  std::size_t never = 0;
  std::size_t telling = 0;
  for (const SieveRow &row : rows) {
    never += rowKind(row) == RowKind::none ? 1 : 0;
    telling += rowKind(row) == RowKind::some ? 1 : 0;
  }
  *allowed = never <= mismatches ? mismatches - never : 0;
  if (never > mismatches) {
    return TableOutlook::noSeed;
  }
  return telling <= *allowed ? TableOutlook::everySeed
                             : TableOutlook::someSeeds;
}

// Tests the `count` seeds first, first + 1, ... (past 2^64 - 1 on to 0)
// against every row, in order, and writes those that fail at most
// `mismatches` rows to `matches` in that same order; returns how many there
// are. `matches` has room for `count` seeds. With no rows, every seed passes.
// A row that no draw satisfies is one disagreement every seed has.
std::size_t findMatches(uint64_t first, std::size_t count,
                        std::span<const SieveRow> rows, uint64_t *matches,
                        std::size_t mismatches = 0);

// The same over the lcg48 space: tests the seeds of the `count` indices
// firstIndex, firstIndex + 1, ... (at most 2^48 - 1) and writes those that
// pass, each the seed itself, in the order of their indices.
std::size_t findMatchesLcg48(uint64_t firstIndex, std::size_t count,
                             std::span<const SieveRow> rows, uint64_t *matches,
                             std::size_t mismatches = 0);

// The same over a list: tests the `count` seeds `seeds` points at and writes
// those that pass, in the list's order.
std::size_t findMatchesList(const uint64_t *seeds, std::size_t count,
                            std::span<const SieveRow> rows, uint64_t *matches,
                            std::size_t mismatches = 0);

// A search over `count` seeds from `first`, as findMatches is: writes the
// seeds within `mismatches` disagreements to `matches` and returns how many.
using SearchKernel = std::size_t (*)(uint64_t first, std::size_t count,
                                     std::span<const SieveRow> rows,
                                     uint64_t *matches, std::size_t mismatches);

// With K disagreements allowed (after those of rows no draw passes), the
// search judges K + kTolerantHeadMore rows (at most kTolerantHeadRows) for
// every seed before it looks at the outcome: a seed must pass all but K.
inline constexpr std::size_t kTolerantHeadMore = 5;
inline constexpr std::size_t kTolerantHeadRows = 8;

// The same rows in the order the search tests them fastest: first the few
// that together pass the fewest seeds of a sample (neighbouring blocks of one
// floor pass and fail together, so the table's own first rows are often
// not those), then the others in table order. With `mismatches` allowed, the
// first are the rows of the tolerant search's head that together leave the
// fewest seeds of the sample within that many disagreements. Every order
// finds the same seeds.
std::vector<SieveRow> orderRows(std::span<const SieveRow> rows,
                                std::size_t mismatches = 0);

// The same order as the rows' places in `rows`: orderRows's row i is
// rows[rowOrder(rows, mismatches)[i]].
std::vector<std::size_t> rowOrder(std::span<const SieveRow> rows,
                                  std::size_t mismatches = 0);

// The name of the instruction set that findMatches runs on now ("AVX3",
// "AVX2", "SSE4", ..., "SCALAR" or "EMU128" without SIMD).
const char *findMatchesTarget();

} // namespace seedsift
