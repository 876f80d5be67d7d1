// The search a user asks for on a command line: the known blocks, the seed
// range (or a range of a seed space's indices) and a slice of it, read with
// the reader's rules and messages. Every program that takes a table takes
// these options from here, so that they mean the same everywhere. The
// built-in table and range are the defaults.
#pragma once

#include "lib/predicate/table_header.hpp"
#include "lib/reader/input_file.hpp"
#include "lib/reader/seed_space.hpp"
#include "programs/built_in.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace seedsift {

// One setting as given, with the name it is called by in messages.
struct Setting {
  std::string value;
  std::string label;
  bool given = false;
};

// The option callback that stores a value as given into `target`.
inline std::function<void(const std::string &)> setTo(Setting *target) {
  return [target](const std::string &value) {
    target->value = value;
    target->given = true;
  };
}

struct SearchSettings {
  Setting blocks{"", "--blocks"};
  Setting first{"", "--first"};
  Setting last{"", "--last"};
  SeedSpace space = SeedSpace::range;
  uint64_t sliceK = 0; // 0: the whole range
  uint64_t sliceN = 0;
  uint64_t mismatches = 0; // blocks of the table a seed may get wrong
};

// The search in force: the rows with their facts, and the range.
struct SearchInput {
  SeedSpace space;
  SeedRange range; // seeds, or indices of the space
  bool rangeGiven; // a bound or a slice was given
  bool rowsGiven;  // the rows come from a file, not the built-in table
  std::vector<TableRow> rows;
  std::vector<BlockFact> facts;
  uint64_t mismatches; // blocks of the table a seed may get wrong
};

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

// The most blocks a search lets a seed get wrong: a few misread blocks are
// what a person copying a floor off a screen makes; beyond that the table is
// better read again.
constexpr uint64_t kMostMismatches = 16;

// The number of --mismatches: 0 to kMostMismatches.
inline uint64_t readMismatches(const std::string &text) {
  Decimal v;
  if (!parseDecimal(text, &v) || v.negative || v.tooLarge ||
      v.magnitude > kMostMismatches) {
    throw UsageError("--mismatches takes 0 to " +
                     std::to_string(kMostMismatches) + ", not '" +
                     printable(text) + "'");
  }
  return v.magnitude;
}

// The option --mismatches, stored into `settings`; the search's own, since
// only a search lets blocks disagree.
inline void addMismatchesOption(CLI::App *app, SearchSettings *settings) {
  app->add_option_function<std::string>(
         "--mismatches",
         [settings](const std::string &value) {
           settings->mismatches = readMismatches(value);
         },
         "Allow K blocks to disagree (0 to " + std::to_string(kMostMismatches) +
             "): a misread block or two")
      ->type_name("K")
      ->group("Input");
}

// The most threads a search runs on.
constexpr uint64_t kMostThreads = 1024;

// The threads a search runs on unless told: the cores online.
inline unsigned coresOnline() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// The option --threads, 1 to kMostThreads, stored into `threads`.
inline void addThreadsOption(CLI::App *app, uint64_t *threads) {
  app->add_option_function<std::string>(
         "--threads",
         [threads](const std::string &value) {
           *threads = readCount(value, "--threads");
           if (*threads > kMostThreads) {
             throw UsageError("--threads takes 1 to " +
                              std::to_string(kMostThreads));
           }
         },
         "Search on N threads (default: the cores online)")
      ->type_name("N")
      ->group("Search");
}

// Reads "K/N" into the settings.
inline void readSlice(const std::string &text, SearchSettings *settings) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    throw UsageError("--slice takes K/N, not '" + printable(text) + "'");
  }
  settings->sliceK = readCount(text.substr(0, slash), "--slice");
  settings->sliceN = readCount(text.substr(slash + 1), "--slice");
}

// The options --blocks, --space, --first, --last and --slice, stored into
// `settings`.
// Values are checked by resolveSearch, after the command line is read, so
// that every message about them comes from the reader.
inline void addSearchOptions(CLI::App *app, SearchSettings *settings) {
  app->add_option_function<std::string>("--blocks", setTo(&settings->blocks),
                                        "Known blocks (x y z [expected] lines, "
                                        "grids); - is stdin")
      ->type_name("FILE")
      ->group("Input");
  app->add_option_function<std::string>(
         "--space",
         [settings](const std::string &value) {
           settings->space = readSpace(value);
         },
         "range (default), or lcg48: a drand48-style LCG's seeds")
      ->type_name("SPACE")
      ->group("Input");
  app->add_option_function<std::string>("--first", setTo(&settings->first),
                                        "First seed (or lcg48 index): 64 bits, "
                                        "signed or not")
      ->type_name("SEED")
      ->group("Input");
  app->add_option_function<std::string>("--last", setTo(&settings->last),
                                        "Last seed (or lcg48 index), included")
      ->type_name("SEED")
      ->group("Input");
  app->add_option_function<std::string>(
         "--slice",
         [settings](const std::string &value) { readSlice(value, settings); },
         "Only slice K of the range cut into N")
      ->type_name("K/N")
      ->group("Input");
}

