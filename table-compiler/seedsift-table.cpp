// seedsift-table: the table compiler. It reads a known-block file and a seed
// range as a user writes them, checks them, and writes the header that the
// search programs are compiled with. The build runs it on every build; it
// rewrites the header only when what the header says has changed, so the
// programs are rebuilt exactly when the table's content or the range does,
// whatever the files' time stamps.
//
// Status 0: done (warnings, if any, on standard error); 1: bad input, one
// line on standard error, the header and the named programs removed so that
// nothing of an earlier table survives; 2: bad usage.

#define main seedsiftMain
#include "seedsift.cpp"
#undef main

#include "table_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed by --help on standard output, after which the program exits with status 0 without
// reading any later arguments.
const char usage[] =
    "Usage: seedsift-table [--blocks FILE] [--first SEED] [--last SEED]\n"
    "                      [--settings FILE] [--slice K/N]\n"
    "                      [--output HEADER [--remove-on-error FILE]...]\n"
    "                      [--count] [--slices N]\n"
    "\n"
    "Checks a known-block file and a seed range and writes the header that\n"
    "the search programs are built with.\n"
    "\n"
    "  --blocks FILE     known blocks, one a line: x y z [expected]\n"
    "                    (default: the program's built-in table)\n"
    "  --first SEED      first seed, -9223372036854775808 to\n"
    "  --last SEED       18446744073709551615; a negative seed is signed\n"
    "                    (default: the program's built-in range)\n"
    "  --settings FILE   read the three above from lines\n"
    "                    SEEDSIFT_KNOWN_BLOCKS=, SEEDSIFT_FIRST_SEED= and\n"
    "                    SEEDSIFT_LAST_SEED= (empty: the default)\n"
    "  --slice K/N       keep only slice K of the range cut into N\n"
    "  --output HEADER   write the header (only when its content changes)\n"
    "  --remove-on-error FILE\n"
    "                    on bad input, remove FILE too (a program built\n"
    "                    from an earlier table)\n"
    "  --count           print the number of seeds in the range\n"
    "  --slices N        print the range cut into N slices, 'FIRST LAST' a\n"
    "                    line\n"
    "\n"
    "Exit status: 0 done, 1 bad input (one line on standard error), 2 bad\n"
    "usage.\n";

// Thrown for a bad command line or a bad settings line. main turns every exception from
// readOptions into status 2. That includes an InputError from reading a --settings file, since
// that file is read while the options are parsed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One of the three range-and-table inputs. label names it in error messages: the option as typed,
// or the settings name. given is false when the built-in default applies.
struct Setting {
  std::string value;
  std::string label;
  bool given = false;
};

// A zero sliceN means no --slice, a zero slices means no slice listing, and an empty output means
// no header is written.
struct Options {
  Setting blocks{"", "--blocks"};
  Setting first{"", "--first"};
  Setting last{"", "--last"};
  uint64_t sliceK = 0;
  uint64_t sliceN = 0;
  std::string output;
  std::vector<std::string> removeOnError;
  bool count = false;
  uint64_t slices = 0;
};

// Reads errno, so it has to be called before anything that may change it; readFile builds the
// message before close for this reason.
std::string systemError(const std::string &path, const std::string &what) {
  return path + ": error: cannot read " + what + ": " + std::strerror(errno);
}

