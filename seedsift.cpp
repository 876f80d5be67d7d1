// seedsift: find the world seeds whose bedrock floor matches a table of known
// blocks.
//
// The world's bottom floor is bedrock with a chance that falls linearly with
// height, certain at y = -64 and nil at y = -59. Whether one block of that band
// is bedrock is settled by a single draw of a Xoroshiro128++ generator keyed by
// the block's position and derived from the world seed. The program tests every
// seed of a range against a table of known blocks and prints, one per line in
// ascending order, each seed under which every block comes out as expected. It
// reads no input; the range and the table are compiled in. It exits with 0, or
// with 1 after a message on standard error when the results cannot be written.
//
// Build-time configuration. Each has a default in this file; define it (for
// example with -D on the compiler's command line) to override it:
//
//   SEEDSIFT_TABLE         a header, written as "name" or <name>, included
//                          first; it may define any of the three below (the
//                          build generates it from a known-block file;
//                          default none)
//   SEEDSIFT_FIRST_SEED    first seed tested, an unsigned decimal literal
//                          without leading zeros (default 0)
//   SEEDSIFT_LAST_SEED     last seed tested, inclusive, likewise (default
//                          100000000); the search counts up from the first
//                          seed, past 2^64 - 1 to 0 if need be, to the last
//   SEEDSIFT_KNOWN_BLOCKS  the known blocks, tested in this order, as the
//                          body of a brace list of rows {{x, y, z}, expected}
//                          with expected 1 for bedrock and 0 for not bedrock
//                          (default the 13 blocks listed below)
//
// A seed of 2^63 or more prints as the negative signed 64-bit world seed that
// it stands for, so a range from 2^64 - 2^31 to 2^31 - 1 prints the seeds
// -2^31 to 2^31 - 1 in that order.

#include <cstdint>
#include <cstdio>

#ifdef SEEDSIFT_TABLE
#include SEEDSIFT_TABLE
#endif

#ifndef SEEDSIFT_FIRST_SEED
#define SEEDSIFT_FIRST_SEED 0
#endif

#ifndef SEEDSIFT_LAST_SEED
#define SEEDSIFT_LAST_SEED 100000000
#endif

#ifndef SEEDSIFT_KNOWN_BLOCKS
// clang-format off
#define SEEDSIFT_KNOWN_BLOCKS       \
  {{23868, -60, 435901}, 1},        \
  {{23868, -60, 435902}, 1},        \
  {{23868, -60, 435905}, 1},        \
  {{23868, -60, 435906}, 1},        \
  {{23863, -61, 435907}, 1},        \
  {{23873, -60, 435918}, 1},        \
  {{23878, -60, 435905}, 1},        \
  {{23879, -60, 435905}, 1},        \
  {{23880, -60, 435905}, 1},        \
  {{23881, -60, 435905}, 1},        \
  {{23891, -60, 435905}, 1},        \
  {{23896, -60, 435905}, 1},        \
  {{23901, -60, 435906}, 1}
// clang-format on
#endif

// The bounds are pasted onto the suffix so that any decimal literal up to
// 2^64 - 1 is read as unsigned 64-bit.
#define SEEDSIFT_U64_(literal) literal##ULL
#define SEEDSIFT_U64(literal) SEEDSIFT_U64_(literal)

// Block coordinates; y is the height.
struct Position {
  int32_t x;
  int32_t y;
  int32_t z;
};

// Xoroshiro128++ state, s1 stored before s0.
struct RandomState {
  uint64_t s1;
  uint64_t s0;
};

struct KnownBlock {
  Position pos;
  int32_t expected; // 1: bedrock, 0: not bedrock
};

static double lerp(double delta, double start, double end) {
  return (end - start) * delta + start;
}

static double getLerpProgress(double value, double start, double end) {
  return (value - start) / (end - start);
}

static double lerpFromProgress(double value, double fromStart, double fromEnd,
                               double toStart, double toEnd) {
  return lerp(getLerpProgress(value, fromStart, fromEnd), toStart, toEnd);
}

