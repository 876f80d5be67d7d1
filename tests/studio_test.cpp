// seedsift-studio's routes, called in this process through cpp-httplib's
// client against a server on a free port of 127.0.0.1: the same seeds as
// seedsift-search, one search at a time, cancelling, and the requests the
// server refuses.

#include "tests/support/run.hpp"

#include "lib/reader/known_blocks.hpp"
#include "lib/studio/studio.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace seedsift;
using json = nlohmann::json;

namespace {

const std::string kExampleTable =
    readFile(SEEDSIFT_SOURCE_DIR "/examples/known-blocks.txt");

// The first `count` block lines of the example table.
std::string exampleBlocks(std::size_t count) {
  std::istringstream lines(kExampleTable);
  std::string text;
  for (std::string line; count != 0 && std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      text += line + "\n";
      --count;
    }
  }
  return text;
}

// A search of the whole lcg48 space: hours, so it is still running when a
// test cancels it.
json longSearch() {
  return json{{"table", exampleBlocks(3)}, {"space", "lcg48"}};
}

// The events of a search's stream, each as its name and its data.
struct Event {
  std::string name;
  json data;
};

std::vector<Event> parseEvents(const std::string &stream) {
  std::vector<Event> events;
  std::istringstream lines(stream);
  Event event;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("event: ")) {
      event.name = line.substr(7);
    } else if (line.starts_with("data: ")) {
      event.data = json::parse(line.substr(6));
      events.push_back(event);
    }
  }
  return events;
}

class StudioTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    StudioOptions options;
    options.port = 0;
    options.threads = 2;
    options.token = randomToken();
    token_ = options.token;
    studio_ = std::make_unique<Studio>(options);
    port_ = studio_->bind();
    server_ = std::thread([] { studio_->run(); });
  }

  static void TearDownTestSuite() {
    studio_->stop();
    server_.join();
    studio_.reset();
  }

  static httplib::Client client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120);
    return client;
  }

  static httplib::Headers headers() { return {{"X-Seedsift-Token", token_}}; }

  static httplib::Result post(const std::string &path, const json &body) {
    return client().Post(path.c_str(), headers(), body.dump(),
                         "application/json");
  }

  // The events of the search `body` asks for, to its end.
  static std::vector<Event> searchEvents(const json &body) {
    const httplib::Result result = post("/api/search", body);
    EXPECT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/event-stream");
    return parseEvents(result->body);
  }

  // Whether a search runs, as the status says.
  static bool busy() {
    const httplib::Result result = client().Get("/api/status", headers());
    return json::parse(result->body)["busy"].get<bool>();
  }

  // Waits until no search runs; false if one still runs after a minute.
  static bool searchGone() {
    for (int i = 0; i < 600 && busy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !busy();
  }

  static inline std::unique_ptr<Studio> studio_;
  static inline std::thread server_;
  static inline int port_ = 0;
  static inline std::string token_;
};

struct SameSeedsCase {
  const char *name;
  std::size_t blocks; // of the example table; 0: all
  const char *space;
  const char *first;
  const char *last;
  int mismatches;
};

class StudioSameSeeds : public StudioTest,
                        public testing::WithParamInterface<SameSeedsCase> {};

