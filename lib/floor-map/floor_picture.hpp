// A floor map as a picture: one panel a layer, labelled with its height and
// its axes, drawn with Cairo and written as PNG.
#pragma once

#include "lib/floor-map/floor_map.hpp"

#include <cstdint>
#include <string>

namespace seedsift {

// The colours of a cell's middle, as 0xRRGGBB.
constexpr uint32_t kBedrockColour = 0x404040; // bedrock
constexpr uint32_t kOtherColour = 0xE4E4E4;   // any other block
constexpr uint32_t kDisagreeColour =
    0xE8202A;                               // the seed disagrees with the table
constexpr uint32_t kTableColour = 0x1E78E6; // the outline of a table block
constexpr uint32_t kBackgroundColour = 0xFFFFFF;

// Where things are in the picture, in pixels.
struct PictureLayout {
  int cell;       // a cell's side
  int columns;    // panels side by side; further layers go below
  int panelWidth; // a panel with its labels and margin
  int panelHeight;
  int width; // the picture
  int height;
};

PictureLayout pictureLayout(const FloorMap &map);

// The pixel in the middle of a cell.
struct Pixel {
  int x;
  int y;
};
Pixel cellMiddle(const PictureLayout &layout, size_t layer, size_t row,
                 size_t column);

// Draws the map into a PNG file at `path`; an empty text when done, else why
// not.
std::string drawFloorPicture(const FloorMap &map, const std::string &path);

} // namespace seedsift
