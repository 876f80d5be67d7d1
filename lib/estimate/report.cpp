#include "lib/estimate/report.hpp"

#include "lib/reader/known_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace seedsift {
namespace {

std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A count of seeds: whole below a million, else in e-notation.
std::string amount(double value) {
  return value < 1e6 ? format("%.3g", value) : format("%.2e", value);
}

// The share by which a block cuts the rate at best: bedrock at y = -60, or
// no bedrock at y = -63, is the answer of one seed in five.
constexpr double kBestBlockCut = 5;

// Fewer seeds than this let through single the world's seed out.
constexpr double kSingledOut = 0.1;

std::string howSure(const RateEstimate &rate) {
  switch (rate.method) {
  case RateMethod::exact:
    return rate.rate == 0 ? "exact: a block is expected to be what its "
                            "height never gives"
                          : "exact: every block is what its height always "
                            "gives";
  case RateMethod::counted:
    return counted(rate.matches, "match", "matches") + " counted among " +
           counted(rate.seeds, "seed", "seeds") + "; 95 % between " +
           format("%.2g", rate.low) + " and " + format("%.2g", rate.high);
  case RateMethod::splitting:
    return "estimated by splitting (" +
           counted(rate.matches, "match", "matches") + " among " +
           counted(rate.seeds, "seed", "seeds") + " counted first); " +
           counted(rate.runs, "run", "runs") + " gave " +
           format("%.2g", rate.low) + " to " + format("%.2g", rate.high);
  }
  return "";
}

// Neighbouring blocks of one floor agree so much that no table read off a
// real floor lets through much less than 2^-46 of all seeds.
bool implausible(double rate) {
  return rate < std::pow(2.0, -kFloorBits - kImplausibleBits);
}

// Whether two rates can be compared: neither is exact (0, or 1 when no more
// rows than those allowed wrong can go wrong).
bool bothEstimated(const RateEstimate &a, const RateEstimate &b) {
  return a.method != RateMethod::exact && b.method != RateMethod::exact;
}

// "none" for 0 blocks wrong, else "at most K".
std::string wrongText(std::size_t blocks) {
  return blocks == 0 ? "none" : "at most " + std::to_string(blocks);
}

// The misread check as a line: the share of seeds with one more block wrong,
// and how many times the rate that is.
std::string misreadCheck(const EstimateFacts &facts) {
  const std::size_t more = facts.mismatches + 1;
  return format("%.3g", facts.oneMore->rate) + " of seeds get " +
         wrongText(more) + (more == 1 ? " block" : " blocks") + " wrong, " +
         format("%.3g", facts.oneMore->rate / facts.rate.rate) +
         " times as many as get " + wrongText(facts.mismatches) +
         "; a misread block shows as more than " +
         format("%.0f", kMisreadRise) + " times";
}

// The verdict on a table that probably holds a misread block: by how much one
// more block wrong raises the rate, the blocks to read again, and what a
// search that allows one more would let through.
std::string misreadVerdict(const EstimateFacts &facts) {
  const std::string more = std::to_string(facts.mismatches + 1);
  std::string text =
      "a block is probably misread: allowing one more block wrong lets " +
      format("%.2g", facts.oneMore->rate / facts.rate.rate) +
      " times as many seeds through, where a table read right lets at most "
      "about " +
      format("%.0f", kMisreadRise) + " times as many. ";
  const std::size_t named = facts.likeliest.size();
  for (std::size_t i = 0; i < named; ++i) {
    text += (i == 0 ? "Likeliest first: " : ", ") + facts.likeliest[i];
  }
  text += named == 0   ? "Read the table again"
          : named == 1 ? ". Read that block again"
                       : ". Read those blocks again";
  text += ", or search with --mismatches " + more +
          " and check what it finds with seedsift-floor --blocks (about " +
          amount(facts.seeds * facts.oneMore->rate) +
          " seeds of this space pass with " + more + " wrong). ";
  // The verdict on the table as written would say again that a block is
  // misread.
  return text +
         (implausible(facts.rate.rate)
              ? "As written, the table's rate is far below what any "
                "floor gives"
              : "As written: " + estimateVerdict(facts.seeds, facts.rate.rate,
                                                 facts.seedSpace));
}

} // namespace

bool probablyMisread(const RateEstimate &asWritten,
                     const RateEstimate &oneMore) {
  return bothEstimated(asWritten, oneMore) &&
         oneMore.rate > kMisreadRise * asWritten.rate;
}

