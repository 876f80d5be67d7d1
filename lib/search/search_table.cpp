/*
 * Builds the table that engines search. The rows are put in judging order, and the outlook and
 * allowed disagreements are worked out on that order. With someSeeds, the judged rows that rule
 * only some seeds out are kept apart. The second overload first turns each fact into a row.
 */
#include "lib/search/search_table.hpp"

#include <utility>

namespace seedsift {

SearchTable searchTable(std::vector<SieveRow> rows, std::size_t mismatches) {
  SearchTable table;
  // This has to run before the move on the next line, which would leave `rows` empty.
  table.judged = orderRows(rows, mismatches);
  table.rows = std::move(rows);
  table.mismatches = mismatches;
  table.outlook = tableOutlook(table.judged, mismatches, &table.allowed);
  if (table.outlook == TableOutlook::someSeeds) {
    for (const SieveRow &row : table.judged) {
      if (rowKind(row) == RowKind::some) {
        table.telling.push_back(row);
      }
    }
  }
  return table;
}

SearchTable searchTable(std::span<const BlockFact> facts,
                        std::size_t mismatches) {
  std::vector<SieveRow> rows;
  rows.reserve(facts.size());
  for (const BlockFact &fact : facts) {
    rows.push_back(sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  return searchTable(std::move(rows), mismatches);
}

} // namespace seedsift
