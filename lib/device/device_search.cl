// The seed search on an OpenCL device (OpenCL C 1.2): one work-item judges
// LANES consecutive seeds (or lcg48 indices) of a launch and appends the
// offsets of those that match, in any order, to `offsets`; the host sorts
// them. Only core features: 64-bit integers and a 32-bit global atomic.
//
// Set by the host when it builds the program for a device:
//   LANES       1 (a seed a work-item, for GPUs), 8 or 16 (vector lanes)
//   ROWS_SPACE  __constant, or __global for a table beyond constant memory
//   SEED_KEY, SPLITMIX_GAMMA, SPLITMIX_MIX1, SPLITMIX_MIX2,
//   FLOOR_STREAM_S0, FLOOR_STREAM_S1, LCG48_MULTIPLIER, LCG48_INCREMENT
//               the constants of the floor stream and of the lcg48 space

// U and S hold seeds and generator words, W and I the high words of the
// generator's outputs and the lanes' counts.
#if LANES == 1
typedef ulong U;
typedef long S;
typedef uint W;
typedef int I;
#define AS_S as_long
#define AS_U as_ulong
#define HIGH(x) ((W)((x) >> 32))
#define NARROW(m) ((I)(m))
// A comparison of scalars gives 1 or 0, of vectors -1 or 0: as -1 or 0.
#define MASK(c) (-(S)(c))
#define MASK_I(c) (-(I)(c))
#define ANY(m) ((m) != 0)
#define IOTA ((U)0)
#elif LANES == 8
typedef ulong8 U;
typedef long8 S;
typedef uint8 W;
typedef int8 I;
#define AS_S as_long8
#define AS_U as_ulong8
#define HIGH(x) convert_uint8((x) >> 32)
#define NARROW(m) convert_int8(m)
#define MASK(c) (c)
#define MASK_I(c) (c)
#define ANY(m) any(m)
#define IOTA ((U)(0, 1, 2, 3, 4, 5, 6, 7))
#define STORE vstore8
#elif LANES == 16
typedef ulong16 U;
typedef long16 S;
typedef uint16 W;
typedef int16 I;
#define AS_S as_long16
#define AS_U as_ulong16
#define HIGH(x) convert_uint16((x) >> 32)
#define NARROW(m) convert_int16(m)
#define MASK(c) (c)
#define MASK_I(c) (c)
#define ANY(m) any(m)
#define IOTA ((U)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))
#define STORE vstore16
#else
#error "LANES is 1, 8 or 16"
#endif

#define LCG48_MASK 0xFFFFFFFFFFFFUL

// SplitMix64's output function.
U splitMix64(U z) {
  z = (z ^ (z >> 30)) * SPLITMIX_MIX1;
  z = (z ^ (z >> 27)) * SPLITMIX_MIX2;
  return z ^ (z >> 31);
}

// The output of Xoroshiro128++ in the state (s0, s1).
U nextOutput(U s0, U s1) { return rotate(s0 + s1, (U)17) + s0; }

// Its step, after the output is taken.
void step(U *s0, U *s1) {
  const U t = *s1 ^ *s0;
  *s0 = rotate(*s0, (U)49) ^ t ^ (t << 21);
  *s1 = rotate(t, (U)28);
}

// The seed of lcg48 index `index`: two draws of the 48-bit generator, the
// second sign-extended, so that a negative one borrows from the first.
U lcg48Seed(U index) {
  const U first = (index * LCG48_MULTIPLIER + LCG48_INCREMENT) & LCG48_MASK;
  const U second = (first * LCG48_MULTIPLIER + LCG48_INCREMENT) & LCG48_MASK;
  // Bits 47..16 as a signed 32-bit number: shifted to the top, then down.
  const S firstDraw = AS_S(first << 16) >> 32;
  const S secondDraw = AS_S(second << 16) >> 32;
  return (AS_U(firstDraw) << 32) + AS_U(secondDraw);
}

// The floor layer's positional factory of `seed`.
void floorFactory(U seed, U *s0, U *s1) {
  const U l = seed ^ SEED_KEY;
  U a = splitMix64(l);
  U b = splitMix64(l + SPLITMIX_GAMMA);
  const U worldS0 = nextOutput(a, b);
  step(&a, &b);
  const U worldS1 = nextOutput(a, b);
  a = worldS0 ^ FLOOR_STREAM_S0;
  b = worldS1 ^ FLOOR_STREAM_S1;
  *s0 = nextOutput(a, b);
  step(&a, &b);
  *s1 = nextOutput(a, b);
}

// -1 where the block of row `row` does not come out as expected, else 0.
// A row is two words: the position's hash, and the draws that fail it as an
// interval of the output's high word, its start in the high half and its
// length in the low half. The draw is the output's top 24 bits, so the high
// word alone decides: a row expecting bedrock fails from (limit << 8) to the
// top, a row expecting none (counting the draws from the top down) from 0 up
// to 2^32 - (limit << 8). Both are one subtraction and one comparison.
I fails(U s0, U s1, ROWS_SPACE const ulong *row) {
  const W high = HIGH(nextOutput(s0 ^ row[0], s1));
  return MASK_I(high - (uint)(row[1] >> 32) < (W)(uint)row[1]);
}

// Judges the seeds first + offset (or the seeds of those lcg48 indices) for
// the `count` offsets of the launch, against `rowCount` rows that each rule
// some seeds out, with `allowed` disagreements allowed. The first `headRows`
// rows are judged for every seed without a branch; the others while a lane
// is still in. Each match appends its offset to `offsets` while there is
// room; `found` counts them all, so that the host sees an overflow.
__kernel void findMatches(ulong first, ulong count, uint lcg48,
                          ROWS_SPACE const ulong *rows, uint rowCount,
                          uint headRows, uint allowed,
                          __global uint *found, __global uint *offsets,
                          uint room) {
  const ulong base = get_global_id(0) * LANES;
  const U offset = (U)base + IOTA;
  const U index = (U)first + offset;
  const U seed = lcg48 != 0 ? lcg48Seed(index) : index;
  U s0, s1;
  floorFactory(seed, &s0, &s1);
  // Disagreements still allowed: negative once a lane is out.
  I left = (I)allowed;
  for (uint i = 0; i < headRows; ++i) {
    left += fails(s0, s1, rows + 2 * i);
  }
  I alive = NARROW(MASK(offset < (U)count)) & MASK_I(left >= (I)0);
  for (uint i = headRows; i < rowCount && ANY(alive); ++i) {
    left += fails(s0, s1, rows + 2 * i);
    alive &= MASK_I(left >= (I)0);
  }
  if (!ANY(alive)) {
    return;
  }
#if LANES == 1
  const uint slot = atomic_inc(found);
  if (slot < room) {
    offsets[slot] = (uint)base;
  }
#else
  int lane[LANES];
  STORE(alive, 0, lane);
  for (uint j = 0; j < LANES; ++j) {
    if (lane[j] != 0) {
      const uint slot = atomic_inc(found);
      if (slot < room) {
        offsets[slot] = (uint)(base + j);
      }
    }
  }
#endif
}
