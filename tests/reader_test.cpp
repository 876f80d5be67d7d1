// Tests of the table compiler's reading of hand-written input: the known-block
// file, the seed bounds and the slicing of a range, and what a table means
// under the floor predicate; and the guard that keeps an output from
// replacing an input.

#include "tests/support/under_test.hpp"

#include "lib/predicate/table_header.hpp"
#include "lib/reader/known_blocks.hpp"
#include "lib/reader/output_guard.hpp"
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

using namespace std::string_literals;

// The path holds a space, and every expected diagnostic below begins with it unchanged, so a
// message names the file exactly as it was given.
const std::string path = "my table.txt";

// One input that must read without error or warning. rows lists what the reader returns, in file
// order, as x, y, z, expected, line and, for grid cells, column; block lines leave column at its
// default.
struct GoodTable {
  const char *name;
  std::string text;
  std::vector<TableRow> rows;
};

const GoodTable goodTables[] = {
    {"plain", "1 -60 3\n", {{1, -60, 3, 1, 1}}},
    {"expected given",
     "1 -60 3 0\n4 -61 6 1\n",
     {{1, -60, 3, 0, 1}, {4, -61, 6, 1, 2}}},
    {"comments and blank lines",
     "# header\n\n  \t\n1 -60 3 # bedrock\n#4 -61 6\n",
     {{1, -60, 3, 1, 4}}},
    {"tabs and surrounding blanks", "\t 1\t-60   3 \t\n", {{1, -60, 3, 1, 1}}},
    {"no final line end", "1 -60 3", {{1, -60, 3, 1, 1}}},
    {"CRLF line ends",
     "1 -60 3\r\n\r\n4 -61 6\r\n",
     {{1, -60, 3, 1, 1}, {4, -61, 6, 1, 3}}},
    {"lone CR line ends",
     "1 -60 3\r\r4 -61 6\r",
     {{1, -60, 3, 1, 1}, {4, -61, 6, 1, 3}}},
    {"UTF-8 byte-order mark",
     "\xEF\xBB\xBF-205 -63 310 0\n",
     {{-205, -63, 310, 0, 1}}},
    {"UTF-8 in a comment",
     "# caf\xC3\xA9 \xE2\x9C\x93\n1 -60 3\n",
     {{1, -60, 3, 1, 2}}},
    {"signs and leading zeros",
     "+007 -060 -0003 +01\n-0 -61 0 -0\n",
     {{7, -60, -3, 1, 1}, {0, -61, 0, 0, 2}}},
    {"32-bit extremes",
     "-2147483648 -62 2147483647\n",
     {{INT32_MIN, -62, INT32_MAX, 1, 1}}},
    {"grid: x runs to the right, z down",
     "layer y=-60 x=10 z=20\n#.\n.#\n",
     {{10, -60, 20, 1, 2, 1},
      {11, -60, 20, 0, 2, 2},
      {10, -60, 21, 0, 3, 1},
      {11, -60, 21, 1, 3, 2}}},
    {"grid header fields in any order",
     "layer z=20 y=-61 x=10\n.\n",
     {{10, -61, 20, 0, 2, 1}}},
    {"grid with unknown cells",
     "layer y=-60 x=0 z=0\n?#?\n??.\n",
     {{1, -60, 0, 1, 2, 2}, {2, -60, 1, 0, 3, 3}}},
    {"grid and block lines mixed, in file order",
     "1 -60 3\nlayer y=-61 x=0 z=0\n#.\n\n4 -62 6 0\n",
     {{1, -60, 3, 1, 1},
      {0, -61, 0, 1, 3, 1},
      {1, -61, 0, 0, 3, 2},
      {4, -62, 6, 0, 5}}},
    {"grid with comments beside it",
     "# notes\nlayer y=-60 x=0 z=0  # top left\n#. # first row\n.#\t\n",
     {{0, -60, 0, 1, 3, 1},
      {1, -60, 0, 0, 3, 2},
      {0, -60, 1, 0, 4, 1},
      {1, -60, 1, 1, 4, 2}}},
    {"grid with indented rows",
     "layer y=-60 x=0 z=0\n  #.\n\t.#\n",
     {{0, -60, 0, 1, 2, 3},
      {1, -60, 0, 0, 2, 4},
      {0, -60, 1, 0, 3, 2},
      {1, -60, 1, 1, 3, 3}}},
    {"grid with CRLF line ends",
     "layer y=-60 x=0 z=0\r\n#.\r\n\r\n1 -61 3\r\n",
     {{0, -60, 0, 1, 2, 1}, {1, -60, 0, 0, 2, 2}, {1, -61, 3, 1, 4}}},
    {"grids one after another",
     "layer y=-60 x=0 z=0\n#\nlayer y=-61 x=5 z=5\n.\n",
     {{0, -60, 0, 1, 2, 1}, {5, -61, 5, 0, 4, 1}}},
    {"grid at the end without a line end",
     "layer y=-60 x=-2 z=-1\n.#",
     {{-2, -60, -1, 0, 2, 1}, {-1, -60, -1, 1, 2, 2}}},
    {"grid at the 32-bit edge",
     "layer y=-60 x=2147483646 z=-2147483648\n##\n",
     {{INT32_MAX - 1, -60, INT32_MIN, 1, 2, 1},
      {INT32_MAX, -60, INT32_MIN, 1, 2, 2}}},
};

// Each good table is read on its own with a fresh warning list. The ASSERT on the size stops the
// case before indexing past the shorter vector.
TEST(ReadKnownBlocks, ReadsWhatAUserWrites) {
  for (const GoodTable &c : goodTables) {
    std::vector<TableRow> rows;
    std::vector<std::string> warnings;
    ASSERT_NO_THROW(rows = readKnownBlocks(c.text, path, &warnings)) << c.name;
    // Every good table reads without a single warning, so none of them repeats a block.
    EXPECT_TRUE(warnings.empty()) << c.name;
    ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].x, c.rows[i].x) << c.name << ", row " << i;
      EXPECT_EQ(rows[i].y, c.rows[i].y) << c.name << ", row " << i;
      EXPECT_EQ(rows[i].z, c.rows[i].z) << c.name << ", row " << i;
      EXPECT_EQ(rows[i].expected, c.rows[i].expected) << c.name;
      EXPECT_EQ(rows[i].line, c.rows[i].line) << c.name << ", row " << i;
      EXPECT_EQ(rows[i].column, c.rows[i].column) << c.name << ", row " << i;
    }
  }
}

