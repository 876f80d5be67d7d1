// The search a user asks for on a command line: the known blocks, the seed
// range (or a range of a seed space's indices) and a slice of it, read with
// the reader's rules and messages. Every program that takes a table takes
// these options from here, so that they mean the same everywhere. Include it
// after seedsift.cpp, whose built-in table and range are the defaults.
#pragma once

#include "lib/predicate/table_header-inl.hpp"
#include "lib/reader/input_file.hpp"
#include "lib/reader/seed_space.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace seedsift {

// A command line that cannot be acted on: one line, then status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the seeds of a search come from.
enum class SeedSpace {
  range, // the seeds themselves, first to last
  lcg48, // seeds of a 48-bit drand48-style generator, by its state's index
};

// One setting as given, with the name it is called by in messages.
struct Setting {
  std::string value;
  std::string label;
  bool given = false;
};

struct SearchRequest {
  Setting blocks{"", "--blocks"};
  Setting first{"", "--first"};
  Setting last{"", "--last"};
  SeedSpace space = SeedSpace::range;
  uint64_t sliceK = 0; // 0: the whole range
  uint64_t sliceN = 0;
};

// The search in force: the rows with their facts, and the range.
struct Search {
  SeedSpace space;
  SeedRange range; // seeds, or indices of the space
  bool rangeGiven; // a bound or a slice was given
  bool rowsGiven;  // the rows come from a file, not the built-in table
  std::vector<TableRow> rows;
  std::vector<BlockFact> facts;
};

inline const char *spaceName(SeedSpace space) {
  return space == SeedSpace::lcg48 ? "lcg48" : "range";
}

// The space named on a command line.
inline SeedSpace readSpace(const std::string &text) {
  if (text == "range") {
    return SeedSpace::range;
  }
  if (text == "lcg48") {
    return SeedSpace::lcg48;
  }
  throw UsageError("--space takes range or lcg48, not '" + printable(text) +
                   "'");
}

// A positive count such as a number of slices or threads; `option` names it
// in the message.
inline uint64_t readCount(const std::string &text, const std::string &option) {
  Decimal v;
  if (!parseDecimal(text, &v) || v.negative || v.tooLarge || v.magnitude == 0) {
    throw UsageError(option + " takes a positive number, not '" +
                     printable(text) + "'");
  }
  return v.magnitude;
}

// Reads "K/N" into the request.
inline void readSlice(const std::string &text, SearchRequest *request) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    throw UsageError("--slice takes K/N, not '" + printable(text) + "'");
  }
  request->sliceK = readCount(text.substr(0, slash), "--slice");
  request->sliceN = readCount(text.substr(slash + 1), "--slice");
}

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

// The options --blocks, --space, --first, --last and --slice, stored into
// `request`.
// Values are checked by resolveSearch, after the command line is read, so
// that every message about them comes from the reader.
inline void addSearchOptions(CLI::App *app, SearchRequest *request) {
  const auto setting = [](Setting *target) {
    return [target](const std::string &value) {
      target->value = value;
      target->given = true;
    };
  };
  app->add_option_function<std::string>("--blocks", setting(&request->blocks),
                                        "Known blocks, one a line: x y z "
                                        "[expected], or layer grids; - reads "
                                        "standard input")
      ->type_name("FILE");
  app->add_option_function<std::string>(
         "--space",
         [request](const std::string &value) {
           request->space = readSpace(value);
         },
         "Seeds of a range (the default), or of the lcg48 space by index")
      ->type_name("SPACE");
  app->add_option_function<std::string>("--first", setting(&request->first),
                                        "First seed (or index) searched")
      ->type_name("SEED");
  app->add_option_function<std::string>("--last", setting(&request->last),
                                        "Last seed (or index) searched, "
                                        "included")
      ->type_name("SEED");
  app->add_option_function<std::string>(
         "--slice",
         [request](const std::string &value) { readSlice(value, request); },
         "Search only slice K of the range cut into N")
      ->type_name("K/N");
}

