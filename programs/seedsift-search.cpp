// seedsift-search: the search of seedsift, many seeds at a time, with the table
// and the range given when it runs. Without options it searches the table and
// range it was built with, prints the same lines as seedsift and exits the
// same way. The seeds are tested with the widest vectors the processor
// offers, on as many threads as asked, and printed in the order of the range
// whatever the threads. With --seeds it tests the seeds of a list instead,
// those of an earlier search, and prints those that pass in the list's order.
// With --device it searches on an OpenCL device (a GPU) and prints the same.
//
// Status 0: done; 1: the results (or the plan, the estimate...) could not be
// written, or the device stopped during the search; 2: bad usage or input (one
// line on standard error, nothing searched).

#define main seedsiftMain
#include "seedsift.cpp"
#undef main

#include "lib/device/device_engine.hpp"
#include "lib/estimate/estimate.hpp"
#include "lib/estimate/report.hpp"
#include "lib/reader/output_guard.hpp"
#include "lib/search/runner.hpp"
#include "lib/search/search_kernel.hpp"
#include "programs/options-inl.hpp"

#ifdef SEEDSIFT_OPENCL
#include "lib/device/device_loader.hpp"
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-search";

// Seeds searched at a time by one thread: a few milliseconds' work, so that
// handing chunks to threads and their results to the printer costs next to
// nothing. When a write fails, the search stops after the chunk it is in,
// having printed nothing more.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Room for a chunk's matches. Left uninitialised, its pages are never touched
// unless seeds match, so a search of a rare table keeps little memory.
using Matches = std::unique_ptr<uint64_t[]>;
Matches newMatches() {
  return std::make_unique_for_overwrite<uint64_t[]>(kChunk);
}

constexpr uint64_t kMostThreads = 1024;

// The engines this program has, as --version names them.
#ifdef SEEDSIFT_OPENCL
constexpr const char *kEngines = "cpu,opencl";
#else
constexpr const char *kEngines = "cpu";
#endif

struct Options {
  SearchRequest search;
  Setting seeds{"", "--seeds"}; // a list of seeds to test instead of a range
  uint64_t threads = 0;         // 0: the cores online
  bool quiet = false;
  bool plan = false;
  bool estimate = false;
  uint64_t slots = 0; // job slots of a sweep, for the estimate; 0: none
  std::string device; // --device as given; empty: the CPU
  bool verbose = false;
};

// The results as they are printed: a failed write is remembered, and the
// search stops at the end of its chunk.
struct Results {
  const char *program; // and what is written, named when it cannot be
  const char *what;
  bool failed = false;
  uint64_t written = 0; // seeds printed

  void write(const uint64_t *seeds, std::size_t count) {
    for (std::size_t i = 0; i < count && !failed; ++i) {
      failed = std::printf("%ld\n", static_cast<long>(seeds[i])) < 0;
    }
    written += failed ? 0 : count;
  }

  // Status 0 when everything reached standard output, else 1 after saying so.
  int finish() { return finishOutput(program, what, failed); }
};

// A line on standard error, redrawn at most once a second, with the seeds
// done, the rate and the time left; only on a terminal.
class Progress {
public:
  Progress(uint128 total, bool shown) : total_(total), shown_(shown) {}