static int64_t hashCode(int32_t x, int32_t y, int32_t z) {
  // x wraps in 32 bits before it is widened; z is widened first.
  const int64_t p = static_cast<int32_t>(static_cast<uint32_t>(x) * 3129871u);
  const uint64_t q = static_cast<uint64_t>(int64_t{z}) * 116129781u;
  const uint64_t e = static_cast<uint64_t>(p) ^ q ^ static_cast<uint64_t>(y);
  const uint64_t h = e * e * 42317861u + e * 11u;
  return static_cast<int64_t>(h) >> 16; // arithmetic: copies the sign bit
}

static uint64_t rotl64(uint64_t value, unsigned count) {
  return (value << count) | (value >> (64 - count));
}

static uint64_t nextLong(RandomState *state) {
  const uint64_t a = state->s0;
  const uint64_t b = state->s1;
  const uint64_t result = rotl64(a + b, 17) + a;
  const uint64_t t = b ^ a;
  state->s0 = rotl64(a, 49) ^ t ^ (t << 21);
  state->s1 = rotl64(t, 28);
  return result;
}

static uint64_t next(RandomState *state, int32_t bits) {
  return nextLong(state) >> (64 - bits);
}

static float nextFloat(RandomState *state) {
  // 24 bits convert to float exactly, and 2^-24 scales them into [0, 1).
  return static_cast<float>(next(state, 24)) * 0x1p-24f;
}

static uint64_t nextSplitMix64Int(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

static void createXoroshiroSeed(RandomState *state, uint64_t seed) {
  const uint64_t l = seed ^ 0x6A09E667F3BCC909u;
  const uint64_t m = l + 0x9E3779B97F4A7C15u;
  state->s0 = nextSplitMix64Int(l);
  state->s1 = nextSplitMix64Int(m);
}

static void createRandomDeriver(RandomState *state) {
  // The first draw becomes s0, the second s1.
  const uint64_t first = nextLong(state);
  const uint64_t second = nextLong(state);
  state->s0 = first;
  state->s1 = second;
}

static void createRandom(RandomState *state, Position pos) {
  state->s0 ^= static_cast<uint64_t>(hashCode(pos.x, pos.y, pos.z));
}

int isBedrock(Position pos, RandomState factory) {
  const double chance =
      lerpFromProgress(static_cast<double>(pos.y), -64.0, -59.0, 1.0, 0.0);
  createRandom(&factory, pos);
  return chance > static_cast<double>(nextFloat(&factory)) ? 1 : 0;
}

int isValidSeed(uint64_t seed) {
  static constexpr KnownBlock knownBlocks[] = {SEEDSIFT_KNOWN_BLOCKS};
  RandomState state;
  createXoroshiroSeed(&state, seed);
  createRandomDeriver(&state);
  // Selects the floor layer's stream out of the world's.
  state.s1 ^= 0xC4DC7CF90E1B3B94u;
  state.s0 ^= 0xBBF7928B7BF1D285u;
  createRandomDeriver(&state);
  for (const KnownBlock &block : knownBlocks) {
    if (isBedrock(block.pos, state) != block.expected) {
      return 0;
    }
  }
  return 1;
}

int main() {
  // The test comes before the increment, so a last seed of 2^64 - 1 ends the
  // loop instead of wrapping to 0. A result line that cannot be written ends
  // the search too: the output would be incomplete.
  for (uint64_t seed = SEEDSIFT_U64(SEEDSIFT_FIRST_SEED);; ++seed) {
    if (isValidSeed(seed) != 0 &&
        std::printf("%ld\n", static_cast<long>(seed)) < 0) {
      break;
    }
    if (seed == SEEDSIFT_U64(SEEDSIFT_LAST_SEED)) {
      break;
    }
  }
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return 0;
  }
  std::perror("seedsift: cannot write the results");
  return 1;
}
