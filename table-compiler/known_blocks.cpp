/*
 * Turns the hand-written known-block text and the seed bounds given on input into checked values,
 * and reports each fault by throwing InputError with a "where: error: what" message.
 * readKnownBlocks walks the text byte by byte and cuts each line at its first '#'. It hands the
 * rest of the line to readBlockLine, which splits it into blank-separated fields and parses them
 * with parseDecimal. readSeedBound and checkSeedRange turn two bounds into a SeedRange and
 * remember whether either was written negative, so seeds are later spelled the same way.
 * seedSlice, sliceCount and seedText work on that range, counting in 128 bits so that all 2^64
 * seeds fit.
 */
#include "known_blocks.hpp"

#include <cstdio>

namespace {

// The prefix of messages about seeds and ranges, which have no file line to point at;
// setMessageProgram replaces it.
const char *messageProgram = "seedsift-table";

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  throw InputError(where + ": error: " + what);
}

std::string lineName(const std::string &path, size_t line) {
  return path + ":" + std::to_string(line);
}

// The buffer holds "0x", two hex digits and the terminating NUL.
std::string hexByte(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The bytes a block line may hold outside its comment.
bool isLineByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E);
}

// Rejects what cannot be a hand-written text file before its lines are read:
// UTF-16 (which a byte-order mark or NUL bytes betray) and NULs anywhere.
void checkIsText(std::string_view text, const std::string &path) {
  const auto byteAt = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  if (text.size() >= 2 && ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) ||
                           (byteAt(0) == 0xFE && byteAt(1) == 0xFF))) {
    fail(lineName(path, 1),
         "byte " + hexByte(byteAt(0)) +
             " starts a UTF-16 byte-order mark; save the file as UTF-8 or "
             "ASCII text");
  }
}

// Reads the block fields of one line (its comment already cut off).
void readBlockLine(std::string_view content, const std::string &where,
                   std::vector<TableRow> *rows, size_t line) {
  // Only five fields are kept, enough to echo a line with one too many, but count goes on
  // counting, so a line of any length is rejected, echoed with " ..." after its fifth field.
  std::string_view fields[5];
  size_t count = 0;
  size_t at = 0;
  while (at < content.size()) {
    while (at < content.size() && isBlank(content[at])) {
      ++at;
    }
    const size_t start = at;
    while (at < content.size() && !isBlank(content[at])) {
      ++at;
    }
    if (at > start) {
      if (count < 5) {
        fields[count] = content.substr(start, at - start);
      }
      ++count;
    }
  }
  if (count == 0) {
    return;
  }
  // The line is echoed with its blanks as single spaces: a tab in a message
  // would move the terminal's cursor.
  std::string echo;
  for (size_t i = 0; i < count && i < 5; ++i) {
    if (i > 0) {
      echo += ' ';
    }
    echo += fields[i];
  }
  if (count > 5) {
    echo += " ...";
  }
  const std::string shape =
      "expected 'x y z' or 'x y z expected' (decimal integers), found '" +
      echo + "'";
  if (count < 3 || count > 4) {
    fail(where, shape);
  }
  Decimal values[4];
  for (size_t i = 0; i < count; ++i) {
    if (!parseDecimal(fields[i], &values[i])) {
      fail(where, shape);
    }
  }
  int32_t coordinates[3];
  const char *const axes[] = {"x", "y", "z"};
  for (size_t i = 0; i < 3; ++i) {
    const Decimal &v = values[i];
    // A negative value may reach 2^31 in magnitude, one more than a positive one, matching the
    // int32_t range.
    const uint64_t limit = v.negative ? 2147483648u : 2147483647u;
    if (v.tooLarge || v.magnitude > limit) {
      fail(where, std::string(axes[i]) + " = " + std::string(fields[i]) +
                      " is outside the signed 32-bit range (-2147483648 to "
                      "2147483647)");
    }
    // Two's complement: the negation wraps into range for -2^31 too.
    const uint64_t bits = v.negative ? 0 - v.magnitude : v.magnitude;
    coordinates[i] = static_cast<int32_t>(static_cast<uint32_t>(bits));
  }
  // Without a fourth field a block is expected to be bedrock.
  int32_t expected = 1;
  if (count == 4) {
    const Decimal &v = values[3];
    // "-0" passes here as 0, since parseDecimal never marks a zero negative.
    if (v.negative || v.tooLarge || v.magnitude > 1) {
      fail(where, "expected = " + std::string(fields[3]) +
                      " must be 1 (bedrock) or 0 (not bedrock)");
    }
    expected = static_cast<int32_t>(v.magnitude);
  }
  rows->push_back(
      TableRow{coordinates[0], coordinates[1], coordinates[2], expected, line});
}

} // namespace

