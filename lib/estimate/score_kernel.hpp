// How far a floor factory is from satisfying a table: the sum over the rows
// of how many draws its draw lies on the wrong side of the row's threshold.
// The splitting estimate lowers this score level by level towards 0, which
// is exactly the factories under which every block comes out as expected
// (or, with rows left out, all but that many).
#pragma once

#include "lib/predicate/floor_rule.hpp"
#include "lib/search/search_kernel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace seedsift {

// Rows summed between two looks at the bound: a long table is mostly cut
// short after its first rows once the bound is tight.
constexpr std::size_t kScoreRowsPerLook = 64;

// The rows in the layout the score kernel reads: one array per field, padded
// with rows that every draw passes to a multiple of kScoreRowsPerLook (and so
// of every vector's lane count).
class ScoreTable {
public:
  explicit ScoreTable(std::span<const SieveRow> rows);

  std::size_t size() const { return hash_.size(); }
  const uint64_t *hash() const { return hash_.data(); }
  const uint64_t *flip() const { return flip_.data(); }
  const uint64_t *limit() const { return limit_.data(); }

private:
  std::vector<uint64_t> hash_;
  std::vector<uint64_t> flip_;
  std::vector<uint64_t> limit_;
};

// The row's share of the score under the factory (s0, s1): 0 when the block
// comes out as expected, else how many draws past the threshold it lies.
constexpr uint64_t rowScore(uint64_t s0, uint64_t s1, const SieveRow &row) {
  const uint64_t v = world::drawAt({s0, s1}, row.hash) ^ row.flip;
  return v < row.limit ? 0 : v - row.limit + 1;
}

// The most rows a score leaves out.
constexpr std::size_t kMostLeftOut = 64;

// The score of the factory (s0, s1) over the table when it is at most
// `bound`; otherwise some value above `bound` (the sum stops early). With
// `leaveOut` (at most kMostLeftOut), the shares of that many rows with the
// largest are left out: 0 exactly where at most `leaveOut` blocks disagree.
uint64_t tableScore(uint64_t s0, uint64_t s1, const ScoreTable &table,
                    uint64_t bound, std::size_t leaveOut = 0);

// The name of the instruction set tableScore runs on now.
const char *tableScoreTarget();

} // namespace seedsift
