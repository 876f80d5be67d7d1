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
//
// A range is searched in aligned windows of seeds, each taken in the order
// that turns the first of the four multiplies into an addition (see
// WindowSeeds), and each window's few matches are sorted back into the order
// of the range. A list of seeds is loaded from memory a vector at a time
// (ListSeeds) and judged by the same loop.

// The instruction sets it is compiled for are chosen where the library is
// built (HWY_DISABLED_TARGETS), for every file that includes Highway with it.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lib/search/search_kernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "lib/predicate/floor_stream.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/search_kernel.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace seedsift {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<uint64_t>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

// AVX-512 compares unsigned lanes natively, into mask registers, and can AND
// a comparison into a mask as it compares. Other targets compare signed
// lanes: the rows' operands then carry a sign bit (see Judge).
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr bool kMaskRegisters = true;
#else
constexpr bool kMaskRegisters = false;
#endif
constexpr uint64_t kSignBit = kMaskRegisters ? 0 : uint64_t{1} << 63;

// The lanes where a < b, both taken as the rows compare them: unsigned, or
// with the sign bit flipped as signed numbers.
HWY_INLINE M less(V a, V b) {
  if constexpr (kMaskRegisters) {
    return hn::Lt(a, b);
  } else {
    return hn::RebindMask(D(),
                          hn::Lt(hn::BitCast(DI(), a), hn::BitCast(DI(), b)));
  }
}

// The lanes of `within` where a < b: one masked comparison with AVX-512.
HWY_INLINE M lessWithin(M within, V a, V b) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return M{_mm512_mask_cmplt_epu64_mask(within.raw, a.raw, b.raw)};
#else
  return hn::And(within, less(a, b));
#endif
}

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

// SplitMix64's output function from its first product on.
HWY_INLINE V splitMixTail(D d, V z) {
  z = hn::Mul(hn::Xor(z, hn::ShiftRight<27>(z)), hn::Set(d, kSplitMix64Mix2));
  return hn::Xor(z, hn::ShiftRight<31>(z));
}

HWY_INLINE V splitMix64(D d, V z) {
  return splitMixTail(d, hn::Mul(hn::Xor(z, hn::ShiftRight<30>(z)),
                                 hn::Set(d, kSplitMix64Mix1)));
}

// A vector of seeds as a seed source hands it out: the generator state
// (a, b) that each lane's seed is mixed into, and a key that the source turns
// back into the seeds (needed only for a vector with a match).
struct Mixed {
  V key;
  V a;
  V b;
};

// The seeds' state, each word one SplitMix64 output.
HWY_INLINE Mixed mixSeeds(D d, V seed) {
  const V l = hn::Xor(seed, hn::Set(d, kSeedKey));
  return Mixed{.key = seed,
               .a = splitMix64(d, l),
               .b = splitMix64(d, hn::Add(l, hn::Set(d, kSplitMix64Gamma)))};
}

// Whether no lane is in `a` or in `b`: one test of both mask registers with
// AVX-512.
HWY_INLINE bool noLaneIn(M a, M b) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return _kortestz_mask8_u8(a.raw, b.raw) != 0;
#else
  return hn::AllFalse(D(), hn::Or(a, b));
#endif
}

// The floor layer's positional factory of each lane, as (s0, s1 ^ kSignBit):
// the form in which the rows judge it (see Judge).
HWY_INLINE void floorFactory(D d, Mixed m, V &s0, V &s1Signed) {
  const V worldS0 = nextLong(m.a, m.b);
  const V worldS1 = nextOutput(m.a, m.b);
  V a = hn::Xor(worldS0, hn::Set(d, kFloorStreamS0));
  V b = hn::Xor(worldS1, hn::Set(d, kFloorStreamS1));
  s0 = nextLong(a, b);
  s1Signed = nextOutput(a, b);
  if constexpr (kSignBit != 0) {
    s1Signed = hn::Xor(s1Signed, hn::Set(d, kSignBit));
  }
}

// A row as the kernel judges it, its constants ready in vectors. Keyed with
// the row's hash, the factory's next output r holds the block's draw in its
// top 24 bits, so the draw is below the row's limit exactly when r is below
// limit << 40 as an unsigned number. Where only signed lanes compare
// natively (kSignBit set), the comparison is made on r ^ 2^63 as a signed
// number, and that form costs nothing per row: with s0 ^ hash ^ 2^63 and
// s1 ^ 2^63 in place of s0 ^ hash and s1, the generator's sum is the same
// and its output is r ^ 2^63.
//
// A row that counts the draws from the top down (expecting no bedrock) asks
// whether ~r is below the bound. ~ reverses the order of unsigned numbers
// and of signed ones, so that is r above ~bound: the row keeps ~bound and
// compares the other way round, with no XOR for the flip.
struct Judge {
  V hash;       // the position's hash ^ kSignBit
  V bound;      // (limit << 40) ^ kSignBit, or its complement if flipped
  V drawBound;  // bound >> 40, arithmetic: the same bound for the draw alone
  bool flipped; // the row counts the draws from the top down
};

