/*
 * Draws a FloorMap as a PNG: a title and legend across the top, then one panel a layer, up to four
 * side by side, each with its height, its x and z spans, its cells scaled up from a
 * one-pixel-a-cell image, the table's blocks outlined, disagreeing and advised blocks framed, and
 * ticks along its top and left. pictureLayout fixes every size from the map alone, and cellMiddle
 * and cellFrame place cells by the same layout and panelOrigin that drawPanel draws by. The
 * layout's top counts the entries of legendOf, the same list drawHeader draws, so the two stay in
 * step. drawFloorPicture refuses a picture larger than Cairo can draw and returns Cairo's or the
 * system's reason on any failure.
 */
#include "lib/floor-map/floor_picture.hpp"

#include <cairo.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace seedsift {

namespace {

// The panel around a layer's grid: its labels above and to the left.
constexpr int kMargin = 12;
// Room above the grid for the panel's height (baseline 16 px down), its x span (32 px down) and
// the tick labels, 7 px above the grid.
constexpr int kLabelsAbove = 60;
// Room to the left of the grid for the rotated z span, 6 px in, and the z tick labels, 16 px left
// of the grid.
constexpr int kLabelLeft = 36;
// The title's line and each legend entry's.
constexpr int kTitleLine = 22;
// Each legend swatch is 13 px tall, so 17 px leaves a gap between entries.
constexpr int kLegendLine = 17;
// Ticks stand at least this far apart along an axis.
constexpr int kTickSpacing = 70;
// A panel's grid takes at least this much room across and down, so that its
// labels fit beside it, whatever their numbers.
constexpr int kLeastGridSide = 220;
// The largest picture Cairo draws, across and down.
constexpr int kLargestPicture = 32767;
// Small areas are drawn with large cells, up to a grid of about this side.
constexpr int kGridSide = 512;
// pictureLayout takes kGridSide over the longer side, clamped to 1..16: a 40-block side gives 12
// px cells, a 10-block side 51 clamped to 16, a 1000-block side 0 clamped to 1.
constexpr int kLargestCell = 16;
constexpr int kPanelsAcross = 4;

// Splits 0xRRGGBB into Cairo's channels from 0 to 1: 0x404040 gives about 0.251 for each.
void setColour(cairo_t *cr, uint32_t colour) {
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0,
                       ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
}

struct PanelOrigin {
  int x;
  int y;
};

// Layers fill rows of layout.columns panels left to right: with 4 columns, layer 5 is across 1,
// down 1, at (12 + panelWidth, top + panelHeight).
PanelOrigin panelOrigin(const PictureLayout &layout, size_t layer) {
  const int across = static_cast<int>(layer) % layout.columns;
  const int down = static_cast<int>(layer) / layout.columns;
  return {kMargin + across * layout.panelWidth,
          layout.top + down * layout.panelHeight};
}

// spanText("x", -8, 16) gives "x -8 → 7".
std::string spanText(const char *axis, int64_t first, size_t count) {
  // U+2192, the arrow: from the first block to the last.
  return std::string(axis) + " " + std::to_string(first) + " \u2192 " +
         std::to_string(first + static_cast<int64_t>(count) - 1);
}

// One pixel a cell: the seed's floor, and disagreements over it.
struct SurfaceDeleter {
  // Lets Surface destroy the Cairo surface on every return path of the functions that make one.
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// RGB24 keeps each pixel in a 32-bit word as 0x00RRGGBB, so the colours are stored as they are;
// rows lie `stride` bytes apart, which may be more than width × 4, hence a fresh row pointer each
// row.
Surface cellImage(const FloorMap &map, size_t layer) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                           static_cast<int>(map.width),
                                           static_cast<int>(map.height)));
  // Cairo must be flushed before its pixel memory is written directly, and marked dirty
  // afterwards.
  cairo_surface_flush(image.get());
  unsigned char *data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (size_t row = 0; row < map.height; ++row) {
    auto *pixels = reinterpret_cast<uint32_t *>(data + row * size_t(stride));
    for (size_t column = 0; column < map.width; ++column) {
      const size_t i = map.index(layer, row, column);
      // With candidates, a block they split is shaded toward kSplitColour; with one seed `split`
      // is empty and the floor's colour stands.
      const uint32_t floor =
          map.bedrock[i] != 0 ? kBedrockColour : kOtherColour;
      pixels[column] =
          map.split.empty() ? floor : splitShade(floor, map.split[i]);
    }
  }
  cairo_surface_mark_dirty(image.get());
  return image;
}

