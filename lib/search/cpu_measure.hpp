// Speeds measured by CPU time: on a machine that other work keeps busy, wall
// time also counts the time a thread waited for a core; the CPU time it had
// does not, so a speed taken from it is the speed of the machine idle.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace seedsift {

// The CPU time this process has had so far, all its threads together, in
// seconds.
inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

// The processors online, at least 1.
inline unsigned coresOnline() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// `work` units done by `threads` threads in `cpuSeconds` of CPU time, over
// `wallSeconds`.
struct CpuMeasure {
  double work;
  double cpuSeconds;
  double wallSeconds;
  unsigned threads;

  // Units a second of one thread that has a core to itself.
  double perThread() const { return work / std::max(cpuSeconds, 1e-9); }
  // The cores the threads run on at once: at most those of this machine.
  unsigned cores() const { return std::min(threads, coresOnline()); }
  // Units a second of the threads on this machine idle.
  double speed() const { return perThread() * cores(); }
  // The share of those cores' time that other work took meanwhile: 0 on an
  // idle machine.
  double busy() const {
    const double had = cpuSeconds / std::max(wallSeconds * cores(), 1e-9);
    return std::clamp(1 - had, 0.0, 1.0);
  }
};

} // namespace seedsift
