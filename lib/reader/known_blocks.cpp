#include "lib/reader/known_blocks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

namespace seedsift {

namespace {

const char *messageProgram = "seedsift-table";

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  throw InputError(where + ": error: " + what);
}

std::string lineName(const std::string &path, size_t line) {
  return path + ":" + std::to_string(line);
}

std::string hexByte(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The message of a coordinate `label` = `value` that is out of range.
std::string outsideCoordinates(const std::string &label,
                               const std::string &value) {
  return label + " = " + value +
         " is outside the signed 32-bit range (-2147483648 to 2147483647)";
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

// The blank-separated fields of a line: the first five, and how many there
// are.
struct Fields {
  std::string_view field[5];
  size_t count = 0;

  // The fields with their blanks as single spaces, for a message: a tab in
  // a message would move the terminal's cursor.
  std::string echo() const {
    std::string text;
    for (size_t i = 0; i < count && i < 5; ++i) {
      if (i > 0) {
        text += ' ';
      }
      text += field[i];
    }
    if (count > 5) {
      text += " ...";
    }
    return text;
  }
};

Fields fieldsOf(std::string_view content) {
  Fields fields;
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
      if (fields.count < 5) {
        fields.field[fields.count] = content.substr(start, at - start);
      }
      ++fields.count;
    }
  }
  return fields;
}

// Reads a block line "x y z [expected]".
void readBlockLine(const Fields &fields, const std::string &where,
                   std::vector<TableRow> *rows, size_t line) {
  const size_t count = fields.count;
  const std::string shape =
      "expected 'x y z' or 'x y z expected' (decimal integers), found '" +
      fields.echo() + "'";
  if (count < 3 || count > 4) {
    fail(where, shape);
  }
  // A block advised to read, whose answer is not written yet.
  if (count == 4 && fields.field[3] == "?") {
    fail(where, std::string(fields.field[0]) + " " +
                    std::string(fields.field[1]) + " " +
                    std::string(fields.field[2]) +
                    " is not filled in: read the block in your world and "
                    "write 1 (bedrock) or 0 (not bedrock) in place of '?'");
  }
  Decimal values[4];
  for (size_t i = 0; i < count; ++i) {
    if (!parseDecimal(fields.field[i], &values[i])) {
      fail(where, shape);
    }
  }
  int32_t coordinates[3];
  const char *const axes[] = {"x", "y", "z"};
  for (size_t i = 0; i < 3; ++i) {
    coordinates[i] =
        blockCoordinate(values[i], fields.field[i], axes[i], where);
  }
  int32_t expected = 1;
  if (count == 4) {
    const Decimal &v = values[3];
    if (v.negative || v.tooLarge || v.magnitude > 1) {
      fail(where, "expected = " + std::string(fields.field[3]) +
                      " must be 1 (bedrock) or 0 (not bedrock)");
    }
    expected = static_cast<int32_t>(v.magnitude);
  }
  rows->push_back(
      TableRow{coordinates[0], coordinates[1], coordinates[2], expected, line});
}

// A layer grid being read: its height, its first cell, and the rows so far.
struct Grid {
  int32_t y;
  int32_t x;
  int32_t z;
  size_t headerLine;
  size_t rows = 0;
  size_t width = 0;
  size_t firstRowLine = 0;
};

const char gridHeaderShape[] =
    "expected 'layer y=Y x=X z=Z' (the layer's height, then the x and z of "
    "its first cell, top left), found '";

// Reads a grid's header "layer y=Y x=X z=Z", the three in any order.
Grid readGridHeader(const Fields &fields, const std::string &where,
                    size_t line) {
  const std::string shape = gridHeaderShape + fields.echo() + "'";
  if (fields.count != 4) {
    fail(where, shape);
  }
  const char axes[] = {'y', 'x', 'z'};
  int32_t values[3];
  bool seen[3] = {false, false, false};
  for (size_t i = 1; i < 4; ++i) {
    const std::string_view field = fields.field[i];
    size_t axis = 0;
    while (axis < 3 &&
           !(field.size() > 2 && field[0] == axes[axis] && field[1] == '=')) {
      ++axis;
    }
    Decimal value;
    if (axis == 3 || seen[axis] || !parseDecimal(field.substr(2), &value)) {
      fail(where, shape);
    }
    seen[axis] = true;
    values[axis] = blockCoordinate(value, field.substr(2),
                                   std::string(1, axes[axis]), where);
  }
  return Grid{values[0], values[1], values[2], line};
}

// The message of a byte that is no cell.
std::string notACell(unsigned char c) {
  std::string byte;
  if (c >= 0x21 && c <= 0x7E) {
    byte = {'\'', static_cast<char>(c), '\''};
  } else {
    byte = "byte ";
    byte += hexByte(c);
  }
  return byte +
         " is not a cell: write # (bedrock), . (not bedrock) or ? (unknown), "
         "one a block; an empty line ends the layer";
}

// Reads one row of `grid` from the line `content`, whose columns count from
// 1 at its start.
void readGridRow(std::string_view content, const std::string &path, size_t line,
                 Grid *grid, std::vector<TableRow> *rows) {
  const auto place = [&](size_t at) {
    return lineName(path, line) + ":" + std::to_string(at + 1);
  };
  size_t at = 0;
  while (at < content.size() && isBlank(content[at])) {
    ++at;
  }
  const size_t first = at;
  const int64_t z = int64_t{grid->z} + static_cast<int64_t>(grid->rows);
  for (; at < content.size() && !isBlank(content[at]); ++at) {
    const char c = content[at];
    if (c != kBedrockCell && c != kOtherCell && c != kUnknownCell) {
      fail(place(at), notACell(static_cast<unsigned char>(c)));
    }
    if (c == kUnknownCell) {
      continue;
    }
    const int64_t x = int64_t{grid->x} + static_cast<int64_t>(at - first);
    const auto outside = [](int64_t v) {
      return v < INT32_MIN || v > INT32_MAX;
    };
    if (outside(x) || outside(z)) {
      const bool xOut = outside(x);
      fail(place(at),
           outsideCoordinates(xOut ? "x" : "z", std::to_string(xOut ? x : z)));
    }
    rows->push_back(TableRow{static_cast<int32_t>(x), grid->y,
                             static_cast<int32_t>(z), c == kBedrockCell ? 1 : 0,
                             line, at + 1});
  }
  const size_t width = at - first;
  while (at < content.size() && isBlank(content[at])) {
    ++at;
  }
  if (at < content.size() && content[at] != '#') {
    fail(place(at),
         "a grid row is its cells side by side, with nothing after it but a "
         "comment (a blank, then #); notes inside a layer are read as rows, "
         "so end the layer with an empty line first");
  }
  if (grid->rows == 0) {
    grid->width = width;
    grid->firstRowLine = line;
  } else if (width != grid->width) {
    fail(place(first + (width < grid->width ? width : grid->width)),
         "this row is " + std::to_string(width) +
             " cells wide, the layer's first row (line " +
             std::to_string(grid->firstRowLine) + ") " +
             std::to_string(grid->width) +
             ": every row of a layer is as wide as its first");
  }
  ++grid->rows;
}

// A grid with no rows is a mistake, most likely a stray empty line.
void closeGrid(const Grid &grid, const std::string &path) {
  if (grid.rows == 0) {
    fail(lineName(path, grid.headerLine),
         "the layer has no rows: write them on the lines right below its "
         "'layer' line");
  }
}

// Where a row stands, in words: "line 4" or "line 4, column 7".
std::string placeInWords(const TableRow &row) {
  std::string text = "line " + std::to_string(row.line);
  if (row.column != 0) {
    text += ", column " + std::to_string(row.column);
  }
  return text;
}

std::string blockText(const TableRow &row) {
  return std::to_string(row.x) + " " + std::to_string(row.y) + " " +
         std::to_string(row.z);
}

// Keeps the first of rows naming the same block with the same expectation
// (warning of the others) and refuses rows naming it with both. The rows are
// grouped by block in a sorted copy, which a table of millions of cells
// sorts in a fraction of a second; messages follow the file's order.
std::vector<TableRow> withoutRepeats(std::vector<TableRow> rows,
                                     const std::string &path,
                                     std::vector<std::string> *warnings) {
  struct Entry {
    int32_t x, y, z;
    size_t index;
    auto key() const { return std::tie(x, y, z, index); }
  };
  std::vector<Entry> sorted;
  sorted.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    sorted.push_back(Entry{rows[i].x, rows[i].y, rows[i].z, i});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry &a, const Entry &b) { return a.key() < b.key(); });
  // Each repeat with the first row of its block, in the file's order.
  std::vector<std::pair<size_t, size_t>> repeats;
  for (size_t i = 1, first = 0; i < sorted.size(); ++i) {
    const Entry &entry = sorted[i];
    if (std::tie(entry.x, entry.y, entry.z) !=
        std::tie(sorted[first].x, sorted[first].y, sorted[first].z)) {
      first = i;
    } else {
      repeats.emplace_back(entry.index, sorted[first].index);
    }
  }
  if (repeats.empty()) {
    return rows;
  }
  std::sort(repeats.begin(), repeats.end());
  for (const auto &[index, firstIndex] : repeats) {
    const TableRow &row = rows[index];
    const TableRow &earlier = rows[firstIndex];
    if (earlier.expected != row.expected) {
      const auto what = [](const TableRow &r) {
        return r.expected == 1 ? "bedrock" : "not bedrock";
      };
      fail(rowPlace(path, row),
           "the table contradicts itself: " + blockText(row) + " is " +
               what(row) + " here and " + what(earlier) + " at " +
               placeInWords(earlier) + " (" + rowPlace(path, earlier) + ")");
    }
  }
  std::vector<bool> repeated(rows.size(), false);
  for (const auto &[index, firstIndex] : repeats) {
    repeated[index] = true;
    warnings->push_back(rowPlace(path, rows[index]) +
                        ": warning: " + blockText(rows[index]) +
                        " is written at " + placeInWords(rows[firstIndex]) +
                        " already; it is tested once");
  }
  std::vector<TableRow> kept;
  kept.reserve(rows.size() - repeats.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!repeated[i]) {
      kept.push_back(rows[i]);
    }
  }
  return kept;
}