// Reads the known-block file `blocks` names into `rows`, checks what they
// mean and returns their facts.
inline std::vector<BlockFact> readTable(const Setting &blocks, InputKind kind,
                                        std::vector<TableRow> *rows,
                                        std::vector<std::string> *warnings) {
  const std::string &path = blocks.value;
  if (path.empty()) {
    throw UsageError(blocks.label + " needs a file name");
  }
  *rows = readKnownBlocks(readInputFile(path, "the known blocks", kind),
                          inputName(path), warnings);
  return checkTableMeaning(*rows, inputName(path), warnings);
}

// A usage error as the programs say it, one line, and status 2.
[[noreturn]] inline void exitForUsage(const char *program,
                                      const std::string &what) {
  std::fprintf(stderr, "%s: error: %s; try '%s --help'\n", program,
               what.c_str(), program);
  std::exit(2);
}

// Reads the command line into `app`'s options. --help prints `usage` and
// exits with 0, or with `unwritten` when standard output fails; a bad command
// line, or an option's value that its reader refuses, exits as exitForUsage.
inline void parseCommandLine(CLI::App &app, int argc, char **argv,
                             const char *usage, const char *program,
                             int unwritten) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion &version) {
    std::puts(version.what());
    std::exit(std::fflush(stdout) == 0 ? 0 : unwritten);
  } catch (const CLI::Success &) {
    std::fputs(usage, stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : unwritten);
  } catch (const std::exception &error) {
    exitForUsage(program, error.what());
  }
}

// Reads and checks the table and the range asked for; `builtInFirst` and
// `builtInLast` are the range when no bound is given, `kind` says which files
// may be read, and the reader's warnings are added to `warnings`.
inline Search resolveSearch(const SearchRequest &request, uint64_t builtInFirst,
                            uint64_t builtInLast, InputKind kind,
                            const char *program,
                            std::vector<std::string> *warnings) {
  Search search{};
  search.space = request.space;
  search.rangeGiven = request.first.given || request.last.given ||
                      request.sliceN != 0 || request.space != SeedSpace::range;
  // A built-in range that wraps past 2^64 - 1 was given with a negative
  // first seed, and its bounds keep that spelling.
  const bool builtInSigned = builtInFirst > builtInLast;
  const auto bound = [&](const Setting &setting, uint64_t builtIn,
                         uint64_t spaceDefault) {
    if (request.space == SeedSpace::lcg48) {
      return setting.given
                 ? readIndexBound(setting.value, setting.label, program)
                 : SeedBound{spaceDefault, false};
    }
    return setting.given
               ? readSeedBound(setting.value, setting.label)
               : SeedBound{builtIn,
                           builtInSigned && static_cast<int64_t>(builtIn) < 0};
  };
  search.range =
      checkSeedRange(bound(request.first, builtInFirst, 0),
                     bound(request.last, builtInLast, kLcg48LastIndex),
                     request.first.label, request.last.label);
  if (request.sliceN != 0) {
    search.range = seedSlice(search.range, request.sliceK, request.sliceN);
  }
  if (request.blocks.given) {
    search.rowsGiven = true;
    search.facts = readTable(request.blocks, kind, &search.rows, warnings);
  } else {
    static constexpr KnownBlock builtIn[] = {SEEDSIFT_KNOWN_BLOCKS};
    for (const KnownBlock &block : builtIn) {
      search.rows.push_back(
          TableRow{block.pos.x, block.pos.y, block.pos.z, block.expected, 0});
      search.facts.push_back(blockFact(block));
    }
  }
  return search;
}

// The search as a script records it: the space, the range and its size as
// comment lines, then the rows as a known-block file. The same rows and range
// give the same text, whatever file they came from.
inline std::string searchPlan(const Search &search) {
  std::string text = std::string("# space ") + spaceName(search.space) +
                     "\n# first " + std::to_string(search.range.first) +
                     "\n# last " + std::to_string(search.range.last) +
                     "\n# seeds " + seedCountText(search.range) + "\n";
  for (const TableRow &row : search.rows) {
    text += std::to_string(row.x) + " " + std::to_string(row.y) + " " +
            std::to_string(row.z) + " " + std::to_string(row.expected) + "\n";
  }
  return text;
}

} // namespace seedsift
