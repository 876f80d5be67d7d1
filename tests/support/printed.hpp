// What the programs print, read back for the end-to-end tests: the seeds a
// search or seedsift-floor prints, and a seed's floor as seedsift-floor
// prints it.
#pragma once

#include "tests/support/run.hpp"

#include "lib/reader/known_blocks.hpp"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// The seeds of a list printed one a line, signed or not.
inline std::vector<uint64_t> seedsOf(const std::string &text) {
  std::vector<uint64_t> seeds;
  std::istringstream lines(text);
  for (int64_t seed; lines >> seed;) {
    seeds.push_back(static_cast<uint64_t>(seed));
  }
  return seeds;
}

// A world's blocks: 1 for bedrock at x, y, z, 0 for not.
using World = std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t>;

// The floor of `seed` over `area` (seedsift-floor's --x, --z and --y), as
// the program `floorProgram` prints it.
inline World trueFloor(const std::string &floorProgram, uint64_t seed,
                       const std::string &area) {
  const Outcome floor = run(shellWord(floorProgram) + " --seed " +
                            std::to_string(seed) + " " + area);
  std::vector<std::string> warnings;
  World world;
  for (const seedsift::TableRow &row :
       seedsift::readKnownBlocks(floor.out, "floor", &warnings)) {
    world[{row.x, row.y, row.z}] = row.expected;
  }
  return world;
}
