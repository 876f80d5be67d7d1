// Unit tests of the random source and the floor predicate. The reference
// values were computed independently of this program.

#include "tests/support/under_test.hpp"

#include "lib/predicate/block_facts.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <random>

using namespace seedsift;

namespace {

// Rotates right, which undoes a left rotation by the same count. The count must lie in 1..63,
// because a count of 0 would shift by 64, which C++ leaves undefined. The only caller passes 17.
constexpr uint64_t rotr(uint64_t value, unsigned count) {
  return (value >> count) | (value << (64 - count));
}

// A state whose next step returns `result`: with s0 = 0 the step returns
// rotl64(s1, 17).
constexpr RandomState stateReturning(uint64_t result) {
  return RandomState{.s1 = rotr(result, 17), .s0 = 0};
}

// seedsift.cpp's mix, and the one the other code shares, against the same
// reference values.
TEST(NextSplitMix64Int, MatchesReference) {
  struct Case {
    const char *name;
    uint64_t z;
    uint64_t mixed;
  } const cases[] = {
      {"zero stays zero", 0x0000000000000000u, 0x0000000000000000u},
      {"one", 0x0000000000000001u, 0x5692161d100b05e5u},
      {"seed 0 scrambled", 0x6a09e667f3bcc909u, 0x3564b439cd1e1f16u},
      {"all ones", 0xffffffffffffffffu, 0xb4d055fcf2cbbd7bu},
  };
  // Both mixes face the same table, so the two functions must agree on every input. Zero is their
  // one fixed point here.
  for (const Case &c : cases) {
    EXPECT_EQ(nextSplitMix64Int(c.z), c.mixed) << c.name;
    EXPECT_EQ(splitMix64(c.z), c.mixed) << c.name;
  }
}

// A single generator step: the state before it, the 64-bit value it returns, and the state it
// leaves behind.
struct StepCase {
  const char *name;
  RandomState before;
  uint64_t result;
  RandomState after;
};

// These cases are shared by the nextLong, next and createRandomDeriver tests, so a change to one
// case changes all three.
const StepCase stepCases[] = {
    {"small words",
     {.s1 = 0x2, .s0 = 0x1},
     0x0000000000060001u,
     {.s1 = 0x0000000030000000u, .s0 = 0x0002000000600003u}},
    {"mixed words",
     {.s1 = 0xfedcba9876543210u, .s0 = 0x0123456789abcdefu},
     0x0123456789abcdeeu,
     {.s1 = 0xffffffffffffffffu, .s0 = 0x9bde02468ad0eca8u}},
    {"all ones",
     {.s1 = 0xffffffffffffffffu, .s0 = 0xffffffffffffffffu},
     0xfffffffffffdfffeu,
     {.s1 = 0x0000000000000000u, .s0 = 0xffffffffffffffffu}},
};

TEST(NextLong, MatchesReference) {
  for (const StepCase &c : stepCases) {
    RandomState state = c.before;
    EXPECT_EQ(nextLong(&state), c.result) << c.name;
    EXPECT_EQ(state.s0, c.after.s0) << c.name;
    EXPECT_EQ(state.s1, c.after.s1) << c.name;
  }
}

TEST(Next, TakesTheHighBitsOfOneStep) {
  for (const StepCase &c : stepCases) {
    RandomState state = c.before;
    // Asking for 24 bits yields the top 24 bits of one full step, that is the result shifted right
    // by 64 − 24 = 40. For "small words" that is 0x60001 >> 40 = 0. The state advances exactly as
    // after a full step.
    EXPECT_EQ(next(&state, 24), c.result >> 40) << c.name;
    EXPECT_EQ(state.s0, c.after.s0) << c.name;
    EXPECT_EQ(state.s1, c.after.s1) << c.name;
  }
}

TEST(NextFloat, ReachesZeroButNeverOne) {
  RandomState lowest = stateReturning(0);
  EXPECT_EQ(nextFloat(&lowest), 0.0f);
  // The highest 24-bit draw, with every lower bit set too.
  RandomState highest = stateReturning(~uint64_t{0});
  // An all-ones step gives the 24-bit draw 2^24 − 1. Scaled by 2^-24 that is 1 − 2^-24, so the
  // float range is [0, 1).
  const float top = nextFloat(&highest);
  EXPECT_EQ(top, 1.0f - 0x1p-24f);
  EXPECT_LT(top, 1.0f);
}

// The s0 for seed 0 equals the mix of the "seed 0 scrambled" input in the first test.
TEST(CreateXoroshiroSeed, MatchesReference) {
  struct Case {
    const char *name;
    uint64_t seed;
    RandomState state;
  } const cases[] = {
      {"seed 0", 0, {.s1 = 0x63cfc62a2b097592u, .s0 = 0x3564b439cd1e1f16u}},
      {"seed 1", 1, {.s1 = 0x1ac046dda8e86e2au, .s0 = 0x492b8d6066c09227u}},
      {"seed 100000000",
       100000000,
       {.s1 = 0x03fb09f7c149225bu, .s0 = 0x7ebbe6e274369571u}},
      {"seed 2^64 - 1",
       18446744073709551615u,
       {.s1 = 0x28b159defd9c7fbau, .s0 = 0xfe766ab13afab784u}},
  };
  for (const Case &c : cases) {
    // The state starts at zero, so both words must be written by createXoroshiroSeed for the
    // checks to pass.
    RandomState state{};
    createXoroshiroSeed(&state, c.seed);
    EXPECT_EQ(state.s0, c.state.s0) << c.name;
    EXPECT_EQ(state.s1, c.state.s1) << c.name;
  }
}

// After the call, the state holds the next two draws of the old state: s0 is the first and s1 the
// second.
TEST(CreateRandomDeriver, FirstDrawBecomesS0) {
  for (const StepCase &c : stepCases) {
    RandomState draws = c.before;
    const uint64_t first = nextLong(&draws);
    const uint64_t second = nextLong(&draws);
    RandomState state = c.before;
    createRandomDeriver(&state);
    EXPECT_EQ(state.s0, first) << c.name;
    EXPECT_EQ(state.s1, second) << c.name;
  }
}

TEST(FloorFactory, MatchesReference) {
  struct Case {
    const char *name;
    uint64_t seed;
    RandomState factory;
  } const cases[] = {
      {"seed 0", 0, {.s1 = 0xbf06e276cffa4db6u, .s0 = 0xba3e925a8761b872u}},
      {"seed 1", 1, {.s1 = 0x445371a18e2479d8u, .s0 = 0xe4b6f6f7d3c65ac4u}},
      {"seed 100000000",
       100000000,
       {.s1 = 0xec32de77bd76dac2u, .s0 = 0xcdf1dcc8a05dc768u}},
      {"seed 2^63",
       9223372036854775808u,
       {.s1 = 0x280634769c15eccc, .s0 = 0x65552d3c4c2327b2u}},
  };
  for (const Case &c : cases) {
    const RandomState factory = floorFactory(c.seed);
    EXPECT_EQ(factory.s0, c.factory.s0) << c.name;
    EXPECT_EQ(factory.s1, c.factory.s1) << c.name;
    // The libraries' statement of the floor gives the same factory.
    const world::Factory stated = world::floorFactory(c.seed);
    EXPECT_EQ(stated.s0, c.factory.s0) << c.name;
    EXPECT_EQ(stated.s1, c.factory.s1) << c.name;
  }
}

// The cases at the ends of 32 bits fix how each coordinate overflows or widens. The origin hashes
// to 0, which CreateRandom below relies on.
TEST(HashCode, MatchesReference) {
  struct Case {
    const char *name;
    int32_t x, y, z;
    int64_t hash;
  } const cases[] = {
      {"origin", 0, 0, 0, 0},
      {"one up", 0, 1, 0, 645},
      {"one down", 0, -1, 0, 645},
      {"negative hash keeps its sign", 23868, -60, 435901, -44975061612715},
      {"x wraps in 32 bits", INT32_MAX, -60, 0, 16655528560365},
      {"z widens before its product", 0, -60, INT32_MAX, 62537015241104},
      {"lowest x and z", INT32_MIN, -64, INT32_MIN, 87709966818178},
      {"world border", -30000000, -62, 29999999, 10961490892224},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hashCode(c.x, c.y, c.z), c.hash) << c.name;
  }
}

