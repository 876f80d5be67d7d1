// seedsift-floor: a seed's floor over an area, layer by layer, printed as a
// known-block file of layer grids (which that seed satisfies) or drawn as a
// picture; with a table, the table's blocks marked and every block where the
// seed disagrees with it named. With --advise, for a list of candidate
// seeds instead, the blocks of the area to read next to tell them apart;
// with --ask, one block at a time, each answer narrowing the candidates,
// until one is left, which is printed.
//
// Status 0: done, the seed agrees with every block of the table; 1: done,
// the seed disagrees with at least one, or the map could not be written;
// 2: bad usage or input (one line on standard error).

#include "lib/floor-map/candidate_floors.hpp"
#include "lib/floor-map/floor_picture.hpp"
#include "lib/floor-map/floor_text.hpp"
#include "lib/floor-map/narrowing.hpp"
#include "lib/floor-map/seed_floor.hpp"
#include "lib/reader/output_guard.hpp"
#include "programs/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
  bool ask = false;
  Setting record{"", "--record"};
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

// "x A to B, z C to D, y HIGH to LOW".
std::string areaText(const FloorArea &area) {
  return "x " + std::to_string(area.xFirst) + " to " +
         std::to_string(area.xLast) + ", z " + std::to_string(area.zFirst) +
         " to " + std::to_string(area.zLast) + ", y " +
         std::to_string(area.yHigh) + " to " + std::to_string(area.yLow);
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
  std::string text = "# Blocks to read next to tell " +
                     std::to_string(seeds.size()) +
                     " candidates apart, of the " + std::to_string(blocks) +
                     " blocks of " + areaText(area) + "\n";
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

// The candidates of `listed` that agree with the table, kept in its place,
// the others counted on stderr.
std::vector<uint64_t> keepAgreeing(std::vector<uint64_t> listed,
                                   const std::vector<TableRow> &rows,
                                   const Options &options) {
  const size_t count = listed.size();
  std::vector<uint64_t> seeds = std::move(listed);
  std::erase_if(seeds,
                [&](uint64_t seed) { return !agreesWithTable(seed, rows); });
  if (seeds.empty()) {
    // One line for one error: the count goes with it.
    throw InputError(std::string(kProgram) + ": error: no candidate of " +
                     inputName(options.seeds.value) + " agrees with " +
                     inputName(options.blocks.value) + " (all " +
                     std::to_string(count) + " disagree)");
  }
  if (seeds.size() != count) {
    std::fprintf(stderr,
                 "%s: %zu of %zu candidates disagree with %s and are "
                 "dropped\n",
                 kProgram, count - seeds.size(), count,
                 inputName(options.blocks.value).c_str());
  }
  return seeds;
}

// A line on a terminal that says what a long step is doing: shown once the
// work has taken a second, kept up to date, and cleared when it is done.
class Progress {
public:
  Progress() : shown_(isatty(STDERR_FILENO) != 0) {
    if (shown_) {
      thread_ = std::thread([this] { show(); });
    }
  }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  ~Progress() { stop(); }

  void tell(const std::string &what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
  }

  // Clears the line, before anything else is written.
  void stop() {
    if (!thread_.joinable()) {
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (printed_) {
      std::fputs("\r\033[K", stderr);
    }
  }

private:
  void show() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250),
                           [this] { return done_; })) {
      const std::chrono::duration<double> taken =
          std::chrono::steady_clock::now() - start;
      if (taken.count() >= 1) {
        std::fprintf(stderr, "\r\033[K%s: %s (%.0f s)", kProgram, what_.c_str(),
                     taken.count());
        printed_ = true;
      }
    }
  }

  bool shown_;
  bool done_ = false;
  bool printed_ = false;
  std::string what_ = "reading the candidates";
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// The candidates of --seeds, the table of --blocks, and the blocks of the
// area the table leaves, as --advise and --ask take them.
struct Candidates {
  FloorArea area;
  std::vector<TableRow> rows;
  std::vector<uint64_t> seeds;
  std::vector<BlockAt> blocks;
};

