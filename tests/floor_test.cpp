// Tests of seedsift-floor, run as a user runs it: the map it prints is the
// seed's floor by seedsift.cpp's own predicate and reads back as a table the
// seed satisfies; a table's disagreements are named; the picture has the
// layout and the colours the map says.

#include "tests/support/picture.hpp"
#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include "lib/floor-map/floor_picture.hpp"
#include "lib/floor-map/seed_floor.hpp"
#include "lib/reader/known_blocks.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

const std::string program = SEEDSIFT_FLOOR_PROGRAM;

// Runs the program through the shell with the arguments pasted in unquoted, so callers quote paths
// with shellWord and may add redirections. Standard input comes from /dev/null, so a run that
// reads input sees end of file.
Outcome floorOf(const std::string &arguments) {
  return run(shellWord(program) + " " + arguments + " </dev/null");
}

// One area to map. value is the number the seed text must parse to; for "-42" it wraps to 2^64 -
// 42. blocks is columns times layers.
struct AreaCase {
  const char *name;
  const char *seed; // as given
  uint64_t value;
  const char *arguments;
  size_t blocks; // blocks in the area
};

// Expected counts: 16 x by 8 z by 4 layers gives 512 in the first case, which means the default
// band has four layers. -205..-190 is 16 wide and -3..2 is 6 deep, so 3 layers give 288. One x by
// 32 z on one layer gives 32. -64..-59 is six layers, so 4·2·6 gives 48.
const AreaCase areas[] = {
    {"small, default layers", "1", 1, "--x 0..15 --z 0..7", 16 * 8 * 4},
    {"negative seed and coordinates", "-42", uint64_t(0) - 42,
     "--x -205..-190 --z -3..2 --y -62..-60", 16 * 6 * 3},
    {"one column, one layer", "18446744073709551615", UINT64_MAX,
     "--x 7 --z 100..131 --y -61", 32},
    {"the top of the band and the bottom", "123456789", 123456789,
     "--x 9..12 --z -2..-1 --y -64..-59", 4 * 2 * 6},
};

// Reads the printed map back as a known-blocks table. The row count must match the area, and each
// row's bedrock bit must be the one the predicate gives for the parsed seed value.
TEST(FloorMap, IsTheSeedsFloorAndReadsBackAsItsTable) {
  for (const AreaCase &c : areas) {
    const Outcome map =
        floorOf(std::string("--seed ") + c.seed + " " + c.arguments);
    ASSERT_EQ(map.status, 0) << c.name << ": " << map.err;
    EXPECT_EQ(map.err, "") << c.name;
    std::vector<std::string> warnings;
    const std::vector<TableRow> rows =
        readKnownBlocks(map.out, "map", &warnings);
    EXPECT_EQ(rows.size(), c.blocks) << c.name;
    // The factory is built from the expected number, not from the seed text, so a wrong parse of
    // the seed argument fails here too.
    const RandomState factory = floorFactory(c.value);
    for (const TableRow &row : rows) {
      // ASSERT stops at the first wrong block, naming the case and its coordinates.
      ASSERT_EQ(isBedrock({row.x, row.y, row.z}, factory), row.expected)
          << c.name << ": " << row.x << " " << row.y << " " << row.z;
    }
  }
}

TEST(FloorMap, PrintsXAcrossAndZDownFromTheTopLayer) {
  // The expected grid runs from the top layer y = -60 down to y = -61. Each layer is a header
  // line, then one line per z and one character per x: '#' for bedrock, '.' otherwise.
  const Outcome map = floorOf("--seed 5 --x 10..12 --z 20..21 --y -61..-60");
  ASSERT_EQ(map.status, 0) << map.err;
  const RandomState factory = floorFactory(5);
  std::string grids;
  for (const int32_t y : {-60, -61}) {
    grids += "layer y=" + std::to_string(y) + " x=10 z=20\n";
    for (int32_t z = 20; z <= 21; ++z) {
      for (int32_t x = 10; x <= 12; ++x) {
        grids += isBedrock({x, y, z}, factory) != 0 ? '#' : '.';
      }
      grids += '\n';
    }
  }
  // Keeps the lines that are not comments: those not starting with '#', plus lines made only of
  // '#', '.' and a newline, which are grid rows whose first block is bedrock. Blank lines are
  // dropped.
  std::string printed; // the lines that are no comments
  size_t at = 0;
  while (at < map.out.size()) {
    const size_t end = map.out.find('\n', at);
    const std::string line = map.out.substr(at, end - at + 1);
    if (line[0] != '#' || line.find_first_not_of("#.\n") == std::string::npos) {
      printed += line == "\n" ? "" : line;
    }
    at = end + 1;
  }
  EXPECT_EQ(printed, grids);
}

