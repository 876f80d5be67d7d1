// Reading a file a user names for a search: a known-block file, the build's
// settings. One read from start to end, so that standard input, a FIFO or a
// shell's <(...) serve as well as a file, with a limit on its size, so that a
// device that never ends (/dev/zero) is refused instead of filling memory.
#pragma once

#include <cstddef>
#include <string>

namespace seedsift {

// The most a file may hold, and what it is, for the message of a larger one.
struct InputLimit {
  std::size_t bytes;
  const char *holder; // "a table of known blocks": what cannot hold more
};

// A table is text written by hand or by a script; 64 MiB is over a million
// rows.
constexpr InputLimit kTableSizeLimit{std::size_t{64} << 20,
                                     "a table of known blocks"};

// A seed list is what a search printed: up to 21 bytes a seed ("-" and 19
// digits, or 20 digits, and the line end), so 256 MiB holds 12 million seeds
// at their longest. The reader also counts the seeds (kMostListedSeeds, 12
// million, repeats counted), so that short lines cannot make more of them.
// Reading a list takes its text (256 MiB at most), then 8 bytes a seed for
// the list, and up to 12 more while repeats are looked for in a list that is
// not in ascending order: about 500 MB at most, whatever the lines.
constexpr InputLimit kSeedListSizeLimit{std::size_t{256} << 20,
                                        "a list of seeds"};

// How the file may be read.
enum class InputKind {
  any,     // a file, a FIFO, a device, or "-" for standard input
  regular, // a regular file only: the build must not wait on a FIFO
};

// The name a file is called by in messages: "<stdin>" for "-".
std::string inputName(const std::string &path);

// The whole content of the file at `path` ("-" is standard input unless
// `kind` asks for a regular file), at most `limit.bytes` bytes. A larger input,
// a directory, a file of the wrong kind or one that cannot be read is an
// InputError with one line, "PATH: error: cannot read WHAT: ...".
std::string readInputFile(const std::string &path, const std::string &what,
                          InputKind kind = InputKind::any,
                          InputLimit limit = kTableSizeLimit);

} // namespace seedsift