Candidates readCandidates(const Options &options) {
  Candidates c;
  c.area = readArea(options);
  std::vector<std::string> warnings;
  c.seeds = readSeedListSetting(options.seeds, &warnings);
  for (const std::string &warning : warnings) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  }
  if (c.seeds.size() == 1) {
    throw InputError(std::string(kProgram) +
                     ": error: " + inputName(options.seeds.value) +
                     " holds one candidate: nothing to tell apart");
  }
  c.rows = readRows(options);
  c.blocks = areaBlocks(c.area, c.rows);
  return c;
}

// Refuses floors that would take more bits than the limit.
void checkFloorBits(size_t candidates, size_t blocks) {
  if (uint64_t{blocks} * ((candidates + 63) / 64 * 64) > kMostAdviceBits) {
    throw UsageError(std::to_string(candidates) + " candidates over " +
                     std::to_string(blocks) +
                     " blocks take more than 1 GiB as bits; take a smaller "
                     "area");
  }
}

unsigned allThreads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

int runAdvice(const Options &options) {
  Candidates candidates = readCandidates(options);
  const FloorArea &area = candidates.area;
  const std::vector<TableRow> &rows = candidates.rows;
  const std::vector<uint64_t> seeds =
      keepAgreeing(std::move(candidates.seeds), rows, options);
  const std::vector<BlockAt> &blocks = candidates.blocks;
  checkFloorBits(seeds.size(), blocks.size());
  std::string text;
  ReadingPlan plan;
  CandidateFloors floors;
  std::vector<size_t> counts;
  if (seeds.size() == 1) {
    text = "# One candidate agrees with " + inputName(options.blocks.value) +
           ", " + signedText(seeds[0]) + ": nothing to tell apart\n";
  } else {
    const unsigned threads = allThreads();
    Progress progress;
    progress.tell("drawing the floors of " + std::to_string(seeds.size()) +
                  " candidates");
    floors = candidateFloors(seeds, blocks, threads);
    progress.tell("measuring how far apart they stand");
    const TwinSpread spread = twinSpread(floors);
    counts = bedrockCounts(floors);
    // The plan takes the bitsets over: they are held once.
    plan = planReadingsConsuming(
        &floors, distances(blocks, rows, area), options.top, threads,
        Instructions::fastest,
        [&progress](const std::string &what) { progress.tell(what); });
    progress.stop();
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
      {"--fill-in", options.fillIn.given ? options.fillIn.value : ""},
      {"--record", options.record.given ? options.record.value : ""}};
  if (options.advise || !options.pngGiven) {
    outputs.push_back(standardOutput());
  }
  return outputs;
}

// --- Asking one block at a time: --ask ---------------------------------------

// A record that cannot be written: the loop stops with status 1.
struct RecordUnwritten : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the --record file: created, or taken as it is when it is empty or
// no regular file (a terminal, a pipe). A regular file that holds anything
// is refused, so that no answers recorded before are lost.
int openRecord(const std::string &path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw RecordUnwritten(std::strerror(errno));
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    close(fd);
    throw UsageError("--record " + printable(path) +
                     " holds answers already: go on from them with --blocks " +
                     printable(path) + " and a new --record, or remove it");
  }
  return fd;
}

// The --record file: each step's line written through to the disk before
// the next question, so that quitting, a signal or a crash loses nothing; a
// step undone is cut off again.
class Record {
public:
  Record() = default;
  Record(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  ~Record() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }

  // Text that stays: the heading and the table.
  void write(const std::string &text) { put(text); }

  // One step's line.
  void add(const std::string &line) {
    if (fd_ < 0) {
      return;
    }
    const off_t end = lseek(fd_, 0, SEEK_END);
    steps_.push_back(end);
    put(line);
  }