HWY_INLINE Judge judge(D d, const SieveRow &row) {
  const bool flipped = row.flip != 0;
  const auto signedBound = static_cast<int64_t>((row.limit << 40) ^ kSignBit);
  const int64_t bound = flipped ? ~signedBound : signedBound;
  return Judge{.hash = hn::Set(d, row.hash ^ kSignBit),
               .bound = hn::Set(d, static_cast<uint64_t>(bound)),
               .drawBound = hn::Set(d, static_cast<uint64_t>(bound >> 40)),
               .flipped = flipped};
}

// The factory's next output keyed with the row's hash, as the row compares
// it.
HWY_INLINE V keyedOutput(V s0, V s1Signed, const Judge &row) {
  return nextOutput(hn::Xor(s0, row.hash), s1Signed);
}

// The lanes whose factory gives the block of `row` its expected answer, the
// row known to count the draws from the top down (kFlipped) or not.
template <bool kFlipped>
HWY_INLINE M passes(V s0, V s1Signed, const Judge &row) {
  const V r = keyedOutput(s0, s1Signed, row);
  return kFlipped ? less(row.bound, r) : less(r, row.bound);
}

// The same, of the lanes of `within` alone.
template <bool kFlipped>
HWY_INLINE M passesWithin(M within, V s0, V s1Signed, const Judge &row) {
  const V r = keyedOutput(s0, s1Signed, row);
  return kFlipped ? lessWithin(within, row.bound, r)
                  : lessWithin(within, r, row.bound);
}

// The same for any row.
HWY_INLINE M passes(V s0, V s1Signed, const Judge &row) {
  return row.flipped ? passes<true>(s0, s1Signed, row)
                     : passes<false>(s0, s1Signed, row);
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
  unsigned flipped; // bit i set when head row i counts the draws downwards
  const SieveRow *rows;
  std::size_t rest;  // index in `rows` of the first row after the head
  std::size_t count; // rows in all
};

// Whether row `row` of a head counts the draws from the top down, in a
// pattern of flips that has bit i set for row i.
constexpr bool flippedAt(unsigned pattern, std::size_t row) {
  return ((pattern >> row) & 1) != 0;
}

// The lanes of `alive` that pass rows kRow on of the head, whose rows count
// the draws from the top down as the bits of kFlipped say.
template <unsigned kFlipped, std::size_t kRow>
HWY_INLINE M headPasses(V s0, V s1Signed, const Table &table, M alive) {
  if constexpr (kRow == kHeadRows) {
    return alive;
  } else {
    return headPasses<kFlipped, kRow + 1>(
        s0, s1Signed, table,
        passesWithin<flippedAt(kFlipped, kRow)>(alive, s0, s1Signed,
                                                table.head[kRow]));
  }
}

// With one lane, the compiler turns an AND of masks into branches, taken as
// often as a row passes. Differences of 24-bit draws cannot overflow, so the
// AND of their signs says the same without a branch: this is that AND over
// rows kRow on, negative where the lane passes them all.
template <unsigned kFlipped, std::size_t kRow = 0>
HWY_INLINE hn::Vec<DI> headMargins(V s0, V s1Signed, const Table &table) {
  const Judge &row = table.head[kRow];
  const auto draw =
      hn::ShiftRight<40>(hn::BitCast(DI(), keyedOutput(s0, s1Signed, row)));
  const auto bound = hn::BitCast(DI(), row.drawBound);
  const auto margin =
      flippedAt(kFlipped, kRow) ? hn::Sub(bound, draw) : hn::Sub(draw, bound);
  if constexpr (kRow + 1 < kHeadRows) {
    return hn::And(margin,
                   headMargins<kFlipped, kRow + 1>(s0, s1Signed, table));
  } else {
    return margin;
  }
}