TEST(FloorMap, NamesEveryBlockTheSeedDisagreesWith) {
  const TempDir dir;
  const RandomState factory = floorFactory(77);
  // The seed's own blocks, one of them written the wrong way.
  const int bedrock = isBedrock({3, -61, 4}, factory);
  const std::string agreeing =
      "2 -60 4 " + std::to_string(isBedrock({2, -60, 4}, factory)) + "\n";
  const std::string table =
      writeFile(dir, "my table.txt",
                agreeing + "\n3 -61 4 " + std::to_string(1 - bedrock) + "\n" +
                    "900 -62 900 " +
                    std::to_string(isBedrock({900, -62, 900}, factory)) + "\n");
  const Outcome map = floorOf("--seed 77 --x 0..5 --z 3..5 --y -61..-60 "
                              "--blocks " +
                              shellWord(table));
  // The summary counts 1 of 3, so the block outside the drawn area is still checked against the
  // seed.
  EXPECT_EQ(map.status, 1);
  const std::string said = bedrock != 0 ? "bedrock" : "not bedrock";
  const std::string table_said = bedrock != 0 ? "not bedrock" : "bedrock";
  EXPECT_EQ(map.err, table + ":3: seed 77 disagrees: 3 -61 4 is " + said +
                         ", the table says " + table_said +
                         "\nseedsift-floor: seed 77 disagrees with 1 of 3 "
                         "blocks of " +
                         table + "\n");
  // The rows holding table blocks show them: z = 4 is the second row.
  EXPECT_NE(map.out.find("  # table ??" +
                         std::string(1, agreeing[8] == '1' ? '#' : '.') +
                         "???\n"),
            std::string::npos)
      << map.out;
  // In the -61 layer's z = 4 row, column x = 3 shows '!' because it is the disagreeing block.
  EXPECT_NE(map.out.find("  # table ???"
                         "!??\n"),
            std::string::npos)
      << map.out;

  // A table with only the agreeing row leaves the status at 0. The message then uses the singular
  // form, "the 1 block". No --y is given here, so the default layers must include -60.
  const std::string right = writeFile(dir, "right.txt", agreeing);
  const Outcome agreed =
      floorOf("--seed 77 --x 0..5 --z 3..5 --blocks " + shellWord(right));
  EXPECT_EQ(agreed.status, 0);
  EXPECT_EQ(agreed.err, "seedsift-floor: seed 77 agrees with the 1 block of " +
                            right + "\n");
}

// Each case must exit with status 2, print nothing on stdout and put its error on stderr. 4096 by
// 4096 columns is already 16777216 before layers are counted. 2147483648 is one past the largest
// signed 32-bit value.
TEST(FloorMap, BadUsageAndInputAreOneLineAndStatusTwo) {
  const std::string hint = "; try 'seedsift-floor --help'\n";
  const std::string outside =
      " is outside the signed 32-bit range (-2147483648 to 2147483647)\n";
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"no seed", "--x 0..1 --z 0..1",
       "seedsift-floor: error: --seed is required" + hint},
      {"not a seed", "--seed 0x10 --x 0..1 --z 0..1",
       "seedsift-floor: error: --seed = '0x10' is not a seed: write a "
       "decimal from -9223372036854775808 to 18446744073709551615\n"},
      {"not a span", "--seed 1 --x 0-3 --z 0..1",
       "seedsift-floor: error: --x takes A..B, block coordinates from A to "
       "B, not '0-3'" +
           hint},
      {"a span backwards", "--seed 1 --x 0..1 --z 5..-5",
       "seedsift-floor: error: --z = 5..-5 ends before it starts; write the "
       "smaller bound first" +
           hint},
      {"beyond 32 bits", "--seed 1 --x 0..2147483648 --z 0..1",
       "seedsift-floor: error: --x = 2147483648" + outside},
      {"too large an area", "--seed 1 --x 0..4095 --z 0..4095",
       "seedsift-floor: error: the area holds more than 16777216 blocks; "
       "draw it in parts" +
           hint},
      {"no table", "--seed 1 --x 0 --z 0 --blocks /nonexistent/t",
       "/nonexistent/t: error: cannot read the known blocks: No such file "
       "or directory\n"},
      {"a bad table",
       "--seed 1 --x 0 --z 0 --blocks <(printf '1 -60 3 1\\n1 "
       "-60 3 0\\n')",
       ""},
  };
  for (const Case &c : cases) {
    // bash -c is needed so the <(printf ...) process substitution works. shellWord is applied
    // twice: once so the program path survives inside the command, once so the whole command
    // reaches bash as a single word.
    const Outcome result =
        run("bash -c " + shellWord(shellWord(program) + " " + c.arguments));
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << c.name;
    } else {
      EXPECT_NE(result.err.find(":2: error: the table contradicts itself: "
                                "1 -60 3 is not bedrock here and bedrock at "
                                "line 1 ("),
                std::string::npos)
          << c.name << ": " << result.err;
    }
  }
}

