// The seed search, one vector of seeds at a time, written once and compiled
// by Highway for every instruction set it targets (foreach_target.h includes
// this file again for each); the first call picks the best one the processor
// runs.
//
// For a vector of seeds, the floor factories of all lanes are derived in
// lockstep and the first few known blocks (the head of the table) are judged
// for every lane, with no branch in between. Only then is the outcome looked
// at: most vectors have no lane left and the search moves on. The few with a
// lane left are finished block by block, and their matching seeds are stored
// in lane order, so the matches come out in the order of the loop. With wide
// vectors each loop iteration takes two of them, so that the long multiplies
// and generator steps of one overlap those of the other.

// With two 64-bit lanes and neither a 64-bit multiply nor a rotation, SSSE3
// and SSE4 test seeds more slowly than the one-lane fallback, so a processor
// without AVX2 runs the fallback. A definition on the command line replaces
// this one.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/search_kernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "simd/search_kernel.hpp"
#include "simd/seed_space.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

HWY_BEFORE_NAMESPACE();
namespace seedsift {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<uint64_t>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Xoroshiro128++ for every lane: returns the next output and advances the
// state. RotateRight by 64 - n is a left rotation by n.
HWY_INLINE V nextLong(V &s0, V &s1) {
  const V a = s0;
  const V b = s1;
  const V result = hn::Add(hn::RotateRight<64 - 17>(hn::Add(a, b)), a);
  const V t = hn::Xor(b, a);
  s0 = hn::Xor3(hn::RotateRight<64 - 49>(a), t, hn::ShiftLeft<21>(t));
  s1 = hn::RotateRight<64 - 28>(t);
  return result;
}

// The output alone of the step that nextLong would take.
HWY_INLINE V nextOutput(V s0, V s1) {
  return hn::Add(hn::RotateRight<64 - 17>(hn::Add(s0, s1)), s0);
}

HWY_INLINE V splitMix64(D d, V z) {
  z = hn::Mul(hn::Xor(z, hn::ShiftRight<30>(z)),
              hn::Set(d, 0xBF58476D1CE4E5B9u));
  z = hn::Mul(hn::Xor(z, hn::ShiftRight<27>(z)),
              hn::Set(d, 0x94D049BB133111EBu));
  return hn::Xor(z, hn::ShiftRight<31>(z));
}

// The floor layer's positional factory of each lane's seed, as (s0, s1 ^
// 2^63): the form in which the rows judge it (see Judge).
HWY_INLINE void floorFactory(D d, V seed, V &s0, V &s1Signed) {
  const V l = hn::Xor(seed, hn::Set(d, 0x6A09E667F3BCC909u));
  V a = splitMix64(d, l);
  V b = splitMix64(d, hn::Add(l, hn::Set(d, 0x9E3779B97F4A7C15u)));
  const V worldS0 = nextLong(a, b);
  const V worldS1 = nextOutput(a, b);
  a = hn::Xor(worldS0, hn::Set(d, 0xBBF7928B7BF1D285u));
  b = hn::Xor(worldS1, hn::Set(d, 0xC4DC7CF90E1B3B94u));
  s0 = nextLong(a, b);
  s1Signed = hn::Xor(nextOutput(a, b), hn::Set(d, kSignBit));
}

// A row as the kernel judges it, its constants ready in vectors. Keyed with
// the row's hash, the factory's next output r holds the block's draw in its
// top 24 bits, so the draw is below the row's limit exactly when r is below
// limit << 40 as an unsigned number. The comparison is made on r ^ 2^63 as a
// signed number, which every target compares natively, and that form costs
// nothing per row: with s0 ^ hash ^ 2^63 and s1 ^ 2^63 in place of s0 ^ hash
// and s1, the generator's sum is the same and its output is r ^ 2^63. A row
// that counts the draws from the top down (expecting no bedrock) compares ~r,
// whose top 24 bits are 2^24 - 1 - draw.
struct Judge {
  V hash;      // the position's hash ^ 2^63
  V flip;      // 0, or every bit set to count the draws from the top down
  V bound;     // (limit << 40) ^ 2^63, compared as a signed number
  V drawBound; // bound >> 40, arithmetic: the same bound for the draw alone
};

// What a row of the table does to the search.
enum class RowKind { every, none, some };

HWY_INLINE RowKind kindOf(const SieveRow &row) {
  if (row.limit == 0) {
    return RowKind::none; // no draw gives the expected answer
  }
  if (row.limit >= (uint64_t{1} << 24)) {
    return RowKind::every; // every draw does: the row rules nothing out
  }
  return RowKind::some;
}

HWY_INLINE Judge judge(D d, const SieveRow &row) {
  const auto bound = static_cast<int64_t>((row.limit << 40) ^ kSignBit);
  return Judge{.hash = hn::Set(d, row.hash ^ kSignBit),
               .flip = hn::Set(d, row.flip != 0 ? ~uint64_t{0} : 0),
               .bound = hn::Set(d, static_cast<uint64_t>(bound)),
               .drawBound = hn::Set(d, static_cast<uint64_t>(bound >> 40))};
}

// The factory's next output keyed with the row's hash, as the row compares
// it. Without kFlips the row is known not to count from the top down.
template <bool kFlips>
HWY_INLINE hn::Vec<DI> keyedOutput(V s0, V s1Signed, const Judge &row) {
  const V r = nextOutput(hn::Xor(s0, row.hash), s1Signed);
  return hn::BitCast(DI(), kFlips ? hn::Xor(r, row.flip) : r);
}

// The lanes whose factory gives the block of `row` its expected answer.
template <bool kFlips = true>
HWY_INLINE M passes(V s0, V s1Signed, const Judge &row) {
  return hn::RebindMask(D(), hn::Lt(keyedOutput<kFlips>(s0, s1Signed, row),
                                    hn::BitCast(DI(), row.bound)));
}

// Rows of the head: judged for every vector of seeds before the search looks
// at the outcome. With wide vectors, three rows that reject seeds
// independently of one another (see orderRows) leave most pairs of vectors
// without a seed, so the branch that follows is rarely taken. With one lane
// a branch is taken as often as a seed passes, so two rows suffice.
constexpr bool kWide = hn::MaxLanes(D()) >= 4;
constexpr std::size_t kHeadRows = kWide ? 3 : 2;

// The table as the kernel uses it: its head, and where the rest starts.
struct Table {
  Judge head[kHeadRows];
  const SieveRow *rows;
  std::size_t rest;  // index in `rows` of the first row after the head
  std::size_t count; // rows in all
};

// The lanes of a vector of seeds that pass the head of the table.
template <bool kFlips> HWY_INLINE M judgeHead(D d, V seed, const Table &table) {
  V s0, s1Signed;
  floorFactory(d, seed, s0, s1Signed);
  if constexpr (kWide) {
    M alive = passes<kFlips>(s0, s1Signed, table.head[0]);
    for (std::size_t i = 1; i < kHeadRows; ++i) {
      alive = hn::And(alive, passes<kFlips>(s0, s1Signed, table.head[i]));
    }
    return alive;
  } else {
    // With one lane, the compiler turns an AND of masks into branches, taken
    // as often as a row passes. Differences of 24-bit draws cannot overflow,
    // so the AND of their signs says the same without a branch.
    const DI di;
    V all = hn::Set(d, ~uint64_t{0});
    for (const Judge &row : table.head) {
      const auto margin =
          hn::Sub(hn::ShiftRight<40>(keyedOutput<kFlips>(s0, s1Signed, row)),
                  hn::BitCast(di, row.drawBound));
      all = hn::And(all, hn::BitCast(d, margin));
    }
    return hn::RebindMask(d, hn::Lt(hn::BitCast(di, all), hn::Zero(di)));
  }
}

// Narrows the lanes of `seed` left by the head by the rest of the table while
// any lane is left, and appends the seeds still alive at the end to
// `matches`; returns how many. The factories are derived again here, so that
// the loop keeps nothing for this rare case.
HWY_NOINLINE std::size_t finish(D d, V seed, M alive, const Table &table,
                                uint64_t *HWY_RESTRICT matches) {
  V s0, s1Signed;
  floorFactory(d, seed, s0, s1Signed);
  for (std::size_t next = table.rest;
       next < table.count && !hn::AllFalse(d, alive); ++next) {
    if (kindOf(table.rows[next]) == RowKind::some) {
      alive = hn::And(alive, passes(s0, s1Signed, judge(d, table.rows[next])));
    }
  }
  return hn::CompressBlendedStore(seed, alive, d, matches);
}

// The seeds of a range: first, first + 1, ..., wrapping past 2^64 - 1.
class RangeSeeds {
public:
  RangeSeeds(D d, uint64_t first)
      : next_(hn::Add(hn::Set(d, first), hn::Iota(d, 0))),
        step_(hn::Set(d, hn::Lanes(d))) {}

