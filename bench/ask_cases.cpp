// How many blocks --ask and --advise's rounds of 10 read before the true
// seed is alone, over held-out cases: for each, a random true seed, a short
// table read off its floor (bedrock blocks at y = -60 and -61, where it is
// rarest, of a 32 x 32 area), the seeds of the range that agree with the
// table as the candidates, and every other block of the area (y = -60 to
// -63) answered from the true seed's floor. Prints a Markdown table, the
// median last; first the case of a 10-block table of seed 13377331 over
// the seeds 0 to 2^25 - 1. A plain program: ask_cases [CASES [SEED]].

#include "tests/support/under_test.hpp"

#include "lib/floor-map/candidate_floors.hpp"
#include "lib/floor-map/narrowing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace seedsift;

namespace {

constexpr int32_t kSide = 32;

unsigned threads() { return std::max(1u, std::thread::hardware_concurrency()); }

bool bedrockOf(uint64_t seed, BlockAt at) {
  return isBedrock({at.x, at.y, at.z}, floorFactory(seed)) != 0;
}

// The seeds of first to last that agree with the table, on every thread.
std::vector<uint64_t> agreeing(uint64_t first, uint64_t last,
                               const std::vector<TableRow> &rows) {
  const unsigned parts = threads();
  std::vector<std::vector<uint64_t>> found(parts);
  std::vector<std::thread> running;
  const uint64_t count = last - first + 1;
  for (unsigned part = 0; part < parts; ++part) {
    running.emplace_back([&, part] {
      for (uint64_t seed = first + count * part / parts;
           seed < first + count * (part + 1) / parts; ++seed) {
        if (agreesWithTable(seed, rows)) {
          found[part].push_back(seed);
        }
      }
    });
  }
  std::vector<uint64_t> seeds;
  for (unsigned part = 0; part < parts; ++part) {
    running[part].join();
    seeds.insert(seeds.end(), found[part].begin(), found[part].end());
  }
  return seeds;
}

// The area's blocks the table does not name, and how far each lies from
// the nearest of the table's blocks (squared, in half blocks).
struct Area {
  std::vector<BlockAt> blocks;
  std::vector<uint64_t> distance;
};

Area areaWithout(const std::vector<TableRow> &rows) {
  Area area;
  for (int32_t y = -60; y >= -63; --y) {
    for (int32_t z = 0; z < kSide; ++z) {
      for (int32_t x = 0; x < kSide; ++x) {
        uint64_t nearest = UINT64_MAX;
        for (const TableRow &row : rows) {
          const int64_t dx = 2 * (x - row.x), dy = 2 * (y - row.y),
                        dz = 2 * (z - row.z);
          nearest = std::min(nearest, uint64_t(dx * dx + dy * dy + dz * dz));
        }
        if (nearest != 0) {
          area.blocks.push_back(BlockAt{x, y, z});
          area.distance.push_back(nearest);
        }
      }
    }
  }
  return area;
}

struct Outcome {
  size_t read;   // blocks read
  size_t left;   // candidates left at the end
  size_t rounds; // plans made (for the advice)
};

Outcome ask(const std::vector<uint64_t> &seeds, uint64_t truth,
            const Area &area) {
  Narrowing narrowing(candidateFloors(seeds, area.blocks, threads()),
                      area.distance);
  while (narrowing.state() == Narrowing::State::asking) {
    narrowing.answer(bedrockOf(truth, narrowing.blocks()[narrowing.question()])
                         ? Answer::bedrock
                         : Answer::other);
  }
  return Outcome{narrowing.steps().size(), narrowing.left(), 0};
}

// Rounds of `--advise --top 10`, each plan's blocks all read before the
// candidates are tested against them.
Outcome adviseInRounds(std::vector<uint64_t> seeds, uint64_t truth, Area area) {
  Outcome outcome{0, seeds.size(), 0};
  while (seeds.size() > 1) {
    const ReadingPlan plan =
        planReadings(candidateFloors(seeds, area.blocks, threads()),
                     area.distance, 10, threads());
    if (plan.steps.empty()) {
      break;
    }
    ++outcome.rounds;
    std::vector<size_t> read;
    for (const PlanStep &step : plan.steps) {
      read.push_back(step.block);
    }
    outcome.read += read.size();
    std::erase_if(seeds, [&](uint64_t seed) {
      return std::any_of(read.begin(), read.end(), [&](size_t block) {
        return bedrockOf(seed, area.blocks[block]) !=
               bedrockOf(truth, area.blocks[block]);
      });
    });
    Area rest;
    for (size_t block = 0; block < area.blocks.size(); ++block) {
      if (std::find(read.begin(), read.end(), block) == read.end()) {
        rest.blocks.push_back(area.blocks[block]);
        rest.distance.push_back(area.distance[block]);
      }
    }
    area = std::move(rest);
  }
  outcome.left = seeds.size();
  return outcome;
}

struct Row {
  std::string name;
  uint64_t truth;
  size_t candidates;
  Outcome asked;
  Outcome advised;
};

Row measure(const std::string &name, uint64_t truth, uint64_t last,
            const std::vector<TableRow> &rows) {
  const std::vector<uint64_t> seeds = agreeing(0, last, rows);
  const Area area = areaWithout(rows);
  return Row{name, truth, seeds.size(), ask(seeds, truth, area),
             adviseInRounds(seeds, truth, area)};
}

std::string outcomeText(const Outcome &outcome) {
  std::string text = std::to_string(outcome.read);
  if (outcome.rounds != 0) {
    text += " (" + std::to_string(outcome.rounds) + ")";
  }
  if (outcome.left > 1) {
    text += ", " + std::to_string(outcome.left) + " alike";
  }
  return text;
}

void print(const Row &row) {
  std::printf("| %s | %llu | %zu | %.1f | %s | %s |\n", row.name.c_str(),
              static_cast<unsigned long long>(row.truth), row.candidates,
              std::log2(double(row.candidates)) + 2,
              outcomeText(row.asked).c_str(), outcomeText(row.advised).c_str());
  std::fflush(stdout);
}

template <typename Value> double median(std::vector<Value> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? double(values[n / 2])
                    : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

// Ten bedrock blocks of the true seed's floor, drawn at random from y = -60
// and -61 of the area.
std::vector<TableRow> shortTable(uint64_t truth, std::mt19937_64 &random) {
  std::vector<TableRow> rows;
  while (rows.size() < 10) {
    const BlockAt at{int32_t(random() % kSide), int32_t(-60 - random() % 2),
                     int32_t(random() % kSide)};
    const bool taken = std::any_of(rows.begin(), rows.end(), [&](auto &r) {
      return r.x == at.x && r.y == at.y && r.z == at.z;
    });
    if (!taken && bedrockOf(truth, at)) {
      rows.push_back(TableRow{at.x, at.y, at.z, 1, rows.size() + 1});
    }
  }
  return rows;
}

} // namespace

int main(int argc, char **argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 20;
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 25);
  std::printf("| case | true seed | candidates | log2(candidates) + 2 | "
              "--ask: blocks read | --advise, rounds of 10: blocks read "
              "(rounds) |\n|---|---|---|---|---|---|\n");
  const std::vector<TableRow> example = {
      {18, -61, 26, 1, 1}, {28, -61, 6, 1, 2},  {31, -61, 31, 1, 3},
      {2, -60, 5, 1, 4},   {26, -61, 0, 1, 5},  {19, -61, 4, 1, 6},
      {26, -60, 8, 1, 7},  {27, -61, 15, 1, 8}, {17, -61, 14, 1, 9},
      {30, -60, 19, 1, 10}};
  print(measure("13377331, seeds to 2^25 - 1", 13377331, (1u << 25) - 1,
                example));
  std::vector<Row> rows;
  for (int k = 1; k <= cases; ++k) {
    const uint64_t truth = random() % (1u << 24);
    rows.push_back(measure(std::to_string(k), truth, (1u << 24) - 1,
                           shortTable(truth, random)));
    print(rows.back());
  }
  std::vector<double> bound, asked, advised;
  for (const Row &row : rows) {
    bound.push_back(std::log2(double(row.candidates)) + 2);
    asked.push_back(double(row.asked.read));
    advised.push_back(double(row.advised.read));
  }
  std::printf("| median | | | %.1f | %.1f | %.1f |\n", median(bound),
              median(asked), median(advised));
  return 0;
}
