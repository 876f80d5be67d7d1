// libFuzzer target over the reader of hand-written input: any bytes as a
// known-block file, and its first two lines as seed bounds. Whatever the
// input, reading ends in rows or in one printable line of error, never in a
// crash, a hang or a sanitizer report.

#include "under_test.hpp"

#include "known_blocks.hpp"
#include "table_header.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void requireOnePrintableLine(const std::string &message) {
  for (const char c : message) {
    if (c < 0x20 || c > 0x7E) {
      std::abort();
    }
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
  try {
    const std::vector<TableRow> rows = readKnownBlocks(text, "fuzz.txt");
    std::vector<std::string> warnings;
    const std::vector<BlockFact> facts =
        checkTableMeaning(rows, "fuzz.txt", &warnings);
    tableHeader(nullptr, &rows, facts);
  } catch (const InputError &error) {
    requireOnePrintableLine(error.what());
  }
  return 0;
}