std::string estimateVerdict(double seeds, double rate, SeedSpace space) {
  const double expected = seeds * rate;
  if (rate == 0) {
    return "no seed can match this table";
  }
  // A rate far below what any floor gives is a table no floor gives, most
  // often one misread block.
  if (implausible(rate)) {
    return "implausible: a rate of " + format("%.2g", rate) +
           " is far below what any floor gives (about 2^-46), so a block is "
           "probably misread; search with --mismatches 1 and check what it "
           "finds with seedsift-floor --blocks";
  }
  if (expected < kSingledOut / 10) {
    return "singles the seed out: no other seed is expected to match";
  }
  if (expected <= 1) {
    return "probably singles the seed out, but another seed matches with "
           "a chance of about " +
           format("%.2g", expected);
  }
  std::string text = "more than one seed expected: about " + amount(expected) +
                     " seeds match by chance";
  const double atBest = seeds * std::pow(2.0, -kFloorBits);
  if (atBest >= 1) {
    // A seed that came from a 48-bit generator is one of 2^48.
    const std::string lcg48 =
        seeds > std::pow(2.0, 48)
            ? ", or --space lcg48 if it came from a 48-bit generator"
            : "";
    text += ". This space is beyond what a floor can single out: even "
            "thousands of blocks pin down only about 46 bits of a "
            "seed's floor, so about " +
            amount(atBest) + " seeds here share any such table. ";
    // A generator's seed lies in no narrower range: the candidates are
    // told apart by more blocks, tested against them alone.
    return text + (space == SeedSpace::lcg48
                       ? "Save the candidates the search prints, read "
                         "more blocks off the floor and test the "
                         "candidates alone against them (--seeds "
                         "FILE), until one is left"
                       : "Search a smaller space: a range the seed is "
                         "known to lie in" +
                             lcg48);
  }
  const double cut = expected / kSingledOut;
  const auto blocks =
      static_cast<long>(std::ceil(std::log(cut) / std::log(kBestBlockCut)));
  return text + ". To single the seed out the rate must fall " + amount(cut) +
         " times: add at least " + std::to_string(blocks) +
         " more blocks, the rarest answers first (bedrock at y = -60, no "
         "bedrock at y = -63), and estimate again: each cuts the rate by 5 "
         "at best, and blocks of one floor are correlated, so often much "
         "less. Or search a smaller range";
}

std::string durationText(double seconds) {
  if (seconds < 60) {
    return format("%.0fs", std::ceil(seconds));
  }
  const auto s = static_cast<unsigned long long>(seconds);
  char text[64];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%llum%02llus", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lluh%02llum", s / 3600, s % 3600 / 60);
  } else if (seconds < 365.25 * 86400) {
    return format("%.1f days", seconds / 86400);
  } else {
    return format("%.2g years", seconds / (365.25 * 86400));
  }
  return text;
}

namespace {

// Other work's share of the cores below which a measurement is not said to
// have been made on a busy machine.
constexpr double kBusyShown = 0.1;

std::string threadsText(unsigned threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// Said after the speeds when the machine was busy while they were measured.
std::string busyText(double busy) {
  if (busy < kBusyShown) {
    return "";
  }
  return ", from CPU time: other work took " + format("%.0f", 100 * busy) +
         " % of the cores while measuring, and the times below are this "
         "machine's idle";
}

} // namespace

uint64_t advisedSlices(double seeds, double coreSpeed, uint64_t slots) {
  const double bySpeed = std::ceil(seeds / (kSliceSeconds * coreSpeed));
  const double wanted =
      std::clamp(std::max(bySpeed, 4.0 * static_cast<double>(slots)), 1.0,
                 static_cast<double>(kMostSlices));
  return static_cast<uint64_t>(std::min(wanted, seeds));
}

std::string estimateReport(const EstimateFacts &facts) {
  const double expected = facts.seeds * facts.rate.rate;
  std::string text = "space: " + facts.space + "\n";
  text += "seeds: " + facts.seedsText + "\n";
  text += "rate: " + format("%.3g", facts.rate.rate) + "\n";
  text += "how sure: " + howSure(facts.rate) + "\n";
  text += "expected matches: " + amount(expected) + "\n";
  const bool checked =
      facts.oneMore.has_value() && bothEstimated(facts.rate, *facts.oneMore);
  if (checked) {
    text += "misread check: " + misreadCheck(facts) + "\n";
  }
  text += "speed: " + format("%.3g", facts.coreSpeed) +
          " seeds/s on one core, " + format("%.3g", facts.threadsSpeed) +
          " on " + threadsText(facts.threads) + " (" + facts.target + ")" +
          busyText(facts.busy) + "\n";
  text += "search time: " + durationText(facts.seeds / facts.coreSpeed) +
          " on one core, " + durationText(facts.seeds / facts.threadsSpeed) +
          " on " + threadsText(facts.threads);
  if (facts.slots != 0) {
    text += ", " + durationText(facts.seeds / (facts.coreSpeed * facts.slots)) +
            " on " + std::to_string(facts.slots) +
            " job slots of this machine's speed";
  }
  // The fastest engine: the threads, or a device.
  std::string fastest = threadsText(facts.threads) + " of this machine's CPU";
  double fastestSpeed = facts.threadsSpeed;
  for (const EngineSpeed &device : facts.devices) {
    text += "\nsearch time on " + device.name + ": " +
            durationText(facts.seeds / device.speed) + " (" +
            format("%.3g", device.speed) + " seeds/s)";
    if (device.speed > fastestSpeed) {
      fastest = device.name;
      fastestSpeed = device.speed;
    }
  }
  text +=
      "\nverdict: " +
      (checked && probablyMisread(facts.rate, *facts.oneMore)
           ? misreadVerdict(facts)
           : estimateVerdict(facts.seeds, facts.rate.rate, facts.seedSpace));
  if (!facts.devices.empty()) {
    text += ". Fastest here: " + fastest + ", " +
            durationText(facts.seeds / fastestSpeed);
  }
  return text + "\n";
}

} // namespace seedsift