// The lanes of a vector of seeds that pass the head of the table.
template <unsigned kFlipped>
HWY_INLINE M judgeHead(D d, Mixed seeds, const Table &table) {
  V s0, s1Signed;
  floorFactory(d, seeds, s0, s1Signed);
  if constexpr (kWide) {
    return headPasses<kFlipped, 1>(
        s0, s1Signed, table,
        passes<flippedAt(kFlipped, 0)>(s0, s1Signed, table.head[0]));
  } else {
    const DI di;
    return hn::RebindMask(
        d, hn::Lt(headMargins<kFlipped>(s0, s1Signed, table), hn::Zero(di)));
  }
}

// Narrows the lanes of `seed` left by the head by the rest of the table while
// any lane is left, and appends the seeds still alive at the end to
// `matches`; returns how many. The factories are derived again here, so that
// the loop keeps nothing for this rare case.
HWY_NOINLINE std::size_t finish(D d, V seed, M alive, const Table &table,
                                uint64_t *HWY_RESTRICT matches) {
  V s0, s1Signed;
  floorFactory(d, mixSeeds(d, seed), s0, s1Signed);
  for (std::size_t next = table.rest;
       next < table.count && !hn::AllFalse(d, alive); ++next) {
    if (rowKind(table.rows[next]) == RowKind::some) {
      alive = hn::And(alive, passes(s0, s1Signed, judge(d, table.rows[next])));
    }
  }
  return hn::CompressBlendedStore(seed, alive, d, matches);
}

// A table judged allowing disagreements: a seed is out at its
// (allowed + 1)-th row that fails. Its head holds allowed + kTolerantHeadMore
// rows (at most kTolerantHeadRows), so that it still rules most seeds out:
// with one disagreement allowed a seed must pass 5 of its 6 rows. No row is
// repeated in it. (Heads of allowed + 2 to allowed + 6 rows were measured:
// see docs/performance.md.)
//
// Each lane counts there with one masked add a row, whichever way the row
// counts the draws. A row passes where r < bound, or for a flipped row where
// r > ~bound, that is where r < ~bound + 1 does not hold. So every row
// compares r < below, and where that holds the lane gains a disagreement
// back (+1, a row that passes) or spends one (-1, a flipped row that fails),
// against a count that starts with a failure for each row that is not
// flipped.
struct TolerantTable {
  Judge head[kTolerantHeadRows];
  V below[kTolerantHeadRows];  // bound, or ~bound + 1 for a flipped row
  V change[kTolerantHeadRows]; // 1, or -1 for a flipped row
  std::size_t headRows;        // rows in the head
  int64_t start;               // allowed, less the rows not flipped
  const SieveRow *rows;
  std::size_t rest;    // index in `rows` of the first row after the head
  std::size_t count;   // rows in all
  std::size_t allowed; // disagreements a seed may have, at least 1
};

// left + change in the lanes of `where`, left in the others: one masked add
// with AVX-512's mask registers, an AND and an add where masks are vectors.
HWY_INLINE hn::Vec<DI> addWhere(hn::Mask<DI> where, hn::Vec<DI> left,
                                hn::Vec<DI> change) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return hn::IfThenElse(where, hn::Add(left, change), left);
#else
  return hn::Add(left, hn::IfThenElseZero(where, change));
#endif
}

// For each lane, the disagreements it may still have after the head of the
// table: allowed - failures, negative for a lane that is out. The head has
// kRows rows, or with kRows 0 table.headRows.
template <std::size_t kRows>
HWY_INLINE hn::Vec<DI> toleranceAfterHead(D d, Mixed seeds,
                                          const TolerantTable &table) {
  const DI di;
  V s0, s1Signed;
  floorFactory(d, seeds, s0, s1Signed);
  hn::Vec<DI> left = hn::Set(di, table.start);
  const std::size_t rows = kRows == 0 ? table.headRows : kRows;
  for (std::size_t i = 0; i < rows; ++i) {
    const auto below = hn::RebindMask(
        di, less(keyedOutput(s0, s1Signed, table.head[i]), table.below[i]));
    left = addWhere(below, left, hn::BitCast(di, table.change[i]));
  }
  return left;
}