  // The next vector of seeds, in order.
  V Next() {
    const V seeds = next_;
    next_ = hn::Add(next_, step_);
    return seeds;
  }

private:
  V next_;
  V step_;
};

// The seeds of the lcg48 space from index `first` on. Each lane keeps the
// generator's states after one and after two steps, shifted to the top 48
// bits so that 64-bit wrapping is the generator's modulus; a vector further
// on, each state has moved by a constant (a step is affine), so the states
// advance by one addition each.
class Lcg48Seeds {
public:
  Lcg48Seeds(D d, uint64_t first) {
    const V index = hn::Add(hn::Set(d, first), hn::Iota(d, 0));
    const uint64_t a = kLcg48Multiplier;
    const uint64_t c = kLcg48Increment;
    const uint64_t lanes = hn::Lanes(d);
    first_ = hn::ShiftLeft<16>(
        hn::Add(hn::Mul(index, hn::Set(d, a)), hn::Set(d, c)));
    second_ = hn::ShiftLeft<16>(
        hn::Add(hn::Mul(index, hn::Set(d, a * a)), hn::Set(d, a * c + c)));
    firstStep_ = hn::Set(d, (a * lanes) << 16);
    secondStep_ = hn::Set(d, (a * a * lanes) << 16);
    high_ = hn::Set(d, ~uint64_t{0} << 32);
  }

