// Tests of seedsift-floor --ask: the narrowing on hand-made floors and
// against a plain narrowing on real ones, then the program end to end,
// driven through pipes by a script that answers from a candidate's true
// floor, and under a pseudo-terminal one key at a time.

#include "tests/support/hand_floors.hpp"
#include "tests/support/printed.hpp"
#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include "lib/floor-map/candidate_floors.hpp"
#include "lib/floor-map/narrowing.hpp"
#include "lib/reader/known_blocks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace seedsift;

namespace {

const std::string floorProgram = SEEDSIFT_FLOOR_PROGRAM;
const std::string searchProgram = SEEDSIFT_SEARCH_PROGRAM;

// Only '1' and '0' are answers with a floor value; every other character becomes Answer::unseen,
// so '?' means "cannot see it". The loop below sends 'u' to undo() before it could reach here.
Answer answerOf(char reply) {
  return reply == '1'   ? Answer::bedrock
         : reply == '0' ? Answer::other
                        : Answer::unseen;
}

// One scripted narrowing over hand-made floors. `rows` has one string per block and one character
// per candidate, and `distance` has one entry per block. `known` are the steps given before any
// question. The last three fields are the expected result: the questions asked, the final state
// and the candidates left.
struct NarrowingCase {
  const char *name;
  std::vector<std::string> rows;
  std::vector<uint64_t> distance;
  std::vector<Step> known;
  std::string replies; // 1, 0, ? answer the question; u undoes
  // The question before each reply, and at the end while still asking.
  std::vector<size_t> questions;
  Narrowing::State state;
  std::vector<size_t> left;
};

// First case traced with the plain measure below. Blocks 0 and 2 each split the four candidates 2
// against 2 (2*2+2*2 = 8), and block 1 splits them 1 against 3 (10). The tie goes to block 0,
// whose distance is 0 against 5. Its answer 1 leaves candidates {0,1}, which block 1 splits; its
// answer 0 leaves {1}.
const NarrowingCase narrowingCases[] = {
    {"each answer halves the candidates",
     {"1100", "1000", "1010"},
     {0, 0, 5},
     {},
     "10",
     {0, 1},
     Narrowing::State::one,
     {1}},
    {"equal splits go to the block nearest the one read last",
     {"10100000", "00000000", "11000000", "11110000"},
     {9, 9, 9, 0},
     {},
     "101",
     {3, 2, 0},
     Narrowing::State::one,
     {2}},
    {"a block the user cannot see: the next best, then only it splits",
     {"1100", "1010"},
     {0, 1},
     {},
     "?1",
     {0, 1},
     Narrowing::State::unseen,
     {0, 2}},
    {"candidates the area cannot tell apart",
     {"1100", "1100"},
     {0, 0},
     {},
     "0",
     {0},
     Narrowing::State::alike,
     {2, 3}},
    {"undo takes the last answer back",
     {"1100", "1000", "1010"},
     {0, 0, 5},
     {},
     "1u01",
     {0, 1, 0, 2},
     Narrowing::State::one,
     {2}},
    {"a known answer narrows first, and the user stands there",
     {"1100", "1010", "0110"},
     {0, 5, 0},
     {{0, Answer::bedrock}},
     "1",
     {1},
     Narrowing::State::one,
     {0}},
    {"a known answer undone leaves every candidate",
     {"1100", "1010", "0110"},
     {0, 5, 0},
     {{0, Answer::bedrock}},
     "u",
     {1, 0},
     Narrowing::State::asking,
     {0, 1, 2, 3}},
    {"a table no candidate agrees with leaves none",
     {"0011", "1011"},
     {0, 0},
     {{0, Answer::bedrock}, {1, Answer::other}},
     "",
     {},
     Narrowing::State::none,
     {}},
};

// Every reply is checked against the `asking` state before the question is taken. So a script that
// runs past the end of the narrowing fails here rather than answering a finished one.
TEST(Narrowing, AsksTheBlockThatSplitsBestAndEndsAsTheCandidatesSay) {
  for (const NarrowingCase &c : narrowingCases) {
    Narrowing narrowing(handFloors(c.rows), c.distance, c.known);
    std::vector<size_t> questions;
    for (const char reply : c.replies) {
      ASSERT_EQ(narrowing.state(), Narrowing::State::asking) << c.name;
      questions.push_back(narrowing.question());
      if (reply == 'u') {
        EXPECT_TRUE(narrowing.undo()) << c.name;
      } else {
        narrowing.answer(answerOf(reply));
      }
    }
    // The question still pending after the script is part of the expected list. This is why the
    // undo cases list one more question than they have replies.
    if (narrowing.state() == Narrowing::State::asking) {
      questions.push_back(narrowing.question());
    }
    EXPECT_EQ(questions, c.questions) << c.name;
    EXPECT_EQ(narrowing.state(), c.state) << c.name;
    EXPECT_EQ(narrowing.leftCandidates(), c.left) << c.name;
    EXPECT_EQ(narrowing.left(), c.left.size()) << c.name;
  }
}

// The rows give block 0 as 1 for candidates 0, 1, 2 and 5, and block 1 as 1 for candidates 3, 4
// and 5. Answering "other" at both therefore leaves none.
TEST(Narrowing, NamesTheAnswersMostCandidatesDisagreeWithAlone) {
  // Candidates 0 to 2 differ from the answers at block 0 only, 3 and 4 at
  // block 1 only, and 5 at both.
  Narrowing narrowing(handFloors({"111001", "000111", "101010"}), {0, 0, 0});
  EXPECT_TRUE(narrowing.answerAt(0, Answer::other));
  // Block 0 already has an answer, so a second answer for it is refused and changes nothing.
  EXPECT_FALSE(narrowing.answerAt(0, Answer::bedrock));
  EXPECT_TRUE(narrowing.answerAt(1, Answer::other));
  EXPECT_EQ(narrowing.state(), Narrowing::State::none);
  EXPECT_EQ(narrowing.left(), 0u);
  // A step is accused only by candidates that disagree with it and with no other step. Candidate 5
  // disagrees at both, so it counts for neither. Suspects come likeliest first: block 0 with 3
  // candidates, then block 1 with 2.
  const std::vector<Suspect> suspects = narrowing.suspects();
  ASSERT_EQ(suspects.size(), 2u);
  EXPECT_EQ(std::tuple(suspects[0].step, suspects[0].candidates),
            std::tuple(size_t{0}, size_t{3}));
  EXPECT_EQ(std::tuple(suspects[1].step, suspects[1].candidates),
            std::tuple(size_t{1}, size_t{2}));
  // Back to before the likeliest: the other answer alone leaves 0 to 2,
  // and those it drops accuse it.
  narrowing.undoTo(0);
  EXPECT_TRUE(narrowing.answerAt(1, Answer::other));
  EXPECT_EQ(narrowing.leftCandidates(), (std::vector<size_t>{0, 1, 2}));
  ASSERT_EQ(narrowing.suspects().size(), 1u);
  EXPECT_EQ(narrowing.suspects()[0].candidates, 3u);
}

// The narrowing done plainly over real floors: a set of candidates left,
// each block counted candidate by candidate.
struct PlainNarrowing {
  const CandidateFloors &floors;
  const std::vector<uint64_t> &distance;
  std::vector<Step> steps;

