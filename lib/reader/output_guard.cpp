/*
 * Refuses a run whose output is the same file as one of its inputs, comparing device and inode
 * after links are followed. outputOverInput checks each output that is a regular file against
 * every input and returns a line naming the first clash, or an empty string; refuseOutputOverInput
 * turns that line into an InputError. Standard input and output are checked through their open
 * descriptors, so a shell redirection onto an input is caught too.
 */
#include "lib/reader/output_guard.hpp"

#include "lib/reader/known_blocks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace seedsift {

namespace {

// Two paths name one file when device and inode agree; regular records whether the output is an
// ordinary file.
struct Identity {
  dev_t device;
  ino_t inode;
  bool regular;
};

// The identity of the file at `path`, links followed, or of the standard
// stream `standard` when there is one; nothing when there is no such file.
std::optional<Identity> identity(const std::string &path, int standard) {
  struct stat info;
  const int status =
      standard >= 0 ? fstat(standard, &info) : stat(path.c_str(), &info);
  if (status != 0) {
    return std::nullopt;
  }
  return Identity{info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
}

bool isStandardInput(const NamedFile &input) { return input.path == "-"; }

bool isStandardOutput(const NamedFile &output) {
  return output.option.empty() && output.path == "-";
}

// "--seeds c2.txt", "--seeds - (standard input)", "standard output".
std::string described(const NamedFile &file, bool output) {
  if (output && isStandardOutput(file)) {
    return "standard output";
  }
  if (!output && isStandardInput(file)) {
    return file.option + " - (standard input)";
  }
  return file.option + " " + printable(file.path);
}

} // namespace

std::string outputOverInput(const std::vector<NamedFile> &inputs,
                            const std::vector<NamedFile> &outputs) {
  for (const NamedFile &output : outputs) {
    // An empty path names no file, so it is skipped, here and for inputs.
    if (output.path.empty()) {
      continue;
    }
    const std::optional<Identity> written =
        identity(output.path, isStandardOutput(output) ? STDOUT_FILENO : -1);
    // An output that does not exist yet cannot be an input, and only a regular output is compared,
    // so a terminal or device shared with an input passes.
    if (!written || !written->regular) {
      continue;
    }
    for (const NamedFile &input : inputs) {
      if (input.path.empty()) {
        continue;
      }
      const std::optional<Identity> read =
          identity(input.path, isStandardInput(input) ? STDIN_FILENO : -1);
      // For example, "--out a.txt" and "--seeds ./a.txt" share device and inode and clash.
      if (read && read->device == written->device &&
          read->inode == written->inode) {
        return described(output, true) + " is " + described(input, false);
      }
    }
  }
  return "";
}

void refuseOutputOverInput(const char *program,
                           const std::vector<NamedFile> &inputs,
                           const std::vector<NamedFile> &outputs) {
  const std::string clash = outputOverInput(inputs, outputs);
  if (!clash.empty()) {
    throw InputError(std::string(program) + ": error: " + clash +
                     ": an output may not replace an input");
  }
}

} // namespace seedsift