// As finish, for the lanes of `seed` with `left` disagreements still
// allowed (those not in `inRange` are not seeds of the search): each row
// that fails spends one, and a lane is out when none is left to spend.
HWY_NOINLINE std::size_t finishTolerant(D d, V seed, hn::Vec<DI> left,
                                        M inRange, const TolerantTable &table,
                                        uint64_t *HWY_RESTRICT matches) {
  const DI di;
  const auto zero = hn::Zero(di);
  M alive = hn::AndNot(hn::RebindMask(d, hn::Lt(left, zero)), inRange);
  V s0, s1Signed;
  floorFactory(d, mixSeeds(d, seed), s0, s1Signed);
  for (std::size_t next = table.rest;
       next < table.count && !hn::AllFalse(d, alive); ++next) {
    if (rowKind(table.rows[next]) == RowKind::some) {
      const M pass = passes(s0, s1Signed, judge(d, table.rows[next]));
      left =
          hn::Add(left, hn::VecFromMask(di, hn::RebindMask(di, hn::Not(pass))));
      alive = hn::AndNot(hn::RebindMask(d, hn::Lt(left, zero)), alive);
    }
  }
  return hn::CompressBlendedStore(seed, alive, d, matches);
}

// Hands the vectors of `seeds` to `judgePair` two at a time, as many whole
// pairs as `count` seeds hold, and returns how many seeds that took. Each
// pair is mixed one pair ahead of its judging: SplitMix64's dependent
// multiplies, the longest chain of a vector's work, then run beside the
// judging of the pair before instead of ahead of their own. `judgePair`
// must be inlined (a lambda marked always_inline): called, it would take the
// pair through memory.
template <class Seeds, class JudgePair>
HWY_INLINE std::size_t forPairs(Seeds &seeds, std::size_t count,
                                const JudgePair &judgePair) {
  const std::size_t pair = 2 * hn::Lanes(D());
  if (count < pair) {
    return 0;
  }
  Mixed a = seeds.Next();
  Mixed b = seeds.Next();
  std::size_t taken = pair;
  for (; taken + pair <= count; taken += pair) {
    const Mixed nextA = seeds.Next();
    const Mixed nextB = seeds.Next();
    judgePair(a, b);
    a = nextA;
    b = nextB;
  }
  judgePair(a, b);
  return taken;
}

// The search loop of a tolerant table whose head has kRows rows (0: as many
// as it says), two vectors at a time as searchWith.
template <std::size_t kRows, class Seeds>
std::size_t searchTolerant(Seeds seeds, std::size_t count,
                           const TolerantTable &table,
                           uint64_t *HWY_RESTRICT matches) {
  const D d;
  const DI di;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t found = 0;
  const M all = hn::FirstN(d, lanes);
  std::size_t i = forPairs(
      seeds, count,
      [&](const Mixed &a, const Mixed &b) __attribute__((always_inline)) {
        const auto leftA = toleranceAfterHead<kRows>(d, a, table);
        const auto leftB = toleranceAfterHead<kRows>(d, b, table);
        // A lane is in while its count is not negative: the AND of the counts
        // is negative only when both lanes' are.
        const auto both = hn::And(leftA, leftB);
        if (HWY_UNLIKELY(!hn::AllTrue(di, hn::Lt(both, hn::Zero(di))))) {
          found += finishTolerant(d, seeds.SeedOf(a.key), leftA, all, table,
                                  matches + found);
          found += finishTolerant(d, seeds.SeedOf(b.key), leftB, all, table,
                                  matches + found);
        }
      });
  for (; i < count; i += lanes) {
    const Mixed a = seeds.Next();
    found += finishTolerant(d, seeds.SeedOf(a.key),
                            toleranceAfterHead<kRows>(d, a, table),
                            hn::FirstN(d, count - i), table, matches + found);
  }
  return found;
}

// The seeds of a range: first, first + 1, ..., wrapping past 2^64 - 1.
class RangeSeeds {
public:
  RangeSeeds(D d, uint64_t first)
      : next_(hn::Add(hn::Set(d, first), hn::Iota(d, 0))),
        step_(hn::Set(d, hn::Lanes(d))) {}

  // The next vector of seeds, in order.
  Mixed Next() {
    const V seeds = next_;
    next_ = hn::Add(next_, step_);
    return mixSeeds(D(), seeds);
  }

  static V SeedOf(V key) { return key; }

private:
  V next_;
  V step_;
};

// The seeds of a window of 2^k seeds aligned on a multiple of 2^k (k at most
// 30), in the order that makes SplitMix64's first product an addition. The
// first mix starts with l = seed ^ kSeedKey and l ^ (l >> 30), and l >> 30 is
// the same across such a window, so that v = l ^ (l >> 30) = seed ^ key is
// another aligned window, taken here in ascending order: v * kSplitMix64Mix1
// then grows by a constant from one vector to the next.
class WindowSeeds {
public:
  WindowSeeds(D d, uint64_t start, uint64_t size) {
    const uint64_t high = (start ^ kSeedKey) >> 30; // l >> 30 in the window
    const uint64_t key = kSeedKey ^ high;           // seed ^ v
    const V v =
        hn::Add(hn::Set(d, (start ^ key) & ~(size - 1)), hn::Iota(d, 0));
    v_ = v;
    product_ = hn::Mul(v, hn::Set(d, kSplitMix64Mix1));
    high_ = hn::Set(d, high);
    key_ = hn::Set(d, key);
    step_ = hn::Set(d, hn::Lanes(d));
    productStep_ = hn::Set(d, hn::Lanes(d) * kSplitMix64Mix1);
  }

