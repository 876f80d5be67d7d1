// A seed's floor by the floor's rule, and a table checked against it.
#pragma once

#include "lib/floor-map/floor_map.hpp"
#include "lib/predicate/floor_rule.hpp"
#include "lib/reader/known_blocks.hpp"

#include <cstdint>
#include <vector>

namespace seedsift {

// The box a map covers: x and z from the first to the last, both included,
// and the layers from `yHigh` down to `yLow`.
struct FloorArea {
  int32_t xFirst, xLast;
  int32_t zFirst, zLast;
  int32_t yLow, yHigh;
};

inline FloorMap seedFloor(uint64_t seed, const FloorArea &area) {
  FloorMap map;
  map.x = area.xFirst;
  map.z = area.zFirst;
  map.width = static_cast<size_t>(int64_t{area.xLast} - area.xFirst + 1);
  map.height = static_cast<size_t>(int64_t{area.zLast} - area.zFirst + 1);
  for (int64_t y = area.yHigh; y >= area.yLow; --y) {
    map.ys.push_back(static_cast<int32_t>(y));
  }
  map.bedrock.resize(map.ys.size() * map.height * map.width);
  const world::Factory factory = world::floorFactory(seed);
  for (size_t layer = 0; layer < map.ys.size(); ++layer) {
    for (size_t row = 0; row < map.height; ++row) {
      for (size_t column = 0; column < map.width; ++column) {
        const world::Position pos{static_cast<int32_t>(map.x + int64_t(column)),
                                  map.ys[layer],
                                  static_cast<int32_t>(map.z + int64_t(row))};
        map.bedrock[map.index(layer, row, column)] =
            static_cast<uint8_t>(world::isBedrock(pos, factory));
      }
    }
  }
  return map;
}

// Marks the table's blocks that lie on the map, and returns the rows the
// seed disagrees with, wherever they lie, in the table's order.
inline std::vector<TableRow>
markTable(uint64_t seed, const std::vector<TableRow> &rows, FloorMap *map) {
  map->marks.assign(map->bedrock.size(), Mark::none);
  const world::Factory factory = world::floorFactory(seed);
  std::vector<TableRow> disagreements;
  for (const TableRow &row : rows) {
    const bool agrees = int32_t{world::isBedrock({row.x, row.y, row.z},
                                                 factory)} == row.expected;
    if (!agrees) {
      disagreements.push_back(row);
    }
    const int64_t column = int64_t{row.x} - map->x;
    const int64_t line = int64_t{row.z} - map->z;
    if (column < 0 || column >= int64_t(map->width) || line < 0 ||
        line >= int64_t(map->height) || row.y > map->ys.front() ||
        row.y < map->ys.back()) {
      continue;
    }
    const size_t layer = static_cast<size_t>(map->ys.front() - row.y);
    map->marks[map->index(layer, static_cast<size_t>(line),
                          static_cast<size_t>(column))] =
        agrees ? Mark::agrees : Mark::disagrees;
  }
  return disagreements;
}

} // namespace seedsift