// A map or a picture that cannot be written is status 1 and one line naming
// it.
TEST(FloorMap, UnwrittenMapOrPictureIsStatusOneAndNamed) {
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"a full disk", "--seed 1 --x 0..9 --z 0..9 >/dev/full",
       "seedsift-floor: error: cannot write the map: No space left on "
       "device\n"},
      {"a picture nowhere", "--seed 1 --x 0 --z 0 --png /nonexistent/f.png",
       "seedsift-floor: error: cannot write the picture '/nonexistent/f.png': "
       "No such file or directory\n"},
      {"a picture too tall",
       "--seed 1 --x 0 --z 0..40000 --y -60 --png /nonexistent/tall.png",
       "seedsift-floor: error: cannot write the picture "
       "'/nonexistent/tall.png': it would be 280 x 40153 pixels, more than "
       "32767 across or down; draw a squarer or smaller area\n"},
  };
  // An unwritable map or picture is status 1, with no output on stdout and exactly the expected
  // line on stderr.
  for (const Case &c : cases) {
    const Outcome result = floorOf(c.arguments);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(FloorPicture, HasTheLayoutAndTheColoursOfTheMap) {
  const TempDir dir;
  const RandomState factory = floorFactory(31);
  // Block 2 -62 1 written the wrong way, 0 -61 0 the right way.
  const std::string table = writeFile(
      dir, "t.txt",
      "2 -62 1 " + std::to_string(1 - isBedrock({2, -62, 1}, factory)) +
          "\n0 -61 0 " + std::to_string(isBedrock({0, -61, 0}, factory)) +
          "\n");
  struct Case {
    const char *name;
    FloorArea area;
    std::string arguments;
  } const cases[] = {
      {"small cells grow",
       {0, 11, 0, 5, -62, -60},
       "--x 0..11 --z 0..5 --y -62..-60"},
      {"five layers wrap",
       {-3, 40, -2, 1, -64, -60},
       "--x -3..40 --z -2..1 --y -64..-60"},
  };
  for (const Case &c : cases) {
    const std::string png = dir.path + "/floor.png";
    const Outcome drawn =
        floorOf("--seed 31 " + c.arguments + " --blocks " + shellWord(table) +
                " --png " + shellWord(png));
    ASSERT_EQ(drawn.status, 1) << c.name << ": " << drawn.err;
    EXPECT_EQ(drawn.out, "") << c.name;
    // Rebuilds the same map and marks in-process, then lays out the picture. This gives the
    // expected size, and each cell's colour and frame, to compare with the PNG.
    FloorMap map = seedFloor(31, c.area);
    std::vector<std::string> warnings;
    markTable(31, readKnownBlocks(readFile(table), "t", &warnings), &map);
    const PictureLayout layout = pictureLayout(map);
    // If the file cannot be read, cairo returns a surface carrying an error status, which the next
    // line checks.
    cairo_surface_t *image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << c.name;
    EXPECT_EQ(cairo_image_surface_get_width(image), layout.width) << c.name;
    EXPECT_EQ(cairo_image_surface_get_height(image), layout.height) << c.name;
    size_t disagreeing = 0;
    // Each cell's middle pixel must have the block's colour. ASSERT stops at the first wrong cell.
    for (size_t layer = 0; layer < map.ys.size(); ++layer) {
      for (size_t row = 0; row < map.height; ++row) {
        for (size_t column = 0; column < map.width; ++column) {
          const size_t i = map.index(layer, row, column);
          // The cell shows the block; a disagreement is framed around it.
          const uint32_t expected =
              map.bedrock[i] != 0 ? kBedrockColour : kOtherColour;
          ASSERT_EQ(pixelAt(image, cellMiddle(layout, layer, row, column)),
                    expected)
              << c.name << ": layer " << layer << ", row " << row << ", column "
              << column;
          const Frame frame = cellFrame(layout, layer, row, column);
          // The frame is sampled at its left edge, level with the middle of its row. Every column
          // in a row shares the same middle height, so column 0's middle gives the y.
          const Pixel left{frame.left, cellMiddle(layout, layer, row, 0).y};
          const bool framed = pixelAt(image, left) == kDisagreeColour;
          EXPECT_EQ(framed, map.marks[i] == Mark::disagrees)
              << c.name << ": layer " << layer << ", row " << row << ", column "
              << column;
          disagreeing += map.marks[i] == Mark::disagrees ? 1 : 0;
        }
      }
    }
    // Exactly one cell is marked as disagreeing: 2 -62 1, the table's wrong row.
    EXPECT_EQ(disagreeing, 1u) << c.name;
    cairo_surface_destroy(image);
  }
}

} // namespace
