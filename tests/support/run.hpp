// Runs shell commands for the end-to-end tests and collects what they write.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

struct Outcome {
  int status; // exit status, or -1 if the command did not exit normally
  std::string out;
  std::string err;
};

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` as one word of a /bin/sh command line, whatever it holds.
inline std::string shellWord(const std::string &text) {
  std::string word = "'";
  for (const char c : text) {
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

// A new empty directory under the system's temporary directory.
inline std::string makeTempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string path =
      std::string(base != nullptr ? base : "/tmp") + "/seedsift-test-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory like " + path);
  }
  return path;
}

// Runs `command` under /bin/sh. Its standard output is read through a pipe
// unless the command redirects it; its standard error is collected too.
inline Outcome run(const std::string &command) {
  std::string errPath = makeTempDir() + "/stderr";
  FILE *pipe =
      popen(("(" + command + ") 2>" + shellWord(errPath)).c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot start: " + command);
  }
  Outcome result{-1, {}, {}};
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.out.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.err = readFile(errPath);
  std::remove(errPath.c_str());
  rmdir(errPath.substr(0, errPath.rfind('/')).c_str());
  return result;
}

// A temporary directory, removed with everything in it when the test is done
// with it, however the test ends.
struct TempDir {
  std::string path = makeTempDir();
  TempDir() = default;
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() { run("rm -rf " + shellWord(path)); }
};

// Writes `text` to the file at `path`.
inline void writeFile(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path);
  }
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Writes `text` to the file `name` in `dir` and returns its path.
inline std::string writeFile(const TempDir &dir, const std::string &name,
                             const std::string &text) {
  const std::string path = dir.path + "/" + name;
  writeFile(path, text);
  return path;
}

// A file that the test writes and removes.
struct TableFile {
  TempDir dir;
  std::string path;
  explicit TableFile(const std::string &text, const std::string &name = "t")
      : path(writeFile(dir, name, text)) {}
};

// A temporary directory for the kernels PoCL compiles, set for this process
// and the programs it starts, with PoCL kept to two threads; removed when
// done with. Created before the first OpenCL call, which reads them.
struct DeviceCache {
  TempDir dir;
  DeviceCache() {
    setenv("POCL_CACHE_DIR", dir.path.c_str(), 1);
    setenv("POCL_MAX_PTHREAD_COUNT", "2", 1);
  }
};