// One input the reader must refuse. diagnostic is the whole text of the InputError, path and line
// included, and it is compared exactly.
struct BadTable {
  const char *name;
  std::string text;
  std::string diagnostic;
};

// These are shared tails of the expected messages. A block-line message echoes at most five fields
// of the line, with tabs shown as spaces and "..." for the rest, so "1\t-69 5\t 5) 6 7" is echoed
// as '1 -69 5 5) 6 ...'.
const std::string shape =
    ": error: expected 'x y z' or 'x y z expected' (decimal integers), found ";
const std::string outside32 =
    " is outside the signed 32-bit range (-2147483648 to 2147483647)";
const std::string notAscii = " is not allowed outside a comment: a block is "
                             "written in ASCII digits, signs, spaces and tabs";
const std::string notACell =
    " is not a cell: write # (bedrock), . (not bedrock) or ? (unknown), one a "
    "block; an empty line ends the layer";
const std::string afterRow =
    ": error: a grid row is its cells side by side, with nothing after it "
    "but a comment (a blank, then #); notes inside a layer are read as rows, "
    "so end the layer with an empty line first";
// Header errors echo the line the same way. "layer y = -60 x=0 z=0" is six fields once split at
// blanks, so it appears as 'layer y = -60 x=0 ...'.
const std::string header =
    ": error: expected 'layer y=Y x=X z=Z' (the layer's height, then the x "
    "and z of its first cell, top left), found ";
const std::string noRows = ": error: the layer has no rows: write them on "
                           "the lines right below its 'layer' line";
const std::string nul = ": error: byte 0x00 (NUL): this is not a text file "
                        "(UTF-16 text holds NULs; save it as UTF-8 or ASCII)";

const BadTable badTables[] = {
    {"two numbers", "# header\n\n1 -60 3\n1 -60\n",
     path + ":4" + shape + "'1 -60'"},
    {"five numbers", "1 -60 3 1 0\n", path + ":1" + shape + "'1 -60 3 1 0'"},
    {"many numbers, tabs echoed as spaces", "0 -64 0\n1\t-69 5\t 5) 6 7\n",
     path + ":2" + shape + "'1 -69 5 5) 6 ...'"},
    {"a word", "1 -60 three\n", path + ":1" + shape + "'1 -60 three'"},
    {"a fraction", "0 -60.5 0\n", path + ":1" + shape + "'0 -60.5 0'"},
    {"a lone sign", "0 - 60 0\n", path + ":1" + shape + "'0 - 60 0'"},
    {"a comma", "1, -60, 3\n", path + ":1" + shape + "'1, -60, 3'"},
    {"x above 32 bits", "\n2147483648 -60 0\n",
     path + ":2: error: x = 2147483648" + outside32},
    {"z below 32 bits", "0 -60 -2147483649\n",
     path + ":1: error: z = -2147483649" + outside32},
    {"y beyond 64 bits", "0 99999999999999999999 0\n",
     path + ":1: error: y = 99999999999999999999" + outside32},
    {"expected 2", "0 -60 0 1\n0 -61 0 2\n",
     path + ":2: error: expected = 2 must be 1 (bedrock) or 0 (not bedrock)"},
    {"expected -1", "0 -60 0 -1\n",
     path + ":1: error: expected = -1 must be 1 (bedrock) or 0 (not bedrock)"},
    {"an advised block not filled in", "0 -60 0 1\n# read next\n-7\t-61 12 ?\n",
     path + ":3: error: -7 -61 12 is not filled in: read the block in your "
            "world and write 1 (bedrock) or 0 (not bedrock) in place of '?'"},
    {"no blocks", "# nothing yet\n\n   \n",
     path + ": error: no known blocks in the file; a table without blocks "
            "would accept every seed"},
    {"empty file", "",
     path + ": error: no known blocks in the file; a table without blocks "
            "would accept every seed"},
    {"byte-order mark only", "\xEF\xBB\xBF",
     path + ": error: no known blocks in the file; a table without blocks "
            "would accept every seed"},
    {"UTF-8 outside a comment", "1 -60 3\n1 -60 3\xC2\xA0\n",
     path + ":2: error: byte 0xC2" + notAscii},
    {"form feed", "1 -60 3\f\n", path + ":1: error: byte 0x0C" + notAscii},
    {"escape sequence", "\x1B[2J1 -60 3\n",
     path + ":1: error: byte 0x1B" + notAscii},
    {"DEL", "1 -60 3\x7F\n", path + ":1: error: byte 0x7F" + notAscii},
    {"NUL in a comment", "1 -60 3\n# a\0b\n"s, path + ":2" + nul},
    {"UTF-16 little-endian",
     "\xFF\xFE"
     "1\0 \0-\0"
     "6\0"
     "0\0"s,
     path + ":1: error: byte 0xFF starts a UTF-16 byte-order mark; save the "
            "file as UTF-8 or ASCII text"},
    {"UTF-16 big-endian",
     "\xFE\xFF\0"
     "1"s,
     path + ":1: error: byte 0xFE starts a UTF-16 byte-order mark; save the "
            "file as UTF-8 or ASCII text"},
    {"UTF-16 without a mark", "1\0 \0"s, path + ":1" + nul},
    {"line counted past lone CRs", "1 -60 3\r\r\rx\n",
     path + ":4" + shape + "'x'"},
    {"a letter in a grid", "layer y=-60 x=0 z=0\n#.x#\n",
     path + ":2:3: error: 'x'" + notACell},
    {"a box-drawing block in a grid", "layer y=-60 x=0 z=0\n#\xE2\x96\x88\n",
     path + ":2:2: error: byte 0xE2" + notACell},
    {"a block line inside a grid", "layer y=-60 x=0 z=0\n#.\n1 -60 3\n",
     path + ":3:1: error: '1'" + notACell},
    {"a row shorter than the first", "layer y=-60 x=0 z=0\n#.#\r\n#.\r\n",
     path + ":3:3: error: this row is 2 cells wide, the layer's first row "
            "(line 2) 3: every row of a layer is as wide as its first"},
    {"a row longer than the first", "layer y=-60 x=0 z=0\n #.\n #.#\n",
     path + ":3:4: error: this row is 3 cells wide, the layer's first row "
            "(line 2) 2: every row of a layer is as wide as its first"},
    {"notes after a row", "layer y=-60 x=0 z=0\n#. north edge\n",
     path + ":2:4" + afterRow},
    {"a comment line inside a grid", "layer y=-60 x=0 z=0\n#.\n# seen\n",
     path + ":3:3" + afterRow},
    {"a header without z", "layer y=-60 x=0\n#\n",
     path + ":1" + header + "'layer y=-60 x=0'"},
    {"a header with x twice", "layer y=-60 x=0 x=1\n#\n",
     path + ":1" + header + "'layer y=-60 x=0 x=1'"},
    {"a header spaced around =", "layer y = -60 x=0 z=0\n#\n",
     path + ":1" + header + "'layer y = -60 x=0 ...'"},
    {"a header with a word", "layer y=low x=0 z=0\n#\n",
     path + ":1" + header + "'layer y=low x=0 z=0'"},
    {"a header beyond 32 bits", "layer y=-60 x=2147483648 z=0\n#\n",
     path + ":1: error: x = 2147483648" + outside32},
    {"a cell beyond 32 bits", "layer y=-60 x=0 z=2147483647\n#\n.\n",
     path + ":3:1: error: z = 2147483648" + outside32},
    {"a layer without rows", "layer y=-60 x=0 z=0\n\n#.\n",
     path + ":1" + noRows},
    {"a layer at the end without rows", "1 -60 3\nlayer y=-60 x=0 z=0\n",
     path + ":2" + noRows},
    {"a grid of unknown cells only", "layer y=-60 x=0 z=0\n??\n",
     path + ": error: no known blocks in the file; a table without blocks "
            "would accept every seed"},
    {"contradictory lines", "1 -60 3 1\n\n1 -60 3 0\n",
     path +
         ":3: error: the table contradicts itself: 1 -60 3 is not bedrock "
         "here and bedrock at line 1 (" +
         path + ":1)"},
    {"the first contradiction in the file",
     "9 -60 9 1\n5 -60 5 0\n5 -60 5 1\n9 -60 9 0\n",
     path +
         ":3: error: the table contradicts itself: 5 -60 5 is bedrock "
         "here and not bedrock at line 2 (" +
         path + ":2)"},
    {"a line contradicting a cell", "layer y=-60 x=0 z=0\n.#\n\n0 -60 0\n",
     path +
         ":4: error: the table contradicts itself: 0 -60 0 is bedrock "
         "here and not bedrock at line 2, column 1 (" +
         path + ":2:1)"},
    {"a cell contradicting a line", "1 -61 0 0\nlayer y=-61 x=0 z=0\n.#\n",
     path +
         ":3:2: error: the table contradicts itself: 1 -61 0 is bedrock "
         "here and not bedrock at line 1 (" +
         path + ":1)"},
};