TEST(CreateRandom, KeysOnlyS0) {
  const RandomState factory = floorFactory(1);
  const Position pos{23868, -60, 435901};
  RandomState keyed = factory;
  createRandom(&keyed, pos);
  // Keying XORs the position hash into s0 only. s1 is carried over unchanged.
  EXPECT_EQ(keyed.s0,
            factory.s0 ^ static_cast<uint64_t>(hashCode(pos.x, pos.y, pos.z)));
  EXPECT_EQ(keyed.s1, factory.s1);

  RandomState origin = factory;
  // The origin's hash is 0, so keying there leaves the factory as it was.
  createRandom(&origin, Position{0, 0, 0});
  EXPECT_EQ(origin.s0, factory.s0);
  EXPECT_EQ(origin.s1, factory.s1);
}

// draw is the 24-bit integer behind the first float of the keyed state. For example, at −62 the
// draw 8058030 / 2^24 ≈ 0.48 is under 0.6, so the block is bedrock. At −59, 1191010 is small but
// still not bedrock.
TEST(FloorDraw, MatchesReference) {
  struct Case {
    const char *name;
    uint64_t seed;
    Position pos;
    uint64_t draw;
    int bedrock;
  } const cases[] = {
      {"seed 0 at origin", 0, {0, -60, 0}, 10740032, 0},
      {"seed 0 first known block", 0, {23868, -60, 435901}, 9778361, 0},
      {"seed 1 at -61", 1, {23868, -61, 435907}, 15531721, 0},
      {"seed 100000000 last known block",
       100000000,
       {23901, -60, 435906},
       4260916,
       0},
      {"small draw at -63", 12345, {-1, -63, -1}, 94355, 1},
      {"small draw at -59 is no bedrock", 12345, {5, -59, 5}, 1191010, 0},
      {"any draw at -64 is bedrock", 12345, {5, -64, 5}, 1672764, 1},
      {"draw under 0.6 at -62", 987654321, {100, -62, -100}, 8058030, 1},
  };
  for (const Case &c : cases) {
    const RandomState factory = floorFactory(c.seed);
    RandomState keyed = factory;
    createRandom(&keyed, c.pos);
    EXPECT_EQ(nextFloat(&keyed), static_cast<float>(c.draw) * 0x1p-24f)
        << c.name;
    EXPECT_EQ(isBedrock(c.pos, factory), c.bedrock) << c.name;
  }
}

