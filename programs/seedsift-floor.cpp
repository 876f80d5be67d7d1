// seedsift-floor: a seed's floor over an area, layer by layer, printed as a
// known-block file of layer grids (which that seed satisfies) or drawn as a
// picture; with a table, the table's blocks marked and every block where the
// seed disagrees with it named. With --advise, for a list of candidate
// seeds instead, the blocks of the area to read next to tell them apart.
//
// Status 0: done, the seed agrees with every block of the table; 1: done,
// the seed disagrees with at least one, or the map could not be written;
// 2: bad usage or input (one line on standard error).

#include "lib/floor-map/candidate_floors.hpp"
#include "lib/floor-map/floor_picture.hpp"
#include "lib/floor-map/floor_text.hpp"
#include "lib/floor-map/seed_floor.hpp"
#include "lib/reader/output_guard.hpp"
#include "programs/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-floor";
constexpr int64_t kMostBlocks = int64_t{1} << 24;
// The most bits the candidates' floors may take with --advise: 1 GiB.
constexpr uint64_t kMostAdviceBits = uint64_t{1} << 33;
// The groups of alike candidates printed in full.
constexpr size_t kGroupsShown = 20;

struct Options {
  std::string seed;
  std::string x;
  std::string z;
  std::string y = "-63..-60";
  Setting blocks{"", "--blocks"};
  std::string png;
  bool pngGiven = false;
  bool advise = false;
  Setting seeds{"", "--seeds"};
  uint64_t top = 10;
  Setting fillIn{"", "--fill-in"};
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

// The area --x, --z and --y name, within the limit of blocks.
FloorArea readArea(const Options &options) {
  const Span x = readSpan(options.x, "--x");
  const Span z = readSpan(options.z, "--z");
  const Span y = readSpan(options.y, "--y");
  const int64_t blocks = spanSize(x) * spanSize(z);
  if (blocks > kMostBlocks || blocks * spanSize(y) > kMostBlocks) {
    throw UsageError("the area holds more than " + std::to_string(kMostBlocks) +
                     " blocks; draw it in parts");
  }
  return FloorArea{x.first, x.last, z.first, z.last, y.first, y.last};
}

// The rows of --blocks, its warnings said; none without it.
std::vector<TableRow> readRows(const Options &options) {
  std::vector<TableRow> rows;
  if (options.blocks.given) {
    std::vector<std::string> warnings;
    readTable(options.blocks, InputKind::any, 0, &rows, &warnings);
    for (const std::string &warning : warnings) {
      std::fprintf(stderr, "%s\n", warning.c_str());
    }
  }
  return rows;
}

// The blocks of the area, layers from the top down, rows of z, x across,
// without those the table names.
std::vector<BlockAt> areaBlocks(const FloorArea &area,
                                const std::vector<TableRow> &rows) {
  std::vector<BlockAt> known;
  for (const TableRow &row : rows) {
    known.push_back(BlockAt{row.x, row.y, row.z});
  }
  const auto order = [](const BlockAt &a, const BlockAt &b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  };
  std::sort(known.begin(), known.end(), order);
  std::vector<BlockAt> blocks;
  for (int64_t y = area.yHigh; y >= area.yLow; --y) {
    for (int64_t z = area.zFirst; z <= area.zLast; ++z) {
      for (int64_t x = area.xFirst; x <= area.xLast; ++x) {
        const BlockAt at{int32_t(x), int32_t(y), int32_t(z)};
        if (!std::binary_search(known.begin(), known.end(), at, order)) {
          blocks.push_back(at);
        }
      }
    }
  }
  return blocks;
}

uint64_t squared(int64_t d) { return static_cast<uint64_t>(d * d); }

// How far each block lies from where the user stands: the nearest block of
// the table, or without one the middle of the area (distances squared, in
// half blocks).
std::vector<uint64_t> distances(const std::vector<BlockAt> &blocks,
                                const std::vector<TableRow> &rows,
                                const FloorArea &area) {
  std::vector<uint64_t> distance;
  for (const BlockAt &at : blocks) {
    uint64_t nearest = UINT64_MAX;
    for (const TableRow &row : rows) {
      nearest = std::min(nearest, squared(2 * (int64_t{at.x} - row.x)) +
                                      squared(2 * (int64_t{at.y} - row.y)) +
                                      squared(2 * (int64_t{at.z} - row.z)));
    }
    if (rows.empty()) {
      nearest = squared(2 * int64_t{at.x} - area.xFirst - area.xLast) +
                squared(2 * int64_t{at.y} - area.yLow - area.yHigh) +
                squared(2 * int64_t{at.z} - area.zFirst - area.zLast);
    }
    distance.push_back(nearest);
  }
  return distance;
}

std::string signedText(uint64_t seed) {
  return std::to_string(static_cast<int64_t>(seed));
}

std::string shareText(size_t part, size_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g%%",
                100.0 * static_cast<double>(part) /
                    static_cast<double>(std::max<size_t>(whole, 1)));
  return text;
}