// How a seed is written, for the messages about one that is not.
constexpr char kSeedWriting[] =
    "write a decimal from -9223372036854775808 to 18446744073709551615";

// The seed a decimal names, or false when it names none. A negative decimal
// names the signed 64-bit world seed, so -1 is the seed 18446744073709551615.
bool seedOf(const Decimal &value, SeedBound *out) {
  if (value.tooLarge || (value.negative && value.magnitude > (1ull << 63))) {
    return false;
  }
  // A negative seed is the two's-complement pattern of the signed value.
  *out = SeedBound{value.negative ? 0 - value.magnitude : value.magnitude,
                   value.negative};
  return true;
}

// What the NUL byte at `at` of `text` betrays, for its message: one NUL
// between other bytes is what UTF-16 text holds; a run of them is what a
// file holds where it was emptied by another program while one more was
// still writing it, at the start of the file most often.
std::string nulFound(std::string_view text, size_t at) {
  size_t run = 0;
  while (at + run < text.size() && text[at + run] == '\0') {
    ++run;
  }
  if (run == 1) {
    return "byte 0x00 (NUL): this is not a text file (UTF-16 text holds "
           "NULs; save it as UTF-8 or ASCII)";
  }
  const std::string nuls = std::to_string(run) + " NUL bytes (0x00)";
  if (at == 0) {
    return "the file starts with " + nuls +
           ", not text: so does a file that another program emptied while "
           "one more was still writing it";
  }
  return nuls + " in a row: this is not a text file";
}