// A block is bedrock when draw < chance × 2^24. At −63, 0.8 × 2^24 = 13421772.8, so 13421772 is
// bedrock and 13421773 is not. At −60, 0.2 × 2^24 = 3355443.2.
TEST(IsBedrock, ComparesChanceAndDrawStrictly) {
  // 16777215 is the highest 24-bit draw.
  constexpr uint32_t top = (uint32_t{1} << 24) - 1;
  struct Case {
    const char *name;
    int32_t y;
    uint32_t draw;
    int bedrock;
  } const cases[] = {
      {"below the band, highest draw", -65, top, 1},
      {"bottom of the band, highest draw", -64, top, 1},
      {"-63, last draw under 0.8", -63, 13421772, 1},
      {"-63, first draw over 0.8", -63, 13421773, 0},
      {"-60, last draw under 0.2", -60, 3355443, 1},
      {"-60, first draw over 0.2", -60, 3355444, 0},
      {"top of the band, draw of zero", -59, 0, 0},
      {"above the band, draw of zero", -58, 0, 0},
  };
  for (const Case &c : cases) {
    const Position pos{7, c.y, -11};
    EXPECT_EQ(isBedrock(pos, factoryDrawing(pos, c.draw)), c.bedrock) << c.name;
  }
}

TEST(IsBedrock, CertainBelowTheBandAndNilAboveIt) {
  // Whatever the draw, heights at or below −64 always yield 1 and heights at or above −59 always
  // yield 0. The lists include the int32 ends.
  const int32_t certain[] = {INT32_MIN, -1000, -65, -64};
  const int32_t nil[] = {-59, -58, 0, 320, INT32_MAX};
  for (uint64_t seed = 0; seed < 200; ++seed) {
    const RandomState factory = floorFactory(seed);
    // For seeds 0..199, x spans −500000 to 1075881, and z = −x.
    const int32_t x = static_cast<int32_t>(seed * 7919) - 500000;
    for (int32_t y : certain) {
      EXPECT_EQ(isBedrock(Position{x, y, -x}, factory), 1)
          << "seed " << seed << ", y " << y;
    }
    for (int32_t y : nil) {
      EXPECT_EQ(isBedrock(Position{x, y, -x}, factory), 0)
          << "seed " << seed << ", y " << y;
    }
  }
}