// The whole content of the file at `path`.
std::string readFile(const std::string &path, const std::string &what) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw InputError(systemError(path, what));
  }
  struct stat info;
  // Opening a directory read-only succeeds, so it is caught here with a plain message rather than
  // left to fail at read. If fstat itself fails, reading goes ahead.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    throw InputError(path + ": error: cannot read " + what +
                     ": it is a directory");
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // Built before close, which may overwrite errno.
      const std::string message = systemError(path, what);
      close(fd);
      throw InputError(message);
    }
    if (n == 0) {
      break;
    }
    // Appends in 64 KiB chunks until end of file; an empty file gives an empty string.
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Reads "NAME=value" lines; the three settings keep their names as labels.
void readSettings(const std::string &path, Options *options) {
  const std::string text = readFile(path, "the settings");
  Setting *const settings[] = {&options->blocks, &options->first,
                               &options->last};
  const char *const names[] = {"SEEDSIFT_KNOWN_BLOCKS", "SEEDSIFT_FIRST_SEED",
                               "SEEDSIFT_LAST_SEED"};
  size_t at = 0;
  // A last line without a newline is still read, and a final newline adds no empty line, because
  // at then equals the size.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t equals = line.find('=');
    bool known = false;
    // The whole text before '=' must equal the name. A later line for the same name overrides an
    // earlier one, and so does one after --first or --last on the command line. An empty value
    // clears given, so "SEEDSIFT_FIRST_SEED=" after "--first 5" brings back the built-in first
    // seed.
    for (size_t i = 0; i < 3 && equals != std::string::npos; ++i) {
      if (line.compare(0, equals, names[i]) == 0) {
        settings[i]->label = names[i];
        settings[i]->value = line.substr(equals + 1);
        settings[i]->given = !settings[i]->value.empty();
        known = true;
      }
    }
    // Empty lines are skipped; any other line, including one without '=', is a usage error.
    if (!known && !line.empty()) {
      throw UsageError(path + ": not a setting: " + printable(line));
    }
  }
}

uint64_t readCount(const std::string &text, const std::string &option) {
  Decimal v;
  // Zero, a negative sign and a value parseDecimal flags as too large are all refused, as is text
  // it cannot parse.
  if (!parseDecimal(text, &v) || v.negative || v.tooLarge || v.magnitude == 0) {
    throw UsageError(option + " takes a positive number, not '" +
                     printable(text) + "'");
  }
  return v.magnitude;
}

Options readOptions(int argc, char **argv) {
  Options options;
  // Arguments are taken left to right, and a later option replaces an earlier one of the same
  // kind. The only exception is --remove-on-error, which accumulates.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (option == "--count") {
      options.count = true;
      continue;
    }
    const char *const takingValues[] = {
        "--blocks", "--first",           "--last",  "--settings", "--slice",
        "--output", "--remove-on-error", "--slices"};
    // Every option left at this point takes exactly one value: the next argument, even when it
    // begins with "--".
    if (std::find(std::begin(takingValues), std::end(takingValues), option) ==
        std::end(takingValues)) {
      throw UsageError("unknown option '" + printable(option) + "'");
    }
    if (i + 1 == argc) {
      throw UsageError(option + " needs a value");
    }
    const std::string value = argv[++i];
    if (option == "--blocks" || option == "--first" || option == "--last") {
      Setting &setting = option == "--blocks"  ? options.blocks
                         : option == "--first" ? options.first
                                               : options.last;
      setting = Setting{value, option, true};
    } else if (option == "--settings") {
      readSettings(value, &options);
    } else if (option == "--slice") {
      // Split at the first '/': "2/5" gives K 2 and N 5. This code only checks that both are
      // positive.
      const size_t slash = value.find('/');
      if (slash == std::string::npos) {
        throw UsageError("--slice takes K/N, not '" + printable(value) + "'");
      }
      options.sliceK = readCount(value.substr(0, slash), "--slice");
      options.sliceN = readCount(value.substr(slash + 1), "--slice");
    } else if (option == "--output") {
      options.output = value;
    } else if (option == "--remove-on-error") {
      options.removeOnError.push_back(value);
    } else {
      // Only --slices remains in the list at this point.
      options.slices = readCount(value, "--slices");
    }
  }
  return options;
}

SeedBound boundOrDefault(const Setting &setting, uint64_t builtIn) {
  // A given bound is parsed, with its label for errors; otherwise the built-in number is used as
  // it stands, without parsing.
  return setting.given ? readSeedBound(setting.value, setting.label)
                       : SeedBound{builtIn, false};
}

