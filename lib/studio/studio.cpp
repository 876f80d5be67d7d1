/*
 * Serves a local web page and a JSON API that reads a table, estimates a search and runs one.
 * Every request first goes through `refusal`, which checks Host, Origin and, under /api/, the
 * token; the handlers then read the body into an Asked through readAsked or readTable. Estimates
 * run on the request's own thread, one at a time, and each newer one cancels the one before. A
 * search runs on its own worker thread, one at a time, and its SearchJob queues server-sent events
 * that the response's content provider drains. Handlers share `job_`, `worker` and
 * `estimateCancel` under `mutex`, and bind must come before run.
 */
#include "lib/studio/studio.hpp"

#include "lib/engine/engine.hpp"
#include "lib/engine/search_estimate.hpp"
#include "lib/predicate/table_header.hpp"
#include "lib/reader/known_blocks.hpp"
#include "lib/studio/generated/index_html.hpp"
#include "lib/studio/generated/studio_css.hpp"
#include "lib/studio/generated/studio_js.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace seedsift {

namespace {

using json = nlohmann::json;

// The name a table is given in the reader's messages: "table:LINE: error".
constexpr const char *kTableName = "table";

// The most often progress is sent, and how long the stream waits for news
// before it sends the progress as it stands, so that a page that went away
// is noticed.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

// What a request asks to search or estimate, read and checked.
struct Asked {
  std::vector<TableRow> rows;
  // The rows checked for meaning against `mismatches`; searchTable builds from these, and `rows`
  // is kept for coordinates and messages.
  std::vector<BlockFact> facts;
  std::vector<std::string> warnings;
  SeedSpace space = SeedSpace::range;
  SeedRange range{};
  std::size_t mismatches = 0;
};

// The request's JSON body; a body that is not a JSON object is the caller's
// error, with the parser's message.
json readBody(const httplib::Request &request) {
  // With exceptions turned off, a failed parse gives a discarded value instead of throwing, so the
  // check below turns it into an InputError.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    throw InputError("the request is not a JSON object");
  }
  return body;
}

// The string field `name` of `body`, or `fallback` when it is missing.
std::string textField(const json &body, const char *name,
                      const std::string &fallback = "") {
  const auto found = body.find(name);
  // A null value counts as missing, so "first": null takes the fallback just as an absent field
  // does.
  if (found == body.end() || found->is_null()) {
    return fallback;
  }
  if (!found->is_string()) {
    throw InputError(std::string(name) + " must be a string");
  }
  return found->get<std::string>();
}

// The table of `body`'s "table", read as a known-block file.
void readTable(const json &body, Asked *asked) {
  // The checks use `asked->mismatches`, so readAsked sets it before calling here; serveTable calls
  // with the default of 0.
  asked->rows =
      readKnownBlocks(textField(body, "table"), kTableName, &asked->warnings);
  asked->facts = checkTableMeaning(asked->rows, kTableName, &asked->warnings,
                                   asked->mismatches);
  checkMismatches(asked->facts, asked->mismatches);
}

// The space, range, mismatches and table a search or an estimate asks for.
Asked readAsked(const json &body) {
  Asked asked;
  const std::string space = textField(body, "space", "range");
  if (space != "range" && space != "lcg48") {
    throw InputError("space takes range or lcg48");
  }
  asked.space = space == "lcg48" ? SeedSpace::lcg48 : SeedSpace::range;
  const auto mismatches = body.find("mismatches");
  if (mismatches != body.end()) {
    // is_number_unsigned rejects negative numbers, floats and strings, so only whole numbers 0
    // through 16 get past.
    if (!mismatches->is_number_unsigned() || *mismatches > 16) {
      throw InputError("mismatches takes 0 to 16");
    }
    asked.mismatches = mismatches->get<std::size_t>();
  }
  // The table first: its messages are the ones the page shows at a cell.
  readTable(body, &asked);
  // In lcg48, an empty field takes the default, so first falls back to index 0 and last to
  // kLcg48LastIndex, which together cover the whole index space. In range, even empty text goes to
  // readSeedBound.
  const auto bound = [&](const char *name, uint64_t lcg48Default) {
    const std::string text = textField(body, name);
    if (asked.space == SeedSpace::lcg48) {
      return text.empty() ? SeedBound{lcg48Default, false}
                          : readIndexBound(text, name, "seedsift-studio");
    }
    return readSeedBound(text, name);
  };
  const SeedBound first = bound("first", 0);
  const SeedBound last = bound("last", kLcg48LastIndex);
  asked.range = checkSeedRange(first, last, "first", "last");
  return asked;
}

