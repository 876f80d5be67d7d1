// libFuzzer target over the reader of hand-written input: any bytes as a
// known-block file (block lines and layer grids), as a seed list, and its
// first two lines as seed bounds. Whatever the
// input, reading ends in rows or in one printable line of error, never in a
// crash, a hang or a sanitizer report.

#include "tests/support/under_test.hpp"

#include "lib/predicate/table_header.hpp"
#include "lib/reader/known_blocks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace seedsift;

namespace {

void requireOnePrintableLine(const std::string &message) {
  for (const char c : message) {
    if (c < 0x20 || c > 0x7E) {
      std::abort();
    }
  }
}

// The reader keeps one row a block, whatever the file repeats.
void requireEachBlockOnce(std::vector<TableRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const TableRow &a, const TableRow &b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  });
  for (size_t i = 1; i < rows.size(); ++i) {
    if (std::tie(rows[i].x, rows[i].y, rows[i].z) ==
        std::tie(rows[i - 1].x, rows[i - 1].y, rows[i - 1].z)) {
      std::abort();
    }
  }
}

// The list reader keeps each seed once, whatever the list repeats.
void readList(std::string_view text) {
  try {
    std::vector<std::string> warnings;
    std::vector<uint64_t> seeds = readSeedList(text, "fuzz.txt", &warnings);
    if (warnings.size() > 1) {
      std::abort();
    }
    for (const std::string &warning : warnings) {
      requireOnePrintableLine(warning);
    }
    std::sort(seeds.begin(), seeds.end());
    if (std::adjacent_find(seeds.begin(), seeds.end()) != seeds.end()) {
      std::abort();
    }
  } catch (const InputError &error) {
    requireOnePrintableLine(error.what());
  }
}

void readBounds(std::string_view text) {
  const size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  const std::string_view rest =
      end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  const std::string_view last = rest.substr(0, rest.find('\n'));
  try {
    const SeedRange range =
        checkSeedRange(readSeedBound(first, "FIRST"),
                       readSeedBound(last, "LAST"), "FIRST", "LAST");
    const uint64_t n = sliceCount(range, 1 + text.size() % 7);
    uint64_t next = range.first;
    for (uint64_t k = 1; k <= n; ++k) {
      const SeedRange slice = seedSlice(range, k, n);
      if (slice.first != next) {
        std::abort();
      }
      next = slice.last + 1;
    }
    if (next != range.last + 1) {
      std::abort();
    }
  } catch (const InputError &error) {
    requireOnePrintableLine(error.what());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  readBounds(text);
  readList(text);
  try {
    std::vector<std::string> warnings;
    const std::vector<TableRow> rows =
        readKnownBlocks(text, "fuzz.txt", &warnings);
    const std::vector<BlockFact> facts =
        checkTableMeaning(rows, "fuzz.txt", &warnings);
    tableHeader(nullptr, &rows, facts);
    for (const std::string &warning : warnings) {
      requireOnePrintableLine(warning);
    }
    requireEachBlockOnce(rows);
  } catch (const InputError &error) {
    requireOnePrintableLine(error.what());
  }
  return 0;
}