  // The next vector of seeds, in index order: the first draw (bits 63..32 of
  // the first state) times 2^32, plus the second sign-extended.
  V Next() {
    const DI di;
    const V seeds =
        hn::Add(hn::And(first_, high_),
                hn::BitCast(D(), hn::ShiftRight<32>(hn::BitCast(di, second_))));
    first_ = hn::Add(first_, firstStep_);
    second_ = hn::Add(second_, secondStep_);
    return seeds;
  }

private:
  V first_;
  V second_;
  V firstStep_;
  V secondStep_;
  V high_;
};

// The search loop over a table whose head has rows that count the draws
// from the top down, or (kFlips false) has none.
template <bool kFlips, class Seeds>
std::size_t searchWith(Seeds seeds, std::size_t count, const Table &table,
                       uint64_t *HWY_RESTRICT matches) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t found = 0;
  std::size_t i = 0;
  for (; kWide && i + 2 * lanes <= count; i += 2 * lanes) {
    const V a = seeds.Next();
    const V b = seeds.Next();
    const M aliveA = judgeHead<kFlips>(d, a, table);
    const M aliveB = judgeHead<kFlips>(d, b, table);
    if (HWY_UNLIKELY(!hn::AllFalse(d, hn::Or(aliveA, aliveB)))) {
      found += finish(d, a, aliveA, table, matches + found);
      found += finish(d, b, aliveB, table, matches + found);
    }
  }
  for (; i < count; i += lanes) {
    const V a = seeds.Next();
    const M alive =
        hn::And(judgeHead<kFlips>(d, a, table), hn::FirstN(d, count - i));
    if (!hn::AllFalse(d, alive)) {
      found += finish(d, a, alive, table, matches + found);
    }
  }
  return found;
}

// Tests `count` seeds, as `seeds` hands them out a vector at a time, against
// the table and writes those that pass every row to `matches` in that order;
// returns how many.
template <class Seeds>
std::size_t findIn(Seeds seeds, std::size_t count, const SieveRow *rows,
                   std::size_t rowCount, uint64_t *HWY_RESTRICT matches) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < rowCount; ++i) {
    if (kindOf(rows[i]) == RowKind::none) {
      return 0;
    }
  }
  Table table{.head = {}, .rows = rows, .rest = 0, .count = rowCount};
  std::size_t inHead = 0;
  for (; table.rest < rowCount && inHead < kHeadRows; ++table.rest) {
    if (kindOf(rows[table.rest]) == RowKind::some) {
      table.head[inHead++] = judge(d, rows[table.rest]);
    }
  }
  if (inHead == 0) {
    std::size_t found = 0;
    // No row rules a seed out: every seed matches.
    for (std::size_t i = 0; i < count; i += lanes) {
      found += hn::CompressBlendedStore(seeds.Next(), hn::FirstN(d, count - i),
                                        d, matches + found);
    }
    return found;
  }
  // A short head is filled up with its first row, which changes nothing.
  std::fill(table.head + inHead, table.head + kHeadRows, table.head[0]);

  bool flips = false;
  for (const SieveRow &row : std::span(rows, table.rest)) {
    flips = flips || row.flip != 0;
  }
  return flips ? searchWith<true>(seeds, count, table, matches)
               : searchWith<false>(seeds, count, table, matches);
}

