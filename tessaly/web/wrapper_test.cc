// The JSON wrapper over loopback: identity, content type, the application
// session, and the progress stream of ordered entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/entry/testing.h"
#include "tessaly/store/store.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using std::chrono::milliseconds;
using webtest::Bed;

// Fills the text alone and leaves the response empty, so the wrapper writes the text itself, with
// status 200 and a newline after it.
Reply JSON(std::string text) { return Reply{.json = std::move(text)}; }

// Builds a bed, lets the test register its routes, and then starts serving. Routes capture the
// test's locals by reference, so those must be declared before the bed that this returns and so
// outlive it.
std::unique_ptr<Bed> Start(const std::function<void(webtest::Peer&)>& routes,
                           webtest::BedOptions options = {}) {
  auto bed = Bed::Build(std::move(options));
  EXPECT_TRUE(bed) << bed.error().message();
  webtest::Peer peer = (*bed)->peer();
  routes(peer);
  EXPECT_TRUE((*bed)->Serve());
  return std::move(bed).value();
}

// The rows with a bad identity also send text/plain. If the content type were checked first they
// would get 415 instead of 403, 503 or 401, so their statuses prove the order of the checks.
TEST(WrapperTest, IdentityComesBeforeTheContentType) {
  std::atomic<int> calls = 0;
  auto bed = Start([&](webtest::Peer& peer) {
    for (const char* pattern : {"POST /api/test", "GET /api/test"}) {
      EXPECT_TRUE(peer.Handle(
          pattern, [&](const Context&, const auth::Principal& p, http::Request&) -> Result<Reply> {
            ++calls;
            return JSON(R"({"user":")" + p.user_id + R"("})");
          }));
    }
  });
  auto client = bed->Connect().value();
  struct Case {
    std::string name, method, identity, content_type;
    int status;
    std::string body;
  } cases[] = {
      {"must change", "POST", "must-change", "text/plain", 403,
       R"({"error":"Change your temporary password first."})"},
      {"unavailable", "POST", "unavailable", "text/plain", 503,
       R"({"error":"Unable to check the session. Try again."})"},
      {"not signed in", "POST", "expired", "text/plain", 401,
       R"({"code":"session_expired","error":"not signed in"})"},
      {"charset", "POST", "", "application/json; charset=utf-8", 415,
       R"({"error":"content type must be application/json"})"},
      {"no content type", "POST", "", "", 415,
       R"({"error":"content type must be application/json"})"},
      {"json", "POST", "", "application/json", 200, R"({"user":"ann"})"},
      {"get is not checked", "GET", "", "text/html", 200, R"({"user":"ann"})"},
  };
  for (const Case& c : cases) {
    http::ClientRequest request{.method = c.method, .target = "/api/test", .body = "{}"};
    // An empty identity sends no header, and the request is then answered as ann's. An empty
    // content type likewise sends none, which for a POST is as wrong as a different type.
    if (!c.identity.empty()) request.headers.Set(webtest::IdentityHeader, c.identity);
    if (!c.content_type.empty()) request.headers.Set("Content-Type", c.content_type);
    auto answer = client.Do(request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    // The wrapper ends its JSON answers, errors included, with a newline that the table leaves
    // out.
    EXPECT_EQ(answer->body, c.body + "\n") << c.name;
    EXPECT_EQ(answer->headers.Get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(answer->headers.Get("Cache-Control"), "no-store") << c.name;
  }
  // The handler ran for the "json" and the "get" rows and for none of the refused ones.
  EXPECT_EQ(calls, 2);
}

// A file the handler answers writes itself, with headers of its own.
class fileResponse : public Response {
 public:
  // The wrapper has already set its JSON content type when it calls this, so Set has to replace
  // that value. No status is written here, and the body goes out as it is, without the newline of
  // JSON answers.
  Status Write(http::ResponseWriter& w) const override {
    w.Header().Set("Content-Type", "text/csv");
    w.Header().Set("X-Frame-Options", "SAMEORIGIN");
    return w.Write("a,b\n");
  }
};

TEST(WrapperTest, BindsTheFrameAndSessionAndWritesFiles) {
  std::string frame;
  auto bed = Start([&](webtest::Peer& peer) {
    frame = peer.AddFrame("ann").value();
    EXPECT_TRUE(
        peer.Handle("GET /api/file",
                    [](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
                      return Reply{.response = std::make_shared<fileResponse>()};
                    }));
    EXPECT_TRUE(peer.Handle(
        "GET /api/session",
        [](const Context& ctx, const auth::Principal&, http::Request&) -> Result<Reply> {
          // The wrapper stores this in the context when the engine needs a session. The route
          // returns the frame scope and the session id as a pair, so that the test can see what
          // was bound.
          const requestSession* stored = ctx.Value<requestSession>();
          if (stored == nullptr) return JSON("null");
          return JSON("[\"" + stored->scope + "\",\"" + stored->session.ID + "\"]");
        }));
    // Two cookies go through Add, since Set would keep just the last. The status 202 comes from
    // the handler's pair, where the signed-in wrapper would answer 200.
    EXPECT_TRUE(peer.HandlePlain("POST /api/plain", [](http::ResponseWriter& w, http::Request&) {
      w.Header().Add("Set-Cookie", "a=1; Path=/");
      w.Header().Add("Set-Cookie", "b=2; Path=/");
      return std::pair<int, std::string>(202, R"({"plain":true})");
    }));
  });
  auto client = bed->Connect().value();
  auto file = client.Get("/api/file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "a,b\n");
  EXPECT_EQ(file->headers.Get("Content-Type"), "text/csv");
  EXPECT_EQ(file->headers.Get("X-Frame-Options"), "SAMEORIGIN");

  // Without a frame the scope is empty and the session id is the plain user id. With one, the
  // frame id is the scope and is also appended to the user id after a slash.
  EXPECT_EQ(client.Get("/api/session")->body, R"(["","ann"])"
                                              "\n");
  client.session = frame;
  EXPECT_EQ(client.Get("/api/session")->body, "[\"" + frame + "\",\"ann/" + frame + "\"]\n");

  // The plain wrapper checks the content type but asks no identity.
  client.user.clear();
  http::ClientRequest wrong{.method = "POST", .target = "/api/plain", .body = "{}"};
  wrong.headers.Set("Content-Type", "text/plain");
  // The handler would answer 202, so 415 shows that the content type was checked before it ran.
  EXPECT_EQ(client.Do(wrong)->status, 415);
  auto plain = client.Post("/api/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 202);
  EXPECT_EQ(plain->body, "{\"plain\":true}\n");
  EXPECT_EQ(client.cookies, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

// The fixture's calculations need a business date, so every request builds
// its session; one without a date is refused before the handler runs.
TEST(WrapperTest, RefusesARequestWithoutBusinessDate) {
  bool called = false;
  webtest::BedOptions options;
  // Leaves the business date unset. The wrapper binds the session before it calls the handler and
  // accepts nothing but a non-null date, so the request ends with status 500 while `called` stays
  // false.
  options.options.push_back(WithEntrySession([](const Context&, const auth::Principal& p) {
    app::Session session;
    session.ID = "app-" + p.user_id;
    return Result<app::Session>(session);
  }));
  auto bed = Start(
      [&](webtest::Peer& peer) {
        EXPECT_TRUE(peer.Handle(
            "POST /api/test",
            [&](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
              called = true;
              return JSON("{}");
            }));
      },
      std::move(options));
  auto answer = bed->Connect().value().Post("/api/test");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, R"({"error":"The application business date is unavailable."})"
                          "\n");
  EXPECT_FALSE(called);
}

// One route throws a standard exception, one an int, and one throws from the plain wrapper, which
// covers both catch clauses and both wrappers.
TEST(WrapperTest, AHandlerThatThrowsGetsTheUnexpectedErrorAnswer) {
  auto bed = Start([&](webtest::Peer& peer) {
    EXPECT_TRUE(
        peer.Handle("POST /api/std",
                    [](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
                      throw std::runtime_error("hook broke");
                    }));
    EXPECT_TRUE(peer.Handle(
        "POST /api/other",
        [](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> { throw 7; }));
    EXPECT_TRUE(
        peer.HandlePlain("POST /api/plain",
                         [](http::ResponseWriter&, http::Request&) -> std::pair<int, std::string> {
                           throw std::runtime_error("sign-in broke");
                         }));
  });
  auto client = bed->Connect().value();
  // The first route is asked again after the others, on the same client, to show that a throwing
  // handler leaves the server able to answer.
  for (const char* target : {"/api/std", "/api/other", "/api/std", "/api/plain"}) {
    const std::string said = webtest::Said(client.Post(target));
    // Compares the start alone, because the text after "reference" is not fixed.
    EXPECT_TRUE(said.starts_with(R"(500 {"error":"The action could not be completed (reference )"))
        << target << ": " << said;
  }
}

// What a test application refuses: a record changed meanwhile, and values
// with the problems of their fields.
constexpr ErrorKind kChanged{"test: the record changed"};
// An error type that carries data: testRefusal gets it back with As and passes its problems on to
// the answer.
struct badValues {
  std::vector<engine::Problem> problems;
  std::string Error() const { return "test: bad values"; }
};

// Finds its errors by kind or type instead of by message, so a wrapped one such as "retire jobs:
// ..." still matches. An empty result means the application has nothing to say, and the error is
// then classified without it.
std::optional<Refusal> testRefusal(const Error& err) {
  if (const badValues* bad = err.As<badValues>())
    return Refusal{.Status = 422, .Problems = bad->problems};
  if (err.Is(kChanged)) {
    // The problem concerns the record as a whole, with line -1 and the field "_record". The
    // expected answer uses its message as the main error, while problems of ordinary fields get
    // the general sentence about highlighted fields.
    return Refusal{.Status = 409,
                   .Problems = {{.Line = -1, .Field = "_record", .Message = "Reopen it."}}};
  }
  return std::nullopt;
}

// The application's refusals are answered with their status and reasons,
// after every error the framework explains itself; the rest stays
// unexpected.
TEST(WrapperTest, AnApplicationsRefusalIsAnsweredWithItsReasons) {
  // The third error wraps both ErrDenied and kChanged. It must come back as 403 and not as the
  // application's 409, which shows that the framework's own errors go first. The last one matches
  // neither and ends as 500.
  const std::pair<std::string, Error> errors[] = {
      {"/api/changed", Errorf("retire jobs: {}", kChanged)},
      {"/api/values", MakeError(badValues{{{.Line = -1, .Field = "FROM", .Message = "Too early."},
                                           {.Line = 2, .Field = "TO", .Message = "Too late."}}})},
      {"/api/denied", Errorf("{}: {}", engine::ErrDenied, Error(kChanged))},
      {"/api/unknown", Error::New("test: broken")},
  };
  auto bed = Start(
      [&](webtest::Peer& peer) {
        for (const auto& route : errors) {
          // The error is copied into the handler, so the route does not depend on the loop
          // variable.
          EXPECT_TRUE(peer.Handle("POST " + route.first,
                                  [err = route.second](const Context&, const auth::Principal&,
                                                       http::Request&) -> Result<Reply> {
                                    return std::unexpected(err);
                                  }));
        }
      },
      {.options = {WithRefusals(testRefusal)}});
  auto client = bed->Connect().value();
  const std::string answers[] = {
      R"(409 {"error":"Reopen it.","problems":[{"Relation":"","Line":-1,"Field":"_record","Message":"Reopen it."}]})",
      R"(422 {"error":"Please correct the highlighted fields.","problems":[{"Relation":"","Line":-1,"Field":"FROM","Message":"Too early."},{"Relation":"","Line":2,"Field":"TO","Message":"Too late."}]})",
      R"(403 {"error":"You do not have the right to do that."})",
      R"(500 {"error":"The action could not be completed (reference )",
  };
  for (std::size_t i = 0; i < std::size(errors); ++i) {
    SCOPED_TRACE(errors[i].first);
    const std::string said = webtest::Said(client.Post(errors[i].first));
    EXPECT_TRUE(said.starts_with(answers[i])) << said;
    // The 500 answer ends in a reference that is not known beforehand, so it is compared by its
    // start; the others must match to the last character.
    if (!answers[i].starts_with("500")) {
      EXPECT_EQ(said, answers[i]);
    }
  }
}

value::Value Date(std::string_view text) { return value::ParseDate(text).value(); }

TEST(CommandSessionTest, BuildsOrReusesTheRequestSession) {
  // The function below captures this by reference, so a new value changes the id of sessions built
  // from then on. The test uses that to tell a new session from a reused one.
  std::string entry_id;  // what the entry-session function names its sessions
  webtest::BedOptions options;
  options.options.push_back(WithEntrySession([&](const Context&, const auth::Principal&) {
    app::Session session;
    session.ID = entry_id;
    session.Company = "From entry";
    session.BusinessDate = Date("2030-01-02");
    return Result<app::Session>(session);
  }));
  auto bed = Bed::Build(std::move(options)).value();
  webtest::Peer peer = bed->peer();
  const std::string frame = peer.AddFrame("ann").value();
  // A frame with an environment of its own: date, company and time zone. They differ from what the
  // entry-session function gives, so the result shows which source won.
  const std::string dated =
      peer.AddFrame("ann",
                    [](sessionFrame& f) {
                      f.environment = std::make_shared<environmentCell>(
                          std::make_shared<const sessionEnvironment>(
                              sessionEnvironment{Date("2031-05-06"), "Acme", "Europe/Paris"}));
                    })
          .value();
  // Binds a request as the wrapper would, naming the frame in its header; an empty id sends no
  // header and so binds no frame. The result also carries the frame's lock, which the callers
  // below drop.
  const auto bind = [&](const std::string& id) {
    http::Request r;
    r.method = "GET";
    r.raw_path = "/api/x";
    if (!id.empty()) r.headers.Set("X-Tessaly-Session", id);
    return peer.frameContext(Context::Background(), webtest::Principal("ann"), r).value();
  };
  const auth::Principal ann = webtest::Principal("ann", {"clerk"});

  // Without an entry-session function the session is the user's own,
  // dated today by the server's clock.
  {
    auto plain = Bed::Build().value();
    // This bed has no entry-session function, so the date can come from nothing but the bed's
    // clock, which stands at 2024-03-05. The roles are those of the principal passed in.
    const app::Session s =
        webtest::Peer(*plain->server).commandSession(Context::Background(), ann).value();
    EXPECT_EQ(s.ID, "ann");
    EXPECT_EQ(s.BusinessDate.String(), "2024-03-05");
    EXPECT_EQ(s.Principal.roles, std::vector<std::string>{"clerk"});
  }
  // The first frame column is the input, and the last four are expected. A frame id always follows
  // a slash, even after an empty entry id, which gives "/" and the frame. Without an environment
  // the date and company stay those of the entry session and the zone stays empty.
  struct Case {
    std::string name, entry_id, frame;
    std::string id, date, company, zone;
  } cases[] = {
      {"no frame", "app-7", "", "app-7", "2030-01-02", "From entry", ""},
      {"frame appended to the entry id", "app-7", frame, "app-7/" + frame, "2030-01-02",
       "From entry", ""},
      {"empty entry id", "", frame, "/" + frame, "2030-01-02", "From entry", ""},
      {"environment of the frame", "app-7", dated, "app-7/" + dated, "2031-05-06", "Acme",
       "Europe/Paris"},
  };
  for (const Case& c : cases) {
    entry_id = c.entry_id;
    boundFrame bound = bind(c.frame);
    // Assigning an empty lock releases the frame at once, while the bound context stays usable for
    // the call below.
    bound.lock = {};
    const app::Session s = peer.commandSession(bound.ctx, ann).value();
    EXPECT_EQ(s.ID, c.id) << c.name;
    EXPECT_EQ(s.BusinessDate.String(), c.date) << c.name;
    EXPECT_EQ(s.Company, c.company) << c.name;
    EXPECT_EQ(s.TimeZone, c.zone) << c.name;
    EXPECT_EQ(s.Principal.user_id, "ann") << c.name;
  }

  // A stored session of the same user and frame is reused with the
  // caller's roles; one of another frame or user is not.
  boundFrame bound = bind(frame);
  bound.lock = {};
  app::Session stored;
  stored.ID = "stored";
  stored.Principal = webtest::Principal("ann", {"old"});
  // The scope stored with the session equals the frame of the context and its user is ann, the two
  // conditions for reuse. The role "old" must give way to the caller's "clerk".
  const Context ctx = WithValue(bound.ctx, requestSession{stored, frame});
  const app::Session reused = peer.commandSession(ctx, ann).value();
  EXPECT_EQ(reused.ID, "stored");
  EXPECT_EQ(reused.Principal.roles, std::vector<std::string>{"clerk"});
  // Set after the reuse check, so that an id beginning with "fresh" can come just from a session
  // built by the calls below.
  entry_id = "fresh";
  EXPECT_EQ(peer.commandSession(WithValue(bound.ctx, requestSession{stored, "other"}), ann)->ID,
            "fresh/" + frame);
  EXPECT_EQ(peer.commandSession(ctx, webtest::Principal("bob"))->ID, "fresh/" + frame);
}

// A jump over the fields of a stored order's form under the streaming
// route, each departure moving the bed's clock on by `step`.
class StreamTest : public webtest::EntryTest {
 protected:
  // Opens order A1 in entry; the Valid of `failing` (if any) fails.
  void Start(milliseconds step, std::string failing = "") {
    // Runs as the entry leaves a field: it records the name, moves the clock and then accepts or
    // fails. Step and failing are captured by value because the hook runs long after Start has
    // returned.
    fields_->valid = [=, this](record::Draft&, const entry::Eval& eval) -> Result<entry::Result> {
      departed_.push_back(eval.Field);
      // The stream's throttle reads this same clock, so the number of visit lines follows from the
      // step and not from the speed of the machine.
      bed_->engine.clock->Advance(step);
      if (eval.Field == failing) return std::unexpected(Error(store::ErrRecordBusy));
      if (eval.Field == "ITEM3") {
        // The lines the throttle let through so far reach the client
        // before the answer is complete.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits in real time, since the bed's clock stands still here. The limit keeps the test
        // from hanging: a move that streams nothing waits out the five seconds and then goes on.
        while (received_ == 0 && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(milliseconds(1));
        }
        received_before_return_ = received_.load();
      }
      return entry::Result{.Accept = true};
    };
    order("A1");
    draft_ = open("ORDER", R"(["A1"])");
    // A failed assertion here ends Start but not the test that called it.
    ASSERT_TRUE(begin(draft_).starts_with("200 "));
  }

  // Sends the jump with the revision and serial of the last answer, so begin must have run before.
  // The Accept value has to equal the NDJSON type exactly, or the wrapper answers with plain JSON.
  http::ClientResponse Send() {
    json body = {{"action", "jump"}, {"field", "QTY3"}};
    body["revision"] = last_["draft"]["revision"];
    body["serial"] = last_["entry"]["serial"];
    auto client = bed_->Connect().value();
    http::ClientRequest request{
        .method = "POST", .target = "/api/entry/" + draft_, .body = body.dump()};
    request.headers.Set("Content-Type", "application/json");
    request.headers.Set("Accept", "application/x-ndjson");
    request.headers.Set(webtest::UserHeader, "ann");
    // Counts chunks as they arrive, while the handler may still be waiting on this number; that is
    // why the counter is atomic.
    auto answer = client.Do(request, [this](const http::Chunk&) { ++received_; });
    EXPECT_TRUE(answer);
    return answer.value_or(http::ClientResponse{});
  }

  // The lines of a streamed body, parsed.
  static std::vector<nlohmann::json> Lines(const std::string& body) {
    // Expects a newline after each line, the last one included, as the stream writes them; the
    // newline itself is not handed to the parser.
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < body.size()) {
      const std::size_t end = body.find('\n', start);
      lines.push_back(nlohmann::json::parse(body.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  std::string draft_;
  std::vector<std::string> departed_;
  std::atomic<std::size_t> received_ = 0;
  std::size_t received_before_return_ = 0;
};

// With 3 ms a field, 25 departures would be needed to reach the 75 ms delay. The jump has fewer,
// so no line is written and the answer keeps its JSON content type.
TEST_F(StreamTest, AShortMoveAnswersJSON) {
  Start(milliseconds(3));
  const http::ClientResponse answer = Send();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.Get("Content-Type"), "application/json");
  const json entry = json::parse(answer.body)["entry"];
  EXPECT_EQ(entry["active"], "QTY3");
}

TEST_F(StreamTest, ALongMoveStreamsThrottledVisits) {
  Start(milliseconds(10));
  const http::ClientResponse answer = Send();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.Get("Content-Type"), "application/x-ndjson");
  // The count was taken inside the hook, so it proves that a line was flushed to the client while
  // the handler was still running.
  EXPECT_GT(received_before_return_, 0u);
  const std::vector<nlohmann::json> lines = Lines(answer.body);
  ASSERT_GE(lines.size(), 2u);
  // Visits of departed fields in the order departed, none in the first
  // 75 ms, and at most one per 24 ms of the clock.
  std::size_t at = 0;
  // The last line is left out, as it holds the result and not a visit.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string field = lines[i]["visit"];
    const auto found =
        std::find(departed_.begin() + static_cast<std::ptrdiff_t>(at), departed_.end(), field);
    ASSERT_NE(found, departed_.end()) << field;
    const std::size_t index = static_cast<std::size_t>(found - departed_.begin());
    // At 10 ms a field the clock passes 75 ms with the eighth departure, index 7, at 80 ms. The
    // next line may come from 104 ms on, so at 110 ms, index 10. Since `at` is one past the last
    // match, here 8, that is at + 2.
    EXPECT_GE(index, i == 0 ? 7u : at + 2) << field;
    at = index + 1;
    // Each visit arrives as a chunk of its own, because the stream flushes after every progress
    // line.
    EXPECT_EQ(answer.chunks[i].data, lines[i].dump() + "\n");
  }
  EXPECT_EQ(lines.back()["status"], 200);
  EXPECT_EQ(lines.back()["result"]["entry"]["active"], "QTY3");
  EXPECT_EQ(lines.back()["result"]["draft"]["draft"], draft_);
}

// Visits have gone out before ITEM3 fails, so the HTTP status can no longer change. The real
// status, 409, and the error therefore travel in the last line, and a client has to read them
// there.
TEST_F(StreamTest, AFailedStreamKeepsHTTP200) {
  Start(milliseconds(10), "ITEM3");
  const http::ClientResponse answer = Send();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.Get("Content-Type"), "application/x-ndjson");
  const std::vector<nlohmann::json> lines = Lines(answer.body);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.back().dump(),
      R"({"result":{"error":"This record is in use or changed. Reopen it and try again."},"status":409})");
}

}  // namespace
}  // namespace tessaly::web