  // `done` seeds searched, `found` of them printed.
  void update(uint128 done, uint64_t found) {
    if (!shown_) {
      return;
    }
    const auto now = Clock::now();
    if (now < next_) {
      return;
    }
    next_ = now + std::chrono::seconds(1);
    const double seconds =
        std::chrono::duration<double>(now - started_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double left =
        rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    std::fprintf(
        stderr,
        "\r\033[K%s: %.1f%% of %.3g seeds, %.3g seeds/s, %s left, "
        "%llu found",
        kProgram,
        100.0 * static_cast<double>(done) / static_cast<double>(total_),
        static_cast<double>(total_), rate, seedsift::durationText(left).c_str(),
        static_cast<unsigned long long>(found));
    drawn_ = true;
  }

  ~Progress() {
    if (drawn_) {
      std::fputs("\r\033[K", stderr);
    }
  }

  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

private:
  using Clock = std::chrono::steady_clock;

  uint128 total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point next_ = started_ + std::chrono::seconds(1);
};

// The threads asked for, or the cores online.
unsigned threadsWanted(const Options &options) {
  if (options.threads != 0) {
    return static_cast<unsigned>(options.threads);
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// Whether a progress line goes to standard error: a terminal, not --quiet.
bool progressShown(const Options &options) {
  return !options.quiet && isatty(STDERR_FILENO) == 1;
}

// The table's rows as the kernel reads them, in the table's order.
std::vector<seedsift::SieveRow> tableRows(const Search &search) {
  std::vector<seedsift::SieveRow> rows;
  for (const BlockFact &fact : search.facts) {
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  return rows;
}

// The table's rows in the order the search judges them. Ordering runs the
// kernel, whose first call picks the instruction set before any thread
// searches.
std::vector<seedsift::SieveRow> sieveRows(const Search &search) {
  return seedsift::orderRows(tableRows(search), search.mismatches);
}

// Prints `text` whole: status 0, or 1 when it could not be written, named
// `what` in the message.
int printText(const std::string &text, const char *what) {
  Results results{kProgram, what};
  results.failed = std::fputs(text.c_str(), stdout) < 0;
  return results.finish();
}

// After a search that found nothing, told to a person at a terminal: what
// most often leaves a world's seed unfound, and what to try next.
void sayNoSeedFits(const Search &search, bool list) {
  // The built-in table and range hold no seed that fits: nothing is the
  // right answer there, and no hint is given.
  if (!search.rowsGiven && !search.rangeGiven && !list &&
      search.mismatches == 0) {
    return;
  }
  const std::string within =
      search.mismatches == 0
          ? "every block"
          : "all but " + counted(search.mismatches, "block", "blocks");
  // The estimate's misread check cannot see every misread block (one that
  // its neighbours do not tie down, such as a corner or edge cell): the hint
  // holds whatever the estimate said.
  std::fprintf(stderr,
               "%s: no seed searched fits %s of the table; a block may be "
               "misread, even where --estimate saw none (try --mismatches %s, "
               "then check a seed found with seedsift-floor --blocks), %s\n",
               kProgram, within.c_str(),
               std::to_string(search.mismatches + 1).c_str(),
               list ? "or the list may not hold the seed (search its space "
                      "again with the new blocks)"
                    : "the seeds may be of another space (--space), or too "
                      "few were searched (--first, --last)");
}

// The kernel of the search's space.
seedsift::SearchKernel spaceKernel(const Search &search) {
  return search.space == SeedSpace::lcg48 ? seedsift::findMatchesLcg48
                                          : seedsift::findMatches;
}

// The seeds (or indices) of the range, 1 to 2^64.
uint128 rangeSize(const SeedRange &range) {
  return static_cast<uint128>(range.last - range.first) + 1;
}

// The text of the file at `path`, for a kernel given in its place.
std::string readTextFile(const char *path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) {
    throw seedsift::DeviceError(std::string("SEEDSIFT_DEVICE_KERNEL: cannot "
                                            "read ") +
                                path);
  }
  return text.str();
}

// The engine of --device, loaded on first use; a DeviceError when it cannot
// be, or when this program was built without it.
seedsift::DeviceEngine &loadedEngine() {
#ifdef SEEDSIFT_OPENCL
  return seedsift::deviceEngine();
#else
  throw seedsift::DeviceError("this seedsift-search was built without the "
                              "OpenCL engine (engines=cpu)");
#endif
}

// The one line on standard error when --device cannot do what was asked;
// with --verbose, the kernel compiler's whole log before it.
void sayDeviceError(const Options &options,
                    const seedsift::DeviceError &error) {
  if (options.verbose && !error.log.empty()) {
    std::fprintf(stderr, "%s", error.log.c_str());
  }
  std::fprintf(stderr, "%s: error: --device %s: %s%s\n", kProgram,
               printable(options.device).c_str(), error.what(),
               options.verbose || error.log.empty()
                   ? ""
                   : " (--verbose shows the compiler's log)");
}

// The device --device names, opened for a search; exits with status 2 after
// saying why when there is none, or when it cannot search.
std::unique_ptr<seedsift::Device> openDevice(const Options &options) {
  try {
    // A kernel of one's own, for working on it without a build.
    seedsift::DeviceOptions deviceOptions;
    if (const char *kernel = std::getenv("SEEDSIFT_DEVICE_KERNEL")) {
      deviceOptions.source = readTextFile(kernel);
    }
    return loadedEngine().open(*seedsift::deviceChoice(options.device),
                               deviceOptions);
  } catch (const seedsift::DeviceError &error) {
    sayDeviceError(options, error);
    std::exit(2);
  }
}

// The devices, one a line: the word --device takes, the platform, the
// name, the type and the compute units, separated by tabs.
int listDevices(const Options &options) {
  std::vector<seedsift::DeviceInfo> devices;
  try {
    devices = loadedEngine().devices();
  } catch (const seedsift::DeviceError &error) {
    sayDeviceError(options, error);
    return 2;
  }
  std::string text;
  for (const seedsift::DeviceInfo &device : devices) {
    text += device.word + "\t" + device.platform + "\t" + device.name + "\t" +
            device.type + "\t" + std::to_string(device.computeUnits) +
            " compute units\n";
  }
  if (devices.empty()) {
    std::fprintf(stderr, "%s: no OpenCL device found\n", kProgram);
  }
  return printText(text, "the devices");
}

// The search's status once its results are written; a person at a terminal
// is told when no seed fits.
int finishSearch(const Options &options, const Search &search, Results &results,
                 bool list) {
  const int status = results.finish();
  if (status == 0 && results.written == 0 && !options.quiet &&
      isatty(STDERR_FILENO) == 1) {
    sayNoSeedFits(search, list);
  }
  return status;
}

// The seeds the device of --device finds in the range, printed launch after
// launch in the order of the range, as the CPU prints them.
int deviceSearch(const Options &options, const Search &search,
                 const seedsift::DeviceTable &table) {
  const std::unique_ptr<seedsift::Device> device = openDevice(options);
  Results results{kProgram, "the results"};
  Progress progress(rangeSize(search.range), progressShown(options));
  try {
    device->search(
        table.rows, table.allowed,
        {.first = search.range.first,
         .lastOffset = search.range.last - search.range.first,
         .lcg48 = search.space == SeedSpace::lcg48},
        [&](const uint64_t *matches, std::size_t count, uint128 done) {
          results.write(matches, count);
          progress.update(done, results.written);
          return !results.failed;
        });
  } catch (const seedsift::DeviceError &error) {
    // What was printed is the range's matches up to where the device
    // stopped; the results are not whole.
    results.finish();
    std::fprintf(stderr, "%s: error: the search stopped on the device: %s\n",
                 kProgram, error.what());
    return 1;
  }
  return finishSearch(options, search, results, false);
}

// Searches the range, or with a `list` of seeds those seeds, in its order.
int search(const Options &options, const Search &search,
           const std::vector<uint64_t> &list) {
  const std::vector<seedsift::SieveRow> rows = sieveRows(search);
  if (!options.device.empty()) {
    // A table that leaves every seed or none is no work for a device: the
    // CPU prints what it leaves.
    if (const auto table = seedsift::deviceTable(rows, search.mismatches)) {
      return deviceSearch(options, search, *table);
    }
  }
  // A list is cut into chunks by the seeds' places in it.
  const seedsift::SeedChunks seeds =
      list.empty() ? seedsift::SeedChunks{search.range.first,
                                          rangeSize(search.range), kChunk}
                   : seedsift::SeedChunks{0, list.size(), kChunk};
  const seedsift::SearchKernel rangeKernel = spaceKernel(search);
  const auto kernel = [&](uint64_t start, std::size_t length,
                          uint64_t *matches) {
    return list.empty()
               ? rangeKernel(start, length, rows, matches, search.mismatches)
               : seedsift::findMatchesList(list.data() + start, length, rows,
                                           matches, search.mismatches);
  };
  struct Slot {
    Matches matches = newMatches();
    std::size_t found = 0;
  };
  const unsigned threads = threadsWanted(options);
  std::vector<Slot> slots(seedsift::runSlots(threads));
  Results results{kProgram, "the results"};
  // The progress line is cleared when the run ends; without one, a search
  // on one thread runs on this thread alone.
  const bool shown = progressShown(options);
  Progress progress(seeds.total, shown);
  seedsift::runChunks(
      {.chunks = seeds.count(),
       .threads = threads,
       .work =
           [&](uint64_t chunk, std::size_t slot) {
             slots[slot].found = kernel(seeds.start(chunk), seeds.length(chunk),
                                        slots[slot].matches.get());
           },
       .take =
           [&](uint64_t, std::size_t slot) {
             results.write(slots[slot].matches.get(), slots[slot].found);
             return !results.failed;
           },
       .waiting = shown ? std::function<void(uint64_t)>([&](uint64_t taken) {
         progress.update(seeds.before(taken), results.written);
       })
                        : nullptr});
  return finishSearch(options, search, results, !list.empty());
}

// Seeds a second of a short search of the table itself in its space, on
// `threads` threads; the lcg48 space from its first index, where a
// calibration never runs past its last.
double measuredSpeed(const Search &search,
                     std::span<const seedsift::SieveRow> rows,
                     unsigned threads) {
  constexpr double kCalibration = 0.25; // seconds
  return seedsift::measureSpeed(
      spaceKernel(search), rows,
      search.space == SeedSpace::lcg48 ? 0 : search.range.first, threads,
      kCalibration, search.mismatches);
}

// Blocks named as the likeliest misread, at most.
constexpr std::size_t kLikeliestShown = 4;

// The places of the blocks the misread check's witnesses get wrong most
// often, most first, each with its coordinates.
std::vector<std::string>
likeliestPlaces(const Options &options, const Search &search,
                const seedsift::RateEstimate &oneMore) {
  const std::string path = inputName(options.search.blocks.value);
  std::vector<std::string> places;
  for (const std::size_t r :
       seedsift::likeliestWrong(oneMore, kLikeliestShown)) {
    const TableRow &row = search.rows[r];
    const std::string block = std::to_string(row.x) + " " +
                              std::to_string(row.y) + " " +
                              std::to_string(row.z);
    places.push_back(search.rowsGiven ? rowPlace(path, row) + " (" + block + ")"
                                      : "the built-in block " + block);
  }
  return places;
}

// Seeds a second of a short search of the table on the device of --device;
// a table that leaves every seed or none is the CPU's work.
double deviceSpeed(const Options &options, const Search &search,
                   std::span<const seedsift::SieveRow> rows,
                   std::string *name) {
  constexpr double kCalibration = 0.5; // seconds, the first launch's apart
  const std::unique_ptr<seedsift::Device> device = openDevice(options);
  *name = device->name();
  const auto table = seedsift::deviceTable(rows, search.mismatches);
  if (!table) {
    return measuredSpeed(search, rows, 1);
  }
  try {
    return device->measureSpeed(
        table->rows, table->allowed,
        search.space == SeedSpace::lcg48 ? 0 : search.range.first,
        search.space == SeedSpace::lcg48, kCalibration);
  } catch (const seedsift::DeviceError &error) {
    sayDeviceError(options, error);
    std::exit(2);
  }
}

// The estimate of the search asked for, printed instead of searching it;
// what it is doing meanwhile is shown on a terminal.
int estimate(const Options &options, const Search &search) {
  const std::vector<seedsift::SieveRow> rows = sieveRows(search);
  const unsigned threads = threadsWanted(options);
  const bool shown = progressShown(options);
  const auto progress = [shown](const std::string &what) {
    if (shown) {
      std::fprintf(stderr, "\r\033[K%s: %s", kProgram, what.c_str());
    }
  };
  seedsift::EstimateOptions estimateOptions;
  estimateOptions.threads = threads;
  estimateOptions.mismatches = search.mismatches;
  const seedsift::RateEstimate rate =
      seedsift::estimateRate(rows, estimateOptions, progress);
  // The misread check, where the rate is not exact.
  std::optional<seedsift::RateEstimate> oneMore;
  std::vector<std::string> likeliest;
  if (rate.method != seedsift::RateMethod::exact) {
    oneMore = seedsift::oneMoreWrong(tableRows(search), estimateOptions,
                                     [&progress](const std::string &what) {
                                       progress("misread check: " + what);
                                     });
    likeliest = likeliestPlaces(options, search, *oneMore);
  }
  progress("measuring the search's speed");
  const double coreSpeed = measuredSpeed(search, rows, 1);
  const double threadsSpeed =
      threads > 1 ? measuredSpeed(search, rows, threads) : coreSpeed;
  std::vector<seedsift::EngineSpeed> devices;
  if (!options.device.empty()) {
    progress("measuring the device's speed");
    std::string name;
    const double speed = deviceSpeed(options, search, rows, &name);
    devices.push_back({.name = name, .speed = speed});
  }
  if (shown) {
    std::fputs("\r\033[K", stderr);
  }
  const SeedRange &range = search.range;
  const std::string bounds =
      seedText(range, range.first) + " to " + seedText(range, range.last);
  const seedsift::EstimateFacts facts{
      .space = search.space == SeedSpace::lcg48 ? "lcg48, indices " + bounds
                                                : "seeds " + bounds,
      .seedsText = seedCountText(range),
      .seeds = static_cast<double>(rangeSize(range)),
      .rate = rate,
      .coreSpeed = coreSpeed,
      .threadsSpeed = threadsSpeed,
      .threads = threads,
      .slots = static_cast<unsigned>(options.slots),
      .target = seedsift::findMatchesTarget(),
      .generated = search.space == SeedSpace::lcg48,
      .devices = devices,
      .mismatches = search.mismatches,
      .oneMore = oneMore,
      .likeliest = likeliest};
  return printText(seedsift::estimateReport(facts), "the estimate");
}

// The plan, and with --slots the cut a sweep over that many job slots is
// advised, from the search's speed on one core here.
int plan(const Options &options, const Search &search) {
  std::string text = searchPlan(search);
  if (options.slots != 0) {
    const std::vector<seedsift::SieveRow> rows = sieveRows(search);
    // A slot is a core, or with --device a device.
    std::string name;
    const double coreSpeed = options.device.empty()
                                 ? measuredSpeed(search, rows, 1)
                                 : deviceSpeed(options, search, rows, &name);
    text += "# slices " +
            std::to_string(seedsift::advisedSlices(
                static_cast<double>(rangeSize(search.range)), coreSpeed,
                options.slots)) +
            "\n";
  }
  return printText(text, "the plan");
}

[[noreturn]] void usageError(const std::string &what) {
  exitForUsage(kProgram, what);
}

// The version, and a line of features that scripts read: the engines, the
// seed spaces and every option this program takes.
std::string versionText(const CLI::App &app) {
  std::string options;
  for (const CLI::Option *option : app.get_options()) {
    for (const std::string &name : option->get_lnames()) {
      if (!options.empty()) {
        options += ',';
      }
      options.append("--").append(name);
    }
  }
  return std::string(kProgram) + " " SEEDSIFT_VERSION "\n" +
         "features: engines=" + kEngines +
         " spaces=range,lcg48 options=" + options;
}

// --device list prints the devices and does nothing else: any other option
// is refused, so that none is taken as checked when it was not read.
void checkDeviceList(const CLI::App &app) {
  for (const CLI::Option *option : app.get_options()) {
    const std::string name = option->get_name();
    if (option->count() != 0 && name != "--device") {
      usageError("--device list takes no other option, not " + name +
                 ": it only lists the devices");
    }
  }
}

// What goes with a list of seeds: the table, the threads and the output,
// but no range, and neither a plan nor an estimate.
void checkSeedList(const CLI::App &app, const Options &options) {
  for (const char *range : {"--first", "--last", "--space", "--slice"}) {
    if (app.count(range) != 0) {
      usageError(std::string("--seeds and ") + range +
                 " do not go together: the list names the seeds to test");
    }
  }
  if (options.plan) {
    usageError("--seeds and --plan do not go together: a plan records a "
               "range of seeds");
  }
  if (options.estimate) {
    usageError("--seeds and --estimate do not go together: the listed seeds "
               "passed an earlier table, so a fresh seed's rate says nothing "
               "of them");
  }
  if (!options.device.empty() && options.device != "list") {
    usageError("--seeds and --device do not go together: a list is tested "
               "on the CPU, in seconds");
  }
  if (options.seeds.value == "-" && options.search.blocks.value == "-") {
    usageError("--blocks and --seeds cannot both read standard input");
  }
}

Options readOptions(int argc, char **argv) {
  Options options;
  CLI::App app{"", kProgram};
  addSearchOptions(&app, &options.search);
  addMismatchesOption(&app, &options.search);
  app.add_option_function<std::string>(
         "--seeds",
         [&options](const std::string &value) {
           options.seeds.value = value;
           options.seeds.given = true;
         },
         "Only the seeds listed, one a line as printed; - is stdin")
      ->type_name("FILE")
      ->group("Input");
  app.add_option_function<std::string>(
         "--threads",
         [&options](const std::string &value) {
           options.threads = readCount(value, "--threads");
           if (options.threads > kMostThreads) {
             throw UsageError("--threads takes 1 to " +
                              std::to_string(kMostThreads));
           }
         },
         "Search on N threads (default: the cores online)")
      ->type_name("N")
      ->group("Search");
  app.add_option_function<std::string>(
         "--device",
         [&options](const std::string &value) {
           if (value != "list" && !seedsift::deviceChoice(value)) {
             throw UsageError("--device takes list, gpu, gpu:K or a device's "
                              "number from --device list, not '" +
                              printable(value) + "'");
           }
           options.device = value;
         },
         "Search on an OpenCL device: gpu, gpu:K, N; list them: list")
      ->type_name("WORD")
      ->group("Search");
  app.add_flag("--verbose", options.verbose,
               "With --device: the kernel compiler's whole log on failure")
      ->group("Search");
  app.add_flag("--quiet", options.quiet,
               "No progress line, nor a hint when nothing is found")
      ->group("Search");
  app.add_flag("--plan", options.plan,
               "Search nothing; print the search as a script records it")
      ->group("Output");
  app.add_flag("--estimate", options.estimate,
               "Search nothing; print the seeds let through and the time")
      ->group("Output");
  app.add_option_function<std::string>(
         "--slots",
         [&options](const std::string &value) {
           options.slots = readCount(value, "--slots");
           if (options.slots > kMostThreads * kMostThreads) {
             throw UsageError("--slots takes 1 to " +
                              std::to_string(kMostThreads * kMostThreads));
           }
         },
         "With --estimate or --plan: a sweep over N job slots too")
      ->type_name("N")
      ->group("Output");
  app.set_version_flag(
         "--version", [&app] { return versionText(app); },
         "Print the version and the features, and exit")
      ->group("Output");
  parseCommandLine(app, argc, argv, kProgram,
                   "Prints the world seeds under which every known block comes "
                   "out as expected.");
  if (options.slots != 0 && !options.estimate && !options.plan) {
    usageError("--slots is an option of --estimate and --plan");
  }
  if (options.plan && options.estimate) {
    usageError("--plan and --estimate do not go together");
  }
  if (options.device == "list") {
    checkDeviceList(app);
  }
  if (options.seeds.given) {
    checkSeedList(app, options);
  }
  if (options.verbose && options.device.empty()) {
    usageError("--verbose is an option of --device");
  }
  return options;
}

} // namespace

int main(int argc, char **argv) {
  setMessageProgram(kProgram);
  const Options options = readOptions(argc, argv);
  if (options.device == "list") {
    return listDevices(options);
  }
  Search request;
  std::vector<uint64_t> list; // with --seeds, the seeds to test
  try {
    // Before anything is read or written: the results may not replace a file
    // they are read from.
    refuseOutputOverInput(kProgram,
                          {{"--blocks", options.search.blocks.value},
                           {"--seeds", options.seeds.value}},
                          {standardOutput()});
    std::vector<std::string> warnings;
    request = resolveSearch(options.search, SEEDSIFT_U64(SEEDSIFT_FIRST_SEED),
                            SEEDSIFT_U64(SEEDSIFT_LAST_SEED), InputKind::any,
                            kProgram, &warnings);
    if (options.seeds.given) {
      list = readSeedListSetting(options.seeds, &warnings);
    }
    for (const std::string &warning : warnings) {
      std::fprintf(stderr, "%s\n", warning.c_str());
    }
  } catch (const UsageError &error) {
    usageError(error.what());
  } catch (const std::exception &error) {
    // InputError, or a table beyond memory.
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  if (options.plan) {
    return plan(options, request);
  }
  if (options.estimate) {
    return estimate(options, request);
  }
  return search(options, request, list);
}