// A seed as seedsift-search prints it: the signed 64-bit world seed.
std::string seedWord(uint64_t seed) {
  // The cast reinterprets the bits, so 2^64 - 1 prints as -1 and 2^63 prints as
  // -9223372036854775808.
  return std::to_string(static_cast<int64_t>(seed));
}

// What runs, as "busy" names it.
std::string searchWhat(const Asked &asked) {
  // This text appears in the busy refusal of serveSearch and in the "running" field of the status.
  return std::string(spaceName(asked.space)) + " " +
         seedText(asked.range, asked.range.first) + " to " +
         seedText(asked.range, asked.range.last) + ", " +
         std::to_string(asked.rows.size()) + " blocks, " +
         std::to_string(asked.mismatches) + " mismatches";
}

void sendJson(httplib::Response &response, int status, const json &body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response &response, int status,
               const std::string &message) {
  sendJson(response, status, json{{"error", message}});
}

// Counts itself in `count` while it lives.
class Counted {
public:
  // Used for `estimatesRunning`: status reports "estimating" while any Counted is alive, and the
  // destructor undoes the count even when the estimate throws or is cancelled.
  explicit Counted(std::atomic<int> *count) : count_(count) { ++*count_; }
  ~Counted() { --*count_; }
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;

private:
  std::atomic<int> *count_;
};

// One search, run on a thread of its own; its events wait in a queue for
// the stream that sends them.
struct SearchJob {
  Asked asked;
  std::string what;
  SearchTable table;
  SearchRequest request;
  // The engine reads this through SearchCalls. The stream sets it when a write fails or the
  // response is released, and serveCancel and Studio::stop set it too.
  std::atomic<bool> cancel{false};

  // Guards `events` and `ended`, which the search thread and the streaming thread both touch;
  // `found` and `done` are written only from the search's callbacks.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> events; // each a whole SSE event
  bool ended = false;
  uint64_t found = 0;
  uint128 done = 0;
  std::chrono::steady_clock::time_point started =
      std::chrono::steady_clock::now();

  void push(const char *event, const json &data) {
    {
      const std::lock_guard lock(mutex);
      // Server-sent event framing: a named event line, one data line holding the JSON, and a blank
      // line that ends the event.
      events.push_back(std::string("event: ") + event +
                       "\ndata: " + data.dump() + "\n\n");
    }
    changed.notify_all();
  }

  json progress() {
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    // The counts are converted to double so they can go into the JSON; `total` is the whole number
    // of seeds or indices asked for.
    return json{{"done", static_cast<double>(done)},
                {"total", static_cast<double>(request.seeds.count)},
                {"found", found},
                {"seconds", seconds}};
  }

  // Runs the search, sending its seeds and its progress; the last event is
  // "end".
  void run() {
    // The earliest time the next progress event may go out; since it starts at now, the first
    // progress call sends one.
    auto next = std::chrono::steady_clock::now();
    const SearchCalls calls{.found =
                                [&](std::span<const uint64_t> seeds) {
                                  json words = json::array();
                                  for (const uint64_t seed : seeds) {
                                    words.push_back(seedWord(seed));
                                  }
                                  found += seeds.size();
                                  push("seeds", json{{"seeds", words}});
                                  return true;
                                },
                            .progress =
                                [&](uint128 seedsDone) {
                                  done = seedsDone;
                                  const auto now =
                                      std::chrono::steady_clock::now();
                                  // At most one progress event goes out every kProgressEvery;
                                  // calls in between only record `done`, which the next event or
                                  // the end reports.
                                  if (now >= next) {
                                    next = now + kProgressEvery;
                                    push("progress", progress());
                                  }
                                },
                            .cancel = &cancel};
    json end;
    try {
      // The engine runs on this thread until it finishes or sees `cancel`. Any exception becomes
      // an "end" event with its message, so the stream always gets an end.
      const SearchEnd how = openEngine(request)->search(request, calls);
      end = json{{"end", how == SearchEnd::cancelled ? "cancelled" : "done"}};
      if (how == SearchEnd::done) {
        // A finished search reports every seed as done, even if its last progress call came before
        // the end.
        done = request.seeds.count;
      }
    } catch (const std::exception &error) {
      end = json{{"end", "error"}, {"error", error.what()}};
    }
    // The end event carries the final done, total, found and seconds along with how the search
    // ended.
    end.update(progress());
    push("end", end);
    // `ended` is set only after "end" is queued, so take reports `over` only once that last event
    // has been taken.
    const std::lock_guard lock(mutex);
    ended = true;
  }

