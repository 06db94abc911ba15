/*
 * Checks how a request is bound to its session frame and which saves a lookup session remembers.
 * The first test calls frameContext directly with hand-built requests, one per frame state and
 * route, and looks at both the answer and the lock left behind. The second runs two real
 * connections against a served bed to show that requests on one frame run one after the other. The
 * third calls noteLookupSave with a frame bound by hand and reads the frame's record afterwards.
 * All reach the server through the bed's peer, which can add and inspect frames.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>

#include "tessaly/web/internal.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using webtest::Bed;

// Builds a new bed for each test, so no frame or handler carries over from one to the next.
class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override { bed_ = Bed::Build().value(); }

  webtest::Peer peer() { return bed_->peer(); }

  // A request as the router leaves it for `pattern`.
  static http::Request Request(std::string method, std::string path, std::string frame,
                               std::string pattern = "", std::string draft = "") {
    http::Request r;
    r.method = std::move(method);
    r.raw_path = std::move(path);
    // The header stays unset for an empty frame, which is how a request outside any session looks.
    if (!frame.empty()) r.headers.Set("X-Tessaly-Session", frame);
    std::map<std::string, std::string, std::less<>> values;
    // No router runs here, so the path value is set by hand; frameContext compares this value, not
    // the end of the path, with the parked draft.
    if (!draft.empty()) values["draft"] = draft;
    r.SetMatch(std::move(pattern), std::move(values));
    return r;
  }

  std::unique_ptr<Bed> bed_;
  const auth::Principal ann_ = webtest::Principal("ann");
};

// Walks every way frameContext can admit or refuse: no frame, an open one, an unknown or foreign
// id, and suspended and closed ones, with the two exceptions of the repeated suspend and the
// context route.
TEST_F(FramesTest, AdmitsRequestsByTheFrameState) {
  const std::string open = peer().AddFrame("ann").value();
  const std::string suspended = peer()
                                    .AddFrame("ann",
                                              [](sessionFrame& f) {
                                                f.state = frameSuspended;
                                                // The only draft whose suspend may be repeated on
                                                // this frame.
                                                f.parkedDraft = "p1";
                                                f.child = "c1";
                                              })
                                    .value();
  const std::string closed =
      peer().AddFrame("ann", [](sessionFrame& f) { f.state = frameClosed; }).value();
  const std::string bobs = peer().AddFrame("bob").value();
  const std::string suspend = "POST /api/session/suspend/{draft}";
  // One request and its expected fate. `locked` matters only for admitted requests; it is false
  // where no frame is bound and on the context route, which binds the frame without locking it.
  struct Case {
    std::string name;
    http::Request request;
    int status;  // 0: admitted
    bool locked = true;
  } cases[] = {
      {"no frame", Request("GET", "/api/x", ""), 0, false},
      {"open", Request("POST", "/api/x", open), 0},
      {"unknown", Request("GET", "/api/x", "f00"), 410},
      {"another user's", Request("GET", "/api/x", bobs), 410},
      {"suspended", Request("GET", "/api/x", suspended), 409},
      {"suspend repeat", Request("POST", "/api/session/suspend/p1", suspended, suspend, "p1"), 0},
      {"suspend of another draft",
       Request("POST", "/api/session/suspend/p2", suspended, suspend, "p2"), 409},
      {"suspend repeat by GET", Request("GET", "/api/session/suspend/p1", suspended, "", "p1"),
       409},
      {"closed", Request("POST", "/api/x", closed), 409},
      {"context of a suspended frame", Request("GET", "/api/session/context", suspended), 0, false},
      {"context of a closed frame", Request("GET", "/api/session/context", closed), 0, false},
  };
  for (Case& c : cases) {
    Result<boundFrame> bound = peer().frameContext(Context::Background(), ann_, c.request);
    if (c.status != 0) {
      ASSERT_FALSE(bound) << c.name;
      // classify gives the status and body of the error, so the exact JSON can be compared.
      const failure f = classify(bound.error());
      EXPECT_EQ(f.status, c.status) << c.name;
      // Only the 410 carries a code; the 409 has the message alone.
      EXPECT_EQ(
          f.JSON(),
          c.status == 410
              ? R"({"code":"session_expired","error":"This session expired. Reopen the application."})"
              : R"({"error":"Return from the active session before using this one."})")
          << c.name;
    } else {
      ASSERT_TRUE(bound) << c.name;
      EXPECT_EQ(bound->lock.owns_lock(), c.locked) << c.name;
      // The bound scope must be the id from the header, which also covers the request without a
      // frame: both sides are then empty.
      EXPECT_EQ(frameScope(bound->ctx), c.request.headers.Get("X-Tessaly-Session")) << c.name;
    }
    // No failed or unlocked binding leaves the frame locked.
    const std::shared_ptr<sessionFrame> frame =
        peer().Frame(c.request.headers.Get("X-Tessaly-Session"));
    // Skipped while the binding owns the lock, since a thread may not try a std::mutex it already
    // holds. An unknown or missing id gives no frame to test.
    if (frame && !(bound && bound->lock.owns_lock())) {
      EXPECT_TRUE(frame->mu.try_lock()) << c.name;
      frame->mu.unlock();
    }
  }
}

// Forces the order with latches: the first request is stopped inside its handler while it owns the
// frame, the second is sent, and only then is the first let go.
TEST_F(FramesTest, ASecondRequestOnABusyFrameWaitsThenRuns) {
  // `held` opens once the first handler runs and so has the frame's lock; `release` lets that
  // handler finish.
  std::latch held(1);
  std::latch release(1);
  std::atomic<bool> first_done = false;
  std::atomic<bool> second_saw_first_done = false;
  webtest::Peer p = peer();
  const std::string frame = p.AddFrame("ann").value();
  ASSERT_TRUE(
      p.Handle("POST /api/first",
               [&](const Context& ctx, const auth::Principal&, http::Request&) -> Result<Reply> {
                 EXPECT_EQ(frameScope(ctx), frame);
                 held.count_down();
                 release.wait();
                 first_done = true;
                 return Reply{.json = "1"};
               }));
  ASSERT_TRUE(
      p.Handle("POST /api/second",
               [&](const Context&, const auth::Principal&, http::Request&) -> Result<Reply> {
                 // Read on entry: true only if the first handler had finished before this one
                 // began.
                 second_saw_first_done = first_done.load();
                 return Reply{.json = "2"};
               }));
  ASSERT_TRUE(bed_->Serve());
  auto a = bed_->Connect().value();
  auto b = bed_->Connect().value();
  // The same frame on two connections, so the wait comes from the frame and not from a shared
  // connection.
  a.session = b.session = frame;
  auto first = std::async(std::launch::async, [&] { return a.Post("/api/first"); });
  // Without this wait the second request could reach the frame first, and the flag would then be
  // false.
  held.wait();
  auto second = std::async(std::launch::async, [&] { return b.Post("/api/second"); });
  // Shows that the second request is still unanswered after 100 ms. The flag checked at the end
  // does not depend on this timing.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.count_down();
  // The served body is the handler's JSON followed by a newline.
  EXPECT_EQ(first.get()->body, "1\n");
  EXPECT_EQ(second.get()->body, "2\n");
  EXPECT_TRUE(second_saw_first_done);
}

// A record with a single integer as its identity and no values, enough for the comparison of
// entity and ID.
record::Record Stored(std::string entity, std::int64_t id, std::int64_t version) {
  record::Record r;
  r.Entity = std::move(entity);
  r.ID = record::ID{value::NewInteger(id)};
  r.Version = version;
  return r;
}

// Each case starts from its own frame with a given lookupRecord, notes one save and checks what
// the frame keeps.
TEST_F(FramesTest, NotesSavesOfTheLookupRecordOnly) {
  struct Case {
    std::string name;
    std::string lookup_draft;             // the frame's
    std::optional<record::Record> known;  // the frame's lookupRecord before
    std::string origin;
    std::optional<record::Record> saved;  // the saved draft's Base
    std::string entity;                   // the saved draft's entity
    std::optional<std::int64_t> want;     // the version kept afterwards
  } cases[] = {
      {"first save", "d1", std::nullopt, "d1", Stored("CUSTOMER", 7, 1), "CUSTOMER", 1},
      {"later save of the same record", "d1", Stored("CUSTOMER", 7, 1), "d9",
       Stored("CUSTOMER", 7, 2), "CUSTOMER", 2},
      {"another record", "d1", Stored("CUSTOMER", 7, 1), "d9", Stored("CUSTOMER", 8, 1), "CUSTOMER",
       1},
      {"another held draft before any save", "d1", std::nullopt, "d2", Stored("CUSTOMER", 7, 1),
       "CUSTOMER", std::nullopt},
      {"another entity", "d1", std::nullopt, "d1", Stored("ORDER", 7, 1), "ORDER", std::nullopt},
      {"no stored record", "d1", std::nullopt, "d1", std::nullopt, "CUSTOMER", std::nullopt},
      {"not a lookup session", "", std::nullopt, "d1", Stored("CUSTOMER", 7, 1), "CUSTOMER",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string id = peer()
                               .AddFrame("ann",
                                         [&](sessionFrame& f) {
                                           f.lookupDraft = c.lookup_draft;
                                           // The same for every case, so the ORDER save fails on
                                           // its entity alone although it comes from the lookup
                                           // draft.
                                           f.lookupEntity = "CUSTOMER";
                                           f.lookupRecord = c.known;
                                         })
                               .value();
    const std::shared_ptr<sessionFrame> frame = peer().Frame(id);
    record::Draft saved;
    saved.Entity = c.entity;
    saved.Base = c.saved;
    // Called with the frame bound but not locked; nothing else uses this frame.
    peer().noteLookupSave(withFrame(Context::Background(), frame), c.origin, saved);
    // An empty `want` means that the frame must still have no record.
    if (c.want) {
      ASSERT_TRUE(frame->lookupRecord) << c.name;
      EXPECT_EQ(frame->lookupRecord->Version, *c.want) << c.name;
    } else {
      EXPECT_FALSE(frame->lookupRecord) << c.name;
    }
  }
  // Without a bound frame nothing happens.
  record::Draft saved;
  // This save would count in a lookup session started from d1; only the frame is missing, so the
  // call has to return before it touches one.
  saved.Entity = "CUSTOMER";
  saved.Base = Stored("CUSTOMER", 7, 1);
  peer().noteLookupSave(Context::Background(), "d1", saved);
}

}  // namespace
}  // namespace tessaly::web