// The plan as printed: a heading, how far apart the candidates stand, the
// blocks one a line, and the groups the area cannot tell apart.
std::string planText(const ReadingPlan &plan, const CandidateFloors &floors,
                     const TwinSpread &spread,
                     const std::vector<uint64_t> &seeds,
                     const FloorArea &area) {
  const size_t blocks = floors.blocks.size();
  const auto unrelated =
      static_cast<size_t>(unrelatedDifference(floors.blocks) + 0.5);
  std::string text =
      "# Blocks to read next to tell " + std::to_string(seeds.size()) +
      " candidates apart, of the " + std::to_string(blocks) + " blocks of x " +
      std::to_string(area.xFirst) + " to " + std::to_string(area.xLast) +
      ", z " + std::to_string(area.zFirst) + " to " +
      std::to_string(area.zLast) + ", y " + std::to_string(area.yHigh) +
      " to " + std::to_string(area.yLow) + "\n";
  text +=
      "# The candidates do not all agree at " +
      std::to_string(spread.uncertain) + " of the " + std::to_string(blocks) +
      " blocks; each differs from the area's most common floor in " +
      std::to_string(spread.least) + " to " + std::to_string(spread.most) +
      " (" + shareText(spread.least, blocks) + " to " +
      shareText(spread.most, blocks) +
      "); two unrelated seeds differ in about " + std::to_string(unrelated) +
      " (" + shareText(unrelated, blocks) + ").\n";
  if (4 * spread.most <= unrelated) {
    text += "# They are near-twins: their floors differ in few blocks, so "
            "reading those few is worth it; the blocks below are where.\n";
  }
  if (!plan.steps.empty()) {
    text += "# x y z, then the candidates with bedrock there and without, "
            "then the candidates expected left once this block and those "
            "above are read\n";
  }
  for (const PlanStep &step : plan.steps) {
    const BlockAt at = floors.blocks[step.block];
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.2f", step.expected);
    text += std::to_string(at.x) + " " + std::to_string(at.y) + " " +
            std::to_string(at.z) + " " + std::to_string(step.bedrock) + " " +
            std::to_string(step.other) + " " + expected + "\n";
  }
  if (!plan.alike.empty()) {
    text += "# These groups of candidates agree on every block of this area, "
            "so it cannot tell them apart; a larger or different area may:\n";
  }
  const size_t shown = std::min(plan.alike.size(), kGroupsShown);
  for (size_t g = 0; g < shown; ++g) {
    const std::vector<size_t> &group = plan.alike[g];
    text += "#";
    for (const size_t candidate : group) {
      text += " " + signedText(seeds[candidate]);
    }
    text += "\n";
  }
  if (shown < plan.alike.size()) {
    size_t more = 0;
    for (size_t g = shown; g < plan.alike.size(); ++g) {
      more += plan.alike[g].size();
    }
    text += "# and " +
            counted(plan.alike.size() - shown, "more group", "more groups") +
            ", " + std::to_string(more) + " candidates in all\n";
  }
  return text;
}

