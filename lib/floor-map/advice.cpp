#include "lib/floor-map/advice.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <thread>
#include <tuple>

namespace seedsift {

namespace {

// Runs `work(part, first, last)` over 0..count cut into `parts` parts, one a
// thread.
template <typename Work>
void onThreads(size_t count, size_t parts, const Work &work) {
  std::vector<std::thread> running;
  for (size_t part = 1; part < parts; ++part) {
    running.emplace_back(work, part, count * part / parts,
                         count * (part + 1) / parts);
  }
  work(size_t{0}, size_t{0}, count / parts);
  for (std::thread &thread : running) {
    thread.join();
  }
}

// The first output of Xoroshiro128++ from (s0, s1), its top 24 bits.
inline uint64_t firstDraw(uint64_t s0, uint64_t s1) {
  return (std::rotl(s0 + s1, 17) + s0) >> 40;
}

// The bits of 64 candidates from `factories` at a block: 1 where the draw
// gives bedrock.
inline uint64_t drawWord(const uint64_t *s0, const uint64_t *s1,
                         BlockDraw draw) {
  uint64_t word = 0;
  for (unsigned j = 0; j < 64; ++j) {
    word |= uint64_t{firstDraw(s0[j] ^ draw.hash, s1[j]) < draw.threshold} << j;
  }
  return word;
}

// Candidates still alike on the blocks read so far: where they stand in the
// rows' words, and which bits of those words they are.
struct AlikeClass {
  size_t size = 0;
  std::vector<uint32_t> word;
  std::vector<uint64_t> mask;
};

// The candidates of the class with bedrock at the block whose row is `row`.
size_t bedrockIn(const AlikeClass &alike, const uint64_t *row) {
  size_t count = 0;
  for (size_t i = 0; i < alike.word.size(); ++i) {
    count +=
        static_cast<size_t>(std::popcount(alike.mask[i] & row[alike.word[i]]));
  }
  return count;
}

// The sum over the classes of the squares of the parts a block cuts them
// into.
uint64_t squaresAfter(const std::vector<AlikeClass> &classes,
                      const uint64_t *row) {
  uint64_t squares = 0;
  for (const AlikeClass &alike : classes) {
    const uint64_t bedrock = bedrockIn(alike, row);
    const uint64_t other = alike.size - bedrock;
    squares += bedrock * bedrock + other * other;
  }
  return squares;
}

// The class's part with (`bedrock` true) or without bedrock at `row`.
AlikeClass partOf(const AlikeClass &alike, const uint64_t *row, bool bedrock) {
  AlikeClass part;
  for (size_t i = 0; i < alike.word.size(); ++i) {
    const uint64_t word = row[alike.word[i]];
    const uint64_t mask = alike.mask[i] & (bedrock ? word : ~word);
    if (mask != 0) {
      part.word.push_back(alike.word[i]);
      part.mask.push_back(mask);
      part.size += static_cast<size_t>(std::popcount(mask));
    }
  }
  return part;
}

// Every candidate in one class.
AlikeClass allCandidates(const CandidateFloors &floors) {
  AlikeClass all;
  all.size = floors.candidates;
  for (size_t w = 0; w < floors.words; ++w) {
    const size_t left = floors.candidates - 64 * w;
    all.word.push_back(static_cast<uint32_t>(w));
    all.mask.push_back(left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1);
  }
  return all;
}

// A block's rank as a choice: fewer squares first, then nearer, then
// earlier.
using Rank = std::tuple<uint64_t, uint64_t, size_t>;

// The best block to read next for `classes`, skipping those in `taken`.
Rank bestBlock(const CandidateFloors &floors,
               const std::vector<AlikeClass> &classes,
               const std::vector<uint64_t> &distance,
               const std::vector<bool> &taken, unsigned threads) {
  const size_t count = floors.blocks.size();
  std::vector<Rank> best(std::max<unsigned>(threads, 1),
                         Rank{UINT64_MAX, UINT64_MAX, count});
  onThreads(count, best.size(), [&](size_t part, size_t first, size_t last) {
    Rank found{UINT64_MAX, UINT64_MAX, count};
    for (size_t block = first; block < last; ++block) {
      if (!taken[block]) {
        found = std::min(found, Rank{squaresAfter(classes, floors.row(block)),
                                     distance[block], block});
      }
    }
    best[part] = found;
  });
  return *std::min_element(best.begin(), best.end());
}

// The blocks at which the candidates do not all agree.
std::vector<size_t> uncertainBlocks(const CandidateFloors &floors) {
  std::vector<size_t> uncertain;
  for (size_t block = 0; block < floors.blocks.size(); ++block) {
    size_t bedrock = 0;
    for (size_t w = 0; w < floors.words; ++w) {
      bedrock += static_cast<size_t>(std::popcount(floors.row(block)[w]));
    }
    if (bedrock != 0 && bedrock != floors.candidates) {
      uncertain.push_back(block);
    }
  }
  return uncertain;
}

// Groups of two or more candidates alike at every block.
std::vector<std::vector<size_t>> alikeGroups(const CandidateFloors &floors) {
  const std::vector<size_t> uncertain = uncertainBlocks(floors);
  std::vector<size_t> order(floors.candidates);
  std::iota(order.begin(), order.end(), size_t{0});
  // Candidates of different floors differ early in the blocks, unless they
  // are near-twins, whose uncertain blocks are few.
  const auto before = [&](size_t a, size_t b) {
    for (const size_t block : uncertain) {
      const bool bedrockA = floors.bedrock(block, a);
      const bool bedrockB = floors.bedrock(block, b);
      if (bedrockA != bedrockB) {
        return bedrockB;
      }
    }
    return a < b;
  };
  std::sort(order.begin(), order.end(), before);
  std::vector<std::vector<size_t>> groups;
  for (size_t at = 0; at < order.size();) {
    size_t end = at + 1;
    while (end < order.size() &&
           !std::any_of(uncertain.begin(), uncertain.end(), [&](size_t block) {
             return floors.bedrock(block, order[at]) !=
                    floors.bedrock(block, order[end]);
           })) {
      ++end;
    }
    if (end - at > 1) {
      groups.emplace_back(order.begin() + at, order.begin() + end);
    }
    at = end;
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

} // namespace

CandidateFloors drawCandidateFloors(const std::vector<Factory> &factories,
                                    const std::vector<BlockAt> &blocks,
                                    const std::vector<BlockDraw> &draws,
                                    unsigned threads) {
  CandidateFloors floors;
  floors.candidates = factories.size();
  floors.words = (factories.size() + 63) / 64;
  floors.blocks = blocks;
  floors.bits.assign(blocks.size() * floors.words, 0);
  // The factories' words apart, padded to whole words of candidates.
  std::vector<uint64_t> s0(floors.words * 64);
  std::vector<uint64_t> s1(floors.words * 64);
  for (size_t i = 0; i < factories.size(); ++i) {
    s0[i] = factories[i].s0;
    s1[i] = factories[i].s1;
  }
  const size_t left = factories.size() % 64;
  const uint64_t lastMask =
      left == 0 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
  onThreads(blocks.size(), std::max<unsigned>(threads, 1),
            [&](size_t, size_t first, size_t last) {
              for (size_t block = first; block < last; ++block) {
                uint64_t *row = floors.row(block);
                for (size_t w = 0; w < floors.words; ++w) {
                  row[w] = drawWord(&s0[64 * w], &s1[64 * w], draws[block]);
                }
                if (floors.words != 0) {
                  row[floors.words - 1] &= lastMask;
                }
              }
            });
  return floors;
}

ReadingPlan planReadings(const CandidateFloors &floors,
                         const std::vector<uint64_t> &distance, size_t most,
                         unsigned threads) {
  ReadingPlan plan;
  plan.alike = alikeGroups(floors);
  std::vector<AlikeClass> classes; // of two or more candidates
  size_t singles = 0;
  const auto keep = [&](AlikeClass part) {
    if (part.size > 1) {
      classes.push_back(std::move(part));
    } else {
      singles += part.size;
    }
  };
  keep(allCandidates(floors));
  std::vector<bool> taken(floors.blocks.size(), false);
  while (plan.steps.size() < most && !classes.empty()) {
    uint64_t now = 0;
    for (const AlikeClass &alike : classes) {
      now += uint64_t{alike.size} * alike.size;
    }
    const auto [squares, near, block] =
        bestBlock(floors, classes, distance, taken, threads);
    if (block == floors.blocks.size() || squares == now) {
      break; // no block tells any class apart
    }
    taken[block] = true;
    const size_t singlesBefore = singles;
    std::vector<AlikeClass> cut;
    cut.swap(classes);
    for (const AlikeClass &alike : cut) {
      keep(partOf(alike, floors.row(block), true));
      keep(partOf(alike, floors.row(block), false));
    }
    size_t bedrock = 0;
    for (size_t w = 0; w < floors.words; ++w) {
      bedrock += static_cast<size_t>(std::popcount(floors.row(block)[w]));
    }
    plan.steps.push_back(PlanStep{block, bedrock, floors.candidates - bedrock,
                                  static_cast<double>(squares + singlesBefore) /
                                      static_cast<double>(floors.candidates)});
  }
  return plan;
}

TwinSpread twinSpread(const CandidateFloors &floors) {
  TwinSpread spread;
  const std::vector<size_t> uncertain = uncertainBlocks(floors);
  spread.uncertain = uncertain.size();
  std::vector<size_t> differing(floors.words * 64, 0);
  for (const size_t block : uncertain) {
    const uint64_t *row = floors.row(block);
    size_t bedrock = 0;
    for (size_t w = 0; w < floors.words; ++w) {
      bedrock += static_cast<size_t>(std::popcount(row[w]));
    }
    // Bedrock is the most common answer: those without it differ.
    const bool common = 2 * bedrock >= floors.candidates;
    for (size_t w = 0; w < floors.words; ++w) {
      const uint64_t odd = common ? ~row[w] : row[w];
      for (unsigned j = 0; j < 64; ++j) {
        differing[64 * w + j] += (odd >> j) & 1;
      }
    }
  }
  differing.resize(floors.candidates);
  if (!differing.empty()) {
    const auto [least, most] =
        std::minmax_element(differing.begin(), differing.end());
    spread.least = *least;
    spread.most = *most;
  }
  return spread;
}

} // namespace seedsift