// Any input that reads without throwing is a failure here; warnings are collected but not checked.
TEST(ReadKnownBlocks, RejectsWithTheLineAndWhatIsWrong) {
  for (const BadTable &c : badTables) {
    std::vector<std::string> warnings;
    try {
      readKnownBlocks(c.text, path, &warnings);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(error.what(), c.diagnostic) << c.name;
    }
  }
}

// Each of the 256 byte values is put into the third field of a second line, and every character of
// any message that results must be printable ASCII, 0x20 to 0x7E. A byte that still reads as part
// of a block, such as a digit, throws nothing and is not checked.
TEST(ReadKnownBlocks, NeverEchoesARawControlByte) {
  // A message is one line of printable text, whatever the file holds.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text =
        "1 -60 3\n1 -60 " + std::string(1, static_cast<char>(byte)) + "3\n";
    std::vector<std::string> warnings;
    try {
      readKnownBlocks(text, path, &warnings);
    } catch (const InputError &error) {
      for (const char c : std::string(error.what())) {
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << byte;
      }
    }
  }
}

// One spelling of a seed bound. seed is its 64-bit value, and negative is true only for a minus
// spelling of a nonzero value, so "-0" reads as 0 with negative false.
struct BoundCase {
  const char *name;
  const char *text;
  uint64_t seed;
  bool negative;
};

// Negative bounds wrap into two's complement: "-1" gives UINT64_MAX and "-9223372036854775808"
// gives 1 << 63. The largest unsigned spelling gives the same UINT64_MAX with negative false.
// Blanks around the number and leading zeros are accepted, even before the most negative value.
const BoundCase goodBounds[] = {
    {"zero", "0", 0, false},
    {"leading zeros", "0001000", 1000, false},
    {"plus sign", "+5", 5, false},
    {"minus zero", "-0", 0, false},
    {"blanks around", " \t42 ", 42, false},
    {"top of the unsigned range", "18446744073709551615", UINT64_MAX, false},
    {"minus one", "-1", UINT64_MAX, true},
    {"most negative seed", "-9223372036854775808", 1ull << 63, true},
    {"most negative with leading zeros", "-09223372036854775808", 1ull << 63,
     true},
};