void setMessageProgram(const char *name) { messageProgram = name; }

// Takes an optional sign, then one or more digits, with spaces and tabs around them; anything else
// returns false. Once the value overflows, magnitude stops changing but the remaining characters
// must still be digits, so a long number ending in 'x' is malformed rather than too large.
bool parseDecimal(std::string_view text, Decimal *out) {
  text = trimmed(text);
  bool minus = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    minus = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  uint64_t magnitude = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // True when magnitude * 10 + digit would pass 2^64 - 1: after 1844674407370955161, a digit 5
    // still fits (18446744073709551615), while a 6 sets tooLarge.
    if (magnitude > (UINT64_MAX - digit) / 10) {
      tooLarge = true;
    } else if (!tooLarge) {
      magnitude = magnitude * 10 + digit;
    }
  }
  *out = Decimal{minus && (magnitude != 0 || tooLarge), magnitude, tooLarge};
  return true;
}

std::vector<TableRow> readKnownBlocks(std::string_view text,
                                      const std::string &path) {
  checkIsText(text, path);
  size_t at = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    at = 3; // a UTF-8 byte-order mark, as some editors write one
  }
  std::vector<TableRow> rows;
  size_t line = 1;
  while (at < text.size()) {
    const size_t start = at;
    size_t comment = std::string_view::npos;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      // A NUL is refused even inside a comment, which otherwise takes any byte.
      if (c == 0) {
        fail(lineName(path, line),
             "byte 0x00 (NUL): this is not a text file (UTF-16 text holds "
             "NULs; save it as UTF-8 or ASCII)");
      }
      // Only the first '#' opens the comment; bytes after it are checked for nothing but NUL.
      if (comment == std::string_view::npos) {
        if (c == '#') {
          comment = at;
        } else if (!isLineByte(c)) {
          fail(lineName(path, line),
               "byte " + hexByte(c) +
                   " is not allowed outside a comment: a block is written "
                   "in ASCII digits, signs, spaces and tabs");
        }
      }
      ++at;
    }
    // A line of blanks or of a comment alone reaches readBlockLine with no fields and adds no row.
    const size_t end = comment == std::string_view::npos ? at : comment;
    readBlockLine(text.substr(start, end - start), lineName(path, line), &rows,
                  line);
    if (at < text.size()) {
      // CRLF is one line end; a lone CR or LF is one too.
      at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n'
                ? 2
                : 1;
    }
    // Each line end advances the count, so messages name the line an editor shows; a final line
    // end starts no empty line, as the loop stops at the end of the text.
    ++line;
  }
  if (rows.empty()) {
    fail(path, "no known blocks in the file; a table without blocks would "
               "accept every seed");
  }
  return rows;
}

SeedBound readSeedBound(std::string_view text, const std::string &label) {
  Decimal v;
  const bool isDecimal = parseDecimal(text, &v);
  // Accepts -2^63 to 2^64 - 1: with a minus sign the magnitude may reach 2^63, whose negation is
  // the bit pattern of the lowest int64_t.
  if (!isDecimal || v.tooLarge || (v.negative && v.magnitude > (1ull << 63))) {
    fail(messageProgram,
         label + " = '" + printable(text) +
             "' is not a seed: write a decimal from -9223372036854775808 to "
             "18446744073709551615");
  }
  // A negative seed is the two's-complement pattern of the signed value.
  return SeedBound{v.negative ? 0 - v.magnitude : v.magnitude, v.negative};
}

namespace {

std::string signedText(uint64_t seed) {
  return std::to_string(static_cast<int64_t>(seed));
}

} // namespace