// The table file to fill in: the table's rows, then each advised block with
// '?' for its answer.
std::string fillInText(const ReadingPlan &plan, const CandidateFloors &floors,
                       const std::vector<TableRow> &rows,
                       const Options &options) {
  std::string text =
      "# Read these blocks in your world and write 1 for bedrock or 0 for "
      "not in place of each '?',\n# then test the candidates against the "
      "whole file: seedsift-search --blocks THIS-FILE --seeds " +
      inputName(options.seeds.value) + "\n";
  if (!rows.empty()) {
    text += "# The blocks of " + inputName(options.blocks.value) + "\n";
  }
  for (const TableRow &row : rows) {
    text += std::to_string(row.x) + " " + std::to_string(row.y) + " " +
            std::to_string(row.z) + " " + std::to_string(row.expected) + "\n";
  }
  text += "# The blocks to read, in this order\n";
  for (const PlanStep &step : plan.steps) {
    const BlockAt at = floors.blocks[step.block];
    text += std::to_string(at.x) + " " + std::to_string(at.y) + " " +
            std::to_string(at.z) + " ?\n";
  }
  return text;
}

// Writes `text` to the file at `path`: an empty reason when it was written
// whole, else why not, and a regular file cut short is removed.
std::string writeWhole(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return std::strerror(errno);
  }
  const bool written =
      std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) {
    return "";
  }
  const std::string reason = std::strerror(written ? errno : writeError);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    std::remove(path.c_str());
  }
  return reason;
}

// Draws the map into the PNG file at `path`; false, said on stderr, when it
// cannot be written. A picture cut short is no picture: a regular file is
// not left half written; a device or a pipe is left as it is.
bool writePicture(const FloorMap &map, const std::string &path) {
  const std::string failure = drawFloorPicture(map, path);
  if (failure.empty()) {
    return true;
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    std::remove(path.c_str());
  }
  reportUnwritten(kProgram, "the picture '" + printable(path) + "'", failure);
  return false;
}

// The area as the candidates have it: each block as most of them do, shaded
// by how evenly they split there, the table's blocks as the table says, and
// the advised blocks numbered.
FloorMap adviceMap(const CandidateFloors &floors,
                   const std::vector<size_t> &counts, const ReadingPlan &plan,
                   const std::vector<TableRow> &rows, const FloorArea &area) {
  FloorMap map = seedFloor(0, area); // the layout; its blocks are set below
  map.drawn = std::to_string(floors.candidates) +
              " candidates, each block as most of them have it";
  if (!rows.empty()) {
    map.marks.assign(map.bedrock.size(), Mark::none);
  }
  map.split.assign(map.bedrock.size(), 0);
  map.advised.assign(map.bedrock.size(), 0);
  const auto at = [&](int32_t x, int32_t y, int32_t z) {
    return map.index(static_cast<size_t>(area.yHigh - y),
                     static_cast<size_t>(int64_t{z} - area.zFirst),
                     static_cast<size_t>(int64_t{x} - area.xFirst));
  };
  const uint64_t n = floors.candidates;
  for (size_t block = 0; block < floors.blocks.size(); ++block) {
    const BlockAt b = floors.blocks[block];
    const uint64_t bedrock = counts[block];
    const size_t i = at(b.x, b.y, b.z);
    map.bedrock[i] = 2 * bedrock >= n ? 1 : 0;
    map.split[i] = static_cast<uint8_t>(255 * 4 * bedrock * (n - bedrock) /
                                        std::max<uint64_t>(n * n, 1));
  }
  for (const TableRow &row : rows) {
    if (row.x >= area.xFirst && row.x <= area.xLast && row.z >= area.zFirst &&
        row.z <= area.zLast && row.y >= area.yLow && row.y <= area.yHigh) {
      const size_t i = at(row.x, row.y, row.z);
      map.bedrock[i] = static_cast<uint8_t>(row.expected);
      map.marks[i] = Mark::agrees;
    }
  }
  for (size_t k = 0; k < plan.steps.size(); ++k) {
    const BlockAt b = floors.blocks[plan.steps[k].block];
    map.advised[at(b.x, b.y, b.z)] = static_cast<uint32_t>(k + 1);
  }
  return map;
}

