// The estimate as a person reads it: the seeds searched, the rate and the
// seeds it lets through, the search's time here, and a verdict. One line is
// for scripts: "rate: R".
#pragma once

#include "lib/estimate/estimate.hpp"
#include "lib/reader/seed_space.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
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
  // Both speeds are this machine's idle (see measureSpeed); the share of the
  // cores' time other work took while they were measured.
  double busy = 0;
  unsigned slots;      // job slots of a sweep; 0: not asked
  const char *target;  // the instruction set the search runs on
  SeedSpace seedSpace; // of the seeds searched
  std::vector<EngineSpeed> devices = {}; // measured beside the CPU
  // The misread check: the blocks the search lets a seed get wrong, the rate
  // with one more allowed (none when it was not estimated; an exact one is
  // not compared), and the places of the blocks most likely misread, most
  // likely first.
  std::size_t mismatches = 0;
  std::optional<RateEstimate> oneMore = {};
  std::vector<std::string> likeliest = {};
};

// Seeds a table of thousands of blocks still cannot tell apart: such a table
// pins down only about 46 bits of a seed's floor factory (the rest reach the
// floor through carries alone, and one pair of bits cancels).
constexpr double kFloorBits = 46;

// How far below 2^-kFloorBits a rate must fall to be taken for a table no
// floor gives: four more bits, a factor of 16 below what the longest tables
// measured reach.
constexpr double kImplausibleBits = 4;

// How many times more seeds a table lets through with one more block allowed
// wrong, at most, before it is taken for a table with a misread block. A
// misread block contradicts its neighbours, so that allowing one block wrong
// lets through the seeds whose floor has the block as it is (millions of
// times more, on grids of 100 to 200 cells); on a table read right it lets
// through the seeds that get one of its many blocks wrong by chance, a few
// to a few hundred times more (docs/estimate.md has the measurements).
constexpr double kMisreadRise = 1e4;

// Whether a table whose rate is `asWritten` with the disagreements a search
// allows, and `oneMore` with one more, probably holds a misread block: the
// rate rises more than kMisreadRise times. An exact rate tells nothing.
bool probablyMisread(const RateEstimate &asWritten,
                     const RateEstimate &oneMore);

// The verdict on the seeds a table of match rate `rate` lets through among
// `seeds`; `space`: a generator's seeds (lcg48) are not a range a person
// could narrow.
std::string estimateVerdict(double seeds, double rate, SeedSpace space);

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
