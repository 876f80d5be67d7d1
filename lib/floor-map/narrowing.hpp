// Narrowing candidate seeds one block at a time, as a user reads their world:
// the candidates' floors over an area held once as bits, the answers given so
// far, the block that best splits the candidates still left, and the way back
// (undo, and which answer is likeliest wrong when no candidate is left). No
// input or output of its own: a terminal, a script or a page drives it.
#pragma once

#include "lib/floor-map/advice.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seedsift {

// What the user saw at the block asked.
enum class Answer : uint8_t {
  bedrock,
  other, // not bedrock
  unseen // could not see it: ask the next best block instead
};

// One answer given, in order.
struct Step {
  size_t block; // index into the floors' blocks
  Answer answer;
};

// An answer that the candidates accuse: `candidates` of them agree with every
// answer but this one.
struct Suspect {
  size_t step; // index into steps()
  size_t candidates;
};

class Narrowing {
public:
  enum class State {
    asking, // question() names the block to read
    one,    // one candidate is left
    alike,  // the candidates left agree on every block of the area
    none,   // no candidate agrees with every answer: one is probably wrong
    unseen  // only blocks the user could not see would split those left
  };

  // Narrows the candidates whose floors over an area are `floors`;
  // `distance` says how far each block lies from where the user stands
  // before the first answer, and after one the block answered last is where
  // they stand. `known` are answers given before (a table of known blocks,
  // a record of an earlier loop): they narrow as answers do, the last of
  // them is where the user stands, and they can be undone.
  Narrowing(CandidateFloors floors, std::vector<uint64_t> distance,
            const std::vector<Step> &known = {});

  State state() const { return state_; }
  size_t candidates() const { return floors_.candidates; }
  size_t left() const { return left_; }
  const std::vector<BlockAt> &blocks() const { return floors_.blocks; }
  const std::vector<Step> &steps() const { return steps_; }
  // The first steps, those given as known.
  size_t known() const { return known_; }

  // While asking: the block to read, the one that leaves the fewest
  // candidates expected once answered (the sum of the squares of the two
  // parts it cuts those left into, over their number); among equals the
  // nearest to where the user stands, then the earliest.
  size_t question() const { return question_; }
  // The candidates left that have bedrock at the question, and those not.
  size_t bedrockCount() const { return bedrock_; }
  size_t otherCount() const { return left_ - bedrock_; }

  // Takes the answer to the question; only while asking.
  void answer(Answer answer);
  // Takes an answer at any block no step names yet (one the user chose to
  // read); false when a step names it.
  bool answerAt(size_t block, Answer answer);
  // Takes the last step back; false when there is none.
  bool undo();
  // Takes steps back until `count` are left.
  void undoTo(size_t count);

  // The candidates left, ascending.
  std::vector<size_t> leftCandidates() const;
  // The answers that the most candidates disagree with in exactly one place,
  // most accused first; those no candidate accuses are left out.
  std::vector<Suspect> suspects() const;

private:
  bool narrows(const Step &step) const;
  std::vector<size_t> allBlocks() const;
  void take(const Step &step);
  void narrow(const Step &step);
  void choose();

  CandidateFloors floors_;
  std::vector<uint64_t> distance_;
  std::vector<uint64_t> alive_;   // one bit a candidate, as the floors' rows
  std::vector<size_t> liveWords_; // words of alive_ that are not 0
  std::vector<uint8_t> asked_;    // per block: 1 when a step names it
  // The blocks that split the candidates left after each number of steps:
  // a block that does not split them never will until a step is undone.
  std::vector<std::vector<size_t>> splitting_;
  std::vector<Step> steps_;
  size_t known_ = 0; // the steps given as known
  size_t left_ = 0;
  size_t question_ = 0;
  size_t bedrock_ = 0;
  State state_ = State::asking;
};

} // namespace seedsift