  Mixed Next() {
    const D d;
    const V l = hn::Xor(v_, high_);
    const Mixed m{.key = v_,
                  .a = splitMixTail(d, product_),
                  .b = splitMix64(d, hn::Add(l, hn::Set(d, kSplitMix64Gamma)))};
    v_ = hn::Add(v_, step_);
    product_ = hn::Add(product_, productStep_);
    return m;
  }

  V SeedOf(V key) const { return hn::Xor(key, key_); }

private:
  V v_;
  V product_;
  V high_;
  V key_;
  V step_;
  V productStep_;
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
  Mixed Next() {
    const DI di;
    const V seeds =
        hn::Add(hn::And(first_, high_),
                hn::BitCast(D(), hn::ShiftRight<32>(hn::BitCast(di, second_))));
    first_ = hn::Add(first_, firstStep_);
    second_ = hn::Add(second_, secondStep_);
    return mixSeeds(D(), seeds);
  }

  static V SeedOf(V key) { return key; }

private:
  V first_;
  V second_;
  V firstStep_;
  V secondStep_;
  V high_;
};

// The seeds of a list, loaded a vector at a time in the list's order. The
// list is read a whole vector at a time: its end is padded by the caller.
class ListSeeds {
public:
  explicit ListSeeds(const uint64_t *HWY_RESTRICT seeds) : next_(seeds) {}

  Mixed Next() {
    const D d;
    const V seeds = hn::LoadU(d, next_);
    next_ += hn::Lanes(d);
    return mixSeeds(d, seeds);
  }

  static V SeedOf(V key) { return key; }

private:
  const uint64_t *HWY_RESTRICT next_;
};

// The search loop over a table whose head's rows count the draws from the
// top down as the bits of kFlipped say.
template <unsigned kFlipped, class Seeds>
std::size_t searchWith(Seeds seeds, std::size_t count, const Table &table,
                       uint64_t *HWY_RESTRICT matches) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t found = 0;
  std::size_t i = 0;
  if constexpr (kWide) {
    i = forPairs(
        seeds, count,
        [&](const Mixed &a, const Mixed &b) __attribute__((always_inline)) {
          const M aliveA = judgeHead<kFlipped>(d, a, table);
          const M aliveB = judgeHead<kFlipped>(d, b, table);
          if (HWY_UNLIKELY(!noLaneIn(aliveA, aliveB))) {
            found +=
                finish(d, seeds.SeedOf(a.key), aliveA, table, matches + found);
            found +=
                finish(d, seeds.SeedOf(b.key), aliveB, table, matches + found);
          }
        });
  }
  for (; i < count; i += lanes) {
    const Mixed a = seeds.Next();
    const M alive =
        hn::And(judgeHead<kFlipped>(d, a, table), hn::FirstN(d, count - i));
    if (!hn::AllFalse(d, alive)) {
      found += finish(d, seeds.SeedOf(a.key), alive, table, matches + found);
    }
  }
  return found;
}

// The table's rows as the search uses them: every seed is out, or in, or
// judged with no disagreement allowed, or judged with some allowed.
enum class Outlook { noSeed, everySeed, someSeeds, tolerant };

// Fills the head of `table` with its first rows that rule seeds out, from
// table.rest on, and moves table.rest past them; returns how many it took
// and sets bit i of `flipped` when head row i counts the draws from the top
// down.
template <class AnyTable>
std::size_t fillHead(D d, AnyTable &table, std::size_t most,
                     unsigned &flipped) {
  std::size_t inHead = 0;
  flipped = 0;
  for (; table.rest < table.count && inHead < most; ++table.rest) {
    const SieveRow &row = table.rows[table.rest];
    if (rowKind(row) == RowKind::some) {
      flipped |= (row.flip != 0 ? 1u : 0u) << inHead;
      table.head[inHead++] = judge(d, row);
    }
  }
  return inHead;
}