TEST(ReadSeedBound, ReadsSignedAndUnsignedSpellings) {
  for (const BoundCase &c : goodBounds) {
    SeedBound bound{};
    ASSERT_NO_THROW(bound = readSeedBound(c.text, "FIRST")) << c.name;
    EXPECT_EQ(bound.seed, c.seed) << c.name;
    EXPECT_EQ(bound.negative, c.negative) << c.name;
  }
}

// Every refused spelling gets one message that quotes it and the given name, here
// SEEDSIFT_LAST_SEED, and states the accepted range. Values one past either end of that range are
// refused just as malformed text is.
TEST(ReadSeedBound, RejectsWhatIsNotASeed) {
  const char *const bad[] = {"",
                             " ",
                             "-",
                             "0x10",
                             "1e6",
                             "12 34",
                             "18446744073709551616",
                             "-9223372036854775809",
                             "99999999999999999999999",
                             "5;6"};
  for (const char *text : bad) {
    try {
      readSeedBound(text, "SEEDSIFT_LAST_SEED");
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const InputError &error) {
      EXPECT_EQ(error.what(),
                "seedsift-table: error: SEEDSIFT_LAST_SEED = '" +
                    std::string(text) +
                    "' is not a seed: write a decimal from "
                    "-9223372036854775808 to 18446744073709551615");
    }
  }
  // A control byte in the text is written back as a \x escape with two hex digits, so "1\n\x1B" is
  // quoted as '1\x0A\x1B' and the message stays on one line.
  try {
    readSeedBound("1\n\x1B", "FIRST");
    ADD_FAILURE() << "accepted a control byte";
  } catch (const InputError &error) {
    EXPECT_NE(std::string(error.what()).find("'1\\x0A\\x1B'"),
              std::string::npos)
        << error.what();
  }
}

// Reads both bounds under the names FIRST and LAST and checks their order, so the range and
// slicing tests can build a SeedRange from two spellings.
SeedRange range(const char *first, const char *last) {
  return checkSeedRange(readSeedBound(first, "FIRST"),
                        readSeedBound(last, "LAST"), "FIRST", "LAST");
}

// The count comes back as text, since the whole 64-bit space holds 2^64 seeds, one more than
// uint64_t can hold. A negative FIRST reads LAST in signed spelling. With "-5",
// "18446744073709551615" is -1, so the range is the five seeds UINT64_MAX - 4 to UINT64_MAX.
// "-2147483648" to "2147483647" starts at 0xFFFFFFFF80000000 and runs up past UINT64_MAX and on
// from 0.
TEST(CheckSeedRange, CountsUpAndAcrossZeroInSignedSpelling) {
  struct Case {
    const char *name;
    const char *first;
    const char *last;
    uint64_t firstSeed;
    uint64_t lastSeed;
    const char *count;
  } const cases[] = {
      {"one seed", "7", "7", 7, 7, "1"},
      {"built-in", "0", "100000000", 0, 100000000, "100000001"},
      {"across zero", "-2147483648", "2147483647", 0xFFFFFFFF80000000u,
       2147483647, "4294967296"},
      {"negative only", "-10", "-1", UINT64_MAX - 9, UINT64_MAX, "10"},
      {"negative to an unsigned top", "-5", "18446744073709551615",
       UINT64_MAX - 4, UINT64_MAX, "5"},
      {"the whole unsigned space", "0", "18446744073709551615", 0, UINT64_MAX,
       "18446744073709551616"},
      {"the whole signed space", "-9223372036854775808", "9223372036854775807",
       1ull << 63, (1ull << 63) - 1, "18446744073709551616"},
  };
  for (const Case &c : cases) {
    const SeedRange r = range(c.first, c.last);
    EXPECT_EQ(r.first, c.firstSeed) << c.name;
    EXPECT_EQ(r.last, c.lastSeed) << c.name;
    EXPECT_EQ(seedCountText(r), c.count) << c.name;
  }
}

// A backward range is refused with both bounds written in the spelling used for the range, plus a
// hint where another spelling would give a forward range. With "-5", "9223372036854775808" reads
// as signed, -9223372036854775808, which is below -5. For "18446744073709551610" to "5" the hint
// is FIRST = -6, which counts up past the top and on from 0.
TEST(CheckSeedRange, RefusesABackwardRangeWithAHint) {
  struct Case {
    const char *name;
    const char *first;
    const char *last;
    std::string diagnostic;
  } const cases[] = {
      {"unsigned", "11", "10",
       "seedsift-table: error: the range ends before it starts: LAST = 10 "
       "comes before FIRST = 11"},
      {"minus one meant as the top", "0", "-1",
       "seedsift-table: error: the range ends before it starts: LAST = -1 "
       "comes before FIRST = 0 (a negative seed is signed; to search up to "
       "the unsigned seed, write LAST = 18446744073709551615)"},
      {"signed spelling meant for a wrap", "18446744073709551610", "5",
       "seedsift-table: error: the range ends before it starts: LAST = 5 "
       "comes before FIRST = 18446744073709551610 (to count up past "
       "18446744073709551615 and on from 0, write FIRST = -6)"},
      {"unsigned top read as signed", "-5", "9223372036854775808",
       "seedsift-table: error: the range ends before it starts: LAST = "
       "-9223372036854775808 comes before FIRST = -5"},
      {"both negative", "-1", "-2",
       "seedsift-table: error: the range ends before it starts: LAST = -2 "
       "comes before FIRST = -1"},
  };
  for (const Case &c : cases) {
    try {
      range(c.first, c.last);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(error.what(), c.diagnostic) << c.name;
    }
  }
}