// Where the lines of a hand-written file start: past a UTF-8 byte-order
// mark, as some editors write one.
size_t bodyStart(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Where the line end at `at` is passed: CRLF is one line end, and a lone CR
// or LF is one too.
size_t pastLineEnd(std::string_view text, size_t at) {
  if (at >= text.size()) {
    return at;
  }
  return at + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n'
                   ? 2
                   : 1);
}

// Reads the line of a seed list that starts at `at`, numbered `line`: calls
// `each(seed, line)` when it holds a seed, and returns where the next line
// starts. A NUL anywhere, or a byte outside printable ASCII and tabs before
// the comment, is an error at its line.
template <class Each>
size_t readListLine(std::string_view text, size_t at, const std::string &path,
                    size_t line, const Each &each) {
  const size_t start = at;
  size_t end = std::string_view::npos;
  for (; at < text.size() && text[at] != '\n' && text[at] != '\r'; ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == 0) {
      fail(lineName(path, line), nulFound(text, at));
    }
    if (end != std::string_view::npos) {
      continue;
    }
    if (c == '#') {
      end = at;
    } else if (!isLineByte(c)) {
      fail(lineName(path, line),
           "byte " + hexByte(c) +
               " is not allowed outside a comment: a seed is written in "
               "ASCII digits and a sign");
    }
  }
  const std::string_view field = trimmed(
      text.substr(start, (end == std::string_view::npos ? at : end) - start));
  if (!field.empty()) {
    if (std::find_if(field.begin(), field.end(), isBlank) != field.end()) {
      fail(lineName(path, line),
           "expected one seed a line, found '" + fieldsOf(field).echo() + "'");
    }
    Decimal value;
    SeedBound bound;
    if (!parseDecimal(field, &value) || !seedOf(value, &bound)) {
      fail(lineName(path, line),
           "'" + printable(field) + "' is not a seed: " + kSeedWriting);
    }
    each(bound.seed, line);
  }
  return pastLineEnd(text, at);
}