  // The last step's line cut off, or where a pipe cannot be cut, said undone.
  void takeBack(const std::string &line) {
    if (fd_ < 0 || steps_.empty()) {
      return;
    }
    const off_t before = steps_.back();
    steps_.pop_back();
    if (before < 0 || ftruncate(fd_, before) != 0) {
      put("# undone: " + line);
      return;
    }
    sync();
  }

private:
  void put(const std::string &text) {
    if (fd_ < 0) {
      return;
    }
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        throw RecordUnwritten(std::strerror(errno));
      }
      at += static_cast<size_t>(n);
    }
    sync();
  }

  // Through to the disk; a terminal or a pipe has nothing to sync.
  void sync() {
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      throw RecordUnwritten(std::strerror(errno));
    }
  }

  int fd_ = -1;
  std::string path_;
  std::vector<off_t> steps_; // where each step's line starts
};

// The terminal's settings before --ask took one key at a time, put back
// when the program ends, however it ends.
struct termios gTerminal;

extern "C" void restoreTerminalAndDie(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Standard input as a terminal read one key at a time, without echo; the
// settings are put back when it goes, or on a signal that ends the program.
class KeyTerminal {
public:
  KeyTerminal() {
    if (tcgetattr(STDIN_FILENO, &gTerminal) != 0) {
      return;
    }
    for (const int signal : kEndingSignals) {
      std::signal(signal, restoreTerminalAndDie);
    }
    struct termios keys = gTerminal;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
  KeyTerminal(const KeyTerminal &) = delete;
  KeyTerminal &operator=(const KeyTerminal &) = delete;
  ~KeyTerminal() {
    if (active_) {
      tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal);
    }
    for (const int signal : kEndingSignals) {
      std::signal(signal, SIG_DFL);
    }
  }

private:
  bool active_ = false;
};

// What the user gave: an answer, a command, the end of the input, or
// something else (`text` as typed).
enum class Key { bedrock, other, unseen, undo, back, quit, end, bad };

struct Reply {
  Key key;
  std::string text;
};

Key keyOf(const std::string &text) {
  static const std::pair<const char *, Key> keys[] = {
      {"1", Key::bedrock}, {"0", Key::other}, {"?", Key::unseen},
      {"u", Key::undo},    {"b", Key::back},  {"q", Key::quit}};
  for (const auto &[name, key] : keys) {
    if (text == name) {
      return key;
    }
  }
  return Key::bad;
}

// The answers: keys from a terminal, or lines from a script.
class Replies {
public:
  explicit Replies(bool terminal) : terminal_(terminal) {}
  bool terminal() const { return terminal_; }
  size_t line() const { return line_; }

  Reply next() { return terminal_ ? nextKey() : nextLine(); }

private:
  // One key; a key that sends several bytes (an arrow) is one bad reply.
  Reply nextKey() {
    for (;;) {
      char bytes[16];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0 || bytes[0] == '\x04') { // closed, or Ctrl-D
        return Reply{Key::end, ""};
      }
      const std::string text(bytes, static_cast<size_t>(n));
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        continue;
      }
      return Reply{keyOf(text), text};
    }
  }

  // One line, spaces around it dropped; empty lines are skipped.
  Reply nextLine() {
    for (std::string text; std::getline(std::cin, text);) {
      ++line_;
      const size_t first = text.find_first_not_of(" \t\r");
      if (first == std::string::npos) {
        continue;
      }
      text = text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
      return Reply{keyOf(text), text};
    }
    return Reply{Key::end, ""};
  }

  bool terminal_;
  size_t line_ = 0;
};

std::string blockText(BlockAt at) {
  return std::to_string(at.x) + " " + std::to_string(at.y) + " " +
         std::to_string(at.z);
}

// A step as the record holds it: a block line, or a comment for a block
// the user could not see.
std::string stepLine(const Narrowing &narrowing, const Step &step) {
  const std::string at = blockText(narrowing.blocks()[step.block]);
  switch (step.answer) {
  case Answer::bedrock:
    return at + " 1\n";
  case Answer::other:
    return at + " 0\n";
  case Answer::unseen:
    break;
  }
  return "# " + at + " ? (could not see it)\n";
}

std::string answerWord(Answer answer) {
  return answer == Answer::bedrock ? "bedrock"
         : answer == Answer::other ? "not bedrock"
                                   : "skipped";
}

