// A seed's floor over an area, layer by layer, as seedsift-floor prints and
// draws it, with a table's blocks marked on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace seedsift {

// What the table says of a block of the map.
enum class Mark : uint8_t {
  none,     // the table does not name the block
  agrees,   // the table names it, and the seed agrees
  disagrees // the table names it, and the seed has it the other way
};

// The blocks of a box: layers from the top down, each a grid in which x grows
// to the right along a row and z grows downwards from row to row.
struct FloorMap {
  int32_t x = 0; // the first cell of every layer, top left
  int32_t z = 0;
  size_t width = 0;             // cells across (x)
  size_t height = 0;            // rows down (z)
  std::vector<int32_t> ys;      // the layers' heights, the highest first
  std::vector<uint8_t> bedrock; // 1: bedrock, layer by layer, row by row
  std::vector<Mark> marks;      // the same order; empty without a table
  // For the floor of many candidates: how evenly each block splits them, 0
  // all alike to 255 half and half; empty for one seed.
  std::vector<uint8_t> split;
  // The blocks advised to read: each one's place in the plan from 1, 0 for
  // the others; empty without a plan.
  std::vector<uint32_t> advised;
  std::string drawn; // what the map shows: "seed 7", or the candidates

  size_t index(size_t layer, size_t row, size_t column) const {
    return (layer * height + row) * width + column;
  }
};

} // namespace seedsift