// The seed of a line at `at` written as the search prints it, a '-' or not,
// at most 19 digits and LF, and where the next line starts; false for any
// other line, which the general rules then read. Such a line is most of a
// list, and 19 digits cannot pass 2^64.
bool plainSeedLine(std::string_view text, size_t at, uint64_t *seed,
                   size_t *next) {
  const bool minus = at < text.size() && text[at] == '-';
  size_t i = at + (minus ? 1 : 0);
  const size_t digits = i;
  uint64_t magnitude = 0;
  for (; i < text.size() && i - digits < 19; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) {
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (i == digits || i >= text.size() || text[i] != '\n' ||
      (minus && magnitude > (uint64_t{1} << 63))) {
    return false;
  }
  *seed = minus ? 0 - magnitude : magnitude;
  *next = i + 1;
  return true;
}

// Calls `each(seed, line)` for every seed of a seed list, in its order.
template <class Each>
void forEachListSeed(std::string_view text, const std::string &path,
                     const Each &each) {
  checkIsText(text, path);
  size_t at = bodyStart(text);
  for (size_t line = 1; at < text.size(); ++line) {
    uint64_t seed;
    if (plainSeedLine(text, at, &seed, &at)) {
      each(seed, line);
    } else {
      at = readListLine(text, at, path, line, each);
    }
  }
}

// Whether no seed of `seeds` is listed twice, told without sorting for a
// list in the order a search prints a range: ascending, or ascending past
// 2^64 - 1 and on from 0 to below the first seed.
bool ascendingOnce(const std::vector<uint64_t> &seeds) {
  size_t descents = 0;
  for (size_t i = 1; i < seeds.size() && descents < 2; ++i) {
    descents += seeds[i] <= seeds[i - 1] ? 1 : 0;
  }
  if (descents == 0) {
    return true;
  }
  // One step down, a wrap, is a rotation of an ascending list when the last
  // seed is below the first.
  return descents == 1 && seeds.back() < seeds.front() &&
         std::adjacent_find(seeds.begin(), seeds.end(), std::equal_to<>()) ==
             seeds.end();
}

// `seeds` in ascending order, by their bits 11 at a time from the lowest
// (a radix sort): a list of ten million seeds in a fraction of the time a
// comparison sort takes.
std::vector<uint64_t> sortedCopy(const std::vector<uint64_t> &seeds) {
  constexpr unsigned kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  std::vector<size_t> starts(kPasses * kBuckets, 0);
  for (const uint64_t seed : seeds) {
    for (unsigned pass = 0; pass < kPasses; ++pass) {
      ++starts[pass * kBuckets + ((seed >> (pass * kBits)) & (kBuckets - 1))];
    }
  }
  std::vector<uint64_t> from(seeds);
  std::vector<uint64_t> to(seeds.size());
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    size_t *const start = &starts[pass * kBuckets];
    size_t sum = 0;
    for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
      sum += std::exchange(start[bucket], sum);
    }
    for (const uint64_t seed : from) {
      to[start[(seed >> (pass * kBits)) & (kBuckets - 1)]++] = seed;
    }
    from.swap(to);
  }
  return from;
}

// The line each of the seeds numbered `wanted` (in list order, counting
// every listed seed) stands at.
std::vector<size_t> seedLines(std::string_view text, const std::string &path,
                              const std::vector<size_t> &wanted) {
  std::vector<size_t> lines(wanted.size(), 0);
  size_t index = 0;
  forEachListSeed(text, path, [&](uint64_t, size_t line) {
    for (size_t i = 0; i < wanted.size(); ++i) {
      lines[i] = wanted[i] == index ? line : lines[i];
    }
    ++index;
  });
  return lines;
}

} // namespace

