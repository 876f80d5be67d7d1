/*
 * Builds the facts of a search estimate: the rate the table's judged rows let through, a misread
 * check with one more mismatch allowed where that rate is not exact, and the CPU's measured speed
 * on one thread and on the requested threads. Progress text goes through `say`, which does nothing
 * without a callback.
 */
#include "lib/engine/search_estimate.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace seedsift {

namespace {

// Seconds a short search on the CPU runs to measure its speed.
constexpr double kCpuCalibration = 0.25;

// Blocks named as the likeliest misread, at most.
constexpr std::size_t kLikeliestShown = 4;

} // namespace

// The request is taken by value, so setting its threads leaves the caller's untouched; the CPU
// engine is used whatever device the request names.
double cpuSpeed(SearchRequest request, unsigned threads, double *busy) {
  request.threads = threads;
  return cpuEngine()->measureSpeed(request, kCpuCalibration, busy);
}

EstimateFacts estimateSearch(const SearchRequest &request,
                             const EstimateAsk &ask,
                             const EstimateProgress &progress) {
  const auto say = [&progress](const std::string &what) {
    if (progress) {
      progress(what);
    }
  };
  // The request must carry a table; it is dereferenced without a check.
  const SearchTable &table = *request.table;
  const unsigned threads = request.threads;
  EstimateOptions options;
  options.threads = threads;
  options.mismatches = table.mismatches;
  options.cancel = ask.cancel;
  const RateEstimate rate = estimateRate(table.judged, options, say);
  // The misread check, where the rate is not exact.
  std::optional<RateEstimate> oneMore;
  std::vector<std::string> likeliest;
  // An exact rate needs no check; otherwise the rows most often failed, at most kLikeliestShown,
  // are named through ask.place.
  if (rate.method != RateMethod::exact) {
    oneMore =
        oneMoreWrong(table.rows, options, [&say](const std::string &what) {
          say("misread check: " + what);
        });
    for (const std::size_t r : likeliestWrong(*oneMore, kLikeliestShown)) {
      likeliest.push_back(ask.place(r));
    }
  }
  say("measuring the search's speed");
  double busy = 0;
  // Only this single-thread run reports `busy`; with one thread, its speed also serves as the
  // threads' speed.
  const double coreSpeed = cpuSpeed(request, 1, &busy);
  const double threadsSpeed =
      threads > 1 ? cpuSpeed(request, threads) : coreSpeed;
  const SeedRange &range = ask.range;
  const std::string bounds =
      seedText(range, range.first) + " to " + seedText(range, range.last);
  // An lcg48 range holds indices of the space, any other holds seeds themselves.
  return EstimateFacts{.space = ask.space == SeedSpace::lcg48
                                    ? "lcg48, indices " + bounds
                                    : "seeds " + bounds,
                       .seedsText = seedCountText(range),
                       .seeds = static_cast<double>(seedCount(range)),
                       .rate = rate,
                       .coreSpeed = coreSpeed,
                       .threadsSpeed = threadsSpeed,
                       .threads = threads,
                       .busy = busy,
                       .slots = ask.slots,
                       .target = findMatchesTarget(),
                       .seedSpace = ask.space,
                       .mismatches = table.mismatches,
                       .oneMore = std::move(oneMore),
                       .likeliest = std::move(likeliest)};
}

} // namespace seedsift