// Rows no seed passes are disagreements every seed has, spent from
// `mismatches` first; a table with more of them than allowed has no seed,
// and one with no more rows that rule seeds out than the disagreements left
// lets every seed through. With none left the search is the exact one
// (`table`), else the tolerant one (`tolerant`).
Outlook prepare(D d, const SieveRow *rows, std::size_t rowCount,
                std::size_t mismatches, Table &table, TolerantTable &tolerant) {
  std::size_t left = 0;
  switch (tableOutlook({rows, rowCount}, mismatches, &left)) {
  case TableOutlook::noSeed:
    return Outlook::noSeed;
  case TableOutlook::everySeed:
    return Outlook::everySeed;
  case TableOutlook::someSeeds:
    break;
  }
  unsigned flipped = 0;
  if (left > 0) {
    tolerant = TolerantTable{.head = {},
                             .below = {},
                             .change = {},
                             .headRows = 0,
                             .start = 0,
                             .rows = rows,
                             .rest = 0,
                             .count = rowCount,
                             .allowed = left};
    tolerant.headRows = fillHead(
        d, tolerant, std::min(left + kTolerantHeadMore, kTolerantHeadRows),
        flipped);
    tolerant.start = static_cast<int64_t>(left);
    for (std::size_t i = 0; i < tolerant.headRows; ++i) {
      const Judge &row = tolerant.head[i];
      const uint64_t bound = hn::GetLane(row.bound);
      tolerant.below[i] = hn::Set(d, row.flipped ? bound + 1 : bound);
      tolerant.change[i] = hn::Set(d, row.flipped ? ~uint64_t{0} : 1);
      tolerant.start -= row.flipped ? 0 : 1;
    }
    return Outlook::tolerant;
  }
  table = Table{
      .head = {}, .flipped = 0, .rows = rows, .rest = 0, .count = rowCount};
  const std::size_t inHead = fillHead(d, table, kHeadRows, flipped);
  // A short head is filled up with its first row, which changes nothing.
  for (std::size_t i = inHead; i < kHeadRows; ++i) {
    table.head[i] = table.head[0];
    flipped |= (flipped & 1u) << i;
  }
  table.flipped = flipped;
  return Outlook::someSeeds;
}

// searchWith for the head's pattern of flips, each pattern compiled apart.
template <class Seeds, unsigned... kPatterns>
std::size_t searchFlipped(Seeds seeds, std::size_t count, const Table &table,
                          uint64_t *HWY_RESTRICT matches,
                          std::integer_sequence<unsigned, kPatterns...>) {
  using Search = std::size_t (*)(Seeds, std::size_t, const Table &,
                                 uint64_t *HWY_RESTRICT);
  static constexpr Search searches[] = {&searchWith<kPatterns, Seeds>...};
  return searches[table.flipped](seeds, count, table, matches);
}

template <class Seeds>
std::size_t search(Seeds seeds, std::size_t count, const Table &table,
                   uint64_t *HWY_RESTRICT matches) {
  return searchFlipped(seeds, count, table, matches,
                       std::make_integer_sequence<unsigned, 1u << kHeadRows>());
}

template <class Seeds>
std::size_t search(Seeds seeds, std::size_t count, const TolerantTable &table,
                   uint64_t *HWY_RESTRICT matches) {
  // The lengths of the heads of K = 1, 2 and more, compiled apart.
  switch (table.headRows) {
  case kTolerantHeadMore + 1:
    return searchTolerant<kTolerantHeadMore + 1>(seeds, count, table, matches);
  case kTolerantHeadMore + 2:
    return searchTolerant<kTolerantHeadMore + 2>(seeds, count, table, matches);
  case kTolerantHeadRows:
    return searchTolerant<kTolerantHeadRows>(seeds, count, table, matches);
  default:
    return searchTolerant<0>(seeds, count, table, matches);
  }
}

// Every seed, when no row rules one out.
template <class Seeds>
std::size_t storeAll(Seeds seeds, std::size_t count,
                     uint64_t *HWY_RESTRICT matches) {
  const D d;
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; i += hn::Lanes(d)) {
    found +=
        hn::CompressBlendedStore(seeds.SeedOf(seeds.Next().key),
                                 hn::FirstN(d, count - i), d, matches + found);
  }
  return found;
}

// Seeds a window of WindowSeeds holds: a multiple of two vectors.
constexpr uint64_t kWindow = 4096;

