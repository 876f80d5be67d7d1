/*
 * Writes each layer as a comment naming its spans, a "layer y= x= z=" line, then one row per z
 * with one character per x, bedrock or not. A row in which the table names any block gets a
 * trailing comment of the table's view.
 */
#include "lib/floor-map/floor_text.hpp"

#include "lib/reader/known_blocks.hpp"

namespace seedsift {

std::string floorText(const FloorMap &map, const std::string &seedText) {
  std::string text = "# The floor of seed " + seedText +
                     ": # bedrock, . not bedrock; x grows to the right, z "
                     "downwards\n";
  const bool marked = !map.marks.empty();
  // A row, its comment and its line end.
  text.reserve(text.size() +
               map.ys.size() * (80 + map.height * (map.width * 2 + 12)));
  for (size_t layer = 0; layer < map.ys.size(); ++layer) {
    const std::string y = std::to_string(map.ys[layer]);
    // Widened to 64 bits so x + width - 1 cannot overflow near the limits of int32: x -8 and width
    // 16 give "x -8 to 7".
    text += "\n# y = " + y + ": x " + std::to_string(map.x) + " to " +
            std::to_string(int64_t{map.x} + int64_t(map.width) - 1) +
            " across, z " + std::to_string(map.z) + " to " +
            std::to_string(int64_t{map.z} + int64_t(map.height) - 1) +
            " down\nlayer y=" + y + " x=" + std::to_string(map.x) +
            " z=" + std::to_string(map.z) + "\n";
    for (size_t row = 0; row < map.height; ++row) {
      const size_t first = map.index(layer, row, 0);
      bool tableRow = false;
      for (size_t column = 0; column < map.width; ++column) {
        text += map.bedrock[first + column] != 0 ? kBedrockCell : kOtherCell;
        // The row gets its comment only if at least one of its blocks is named by the table.
        tableRow =
            tableRow || (marked && map.marks[first + column] != Mark::none);
      }
      if (tableRow) {
        text += "  # table ";
        for (size_t column = 0; column < map.width; ++column) {
          const Mark mark = map.marks[first + column];
          const bool bedrock = map.bedrock[first + column] != 0;
          // An unnamed block shows as unknown, a disagreeing one as '!', and an agreeing one as
          // the seed's block, which is then the table's too.
          text += mark == Mark::none        ? kUnknownCell
                  : mark == Mark::disagrees ? '!'
                  : bedrock                 ? kBedrockCell
                                            : kOtherCell;
        }
      }
      text += '\n';
    }
  }
  return text;
}

} // namespace seedsift