  // A candidate stays when each step is either unseen or matches its floor at that block. With no
  // steps, every candidate is left.
  std::set<size_t> left() const {
    std::set<size_t> left;
    for (size_t i = 0; i < floors.candidates; ++i) {
      if (std::all_of(steps.begin(), steps.end(), [&](const Step &s) {
            return s.answer == Answer::unseen ||
                   floors.bedrock(s.block, i) == (s.answer == Answer::bedrock);
          })) {
        left.insert(i);
      }
    }
    return left;
  }

  // The question, or SIZE_MAX when no block not yet named splits those left.
  size_t question() const {
    // `last` is the latest step that was answered. Skipped steps are passed over, so after a skip
    // nearness is still measured from the block read last.
    const std::set<size_t> now = left();
    const Step *last = nullptr;
    for (const Step &step : steps) {
      last = step.answer == Answer::unseen ? last : &step;
    }
    std::tuple<uint64_t, uint64_t, size_t> best{UINT64_MAX, 0, SIZE_MAX};
    // Any block already named is never asked again, including one the user skipped.
    for (size_t block = 0; block < floors.blocks.size(); ++block) {
      if (std::any_of(steps.begin(), steps.end(),
                      [&](const Step &s) { return s.block == block; })) {
        continue;
      }
      uint64_t bedrock = 0;
      for (const size_t i : now) {
        bedrock += floors.bedrock(block, i) ? 1 : 0;
      }
      const uint64_t other = now.size() - bedrock;
      // A block on which all candidates left agree would tell nothing, so it is never a question.
      if (bedrock == 0 || other == 0) {
        continue;
      }
      // Ties on the split go by nearness. Before any answer this is the block's own distance.
      // After one, it is four times the squared distance from the block read last, so 1 step along
      // x gives 4 and a diagonal in x and z gives 8.
      uint64_t near = distance[block];
      if (last != nullptr) {
        const BlockAt a = floors.blocks[last->block];
        const BlockAt b = floors.blocks[block];
        near = uint64_t(4 *
                        ((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                         (a.z - b.z) * (a.z - b.z)));
      }
      // The tuples compare in order. The smallest bedrock²+other² is the most even split (2/2 on
      // four candidates gives 8, 1/3 gives 10), then the nearer block, then the lower index.
      best = std::min(
          best, std::tuple{bedrock * bedrock + other * other, near, block});
    }
    return std::get<2>(best);
  }
};

TEST(Narrowing, IsThePlainNarrowingOnRealFloors) {
  // Candidates over three words, answered from the floor of one of them,
  // with blocks skipped and answers undone on the way.
  std::vector<uint64_t> seeds;
  // The 150 seeds come from a fixed multiplier, so the candidate floors are the same on every run.
  for (uint64_t i = 0; seeds.size() < 150; ++i) {
    seeds.push_back(i * 0x9E3779B97F4A7C15u + 7);
  }
  std::vector<BlockAt> blocks;
  std::vector<uint64_t> distance;
  // This builds four layers, y -60 down to -63, of 5 by 5 blocks, 100 in all. The distances
  // x%3+z%2 repeat, so the nearness tie-break is exercised as well as the split.
  for (int32_t y = -60; y >= -63; --y) {
    for (int32_t z = 0; z < 5; ++z) {
      for (int32_t x = 0; x < 5; ++x) {
        blocks.push_back(BlockAt{x, y, z});
        distance.push_back(uint64_t(x % 3 + z % 2));
      }
    }
  }
  const CandidateFloors floors = candidateFloors(seeds, blocks, 2);
  for (const size_t truth : {size_t{0}, size_t{77}, size_t{149}}) {
    Narrowing narrowing(floors, distance);
    PlainNarrowing plain{floors, distance, {}};
    // The generator is seeded with the truth, so each truth replays the same mix of answers, skips
    // and undos.
    std::mt19937 random{static_cast<unsigned>(truth)};
    for (size_t turn = 0; turn < 40; ++turn) {
      const std::set<size_t> left = plain.left();
      EXPECT_EQ(narrowing.leftCandidates(),
                std::vector<size_t>(left.begin(), left.end()))
          << "truth " << truth << ", turn " << turn;
      const size_t question = plain.question();
      // When the plain narrowing has no block left that splits, the real one must have stopped
      // asking. Its exact end state is not compared here.
      if (question == SIZE_MAX) {
        EXPECT_NE(narrowing.state(), Narrowing::State::asking);
        break;
      }
      ASSERT_EQ(narrowing.state(), Narrowing::State::asking);
      ASSERT_EQ(narrowing.question(), question)
          << "truth " << truth << ", turn " << turn;
      // One draw in eight undoes the last step, and then the same question is compared again on
      // the next turn. One in eight skips the block as unseen, and the rest answer from the
      // truth's floor.
      const unsigned draw = random() % 8;
      if (draw == 0 && !plain.steps.empty()) {
        narrowing.undo();
        plain.steps.pop_back();
        continue;
      }
      const Answer answer = draw == 1                         ? Answer::unseen
                            : floors.bedrock(question, truth) ? Answer::bedrock
                                                              : Answer::other;
      narrowing.answer(answer);
      plain.steps.push_back(Step{question, answer});
    }
  }
}

// --- The program ----------------------------------------------------------

// The last three fields of a question: the block it asks.
std::tuple<int32_t, int32_t, int32_t> askedBlock(const std::string &line) {
  // The block is whatever follows the last "read " in the line. The three integers are taken in x,
  // y, z order.
  std::istringstream fields(line.substr(line.rfind("read ") + 5));
  int32_t x, y, z;
  fields >> x >> y >> z;
  return {x, y, z};
}

bool waits(const std::string &line) {
  // A line starting "ask " is a question. A line ending "q quits" is the closing prompt offered
  // once questions stop. Both wait for a reply.
  return line.rfind("ask ", 0) == 0 || line.ends_with("q quits");
}

struct Session {
  int status;       // exit status, or 128 + the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error, the prompts among it
  size_t questions; // the questions asked
};

// Runs seedsift-floor with `arguments` and its answers through a pipe:
// `reply` is given each line that waits for one and says what to write
// (an empty reply closes the input).
Session
askThroughPipe(const std::string &arguments,
               const std::function<std::string(const std::string &)> &reply) {
  const TempDir dir;
  const std::string outPath = dir.path + "/out";
  int input[2];
  int errors[2];
  // Standard input and standard error go through pipes. Standard output goes to a file through the
  // shell's redirection, so the printed seeds never mix with the prompts being read.
  if (pipe(input) != 0 || pipe(errors) != 0) {
    throw std::runtime_error("no pipe");
  }
  const pid_t child = fork();
  // In the child, the pipe ends are moved onto fds 0 and 2, and the ends only the parent uses are
  // closed. `exec` makes the program replace the shell, so its status is the one waitpid sees.
  // Exit code 127 marks an exec that failed.
  if (child == 0) {
    dup2(input[0], 0);
    dup2(errors[1], 2);
    close(input[1]);
    close(errors[0]);
    execl("/bin/sh", "sh", "-c",
          ("exec " + shellWord(floorProgram) + " " + arguments + " >" +
           shellWord(outPath))
              .c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  // The parent closes the child's ends. Once the child exits, the error pipe then reaches end of
  // file and the read loop below ends.
  close(input[0]);
  close(errors[1]);
  // If the program quits while a reply is still being written, the write fails instead of killing
  // the test. The failed write then marks the input closed, so no more replies are sent.
  signal(SIGPIPE, SIG_IGN);
  FILE *err = fdopen(errors[0], "r");
  Session session{-1, "", "", 0};
  bool open = true;
  char *text = nullptr;
  size_t size = 0;
  for (ssize_t n; (n = getline(&text, &size, err)) > 0;) {
    std::string line(text, static_cast<size_t>(n));
    session.err += line;
    // The newline is dropped before matching, since waits() checks how the line ends.
    line.pop_back();
    // Once the input is closed, lines that wait are still collected in `err` but get no reply and
    // are not counted.
    if (open && waits(line)) {
      session.questions += line.rfind("ask ", 0) == 0 ? 1 : 0;
      const std::string answer = reply(line);
      if (answer.empty()) {
        close(input[1]);
        open = false;
      } else {
        const std::string sent = answer + "\n";
        open = write(input[1], sent.data(), sent.size()) ==
               static_cast<ssize_t>(sent.size());
      }
    }
  }
  free(text);
  fclose(err);
  // The input is closed at the end so a program still waiting for a reply sees end of file.
  if (open) {
    close(input[1]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A run killed by a signal reports 128 plus the signal number, as a shell does. So SIGINT shows
  // as 128 + SIGINT.
  session.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  session.out = readFile(outPath);
  return session;
}

// Candidates left by a short table off the floor of 123456789, searched
// over a small range, and an area around the table.
struct AskCase {
  // The files written in the constructor live in this directory, and the tests add their records
  // beside them.
  TempDir dir;
  std::string table;
  std::string list;
  std::vector<uint64_t> seeds;
  const std::string area = "--x -3..4 --z -3..4";

  // The table is the floor of seed 123456789 over 3 by 2 blocks at y -60. The search over seeds 0
  // to 30000 gives the candidates that match it, which should include that seed.
  AskCase() {
    const Outcome floor = run(shellWord(floorProgram) +
                              " --seed 123456789 --x 0..2 --z 0..1 --y -60");
    table = writeFile(dir, "table.txt", floor.out);
    const Outcome found = run(shellWord(searchProgram) + " --blocks " +
                              shellWord(table) + " --first 0 --last 30000");
    list = writeFile(dir, "candidates.txt", found.out);
    seeds = seedsOf(found.out);
  }

  std::string arguments(const std::string &more = "") const {
    return "--ask --seeds " + shellWord(list) + " --blocks " +
           shellWord(table) + " " + area + " " + more;
  }

  // The candidates whose floors over the area agree with `truth`'s.
  std::vector<uint64_t> alikeWith(uint64_t truth) const {
    // This mirrors the ask area: x and z from -3 to 4 over the four layers -63 to -60. Each
    // candidate is compared block by block, and the `same` guards stop at the first difference.
    // The truth always matches itself, so it is in the result whenever it is among the seeds.
    std::vector<uint64_t> alike;
    for (const uint64_t seed : seeds) {
      bool same = true;
      for (int32_t y = -63; y <= -60 && same; ++y) {
        for (int32_t z = -3; z <= 4 && same; ++z) {
          for (int32_t x = -3; x <= 4 && same; ++x) {
            same = isBedrock({x, y, z}, floorFactory(seed)) ==
                   isBedrock({x, y, z}, floorFactory(truth));
          }
        }
      }
      if (same) {
        alike.push_back(seed);
      }
    }
    return alike;
  }
};

// Answers every question from `world`, then `then` once no question is
// asked.
std::function<std::string(const std::string &)>
answerFrom(const World &world, const std::string &then = "q") {
  // The world is captured by reference, so it must outlive the returned function. `then` is
  // copied. A question about a block outside the world makes world.at throw.
  return [&world, then](const std::string &line) {
    if (line.rfind("ask ", 0) != 0) {
      return then;
    }
    return std::string(world.at(askedBlock(line)) != 0 ? "1" : "0");
  };
}

TEST(Ask, AnsweredFromATrueFloorLeavesItsSeedAndRecordsEveryAnswer) {
  const AskCase c;
  ASSERT_GT(c.seeds.size(), 64u);
  // There are two truths, one a third of the way in and the last seed. Each run removes the record
  // first, because a record that already holds answers is refused.
  for (const uint64_t truth : {c.seeds[c.seeds.size() / 3], c.seeds.back()}) {
    const auto world = trueFloor(floorProgram, truth, c.area);
    const std::string record = c.dir.path + "/record.txt";
    std::remove(record.c_str());
    const Session session = askThroughPipe(
        c.arguments("--record " + shellWord(record)), answerFrom(world));
    EXPECT_EQ(session.status, 0) << session.err;
    const std::vector<uint64_t> alike = c.alikeWith(truth);
    EXPECT_EQ(seedsOf(session.out), alike) << session.err;
    EXPECT_NE(session.err.find(alike.size() == 1
                                   ? "one candidate left after "
                                   : "a wider area may split them"),
              std::string::npos)
        << session.err;
    // Each answer halves the candidates, or nearly.
    EXPECT_LE(session.questions, 12u) << session.err;
    // The record: the table, then every answer as given, each true to the
    // floor; given as --blocks, nothing more is asked.
    std::vector<std::string> warnings;
    const std::vector<TableRow> rows =
        readKnownBlocks(readFile(record), record, &warnings);
    EXPECT_TRUE(warnings.empty());
    const std::vector<TableRow> table =
        readKnownBlocks(readFile(c.table), c.table, &warnings);
    // The record holds the table's rows plus one row per question asked, so nothing was skipped in
    // the record or written twice.
    ASSERT_EQ(rows.size(), table.size() + session.questions);
    for (const TableRow &row : rows) {
      EXPECT_EQ(row.expected, world.at({row.x, row.y, row.z}));
    }
    // Fed back as the table, the recorded answers already narrow to the same candidates, so the
    // program has nothing left to ask.
    const Session again =
        askThroughPipe("--ask --seeds " + shellWord(c.list) + " --blocks " +
                           shellWord(record) + " " + c.area,
                       answerFrom(world));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.questions, 0u) << again.err;
    EXPECT_EQ(seedsOf(again.out), alike);
  }
}

TEST(Ask, QuitRecordsWhatWasAnsweredAndTheRecordGoesOn) {
  const AskCase c;
  const uint64_t truth = c.seeds[c.seeds.size() / 2];
  const auto world = trueFloor(floorProgram, truth, c.area);
  const Session whole = askThroughPipe(c.arguments(), answerFrom(world));
  // The whole run must ask at least four questions for the fourth to be skipped below.
  ASSERT_GE(whole.questions, 4u) << whole.err;
  // Three answers, one skip taken back with u, then q: the candidates left
  // are printed, and the record holds the three answers.
  const std::string record = c.dir.path + "/part.txt";
  size_t asked = 0;
  const Session part =
      askThroughPipe(c.arguments("--record " + shellWord(record)),
                     [&](const std::string &line) -> std::string {
                       // The count runs over every waiting line. The first three questions are
                       // answered, the fourth is skipped, the fifth is the undo of that skip, and
                       // the sixth quits.
                       ++asked;
                       return asked == 4   ? "?"
                              : asked == 5 ? "u"
                              : asked == 6 ? "q"
                                           : answerFrom(world)(line);
                     });
  EXPECT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.err.find("undone: "), std::string::npos) << part.err;
  const std::vector<uint64_t> partLeft = seedsOf(part.out);
  EXPECT_GT(partLeft.size(), 1u);
  // Quitting early prints the candidates still left. The truth was never answered against, so it
  // is still among them.
  EXPECT_TRUE(std::binary_search(partLeft.begin(), partLeft.end(), truth));
  EXPECT_EQ(readFile(record).find(" ?"), std::string::npos)
      << "the skip taken back is still recorded";
  // Gone on from the record, the remaining questions are those the whole
  // run asked after its third.
  const Session rest =
      askThroughPipe("--ask --seeds " + shellWord(c.list) + " --blocks " +
                         shellWord(record) + " " + c.area,
                     answerFrom(world));
  EXPECT_EQ(rest.status, 0) << rest.err;
  // Starting from the three recorded answers, the program asks what the whole run asked after its
  // third question and reaches the same output.
  EXPECT_EQ(rest.out, whole.out);
  EXPECT_EQ(rest.questions + 3, whole.questions) << rest.err;
}

TEST(Ask, ATableNoCandidateAgreesWithNamesTheLikeliestWrongBlock) {
  // Four candidates, so that some blocks have the same answer for all.
  AskCase c;
  // Only the first four candidates are kept, and the list file is rewritten to match. With so few
  // candidates, some blocks give the same answer for all of them.
  c.seeds.resize(4);
  std::string four;
  for (const uint64_t seed : c.seeds) {
    four += std::to_string(seed) + "\n";
  }
  writeFile(c.list, four);
  const uint64_t truth = c.seeds[1];
  const auto world = trueFloor(floorProgram, truth, c.area);
  // A block off the table where every candidate has the same answer,
  // written the other way into the table.
  std::string wrong;
  for (const auto &[at, bedrock] : world) {
    const auto [x, y, z] = at;
    const Position pos{x, y, z};
    const int32_t answer = bedrock;
    // Table rows all sit at y -60, so a block at another y is not on the table. Its flipped value
    // is appended as a table row that contradicts every candidate.
    if (y != -60 &&
        std::all_of(c.seeds.begin(), c.seeds.end(), [&](uint64_t seed) {
          return isBedrock(pos, floorFactory(seed)) == answer;
        })) {
      wrong =
          std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
      writeFile(c.table, readFile(c.table) + "\n" + wrong + " " +
                             std::to_string(1 - bedrock) + "\n");
      break;
    }
  }
  ASSERT_NE(wrong, "");
  const std::string record = c.dir.path + "/record.txt";
  std::string offered;
  const Session session =
      askThroughPipe(c.arguments("--record " + shellWord(record)),
                     [&](const std::string &line) -> std::string {
                       // The first line that waits but is not a question is the offer made when no
                       // candidate is left. It is stored and answered with 'b', and questions
                       // after that come from the true floor.
                       if (line.rfind("ask ", 0) != 0 && offered.empty()) {
                         offered = line;
                         return "b";
                       }
                       return answerFrom(world)(line);
                     });
  EXPECT_EQ(session.status, 0) << session.err;
  EXPECT_NE(offered.find("no candidate is left: an answer or a block of the "
                         "table is probably wrong; the likeliest: " +
                         wrong),
            std::string::npos)
      << offered;
  // Going back drops the wrong row, so the narrowing ends as if it had never been in the table.
  // The record does not keep it either.
  EXPECT_NE(offered.find("b goes back to before " + wrong), std::string::npos)
      << offered;
  EXPECT_EQ(seedsOf(session.out), c.alikeWith(truth)) << session.err;
  EXPECT_EQ(readFile(record).find("\n" + wrong + " "), std::string::npos)
      << "the block gone back over is still recorded";
}

TEST(Ask, BadInputInAScriptIsStatusTwoWithTheRecordWhole) {
  const AskCase c;
  const auto world = trueFloor(floorProgram, c.seeds[0], c.area);
  struct Case {
    const char *name;
    std::string bad;
    std::string err;
  } const cases[] = {
      {"not an answer", "yes",
       "seedsift-floor: error: standard input:3: 'yes' is not an answer "
       "here; write 1, 0, ?, u or q, one a line\n"},
      {"back with nothing wrong", "b",
       "seedsift-floor: error: standard input:3: 'b' is not an answer here; "
       "write 1, 0, ?, u or q, one a line\n"},
  };
  for (const Case &bad : cases) {
    const std::string record = c.dir.path + "/bad.txt";
    std::remove(record.c_str());
    size_t asked = 0;
    const Session session = askThroughPipe(
        c.arguments("--record " + shellWord(record)),
        [&](const std::string &line) {
          return ++asked == 3 ? bad.bad : answerFrom(world)(line);
        });
    EXPECT_EQ(session.status, 2) << bad.name;
    EXPECT_EQ(session.out, "") << bad.name;
    EXPECT_TRUE(session.err.ends_with(bad.err)) << session.err;
    std::vector<std::string> warnings;
    // The two answers given before the bad line are in the record, so an error leaves what was
    // answered written.
    const size_t tableRows =
        readKnownBlocks(readFile(c.table), c.table, &warnings).size();
    EXPECT_EQ(readKnownBlocks(readFile(record), record, &warnings).size(),
              tableRows + 2)
        << bad.name;
  }
}

TEST(Ask, BadUsageIsOneLineAndStatusTwo) {
  const AskCase c;
  // This file already holds an answer row. The last case must refuse it as a record, and the check
  // at the end confirms the file is left unchanged.
  const std::string full = writeFile(c.dir, "full.txt", "1 -60 1 1\n");
  const std::string hint = "; try 'seedsift-floor --help'\n";
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"answers and candidates on one input", "--ask --seeds - " + c.area,
       "seedsift-floor: error: --ask reads its answers from standard input: "
       "give --seeds and --blocks as files" +
           hint},
      {"both ways at once", c.arguments("--advise"),
       "seedsift-floor: error: --advise and --ask do not go together: plan a "
       "round of reads, or ask one block at a time" +
           hint},
      {"a record without --ask",
       "--advise --seeds " + shellWord(c.list) + " " + c.area +
           " --record r.txt",
       "seedsift-floor: error: --record goes with --ask" + hint},
      {"a plan's option", c.arguments("--top 3"),
       "seedsift-floor: error: --top goes with --advise" + hint},
      {"a picture", c.arguments("--png p.png"),
       "seedsift-floor: error: --png goes with --seed or --advise" + hint},
      {"a record that holds answers", c.arguments("--record " + full),
       "seedsift-floor: error: --record " + full +
           " holds answers already: go on from them with --blocks " + full +
           " and a new --record, or remove it" + hint},
  };
  for (const Case &bad : cases) {
    const Outcome result =
        run(shellWord(floorProgram) + " " + bad.arguments + " </dev/null");
    EXPECT_EQ(result.status, 2) << bad.name << ": " << result.err;
    EXPECT_EQ(result.out, "") << bad.name;
    EXPECT_EQ(result.err, bad.err) << bad.name;
  }
  EXPECT_EQ(readFile(full), "1 -60 1 1\n");
}

TEST(Ask, AnUnwrittenRecordIsStatusOneAndNamed) {
  const AskCase c;
  struct Case {
    const char *name;
    std::string record;
    std::string reason;
  } const cases[] = {
      {"nowhere", "/nonexistent/r.txt", "No such file or directory"},
      {"a full disk", "/dev/full", "No space left on device"},
  };
  for (const Case &bad : cases) {
    const Outcome result =
        run(shellWord(floorProgram) + " " +
            c.arguments("--record " + bad.record) + " </dev/null");
    EXPECT_EQ(result.status, 1) << bad.name;
    EXPECT_EQ(result.out, "") << bad.name;
    EXPECT_EQ(result.err, "seedsift-floor: error: cannot write the record '" +
                              bad.record + "': " + bad.reason + "\n")
        << bad.name;
  }
}

// --- Under a terminal -----------------------------------------------------

// seedsift-floor run on a pseudo-terminal: keys typed, the screen read.
class Terminal {
public:
  // forkpty gives the child a new pseudo-terminal as its terminal and keeps the master side here
  // for typing and reading.
  explicit Terminal(const std::string &command) {
    child_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (child_ == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  // The object owns the master descriptor and the child, so copying is not allowed.
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  // A child still running when the test ends is killed and reaped. wait() sets `child_` to -1, so
  // this only kills a program the test did not wait for.
  ~Terminal() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      wait();
    }
    close(master_);
  }