// The seeds the studio streams are seedsift-search's lines, in order.
TEST_P(StudioSameSeeds, AsSeedsiftSearchPrintsThem) {
  const SameSeedsCase &c = GetParam();
  const std::string table =
      c.blocks == 0 ? kExampleTable : exampleBlocks(c.blocks);
  const std::string dir = makeTempDir();
  const std::string path = dir + "/table.txt";
  { std::ofstream(path) << table; }
  const Outcome program = run(
      shellWord(SEEDSIFT_SEARCH_PROGRAM) + " --quiet --threads 2 --blocks " +
      shellWord(path) + " --space " + c.space + " --first " + c.first +
      " --last " + c.last + " --mismatches " + std::to_string(c.mismatches));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(program.status, 0) << program.err;
  std::string seeds;
  std::string end;
  for (const Event &event : searchEvents(json{{"table", table},
                                              {"space", c.space},
                                              {"first", c.first},
                                              {"last", c.last},
                                              {"mismatches", c.mismatches}})) {
    if (event.name == "seeds") {
      for (const json &seed : event.data["seeds"]) {
        seeds += seed.get<std::string>() + "\n";
      }
    } else if (event.name == "end") {
      end = event.data["end"];
    }
  }
  EXPECT_EQ(end, "done");
  EXPECT_EQ(seeds, program.out);
  EXPECT_NE(program.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StudioSameSeeds,
    testing::Values(
        SameSeedsCase{"ExampleNearItsSeed", 0, "range", "123400000",
                      "123500000", 0},
        SameSeedsCase{"ExampleOneMismatch", 0, "range", "123450000",
                      "123460000", 1},
        SameSeedsCase{"FiveBlocksSigned", 5, "range", "-300000", "300000", 0},
        SameSeedsCase{"FiveBlocksLcg48", 5, "lcg48", "1000", "2000000", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The example world's seed is among them.
TEST_F(StudioTest, FindsTheExampleSeed) {
  const std::vector<Event> events = searchEvents(json{
      {"table", kExampleTable}, {"first", "123456000"}, {"last", "123457000"}});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "seeds");
  EXPECT_EQ(events.front().data["seeds"], json::array({"123456789"}));
  EXPECT_EQ(events.back().name, "end");
  EXPECT_EQ(events.back().data["found"], 1);
  EXPECT_EQ(events.back().data["done"], 1001);
}

// A second search is refused while one runs, naming it; a cancel ends the
// first, and its stream says so.
TEST_F(StudioTest, OneSearchAtATimeAndCancel) {
  std::vector<Event> events;
  std::thread first([&] { events = searchEvents(longSearch()); });
  while (!busy()) {
    std::this_thread::yield();
  }
  const httplib::Result second = post("/api/search", longSearch());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(json::parse(second->body)["error"],
            "busy: a search of lcg48 0 to 281474976710655, 3 blocks, 0 "
            "mismatches is running; cancel it first");
  const httplib::Result cancel = post("/api/cancel", json::object());
  EXPECT_EQ(json::parse(cancel->body)["cancelled"], true);
  first.join();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "end");
  EXPECT_EQ(events.back().data["end"], "cancelled");
  EXPECT_FALSE(busy());
}

// A page that closes its stream cancels its search.
TEST_F(StudioTest, ClosedPageCancelsItsSearch) {
  httplib::Request request;
  request.method = "POST";
  request.path = "/api/search";
  request.headers = headers();
  request.body = longSearch().dump();
  request.set_header("Content-Type", "application/json");
  std::size_t received = 0;
  request.content_receiver = [&](const char *, std::size_t size, uint64_t,
                                 uint64_t) {
    received += size;
    return false; // the page goes away at its first event
  };
  client().send(request);
  EXPECT_GT(received, 0u);
  EXPECT_TRUE(searchGone());
}

struct BadRequestCase {
  const char *name;
  const char *path;
  std::string body;
  std::string error; // the message, whole
};

class StudioBadRequest : public StudioTest,
                         public testing::WithParamInterface<BadRequestCase> {};

// Bad JSON and bad tables are refused with the reader's message; the server
// goes on.
TEST_P(StudioBadRequest, IsRefusedWithTheMessage) {
  const BadRequestCase &c = GetParam();
  const httplib::Result result =
      client().Post(c.path, headers(), c.body, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  EXPECT_EQ(json::parse(result->body)["error"], c.error);
  EXPECT_FALSE(busy());
}

// The reader's own message for `table`.
std::string readerMessage(const std::string &table) {
  try {
    std::vector<std::string> warnings;
    readKnownBlocks(table, "table", &warnings);
  } catch (const InputError &error) {
    return error.what();
  }
  return "";
}

// The reader's message for the range `first` to `last`.
std::string rangeMessage(const char *first, const char *last) {
  setMessageProgram("seedsift-studio");
  try {
    checkSeedRange(readSeedBound(first, "first"), readSeedBound(last, "last"),
                   "first", "last");
  } catch (const std::exception &error) {
    return error.what();
  }
  return "";
}

const std::string kBadGrid = "layer y=-60 x=0 z=0\n#.#\n#x#\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, StudioBadRequest,
    testing::Values(
        BadRequestCase{"NotJson", "/api/search",
                       "{\"table\":", "the request is not a JSON object"},
        BadRequestCase{"NotAnObject", "/api/table", "[1,2]",
                       "the request is not a JSON object"},
        BadRequestCase{"TableNotText", "/api/table", "{\"table\":5}",
                       "table must be a string"},
        BadRequestCase{"BadGridCell", "/api/search",
                       json{{"table", kBadGrid}}.dump(),
                       readerMessage(kBadGrid)},
        BadRequestCase{"BadLine", "/api/estimate",
                       json{{"table", "1 2\n"}}.dump(), readerMessage("1 2\n")},
        BadRequestCase{
            "LastBeforeFirst", "/api/search",
            json{{"table", "0 -60 0\n"}, {"first", "5"}, {"last", "4"}}.dump(),
            rangeMessage("5", "4")},
        BadRequestCase{"BadSpace", "/api/search",
                       json{{"table", "0 -60 0\n"}, {"space", "moon"}}.dump(),
                       "space takes range or lcg48"}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
  const char *name;
  httplib::Headers headers; // beside the Host of the client's own
  bool withToken;
  std::string error; // how the message starts
};

class StudioRefusal : public StudioTest,
                      public testing::WithParamInterface<RefusalCase> {};

// A request without the token, to another host name or from another page is
// refused before it is read.
TEST_P(StudioRefusal, IsForbidden) {
  const RefusalCase &c = GetParam();
  httplib::Headers sent = c.headers;
  if (c.withToken) {
    sent.emplace("X-Seedsift-Token", token_);
  }
  const httplib::Result result = client().Get("/api/status", sent);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_TRUE(json::parse(result->body)["error"].get<std::string>().starts_with(
      c.error))
      << result->body;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StudioRefusal,
    testing::Values(
        RefusalCase{"NoToken",
                    {},
                    false,
                    "the token of the address the studio printed is needed"},
        RefusalCase{"WrongToken",
                    {{"X-Seedsift-Token", "0123"}},
                    false,
                    "the token of the address the studio printed is needed"},
        RefusalCase{"ReboundName",
                    {{"Host", "attacker.example:80"}},
                    true,
                    "this server answers to 127.0.0.1:"},
        RefusalCase{"OtherOrigin",
                    {{"Origin", "http://attacker.example"}},
                    true,
                    "requests from another page's origin are refused"}),
    [](const auto &info) { return std::string(info.param.name); });

// The page's own origin and the token pass.
TEST_F(StudioTest, PagesOwnOriginPasses) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  httplib::Headers sent = headers();
  sent.emplace("Origin", "http://" + host);
  const httplib::Result result = client().Get("/api/status", sent);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(json::parse(result->body)["busy"], false);
}

// A request larger than the limit is refused unread.
TEST_F(StudioTest, OversizeRequestIsRefused) {
  const std::string body(kStudioMostRequest + 1, ' ');
  const httplib::Result result =
      client().Post("/api/table", headers(), body, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
}

// The estimate is seedsift-search --estimate's: the same rate and
// expected matches (the speeds are measured anew).
TEST_F(StudioTest, EstimateAsSeedsiftSearchMakesIt) {
  const std::string table = exampleBlocks(5);
  const std::string dir = makeTempDir();
  { std::ofstream(dir + "/table.txt") << table; }
  const Outcome program = run(
      shellWord(SEEDSIFT_SEARCH_PROGRAM) + " --estimate --threads 2 --blocks " +
      shellWord(dir + "/table.txt") + " --first 0 --last 199999999");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(program.status, 0) << program.err;
  const httplib::Result result =
      post("/api/estimate",
           json{{"table", table}, {"first", "0"}, {"last", "199999999"}});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const std::string report = json::parse(result->body)["report"];
  const auto line = [](const std::string &text, const std::string &start) {
    const std::size_t at = text.find("\n" + start);
    return at == std::string::npos
               ? std::string()
               : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  for (const char *start : {"space:", "seeds:", "rate:", "expected matches:"}) {
    EXPECT_NE(line("\n" + program.out, start), "") << start;
    EXPECT_EQ(line("\n" + report, start), line("\n" + program.out, start));
  }
}

// A newer estimate cancels the one running, which answers 409.
TEST_F(StudioTest, NewerEstimateSupersedesTheOlder) {
  int olderStatus = 0;
  std::string olderError;
  std::thread first([&] {
    const httplib::Result older = post(
        "/api/estimate", json{{"table", kExampleTable}, {"space", "lcg48"}});
    olderStatus = older ? older->status : 0;
    olderError = older ? json::parse(older->body)["error"] : "";
  });
  for (;;) {
    const httplib::Result status = client().Get("/api/status", headers());
    if (json::parse(status->body)["estimating"].get<bool>()) {
      break;
    }
    std::this_thread::yield();
  }
  const httplib::Result newer =
      post("/api/estimate",
           json{{"table", exampleBlocks(5)}, {"first", "0"}, {"last", "99"}});
  first.join();
  ASSERT_TRUE(newer);
  EXPECT_EQ(olderStatus, 409);
  EXPECT_EQ(olderError, "superseded by a newer estimate");
  EXPECT_EQ(newer->status, 200) << newer->body;
}

struct EndingCase {
  const char *name;
  const char *signal;
};

class StudioProgramEnds : public testing::TestWithParam<EndingCase> {};

// The program prints its address with a token as one line, and Ctrl-C or
// SIGTERM ends it with status 0.
TEST_P(StudioProgramEnds, WithStatusZero) {
  const std::string dir = makeTempDir();
  const std::string out = shellWord(dir + "/out");
  const Outcome outcome =
      run(shellWord(SEEDSIFT_STUDIO_PROGRAM) + " --port 0 --threads 1 >" + out +
          // At most a minute for the address, so that a program that
          // does not start fails the test instead of holding it.
          " & pid=$!; i=0; while [ ! -s " + out +
          " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done; kill -" +
          GetParam().signal + " $pid; wait $pid; echo $?; cat " + out);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(outcome.err, "");
  std::istringstream lines(outcome.out);
  std::string status;
  std::string address;
  std::getline(lines, status);
  std::getline(lines, address);
  EXPECT_EQ(status, "0");
  const std::string start = "http://127.0.0.1:";
  EXPECT_TRUE(address.starts_with(start)) << address;
  const std::size_t token = address.find("/?token=");
  ASSERT_NE(token, std::string::npos) << address;
  EXPECT_GT(std::stoi(address.substr(start.size(), token - start.size())), 0);
  EXPECT_EQ(address.size() - token - 8, 32u) << address;
}

INSTANTIATE_TEST_SUITE_P(Signals, StudioProgramEnds,
                         testing::Values(EndingCase{"Interrupt", "INT"},
                                         EndingCase{"Terminate", "TERM"}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

// A table is read as the reader reads it: its blocks, and its warnings.
TEST_F(StudioTest, TableIsReadAsTheReaderReadsIt) {
  const httplib::Result result = post(
      "/api/table", json{{"table", "layer y=-61 x=4 z=7\n#?.\n\n5 -62 7 0\n"
                                   "5 -62 7 0\n"}});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const json body = json::parse(result->body);
  EXPECT_EQ(body["blocks"], json::parse("[[4,-61,7,1],[6,-61,7,0],"
                                        "[5,-62,7,0]]"));
  EXPECT_EQ(body["warnings"].size(), 1u);
}

} // namespace