void setMessageProgram(const char *name) { messageProgram = name; }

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
    if (magnitude > (UINT64_MAX - digit) / 10) {
      tooLarge = true;
    } else if (!tooLarge) {
      magnitude = magnitude * 10 + digit;
    }
  }
  *out = Decimal{minus && (magnitude != 0 || tooLarge), magnitude, tooLarge};
  return true;
}

std::string rowPlace(const std::string &path, const TableRow &row) {
  std::string text = lineName(path, row.line);
  if (row.column != 0) {
    text += ':';
    text += std::to_string(row.column);
  }
  return text;
}

const char *rowWord(const TableRow &row) {
  return row.column != 0 ? "cell" : "row";
}

int32_t blockCoordinate(const Decimal &value, std::string_view text,
                        const std::string &label, const std::string &where) {
  const uint64_t limit = value.negative ? 2147483648u : 2147483647u;
  if (value.tooLarge || value.magnitude > limit) {
    fail(where, outsideCoordinates(label, printable(trimmed(text))));
  }
  // Two's complement: the negation wraps into range for -2^31 too.
  const uint64_t bits = value.negative ? 0 - value.magnitude : value.magnitude;
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

std::vector<TableRow> readKnownBlocks(std::string_view text,
                                      const std::string &path,
                                      std::vector<std::string> *warnings) {
  checkIsText(text, path);
  size_t at = bodyStart(text);
  std::vector<TableRow> rows;
  std::optional<Grid> grid;
  size_t line = 1;
  while (at < text.size()) {
    const size_t start = at;
    size_t comment = std::string_view::npos;
    size_t badByte = std::string_view::npos;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == 0) {
        fail(lineName(path, line), nulFound(text, at));
      }
      if (comment == std::string_view::npos) {
        if (c == '#') {
          comment = at;
        } else if (!isLineByte(c) && badByte == std::string_view::npos) {
          badByte = at;
        }
      }
      ++at;
    }
    const std::string_view content = text.substr(start, at - start);
    const size_t end = comment == std::string_view::npos ? at : comment;
    const Fields fields = fieldsOf(text.substr(start, end - start));
    const bool header = fields.count > 0 && fields.field[0] == "layer";
    if (grid && (header || trimmed(content).empty())) {
      closeGrid(*grid, path);
      grid.reset();
    }
    if (grid) {
      // Inside a grid '#' is a cell: the row is read from its own bytes.
      readGridRow(content, path, line, &*grid, &rows);
    } else if (badByte != std::string_view::npos) {
      fail(lineName(path, line),
           "byte " + hexByte(static_cast<unsigned char>(text[badByte])) +
               " is not allowed outside a comment: a block is written in "
               "ASCII digits, signs, spaces and tabs");
    } else if (header) {
      grid = readGridHeader(fields, lineName(path, line), line);
    } else if (fields.count > 0) {
      readBlockLine(fields, lineName(path, line), &rows, line);
    }
    at = pastLineEnd(text, at);
    ++line;
  }
  if (grid) {
    closeGrid(*grid, path);
  }
  if (rows.empty()) {
    fail(path, "no known blocks in the file; a table without blocks would "
               "accept every seed");
  }
  return withoutRepeats(std::move(rows), path, warnings);
}

SeedBound readSeedBound(std::string_view text, const std::string &label) {
  Decimal v;
  SeedBound bound;
  if (!parseDecimal(text, &v) || !seedOf(v, &bound)) {
    fail(messageProgram,
         label + " = '" + printable(text) + "' is not a seed: " + kSeedWriting);
  }
  return bound;
}

