// seedsift-studio: the search as a page in a browser, served on this machine.
// It prints the page's address, with the token every request needs, as one
// line on standard output and serves until interrupted; the table is
// painted on the page and searched in this process, through the same engine
// as seedsift-search.
//
// Status 0: interrupted (Ctrl-C or SIGTERM); 1: the server stopped on its
// own; 2: bad usage, or the address cannot be listened on.

#include "lib/engine/engine.hpp"
#include "lib/studio/studio.hpp"
#include "programs/device_option.hpp"
#include "programs/options.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

using namespace seedsift;

namespace {

constexpr const char *kProgram = "seedsift-studio";

constexpr uint64_t kLastPort = 65535;

StudioOptions readOptions(int argc, char **argv) {
  StudioOptions options;
  uint64_t threads = 0; // 0: the cores online
  CLI::App app{"", kProgram};
  app.add_option_function<std::string>(
         "--port",
         [&options](const std::string &value) {
           Decimal v;
           if (!parseDecimal(value, &v) || v.negative || v.tooLarge ||
               v.magnitude > kLastPort) {
             throw UsageError("--port takes 0 to 65535, not '" +
                              printable(value) + "'");
           }
           options.port = static_cast<int>(v.magnitude);
         },
         "Listen on port N; 0 takes any free port (default: " +
             std::to_string(kStudioPort) + ")")
      ->type_name("N")
      ->group("Server");
  app.add_option("--host", options.host,
                 "Listen on ADDR instead of 127.0.0.1 (warned)")
      ->type_name("ADDR")
      ->group("Server");
  addThreadsOption(&app, &threads);
  addDeviceOption(&app, &options.device, false);
  parseCommandLine(app, argc, argv, kProgram,
                   "Serves the seed search as a page on this machine and "
                   "prints its address; runs until interrupted.");
  options.threads =
      threads != 0 ? static_cast<unsigned>(threads) : coresOnline();
  return options;
}

} // namespace

int main(int argc, char **argv) {
  StudioOptions options = readOptions(argc, argv);
  options.token = randomToken();
  // Ctrl-C and SIGTERM are taken by a thread of their own, which stops the
  // server; a page that went away is a failed write, not a signal.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Studio studio(options);
  try {
    studio.bind();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s: error: %s\n", kProgram, error.what());
    return 2;
  }
  if (options.host != "127.0.0.1" && options.host != "localhost") {
    std::fprintf(stderr,
                 "%s: warning: listening on %s, beyond this machine; the "
                 "token is all that guards the page\n",
                 kProgram, printable(options.host).c_str());
  }
  std::printf("%s\n", studio.address().c_str());
  if (finishOutput(kProgram, "the address") != 0) {
    return 1;
  }
  // Ctrl-C ends the program at once: the search is cancelled and the
  // listener closed, and an estimate still measuring is not waited for,
  // since everything the page holds is kept by the page.
  std::atomic<bool> interrupted{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&ending, &signal);
    interrupted = true;
    studio.stop();
    std::fflush(stdout);
    std::_Exit(0);
  });
  studio.run();
  if (interrupted) {
    waiter.join(); // which ends the program first
  }
  waiter.detach();
  std::fprintf(stderr, "%s: error: the server stopped\n", kProgram);
  return 1;
}