// A frame of cellFrame's shape, in whole pixels.
void drawFrame(cairo_t *cr, const Frame &frame, uint32_t colour) {
  setColour(cr, colour);
  const double l = frame.left, t = frame.top, side = frame.side;
  // Four 2-px bars along the edges, filled at once, leave the frame's inside clear: with side 14
  // they cover columns left..left+1 and left+12..left+13.
  cairo_rectangle(cr, l, t, side, 2);
  cairo_rectangle(cr, l, t + side - 2, side, 2);
  cairo_rectangle(cr, l, t, 2, side);
  cairo_rectangle(cr, l + side - 2, t, 2, side);
  cairo_fill(cr);
}

// `text` at (x, y) in `colour`, ringed in white so it reads over any cell.
void haloText(cairo_t *cr, double x, double y, const std::string &text,
              uint32_t colour) {
  // The path is stroked 3 px wide in the background colour first and filled after, so the letters
  // lie on top of their halo; stroke_preserve keeps the path for the fill.
  cairo_move_to(cr, x, y);
  cairo_text_path(cr, text.c_str());
  setColour(cr, kBackgroundColour);
  cairo_set_line_width(cr, 3);
  cairo_stroke_preserve(cr);
  setColour(cr, colour);
  cairo_fill(cr);
}

// Blocks between ticks: 1, 2 or 5 times a power of ten, enough for labels.
int64_t tickStep(int cell) {
  // The smallest 1, 2 or 5 times a power of ten whose span is at least kTickSpacing pixels: cell
  // 16 tries 16, 32, then 80 and gives 5; cell 12 gives 10; cell 1 gives 100. pictureLayout keeps
  // cell at 1 or more, so the loop ends.
  for (int64_t step = 1;; step *= 10) {
    for (const int64_t times : {1, 2, 5}) {
      if (step * times * cell >= kTickSpacing) {
        return step * times;
      }
    }
  }
}

// The first coordinate from `first` on that is a multiple of `step`.
int64_t firstTick(int64_t first, int64_t step) {
  // C++'s % keeps the sign of `first`, so the step is added back to make `rest` nonnegative: first
  // -8, step 5 gives -3, then 2, and the tick -5; first 10 gives 10 itself.
  const int64_t rest = ((first % step) + step) % step;
  return rest == 0 ? first : first + step - rest;
}

// Ticks and their coordinates along the top (x) and the left (z) of a grid.
void drawTicks(cairo_t *cr, const FloorMap &map, const PictureLayout &layout,
               double gridX, double gridY) {
  const int64_t step = tickStep(layout.cell);
  setColour(cr, 0x000000);
  cairo_set_font_size(cr, 10);
  cairo_set_line_width(cr, 1);
  const int64_t lastX = map.x + int64_t(map.width) - 1;
  for (int64_t x = firstTick(map.x, step); x <= lastX; x += step) {
    // A tick stands at its cell's middle; floor + 0.5 puts the 1-px line on a pixel's centre so it
    // is drawn sharp.
    const double at = gridX + (double(x - map.x) + 0.5) * layout.cell;
    cairo_move_to(cr, std::floor(at) + 0.5, gridY - 5);
    cairo_line_to(cr, std::floor(at) + 0.5, gridY);
    cairo_stroke(cr);
    cairo_text_extents_t extents;
    const std::string label = std::to_string(x);
    cairo_text_extents(cr, label.c_str(), &extents);
    // The label is centred over its tick, its baseline 7 px above the grid.
    cairo_move_to(cr, at - extents.width / 2, gridY - 7);
    cairo_show_text(cr, label.c_str());
  }
  const int64_t lastZ = map.z + int64_t(map.height) - 1;
  for (int64_t z = firstTick(map.z, step); z <= lastZ; z += step) {
    const double at = gridY + (double(z - map.z) + 0.5) * layout.cell;
    cairo_move_to(cr, gridX - 5, std::floor(at) + 0.5);
    cairo_line_to(cr, gridX, std::floor(at) + 0.5);
    cairo_stroke(cr);
    cairo_text_extents_t extents;
    const std::string label = std::to_string(z);
    cairo_text_extents(cr, label.c_str(), &extents);
    // The z label is turned a quarter clockwise about a point 16 px left of the grid and half its
    // width above the tick, so it reads downwards centred on the tick; save and restore keep the
    // turn from reaching later drawing.
    cairo_save(cr);
    cairo_translate(cr, gridX - 16, at - extents.width / 2);
    cairo_rotate(cr, M_PI / 2);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, label.c_str());
    cairo_restore(cr);
  }
}