// Reads the known-block file `blocks` names into `rows`, checks what they
// mean and returns their facts.
inline std::vector<BlockFact> readTable(const Setting &blocks, InputKind kind,
                                        uint64_t mismatches,
                                        std::vector<TableRow> *rows,
                                        std::vector<std::string> *warnings) {
  const std::string &path = blocks.value;
  if (path.empty()) {
    throw UsageError(blocks.label + " needs a file name");
  }
  *rows = readKnownBlocks(readInputFile(path, "the known blocks", kind),
                          inputName(path), warnings);
  return checkTableMeaning(*rows, inputName(path), warnings, mismatches);
}

// The seeds of the list `seeds` names, repeats dropped; the reader's
// warnings are added to `warnings`.
inline std::vector<uint64_t>
readSeedListSetting(const Setting &seeds, std::vector<std::string> *warnings) {
  if (seeds.value.empty()) {
    throw UsageError(seeds.label + " needs a file name");
  }
  return readSeedList(readInputFile(seeds.value, "the seed list",
                                    InputKind::any, kSeedListSizeLimit),
                      inputName(seeds.value), warnings);
}

// A usage error as the programs say it, one line, and status 2.
[[noreturn]] inline void exitForUsage(const char *program,
                                      const std::string &what) {
  std::fprintf(stderr, "%s: error: %s; try '%s --help'\n", program,
               what.c_str(), program);
  std::exit(2);
}

// Says on one line that `what` (the results, the help, a file...) could not
// be written, and why.
inline void reportUnwritten(const char *program, const std::string &what,
                            const std::string &reason) {
  std::fprintf(stderr, "%s: error: cannot write %s: %s\n", program,
               what.c_str(), reason.c_str());
}

// Status 0 when all that was printed reached standard output; else status 1,
// after saying that `what` could not be written. `failed` tells of a write
// that failed already; errno says why, whichever write failed.
inline int finishOutput(const char *program, const std::string &what,
                        bool failed = false) {
  if (!failed && std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return 0;
  }
  reportUnwritten(program, what, std::strerror(errno));
  return 1;
}

// The exit statuses, the same for every program; every help ends with them.
inline constexpr char kExitStatuses[] =
    "Exit status: 0 done; 1 results not all written; 2 bad usage or input.";

// The help of every program, made from its options: the usage, what the
// program does, then each group of options with each option's description,
// then the exit statuses; no line is wider than kWidth columns.
class HelpFormatter : public CLI::Formatter {
public:
  static constexpr std::size_t kWidth = 79;
  static constexpr std::size_t kColumn = 19; // where descriptions start

  std::string make_help(const CLI::App *app, std::string name,
                        CLI::AppFormatMode /*mode*/) const override {
    std::string text = "Usage: " + name;
    bool optional = false;
    for (const CLI::Option *option : options(app, "")) {
      if (option->get_required()) {
        text += " " + optionName(option, false);
      } else {
        optional = true;
      }
    }
    text = wrap(optional ? text + " [OPTIONS]" : text, 0, 7);
    text += wrap(app->get_description(), 0, 0) + "\n";
    for (const std::string &group : app->get_groups()) {
      const std::vector<const CLI::Option *> grouped = options(app, group);
      if (grouped.empty()) {
        continue;
      }
      text += group + ":\n";
      for (const CLI::Option *option : grouped) {
        const std::string entry = "  " + optionName(option, true);
        const std::string description =
            wrap(option->get_description(), kColumn, kColumn);
        if (description.empty()) {
          text += entry + "\n";
        } else if (entry.size() + 2 > kColumn) {
          text += entry + "\n" + std::string(kColumn, ' ') + description;
        } else {
          text +=
              entry + std::string(kColumn - entry.size(), ' ') + description;
        }
      }
    }
    return text + "\n" + wrap(app->get_footer(), 0, 0);
  }

private:
  // The options shown in `group`, or every one when `group` is empty, in the
  // order they were defined.
  static std::vector<const CLI::Option *> options(const CLI::App *app,
                                                  const std::string &group) {
    return app->get_options([&group](const CLI::Option *option) {
      return option->nonpositional() &&
             (group.empty() || option->get_group() == group);
    });
  }

  // "-h, --help", or "--blocks FILE" for an option that takes a value.
  static std::string optionName(const CLI::Option *option, bool shortNames) {
    std::string name;
    if (shortNames) {
      for (const std::string &letter : option->get_snames()) {
        name += "-" + letter + ", ";
      }
    }
    for (const std::string &word : option->get_lnames()) {
      name += (name.empty() || name.ends_with(", ") ? "--" : ", --") + word;
    }
    if (option->get_type_size() != 0) {
      name += " " + option->get_type_name();
    }
    return name;
  }