// The candidates that agree with the table, the others counted on stderr.
std::vector<uint64_t> keepAgreeing(const std::vector<uint64_t> &listed,
                                   const std::vector<TableRow> &rows,
                                   const Options &options) {
  std::vector<uint64_t> seeds;
  for (const uint64_t seed : listed) {
    if (agreesWithTable(seed, rows)) {
      seeds.push_back(seed);
    }
  }
  if (seeds.empty()) {
    // One line for one error: the count goes with it.
    throw InputError(std::string(kProgram) + ": error: no candidate of " +
                     inputName(options.seeds.value) + " agrees with " +
                     inputName(options.blocks.value) + " (all " +
                     std::to_string(listed.size()) + " disagree)");
  }
  if (seeds.size() != listed.size()) {
    std::fprintf(stderr,
                 "%s: %zu of %zu candidates disagree with %s and are "
                 "dropped\n",
                 kProgram, listed.size() - seeds.size(), listed.size(),
                 inputName(options.blocks.value).c_str());
  }
  return seeds;
}

int runAdvice(const Options &options) {
  const FloorArea area = readArea(options);
  std::vector<std::string> warnings;
  const std::vector<uint64_t> listed =
      readSeedListSetting(options.seeds, &warnings);
  for (const std::string &warning : warnings) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  }
  if (listed.size() == 1) {
    throw InputError(std::string(kProgram) +
                     ": error: " + inputName(options.seeds.value) +
                     " holds one candidate: nothing to tell apart");
  }
  const std::vector<TableRow> rows = readRows(options);
  const std::vector<uint64_t> seeds = keepAgreeing(listed, rows, options);
  const std::vector<BlockAt> blocks = areaBlocks(area, rows);
  if (uint64_t{blocks.size()} * ((seeds.size() + 63) / 64 * 64) >
      kMostAdviceBits) {
    throw UsageError(std::to_string(seeds.size()) + " candidates over " +
                     std::to_string(blocks.size()) +
                     " blocks take more than 1 GiB as bits; advise over a "
                     "smaller area");
  }
  std::string text;
  ReadingPlan plan;
  CandidateFloors floors;
  std::vector<size_t> counts;
  if (seeds.size() == 1) {
    text = "# One candidate agrees with " + inputName(options.blocks.value) +
           ", " + signedText(seeds[0]) + ": nothing to tell apart\n";
  } else {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    floors = candidateFloors(seeds, blocks, threads);
    const TwinSpread spread = twinSpread(floors);
    counts = bedrockCounts(floors);
    // The plan takes the bitsets over: they are held once.
    plan = planReadingsConsuming(&floors, distances(blocks, rows, area),
                                 options.top, threads);
    text = planText(plan, floors, spread, seeds, area);
  }
  if (options.pngGiven && seeds.size() > 1 &&
      !writePicture(adviceMap(floors, counts, plan, rows, area), options.png)) {
    return 1;
  }
  if (options.fillIn.given) {
    const std::string failure = writeWhole(
        options.fillIn.value, fillInText(plan, floors, rows, options));
    if (!failure.empty()) {
      reportUnwritten(kProgram,
                      "the table to fill in '" +
                          printable(options.fillIn.value) + "'",
                      failure);
      return 1;
    }
  }
  std::fputs(text.c_str(), stdout);
  return finishOutput(kProgram, "the plan");
}

// The files the command reads, and those it writes: standard output too
// unless the map goes to a picture.
std::vector<NamedFile> inputFiles(const Options &options) {
  return {{"--blocks", options.blocks.given ? options.blocks.value : ""},
          {"--seeds", options.seeds.given ? options.seeds.value : ""}};
}

std::vector<NamedFile> outputFiles(const Options &options) {
  std::vector<NamedFile> outputs = {
      {"--png", options.pngGiven ? options.png : ""},
      {"--fill-in", options.fillIn.given ? options.fillIn.value : ""}};
  if (options.advise || !options.pngGiven) {
    outputs.push_back(standardOutput());
  }
  return outputs;
}

