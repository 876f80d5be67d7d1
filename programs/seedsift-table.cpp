// seedsift-table: the table compiler. It reads a known-block file and a seed
// range as a user writes them, checks them, and writes the header that the
// search programs are compiled with. The build runs it on every build; it
// rewrites the header only when what the header says has changed, so the
// programs are rebuilt exactly when the table's content or the range does,
// whatever the files' time stamps.
//
// Status 0: done (warnings, if any, on standard error); 1: the header or
// what was printed could not be written; 2: bad usage or input. A failure is
// one line on standard error; bad input and an unwritten header remove the
// header and the named programs too, so that nothing of an earlier table
// survives.

#include "lib/reader/output_guard.hpp"
#include "programs/options.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-table";

struct Options {
  SearchSettings search;
  std::string settings;
  std::string output;
  std::vector<std::string> removeOnError;
  bool count = false;
  uint64_t slices = 0;
};

// Reads "NAME=value" lines; a setting given on the command line keeps its
// value, and a setting read here is named by its own name in messages.
void readSettings(const std::string &path, SearchSettings *request) {
  const std::string text =
      readInputFile(path, "the settings", InputKind::regular);
  Setting *const settings[] = {&request->blocks, &request->first,
                               &request->last};
  const char *const names[] = {"SEEDSIFT_KNOWN_BLOCKS", "SEEDSIFT_FIRST_SEED",
                               "SEEDSIFT_LAST_SEED"};
  size_t at = 0;
  size_t line = 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string content = text.substr(at, end - at);
    at = end + 1;
    const size_t equals = content.find('=');
    bool known = false;
    for (size_t i = 0; i < 3 && equals != std::string::npos; ++i) {
      if (content.compare(0, equals, names[i]) == 0) {
        known = true;
        if (!settings[i]->given) {
          *settings[i] = Setting{content.substr(equals + 1), names[i],
                                 equals + 1 < content.size()};
        }
      }
    }
    if (!known && !content.empty()) {
      throw InputError(printable(path) + ":" + std::to_string(line) +
                       ": error: not a setting: '" + printable(content) +
                       "' (a path with a line break cannot be a setting)");
    }
    ++line;
  }
}

// An output that is one of the inputs, refused without removing anything:
// the earlier header may be the very file read.
struct Refused {
  std::string message;
};

// A file that could not be written, and why.
struct Unwritten {
  std::string what;
  std::string reason;
};

// Writes `text` to `path` unless the file holds it already; a new file
// replaces the old one whole, so a reader never sees half of it.
void writeIfChanged(const std::string &path, const std::string &text) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<size_t>(info.st_size) == text.size()) {
    try {
      if (readInputFile(path, "the header", InputKind::regular) == text) {
        return;
      }
    } catch (const InputError &) {
      // Unreadable: written anew below.
    }
  }
  const std::string temporary = path + ".new";
  FILE *file = std::fopen(temporary.c_str(), "wb");
  const bool written =
      file != nullptr &&
      std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (!written || !closed ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw Unwritten{"the header '" + printable(path) + "'", reason};
  }
}

int compile(Options options) {
  // The build's settings come through a file, read with the rest of the
  // input so that a bad one removes the earlier programs too.
  InputKind kind = InputKind::any;
  if (!options.settings.empty()) {
    readSettings(options.settings, &options.search);
    kind = InputKind::regular;
  }
  // Before anything is read or written: an output may not replace an input.
  std::vector<NamedFile> outputs = {{"--output", options.output}};
  if (options.count || options.slices != 0) {
    outputs.push_back(standardOutput());
  }
  try {
    refuseOutputOverInput(
        kProgram,
        {{options.search.blocks.label, options.search.blocks.value},
         {"--settings", options.settings}},
        outputs);
  } catch (const InputError &error) {
    throw Refused{error.what()};
  }
  std::vector<std::string> warnings;
  const SearchInput search = resolveSearch(
      options.search, SEEDSIFT_U64(SEEDSIFT_FIRST_SEED),
      SEEDSIFT_U64(SEEDSIFT_LAST_SEED), kind, kProgram, &warnings);
  for (const std::string &warning : warnings) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  }
  if (search.space != SeedSpace::range && !options.output.empty()) {
    // A header's range is one of seeds, which the built programs search.
    throw UsageError("--output takes a range of seeds; search --space " +
                     std::string(spaceName(search.space)) +
                     " with seedsift-search");
  }
  if (!options.output.empty()) {
    writeIfChanged(options.output,
                   tableHeader(search.rangeGiven ? &search.range : nullptr,
                               search.rowsGiven ? &search.rows : nullptr,
                               search.facts));
  }
  if (options.count) {
    std::printf("%s\n", seedCountText(search.range).c_str());
  }
  if (options.slices != 0) {
    const uint64_t n = sliceCount(search.range, options.slices);
    for (uint64_t k = 1; k <= n; ++k) {
      const SeedRange slice = seedSlice(search.range, k, n);
      std::printf("%s %s\n", seedText(search.range, slice.first).c_str(),
                  seedText(search.range, slice.last).c_str());
    }
  }
  return finishOutput(kProgram, options.count && options.slices != 0
                                    ? "the count and the slices"
                                : options.count ? "the count"
                                                : "the slices");
}

// Removes what an earlier table left: the header and the programs built
// from it.
void removeEarlier(const Options &options) {
  if (!options.output.empty()) {
    std::remove(options.output.c_str());
  }
  for (const std::string &path : options.removeOnError) {
    std::remove(path.c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  CLI::App app{"", kProgram};
  addSearchOptions(&app, &options.search);
  app.add_option("--settings", options.settings,
                 "--blocks, --first, --last from SEEDSIFT_KNOWN_BLOCKS=, "
                 "SEEDSIFT_FIRST_SEED=, SEEDSIFT_LAST_SEED= lines")
      ->type_name("FILE")
      ->group("Input");
  app.add_option("--output", options.output,
                 "Write the header (only when it changes); not with lcg48")
      ->type_name("HEADER")
      ->group("Output");
  app.add_option("--remove-on-error", options.removeOnError,
                 "On failure, remove FILE too (a program of an earlier table)")
      ->type_name("FILE")
      ->take_all()
      ->group("Output");
  app.add_flag("--count", options.count,
               "Print the number of seeds in the range")
      ->group("Output");
  app.add_option_function<std::string>(
         "--slices",
         [&options](const std::string &value) {
           options.slices = readCount(value, "--slices");
         },
         "Print the range cut into N slices, 'FIRST LAST' a line")
      ->type_name("N")
      ->group("Output");
  parseCommandLine(app, argc, argv, kProgram,
                   "Checks a known-block file and a seed range, and writes "
                   "the header the search programs are built with (by "
                   "default, of the built-in table and range).");
  try {
    return compile(options);
  } catch (const UsageError &error) {
    exitForUsage(kProgram, error.what());
  } catch (const Refused &refused) {
    std::fprintf(stderr, "%s\n", refused.message.c_str());
    return 2;
  } catch (const Unwritten &error) {
    reportUnwritten(kProgram, error.what, error.reason);
    removeEarlier(options);
    return 1;
  } catch (const std::exception &error) {
    // InputError, or a failure to allocate for a table beyond memory.
    std::fprintf(stderr, "%s\n", error.what());
    removeEarlier(options);
    return 2;
  }
}