// The slices of a range must follow one another with no gap or overlap: each starts at the seed
// after the previous one ends. After the last slice, next must equal whole.last + 1, which wraps
// to 0 for ranges that end at UINT64_MAX.
TEST(SeedSlice, SlicesCoverTheRangeOnceInOrder) {
  struct Case {
    const char *name;
    const char *first;
    const char *last;
    uint64_t slices;
  } const cases[] = {
      {"even", "0", "99", 4},
      {"uneven", "3", "102", 7},
      {"one seed a slice", "10", "14", 5},
      {"across zero", "-1000", "999", 3},
      {"to the top", "18446744073709551000", "18446744073709551615", 6},
      {"the whole space", "0", "18446744073709551615", 3},
  };
  for (const Case &c : cases) {
    const SeedRange whole = range(c.first, c.last);
    uint64_t next = whole.first;
    for (uint64_t k = 1; k <= c.slices; ++k) {
      // seedSlice is asked for slice k of c.slices, counting from 1.
      const SeedRange slice = seedSlice(whole, k, c.slices);
      EXPECT_EQ(slice.first, next) << c.name << ", slice " << k;
      // Every slice keeps the signed or unsigned spelling of the whole range, so seedText below
      // writes its bounds the same way.
      EXPECT_EQ(slice.signedSpelling, whole.signedSpelling) << c.name;
      // No slice is empty or wraps back past its start.
      EXPECT_LE(slice.last - slice.first, whole.last - whole.first) << c.name;
      // Each slice spelled back is a valid range on its own.
      const SeedRange again = range(seedText(whole, slice.first).c_str(),
                                    seedText(whole, slice.last).c_str());
      // Spelling the slice back through seedText and reading it with range must give the same
      // seeds, so every slice also stands as a forward range on its own.
      EXPECT_EQ(again.first, slice.first) << c.name << ", slice " << k;
      EXPECT_EQ(again.last, slice.last) << c.name << ", slice " << k;
      next = slice.last + 1;
    }
    EXPECT_EQ(next, whole.last + 1) << c.name;
  }
}

// sliceCount caps the number of slices at the number of seeds. 10 to 14 holds 5 seeds, so asking
// for 9 gives 5 and asking for 3 keeps 3. seedSlice itself throws for more slices than seeds, for
// k past n and for k = 0.
TEST(SeedSlice, RefusesMoreSlicesThanSeeds) {
  const SeedRange r = range("10", "14");
  EXPECT_EQ(sliceCount(r, 9), 5u);
  EXPECT_EQ(sliceCount(r, 3), 3u);
  EXPECT_THROW(seedSlice(r, 1, 6), InputError);
  EXPECT_THROW(seedSlice(r, 4, 3), InputError);
  EXPECT_THROW(seedSlice(r, 0, 3), InputError);
}

// A block written twice keeps only its first row, with that row's line. Every later copy, whether
// a line or a grid cell, adds one warning naming the first line. Copies that agree in value are
// not a contradiction: the . at 5:2 repeats "2 -60 3 0", and the # at 5:1 repeats "1 -60 3", whose
// expected defaults to 1.
TEST(ReadKnownBlocks, KeepsARepeatedBlockOnceWithAWarning) {
  std::vector<std::string> warnings;
  const std::vector<TableRow> rows = readKnownBlocks(
      "1 -60 3\n2 -60 3 0\n1 -60 3 1\nlayer y=-60 x=1 z=3\n#.\n", path,
      &warnings);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].line, 1u);
  EXPECT_EQ(rows[1].line, 2u);
  const std::vector<std::string> expected = {
      path + ":3: warning: 1 -60 3 is written at line 1 already; it is "
             "tested once",
      path + ":5:1: warning: 1 -60 3 is written at line 1 already; it is "
             "tested once",
      path + ":5:2: warning: 2 -60 3 is written at line 2 already; it is "
             "tested once"};
  EXPECT_EQ(warnings, expected);
}

// Reads text into rows for the meaning tests, dropping the reader's warnings.
std::vector<TableRow> rowsOf(const std::string &text) {
  std::vector<std::string> warnings;
  return readKnownBlocks(text, path, &warnings);
}