int run(const Options &options) {
  // Before anything is read or written: an output may not replace an input.
  refuseOutputOverInput(kProgram, inputFiles(options), outputFiles(options));
  if (options.advise) {
    return runAdvice(options);
  }
  const SeedBound seed = readSeedBound(options.seed, "--seed");
  const std::string seedText = seed.negative
                                   ? std::to_string(int64_t(seed.seed))
                                   : std::to_string(seed.seed);
  const FloorArea area = readArea(options);
  const std::vector<TableRow> rows = readRows(options);
  const std::string tableName = inputName(options.blocks.value);
  FloorMap map = seedFloor(seed.seed, area);
  map.drawn = "seed " + seedText;
  std::vector<TableRow> disagreements;
  if (options.blocks.given) {
    disagreements = markTable(seed.seed, rows, &map);
  }
  if (options.pngGiven) {
    if (!writePicture(map, options.png)) {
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
    // "agrees with all 5 blocks", "disagrees with 2 of 5 blocks", "agrees
    // with the 1 block".
    const std::string blocks = counted(rows.size(), "block", "blocks");
    const std::string all = rows.size() == 1 ? "the " : "all ";
    const std::string verdict =
        disagreements.empty() ? "agrees with " + all + blocks
        : rows.size() == 1
            ? "disagrees with the " + blocks
            : "disagrees with " + std::to_string(disagreements.size()) +
                  " of " + blocks;
    std::fprintf(stderr, "%s: seed %s %s of %s\n", kProgram, seedText.c_str(),
                 verdict.c_str(), tableName.c_str());
  }
  return disagreements.empty() ? 0 : 1;
}

[[noreturn]] void usageError(const std::string &what) {
  exitForUsage(kProgram, what);
}

// --advise takes the candidates instead of one seed, and the advice options
// go with it only.
void checkAdvice(const CLI::App &app, const Options &options) {
  if (!options.advise) {
    for (const char *option : {"--seeds", "--top", "--fill-in"}) {
      if (app.count(option) != 0) {
        usageError(std::string(option) + " goes with --advise");
      }
    }
    if (app.count("--seed") == 0) {
      usageError("--seed is required");
    }
    return;
  }
  if (app.count("--seed") != 0) {
    usageError("--advise and --seed do not go together: the candidates of "
               "--seeds are advised on");
  }
  if (!options.seeds.given) {
    usageError("--advise needs the candidates: --seeds FILE");
  }
  if (options.seeds.value == "-" && options.blocks.value == "-") {
    usageError("--blocks and --seeds cannot both read standard input");
  }
  if (options.fillIn.given && options.fillIn.value.empty()) {
    usageError("--fill-in needs a file name");
  }
}

Options readOptions(int argc, char **argv) {
  Options options;
  CLI::App app{"", kProgram};
  app.add_option("--seed", options.seed,
                 "The world seed: 64 bits, signed or not")
      ->type_name("SEED")
      ->group("Input");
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
         "Known blocks (- is stdin); '!' marks where the seed disagrees")
      ->type_name("FILE")
      ->group("Input");
  app.add_option_function<std::string>(
         "--png",
         [&options](const std::string &value) {
           options.png = value;
           options.pngGiven = true;
         },
         "Draw the map, or the plan over the candidates, as a PNG")
      ->type_name("FILE")
      ->group("Output");
  app.add_flag("--advise", options.advise,
               "Advise which blocks to read next, instead of --seed")
      ->group("Advice");
  app.add_option_function<std::string>(
         "--seeds",
         [&options](const std::string &value) {
           options.seeds.value = value;
           options.seeds.given = true;
         },
         "The candidates, one seed a line as printed; - is stdin")
      ->type_name("FILE")
      ->group("Advice");
  app.add_option_function<std::string>(
         "--top",
         [&options](const std::string &value) {
           options.top = readCount(value, "--top");
         },
         "The most blocks advised (default: 10)")
      ->type_name("N")
      ->group("Advice");
  app.add_option_function<std::string>(
         "--fill-in",
         [&options](const std::string &value) {
           options.fillIn.value = value;
           options.fillIn.given = true;
         },
         "Also write a table to fill in: '?' for each answer")
      ->type_name("FILE")
      ->group("Advice");
  parseCommandLine(
      app, argc, argv, kProgram,
      "Prints a seed's floor over an area, one layer grid a height from the "
      "top down, as a known-block file the seed satisfies ('#' bedrock, '.' "
      "not; x right, z down), or with --advise the blocks to read next to "
      "tell candidates apart. Status 1 also when --blocks disagrees.");
  if (options.pngGiven && options.png.empty()) {
    usageError("--png needs a file name");
  }
  checkAdvice(app, options);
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
