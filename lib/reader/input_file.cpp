#include "lib/reader/input_file.hpp"

#include "lib/reader/known_blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace seedsift {

namespace {

// Closes the descriptor it opened when it goes, however the read ends.
struct Descriptor {
  int fd;
  bool owned;
  Descriptor(int fd, bool owned) : fd(fd), owned(owned) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (owned && fd >= 0) {
      close(fd);
    }
  }
};

std::string sizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

} // namespace

std::string inputName(const std::string &path) {
  if (path == "-") {
    return "<stdin>";
  }
  // A path is shown as it is written, but for control bytes, which would
  // act on the terminal.
  std::string name;
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || byte == 0x7F ? printable(std::string(1, c))
                                        : std::string(1, c);
  }
  return name;
}

std::string readInputFile(const std::string &path, const std::string &what,
                          InputKind kind, InputLimit limit) {
  const std::string name =
      kind == InputKind::any || path != "-" ? inputName(path) : path;
  const auto failure = [&](const std::string &why) {
    return InputError(name + ": error: cannot read " + what + ": " + why);
  };
  if (kind == InputKind::regular) {
    // Checked before the file is opened: opening a FIFO would wait for a
    // writer.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      throw failure(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      throw failure("not a regular file (the build reads a table from a file "
                    "it can read again)");
    }
  }
  const bool standardInput = path == "-" && kind == InputKind::any;
  const Descriptor file(
      standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC),
      !standardInput);
  if (file.fd < 0) {
    throw failure(std::strerror(errno));
  }
  struct stat info;
  const bool known = fstat(file.fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    throw failure("it is a directory");
  }
  std::string text;
  if (known && S_ISREG(info.st_mode)) {
    // A long list is read without copying it as it grows.
    text.reserve(std::min(static_cast<std::size_t>(info.st_size), limit.bytes));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw failure(std::strerror(errno));
    }
    if (n == 0) {
      return text;
    }
    if (text.size() + static_cast<std::size_t>(n) > limit.bytes) {
      throw failure("it holds more than " + sizeText(limit.bytes) +
                    ", more than " + limit.holder + " can be");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

} // namespace seedsift