// Each fact is checked against isBedrock for seeds 0 to 1999. The fact's hash is XORed into s0 of
// a copy of the seed's floor state, and the top 24 bits of the next nextLong draw (a shift by 40)
// are taken. The block is bedrock exactly when that draw is below the fact's threshold. Facts keep
// the rows' order and their expected values.
TEST(CheckTableMeaning, FactsAgreeWithTheFloorPredicate) {
  const std::vector<TableRow> rows = rowsOf("1 -60 3\n-7 -63 9 0\n5 -61 -5\n");
  std::vector<std::string> warnings;
  const std::vector<BlockFact> facts = checkTableMeaning(rows, path, &warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(facts.size(), rows.size());
  for (uint64_t seed = 0; seed < 2000; ++seed) {
    const RandomState factory = floorFactory(seed);
    for (size_t i = 0; i < rows.size(); ++i) {
      // The factory state is copied for each row, so every draw starts from the seed's own state
      // and not from where the previous row left it.
      RandomState keyed = factory;
      keyed.s0 ^= facts[i].hash;
      const uint64_t draw = nextLong(&keyed) >> 40;
      const Position pos{rows[i].x, rows[i].y, rows[i].z};
      EXPECT_EQ(draw < facts[i].threshold ? 1 : 0, isBedrock(pos, factory))
          << "seed " << seed << ", row " << i;
      EXPECT_EQ(facts[i].expected, rows[i].expected);
    }
  }
}

// A row no seed can satisfy is refused, with a hint naming the height and whether the floor there
// is always or never bedrock. Block lines get a hint on coordinate order and grid cells one on the
// layer's y. When every row is true for every seed, the table as a whole is refused, since it
// would accept every seed.
TEST(CheckTableMeaning, RefusesRowsNoSeedCanSatisfy) {
  struct Case {
    const char *name;
    std::string text;
    std::string diagnostic;
  } const cases[] = {
      {"bedrock above the band", "1 -60 3\n23868 435901 -60\n",
       path + ":2: error: no seed can satisfy this row: at y = 435901 the "
              "floor is never bedrock (are the coordinates in the order x y "
              "z?)"},
      {"bedrock at -59", "1 -59 3\n",
       path + ":1: error: no seed can satisfy this row: at y = -59 the floor "
              "is never bedrock (are the coordinates in the order x y z?)"},
      {"no bedrock at -64", "1 -60 3\n2 -64 2 0\n",
       path + ":2: error: no seed can satisfy this row: at y = -64 the floor "
              "is always bedrock (are the coordinates in the order x y z?)"},
      {"no bedrock far below", "1 -2000 3 0\n",
       path + ":1: error: no seed can satisfy this row: at y = -2000 the "
              "floor is always bedrock (are the coordinates in the order x y "
              "z?)"},
      {"bedrock in a grid at -59", "1 -60 3\nlayer y=-59 x=0 z=0\n..\n.#\n",
       path + ":4:2: error: no seed can satisfy this cell: at y = -59 the "
              "floor is never bedrock (is the layer's y right?)"},
      {"every row holds for every seed", "0 -64 0\n0 -59 0 0\n",
       path + ": error: every seed satisfies every row, so the table would "
              "accept every seed; only blocks at y = -63 to -60 tell seeds "
              "apart"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> warnings;
    try {
      checkTableMeaning(rowsOf(c.text), path, &warnings);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(error.what(), c.diagnostic) << c.name;
    }
  }
}

// Rows that hold for every seed are kept and warned of, not refused, as long as one row still
// tells seeds apart (here 1 -60 3). The nine facts count every known cell. A run of such cells in
// one layer gives a single warning at its first cell: the four known cells at y = -59 give one
// warning at 7:1 that counts 3 more.
TEST(CheckTableMeaning, WarnsOfRowsThatProveNothing) {
  std::vector<std::string> warnings;
  const std::vector<BlockFact> facts = checkTableMeaning(
      rowsOf("0 -64 0\n1 -60 3\n0 -59 0 0\nlayer y=-64 x=0 z=1\n?#\n"
             "layer y=-59 x=10 z=0\n.?.\n..?\nlayer y=-64 x=10 z=10\n#\n"),
      path, &warnings);
  EXPECT_EQ(facts.size(), 9u);
  const std::vector<std::string> expected = {
      path + ":1: warning: every seed satisfies this row (at y = -64 the "
             "floor is always bedrock), so it rules no seed out",
      path + ":3: warning: every seed satisfies this row (at y = -59 the "
             "floor is never bedrock), so it rules no seed out",
      path + ":5:2: warning: every seed satisfies this cell (at y = -64 the "
             "floor is always bedrock), so it rules no seed out",
      path + ":7:1: warning: every seed satisfies this cell (at y = -59 the "
             "floor is never bedrock), so it rules no seed out (as do 3 more "
             "cells after it)",
      path + ":10:1: warning: every seed satisfies this cell (at y = -64 "
             "the floor is always bedrock), so it rules no seed out"};
  EXPECT_EQ(warnings, expected);
}

} // namespace

// --- Seed lists -------------------------------------------------------------

const std::string listPath = "seeds.txt";

// One list case. warning is the only warning expected, and an empty string means none.
struct ListCase {
  const char *name;
  std::string text;
  std::vector<uint64_t> seeds;
  std::string warning; // the one warning, or none
};

TEST(ReadSeedList, ReadsWhatASearchPrintsAndWhatAUserWrites) {
  const ListCase cases[] = {
      {"as a search prints them", "-5\n0\n42\n", {UINT64_MAX - 4, 0, 42}, ""},
      {"the list's order kept", "9\n3\n7\n", {9, 3, 7}, ""},
      {"extremes, signed and not",
       "-9223372036854775808\n18446744073709551614\n9223372036854775807\n",
       {1ull << 63, UINT64_MAX - 1, (1ull << 63) - 1},
       ""},
      {"comments, blank lines, blanks, signs and leading zeros",
       "# round 2\n\n \t+007 \n-0 # zero\n\t\n",
       {7, 0},
       ""},
      {"CRLF, lone CR, a byte-order mark, no final line end",
       "\xEF\xBB\xBF"
       "1\r\n2\r3",
       {1, 2, 3},
       ""},
      {"ascending past 2^64 - 1 and on from 0",
       "-2\n-1\n0\n1\n",
       {UINT64_MAX - 1, UINT64_MAX, 0, 1},
       ""},
      {"one repeat",
       "5\n7\n5\n",
       {5, 7},
       "seeds.txt:3: warning: seed 5 is listed at line 1 already; each seed "
       "is tested once (1 repeat in the list)"},
      {"repeats named once, the first of them",
       "# list\n8\n-1\n8\n18446744073709551615\n8\n",
       {8, UINT64_MAX},
       "seeds.txt:4: warning: seed 8 is listed at line 2 already; each seed "
       "is tested once (3 repeats in the list)"},
      {"a repeat right after its seed",
       "4\n6\n6\n7\n",
       {4, 6, 7},
       "seeds.txt:3: warning: seed 6 is listed at line 2 already; each seed "
       "is tested once (1 repeat in the list)"},
      {"past 2^64 - 1 and back to the first seed",
       "5\n-1\n5\n",
       {5, UINT64_MAX},
       "seeds.txt:3: warning: seed 5 is listed at line 1 already; each seed "
       "is tested once (1 repeat in the list)"},
      {"wrapping, then past the first seed", "5\n9\n2\n7\n", {5, 9, 2, 7}, ""},
  };
  for (const ListCase &c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(readSeedList(c.text, listPath, &warnings), c.seeds) << c.name;
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.warning})
        << c.name;
  }
}

