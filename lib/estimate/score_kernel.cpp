// The table's score for one factory, many rows at a time, compiled by Highway
// for every instruction set it targets (foreach_target.h includes this file
// again for each); the first call picks the best one the processor runs.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lib/estimate/score_kernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "lib/estimate/score_kernel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace seedsift {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<uint64_t>;
using V = hn::Vec<D>;

// Each row's share of the score under the factory (s0, s1): 0 where the row
// passes, else how far its draw lies past the row's limit, for the lanes'
// rows from `row` on.
HWY_INLINE V RowShares(D d, V factoryS0, V factoryS1,
                       const uint64_t *HWY_RESTRICT hash,
                       const uint64_t *HWY_RESTRICT flip,
                       const uint64_t *HWY_RESTRICT limit, std::size_t row) {
  const hn::RebindToSigned<D> di;
  const auto a = hn::Xor(factoryS0, hn::LoadU(d, hash + row));
  const auto out = hn::Add(hn::RotateRight<64 - 17>(hn::Add(a, factoryS1)), a);
  const auto v = hn::Xor(hn::ShiftRight<40>(out), hn::LoadU(d, flip + row));
  const auto rowLimit = hn::LoadU(d, limit + row);
  // Both sides are below 2^25: the signed comparison is exact.
  const auto passes =
      hn::RebindMask(d, hn::Lt(hn::BitCast(di, v), hn::BitCast(di, rowLimit)));
  return hn::IfThenZeroElse(passes,
                            hn::Sub(hn::Add(v, hn::Set(d, 1)), rowLimit));
}

uint64_t TableScore(uint64_t s0, uint64_t s1, const uint64_t *HWY_RESTRICT hash,
                    const uint64_t *HWY_RESTRICT flip,
                    const uint64_t *HWY_RESTRICT limit, std::size_t count,
                    uint64_t bound) {
  const hn::ScalableTag<uint64_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto factoryS0 = hn::Set(d, s0);
  const auto factoryS1 = hn::Set(d, s1);
  uint64_t total = 0;
  for (std::size_t start = 0; start < count; start += kScoreRowsPerLook) {
    auto sum = hn::Zero(d);
    for (std::size_t i = start; i < start + kScoreRowsPerLook; i += lanes) {
      sum = hn::Add(sum,
                    RowShares(d, factoryS0, factoryS1, hash, flip, limit, i));
    }
    total += hn::GetLane(hn::SumOfLanes(d, sum));
    if (total > bound) {
      return total;
    }
  }
  return total;
}

// The same sum without the `leaveOut` largest of the rows' shares (at most
// kMostLeftOut): the score of a table that lets that many blocks disagree.
// The shares of each group of rows are stored and the largest so far kept in
// descending order; the sum less them only grows as rows are added, so it
// stops early as TableScore does.
uint64_t TableScoreLeaving(uint64_t s0, uint64_t s1,
                           const uint64_t *HWY_RESTRICT hash,
                           const uint64_t *HWY_RESTRICT flip,
                           const uint64_t *HWY_RESTRICT limit,
                           std::size_t count, uint64_t bound,
                           std::size_t leaveOut) {
  const hn::ScalableTag<uint64_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto factoryS0 = hn::Set(d, s0);
  const auto factoryS1 = hn::Set(d, s1);
  HWY_ALIGN uint64_t shares[kScoreRowsPerLook];
  uint64_t largest[kMostLeftOut] = {}; // descending
  uint64_t total = 0;
  uint64_t leftOut = 0; // the sum of `largest`
  for (std::size_t start = 0; start < count; start += kScoreRowsPerLook) {
    auto sum = hn::Zero(d);
    for (std::size_t i = 0; i < kScoreRowsPerLook; i += lanes) {
      const auto share =
          RowShares(d, factoryS0, factoryS1, hash, flip, limit, start + i);
      hn::Store(share, d, shares + i);
      sum = hn::Add(sum, share);
    }
    total += hn::GetLane(hn::SumOfLanes(d, sum));
    for (uint64_t share : shares) {
      if (share <= largest[leaveOut - 1]) {
        continue;
      }
      leftOut += share - largest[leaveOut - 1];
      std::size_t at = leaveOut - 1;
      for (; at > 0 && largest[at - 1] < share; --at) {
        largest[at] = largest[at - 1];
      }
      largest[at] = share;
    }
    if (total - leftOut > bound) {
      return total - leftOut;
    }
  }
  return total - leftOut;
}

const char *ScoreTarget() { return hwy::TargetName(HWY_TARGET); }

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace seedsift
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace seedsift {

HWY_EXPORT(TableScore);
HWY_EXPORT(TableScoreLeaving);
HWY_EXPORT(ScoreTarget);

ScoreTable::ScoreTable(std::span<const SieveRow> rows) {
  const std::size_t padded = (rows.size() + kScoreRowsPerLook - 1) /
                             kScoreRowsPerLook * kScoreRowsPerLook;
  for (std::size_t i = 0; i < padded; ++i) {
    // A row that every draw passes adds nothing.
    const SieveRow row =
        i < rows.size()
            ? rows[i]
            : SieveRow{.hash = 0, .flip = 0, .limit = uint64_t{1} << 24};
    hash_.push_back(row.hash);
    flip_.push_back(row.flip);
    limit_.push_back(row.limit);
  }
}

uint64_t tableScore(uint64_t s0, uint64_t s1, const ScoreTable &table,
                    uint64_t bound, std::size_t leaveOut) {
  if (leaveOut == 0) {
    return HWY_DYNAMIC_DISPATCH(TableScore)(s0, s1, table.hash(), table.flip(),
                                            table.limit(), table.size(), bound);
  }
  return HWY_DYNAMIC_DISPATCH(TableScoreLeaving)(
      s0, s1, table.hash(), table.flip(), table.limit(), table.size(), bound,
      std::min(leaveOut, kMostLeftOut));
}

const char *tableScoreTarget() { return HWY_DYNAMIC_DISPATCH(ScoreTarget)(); }

} // namespace seedsift
#endif // HWY_ONCE