  // Reads the screen until a line that waits for a key has come whole,
  // and returns it; empty when the program ends first (or says nothing for
  // a minute, which a test takes as a hang).
  std::string waitingLine() {
    for (;;) {
      // `read_` marks where the last returned line ended, so each line is seen once while
      // `screen_` keeps everything for failure messages.
      for (size_t end;
           (end = screen_.find('\n', read_)) != std::string::npos;) {
        std::string line = screen_.substr(read_, end - read_);
        read_ = end + 1;
        // Output through the terminal ends lines with "\r\n". The carriage returns are stripped so
        // waits() matches as it does on a pipe.
        while (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        if (waits(line)) {
          return line;
        }
      }
      // No waiting line has arrived yet, so more output is read. End of output or a minute of
      // silence ends the search with an empty line.
      if (!readMore()) {
        return "";
      }
    }
  }

  void type(const std::string &keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // The terminal's line settings, as the program left them.
  tcflag_t localModes() const {
    // The settings are read through the master, but they are those of the terminal the program has
    // as its own.
    struct termios modes;
    tcgetattr(master_, &modes);
    return modes.c_lflag;
  }

  // Waits for the program to end: its status, or 128 + its signal.
  int wait() {
    // Output is drained until the terminal closes, so the program is never held writing to a full
    // terminal before it is reaped.
    while (readMore()) {
    }
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string &screen() const { return screen_; }

private:
  bool readMore() {
    pollfd ready{master_, POLLIN, 0};
    // Waits up to a minute for output. A read of zero, or an error once the child has closed its
    // side, also ends reading.
    if (poll(&ready, 1, 60000) <= 0) {
      return false;
    }
    char bytes[4096];
    const ssize_t n = read(master_, bytes, sizeof bytes);
    if (n <= 0) {
      return false;
    }
    screen_.append(bytes, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t child_ = -1;
  std::string screen_;
  size_t read_ = 0;
};

TEST(Ask, OnATerminalOneKeyAnswersAndTheTerminalIsRestored) {
  const AskCase c;
  const uint64_t truth = c.seeds[c.seeds.size() / 2];
  const auto world = trueFloor(floorProgram, truth, c.area);
  const std::string out = c.dir.path + "/out.txt";
  const std::string record = c.dir.path + "/record.txt";
  const std::string command = shellWord(floorProgram) + " " +
                              c.arguments("--record " + shellWord(record)) +
                              " >" + shellWord(out);
  {
    // One key an answer, a bad key said and the question asked again.
    Terminal terminal(command);
    std::string line = terminal.waitingLine();
    ASSERT_NE(line, "") << terminal.screen();
    // While a question waits, the program has put the terminal into one-key mode with no echo.
    // Both flags are off.
    EXPECT_EQ(terminal.localModes() & (ICANON | ECHO), 0u);
    terminal.type("x");
    const std::string again = terminal.waitingLine();
    // An unknown key is reported as pressed and the same question is asked again, so the question
    // line repeats unchanged.
    EXPECT_EQ(again, line);
    EXPECT_NE(terminal.screen().find(
                  "seedsift-floor: 'x' is not an answer here; press 1, 0, ?, "
                  "u or q\r\n"),
              std::string::npos)
        << terminal.screen();
    for (; line.rfind("ask ", 0) == 0; line = terminal.waitingLine()) {
      terminal.type(world.at(askedBlock(line)) != 0 ? "1" : "0");
    }
    EXPECT_EQ(terminal.wait(), 0) << terminal.screen();
    // After a normal end, line mode and echo are back as they were at the start.
    EXPECT_EQ(terminal.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_EQ(seedsOf(readFile(out)), c.alikeWith(truth));
  }
  {
    // Ctrl-C after two answers: the terminal is restored and the record
    // holds both.
    std::remove(record.c_str());
    Terminal terminal(command);
    for (int k = 0; k < 2; ++k) {
      const std::string line = terminal.waitingLine();
      ASSERT_EQ(line.rfind("ask ", 0), 0u) << terminal.screen();
      terminal.type(world.at(askedBlock(line)) != 0 ? "1" : "0");
    }
    // Waiting for the next waiting line makes sure the second answer was taken before the
    // interrupt.
    ASSERT_NE(terminal.waitingLine(), "");
    // The Ctrl-C byte is typed on the terminal. The program must die of SIGINT, yet still leave
    // the terminal in line mode with echo and keep both answers in its record.
    terminal.type("\x03");
    EXPECT_EQ(terminal.wait(), 128 + SIGINT) << terminal.screen();
    EXPECT_EQ(terminal.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    std::vector<std::string> warnings;
    EXPECT_EQ(readKnownBlocks(readFile(record), record, &warnings).size(),
              readKnownBlocks(readFile(c.table), c.table, &warnings).size() +
                  2);
  }
}

} // namespace
