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
constexpr uint32_t kAdvisedColour = 0xA020C8; // the frame of an advised block
constexpr uint32_t kSplitColour = 0xF0A000;   // candidates split evenly
constexpr uint32_t kBackgroundColour = 0xFFFFFF;

// The colour of a block the candidates split: its floor's colour shaded
// toward kSplitColour, the more the more evenly they split (0 to 255).
uint32_t splitShade(uint32_t floorColour, uint8_t split);

// Where things are in the picture, in pixels.
struct PictureLayout {
  int top;        // the title and the legend take the picture's top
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

// The frame drawn around a cell that must be found at any size (a block the
// seed disagrees with, or an advised one): at least kLeastFrame pixels
// across, its line 2 pixels wide, `left` and `top` its first column and row.
constexpr int kLeastFrame = 14;
struct Frame {
  int left;
  int top;
  int side;
};
Frame cellFrame(const PictureLayout &layout, size_t layer, size_t row,
                size_t column);

// Draws the map into a PNG file at `path`; an empty text when done, else why
// not.
std::string drawFloorPicture(const FloorMap &map, const std::string &path);

} // namespace seedsift
