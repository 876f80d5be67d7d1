// The world's bottom floor as its generator lays it down, stated once for
// the libraries and programs: the position hash, the Xoroshiro128++ step,
// the floor layer's positional factory of a seed and whether a block is
// bedrock. seedsift.cpp keeps its own statement, one seed at a time, and the
// unit tests hold this one to it.
//
// A seed is keyed and mixed by SplitMix64 into the world's generator; two of
// its outputs, XORed with the floor stream's words, seed a generator whose
// two outputs are the floor factory (s0, s1). The block at (x, y, z) XORs the
// position's hash into s0 and draws once: its top 24 bits k make the block
// bedrock when k / 2^24 lies below the height's chance, which falls linearly
// from 1 at y = -64 to 0 at y = -59.
#pragma once

#include "lib/predicate/floor_stream.hpp"

#include <bit>
#include <cstdint>

namespace seedsift::world {

struct Position {
  int32_t x;
  int32_t y; // the height
  int32_t z;
};

// A seed's floor factory: a Xoroshiro128++ state that is never advanced,
// only copied and keyed for each block.
struct Factory {
  uint64_t s0;
  uint64_t s1;
};

// Xoroshiro128++ (Blackman and Vigna): the next output, advancing (s0, s1).
constexpr uint64_t nextLong(uint64_t &s0, uint64_t &s1) {
  const uint64_t result = std::rotl(s0 + s1, 17) + s0;
  const uint64_t t = s1 ^ s0;
  s0 = std::rotl(s0, 49) ^ t ^ (t << 21);
  s1 = std::rotl(t, 28);
  return result;
}

// The position's hash. x is multiplied in 32 bits and may wrap before it is
// widened; z is widened first. The last shift is arithmetic.
constexpr int64_t positionHash(int32_t x, int32_t y, int32_t z) {
  const int64_t p = static_cast<int32_t>(static_cast<uint32_t>(x) * 3129871u);
  const uint64_t q = static_cast<uint64_t>(int64_t{z}) * 116129781u;
  const uint64_t e =
      static_cast<uint64_t>(p) ^ q ^ static_cast<uint64_t>(int64_t{y});
  const uint64_t h = e * e * 42317861u + e * 11u;
  return static_cast<int64_t>(h) >> 16;
}

constexpr uint64_t positionHash(Position pos) {
  return static_cast<uint64_t>(positionHash(pos.x, pos.y, pos.z));
}

// The floor factory of `seed`.
constexpr Factory floorFactory(uint64_t seed) {
  const uint64_t keyed = seed ^ kSeedKey;
  uint64_t a = splitMix64(keyed);
  uint64_t b = splitMix64(keyed + kSplitMix64Gamma);
  // The world's factory, forked from the seed's generator.
  const uint64_t worldS0 = nextLong(a, b);
  const uint64_t worldS1 = nextLong(a, b);
  a = worldS0 ^ kFloorStreamS0;
  b = worldS1 ^ kFloorStreamS1;
  const uint64_t s0 = nextLong(a, b);
  return Factory{s0, nextLong(a, b)};
}

// The 24-bit draw of the block whose position hashes to `hash`: the first
// output of the factory keyed with it, its top bits.
constexpr uint32_t drawAt(Factory factory, uint64_t hash) {
  uint64_t s0 = factory.s0 ^ hash;
  uint64_t s1 = factory.s1;
  return static_cast<uint32_t>(nextLong(s0, s1) >> 40);
}

// The chance of bedrock at height y, in double precision as the generator
// computes it: unclamped, above 1 below y = -64 and below 0 above y = -59.
constexpr double bedrockChance(int32_t y) {
  const double progress = (double(y) - -64.0) / (-59.0 - -64.0);
  return (0.0 - 1.0) * progress + 1.0;
}

// How many of the 2^24 draws make a block at height y bedrock: the draws k
// with k / 2^24 < chance, which are 0 to threshold - 1. k / 2^24 is exact,
// and so is chance * 2^24.
constexpr uint32_t bedrockThreshold(int32_t y) {
  constexpr double kDraws = 1u << 24;
  const double scaled = bedrockChance(y) * kDraws;
  if (scaled <= 0) {
    return 0;
  }
  if (scaled >= kDraws) {
    return 1u << 24;
  }
  const auto whole = static_cast<uint32_t>(scaled); // below 2^24
  return double(whole) == scaled ? whole : whole + 1;
}

// Whether the block at `pos` is bedrock under `factory`.
constexpr bool isBedrock(Position pos, Factory factory) {
  return drawAt(factory, positionHash(pos)) < bedrockThreshold(pos.y);
}

} // namespace seedsift::world