  // Waits up to kProgressEvery for events and takes them; none when the
  // search is over and every event was taken.
  std::deque<std::string> take(bool *over) {
    std::unique_lock lock(mutex);
    // Returns as soon as events are queued or the search has ended. Otherwise it returns empty
    // after kProgressEvery, which lets the stream write a keep-alive and notice a page that went
    // away.
    changed.wait_for(lock, kProgressEvery,
                     [&] { return !events.empty() || ended; });
    *over = ended && events.empty();
    // Takes every queued event at once and leaves the queue empty for the search thread.
    return std::exchange(events, {});
  }
};

} // namespace

// Four 32-bit draws, each printed as eight zero-padded hex digits, give a 32-character token.
std::string randomToken() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", device());
    token += word;
  }
  return token;
}

struct Studio::State {
  StudioOptions options;
  httplib::Server server;
  int port = 0;

  std::mutex mutex;
  // The worker thread and the stream's callbacks hold the job by shared_ptr, so the job outlives
  // the time `job_` is cleared; serveSearch reads `job_` and replaces it under `mutex`.
  std::shared_ptr<SearchJob> job_; // the search running, if one is
  std::thread worker;              // its thread, joined before the next
  std::mutex estimating;           // one estimate at a time
  // The flag of the most recent estimate; a newer estimate or stop() sets it. The older estimate
  // holds its own shared_ptr, so the flag stays alive while it finishes.
  std::shared_ptr<std::atomic<bool>> estimateCancel; // the latest's
  std::atomic<int> estimatesRunning{0};

  // A stop that comes before the server listens would be lost: run() does
  // not listen once stopped, and stop() waits for a run() under way to
  // listen before it stops it.
  std::mutex running;
  bool stopped = false;         // stop() was called
  bool listening = false;       // run() has begun to listen
  std::atomic<bool> ran{false}; // run() has returned

  explicit State(StudioOptions given) : options(std::move(given)) {}

