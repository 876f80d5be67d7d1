/*
 * Narrows candidate seeds by the user's answers about single blocks. Each block's row in
 * CandidateFloors has one bit a candidate, set for bedrock, and alive_ holds the bits of
 * candidates still consistent, with liveWords_ naming the words not yet all zero. take records a
 * step and, unless the block went unseen, narrow ANDs the row or its complement into alive_;
 * choose then asks the block that splits those left most evenly, the nearest on a tie. splitting_
 * keeps a list of still-splitting blocks for each answered step, which undo pops; because ANDs
 * cannot be reversed, undo rebuilds alive_ by replaying the steps left.
 */
#include "lib/floor-map/narrowing.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <tuple>
#include <utility>

namespace seedsift {

namespace {

// The candidates of `alive` with bedrock in `row`, over the words named.
size_t countAlive(const uint64_t *row, const uint64_t *alive,
                  const std::vector<size_t> &words) {
  // Words that are all zero in alive_ add nothing, so counting only liveWords_ gives the whole
  // count.
  size_t count = 0;
  for (const size_t w : words) {
    count += static_cast<size_t>(std::popcount(row[w] & alive[w]));
  }
  return count;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Checked at run time; countAliveByInstruction is compiled for popcnt, so it must be called only
// when this is true.
bool hasBitCount() { return __builtin_cpu_supports("popcnt") != 0; }

// The same, by the processor's bit-count instruction.
__attribute__((target("popcnt"))) size_t
countAliveByInstruction(const uint64_t *row, const uint64_t *alive,
                        const std::vector<size_t> &words) {
  size_t count = 0;
  for (const size_t w : words) {
    count += static_cast<size_t>(std::popcount(row[w] & alive[w]));
  }
  return count;
}
#else
bool hasBitCount() { return false; }

size_t countAliveByInstruction(const uint64_t *row, const uint64_t *alive,
                               const std::vector<size_t> &words) {
  return countAlive(row, alive, words);
}
#endif

// From (0, 0, 0) to (1, 2, 0): 2² + 4² + 0 = 20.
uint64_t squared(int64_t d) { return static_cast<uint64_t>(d * d); }

// How far `to` lies from `from`: squared, in half blocks.
uint64_t distanceBetween(BlockAt from, BlockAt to) {
  return squared(2 * (int64_t{to.x} - from.x)) +
         squared(2 * (int64_t{to.y} - from.y)) +
         squared(2 * (int64_t{to.z} - from.z));
}

// The bits of a row's word `w` that stand for candidates.
uint64_t candidateMask(const CandidateFloors &floors, size_t w) {
  // The last word may be partly used: with 130 candidates, words 0 and 1 are all ones and word 2
  // has past 2, giving 0b11. Shifting by 64 or more is undefined in C++, hence the first branch.
  const size_t past = floors.candidates - 64 * w;
  return past >= 64 ? ~uint64_t{0} : (uint64_t{1} << past) - 1;
}

} // namespace

// Starts with every candidate alive and one splitting list of every block, applies the known
// steps, skipping blocks out of range or already taken, and records their count in known_ before
// choosing the first question.
Narrowing::Narrowing(CandidateFloors floors, std::vector<uint64_t> distance,
                     const std::vector<Step> &known)
    : floors_(std::move(floors)), distance_(std::move(distance)),
      asked_(floors_.blocks.size(), 0) {
  alive_.resize(floors_.words);
  for (size_t w = 0; w < floors_.words; ++w) {
    alive_[w] = candidateMask(floors_, w);
    liveWords_.push_back(w);
  }
  left_ = floors_.candidates;
  splitting_.push_back(allBlocks());
  for (const Step &step : known) {
    if (step.block < asked_.size() && asked_[step.block] == 0) {
      take(step);
    }
  }
  known_ = steps_.size();
  choose();
}

std::vector<size_t> Narrowing::allBlocks() const {
  std::vector<size_t> all(floors_.blocks.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return all;
}

void Narrowing::take(const Step &step) {
  steps_.push_back(step);
  asked_[step.block] = 1;
  if (narrows(step)) {
    narrow(step);
  }
}

bool Narrowing::narrows(const Step &step) const {
  return step.answer != Answer::unseen;
}

void Narrowing::narrow(const Step &step) {
  const uint64_t *row = floors_.row(step.block);
  // 0 keeps candidates with bedrock, all ones those without: row 0b1010, alive 0b1111 and a "not
  // bedrock" answer leave 0b0101.
  const uint64_t flip = step.answer == Answer::bedrock ? 0 : ~uint64_t{0};
  std::vector<size_t> live;
  left_ = 0;
  for (const size_t w : liveWords_) {
    alive_[w] &= row[w] ^ flip;
    if (alive_[w] != 0) {
      live.push_back(w);
      left_ += static_cast<size_t>(std::popcount(alive_[w]));
    }
  }
  liveWords_ = std::move(live);
}

void Narrowing::choose() {
  // With one candidate or none, there is nothing to ask.
  if (left_ <= 1) {
    state_ = left_ == 1 ? State::one : State::none;
    return;
  }
  // Where the user stands: the block answered last, or where they began.
  const Step *last = nullptr;
  for (size_t k = steps_.size(); k > 0; --k) {
    if (narrows(steps_[k - 1])) {
      last = &steps_[k - 1];
      break;
    }
  }
  const bool byInstruction = hasBitCount();
  std::vector<size_t> &splitting = splitting_.back();
  std::vector<size_t> kept;
  using Rank = std::tuple<uint64_t, uint64_t, size_t>;
  Rank best{UINT64_MAX, UINT64_MAX, SIZE_MAX};
  size_t bestBedrock = 0;
  // A block that all or none of those left have as bedrock can never split them again at this
  // depth, as narrowing only removes candidates, so it is dropped; one already asked still splits
  // and is kept but not proposed.
  for (const size_t block : splitting) {
    const uint64_t *row = floors_.row(block);
    const size_t bedrock =
        byInstruction ? countAliveByInstruction(row, alive_.data(), liveWords_)
                      : countAlive(row, alive_.data(), liveWords_);
    if (bedrock == 0 || bedrock == left_) {
      continue;
    }
    kept.push_back(block);
    if (asked_[block] != 0) {
      continue;
    }
    const uint64_t other = left_ - bedrock;
    const uint64_t near = last == nullptr
                              ? distance_[block]
                              : distanceBetween(floors_.blocks[last->block],
                                                floors_.blocks[block]);
    // b² + (left - b)² is least for the most even split: with 10 left, 5 bedrock gives 50, 3 gives
    // 58. Ties go to the nearer block, then to the lower index.
    const Rank rank{uint64_t{bedrock} * bedrock + other * other, near, block};
    if (rank < best) {
      best = rank;
      bestBedrock = bedrock;
    }
  }
  splitting = std::move(kept);
  // `best` still holds its start when no unasked block splits those left.
  if (std::get<2>(best) == SIZE_MAX) {
    // Every block that splits those left is one the user could not see.
    state_ = splitting.empty() ? State::alike : State::unseen;
    return;
  }
  state_ = State::asking;
  question_ = std::get<2>(best);
  bedrock_ = bestBedrock;
}

void Narrowing::answer(Answer answer) {
  if (state_ == State::asking) {
    // An answer is taken only while a question stands.
    answerAt(question_, answer);
  }
}

bool Narrowing::answerAt(size_t block, Answer answer) {
  if (block >= asked_.size() || asked_[block] != 0) {
    return false;
  }
  take(Step{block, answer});
  // The new depth starts from a copy of the current list, which choose prunes; undo pops it to
  // restore the one before.
  splitting_.push_back(splitting_.back());
  choose();
  return true;
}

bool Narrowing::undo() {
  if (steps_.empty()) {
    return false;
  }
  asked_[steps_.back().block] = 0;
  steps_.pop_back();
  // Steps past known_ each pushed a list, so one is popped; known steps share the first list.
  if (steps_.size() >= known_) {
    splitting_.pop_back();
  } else {
    // A known answer undone: more candidates are left than any list of
    // splitting blocks was drawn up for.
    known_ = steps_.size();
    splitting_.back() = allBlocks();
  }
  liveWords_.clear();
  for (size_t w = 0; w < floors_.words; ++w) {
    alive_[w] = candidateMask(floors_, w);
    liveWords_.push_back(w);
  }
  left_ = floors_.candidates;
  for (const Step &step : steps_) {
    if (narrows(step)) {
      narrow(step);
    }
  }
  choose();
  return true;
}

// Stops at `count` steps, or sooner once no step is left.
void Narrowing::undoTo(size_t count) {
  while (steps_.size() > count && undo()) {
  }
}

std::vector<size_t> Narrowing::leftCandidates() const {
  std::vector<size_t> left;
  for (const size_t w : liveWords_) {
    // bits &= bits - 1 clears the lowest set bit, so candidates come out in ascending order as 64
    // w plus its trailing zeros.
    for (uint64_t bits = alive_[w]; bits != 0; bits &= bits - 1) {
      left.push_back(64 * w + static_cast<size_t>(std::countr_zero(bits)));
    }
  }
  return left;
}

// For each narrowing answer, counts the candidates that contradict that answer and no other; each
// of them would be left if only that answer were wrong. Suspect holds the step's index in steps_
// and that count, most first, ties in step order.
std::vector<Suspect> Narrowing::suspects() const {
  std::vector<size_t> answered; // indices of the steps that narrowed
  for (size_t k = 0; k < steps_.size(); ++k) {
    if (narrows(steps_[k])) {
      answered.push_back(k);
    }
  }
  std::vector<size_t> accused(answered.size(), 0);
  std::vector<uint64_t> differs(answered.size());
  for (size_t w = 0; w < floors_.words; ++w) {
    // Candidates that differ from the answers at least once, and twice.
    uint64_t once = 0;
    uint64_t twice = 0;
    for (size_t a = 0; a < answered.size(); ++a) {
      const Step &step = steps_[answered[a]];
      // Opposite to narrow's flip: the bits set are candidates that differ from the answer.
      const uint64_t flip = step.answer == Answer::bedrock ? ~uint64_t{0} : 0;
      differs[a] =
          (floors_.row(step.block)[w] ^ flip) & candidateMask(floors_, w);
      // A candidate differing at two answers enters `twice` and is counted for neither; one
      // differing only at answer 2 is counted for answer 2 alone.
      twice |= once & differs[a];
      once |= differs[a];
    }
    const uint64_t onlyOnce = once & ~twice;
    for (size_t a = 0; a < answered.size(); ++a) {
      accused[a] += static_cast<size_t>(std::popcount(differs[a] & onlyOnce));
    }
  }
  std::vector<Suspect> suspects;
  for (size_t a = 0; a < answered.size(); ++a) {
    if (accused[a] != 0) {
      suspects.push_back(Suspect{answered[a], accused[a]});
    }
  }
  std::stable_sort(suspects.begin(), suspects.end(),
                   [](const Suspect &l, const Suspect &r) {
                     return l.candidates > r.candidates;
                   });
  return suspects;
}

} // namespace seedsift
