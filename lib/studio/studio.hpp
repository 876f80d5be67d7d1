// The studio's server: the page, embedded at build time, and the routes it
// calls, over cpp-httplib on this machine's loopback. Tables are read, the
// estimate made and the search run in this process, through the engine, the
// same calls seedsift-search makes. One search runs at a time; its progress
// and seeds go to the page as Server-Sent Events, and a page that goes away
// cancels it.
//
// Every route under /api/ needs the token of the printed address, every
// request a Host of this server's own address (a page of another site that
// a DNS name points here is refused), and a request with an Origin the
// page's own.
#pragma once

#include <memory>
#include <string>

namespace seedsift {

// The port the studio listens on unless told otherwise.
constexpr int kStudioPort = 8419;

// The largest request body accepted: a table of 64 x 64 blocks on four
// layers written one block a line is about a third of it.
constexpr std::size_t kStudioMostRequest = std::size_t{1} << 20;

struct StudioOptions {
  std::string host = "127.0.0.1";
  int port = kStudioPort; // 0: any free port
  unsigned threads = 1;   // the CPU engine's
  std::string device;     // as --device names it; empty: the CPU
  std::string token;      // every API call must carry it
};

// A token no other page can guess: 128 bits from the system's random
// source, as hexadecimal.
std::string randomToken();

class Studio {
public:
  explicit Studio(StudioOptions options);
  ~Studio();
  Studio(const Studio &) = delete;
  Studio &operator=(const Studio &) = delete;

  // Binds the address; the port bound, or an exception saying why not.
  int bind();
  // Serves until stop(); returns false when the server could not run.
  bool run();
  // Cancels a search and ends run(); safe from any thread.
  void stop();

  // The page's address with the token: http://HOST:PORT/?token=...
  std::string address() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace seedsift