  // The Host values this server answers to.
  bool ownHost(const std::string &host) const {
    // The port after the last colon has to match: with port 8080, "localhost:8080" is accepted,
    // while "localhost" and "localhost:80" are not.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos ||
        host.substr(colon + 1) != std::to_string(port)) {
      return false;
    }
    const std::string name = host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost" || name == options.host;
  }

  // Why `request` is refused, or nothing.
  std::string refusal(const httplib::Request &request) const {
    const std::string host = request.get_header_value("Host");
    if (!ownHost(host)) {
      return "this server answers to 127.0.0.1:" + std::to_string(port) +
             " only, not to the host '" + printable(host) + "'";
    }
    if (request.has_header("Origin") &&
        request.get_header_value("Origin") != "http://" + host) {
      return "requests from another page's origin are refused";
    }
    // Only /api/ routes need the token. The page and its assets load without it, and the token is
    // taken from the header or, failing that, from the "token" query parameter.
    if (request.path.starts_with("/api/")) {
      const std::string token =
          request.has_header("X-Seedsift-Token")
              ? request.get_header_value("X-Seedsift-Token")
              : request.get_param_value("token");
      if (token != options.token) {
        return "the token of the address the studio printed is needed";
      }
    }
    return "";
  }

  // Reads only the table, with 0 mismatches allowed, and sends back each row's coordinates and
  // expected value with the reader's warnings; nothing is searched.
  void serveTable(const httplib::Request &request,
                  httplib::Response &response) {
    Asked asked;
    const json body = readBody(request);
    readTable(body, &asked);
    json blocks = json::array();
    for (const TableRow &row : asked.rows) {
      blocks.push_back({row.x, row.y, row.z, row.expected});
    }
    sendJson(response, 200,
             json{{"blocks", blocks}, {"warnings", asked.warnings}});
  }

  // Answers 409 when a newer estimate or stop() cancels this one, either before it starts or while
  // it runs.
  void serveEstimate(const httplib::Request &request,
                     httplib::Response &response) {
    const Asked asked = readAsked(readBody(request));
    // A newer estimate cancels this one, which stops after the chunk of
    // seeds or the splitting run in progress.
    const auto mine = std::make_shared<std::atomic<bool>>(false);
    {
      // The older estimate's flag is set before this one waits on `estimating`, so the older one
      // stops early and gives up the lock sooner.
      const std::lock_guard lock(mutex);
      if (estimateCancel) {
        *estimateCancel = true;
      }
      estimateCancel = mine;
    }
    const std::lock_guard lock(estimating);
    const Counted running(&estimatesRunning);
    // An estimate that waited while a still newer one arrived gets cancelled before its turn, and
    // it answers without estimating.
    if (*mine) {
      sendError(response, 409, "superseded by a newer estimate");
      return;
    }
    // Building the table runs the kernel to order the rows, so this work happens inside the
    // one-at-a-time lock.
    const SearchTable table = searchTable(asked.facts, asked.mismatches);
    const SearchRequest search{.table = &table,
                               .seeds =
                                   SeedSource::of(asked.space, asked.range),
                               .threads = options.threads};
    json likeliest = json::array();
    const EstimateAsk ask{.space = asked.space,
                          .range = asked.range,
                          .place =
                              [&](std::size_t r) {
                                const TableRow &row = asked.rows[r];
                                likeliest.push_back({row.x, row.y, row.z});
                                return rowPlace(kTableName, row) + " (" +
                                       std::to_string(row.x) + " " +
                                       std::to_string(row.y) + " " +
                                       std::to_string(row.z) + ")";
                              },
                          .cancel = mine.get()};
    std::optional<EstimateFacts> facts;
    try {
      facts = estimateSearch(search, ask, {});
    } catch (const EstimateCancelled &) {
      sendError(response, 409, "superseded by a newer estimate");
      return;
    }
    // With 10^9 seeds and a rate of 10^-6, "expected" is 1000; at a threadsSpeed of 10^8 seeds a
    // second, "seconds" is 10.
    sendJson(response, 200,
             json{{"report", estimateReport(*facts)},
                  {"expected", facts->seeds * facts->rate.rate},
                  {"seconds", facts->seeds / facts->threadsSpeed},
                  {"likeliest", likeliest},
                  {"warnings", asked.warnings}});
  }

  void serveSearch(const httplib::Request &request,
                   httplib::Response &response) {
    // The body is read before any shared state is touched, so a bad request throws on to the
    // exception handler, which answers 400.
    auto job = std::make_shared<SearchJob>();
    job->asked = readAsked(readBody(request));
    job->what = searchWhat(job->asked);
    {
      const std::lock_guard lock(mutex);
      // Only one search at a time: while `job_` is set, the request is refused and told which
      // search is running.
      if (job_) {
        sendError(response, 409,
                  "busy: a search of " + job_->what +
                      " is running; cancel it first");
        return;
      }
      // The previous job's thread may still be finishing its last lines after clearing `job_`. It
      // is joined here because assigning to a std::thread that can still be joined terminates the
      // program.
      if (worker.joinable()) {
        worker.join();
      }
      job->table = searchTable(job->asked.facts, job->asked.mismatches);
      // The request points at `job->table`, which lives as long as the job, and the job is kept
      // alive by the thread and the stream.
      job->request = SearchRequest{
          .table = &job->table,
          .seeds = SeedSource::of(job->asked.space, job->asked.range),
          .threads = options.threads,
          .device = options.device};
      job_ = job;
      // `job_` is cleared only if it still holds this job, so a job that has finished never clears
      // a newer one.
      worker = std::thread([this, job] {
        job->run();
        const std::lock_guard done(mutex);
        if (job_ == job) {
          job_ = nullptr;
        }
      });
    }
    response.set_header("Cache-Control", "no-store");
    // httplib calls this provider again and again; each call waits up to kProgressEvery for events
    // and writes whatever was taken.
    response.set_chunked_content_provider(
        "text/event-stream",
        [job](std::size_t, httplib::DataSink &sink) {
          bool over = false;
          std::deque<std::string> events = job->take(&over);
          if (events.empty() && !over) {
            const std::lock_guard lock(job->mutex);
            // An SSE comment line that the page ignores. Writing it even when nothing happened
            // means a closed connection shows up as a failed write.
            events.push_back(": waiting\n\n");
          }
          for (const std::string &event : events) {
            // A failed write means the page is gone: the search is cancelled and returning false
            // ends the response.
            if (!sink.write(event.data(), event.size())) {
              job->cancel = true;
              return false;
            }
          }
          // After the "end" event has been written, the chunked response is closed.
          if (over) {
            sink.done();
          }
          return true;
        },
        // A page that closed or reloaded stops its search.
        [job](bool) { job->cancel = true; });
  }

  // Only sets the flag; the worker clears `job_` once the engine has stopped. The reply says
  // whether a search was running to cancel.
  void serveCancel(httplib::Response &response) {
    const std::lock_guard lock(mutex);
    if (job_) {
      job_->cancel = true;
    }
    sendJson(response, 200, json{{"cancelled", job_ != nullptr}});
  }

  void serveStatus(httplib::Response &response) {
    const std::lock_guard lock(mutex);
    sendJson(response, 200,
             json{{"busy", job_ != nullptr},
                  {"estimating", estimatesRunning > 0},
                  {"running", job_ ? job_->what : ""},
                  {"threads", options.threads},
                  {"device", options.device}});
  }

  // Serves the page and the routes.
  void route() {
    // Request bodies, which hold the whole table, are limited to kStudioMostRequest bytes.
    server.set_payload_max_length(kStudioMostRequest);
    // This runs before every route, the pages included, so a refused request gets a 403 with the
    // reason and reaches no handler.
    server.set_pre_routing_handler(
        [this](const httplib::Request &request, httplib::Response &response) {
          const std::string why = refusal(request);
          if (why.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
          sendError(response, 403, why);
          return httplib::Server::HandlerResponse::Handled;
        });
    // Errors in what was asked become 400 with their message; any other exception becomes 500.
    server.set_exception_handler([](const httplib::Request &,
                                    httplib::Response &response,
                                    std::exception_ptr thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const InputError &error) {
        sendError(response, 400, error.what());
      } catch (const UsageError &error) {
        sendError(response, 400, error.what());
      } catch (const std::exception &error) {
        sendError(response, 500, error.what());
      } catch (...) {
        sendError(response, 500, "unknown error");
      }
    });
    const auto page = [this](const char *path, const char *text,
                             const char *type) {
      // The page, script and style are compiled-in strings served with no-store, so a reload
      // always fetches the current ones.
      server.Get(path,
                 [text, type](const httplib::Request &, httplib::Response &r) {
                   r.set_header("Cache-Control", "no-store");
                   r.set_content(text, type);
                 });
    };
    page("/", kStudioIndexHtml, "text/html; charset=utf-8");
    page("/studio.js", kStudioJs, "text/javascript; charset=utf-8");
    page("/studio.css", kStudioCss, "text/css; charset=utf-8");
    server.Post("/api/table", [this](const auto &request, auto &response) {
      serveTable(request, response);
    });
    server.Post("/api/estimate", [this](const auto &request, auto &response) {
      serveEstimate(request, response);
    });
    server.Post("/api/search", [this](const auto &request, auto &response) {
      serveSearch(request, response);
    });
    server.Post("/api/cancel", [this](const auto &, auto &response) {
      serveCancel(response);
    });
    server.Get("/api/status",
               [this](const auto &, auto &response) { serveStatus(response); });
  }
};