// Searches `count` seeds against the table, with `mismatches`
// disagreements allowed: no seed when more rows than that pass none, every
// seed (as `allSeeds` hands them out) when no more rows than allowed rule one
// out, and otherwise what `searching(table)` finds, with the exact
// table or the tolerant one.
template <class Seeds, class Searching>
std::size_t withTable(const SieveRow *rows, std::size_t rowCount,
                      std::size_t mismatches, Seeds allSeeds, std::size_t count,
                      uint64_t *HWY_RESTRICT matches,
                      const Searching &searching) {
  Table table;
  TolerantTable tolerant;
  switch (prepare(D(), rows, rowCount, mismatches, table, tolerant)) {
  case Outlook::noSeed:
    return 0;
  case Outlook::everySeed:
    return storeAll(allSeeds, count, matches);
  case Outlook::tolerant:
    return searching(tolerant);
  case Outlook::someSeeds:
    break;
  }
  return searching(table);
}

std::size_t FindMatches(uint64_t first, std::size_t count, const SieveRow *rows,
                        std::size_t rowCount, std::size_t mismatches,
                        uint64_t *HWY_RESTRICT matches) {
  const D d;
  // Whole aligned windows in the order of their v, each window's matches
  // then sorted (its seeds differ in their low bits alone, so numeric order
  // is the range's); the seeds before the first and after the last whole
  // window in the order of the range.
  const auto searching = [&](const auto &table) {
    uint64_t seed = first;
    std::size_t left = count;
    const auto lead = static_cast<std::size_t>(
        std::min<uint64_t>(left, (kWindow - seed % kWindow) % kWindow));
    std::size_t found = search(RangeSeeds(d, seed), lead, table, matches);
    seed += lead;
    left -= lead;
    for (; left >= kWindow; seed += kWindow, left -= kWindow) {
      uint64_t *const window = matches + found;
      const std::size_t n =
          search(WindowSeeds(d, seed, kWindow), kWindow, table, window);
      std::sort(window, window + n);
      found += n;
    }
    return found + search(RangeSeeds(d, seed), left, table, matches + found);
  };
  return withTable(rows, rowCount, mismatches, RangeSeeds(d, first), count,
                   matches, searching);
}

std::size_t FindMatchesLcg48(uint64_t firstIndex, std::size_t count,
                             const SieveRow *rows, std::size_t rowCount,
                             std::size_t mismatches,
                             uint64_t *HWY_RESTRICT matches) {
  const D d;
  const auto searching = [&](const auto &table) {
    return search(Lcg48Seeds(d, firstIndex), count, table, matches);
  };
  return withTable(rows, rowCount, mismatches, Lcg48Seeds(d, firstIndex), count,
                   matches, searching);
}

std::size_t FindMatchesList(const uint64_t *HWY_RESTRICT seeds,
                            std::size_t count, const SieveRow *rows,
                            std::size_t rowCount, std::size_t mismatches,
                            uint64_t *HWY_RESTRICT matches) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t whole = count - count % lanes;
  // The last seeds, short of a vector, from a copy padded with zeros that
  // the search masks off.
  HWY_ALIGN uint64_t tail[hn::MaxLanes(D())] = {};
  std::copy(seeds + whole, seeds + count, tail);
  const auto part = [&](const uint64_t *HWY_RESTRICT from, std::size_t n,
                        uint64_t *HWY_RESTRICT out) {
    return withTable(rows, rowCount, mismatches, ListSeeds(from), n, out,
                     [&](const auto &table) {
                       return search(ListSeeds(from), n, table, out);
                     });
  };
  const std::size_t found = part(seeds, whole, matches);
  return found + part(tail, count - whole, matches + found);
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
HWY_EXPORT(FindMatchesList);
HWY_EXPORT(ActiveTarget);

std::size_t findMatches(uint64_t first, std::size_t count,
                        std::span<const SieveRow> rows, uint64_t *matches,
                        std::size_t mismatches) {
  return HWY_DYNAMIC_DISPATCH(FindMatches)(first, count, rows.data(),
                                           rows.size(), mismatches, matches);
}

std::size_t findMatchesLcg48(uint64_t firstIndex, std::size_t count,
                             std::span<const SieveRow> rows, uint64_t *matches,
                             std::size_t mismatches) {
  return HWY_DYNAMIC_DISPATCH(FindMatchesLcg48)(
      firstIndex, count, rows.data(), rows.size(), mismatches, matches);
}

std::size_t findMatchesList(const uint64_t *seeds, std::size_t count,
                            std::span<const SieveRow> rows, uint64_t *matches,
                            std::size_t mismatches) {
  return HWY_DYNAMIC_DISPATCH(FindMatchesList)(
      seeds, count, rows.data(), rows.size(), mismatches, matches);
}

