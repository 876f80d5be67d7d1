// An output may never replace an input. A program checks, before it writes
// anything, that none of the files it will write is one of the files it
// reads: the same file by identity (device and inode), so that a hard link,
// a symbolic link or another spelling of the path ("./a/../a") is caught as
// well as the same name. Standard output counts as an output, and standard
// input as an input, as `cat f > f` is refused.
#pragma once

#include <string>
#include <vector>

namespace seedsift {

// A file a command names: the option that names it and the path as given.
// Among the inputs the path "-" is standard input; among the outputs,
// standard output is standardOutput(), and "-" given to an option is a file
// of that name. An empty path is a file the command does not use.
struct NamedFile {
  std::string option; // "--seeds", "--fill-in"; "" for standard output
  std::string path;
};

// Standard output, among the outputs of a program that prints.
inline NamedFile standardOutput() { return NamedFile{"", "-"}; }

// The first output, in the order given, that is one of the inputs, said as
// "OUTPUT is INPUT" ("--fill-in c2.txt is --seeds c2.txt", "standard output
// is --blocks a.txt"); empty when there is none. Only an output that exists
// and is a regular file can replace an input: a file not made yet, a
// terminal, a pipe or a device such as /dev/null cannot.
std::string outputOverInput(const std::vector<NamedFile> &inputs,
                            const std::vector<NamedFile> &outputs);

// Throws an InputError, one line, "PROGRAM: error: OUTPUT is INPUT: an output
// may not replace an input", when an output is one of the inputs; a program
// says it and exits with status 2, having written nothing.
void refuseOutputOverInput(const char *program,
                           const std::vector<NamedFile> &inputs,
                           const std::vector<NamedFile> &outputs);

} // namespace seedsift