TEST(ReadSeedList, RejectsWithTheLineAndWhatIsWrong) {
  const std::string seedWriting =
      " is not a seed: write a decimal from -9223372036854775808 to "
      "18446744073709551615";
  const struct {
    const char *name;
    std::string text;
    std::string diagnostic;
  } cases[] = {
      {"two seeds on a line", "1\n2\t 3\n",
       "seeds.txt:2: error: expected one seed a line, found '2 3'"},
      {"not a decimal", "1\n0x10\n",
       "seeds.txt:2: error: '0x10'" + seedWriting},
      {"a sign alone", "-\n", "seeds.txt:1: error: '-'" + seedWriting},
      {"2^64", "18446744073709551616\n",
       "seeds.txt:1: error: '18446744073709551616'" + seedWriting},
      {"below the signed range", "-9223372036854775809\n",
       "seeds.txt:1: error: '-9223372036854775809'" + seedWriting},
      {"a byte outside ASCII", "5\n6\xC3\xA9\n",
       "seeds.txt:2: error: byte 0xC3 is not allowed outside a comment: a "
       "seed is written in ASCII digits and a sign"},
      {"a NUL", "5\n6\0"s,
       "seeds.txt:2: error: byte 0x00 (NUL): this is not a text file (UTF-16 "
       "text holds NULs; save it as UTF-8 or ASCII)"},
      {"NULs where another program emptied the file",
       "\0\0\0\0"
       "5\n6\n"s,
       "seeds.txt:1: error: the file starts with 4 NUL bytes (0x00), not "
       "text: so does a file that another program emptied while one more was "
       "still writing it"},
      {"NULs in a row further on", "5\n6\0\0\0\n"s,
       "seeds.txt:2: error: 3 NUL bytes (0x00) in a row: this is not a text "
       "file"},
      {"UTF-16",
       "\xFF\xFE"
       "5\0"s,
       "seeds.txt:1: error: byte 0xFF starts a UTF-16 byte-order mark; save "
       "the file as UTF-8 or ASCII text"},
      {"empty", "",
       "seeds.txt: error: no seeds in the list; write one seed a line, as the "
       "search prints them"},
      {"comments and blank lines alone", "# none left\n\n \n",
       "seeds.txt: error: no seeds in the list; write one seed a line, as the "
       "search prints them"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> warnings;
    try {
      readSeedList(c.text, listPath, &warnings);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(error.what(), c.diagnostic) << c.name;
    }
  }
}

// The limit counts seeds, repeats too, not bytes: short lines make no more
// seeds than long ones.
TEST(ReadSeedList, RefusesMoreSeedsThanTheLimitWhateverTheirLines) {
  // The fourth argument is the limit. Comment and blank lines count for nothing, so three seeds
  // over five lines pass with a limit of 3. Four seeds fail, even when all four are copies of 0.
  std::vector<std::string> warnings;
  EXPECT_EQ(readSeedList("0\n1\n# not a seed\n\n2\n", listPath, &warnings, 3),
            (std::vector<uint64_t>{0, 1, 2}));
  for (const char *text : {"0\n1\n2\n3\n", "0\n0\n0\n0\n"}) {
    try {
      readSeedList(text, listPath, &warnings, 3);
      ADD_FAILURE() << text << ": accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(std::string(error.what()),
                "seeds.txt: error: cannot read the seed list: it holds more "
                "than 3 seeds (repeats counted), more than a list of seeds "
                "can be");
    }
  }
}

// Long lists out of order, with repeats spread over the whole 64 bits: each
// seed kept where it first stands, as a set of the seeds seen says.
TEST(ReadSeedList, KeepsTheFirstOfEachSeedInLongListsOutOfOrder) {
  const struct {
    const char *name;
    uint64_t spread; // seeds are drawn below it, or anywhere when 0
  } cases[] = {{"repeats anywhere in 64 bits", 0}, {"many repeats", 5000}};
  for (const auto &c : cases) {
    // The generator is seeded with spread itself, so each case draws the same 20000 values on
    // every run. With spread 0, every seventh draw also appends a copy of an earlier drawn seed at
    // a random index, giving repeats across all 64 bits. With spread 5000 the values are reduced
    // modulo 5000 and repeat often.
    std::mt19937_64 random(c.spread);
    std::vector<uint64_t> drawn;
    for (int i = 0; i < 20000; ++i) {
      const uint64_t seed = random();
      drawn.push_back(c.spread == 0 ? seed : seed % c.spread);
      if (c.spread == 0 && i % 7 == 0) {
        drawn.push_back(drawn[static_cast<size_t>(seed % drawn.size())]);
      }
    }
    std::string text;
    std::vector<uint64_t> expected;
    std::set<uint64_t> seen;
    for (const uint64_t seed : drawn) {
      // Seeds are written in signed spelling, as a search prints them. The set keeps the first
      // occurrence of each seed, which is the order the reader must return.
      text += std::to_string(static_cast<int64_t>(seed)) + "\n";
      if (seen.insert(seed).second) {
        expected.push_back(seed);
      }
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(readSeedList(text, listPath, &warnings), expected) << c.name;
    // However many repeats there are, exactly one warning is expected.
    EXPECT_EQ(warnings.size(), 1u) << c.name;
  }
}

// The descriptor `fd` (standard input or output) pointed at the file at
// `path` while it lives, then put back; nothing when the path is empty.
class Redirected {
public:
  // With an empty path no descriptor is saved, so the destructor does nothing. stdout is flushed
  // before the switch so that text already buffered goes to the old target, not to the file. The
  // file is opened with neither O_CREAT nor O_TRUNC, so it must already exist and its content is
  // left as it was.
  Redirected(int fd, const std::string &path) : fd_(fd) {
    if (path.empty()) {
      return;
    }
    std::fflush(stdout);
    saved_ = dup(fd);
    const int file =
        open(path.c_str(), fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (saved_ < 0 || file < 0 || dup2(file, fd) < 0) {
      ADD_FAILURE() << "cannot redirect " << fd << " to " << path;
    }
    // Once dup2 has made fd refer to the file, the separate descriptor returned by open is no
    // longer needed.
    if (file >= 0) {
      close(file);
    }
  }
  // Flushes stdout again before restoring the saved descriptor, so output written during the
  // redirect reaches the file and not the restored target.
  ~Redirected() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, fd_);
      close(saved_);
    }
  }
  // Copying is deleted so that two objects never restore and close the same saved descriptor.
  Redirected(const Redirected &) = delete;
  Redirected &operator=(const Redirected &) = delete;