// Writes `text` to `path` unless the file holds it already; a new file
// replaces the old one whole, so a reader never sees half of it.
void writeIfChanged(const std::string &path, const std::string &text) {
  // A file of a different size cannot match, so it is rewritten without being read. A matching
  // file is left untouched, keeping its time stamp, so nothing built from it is rebuilt.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<size_t>(info.st_size) == text.size()) {
    try {
      if (readFile(path, "the header") == text) {
        return;
      }
    } catch (const InputError &) {
      // Unreadable: written anew below.
    }
  }
  // Written beside the target and renamed over it. A leftover ".new" file is truncated by "wb".
  const std::string temporary = path + ".new";
  FILE *file = std::fopen(temporary.c_str(), "wb");
  const bool written =
      file != nullptr &&
      std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The stream is closed whenever it was opened, even after a short write. Because of the short
  // circuit, rename is attempted only after a full write and a clean close.
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (!written || !closed ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    // errno is saved before this removal, so the message gives the cause of the failed step.
    std::remove(temporary.c_str());
    throw InputError(path + ": error: cannot write the header: " + reason);
  }
}

int compile(const Options &options) {
  // The range goes into the header only when one was given or a slice cut it; otherwise
  // tableHeader gets a null range.
  const bool rangeGiven = options.first.given || options.last.given;
  SeedRange range = checkSeedRange(
      boundOrDefault(options.first, SEEDSIFT_U64(SEEDSIFT_FIRST_SEED)),
      boundOrDefault(options.last, SEEDSIFT_U64(SEEDSIFT_LAST_SEED)),
      options.first.label, options.last.label);
  // The slice is applied first, so the header, --count and --slices all describe the slice, not
  // the whole range.
  if (options.sliceN != 0) {
    range = seedSlice(range, options.sliceK, options.sliceN);
  }

  std::vector<TableRow> rows;
  std::vector<BlockFact> facts;
  if (options.blocks.given) {
    const std::string &path = options.blocks.value;
    rows = readKnownBlocks(readFile(path, "the known blocks"), path);
    std::vector<std::string> warnings;
    // Warnings are printed but do not stop the run. An exception from reading or checking the
    // table reaches main, which gives status 1 and removes the outputs.
    facts = checkTableMeaning(rows, path, &warnings);
    for (const std::string &warning : warnings) {
      std::fprintf(stderr, "%s\n", warning.c_str());
    }
  } else {
    // Without --blocks, the facts come from the built-in table; rows stays empty and tableHeader
    // gets a null rows pointer.
    static constexpr KnownBlock builtIn[] = {SEEDSIFT_KNOWN_BLOCKS};
    for (const KnownBlock &block : builtIn) {
      facts.push_back(blockFact(block));
    }
  }

  // The header is written before anything is printed, so a failed write leaves standard output
  // empty.
  if (!options.output.empty()) {
    const bool sliced = options.sliceN != 0;
    writeIfChanged(options.output,
                   tableHeader(rangeGiven || sliced ? &range : nullptr,
                               options.blocks.given ? &rows : nullptr, facts));
  }
  if (options.count) {
    std::printf("%s\n", seedCountText(range).c_str());
  }
  if (options.slices != 0) {
    // n comes from sliceCount. The slices are numbered 1 to n, the same K/N numbering --slice
    // takes.
    const uint64_t n = sliceCount(range, options.slices);
    for (uint64_t k = 1; k <= n; ++k) {
      const SeedRange slice = seedSlice(range, k, n);
      std::printf("%s %s\n", seedText(range, slice.first).c_str(),
                  seedText(range, slice.last).c_str());
    }
  }
  // A failed flush, for example onto a full disk, gives status 1 without an exception, so main
  // does not remove the header or the named files.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  // Declared outside the try blocks so the second handler can still see output and removeOnError.
  Options options;
  try {
    options = readOptions(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "seedsift-table: %s\nTry 'seedsift-table --help'.\n",
                 error.what());
    return 2;
  }
  try {
    return compile(options);
  } catch (const std::exception &error) {
    // InputError, or a failure to allocate for a table beyond memory.
    std::fprintf(stderr, "%s\n", error.what());
    if (!options.output.empty()) {
      // Both removals happen whether or not the header was written in this run, so no output of an
      // earlier table survives.
      std::remove(options.output.c_str());
    }
    for (const std::string &path : options.removeOnError) {
      std::remove(path.c_str());
    }
    return 1;
  }
}
