#include "lib/floor-map/advice.hpp"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <bit>
#include <numeric>
#include <random>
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

// The bits of 64 candidates from `factories` at a block: 1 where the draw
// gives bedrock.
[[gnu::always_inline]] inline uint64_t
drawWord(const uint64_t *s0, const uint64_t *s1, BlockDraw draw) {
  // Drawn apart from packed, so that the draws take whole vectors.
  uint64_t bedrock[64];
  for (unsigned j = 0; j < 64; ++j) {
    bedrock[j] =
        world::drawAt({s0[j], s1[j]}, draw.hash) < draw.threshold ? 1 : 0;
  }
  uint64_t word = 0;
  for (unsigned j = 0; j < 64; ++j) {
    word |= bedrock[j] << j;
  }
  return word;
}

// The rows of blocks `first` to `last`, `words` words each, into `bits`.
void drawRows(const uint64_t *s0, const uint64_t *s1, size_t words,
              const BlockDraw *draws, size_t first, size_t last,
              uint64_t *bits) {
  for (size_t block = first; block < last; ++block) {
    for (size_t w = 0; w < words; ++w) {
      bits[block * words + w] =
          drawWord(&s0[64 * w], &s1[64 * w], draws[block]);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool hasVectorDraws() { return __builtin_cpu_supports("avx2") != 0; }

// The same with AVX2, which draws four candidates at a time.
__attribute__((target("avx2"))) void
drawRowsByVector(const uint64_t *s0, const uint64_t *s1, size_t words,
                 const BlockDraw *draws, size_t first, size_t last,
                 uint64_t *bits) {
  for (size_t block = first; block < last; ++block) {
    for (size_t w = 0; w < words; ++w) {
      bits[block * words + w] =
          drawWord(&s0[64 * w], &s1[64 * w], draws[block]);
    }
  }
}
#else
bool hasVectorDraws() { return false; }

void drawRowsByVector(const uint64_t *s0, const uint64_t *s1, size_t words,
                      const BlockDraw *draws, size_t first, size_t last,
                      uint64_t *bits) {
  drawRows(s0, s1, words, draws, first, last, bits);
}
#endif

// Every byte packed by every mask: kPacked[mask][value] holds the bits of
// `value` where `mask` is 1, from bit 0 up.
struct PackTable {
  uint8_t packed[256][256];

  PackTable() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      for (unsigned value = 0; value < 256; ++value) {
        unsigned bits = 0;
        unsigned at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
          if ((mask >> bit & 1) != 0) {
            bits |= (value >> bit & 1) << at++;
          }
        }
        packed[mask][value] = static_cast<uint8_t>(bits);
      }
    }
  }
};

const PackTable kPack;

// A mask of a word, ready to pack many words by: each byte's mask and where
// its bits go.
struct PackedMask {
  uint8_t mask[8];
  uint8_t at[8];
  unsigned count = 0; // bits the mask keeps

  explicit PackedMask(uint64_t wordMask) {
    for (unsigned byte = 0; byte < 8; ++byte) {
      mask[byte] = static_cast<uint8_t>(wordMask >> (8 * byte));
      at[byte] = static_cast<uint8_t>(count);
      count += static_cast<unsigned>(std::popcount(mask[byte]));
    }
  }

  // The bits of `value` the mask keeps, from bit 0 up.
  uint64_t operator()(uint64_t value) const {
    uint64_t bits = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      bits |= uint64_t{kPack.packed[mask[byte]][value >> (8 * byte) & 0xFF]}
              << at[byte];
    }
    return bits;
  }
};

// Bits [first, end) of a word of a row: the mask of word `word`.
uint64_t spanMask(size_t word, size_t first, size_t end) {
  const size_t low = std::max(first, 64 * word) - 64 * word;
  const size_t high = std::min(end, 64 * word + 64) - 64 * word;
  const uint64_t below = high == 64 ? ~uint64_t{0} : (uint64_t{1} << high) - 1;
  return below & ~((uint64_t{1} << low) - 1);
}