// Routes are registered here. A caller then binds to get the port, prints address() and runs.
Studio::Studio(StudioOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  setMessageProgram("seedsift-studio");
  state_->route();
}

// Cancels any search and estimate, then joins the worker, so no job thread outlives the State it
// locks.
Studio::~Studio() {
  stop();
  if (state_->worker.joinable()) {
    state_->worker.join();
  }
}

int Studio::bind() {
  State &s = *state_;
  // With port 0, the system picks a free port and bind_to_any_port returns it, or a negative
  // number on failure. A fixed port that fails to bind becomes -1.
  s.port = s.options.port == 0
               ? s.server.bind_to_any_port(s.options.host)
               : (s.server.bind_to_port(s.options.host, s.options.port)
                      ? s.options.port
                      : -1);
  // The port is recorded because ownHost and address() use it, so bind has to come before run and
  // address.
  if (s.port <= 0) {
    throw std::runtime_error("cannot listen on " + s.options.host + " port " +
                             std::to_string(s.options.port));
  }
  return s.port;
}

bool Studio::run() {
  State &s = *state_;
  {
    const std::lock_guard lock(s.running);
    // A stop() that came first is honoured without listening. Setting `listening` under the same
    // lock tells a later stop() that it has to stop the server.
    if (s.stopped) {
      return true;
    }
    s.listening = true;
  }
  // Blocks until the server is stopped; the result is returned as run's own.
  const bool ended = s.server.listen_after_bind();
  s.ran = true;
  return ended;
}

void Studio::stop() {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->job_) {
      state_->job_->cancel = true;
    }
    // Cancels the running search and the latest estimate first, so that their threads end soon
    // after the server stops.
    if (state_->estimateCancel) {
      *state_->estimateCancel = true;
    }
  }
  State &s = *state_;
  {
    const std::lock_guard lock(s.running);
    s.stopped = true;
    if (!s.listening) {
      return; // run() will not listen
    }
  }
  // If the server were stopped before listen_after_bind had started, the stop would be lost, so
  // this polls every millisecond until the server runs or run() has already returned.
  while (!s.server.is_running() && !s.ran) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.server.stop();
}

std::string Studio::address() const {
  const std::string &host = state_->options.host;
  return "http://" + (host == "0.0.0.0" ? "127.0.0.1" : host) + ":" +
         std::to_string(state_->port) + "/?token=" + state_->options.token;
}

} // namespace seedsift
