// The seed search, one vector of seeds at a time, written once and compiled
// by Highway for every instruction set it targets (foreach_target.h includes
// this file again for each); the first call picks the best one the processor
// runs.
//
// For a vector of consecutive seeds, the floor factories of all lanes are
// derived in lockstep and the first few known blocks are judged for every
// lane as masks, with no branch in between. Only then is the outcome looked
// at: most vectors have no lane left and the search moves on. The few with a
// lane left are finished block by block, and their matching seeds are stored
// in lane order, so the matches come out in the order of the loop.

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

#include <algorithm>
#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace seedsift {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<uint64_t>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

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

HWY_INLINE V splitMix64(D d, V z) {
  z = hn::Mul(hn::Xor(z, hn::ShiftRight<30>(z)),
              hn::Set(d, 0xBF58476D1CE4E5B9u));
  z = hn::Mul(hn::Xor(z, hn::ShiftRight<27>(z)),
              hn::Set(d, 0x94D049BB133111EBu));
  return hn::Xor(z, hn::ShiftRight<31>(z));
}

// The floor layer's positional factory (s0, s1) of each lane's seed.
HWY_INLINE void floorFactory(D d, V seed, V &s0, V &s1) {
  const V l = hn::Xor(seed, hn::Set(d, 0x6A09E667F3BCC909u));
  V a = splitMix64(d, l);
  V b = splitMix64(d, hn::Add(l, hn::Set(d, 0x9E3779B97F4A7C15u)));
  const V worldS0 = nextLong(a, b);
  const V worldS1 = nextLong(a, b);
  a = hn::Xor(worldS0, hn::Set(d, 0xBBF7928B7BF1D285u));
  b = hn::Xor(worldS1, hn::Set(d, 0xC4DC7CF90E1B3B94u));
  s0 = nextLong(a, b);
  s1 = nextLong(a, b);
}

// The lanes whose factory gives the block of `row` its expected answer.
HWY_INLINE M passes(D d, V s0, V s1, const SieveRow &row) {
  V a = hn::Xor(s0, hn::Set(d, row.hash));
  V b = s1;
  const V draw = hn::ShiftRight<40>(nextLong(a, b));
  // Both sides are below 2^25, so the signed comparison is exact and avoids
  // the emulated unsigned one.
  const hn::RebindToSigned<D> di;
  return hn::RebindMask(
      d, hn::Lt(hn::BitCast(di, hn::Xor(draw, hn::Set(d, row.flip))),
                hn::BitCast(di, hn::Set(d, row.limit))));
}

// Rows judged for every vector of seeds before the search looks at the
// outcome. One seed in five passes a block of y = -60, so after three rows
// most vectors have no seed left and the branch that follows is mostly not
// taken.
constexpr std::size_t kMaskedRows = 3;

// Narrows `alive` by the rows from `next` on while any lane is left, and
// appends the seeds still alive at the end to `matches`; returns how many.
HWY_NOINLINE std::size_t finish(D d, V s0, V s1, V seed, M alive,
                                const SieveRow *rows, std::size_t next,
                                std::size_t rowCount,
                                uint64_t *HWY_RESTRICT matches) {
  for (; next < rowCount && !hn::AllFalse(d, alive); ++next) {
    alive = hn::And(alive, passes(d, s0, s1, rows[next]));
  }
  return hn::CompressBlendedStore(seed, alive, d, matches);
}

std::size_t FindMatches(uint64_t first, std::size_t count, const SieveRow *rows,
                        std::size_t rowCount, uint64_t *HWY_RESTRICT matches) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  // The masked rows, copied so that they stay in registers; a table shorter
  // than that is padded with rows that every draw passes.
  const SieveRow everyDraw{.hash = 0, .flip = 0, .limit = uint64_t{1} << 24};
  SieveRow head[kMaskedRows];
  const std::size_t masked = std::min(rowCount, kMaskedRows);
  std::fill(std::copy_n(rows, masked, head), head + kMaskedRows, everyDraw);

  const V offsets = hn::Iota(d, 0);
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; i += lanes) {
    const V seed = hn::Add(hn::Set(d, first + i), offsets);
    V s0, s1;
    floorFactory(d, seed, s0, s1);
    M alive = hn::FirstN(d, count - i);
    for (const SieveRow &row : head) {
      alive = hn::And(alive, passes(d, s0, s1, row));
    }
    if (!hn::AllFalse(d, alive)) {
      found += finish(d, s0, s1, seed, alive, rows, masked, rowCount,
                      matches + found);
    }
  }
  return found;
}

const char *ActiveTarget() { return hwy::TargetName(HWY_TARGET); }

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace seedsift
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace seedsift {

HWY_EXPORT(FindMatches);
HWY_EXPORT(ActiveTarget);

std::size_t findMatches(uint64_t first, std::size_t count,
                        std::span<const SieveRow> rows, uint64_t *matches) {
  return HWY_DYNAMIC_DISPATCH(FindMatches)(first, count, rows.data(),
                                           rows.size(), matches);
}

const char *findMatchesTarget() { return HWY_DYNAMIC_DISPATCH(ActiveTarget)(); }

std::vector<int64_t> findMatchesTargets() {
  return hwy::SupportedAndGeneratedTargets();
}

} // namespace seedsift
#endif // HWY_ONCE