// The 1 bits of `row` from bit `first` up to `end`.
[[gnu::always_inline]] inline size_t countBits(const uint64_t *row,
                                               size_t first, size_t end) {
  size_t count = 0;
  for (size_t word = first / 64; word * 64 < end; ++word) {
    count += static_cast<size_t>(
        std::popcount(row[word] & spanMask(word, first, end)));
  }
  return count;
}

// Writes the low `count` bits of `value` into `row` from bit `at` on.
void putBits(uint64_t *row, size_t at, uint64_t value, unsigned count) {
  if (count == 0) {
    return;
  }
  const size_t word = at / 64;
  const unsigned shift = at % 64;
  const uint64_t mask = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  row[word] = (row[word] & ~(mask << shift)) | (value << shift);
  if (shift + count > 64) {
    const uint64_t high = mask >> (64 - shift);
    row[word + 1] = (row[word + 1] & ~high) | (value >> (64 - shift));
  }
}

// A class of two or more candidates still alike on the blocks read so far:
// after each read the candidates are reordered so that each class is one
// run of bits of every row.
struct Run {
  size_t first;
  size_t end;
  size_t size() const { return end - first; }
};

// The candidates' floors at the blocks that still tell some class apart,
// the candidates in class order.
struct ClassFloors {
  size_t candidates = 0;
  size_t words = 0;
  std::vector<size_t> blocks; // the rows' blocks in CandidateFloors
  std::vector<uint64_t> bits;
  std::vector<Run> runs;

  const uint64_t *row(size_t r) const { return bits.data() + r * words; }
  uint64_t *row(size_t r) { return bits.data() + r * words; }

  // The sum over the runs of the squares of the parts row `r` cuts them
  // into.
  [[gnu::always_inline]] uint64_t squaresAfter(size_t r) const {
    uint64_t squares = 0;
    for (const Run &run : runs) {
      const uint64_t bedrock = countBits(row(r), run.first, run.end);
      const uint64_t other = run.size() - bedrock;
      squares += bedrock * bedrock + other * other;
    }
    return squares;
  }

  uint64_t squaresNow() const {
    uint64_t squares = 0;
    for (const Run &run : runs) {
      squares += uint64_t{run.size()} * run.size();
    }
    return squares;
  }
};

// One word of one run, as a cut moves it: the bits the split puts first go
// to `ones`, the others to `zeros`.
struct Piece {
  size_t word;
  uint64_t takeMask;
  uint64_t leaveMask;
  PackedMask take;
  PackedMask leave;
  size_t ones;
  size_t zeros;
};