// What the colours and frames mean, those the map uses, under a title
// naming what is drawn.
struct LegendEntry {
  uint32_t colour;
  bool frame; // drawn as a frame, not a filled square
  const char *meaning;
};

// Bedrock and not bedrock are always listed; the split entry only with candidates, the table entry
// only with marks, the disagreeing entry only when some block of any layer disagrees, and the
// advised entry only with a plan. pictureLayout sizes the header by this list's length.
std::vector<LegendEntry> legendOf(const FloorMap &map) {
  std::vector<LegendEntry> entries = {{kBedrockColour, false, "bedrock"},
                                      {kOtherColour, false, "not bedrock"}};
  if (!map.split.empty()) {
    entries.push_back({kSplitColour, false,
                       "the candidates disagree: the more, the more evenly"});
  }
  if (!map.marks.empty()) {
    entries.push_back({kTableColour, true, "a block of the table (known)"});
  }
  if (std::find(map.marks.begin(), map.marks.end(), Mark::disagrees) !=
      map.marks.end()) {
    entries.push_back({kDisagreeColour, true,
                       "the table says the other way (the cell shows the "
                       "seed's block)"});
  }
  if (!map.advised.empty()) {
    entries.push_back(
        {kAdvisedColour, true, "advised to read next, in the plan's order"});
  }
  return entries;
}

// The title is bold at 15, the legend regular at 12, one kLegendLine a line from kTitleLine below
// the margin, which is where pictureLayout's top expects it to end. Framed entries use a 13-px
// frame; filled ones get a grey 1-px edge set on half pixels so it is sharp.
void drawHeader(cairo_t *cr, const FloorMap &map) {
  setColour(cr, 0x000000);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  cairo_move_to(cr, kMargin, kMargin + 14);
  cairo_show_text(cr, ("The floor of " + map.drawn).c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  int y = kMargin + kTitleLine;
  for (const LegendEntry &entry : legendOf(map)) {
    if (entry.frame) {
      drawFrame(cr, Frame{kMargin, y + 1, 13}, entry.colour);
    } else {
      setColour(cr, entry.colour);
      cairo_rectangle(cr, kMargin, y + 1, 13, 13);
      cairo_fill(cr);
      setColour(cr, 0x808080);
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, kMargin + 0.5, y + 1.5, 12, 12);
      cairo_stroke(cr);
    }
    setColour(cr, 0x000000);
    cairo_move_to(cr, kMargin + 20, y + 12);
    cairo_show_text(cr, entry.meaning);
    y += kLegendLine;
  }
}

