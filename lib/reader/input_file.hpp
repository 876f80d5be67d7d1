// Reading a file a user names for a search: a known-block file, the build's
// settings. One read from start to end, so that standard input, a FIFO or a
// shell's <(...) serve as well as a file, with a limit on its size, so that a
// device that never ends (/dev/zero) is refused instead of filling memory.
#pragma once

#include <cstddef>
#include <string>

namespace seedsift {

// A table is text written by hand or by a script; 64 MiB is over a million
// rows.
constexpr std::size_t kTableSizeLimit = std::size_t{64} << 20;

// How the file may be read.
enum class InputKind {
  any,     // a file, a FIFO, a device, or "-" for standard input
  regular, // a regular file only: the build must not wait on a FIFO
};

// The name a file is called by in messages: "<stdin>" for "-".
std::string inputName(const std::string &path);

// The whole content of the file at `path` ("-" is standard input unless
// `kind` asks for a regular file), at most `limit` bytes. A larger input, a
// directory, a file of the wrong kind or one that cannot be read is an
// InputError with one line, "PATH: error: cannot read WHAT: ...".
std::string readInputFile(const std::string &path, const std::string &what,
                          InputKind kind = InputKind::any,
                          std::size_t limit = kTableSizeLimit);

} // namespace seedsift