// isBedrock must key its own copy, so the caller can reuse one factory for every block. A repeated
// call on the same inputs gives the same answer.
TEST(IsBedrock, LeavesTheFactoryAsItWas) {
  const RandomState factory = floorFactory(42);
  RandomState passed = factory;
  const Position pos{23868, -61, 435901};
  const int first = isBedrock(pos, passed);
  EXPECT_EQ(passed.s0, factory.s0);
  EXPECT_EQ(passed.s1, factory.s1);
  EXPECT_EQ(isBedrock(pos, passed), first);
}

// The libraries' statement of the floor (floor_rule.hpp) agrees with the
// program's, function by function, on random seeds and positions, every
// height of the band and around it, and coordinates at the ends of 32 bits.
TEST(FloorRule, AgreesWithTheProgram) {
  // A fixed generator seed makes all 20000 cases repeat from run to run. ASSERT stops at the first
  // disagreement.
  std::mt19937_64 random(20261213);
  const int32_t ends[] = {INT32_MIN, INT32_MIN + 1, -1,       0,
                          1,         INT32_MAX - 1, INT32_MAX};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t seed = random();
    const RandomState factory = floorFactory(seed);
    const world::Factory stated = world::floorFactory(seed);
    ASSERT_EQ(stated.s0, factory.s0) << "seed " << seed;
    ASSERT_EQ(stated.s1, factory.s1) << "seed " << seed;
    const auto coordinate = [&] {
      // Every eighth iteration draws both coordinates from the int32 ends. The others use random
      // 32-bit values.
      return i % 8 == 0 ? ends[random() % std::size(ends)]
                        : static_cast<int32_t>(random());
    };
    // i % 10 walks y through −66..−57: the band −64..−59 plus two heights on each side.
    const Position pos{coordinate(), -66 + static_cast<int32_t>(i % 10),
                       coordinate()};
    ASSERT_EQ(world::positionHash(pos.x, pos.y, pos.z),
              hashCode(pos.x, pos.y, pos.z))
        << pos.x << " " << pos.y << " " << pos.z;
    // The brace conversion to int lets the library's answer be compared with the program's int
    // result.
    ASSERT_EQ(int{world::isBedrock({pos.x, pos.y, pos.z}, stated)},
              isBedrock(pos, factory))
        << "seed " << seed << " at " << pos.x << " " << pos.y << " " << pos.z;
  }
}

// A block's threshold is where the program's isBedrock turns, at every
// height from well below the band to well above it.
TEST(FloorRule, ThresholdIsWhereTheProgramsAnswerTurns) {
  // The loop runs from −70 to −53, so it covers heights where the threshold is at its extremes as
  // well as every height in between.
  for (int32_t y = -70; y <= -53; ++y) {
    EXPECT_EQ(world::bedrockThreshold(y), bedrockThreshold({5, y, -9}))
        << "y " << y;
  }
  // A threshold of 2^24 is above every 24-bit draw, so the answer is always bedrock. A threshold
  // of 0 is above none, so the answer is never bedrock.
  EXPECT_EQ(world::bedrockThreshold(INT32_MIN), 1u << 24);
  EXPECT_EQ(world::bedrockThreshold(INT32_MAX), 0u);
}

} // namespace
