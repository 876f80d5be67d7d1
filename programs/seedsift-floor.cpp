// seedsift-floor: a seed's floor over an area, layer by layer, printed as a
// known-block file of layer grids (which that seed satisfies) or drawn as a
// picture; with a table, the table's blocks marked and every block where the
// seed disagrees with it named.
//
// Status 0: done, the seed agrees with every block of the table; 1: done,
// the seed disagrees with at least one, or the map could not be written;
// 2: bad usage or input (one line on standard error).

#define main seedsiftMain
#include "seedsift.cpp"
#undef main

#include "lib/floor-map/floor_picture.hpp"
#include "lib/floor-map/floor_text.hpp"
#include "lib/floor-map/seed_floor-inl.hpp"
#include "programs/options-inl.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-floor";
constexpr int64_t kMostBlocks = int64_t{1} << 24;

struct Options {
  std::string seed;
  std::string x;
  std::string z;
  std::string y = "-63..-60";
  Setting blocks{"", "--blocks"};
  std::string png;
  bool pngGiven = false;
};

struct Span {
  int32_t first;
  int32_t last;
};

// "A..B" or "A", block coordinates as the table reader reads them; `option`
// names it in messages.
Span readSpan(const std::string &text, const std::string &option) {
  const size_t dots = text.find("..");
  const std::string firstText = text.substr(0, dots);
  const std::string lastText =
      dots == std::string::npos ? firstText : text.substr(dots + 2);
  Decimal first;
  Decimal last;
  if (!parseDecimal(firstText, &first) || !parseDecimal(lastText, &last)) {
    throw UsageError(option +
                     " takes A..B, block coordinates from A to B, "
                     "not '" +
                     printable(text) + "'");
  }
  const Span span{blockCoordinate(first, firstText, option, kProgram),
                  blockCoordinate(last, lastText, option, kProgram)};
  if (span.last < span.first) {
    throw UsageError(option + " = " + printable(text) +
                     " ends before it starts; write the smaller bound first");
  }
  return span;
}

int64_t spanSize(Span span) { return int64_t{span.last} - span.first + 1; }

int run(const Options &options) {
  const SeedBound seed = readSeedBound(options.seed, "--seed");
  const std::string seedText = seed.negative
                                   ? std::to_string(int64_t(seed.seed))
                                   : std::to_string(seed.seed);
  const Span x = readSpan(options.x, "--x");
  const Span z = readSpan(options.z, "--z");
  const Span y = readSpan(options.y, "--y");
  const int64_t blocks = spanSize(x) * spanSize(z);
  if (blocks > kMostBlocks || blocks * spanSize(y) > kMostBlocks) {
    throw UsageError("the area holds more than " + std::to_string(kMostBlocks) +
                     " blocks; draw it in parts");
  }
  std::vector<TableRow> rows;
  const std::string tableName = inputName(options.blocks.value);
  if (options.blocks.given) {
    std::vector<std::string> warnings;
    readTable(options.blocks, InputKind::any, 0, &rows, &warnings);
    for (const std::string &warning : warnings) {
      std::fprintf(stderr, "%s\n", warning.c_str());
    }
  }
  FloorMap map = seedFloor(
      seed.seed, FloorArea{x.first, x.last, z.first, z.last, y.first, y.last});
  std::vector<TableRow> disagreements;
  if (options.blocks.given) {
    disagreements = markTable(seed.seed, rows, &map);
  }
  if (options.pngGiven) {
    const std::string failure = drawFloorPicture(map, options.png);
    if (!failure.empty()) {
      // A picture cut short is no picture: a regular file is not left half
      // written. A device or a pipe is left as it is.
      struct stat info;
      if (stat(options.png.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        std::remove(options.png.c_str());
      }
      reportUnwritten(kProgram, "the picture '" + printable(options.png) + "'",
                      failure);
      return 1;
    }
  } else {
    std::fputs(floorText(map, seedText).c_str(), stdout);
    if (finishOutput(kProgram, "the map") != 0) {
      return 1;
    }
  }
  for (const TableRow &row : disagreements) {
    std::fprintf(stderr,
                 "%s: seed %s disagrees: %d %d %d is %s, the table says %s\n",
                 rowPlace(tableName, row).c_str(), seedText.c_str(), row.x,
                 row.y, row.z, row.expected == 1 ? "not bedrock" : "bedrock",
                 row.expected == 1 ? "bedrock" : "not bedrock");
  }
  if (options.blocks.given) {
    std::fprintf(
        stderr, "%s: seed %s %s %zu blocks of %s\n", kProgram, seedText.c_str(),
        disagreements.empty()
            ? "agrees with all"
            : ("disagrees with " + std::to_string(disagreements.size()) + " of")
                  .c_str(),
        rows.size(), tableName.c_str());
  }
  return disagreements.empty() ? 0 : 1;
}

[[noreturn]] void usageError(const std::string &what) {
  exitForUsage(kProgram, what);
}

Options readOptions(int argc, char **argv) {
  Options options;
  CLI::App app{"", kProgram};
  app.add_option("--seed", options.seed,
                 "The world seed: 64 bits, signed or not")
      ->type_name("SEED")
      ->group("Input")
      ->required();
  app.add_option("--x", options.x, "The blocks from x = A to B (or one, A)")
      ->type_name("A..B")
      ->group("Input")
      ->required();
  app.add_option("--z", options.z, "The rows from z = C to D")
      ->type_name("C..D")
      ->group("Input")
      ->required();
  app.add_option("--y", options.y,
                 "The layers (default: -63..-60, where seeds differ)")
      ->type_name("LOW..HIGH")
      ->group("Input");
  app.add_option_function<std::string>(
         "--blocks",
         [&options](const std::string &value) {
           options.blocks.value = value;
           options.blocks.given = true;
         },
         "Known blocks (- is stdin), marked in the rows' comments: '!' "
         "where the seed disagrees, as said on stderr")
      ->type_name("FILE")
      ->group("Input");
  app.add_option_function<std::string>(
         "--png",
         [&options](const std::string &value) {
           options.png = value;
           options.pngGiven = true;
         },
         "Draw the map as a PNG picture instead: bedrock dark, table blocks "
         "outlined, disagreements red")
      ->type_name("FILE")
      ->group("Output");
  parseCommandLine(
      app, argc, argv, kProgram,
      "Prints a seed's floor over an area, one layer grid a height from the "
      "top down, as a known-block file the seed satisfies: '#' bedrock, '.' "
      "not; x grows to the right, z downwards. At most 16777216 blocks. "
      "Status 1 also when the seed disagrees with a block of --blocks.");
  if (options.pngGiven && options.png.empty()) {
    usageError("--png needs a file name");
  }
  return options;
}

} // namespace

int main(int argc, char **argv) {
  setMessageProgram(kProgram);
  const Options options = readOptions(argc, argv);
  try {
    return run(options);
  } catch (const UsageError &error) {
    usageError(error.what());
  } catch (const std::exception &error) {
    // InputError, or an area or a table beyond memory.
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
