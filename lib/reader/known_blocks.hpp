// Reading what a user writes by hand for a search: the known-block file and
// the two seed bounds. Every rule and every message about them lives here, so
// that the build and the sweep tell a user the same thing.
//
// Every error is an InputError whose text is one line, written the way a
// compiler writes it: "FILE:LINE: error: what is wrong", "FILE: error: ...",
// or "PROGRAM: error: ..." for a bound, which is named by its label.
#pragma once

#include "lib/reader/seed_space.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace seedsift {

// Input that cannot be read: the message names the file and the line.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Settings that cannot be acted on (an option's value, or options that do
// not go together): a program says it in one line and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The program that names itself in messages about bounds and slices:
// "seedsift-table" unless the running program sets its own name first.
void setMessageProgram(const char *name);

// One block of the file, with the place it stands at.
struct TableRow {
  int32_t x;
  int32_t y;
  int32_t z;
  int32_t expected; // 1: bedrock, 0: not bedrock
  size_t line;
  size_t column = 0; // a grid cell's column (from 1); 0 for a line "x y z"
};

// Where a row stands, for messages: "PATH:LINE", or "PATH:LINE:COLUMN" for a
// grid cell.
std::string rowPlace(const std::string &path, const TableRow &row);

// The word messages call a row by: "row", or "cell" for a grid cell.
const char *rowWord(const TableRow &row);

// The cells of a layer grid. In a grid x grows to the right along a row and z
// grows downwards from row to row.
constexpr char kBedrockCell = '#';
constexpr char kOtherCell = '.';
constexpr char kUnknownCell = '?';

// Reads the text of a known-block file named `path` (the name is used in the
// messages only). LF, CRLF and a lone CR end a line; a UTF-8 byte-order mark
// is skipped. The file holds, in any mix:
// - block lines, "x y z" or "x y z expected" (1 bedrock, the default, or 0);
// - layer grids: a line "layer y=Y x=X z=Z" naming the layer's height and its
//   first (top left) cell, then one row a line, one cell a block: '#'
//   bedrock, '.' not bedrock, '?' unknown (skipped). x grows to the right, z
//   downwards. Every row is as wide as the first; a row may be indented, and a
//   blank then '#' starts a comment after it. An empty line, or the next
//   "layer" line, ends the grid.
// A block line whose answer is '?' (a block advised to read, not yet
// filled in) is an error that names the block.
// Outside a grid '#' starts a comment. The rows come in file order, a grid's
// cells row by row. A block written twice with the same expectation earns a
// warning (added to `warnings`) and is kept once, where it first stands; a
// block written with both expectations is an error. A file without blocks is
// an error.
std::vector<TableRow> readKnownBlocks(std::string_view text,
                                      const std::string &path,
                                      std::vector<std::string> *warnings);

// A decimal as a user writes it: an optional sign, then digits, leading zeros
// allowed, spaces and tabs around it ignored.
struct Decimal {
  bool negative;      // a '-' before a non-zero value
  uint64_t magnitude; // the value without its sign, if it fits
  bool tooLarge;      // the magnitude is 2^64 or more
};

// The decimal `text` holds, or false when it is not one.
bool parseDecimal(std::string_view text, Decimal *out);

// The block coordinate `value`, spelled `text`, or an error at `where` naming
// it `label` when it is outside the signed 32-bit range.
int32_t blockCoordinate(const Decimal &value, std::string_view text,
                        const std::string &label, const std::string &where);

// A seed bound as given. A negative bound names the signed 64-bit world seed,
// so -1 is the seed 18446744073709551615.
struct SeedBound {
  uint64_t seed;
  bool negative;
};

// Reads the bound `text`, named `label` in the message when it is not a seed.
SeedBound readSeedBound(std::string_view text, const std::string &label);

// The seeds from `first` counting up to `last`, which may pass 2^64 - 1 and
// go on from 0: a range that starts at a negative seed and ends at a
// non-negative one does.
struct SeedRange {
  uint64_t first;
  uint64_t last;
  bool signedSpelling; // a bound was given as a negative number
};

// Checks that `last` does not come before `first` (in signed order when
// either is negative) and returns the range.
SeedRange checkSeedRange(SeedBound first, SeedBound last,
                         const std::string &firstLabel,
                         const std::string &lastLabel);

// Wide enough for 2^64 seeds and for a count times a slice number.
__extension__ typedef unsigned __int128 uint128;

// The number of seeds in the range, 1 to 2^64.
uint128 seedCount(SeedRange range);

// The number of seeds in the range, 1 to 2^64, as a decimal.
std::string seedCountText(SeedRange range);

// Slice `k` (1 to `n`) of the range cut into `n` slices of near-equal size,
// in order; an error when the range holds fewer than `n` seeds.
SeedRange seedSlice(SeedRange range, uint64_t k, uint64_t n);

// The number of slices to cut the range into when `wanted` are asked for:
// no more than it has seeds.
uint64_t sliceCount(SeedRange range, uint64_t wanted);

// A seed as a user would write it back for this range: signed when the range
// was given with a negative bound, unsigned otherwise.
std::string seedText(SeedRange range, uint64_t seed);

// The seeds of a seed list, a file of one seed a line as the search prints
// them (a decimal from -9223372036854775808 to 18446744073709551615), read
// from the text of the file named `path`. Lines end, a byte-order mark is
// skipped and '#' starts a comment as in a known-block file; blank lines and
// comments are skipped. The seeds come in the file's order; a seed listed
// again is kept once, where it first stands, and the repeats earn one warning
// in all (added to `warnings`), naming the first repeat and their count. A
// line that is not one seed, or a list without seeds, is an error. So is a
// list of more than `mostSeeds` seeds, repeats counted: the memory a list
// takes is bounded by its seeds, whatever the length of their lines.
constexpr size_t kMostListedSeeds = 12'000'000;
std::vector<uint64_t> readSeedList(std::string_view text,
                                   const std::string &path,
                                   std::vector<std::string> *warnings,
                                   size_t mostSeeds = kMostListedSeeds);

// `count` and its noun in the number it takes: "1 seed", "2 seeds",
// "0 matches". Every message that counts says it so.
std::string counted(uint64_t count, std::string_view one,
                    std::string_view many);

// `text` with every byte outside printable ASCII written as \xHH, so that a
// message never carries raw control bytes to a terminal; a text of more than
// 60 bytes is cut to its first 40 and "...".
std::string printable(std::string_view text);

// An index bound of the lcg48 space, named `label` in the message.
inline SeedBound readIndexBound(const std::string &text,
                                const std::string &label, const char *program) {
  Decimal v;
  if (!parseDecimal(text, &v) || v.tooLarge || v.negative ||
      v.magnitude > kLcg48LastIndex) {
    throw InputError(std::string(program) + ": error: " + label + " = '" +
                     printable(text) +
                     "' is not an index of the lcg48 space: write a decimal "
                     "from 0 to 281474976710655");
  }
  return SeedBound{v.magnitude, false};
}

} // namespace seedsift