private:
  int fd_;
  // -1 means there is nothing to restore: no path was given, or dup failed.
  int saved_ = -1;
};

// Every way an output can be one of the inputs, and ways it is not: by file
// identity, whatever the spelling, standard input and output included.
TEST(OutputOverInput, RefusesAnOutputThatIsAnInput) {
  const TempDir dir;
  // The current directory is kept so it can be restored at the end, since the test changes into
  // the temporary one.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative paths, as a user gives them, in the test's directory.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // c2.txt and a.txt are the inputs, and other.txt is an empty, distinct file. hard.txt shares
  // c2.txt's identity through a hard link, soft.txt reaches it through a symbolic link, and
  // dangling.txt points at a file that does not exist. d gives a directory and a path through it.
  run("printf '1\\n2\\n' >c2.txt && printf '1 -60 2\\n' >a.txt && "
      ": >other.txt && ln c2.txt hard.txt && ln -s c2.txt soft.txt && "
      "ln -s missing.txt dangling.txt && mkdir d");
  const std::vector<NamedFile> inputs = {{"--blocks", "a.txt"},
                                         {"--seeds", "c2.txt"}};
  // Each case gives its inputs and outputs, the files for standard input and output (an empty one
  // leaves that stream as it is), and the expected clash text, which is empty when nothing
  // clashes.
  const struct {
    const char *name;
    std::vector<NamedFile> inputs;
    std::vector<NamedFile> outputs;
    std::string in;  // standard input's file, or none
    std::string out; // standard output's file, or none
    // The clash names the first clashing output in list order together with the input it is. An
    // input given as '-' is matched through whatever standard input currently is.
    std::string clash;
  } cases[] = {
      {"the same path",
       inputs,
       {{"--fill-in", "c2.txt"}},
       "",
       "",
       "--fill-in c2.txt is --seeds c2.txt"},
      {"a hard link",
       inputs,
       {{"--png", "hard.txt"}},
       "",
       "",
       "--png hard.txt is --seeds c2.txt"},
      {"a symbolic link",
       inputs,
       {{"--fill-in", "soft.txt"}},
       "",
       "",
       "--fill-in soft.txt is --seeds c2.txt"},
      {"another spelling",
       inputs,
       {{"--png", "./d/../a.txt"}},
       "",
       "",
       "--png ./d/../a.txt is --blocks a.txt"},
      {"the input through a link",
       {{"--seeds", "soft.txt"}},
       {{"--fill-in", "hard.txt"}},
       "",
       "",
       "--fill-in hard.txt is --seeds soft.txt"},
      {"the first output that clashes",
       inputs,
       {{"--png", "other.txt"}, {"--fill-in", "a.txt"}},
       "",
       "",
       "--fill-in a.txt is --blocks a.txt"},
      {"distinct files", inputs, {{"--fill-in", "other.txt"}}, "", "", ""},
      {"a missing output", inputs, {{"--fill-in", "new.txt"}}, "", "", ""},
      {"a link to a missing output",
       inputs,
       {{"--png", "dangling.txt"}},
       "",
       "",
       ""},
      {"an output not given", inputs, {{"--fill-in", ""}}, "", "", ""},
      {"a directory", inputs, {{"--png", "d"}}, "", "", ""},
      {"a device read and written",
       {{"--seeds", "/dev/null"}},
       {{"--png", "/dev/null"}},
       "",
       "",
       ""},
      {"standard output onto an input",
       inputs,
       {standardOutput()},
       "",
       "c2.txt",
       "standard output is --seeds c2.txt"},
      {"standard output onto a link of an input",
       inputs,
       {standardOutput()},
       "",
       "hard.txt",
       "standard output is --seeds c2.txt"},
      {"standard output elsewhere",
       inputs,
       {standardOutput()},
       "",
       "other.txt",
       ""},
      {"standard output a device",
       {{"--seeds", "/dev/null"}},
       {standardOutput()},
       "",
       "/dev/null",
       ""},
      {"an output over standard input",
       {{"--seeds", "-"}},
       {{"--fill-in", "c2.txt"}},
       "c2.txt",
       "",
       "--fill-in c2.txt is --seeds - (standard input)"},
      {"standard output onto standard input",
       {{"--seeds", "-"}},
       {standardOutput()},
       "c2.txt",
       "hard.txt",
       "standard output is --seeds - (standard input)"},
      {"standard input elsewhere",
       {{"--seeds", "-"}},
       {{"--fill-in", "c2.txt"}},
       "other.txt",
       "",
       ""},
      {"'-' given to an output is a file",
       {{"--seeds", "-"}},
       {{"--png", "-"}},
       "c2.txt",
       "",
       ""},
  };
  // These do not clash: an empty output path, a missing file, a link to a missing file, a
  // directory, and /dev/null read and written. A '-' given to an output names a file, not standard
  // output.
  for (const auto &c : cases) {
    std::string clash;
    std::string message;
    {
      // The redirects live only in this block, so standard input and output are restored before
      // the expectations below print anything.
      const Redirected in(STDIN_FILENO, c.in);
      const Redirected out(STDOUT_FILENO, c.out);
      clash = outputOverInput(c.inputs, c.outputs);
      try {
        refuseOutputOverInput("prog", c.inputs, c.outputs);
      } catch (const InputError &error) {
        message = error.what();
      }
    }
    // refuseOutputOverInput throws exactly when outputOverInput finds a clash. Its message is the
    // clash text between the program name and a fixed reason.
    EXPECT_EQ(clash, c.clash) << c.name;
    EXPECT_EQ(message, c.clash.empty()
                           ? ""
                           : "prog: error: " + c.clash +
                                 ": an output may not replace an input")
        << c.name;
  }
  // No call may have written c2.txt, even with standard output pointed at it or at its hard link.
  EXPECT_EQ(readFile("c2.txt"), "1\n2\n") << "an input was written";
  // Goes back to the directory the test started in.
  ASSERT_EQ(chdir(cwd), 0);
}