std::size_t FindMatches(uint64_t first, std::size_t count, const SieveRow *rows,
                        std::size_t rowCount, uint64_t *HWY_RESTRICT matches) {
  return findIn(RangeSeeds(D(), first), count, rows, rowCount, matches);
}

std::size_t FindMatchesLcg48(uint64_t firstIndex, std::size_t count,
                             const SieveRow *rows, std::size_t rowCount,
                             uint64_t *HWY_RESTRICT matches) {
  return findIn(Lcg48Seeds(D(), firstIndex), count, rows, rowCount, matches);
}

const char *ActiveTarget() { return hwy::TargetName(HWY_TARGET); }

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace seedsift
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace seedsift {

HWY_EXPORT(FindMatches);
HWY_EXPORT(FindMatchesLcg48);
HWY_EXPORT(ActiveTarget);

std::size_t findMatches(uint64_t first, std::size_t count,
                        std::span<const SieveRow> rows, uint64_t *matches) {
  return HWY_DYNAMIC_DISPATCH(FindMatches)(first, count, rows.data(),
                                           rows.size(), matches);
}

std::size_t findMatchesLcg48(uint64_t firstIndex, std::size_t count,
                             std::span<const SieveRow> rows,
                             uint64_t *matches) {
  return HWY_DYNAMIC_DISPATCH(FindMatchesLcg48)(firstIndex, count, rows.data(),
                                                rows.size(), matches);
}

std::vector<SieveRow> orderRows(std::span<const SieveRow> rows) {
  // Which seeds of a sample pass each row, one bit a seed.
  constexpr std::size_t kSample = 4096;
  constexpr std::size_t kWords = kSample / 64;
  constexpr std::size_t kConsidered = 64; // rows looked at for the head
  constexpr std::size_t kChosen = 4;      // rows put first
  const std::size_t considered = std::min(rows.size(), kConsidered);
  std::vector<uint64_t> passing(considered * kWords);
  std::vector<uint64_t> matches(kSample);
  for (std::size_t r = 0; r < considered; ++r) {
    const std::size_t found =
        findMatches(0, kSample, rows.subspan(r, 1), matches.data());
    for (std::size_t i = 0; i < found; ++i) {
      passing[r * kWords + matches[i] / 64] |= uint64_t{1} << (matches[i] % 64);
    }
  }
  // Greedily, the row that leaves the fewest seeds of those left.
  std::vector<uint64_t> left(kWords, ~uint64_t{0});
  std::vector<bool> taken(considered);
  std::vector<SieveRow> ordered;
  for (std::size_t n = 0; n < std::min(considered, kChosen); ++n) {
    std::size_t best = 0;
    std::size_t bestCount = kSample + 1;
    for (std::size_t r = 0; r < considered; ++r) {
      std::size_t count = 0;
      for (std::size_t w = 0; !taken[r] && w < kWords; ++w) {
        count += static_cast<std::size_t>(
            std::popcount(left[w] & passing[r * kWords + w]));
      }
      if (!taken[r] && count < bestCount) {
        best = r;
        bestCount = count;
      }
    }
    taken[best] = true;
    ordered.push_back(rows[best]);
    for (std::size_t w = 0; w < kWords; ++w) {
      left[w] &= passing[best * kWords + w];
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r >= considered || !taken[r]) {
      ordered.push_back(rows[r]);
    }
  }
  return ordered;
}

const char *findMatchesTarget() { return HWY_DYNAMIC_DISPATCH(ActiveTarget)(); }

std::vector<int64_t> findMatchesTargets() {
  return hwy::SupportedAndGeneratedTargets();
}

} // namespace seedsift
#endif // HWY_ONCE
