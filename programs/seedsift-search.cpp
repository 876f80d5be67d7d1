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

#include "lib/engine/engine.hpp"
#include "lib/engine/search_estimate.hpp"
#include "lib/estimate/estimate.hpp"
#include "lib/estimate/report.hpp"
#include "lib/reader/output_guard.hpp"
#include "programs/device_option.hpp"
#include "programs/options.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-search";

struct Options {
  SearchSettings search;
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
  return coresOnline();
}

// Whether a progress line goes to standard error: a terminal, not --quiet.
bool progressShown(const Options &options) {
  return !options.quiet && isatty(STDERR_FILENO) == 1;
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
void sayNoSeedFits(const SearchInput &input, bool list) {
  // The built-in table and range hold no seed that fits: nothing is the
  // right answer there, and no hint is given.
  if (!input.rowsGiven && !input.rangeGiven && !list && input.mismatches == 0) {
    return;
  }
  const std::string within =
      input.mismatches == 0
          ? "every block"
          : "all but " + counted(input.mismatches, "block", "blocks");
  // The estimate's misread check cannot see every misread block (one that
  // its neighbours do not tie down, such as a corner or edge cell): the hint
  // holds whatever the estimate said.
  std::fprintf(stderr,
               "%s: no seed searched fits %s of the table; a block may be "
               "misread, even where --estimate saw none (try --mismatches %s, "
               "then check a seed found with seedsift-floor --blocks), %s\n",
               kProgram, within.c_str(),
               std::to_string(input.mismatches + 1).c_str(),
               list ? "or the list may not hold the seed (search its space "
                      "again with the new blocks)"
                    : "the seeds may be of another space (--space), or too "
                      "few were searched (--first, --last)");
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

// The search of `table` the options ask for: the range in its space, or the
// list of --seeds, on the threads and the device asked for.
seedsift::SearchRequest searchRequest(const Options &options,
                                      const SearchInput &input,
                                      const seedsift::SearchTable &table,
                                      const std::vector<uint64_t> &list) {
  return seedsift::SearchRequest{
      .table = &table,
      .seeds = options.seeds.given
                   ? seedsift::SeedSource::listed(list)
                   : seedsift::SeedSource::of(input.space, input.range),
      .threads = threadsWanted(options),
      .device = options.device};
}

// The engine that runs `request`, or nothing after saying why the device
// asked for cannot be used (status 2).
std::unique_ptr<seedsift::Engine>
openEngine(const Options &options, const seedsift::SearchRequest &request) {
  try {
    return seedsift::openEngine(request);
  } catch (const seedsift::DeviceError &error) {
    sayDeviceError(options, error);
  } catch (const std::invalid_argument &error) {
    std::fprintf(stderr, "%s: error: %s\n", kProgram, error.what());
  }
  return nullptr;
}

// The devices, one a line: the word --device takes, the platform, the
// name, the type and the compute units, separated by tabs.
int listDevices(const Options &options) {
  std::vector<seedsift::DeviceInfo> devices;
  try {
    devices = seedsift::listDevices();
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

// Searches the range, or with --seeds the `list`, in its order, and prints
// the seeds that pass as they come.
int search(const Options &options, const SearchInput &input,
           const std::vector<uint64_t> &list) {
  const seedsift::SearchTable table =
      seedsift::searchTable(input.facts, input.mismatches);
  const seedsift::SearchRequest request =
      searchRequest(options, input, table, list);
  const std::unique_ptr<seedsift::Engine> engine = openEngine(options, request);
  if (!engine) {
    return 2;
  }
  Results results{kProgram, "the results"};
  // The progress line is cleared when the run ends; without one, a search
  // on one thread runs on this thread alone.
  const bool shown = progressShown(options);
  Progress progress(request.seeds.count, shown);
  const seedsift::SearchCalls calls{
      .found =
          [&](std::span<const uint64_t> seeds) {
            results.write(seeds.data(), seeds.size());
            return !results.failed;
          },
      .progress = shown ? std::function<void(uint128)>([&](uint128 done) {
        progress.update(done, results.written);
      })
                        : nullptr};
  try {
    engine->search(request, calls);
  } catch (const seedsift::DeviceError &error) {
    // What was printed is the range's matches up to where the device
    // stopped; the results are not whole.
    results.finish();
    std::fprintf(stderr, "%s: error: the search stopped on the device: %s\n",
                 kProgram, error.what());
    return 1;
  }
  const int status = results.finish();
  if (status == 0 && results.written == 0 && !options.quiet &&
      isatty(STDERR_FILENO) == 1) {
    sayNoSeedFits(input, options.seeds.given);
  }
  return status;
}

// Seconds a short search on a device runs to measure its speed, after its
// first launch, which warms it up.
constexpr double kDeviceCalibration = 0.5;

// Seeds a second of a short search of `request`'s table on the device of
// --device, named in `name`; nothing after saying why the device cannot be
// used.
std::optional<double> deviceSpeed(const Options &options,
                                  seedsift::SearchRequest request,
                                  std::string *name) {
  request.threads = 1; // a table that is no work for a device runs on one
  const std::unique_ptr<seedsift::Engine> engine = openEngine(options, request);
  if (!engine) {
    return std::nullopt;
  }
  *name = engine->name();
  try {
    return engine->measureSpeed(request, kDeviceCalibration);
  } catch (const seedsift::DeviceError &error) {
    sayDeviceError(options, error);
    return std::nullopt;
  }
}

// The estimate of the search asked for, printed instead of searching it;
// what it is doing meanwhile is shown on a terminal.
int estimate(const Options &options, const SearchInput &input) {
  const seedsift::SearchTable table =
      seedsift::searchTable(input.facts, input.mismatches);
  const seedsift::SearchRequest request =
      searchRequest(options, input, table, {});
  const bool shown = progressShown(options);
  const auto progress = [shown](const std::string &what) {
    if (shown) {
      std::fprintf(stderr, "\r\033[K%s: %s", kProgram, what.c_str());
    }
  };
  const std::string path = inputName(options.search.blocks.value);
  const seedsift::EstimateAsk ask{
      .space = input.space,
      .range = input.range,
      .slots = static_cast<unsigned>(options.slots),
      .place = [&](std::size_t r) {
        const TableRow &row = input.rows[r];
        const std::string block = std::to_string(row.x) + " " +
                                  std::to_string(row.y) + " " +
                                  std::to_string(row.z);
        return input.rowsGiven ? rowPlace(path, row) + " (" + block + ")"
                               : "the built-in block " + block;
      }};
  seedsift::EstimateFacts facts =
      seedsift::estimateSearch(request, ask, progress);
  if (!options.device.empty()) {
    progress("measuring the device's speed");
    std::string name;
    const std::optional<double> speed = deviceSpeed(options, request, &name);
    if (!speed) {
      return 2;
    }
    facts.devices.push_back({.name = name, .speed = *speed});
  }
  if (shown) {
    std::fputs("\r\033[K", stderr);
  }
  return printText(seedsift::estimateReport(facts), "the estimate");
}

// The plan, and with --slots the cut a sweep over that many job slots is
// advised, from the search's speed on one core here, or with --device on the
// device.
int plan(const Options &options, const SearchInput &input) {
  std::string text = searchPlan(input);
  if (options.slots != 0) {
    const seedsift::SearchTable table =
        seedsift::searchTable(input.facts, input.mismatches);
    const seedsift::SearchRequest request =
        searchRequest(options, input, table, {});
    std::string name;
    const std::optional<double> slotSpeed =
        options.device.empty() ? seedsift::cpuSpeed(request, 1)
                               : deviceSpeed(options, request, &name);
    if (!slotSpeed) {
      return 2;
    }
    text += "# slices " +
            std::to_string(seedsift::advisedSlices(
                static_cast<double>(seedCount(input.range)), *slotSpeed,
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
  std::string engines;
  for (const char *engine : seedsift::engineNames()) {
    engines += (engines.empty() ? "" : ",") + std::string(engine);
  }
  return std::string(kProgram) + " " SEEDSIFT_VERSION "\n" +
         "features: engines=" + engines +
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
         "--seeds", setTo(&options.seeds),
         "Only the seeds listed, one a line as printed; - is stdin")
      ->type_name("FILE")
      ->group("Input");
  addThreadsOption(&app, &options.threads);
  addDeviceOption(&app, &options.device, true);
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
  SearchInput input;
  std::vector<uint64_t> list; // with --seeds, the seeds to test
  try {
    // Before anything is read or written: the results may not replace a file
    // they are read from.
    refuseOutputOverInput(kProgram,
                          {{"--blocks", options.search.blocks.value},
                           {"--seeds", options.seeds.value}},
                          {standardOutput()});
    std::vector<std::string> warnings;
    input = resolveSearch(options.search, SEEDSIFT_U64(SEEDSIFT_FIRST_SEED),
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
    return plan(options, input);
  }
  if (options.estimate) {
    return estimate(options, input);
  }
  return search(options, input, list);
}
