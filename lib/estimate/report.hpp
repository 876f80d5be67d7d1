// The estimate as a person reads it: the seeds searched, the rate and the
// seeds it lets through, the search's time here, and a verdict. One line is
// for scripts: "rate: R".
#pragma once

#include "lib/estimate/estimate.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace seedsift {

// A search engine beside the CPU (a device) and its speed here.
struct EngineSpeed {
  std::string name;
  double speed; // seeds a second
};

struct EstimateFacts {
  std::string space;     // e.g. "seeds 0 to 99" or "lcg48 indices 0 to 99"
  std::string seedsText; // the number of seeds, exactly
  double seeds;          // the same, roughly
  RateEstimate rate;
  double coreSpeed;    // seeds a second on one core
  double threadsSpeed; // on `threads` threads
  unsigned threads;
  unsigned slots;     // job slots of a sweep; 0: not asked
  const char *target; // the instruction set the search runs on
  bool generated;     // the seeds are a generator's (the lcg48 space)
  std::vector<EngineSpeed> devices = {}; // measured beside the CPU
};

// Seeds a table of thousands of blocks still cannot tell apart: such a table
// pins down only about 46 bits of a seed's floor factory (the rest reach the
// floor through carries alone, and one pair of bits cancels).
constexpr double kFloorBits = 46;

// How far below 2^-kFloorBits a rate must fall to be taken for a table no
// floor gives: four more bits, a factor of 16 below what the longest tables
// measured reach.
constexpr double kImplausibleBits = 4;

// The verdict on the seeds a table of match rate `rate` lets through among
// `seeds`; `generated`: the seeds are a generator's, not a range a person
// could narrow.
std::string estimateVerdict(double seeds, double rate, bool generated);

// `seconds` as a person reads a duration: "40s", "12m05s", "3h20m",
// "5.2 days", "3.1e+04 years".
std::string durationText(double seconds);

// The cut a sweep of `seeds` seeds over `slots` job slots is advised, at
// `coreSpeed` seeds a second on one core: slices of about kSliceSeconds each,
// at least four a slot so that the last ones finish close together, at most
// kMostSlices, and never more slices than seeds.
constexpr double kSliceSeconds = 180;
constexpr uint64_t kMostSlices = 10000;
uint64_t advisedSlices(double seeds, double coreSpeed, uint64_t slots);

// The whole report, one fact a line.
std::string estimateReport(const EstimateFacts &facts);

} // namespace seedsift