SeedRange checkSeedRange(SeedBound first, SeedBound last,
                         const std::string &firstLabel,
                         const std::string &lastLabel) {
  // Once either bound is written negative, both are ordered as int64_t, so -1 to 3 is a range of
  // five seeds; otherwise they are ordered as uint64_t.
  const bool signedOrder = first.negative || last.negative;
  const bool backwards = signedOrder ? static_cast<int64_t>(last.seed) <
                                           static_cast<int64_t>(first.seed)
                                     : last.seed < first.seed;
  if (backwards) {
    const auto spelled = [&](SeedBound bound) {
      return signedOrder ? signedText(bound.seed) : std::to_string(bound.seed);
    };
    std::string text = "the range ends before it starts: " + lastLabel + " = " +
                       spelled(last) + " comes before " + firstLabel + " = " +
                       spelled(first);
    // For example, first = 5 and last = -1 are backwards in signed order, and the hint offers last
    // = 18446744073709551615, the same bits read unsigned.
    if (signedOrder && last.negative && !first.negative) {
      // The other spelling of the same seed is above the first one.
      text += " (a negative seed is signed; to search up to the unsigned "
              "seed, write " +
              lastLabel + " = " + std::to_string(last.seed) + ")";
    } else if (!signedOrder && static_cast<int64_t>(first.seed) < 0 &&
               static_cast<int64_t>(last.seed) >= 0) {
      // For example, first = 18446744073709551615 and last = 3 are backwards unsigned; the hint
      // offers first = -1, which makes the order signed and the range -1 to 3.
      text += " (to count up past 18446744073709551615 and on from 0, write " +
              firstLabel + " = " + signedText(first.seed) + ")";
    }
    fail(messageProgram, text);
  }
  return SeedRange{first.seed, last.seed, signedOrder};
}

namespace {

// Wide enough for 2^64 seeds and for a count times a slice number.
__extension__ typedef unsigned __int128 uint128;

// The number of seeds in the range, 1 to 2^64.
uint128 seedCount(SeedRange range) {
  // The subtraction wraps in 64 bits before widening: first = 2^64 - 1 (written -1) and last = 3
  // give 4 + 1 = 5, while first = 0 and last = 2^64 - 1 give 2^64.
  return static_cast<uint128>(range.last - range.first) + 1;
}

} // namespace

std::string seedCountText(SeedRange range) {
  const uint128 count = seedCount(range);
  // std::to_string takes no 128-bit value, and the only count above UINT64_MAX is 2^64, so it is
  // spelled out.
  return count > UINT64_MAX ? "18446744073709551616"
                            : std::to_string(static_cast<uint64_t>(count));
}

SeedRange seedSlice(SeedRange range, uint64_t k, uint64_t n) {
  const uint128 count = seedCount(range);
  if (n == 0 || k == 0 || k > n) {
    fail(messageProgram, "slice " + std::to_string(k) + " of " +
                             std::to_string(n) + " does not exist");
  }
  // With at least n seeds, every slice holds at least one.
  if (count < n) {
    fail(messageProgram, "the range holds " + seedCountText(range) +
                             " seeds, too few for " + std::to_string(n) +
                             " slices");
  }
  // Offsets from the first seed; the products fit in 128 bits.
  const uint64_t begin = static_cast<uint64_t>(count * (k - 1) / n);
  const uint64_t end = static_cast<uint64_t>(count * k / n - 1);
  return SeedRange{range.first + begin, range.first + end,
                   range.signedSpelling};
}

// Never more slices than seeds, so seedSlice cannot then fail for too few seeds.
uint64_t sliceCount(SeedRange range, uint64_t wanted) {
  return seedCount(range) < wanted ? static_cast<uint64_t>(seedCount(range))
                                   : wanted;
}

std::string seedText(SeedRange range, uint64_t seed) {
  return range.signedSpelling ? signedText(seed) : std::to_string(seed);
}

std::string printable(std::string_view text) {
  // A message shows the start of a long text: enough to recognise it.
  constexpr size_t kShown = 40;
  // Texts up to 60 bytes are shown whole; only a longer one is cut to its first 40, so a cut
  // always hides at least 21 bytes.
  const bool cut = text.size() > kShown + 20;
  if (cut) {
    text = text.substr(0, kShown);
  }
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, so every \xHH in the output stands for one byte and never for
    // the text itself.
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  if (cut) {
    out += "...";
  }
  return out;
}