// Rows `first` to `last` cut by the pieces, packed by table.
void cutRowsByTable(ClassFloors *floors, const std::vector<Piece> &pieces,
                    size_t first, size_t last) {
  std::vector<uint64_t> before(floors->words);
  for (size_t r = first; r < last; ++r) {
    uint64_t *row = floors->row(r);
    std::copy(row, row + floors->words, before.begin());
    for (const Piece &piece : pieces) {
      const uint64_t word = before[piece.word];
      putBits(row, piece.ones, piece.take(word), piece.take.count);
      putBits(row, piece.zeros, piece.leave(word), piece.leave.count);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool hasBitExtract() { return __builtin_cpu_supports("bmi2") != 0; }

// The same, packed by the processor's bit-extract instruction (BMI2).
__attribute__((target("bmi2"))) void
cutRowsByInstruction(ClassFloors *floors, const std::vector<Piece> &pieces,
                     size_t first, size_t last) {
  std::vector<uint64_t> before(floors->words);
  for (size_t r = first; r < last; ++r) {
    uint64_t *row = floors->row(r);
    std::copy(row, row + floors->words, before.begin());
    for (const Piece &piece : pieces) {
      const uint64_t word = before[piece.word];
      putBits(row, piece.ones, _pext_u64(word, piece.takeMask),
              piece.take.count);
      putBits(row, piece.zeros, _pext_u64(word, piece.leaveMask),
              piece.leave.count);
    }
  }
}
#else
bool hasBitExtract() { return false; }

void cutRowsByInstruction(ClassFloors *floors, const std::vector<Piece> &pieces,
                          size_t first, size_t last) {
  cutRowsByTable(floors, pieces, first, last);
}
#endif

// Reorders the candidates of each run of every row of `floors` so that those
// with a 1 in `split` come first, each part in its earlier order, and cuts
// the runs in two.
void cutRuns(ClassFloors *floors, const std::vector<uint64_t> &split,
             unsigned threads, Instructions instructions) {
  std::vector<Piece> pieces;
  std::vector<Run> runs;
  for (const Run &run : floors->runs) {
    size_t ones = run.first;
    size_t zeros = run.first + countBits(split.data(), run.first, run.end);
    for (const Run part : {Run{run.first, zeros}, Run{zeros, run.end}}) {
      if (part.size() > 1) {
        runs.push_back(part);
      }
    }
    for (size_t w = run.first / 64; w * 64 < run.end; ++w) {
      const uint64_t span = spanMask(w, run.first, run.end);
      const uint64_t take = split[w] & span;
      const uint64_t leave = ~split[w] & span;
      pieces.push_back(Piece{w, take, leave, PackedMask(take),
                             PackedMask(leave), ones, zeros});
      ones += pieces.back().take.count;
      zeros += pieces.back().leave.count;
    }
  }
  const bool byInstruction =
      instructions == Instructions::fastest && hasBitExtract();
  onThreads(floors->blocks.size(), std::max<unsigned>(threads, 1),
            [&](size_t, size_t first, size_t last) {
              if (byInstruction) {
                cutRowsByInstruction(floors, pieces, first, last);
              } else {
                cutRowsByTable(floors, pieces, first, last);
              }
            });
  floors->runs = std::move(runs);
}

// The squares after each row from `first` to `last`.
void scoreRows(const ClassFloors &classes, size_t first, size_t last,
               std::vector<uint64_t> *squares) {
  for (size_t r = first; r < last; ++r) {
    (*squares)[r] = classes.squaresAfter(r);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool hasBitCount() { return __builtin_cpu_supports("popcnt") != 0; }

// The same, counted by the processor's bit-count instruction.
__attribute__((target("popcnt"))) void
scoreRowsByInstruction(const ClassFloors &classes, size_t first, size_t last,
                       std::vector<uint64_t> *squares) {
  for (size_t r = first; r < last; ++r) {
    (*squares)[r] = classes.squaresAfter(r);
  }
}
#else
bool hasBitCount() { return false; }

void scoreRowsByInstruction(const ClassFloors &classes, size_t first,
                            size_t last, std::vector<uint64_t> *squares) {
  scoreRows(classes, first, last, squares);
}
#endif

// The 1 bits of `words` words.
size_t wordBits(const uint64_t *words, size_t count) {
  size_t bits = 0;
  for (size_t w = 0; w < count; ++w) {
    bits += static_cast<size_t>(std::popcount(words[w]));
  }
  return bits;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, counted by the processor's bit-count instruction.
__attribute__((target("popcnt"))) size_t
wordBitsByInstruction(const uint64_t *words, size_t count) {
  size_t bits = 0;
  for (size_t w = 0; w < count; ++w) {
    bits += static_cast<size_t>(std::popcount(words[w]));
  }
  return bits;
}
#else
size_t wordBitsByInstruction(const uint64_t *words, size_t count) {
  return wordBits(words, count);
}
#endif

// The candidates with bedrock at `block`.
size_t rowBedrock(const CandidateFloors &floors, size_t block) {
  return hasBitCount() ? wordBitsByInstruction(floors.row(block), floors.words)
                       : wordBits(floors.row(block), floors.words);
}

// Keeps the rows for which `keep(r)` holds.
template <typename Keep> void keepRows(ClassFloors *floors, const Keep &keep) {
  size_t kept = 0;
  for (size_t r = 0; r < floors->blocks.size(); ++r) {
    if (keep(r)) {
      if (kept != r) {
        std::copy(floors->row(r), floors->row(r) + floors->words,
                  floors->row(kept));
        floors->blocks[kept] = floors->blocks[r];
      }
      ++kept;
    }
  }
  floors->blocks.resize(kept);
  floors->bits.resize(kept * floors->words);
}

// A block's rank as a choice: fewer squares first, then nearer, then
// earlier.
using Rank = std::tuple<uint64_t, uint64_t, size_t>;

// The blocks at which the candidates do not all agree.
std::vector<size_t> uncertainBlocks(const CandidateFloors &floors) {
  std::vector<size_t> uncertain;
  for (size_t block = 0; block < floors.blocks.size(); ++block) {
    const size_t bedrock = rowBedrock(floors, block);
    if (bedrock != 0 && bedrock != floors.candidates) {
      uncertain.push_back(block);
    }
  }
  return uncertain;
}

// The candidates' column hashes: each the XOR of the keys of the rows where
// the candidate has bedrock, words `first` to `last` of `rows`.
void hashColumns(const std::vector<const uint64_t *> &rows,
                 const std::vector<uint64_t> &keys, size_t first, size_t last,
                 uint64_t *hashes) {
  for (size_t w = first; w < last; ++w) {
    uint64_t *hash = &hashes[64 * w];
    for (size_t r = 0; r < rows.size(); ++r) {
      for (uint64_t bits = rows[r][w]; bits != 0; bits &= bits - 1) {
        hash[std::countr_zero(bits)] ^= keys[r];
      }
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with AVX2: the hashes of 32 candidates held in eight registers
// while every row adds to them.
__attribute__((target("avx2"))) void
hashColumnsByVector(const std::vector<const uint64_t *> &rows,
                    const std::vector<uint64_t> &keys, size_t first,
                    size_t last, uint64_t *hashes) {
  constexpr unsigned kLanes = 8;
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i shifts[kLanes];
  for (unsigned a = 0; a < kLanes; ++a) {
    shifts[a] = _mm256_setr_epi64x(4 * a, 4 * a + 1, 4 * a + 2, 4 * a + 3);
  }
  for (size_t w = first; w < last; ++w) {
    for (unsigned half = 0; half < 64; half += 32) {
      __m256i hash[kLanes];
      for (unsigned a = 0; a < kLanes; ++a) {
        hash[a] = zero;
      }
      for (size_t r = 0; r < rows.size(); ++r) {
        const __m256i word =
            _mm256_set1_epi64x(static_cast<int64_t>(rows[r][w] >> half));
        const __m256i key = _mm256_set1_epi64x(static_cast<int64_t>(keys[r]));
        for (unsigned a = 0; a < kLanes; ++a) {
          const __m256i bit =
              _mm256_and_si256(_mm256_srlv_epi64(word, shifts[a]), one);
          hash[a] = _mm256_xor_si256(
              hash[a], _mm256_and_si256(_mm256_sub_epi64(zero, bit), key));
        }
      }
      for (unsigned a = 0; a < kLanes; ++a) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(&hashes[64 * w + half + 4 * a]),
            hash[a]);
      }
    }
  }
}
#else
void hashColumnsByVector(const std::vector<const uint64_t *> &rows,
                         const std::vector<uint64_t> &keys, size_t first,
                         size_t last, uint64_t *hashes) {
  hashColumns(rows, keys, first, last, hashes);
}
#endif

// Every candidate's column hash over `rows`, its keys drawn from `seed`, on
// up to `threads` threads. Two candidates alike on the rows have the same
// hash; two that are not, the same one in 2^64: a hash is a sum of random
// keys over the rows, and two columns that differ differ by a sum of keys
// too.
std::vector<uint64_t> columnHashes(const CandidateFloors &floors,
                                   const std::vector<size_t> &rows,
                                   uint64_t seed, unsigned threads,
                                   Instructions instructions) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> keys(rows.size());
  for (uint64_t &key : keys) {
    key = random();
  }
  std::vector<const uint64_t *> rowBits;
  for (const size_t row : rows) {
    rowBits.push_back(floors.row(row));
  }
  std::vector<uint64_t> hashes(floors.words * 64, 0);
  const bool byVector =
      instructions == Instructions::fastest && hasVectorDraws();
  onThreads(floors.words, std::max<unsigned>(threads, 1),
            [&](size_t, size_t first, size_t last) {
              if (byVector) {
                hashColumnsByVector(rowBits, keys, first, last, hashes.data());
              } else {
                hashColumns(rowBits, keys, first, last, hashes.data());
              }
            });
  hashes.resize(floors.candidates);
  return hashes;
}

// Groups of two or more candidates alike at every block, told by two column
// hashes of independent keys: two candidates that differ somewhere share
// both in one case of 2^(64 + 40) or fewer, never met in practice. The first
// hash is packed with the candidate's index into one word, the hash in the
// high bits, and the words sorted, so that candidates of one hash come
// together; each such run is then cut by the second hash.
std::vector<std::vector<size_t>> alikeGroups(const CandidateFloors &floors,
                                             unsigned threads,
                                             Instructions instructions) {
  const std::vector<size_t> uncertain = uncertainBlocks(floors);
  std::vector<uint64_t> keys =
      columnHashes(floors, uncertain, 0x5EED5, threads, instructions);
  const unsigned indexBits =
      static_cast<unsigned>(std::bit_width(uint64_t{floors.candidates}));
  const uint64_t indexMask =
      indexBits == 64 ? ~uint64_t{0} : (uint64_t{1} << indexBits) - 1;
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = (keys[i] & ~indexMask) | i;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<size_t> members;
  std::vector<Run> runs;
  for (size_t at = 0; at < keys.size();) {
    size_t end = at + 1;
    while (end < keys.size() &&
           (keys[end] & ~indexMask) == (keys[at] & ~indexMask)) {
      ++end;
    }
    if (end - at > 1) {
      runs.push_back(Run{members.size(), members.size() + end - at});
      for (size_t k = at; k < end; ++k) {
        members.push_back(keys[k] & indexMask);
      }
    }
    at = end;
  }
  keys = std::vector<uint64_t>();
  std::vector<uint64_t> second =
      columnHashes(floors, uncertain, 0xA11CE, threads, instructions);
  std::vector<Run> alike;
  for (const Run &run : runs) {
    const auto first = members.begin() + static_cast<ptrdiff_t>(run.first);
    const auto end = members.begin() + static_cast<ptrdiff_t>(run.end);
    std::sort(first, end, [&](size_t a, size_t b) {
      return std::tie(second[a], a) < std::tie(second[b], b);
    });
    for (auto at = first; at != end;) {
      const auto cut = std::find_if(
          at, end, [&](size_t c) { return second[c] != second[*at]; });
      if (cut - at > 1) {
        alike.push_back(Run{static_cast<size_t>(at - members.begin()),
                            static_cast<size_t>(cut - members.begin())});
      }
      at = cut;
    }
  }
  second = std::vector<uint64_t>();
  runs = std::vector<Run>();
  std::vector<std::vector<size_t>> groups;
  groups.reserve(alike.size());
  for (const Run &run : alike) {
    groups.emplace_back(members.begin() + static_cast<ptrdiff_t>(run.first),
                        members.begin() + static_cast<ptrdiff_t>(run.end));
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

} // namespace

CandidateFloors drawCandidateFloors(std::vector<world::Factory> factories,
                                    const std::vector<BlockAt> &blocks,
                                    const std::vector<BlockDraw> &draws,
                                    unsigned threads,
                                    Instructions instructions) {
  CandidateFloors floors;
  floors.candidates = factories.size();
  floors.words = (factories.size() + 63) / 64;
  floors.blocks = blocks;
  // The factories' words apart, padded to whole words of candidates.
  std::vector<uint64_t> s0(floors.words * 64);
  std::vector<uint64_t> s1(floors.words * 64);
  for (size_t i = 0; i < factories.size(); ++i) {
    s0[i] = factories[i].s0;
    s1[i] = factories[i].s1;
  }
  factories = std::vector<world::Factory>(); // its memory let go
  floors.bits.assign(blocks.size() * floors.words, 0);
  const size_t left = floors.candidates % 64;
  const uint64_t lastMask =
      left == 0 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
  const bool byVector =
      instructions == Instructions::fastest && hasVectorDraws();
  onThreads(blocks.size(), std::max<unsigned>(threads, 1),
            [&](size_t, size_t first, size_t last) {
              if (byVector) {
                drawRowsByVector(s0.data(), s1.data(), floors.words,
                                 draws.data(), first, last, floors.bits.data());
              } else {
                drawRows(s0.data(), s1.data(), floors.words, draws.data(),
                         first, last, floors.bits.data());
              }
              for (size_t block = first; block < last && floors.words != 0;
                   ++block) {
                floors.row(block)[floors.words - 1] &= lastMask;
              }
            });
  return floors;
}

namespace {

// Two candidates are told apart by any block where they differ, and the
// next such blocks confirm it: every one of them, nearest first.
ReadingPlan twoApart(const CandidateFloors &floors,
                     const std::vector<uint64_t> &distance, size_t most,
                     ReadingPlan plan) {
  std::vector<size_t> apart;
  for (size_t block = 0; block < floors.blocks.size(); ++block) {
    if (floors.bedrock(block, 0) != floors.bedrock(block, 1)) {
      apart.push_back(block);
    }
  }
  std::stable_sort(apart.begin(), apart.end(), [&](size_t a, size_t b) {
    return distance[a] < distance[b];
  });
  apart.resize(std::min(apart.size(), most));
  for (const size_t block : apart) {
    plan.steps.push_back(PlanStep{block, 1, 1, 1.0});
  }
  return plan;
}

} // namespace

std::vector<size_t> bedrockCounts(const CandidateFloors &floors) {
  std::vector<size_t> counts;
  for (size_t block = 0; block < floors.blocks.size(); ++block) {
    counts.push_back(rowBedrock(floors, block));
  }
  return counts;
}

ReadingPlan planReadings(const CandidateFloors &floors,
                         const std::vector<uint64_t> &distance, size_t most,
                         unsigned threads, Instructions instructions) {
  CandidateFloors copy;
  copy.candidates = floors.candidates;
  copy.words = floors.words;
  copy.blocks = floors.blocks;
  copy.bits = floors.bits;
  return planReadingsConsuming(&copy, distance, most, threads, instructions);
}

ReadingPlan planReadingsConsuming(CandidateFloors *floors,
                                  const std::vector<uint64_t> &distance,
                                  size_t most, unsigned threads,
                                  Instructions instructions,
                                  const PlanProgress &progress) {
  const auto tell = [&](const std::string &what) {
    if (progress) {
      progress(what);
    }
  };
  ReadingPlan plan;
  tell("grouping the candidates alike");
  plan.alike = alikeGroups(*floors, threads, instructions);
  if (floors->candidates == 2) {
    return twoApart(*floors, distance, most, std::move(plan));
  }
  const std::vector<size_t> counts = bedrockCounts(*floors);
  // A block on which every candidate agrees never tells a class apart: the
  // rows of the others are moved to the front of the floors' own bits.
  ClassFloors classes;
  classes.candidates = floors->candidates;
  classes.words = floors->words;
  classes.blocks = uncertainBlocks(*floors);
  classes.bits = std::move(floors->bits);
  floors->bits.clear();
  for (size_t r = 0; r < classes.blocks.size(); ++r) {
    std::copy(classes.bits.begin() + classes.blocks[r] * classes.words,
              classes.bits.begin() + (classes.blocks[r] + 1) * classes.words,
              classes.bits.begin() + r * classes.words);
  }
  classes.bits.resize(classes.blocks.size() * classes.words);
  if (floors->candidates > 1) {
    classes.runs.push_back(Run{0, floors->candidates});
  }
  const size_t parts = std::max<unsigned>(threads, 1);
  std::vector<uint64_t> squares;
  while (plan.steps.size() < most && !classes.runs.empty()) {
    tell("choosing block " + std::to_string(plan.steps.size() + 1) + " of " +
         std::to_string(most));
    const uint64_t now = classes.squaresNow();
    squares.assign(classes.blocks.size(), 0);
    onThreads(classes.blocks.size(), parts,
              [&](size_t, size_t first, size_t last) {
                if (instructions == Instructions::fastest && hasBitCount()) {
                  scoreRowsByInstruction(classes, first, last, &squares);
                } else {
                  scoreRows(classes, first, last, &squares);
                }
              });
    size_t best = classes.blocks.size();
    Rank bestRank{UINT64_MAX, UINT64_MAX, SIZE_MAX};
    for (size_t r = 0; r < classes.blocks.size(); ++r) {
      const size_t block = classes.blocks[r];
      const Rank rank{squares[r], distance[block], block};
      if (squares[r] != now && rank < bestRank) {
        best = r;
        bestRank = rank;
      }
    }
    if (best == classes.blocks.size()) {
      break; // no block tells any class apart
    }
    const size_t block = classes.blocks[best];
    size_t inRuns = 0;
    for (const Run &run : classes.runs) {
      inRuns += run.size();
    }
    plan.steps.push_back(PlanStep{
        block, counts[block], floors->candidates - counts[block],
        static_cast<double>(squares[best] + floors->candidates - inRuns) /
            static_cast<double>(floors->candidates)});
    const std::vector<uint64_t> split(classes.row(best),
                                      classes.row(best) + classes.words);
    // A row that tells no class apart now never will: classes only shrink.
    keepRows(&classes,
             [&](size_t r) { return squares[r] != now && r != best; });
    cutRuns(&classes, split, threads, instructions);
  }
  return plan;
}

TwinSpread twinSpread(const CandidateFloors &floors) {
  TwinSpread spread;
  const std::vector<size_t> uncertain = uncertainBlocks(floors);
  spread.uncertain = uncertain.size();
  // Each candidate's count of differing blocks, kept bit-sliced: plane k of
  // word w holds bit k of the counts of its 64 candidates, so that one
  // block adds to 64 counts with a few word operations. A count is at most
  // the number of uncertain blocks.
  const size_t planeCount =
      std::max<size_t>(std::bit_width(uint64_t{uncertain.size()}), 1);
  std::vector<uint64_t> planes(floors.words * planeCount, 0);
  for (const size_t block : uncertain) {
    const uint64_t *row = floors.row(block);
    // Bedrock is the most common answer: those without it differ.
    const bool common = 2 * rowBedrock(floors, block) >= floors.candidates;
    for (size_t w = 0; w < floors.words; ++w) {
      uint64_t carry = common ? ~row[w] : row[w];
      for (uint64_t *plane = &planes[w * planeCount]; carry != 0; ++plane) {
        const uint64_t next = *plane & carry;
        *plane ^= carry;
        carry = next;
      }
    }
  }
  spread.least = SIZE_MAX;
  for (size_t i = 0; i < floors.candidates; ++i) {
    size_t count = 0;
    for (size_t k = 0; k < planeCount; ++k) {
      count |=
          static_cast<size_t>(planes[i / 64 * planeCount + k] >> (i % 64) & 1)
          << k;
    }
    spread.least = std::min(spread.least, count);
    spread.most = std::max(spread.most, count);
  }
  if (floors.candidates == 0) {
    spread.least = 0;
  }
  return spread;
}

} // namespace seedsift