namespace {

// Which seeds of a sample pass each of the first `considered` rows, one bit a
// seed.
constexpr std::size_t kSample = 4096;
constexpr std::size_t kWords = kSample / 64;

std::vector<uint64_t> samplePasses(std::span<const SieveRow> rows,
                                   std::size_t considered) {
  std::vector<uint64_t> passing(considered * kWords);
  std::vector<uint64_t> matches(kSample);
  for (std::size_t r = 0; r < considered; ++r) {
    const std::size_t found =
        findMatches(0, kSample, rows.subspan(r, 1), matches.data());
    for (std::size_t i = 0; i < found; ++i) {
      passing[r * kWords + matches[i] / 64] |= uint64_t{1} << (matches[i] % 64);
    }
  }
  return passing;
}

// With `allowed` disagreements: greedily the row after which the sample's
// seeds are furthest from passing, each seed still in weighing 16 times as
// much as one that has failed once more (a seed out weighs nothing), among
// the rows that rule some seeds out; `chosen` of them.
std::vector<bool> tolerantHead(std::span<const SieveRow> rows,
                               std::size_t considered, std::size_t allowed,
                               std::size_t chosen,
                               const std::vector<uint64_t> &passing) {
  std::vector<std::size_t> fails(kSample, 0);
  std::vector<bool> taken(considered);
  const auto weight = [allowed](std::size_t f) {
    return f > allowed ? uint64_t{0} : uint64_t{1} << (4 * (allowed - f));
  };
  for (std::size_t n = 0; n < chosen; ++n) {
    std::size_t best = considered;
    uint64_t bestWeight = ~uint64_t{0};
    for (std::size_t r = 0; r < considered; ++r) {
      const uint64_t limit = rows[r].limit;
      if (taken[r] || limit == 0 || limit >= (uint64_t{1} << 24)) {
        continue;
      }
      uint64_t total = 0;
      for (std::size_t seed = 0; seed < kSample; ++seed) {
        const bool pass =
            ((passing[r * kWords + seed / 64] >> (seed % 64)) & 1) != 0;
        total += weight(fails[seed] + (pass ? 0 : 1));
      }
      if (total < bestWeight) {
        best = r;
        bestWeight = total;
      }
    }
    if (best == considered) {
      break;
    }
    taken[best] = true;
    for (std::size_t seed = 0; seed < kSample; ++seed) {
      fails[seed] +=
          ((passing[best * kWords + seed / 64] >> (seed % 64)) & 1) != 0 ? 0
                                                                         : 1;
    }
  }
  return taken;
}

} // namespace

std::vector<std::size_t> rowOrder(std::span<const SieveRow> rows,
                                  std::size_t mismatches) {
  constexpr std::size_t kConsidered = 64; // rows looked at for the head
  constexpr std::size_t kChosen = 4;      // rows put first
  const std::size_t considered = std::min(rows.size(), kConsidered);
  const std::vector<uint64_t> passing = samplePasses(rows, considered);
  // Disagreements every seed has (rows no draw passes) are spent first.
  std::size_t never = 0;
  for (const SieveRow &row : rows) {
    never += row.limit == 0 ? 1 : 0;
  }
  std::vector<bool> taken(considered);
  std::vector<std::size_t> order;
  if (mismatches > never) {
    const std::size_t allowed = mismatches - never;
    taken = tolerantHead(
        rows, considered, allowed,
        std::min(allowed + kTolerantHeadMore, kTolerantHeadRows), passing);
    for (std::size_t r = 0; r < considered; ++r) {
      if (taken[r]) {
        order.push_back(r);
      }
    }
  } else {
    // Greedily, the row that leaves the fewest seeds of those left.
    std::vector<uint64_t> left(kWords, ~uint64_t{0});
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
      order.push_back(best);
      for (std::size_t w = 0; w < kWords; ++w) {
        left[w] &= passing[best * kWords + w];
      }
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r >= considered || !taken[r]) {
      order.push_back(r);
    }
  }
  return order;
}

std::vector<SieveRow> orderRows(std::span<const SieveRow> rows,
                                std::size_t mismatches) {
  std::vector<SieveRow> ordered;
  for (const std::size_t r : rowOrder(rows, mismatches)) {
    ordered.push_back(rows[r]);
  }
  return ordered;
}

const char *findMatchesTarget() { return HWY_DYNAMIC_DISPATCH(ActiveTarget)(); }

} // namespace seedsift
#endif // HWY_ONCE