std::vector<uint64_t> readSeedList(std::string_view text,
                                   const std::string &path,
                                   std::vector<std::string> *warnings,
                                   size_t mostSeeds) {
  std::vector<uint64_t> seeds;
  // A line a seed, but for comments and blank lines: grown once, within the
  // limit.
  seeds.reserve(std::min(
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
      mostSeeds));
  forEachListSeed(text, path, [&](uint64_t seed, size_t) {
    if (seeds.size() == mostSeeds) {
      fail(path, "cannot read the seed list: it holds more than " +
                     std::to_string(mostSeeds) +
                     " seeds (repeats counted), more than a list of seeds "
                     "can be");
    }
    seeds.push_back(seed);
  });
  if (seeds.empty()) {
    fail(path, "no seeds in the list; write one seed a line, as the search "
               "prints them");
  }
  if (ascendingOnce(seeds)) {
    return seeds;
  }
  std::vector<uint64_t> repeated = sortedCopy(seeds);
  // The seeds listed more than once, each once, ascending.
  size_t kept = 0;
  for (size_t i = 1; i < repeated.size(); ++i) {
    if (repeated[i] == repeated[i - 1] &&
        (kept == 0 || repeated[kept - 1] != repeated[i])) {
      repeated[kept++] = repeated[i];
    }
  }
  repeated.resize(kept);
  if (repeated.empty()) {
    return seeds;
  }
  // Each seed kept where it first stands. The warning names the first
  // repeat, and where its seed was listed first.
  std::vector<size_t> firstIndex(repeated.size(), SIZE_MAX);
  size_t repeats = 0;
  size_t out = 0;
  std::vector<size_t> named; // the first repeat's index, its seed's first
  uint64_t namedSeed = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const auto at =
        std::lower_bound(repeated.begin(), repeated.end(), seeds[i]);
    if (at != repeated.end() && *at == seeds[i]) {
      size_t &first = firstIndex[static_cast<size_t>(at - repeated.begin())];
      if (first != SIZE_MAX) {
        if (repeats++ == 0) {
          named = {i, first};
          namedSeed = seeds[i];
        }
        continue;
      }
      first = i;
    }
    seeds[out++] = seeds[i];
  }
  const std::vector<size_t> lines = seedLines(text, path, named);
  warnings->push_back(lineName(path, lines[0]) + ": warning: seed " +
                      std::to_string(static_cast<int64_t>(namedSeed)) +
                      " is listed at line " + std::to_string(lines[1]) +
                      " already; each seed is tested once (" +
                      counted(repeats, "repeat", "repeats") + " in the list)");
  seeds.resize(out);
  return seeds;
}

namespace {

std::string signedText(uint64_t seed) {
  return std::to_string(static_cast<int64_t>(seed));
}

} // namespace

SeedRange checkSeedRange(SeedBound first, SeedBound last,
                         const std::string &firstLabel,
                         const std::string &lastLabel) {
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
    if (signedOrder && last.negative && !first.negative) {
      // The other spelling of the same seed is above the first one.
      text += " (a negative seed is signed; to search up to the unsigned "
              "seed, write " +
              lastLabel + " = " + std::to_string(last.seed) + ")";
    } else if (!signedOrder && static_cast<int64_t>(first.seed) < 0 &&
               static_cast<int64_t>(last.seed) >= 0) {
      text += " (to count up past 18446744073709551615 and on from 0, write " +
              firstLabel + " = " + signedText(first.seed) + ")";
    }
    fail(messageProgram, text);
  }
  return SeedRange{first.seed, last.seed, signedOrder};
}

uint128 seedCount(SeedRange range) {
  return static_cast<uint128>(range.last - range.first) + 1;
}

std::string seedCountText(SeedRange range) {
  const uint128 count = seedCount(range);
  return count > UINT64_MAX ? "18446744073709551616"
                            : std::to_string(static_cast<uint64_t>(count));
}

SeedRange seedSlice(SeedRange range, uint64_t k, uint64_t n) {
  const uint128 count = seedCount(range);
  if (n == 0 || k == 0 || k > n) {
    fail(messageProgram, "slice " + std::to_string(k) + " of " +
                             std::to_string(n) + " does not exist");
  }
  if (count < n) {
    fail(messageProgram, "the range holds " + seedCountText(range) +
                             (count == 1 ? " seed" : " seeds") +
                             ", too few for " + std::to_string(n) + " slices");
  }
  // Offsets from the first seed; the products fit in 128 bits.
  const uint64_t begin = static_cast<uint64_t>(count * (k - 1) / n);
  const uint64_t end = static_cast<uint64_t>(count * k / n - 1);
  return SeedRange{range.first + begin, range.first + end,
                   range.signedSpelling};
}

uint64_t sliceCount(SeedRange range, uint64_t wanted) {
  return seedCount(range) < wanted ? static_cast<uint64_t>(seedCount(range))
                                   : wanted;
}

std::string seedText(SeedRange range, uint64_t seed) {
  return range.signedSpelling ? signedText(seed) : std::to_string(seed);
}

std::string counted(uint64_t count, std::string_view one,
                    std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string printable(std::string_view text) {
  // A message shows the start of a long text: enough to recognise it.
  constexpr size_t kShown = 40;
  const bool cut = text.size() > kShown + 20;
  if (cut) {
    text = text.substr(0, kShown);
  }
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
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

} // namespace seedsift