void drawPanel(cairo_t *cr, const FloorMap &map, const PictureLayout &layout,
               size_t layer) {
  const PanelOrigin origin = panelOrigin(layout, layer);
  // The grid starts past the labels to the left and above.
  const double gridX = origin.x + kLabelLeft;
  const double gridY = origin.y + kLabelsAbove;
  const double gridWidth = double(layout.cell) * double(map.width);
  const double gridHeight = double(layout.cell) * double(map.height);

  setColour(cr, 0x000000);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  cairo_move_to(cr, gridX, origin.y + 16);
  cairo_show_text(cr, ("y = " + std::to_string(map.ys[layer])).c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, gridX, origin.y + 32);
  cairo_show_text(cr, spanText("x", map.x, map.width).c_str());
  // z runs down the left side, its arrow pointing down.
  cairo_save(cr);
  // Turning after moving to the left edge makes the z span run down the panel's side, beside the
  // grid's top.
  cairo_translate(cr, origin.x + 6, gridY);
  cairo_rotate(cr, M_PI / 2);
  cairo_move_to(cr, 0, 0);
  cairo_show_text(cr, spanText("z", map.z, map.height).c_str());
  cairo_restore(cr);

  // The cells, each pixel of the cell image scaled to a cell.
  const Surface image = cellImage(map, layer);
  // Scaling by the cell makes each pixel of the image cover one cell; the nearest filter keeps
  // cells hard-edged instead of blended, and the rectangle, in scaled units, covers exactly the
  // grid.
  cairo_save(cr);
  cairo_translate(cr, gridX, gridY);
  cairo_scale(cr, layout.cell, layout.cell);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, double(map.width), double(map.height));
  cairo_fill(cr);
  cairo_restore(cr);

  // The table's blocks, outlined inside their cells.
  if (!map.marks.empty() && layout.cell >= 4) {
    const double line = std::max(1, layout.cell / 6);
    cairo_set_line_width(cr, line);
    setColour(cr, kTableColour);
    for (size_t row = 0; row < map.height; ++row) {
      for (size_t column = 0; column < map.width; ++column) {
        if (map.marks[map.index(layer, row, column)] != Mark::none) {
          cairo_rectangle(cr, gridX + double(column) * layout.cell + line / 2,
                          gridY + double(row) * layout.cell + line / 2,
                          layout.cell - line, layout.cell - line);
        }
      }
    }
    cairo_stroke(cr);
  }
  // Disagreements and advised blocks framed around their cells, so that
  // they are found at any size and the cell still shows its block.
  for (size_t row = 0; row < map.height; ++row) {
    for (size_t column = 0; column < map.width; ++column) {
      const size_t i = map.index(layer, row, column);
      if (!map.marks.empty() && map.marks[i] == Mark::disagrees) {
        // Drawn after the outlines and before the advised frames, so on a cell that is both, the
        // advised frame lies on top.
        drawFrame(cr, cellFrame(layout, layer, row, column), kDisagreeColour);
      }
    }
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 11);
  // The number stands just right of the frame, its baseline 7 px below the frame's top, haloed so
  // it reads over neighbouring cells.
  for (size_t row = 0; row < map.height && !map.advised.empty(); ++row) {
    for (size_t column = 0; column < map.width; ++column) {
      const uint32_t number = map.advised[map.index(layer, row, column)];
      if (number != 0) {
        const Frame frame = cellFrame(layout, layer, row, column);
        drawFrame(cr, frame, kAdvisedColour);
        haloText(cr, frame.left + frame.side + 1, frame.top + 7,
                 std::to_string(number), kAdvisedColour);
      }
    }
  }
  // Back to regular weight, so the tick labels are not bold.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  drawTicks(cr, map, layout, gridX, gridY);
  // A thin frame shows where the area ends.
  setColour(cr, 0x000000);
  cairo_set_line_width(cr, 1);
  // Set half a pixel outside the grid, so the 1-px line falls just beyond its cells.
  cairo_rectangle(cr, gridX - 0.5, gridY - 0.5, gridWidth + 1, gridHeight + 1);
  cairo_stroke(cr);
}

} // namespace

// For a 40 × 30 map of 3 layers with no table, candidates or plan: the legend has 2 entries, so
// top = 12 + 22 + 34 + 12 = 80; cell = 512 / 40 = 12; columns = 3; grids 480 × 360; panels 528 ×
// 432; the picture 12 + 3 × 528 = 1596 across and 80 + 432 = 512 down. With no layers, columns
// stays 1 so the row count does not divide by zero.
PictureLayout pictureLayout(const FloorMap &map) {
  PictureLayout layout{};
  layout.top = kMargin + kTitleLine +
               kLegendLine * static_cast<int>(legendOf(map).size()) + kMargin;
  const size_t side = std::max(map.width, map.height);
  layout.cell = static_cast<int>(std::clamp<size_t>(
      kGridSide / std::max<size_t>(side, 1), 1, kLargestCell));
  layout.columns =
      std::max(1, std::min(kPanelsAcross, static_cast<int>(map.ys.size())));
  const int gridWidth = layout.cell * static_cast<int>(map.width);
  const int gridHeight = layout.cell * static_cast<int>(map.height);
  layout.panelWidth =
      kLabelLeft + std::max(gridWidth, kLeastGridSide) + kMargin;
  layout.panelHeight =
      kLabelsAbove + std::max(gridHeight, kLeastGridSide) + kMargin;
  const int rows =
      (static_cast<int>(map.ys.size()) + layout.columns - 1) / layout.columns;
  layout.width = kMargin + layout.columns * layout.panelWidth;
  layout.height = layout.top + rows * layout.panelHeight;
  return layout;
}