std::string countText(size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The record's opening: when the loop started, over which candidates and
// area, then the table's blocks, so that the record alone, given as
// --blocks, goes on from where the loop stops.
std::string recordHeading(const Options &options, const Candidates &c) {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  char when[64] = "";
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  }
  const std::string table =
      options.blocks.given
          ? "the blocks of " + inputName(options.blocks.value) + ", then "
          : "";
  return "# seedsift-floor --ask, started " + std::string(when) +
         ", over the " + std::to_string(c.seeds.size()) + " candidates of " +
         inputName(options.seeds.value) + ", " + areaText(c.area) + "\n# " +
         table +
         "the answers in the order given; go on from them with --blocks "
         "THIS-FILE and the same --seeds and area\n";
}

void say(const std::string &line) {
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// The prompt for the state the narrowing is in, and the keys it takes.
std::string prompt(const Narrowing &narrowing, std::string *keys) {
  switch (narrowing.state()) {
  case Narrowing::State::asking: {
    const BlockAt at = narrowing.blocks()[narrowing.question()];
    *keys = "1, 0, ?, u or q";
    return "ask " +
           std::to_string(narrowing.steps().size() - narrowing.known() + 1) +
           ": " + std::to_string(narrowing.left()) + " left, " +
           std::to_string(narrowing.bedrockCount()) + " with bedrock, " +
           std::to_string(narrowing.otherCount()) +
           " without [1 0 ? u q]; read " + blockText(at);
  }
  case Narrowing::State::none: {
    const std::vector<Suspect> suspects = narrowing.suspects();
    if (suspects.empty()) {
      *keys = "u or q";
      return "no candidate is left, and no one answer or block of the table "
             "explains it: the true seed may not be a candidate; u undoes "
             "the last answer, q quits";
    }
    std::string text = "no candidate is left: an answer or a block of the "
                       "table is probably wrong; the likeliest:";
    for (size_t k = 0; k < std::min<size_t>(suspects.size(), 3); ++k) {
      const Step &step = narrowing.steps()[suspects[k].step];
      text += (k == 0 ? " " : ", ") +
              blockText(narrowing.blocks()[step.block]) + " " +
              answerWord(step.answer) + " (" +
              countText(suspects[k].candidates, "candidate differs",
                        "candidates differ") +
              " there only)";
    }
    const Step &first = narrowing.steps()[suspects[0].step];
    *keys = "b, u or q";
    return text + "; b goes back to before " +
           blockText(narrowing.blocks()[first.block]) +
           ", u undoes the last answer, q quits";
  }
  case Narrowing::State::unseen:
  default:
    *keys = "u or q";
    return "only blocks you could not see split the " +
           std::to_string(narrowing.left()) +
           " candidates left; u undoes the last answer, q quits";
  }
}

// Whether the reply can be acted on in the narrowing's state.
bool fits(const Narrowing &narrowing, Key key) {
  switch (key) {
  case Key::bedrock:
  case Key::other:
  case Key::unseen:
    return narrowing.state() == Narrowing::State::asking;
  case Key::undo:
    return !narrowing.steps().empty();
  case Key::back:
    return narrowing.state() == Narrowing::State::none &&
           !narrowing.suspects().empty();
  case Key::quit:
  case Key::end:
    return true;
  case Key::bad:
    break;
  }
  return false;
}

// The seeds of `candidates`, one a line, on standard output.
int printSeeds(const std::vector<uint64_t> &seeds,
               const std::vector<size_t> &candidates) {
  for (const size_t candidate : candidates) {
    std::printf("%s\n", signedText(seeds[candidate]).c_str());
  }
  return finishOutput(kProgram, "the candidates");
}

// Takes steps back, off the record too, until `keep` are left.
void takeBack(Narrowing *narrowing, Record *record, size_t keep) {
  while (narrowing->steps().size() > keep) {
    const Step step = narrowing->steps().back();
    record->takeBack(stepLine(*narrowing, step));
    narrowing->undo();
    say("undone: " + blockText(narrowing->blocks()[step.block]) + " " +
        answerWord(step.answer) + "; " + std::to_string(narrowing->left()) +
        " left");
  }
}

// Answers the question, on the record too.
void take(Narrowing *narrowing, Record *record, Key key) {
  const Answer answer = key == Key::bedrock ? Answer::bedrock
                        : key == Key::other ? Answer::other
                                            : Answer::unseen;
  const BlockAt at = narrowing->blocks()[narrowing->question()];
  narrowing->answer(answer);
  record->add(stepLine(*narrowing, narrowing->steps().back()));
  say(blockText(at) + " " + answerWord(answer) + ": " +
      std::to_string(narrowing->left()) + " left");
}

// A reply that does not fit: said on a terminal, which asks again; in a
// script, an error.
void refuse(const Reply &reply, const std::string &keys,
            const Replies &replies) {
  const std::string what =
      reply.key == Key::undo
          ? "there is nothing to undo"
          : "'" + printable(reply.text) + "' is not an answer here";
  if (replies.terminal()) {
    say(what + "; press " + keys);
    return;
  }
  throw InputError(std::string(kProgram) +
                   ": error: standard input:" + std::to_string(replies.line()) +
                   ": " + what + "; write " + keys + ", one a line");
}

// Asks until one candidate is left, the area cannot split those left, or
// the user quits; the answers go to `record` as they come.
int askLoop(Narrowing *narrowing, const std::vector<uint64_t> &seeds,
            Record *record, Replies *replies) {
  say(std::to_string(narrowing->left()) + " of " +
      std::to_string(narrowing->candidates()) + " candidates left over " +
      std::to_string(narrowing->blocks().size()) +
      " blocks; answer each block asked with 1 (bedrock), 0 (not bedrock), ? "
      "(can't see it), u (undo) or q (quit)");
  for (;;) {
    switch (narrowing->state()) {
    case Narrowing::State::one:
      say("one candidate left after " +
          countText(narrowing->steps().size() - narrowing->known(), "answer",
                    "answers"));
      return printSeeds(seeds, narrowing->leftCandidates());
    case Narrowing::State::alike:
      say("the " + std::to_string(narrowing->left()) +
          " candidates left agree on every block of this area, so it cannot "
          "tell them apart; a wider area may split them");
      return printSeeds(seeds, narrowing->leftCandidates());
    default:
      break;
    }
    std::string keys;
    std::fprintf(stderr, "%s\n", prompt(*narrowing, &keys).c_str());
    const Reply reply = replies->next();
    if (!fits(*narrowing, reply.key)) {
      refuse(reply, keys, *replies);
    } else if (reply.key == Key::quit || reply.key == Key::end) {
      say(countText(narrowing->left(), "candidate", "candidates") + " left");
      return printSeeds(seeds, narrowing->leftCandidates());
    } else if (reply.key == Key::undo) {
      takeBack(narrowing, record, narrowing->steps().size() - 1);
    } else if (reply.key == Key::back) {
      takeBack(narrowing, record, narrowing->suspects()[0].step);
    } else {
      take(narrowing, record, reply.key);
    }
  }
}

int runAsk(const Options &options) {
  Candidates candidates = readCandidates(options);
  // The table's blocks are known answers of the narrowing, so that one of
  // them can be found wrong and undone as an answer can.
  std::vector<Step> known;
  for (const TableRow &row : candidates.rows) {
    known.push_back(Step{candidates.blocks.size() + known.size(),
                         row.expected == 1 ? Answer::bedrock : Answer::other});
  }
  for (const TableRow &row : candidates.rows) {
    candidates.blocks.push_back(BlockAt{row.x, row.y, row.z});
  }
  checkFloorBits(candidates.seeds.size(), candidates.blocks.size());
  std::unique_ptr<Record> record = std::make_unique<Record>();
  try {
    if (options.record.given) {
      record = std::make_unique<Record>(openRecord(options.record.value),
                                        options.record.value);
    }
    Progress progress;
    progress.tell("drawing the floors of " +
                  std::to_string(candidates.seeds.size()) + " candidates");
    Narrowing narrowing(
        candidateFloors(candidates.seeds, candidates.blocks, allThreads()),
        distances(candidates.blocks, candidates.rows, candidates.area), known);
    progress.stop();
    record->write(recordHeading(options, candidates));
    for (const Step &step : narrowing.steps()) {
      record->add(stepLine(narrowing, step));
    }
    Replies replies(isatty(STDIN_FILENO) != 0);
    std::optional<KeyTerminal> terminal;
    if (replies.terminal()) {
      terminal.emplace();
    }
    return askLoop(&narrowing, candidates.seeds, record.get(), &replies);
  } catch (const RecordUnwritten &failure) {
    reportUnwritten(kProgram,
                    "the record '" + printable(options.record.value) + "'",
                    failure.what());
    return 1;
  }
}

int run(const Options &options) {
  // Before anything is read or written: an output may not replace an input.
  refuseOutputOverInput(kProgram, inputFiles(options), outputFiles(options));
  if (options.advise) {
    return runAdvice(options);
  }
  if (options.ask) {
    return runAsk(options);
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

// --advise and --ask take the candidates instead of one seed, and each one's
// options go with it only.
void checkCandidates(const CLI::App &app, const Options &options) {
  const struct {
    const char *option;
    bool allowed;
    const char *with;
  } owned[] = {
      {"--seeds", options.advise || options.ask, "--advise or --ask"},
      {"--top", options.advise, "--advise"},
      {"--fill-in", options.advise, "--advise"},
      {"--record", options.ask, "--ask"},
  };
  for (const auto &o : owned) {
    if (app.count(o.option) != 0 && !o.allowed) {
      usageError(std::string(o.option) + " goes with " + o.with);
    }
  }
  if (!options.advise && !options.ask) {
    if (app.count("--seed") == 0) {
      usageError("--seed is required");
    }
    return;
  }
  if (options.advise && options.ask) {
    usageError("--advise and --ask do not go together: plan a round of "
               "reads, or ask one block at a time");
  }
  const std::string mode = options.advise ? "--advise" : "--ask";
  if (app.count("--seed") != 0) {
    usageError(mode +
               " and --seed do not go together: the candidates of "
               "--seeds are " +
               (options.advise ? "advised on" : "asked about"));
  }
  if (!options.seeds.given) {
    usageError(mode + " needs the candidates: --seeds FILE");
  }
  if (options.ask && (options.seeds.value == "-" ||
                      (options.blocks.given && options.blocks.value == "-"))) {
    usageError("--ask reads its answers from standard input: give --seeds "
               "and --blocks as files");
  }
  if (options.seeds.value == "-" && options.blocks.value == "-") {
    usageError("--blocks and --seeds cannot both read standard input");
  }
  if (options.ask && options.pngGiven) {
    usageError("--png goes with --seed or --advise");
  }
  for (const Setting *file : {&options.fillIn, &options.record}) {
    if (file->given && file->value.empty()) {
      usageError(file->label + " needs a file name");
    }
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
         "--blocks", setTo(&options.blocks),
         "Known blocks (- is stdin); '!' marks where the seed differs")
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
  app.add_flag("--ask", options.ask,
               "Ask one block at a time until one of --seeds is left")
      ->group("Advice");
  app.add_option_function<std::string>(
         "--record", setTo(&options.record),
         "With --ask, write each answer to FILE at once")
      ->type_name("FILE")
      ->group("Advice");
  app.add_flag("--advise", options.advise,
               "Advise which blocks to read next, instead of --seed")
      ->group("Advice");
  app.add_option_function<std::string>(
         "--seeds", setTo(&options.seeds),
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
         "--fill-in", setTo(&options.fillIn),
         "Also write a table to fill in: '?' for each answer")
      ->type_name("FILE")
      ->group("Advice");
  parseCommandLine(
      app, argc, argv, kProgram,
      "Prints a seed's floor over an area, one layer grid a height from the "
      "top down, as a known-block file the seed satisfies ('#' bedrock, '.' "
      "not; x right, z down); with --ask or --advise, which blocks to read "
      "to tell candidates apart. Status 1 also when --blocks disagrees.");
  if (options.pngGiven && options.png.empty()) {
    usageError("--png needs a file name");
  }
  checkCandidates(app, options);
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
