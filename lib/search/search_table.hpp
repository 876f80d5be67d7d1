// A table as every engine searches it, built once from the rows read: each
// row as the kernels judge it, the order they judge the rows in, what the
// table leaves to judge once the allowed disagreements are counted, and the
// rows a device judges.
#pragma once

#include "lib/predicate/block_facts.hpp"
#include "lib/search/search_kernel.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace seedsift {

struct SearchTable {
  std::vector<SieveRow> rows;   // one a block, in the table's order
  std::vector<SieveRow> judged; // the same rows, in the order judged
  std::size_t mismatches = 0;   // blocks a seed may get wrong
  TableOutlook outlook = TableOutlook::someSeeds;
  // With someSeeds: the judged rows that rule some seeds out and some in,
  // and the disagreements allowed among them (what a device judges).
  std::vector<SieveRow> telling;
  std::size_t allowed = 0;
};

// The table of `rows` (in the table's order) with `mismatches` allowed.
// Ordering runs the kernel, whose first call picks the instruction set.
SearchTable searchTable(std::vector<SieveRow> rows, std::size_t mismatches);

// The table of the blocks `facts` describes.
SearchTable searchTable(std::span<const BlockFact> facts,
                        std::size_t mismatches);

} // namespace seedsift