// The cell's top-left corner plus half a cell, rounded down: with 1-px cells, the cell's own
// pixel.
Pixel cellMiddle(const PictureLayout &layout, size_t layer, size_t row,
                 size_t column) {
  const PanelOrigin origin = panelOrigin(layout, layer);
  return {origin.x + kLabelLeft + static_cast<int>(column) * layout.cell +
              layout.cell / 2,
          origin.y + kLabelsAbove + static_cast<int>(row) * layout.cell +
              layout.cell / 2};
}

Frame cellFrame(const PictureLayout &layout, size_t layer, size_t row,
                size_t column) {
  const PanelOrigin origin = panelOrigin(layout, layer);
  const int margin = std::max(0, (kLeastFrame - layout.cell - 4 + 1) / 2);
  return {origin.x + kLabelLeft + static_cast<int>(column) * layout.cell -
              margin - 2,
          origin.y + kLabelsAbove + static_cast<int>(row) * layout.cell -
              margin - 2,
          layout.cell + 2 * margin + 4};
}

// Mixes each channel by weight out of 255: split 1 gives weight 64, split 128 gives 160, split 255
// gives 255, kSplitColour itself. Nothing overflows a byte, as from and to are at most 255.
uint32_t splitShade(uint32_t floorColour, uint8_t split) {
  if (split == 0) {
    return floorColour;
  }
  // A split block is at least a quarter of the way to the shade.
  const unsigned weight = 64 + split * 3u / 4;
  uint32_t colour = 0;
  for (const unsigned shift : {16u, 8u, 0u}) {
    const unsigned from = floorColour >> shift & 0xFF;
    const unsigned to = kSplitColour >> shift & 0xFF;
    colour |= ((from * (255 - weight) + to * weight) / 255) << shift;
  }
  return colour;
}

std::string drawFloorPicture(const FloorMap &map, const std::string &path) {
  const PictureLayout layout = pictureLayout(map);
  // Checked before any surface is made, since Cairo cannot make one this large.
  if (layout.width > kLargestPicture || layout.height > kLargestPicture) {
    return "it would be " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " pixels, more than " +
           std::to_string(kLargestPicture) +
           " across or down; draw a squarer or smaller area";
  }
  const Surface surface(cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, layout.width, layout.height));
  // A failed creation still returns a surface, one that holds the error, which the deleter
  // destroys.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return cairo_status_to_string(cairo_surface_status(surface.get()));
  }
  // A Cairo context keeps its first error and ignores drawing after it, so one check once every
  // panel is drawn covers all of it.
  cairo_t *cr = cairo_create(surface.get());
  setColour(cr, kBackgroundColour);
  cairo_paint(cr);
  drawHeader(cr, map);
  for (size_t layer = 0; layer < map.ys.size(); ++layer) {
    drawPanel(cr, map, layout, layer);
  }
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  if (drawn != CAIRO_STATUS_SUCCESS) {
    return cairo_status_to_string(drawn);
  }
  // Cleared so that a value left over from earlier calls is not reported as the cause of this
  // write.
  errno = 0;
  const cairo_status_t written =
      cairo_surface_write_to_png(surface.get(), path.c_str());
  if (written != CAIRO_STATUS_SUCCESS) {
    // Cairo names the failure only as a write error; errno says why.
    return written == CAIRO_STATUS_WRITE_ERROR && errno != 0
               ? std::strerror(errno)
               : cairo_status_to_string(written);
  }
  return "";
}

} // namespace seedsift
