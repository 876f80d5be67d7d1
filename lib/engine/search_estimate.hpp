// The estimate of a search as every front end makes it: the rate its table
// lets through, the misread check where the rate is not exact, and the
// search's speed on the CPU here, one core and the threads asked for. A
// device's speed is the caller's to add, since how a device that cannot be
// used is told differs from one front end to another.
#pragma once

#include "lib/engine/engine.hpp"
#include "lib/estimate/estimate.hpp"
#include "lib/estimate/report.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace seedsift {

// What the estimate says beyond the request's table, seeds and threads.
struct EstimateAsk {
  SeedSpace space;
  SeedRange range; // seeds, or indices of the space
  unsigned slots = 0;
  // Where row `r` of the table stands, as the verdict names a block likely
  // misread.
  std::function<std::string(std::size_t r)> place;
  // Set from any thread to stop the estimate (EstimateCancelled).
  const std::atomic<bool> *cancel = nullptr;
};

// Seeds a second of a short search of `request`'s table in its space on the
// CPU, on `threads` threads (that of this machine idle); `busy`, when given,
// is set to the share of the cores' time other work took meanwhile.
double cpuSpeed(SearchRequest request, unsigned threads,
                double *busy = nullptr);

// Estimates the search of `request` (a range of a space, with its table's
// mismatches) and measures its speed; `progress` is told what is being done.
// The facts have no device. Throws EstimateCancelled when ask.cancel is set.
EstimateFacts estimateSearch(const SearchRequest &request,
                             const EstimateAsk &ask,
                             const EstimateProgress &progress);

} // namespace seedsift