  // `text` cut at spaces into lines of at most kWidth columns, the first
  // starting at column `column` and the others indented by `indent`.
  static std::string wrap(const std::string &text, std::size_t column,
                          std::size_t indent) {
    std::istringstream words(text);
    std::string lines;
    std::size_t at = column;
    for (std::string word; words >> word;) {
      if (!lines.empty() && at + 1 + word.size() > kWidth) {
        lines += "\n" + std::string(indent, ' ');
        at = indent;
      } else if (!lines.empty()) {
        lines += ' ';
        ++at;
      }
      lines += word;
      at += word.size();
    }
    return lines.empty() ? lines : lines + "\n";
  }
};

// Reads the command line into `app`'s options, after giving `app` its help:
// `description`, one paragraph on what the program does, and the exit
// statuses. --help and --version (where the program has it) print their text
// and exit with 0, or with 1 when it cannot be written; a bad command line,
// or an option's value that its reader refuses, exits as exitForUsage.
inline void parseCommandLine(CLI::App &app, int argc, char **argv,
                             const char *program,
                             const std::string &description) {
  app.description(description);
  app.footer(kExitStatuses);
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "Print this help and exit")->group("Output");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion &version) {
    std::puts(version.what());
    std::exit(finishOutput(program, "the version"));
  } catch (const CLI::Success &) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(finishOutput(program, "the help"));
  } catch (const std::exception &error) {
    exitForUsage(program, error.what());
  }
}

// Reads and checks the table and the range asked for; `builtInFirst` and
// `builtInLast` are the range when no bound is given, `kind` says which files
// may be read, and the reader's warnings are added to `warnings`.
inline SearchInput resolveSearch(const SearchSettings &settings,
                                 uint64_t builtInFirst, uint64_t builtInLast,
                                 InputKind kind, const char *program,
                                 std::vector<std::string> *warnings) {
  SearchInput search{};
  search.space = settings.space;
  search.rangeGiven = settings.first.given || settings.last.given ||
                      settings.sliceN != 0 ||
                      settings.space != SeedSpace::range;
  // A built-in range that wraps past 2^64 - 1 was given with a negative
  // first seed, and its bounds keep that spelling.
  const bool builtInSigned = builtInFirst > builtInLast;
  const auto bound = [&](const Setting &setting, uint64_t builtIn,
                         uint64_t spaceDefault) {
    if (settings.space == SeedSpace::lcg48) {
      return setting.given
                 ? readIndexBound(setting.value, setting.label, program)
                 : SeedBound{spaceDefault, false};
    }
    return setting.given
               ? readSeedBound(setting.value, setting.label)
               : SeedBound{builtIn,
                           builtInSigned && static_cast<int64_t>(builtIn) < 0};
  };
  // The first bound is read first, so that a message blames the first bad
  // one on the line.
  const SeedBound first = bound(settings.first, builtInFirst, 0);
  const SeedBound last = bound(settings.last, builtInLast, kLcg48LastIndex);
  search.range =
      checkSeedRange(first, last, settings.first.label, settings.last.label);
  if (settings.sliceN != 0) {
    search.range = seedSlice(search.range, settings.sliceK, settings.sliceN);
  }
  if (settings.blocks.given) {
    search.rowsGiven = true;
    search.facts = readTable(settings.blocks, kind, settings.mismatches,
                             &search.rows, warnings);
  } else {
    static constexpr BuiltInBlock builtIn[] = {SEEDSIFT_KNOWN_BLOCKS};
    for (const BuiltInBlock &block : builtIn) {
      search.rows.push_back(
          TableRow{block.pos.x, block.pos.y, block.pos.z, block.expected, 0});
      search.facts.push_back(blockFact(block.pos, block.expected));
    }
  }
  checkMismatches(search.facts, settings.mismatches);
  search.mismatches = settings.mismatches;
  return search;
}

// The search as a script records it: the space, the range and its size, and
// the disagreements allowed when some are, as comment lines, then the rows as
// a known-block file. The same rows, range and disagreements give the same
// text, whatever file they came from.
inline std::string searchPlan(const SearchInput &search) {
  std::string text = std::string("# space ") + spaceName(search.space) +
                     "\n# first " + std::to_string(search.range.first) +
                     "\n# last " + std::to_string(search.range.last) +
                     "\n# seeds " + seedCountText(search.range) + "\n";
  if (search.mismatches != 0) {
    text += "# mismatches " + std::to_string(search.mismatches) + "\n";
  }
  for (const TableRow &row : search.rows) {
    text += std::to_string(row.x) + " " + std::to_string(row.y) + " " +
            std::to_string(row.z) + " " + std::to_string(row.expected) + "\n";
  }
  return text;
}

} // namespace seedsift
