/*
 * Tests the navigation, file status, scroll and virtual key routes, mostly by sending requests to
 * a served test bed and comparing the status and JSON text of the answers. The fixture inserts a
 * small set of customers, one order and its lines, and the expected flags, counts and offsets
 * follow from those rows. Where a request alone cannot bring about a state, such as a running
 * entry, the test writes it into the held draft through peer().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/base/log.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Bed;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }
value::Value Int(std::int64_t n) { return value::NewInteger(n); }

// Keeps the lines logged through it; the server logs from its own threads.
class Recorder : public log::Logger {
 public:
  void Log(log::Level, std::string_view message, std::span<const log::Attr>) override {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(message);
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // log.
  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class NavigationTest : public webtest::ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    for (const std::string no : {"C1", "C2", "C3"}) {
      ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}}));
    }
    ASSERT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text("A1")}}));
    for (std::int64_t no = 1; no <= 5; ++no) {
      ASSERT_TRUE(bed_->engine.Insert(
          "LINE", {{"ORDNO", Text("A1")}, {"LINENO", Int(no)}, {"ITEM", Text("BOLT")}}));
    }
  }

  // Yields the draft id of a successful answer. A function that returns a value cannot use ASSERT,
  // so a wrong answer is reported with its text and an empty id is returned.
  std::string draft(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4))["draft"] : "";
  }
  // `id` is JSON text and goes into the body unquoted: ["C1"] gives {"id":["C1"]}.
  std::string open(const std::string& entity, const std::string& id) {
    return draft(post("/api/open/" + entity, R"({"id":)" + id + "}"));
  }
};

// One argument fills two flags, as a record with something before it has both a first and a
// previous to go to; `after` does the same for next and last. `cursor` is raw JSON, and the
// doubled braces are literal ones to fmt.
std::string flags(bool before, bool after, bool included, std::string cursor) {
  return fmt::format(R"(200 {{"first":{0},"previous":{0},"next":{1},"last":{1},)"
                     R"("included":{2},"cursor":{3}}})",
                     before, after, included, cursor);
}

// C1 has only followers, C3 only predecessors, and A1, the one order, neither. Asking for deleted
// records alone leaves C1 not included, though its cursor is still given.
TEST_F(NavigationTest, TellsWhereTheRecordStands) {
  const std::string c1 = open("CUSTOMER", R"(["C1"])");
  const std::string c3 = open("CUSTOMER", R"(["C3"])");
  const std::string a1 = open("ORDER", R"(["A1"])");
  const std::string fresh = draft(post("/api/new/CUSTOMER", ""));
  const std::string busy = open("CUSTOMER", R"(["C2"])");
  // An entry set by hand is enough to make the route answer with the empty value, which differs
  // from the other answers in having no cursor member at all.
  peer().Held(busy)->entry = entry::State();
  struct Case {
    std::string query;
    std::string want;
  } cases[] = {
      {fresh + "?key=BYNO", flags(false, false, false, "[]")},
      {busy + "?key=BYNO",
       R"(200 {"first":false,"previous":false,"next":false,"last":false,"included":false})"},
      {c1 + "?key=BYNO", flags(false, true, true, R"(["C1"])")},
      {c3 + "?key=BYNO", flags(true, false, true, R"(["C3"])")},
      {a1 + "?key=BYNO", flags(false, false, true, R"(["A1"])")},
      {a1, flags(false, false, true, R"(["A1"])")},
      {c1 + "?key=BYNO&deleted=1", flags(false, false, false, R"(["C1"])")},
      {c1 + "?key=BYNO&deleted=all", flags(false, true, true, R"(["C1"])")},
      {c1 + "?key=NOSUCH", R"(404 {"error":"Not found."})"},
      {"0123", R"(410 {"error":"This edit session expired. Reopen the record."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(get("/api/navigation/" + c.query), c.want) << c.query;

  // Through the virtual key the order is the lines', through another key
  // the order's own.
  const std::string v1 =
      draft(post("/api/virtual/ORDER", R"({"key":"BYITEM","source":["A1","1"]})"));
  EXPECT_EQ(get("/api/navigation/" + v1 + "?key=BYITEM"),
            flags(false, true, true, R"(["BOLT","A1","1"])"));
  // The same draft asked by BYNO stands among orders, and A1 is the only one.
  EXPECT_EQ(get("/api/navigation/" + v1 + "?key=BYNO"), flags(false, false, true, R"(["A1"])"));
}

// The number is 0 both without a draft and with a new one, and the new draft does not add to the
// count of 3. A draft from another file gets the same 404 as an entity that cannot be asked about.
TEST_F(NavigationTest, FileStatusCountsTheFile) {
  const std::string fresh = draft(post("/api/new/CUSTOMER", ""));
  const std::string a1 = open("ORDER", R"(["A1"])");
  struct Case {
    std::string query;
    std::string want;
  } cases[] = {
      {"CUSTOMER", R"(200 {"number":0,"count":3})"},
      {"CUSTOMER?draft=" + fresh, R"(200 {"number":0,"count":3})"},
      {"CUSTOMER?draft=" + a1, R"(404 {"error":"Not found."})"},
      {"SECRET", R"(404 {"error":"Not found."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(get("/api/file-status/" + c.query), c.want) << c.query;
  // A stored record does have a number: A1 is 1 of 1.
  EXPECT_EQ(get("/api/file-status/ORDER?draft=" + a1), R"(200 {"number":1,"count":1})");
}

// The first four bodies fail before the draft is looked at: empty, a null revision, an unknown
// member, an unknown motion. The last is well formed but names revision 5, which the freshly
// opened draft does not have.
TEST_F(NavigationTest, ScrollRefusesWhatIsNotACurrentMove) {
  const std::string a1 = open("ORDER", R"(["A1"])");
  const std::string coordinates =
      R"(400 {"error":"Current scroll-window coordinates are required."})";
  const std::string reader = R"(409 {"error":"Use the current ordered reader while editing."})";
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"", coordinates},
      {R"({"form":"main","window":"ITEMS","motion":"UP","revision":null})", coordinates},
      {R"({"form":"main","window":"ITEMS","motion":"UP","revision":0,"offset":1})", coordinates},
      {R"({"form":"main","window":"ITEMS","motion":"SIDEWAYS","revision":0})", coordinates},
      {R"({"form":"main","window":"ITEMS","motion":"UP","revision":5})", reader},
  };
  const auto recorder = std::make_shared<Recorder>();
  // The default logger is shared by the whole process, so the recorder is in place only for these
  // requests. EXPECT does not leave the function, so the old logger is put back even when a case
  // fails.
  const std::shared_ptr<log::Logger> previous = log::SetDefault(recorder);
  for (const Case& c : cases) EXPECT_EQ(post("/api/scroll/" + a1, c.body), c.want) << c.body;
  log::SetDefault(previous);
  // A motion the engine does not know is the client's mistake, not the
  // server's failure.
  EXPECT_TRUE(recorder->Lines().empty());
  // The revision sent next is one the draft accepts, so the running entry alone causes the
  // refusal.
  peer().Held(a1)->entry = entry::State();
  EXPECT_EQ(
      post("/api/scroll/" + a1, R"({"form":"main","window":"ITEMS","motion":"UP","revision":0})"),
      reader);
}

// Each accepted move changes the draft's revision, so the helper keeps the one from the last
// answer and sends it with the next move.
TEST_F(NavigationTest, ScrollMovesTheWindowWithinItsRows) {
  const std::string a1 = open("ORDER", R"(["A1"])");
  std::int64_t revision = 0;
  // Returns the window's offset after a move, or the whole answer when the move is refused, so
  // that one comparison serves both.
  const auto scroll = [&](std::string motion, std::int64_t position) {
    const std::string answer =
        post("/api/scroll/" + a1, fmt::format(R"({{"form":"main","window":"LINES","motion":"{}",)"
                                              R"("position":{},"revision":{}}})",
                                              motion, position, revision));
    if (!answer.starts_with("200 ")) return answer;
    const json d = json::parse(answer.substr(4))["draft"];
    EXPECT_EQ(d["draft"], a1);
    revision = d["revision"];
    return d["values"]["LINEOFS"].get<std::string>();
  };
  // Five rows in a window of three: offsets 0 to 2.
  EXPECT_EQ(scroll("THUMBPOS", -4), "0");
  EXPECT_EQ(scroll("UP", 0), "0");
  // 99 is cut to 5 - 3 = 2, the last offset that still fills the window. DOWN stays there, and UP
  // then gives 1.
  EXPECT_EQ(scroll("THUMBPOS", 99), "2");
  EXPECT_EQ(scroll("DOWN", 0), "2");
  EXPECT_EQ(scroll("UP", 0), "1");
  // Steps back to a revision the draft has already left, to stand for a client that missed the
  // last move.
  --revision;
  EXPECT_EQ(scroll("UP", 0), R"(409 {"error":"Use the current ordered reader while editing."})");
  // Five moves were accepted, those that stayed at an edge included; the refused sixth does not
  // raise the serial.
  EXPECT_EQ(peer().Held(a1)->serial, 5);
}

TEST_F(NavigationTest, VirtualSearchAndOpen) {
  // A row found through the virtual key has two identities: `id` is the order to open, `source`
  // the line it was found by. With a limit of 1 the other four lines remain, hence "next" alone is
  // true.
  EXPECT_EQ(get("/api/search/ORDER?key=BYITEM&limit=1"),
            R"(200 {"rows":[{"id":["A1"],"source":["A1","1"],"values":{)"
            R"("ITEM":"BOLT","LINENO":"1","ORDNO":"A1","PRICE":null,"QTY":null},)"
            R"("cursor":["BOLT","A1","1"]}],"previous":false,"next":true,"positioned":false,)"
            R"("selected":0})");
  // As the origin of a virtual open in ORDER, C1 is a draft of the wrong file and A1 one of the
  // right file.
  const std::string c1 = open("CUSTOMER", R"(["C1"])");
  const std::string a1 = open("ORDER", R"(["A1"])");
  const std::string source = R"(400 {"error":"bad source identity"})";
  struct Case {
    std::string body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {R"({"key":"BYITEM","source":["A1"]})", source},
      {R"({"key":"BYITEM","source":["A1",null]})", source},
      {R"({"key":"BYITEM","source":["A1","x"]})", source},
      {R"({"key":"BYITEM","source":["A1","1"],"extra":1})",
       R"(400 {"error":"bad virtual pointer"})"},
      {R"({"key":"NOSUCH","source":["A1","1"]})", R"(400 {"error":"unknown virtual key"})"},
      {R"({"key":"BYITEM","source":["A1","1"],"origin":")" + c1 + R"("})",
       R"(400 {"error":"wrong origin file"})"},
      {R"({"key":"BYITEM","source":["A1","1"],"origin":")" + a1 + R"("})",
       R"(200 {"order":{"key":"BYITEM","relation":"ORDER_LINES","source":["A1","1"]},)"},
  };
  for (const Case& c : cases) {
    const std::string got = post("/api/virtual/ORDER", c.body);
    EXPECT_TRUE(got.starts_with(c.want)) << c.body << ": " << got;
  }
  // The body is the one that just succeeded, so only the entry on the origin can explain the
  // refusal.
  peer().Held(a1)->entry = entry::State();
  EXPECT_EQ(post("/api/virtual/ORDER",
                 R"({"key":"BYITEM","source":["A1","1"],"origin":")" + a1 + R"("})"),
            R"(409 {"error":"Save or cancel the current edit before navigation."})");

  const std::string kept =
      draft(post("/api/virtual/ORDER", R"({"key":"BYITEM","source":["A1","2"],"deleted":true})"));
  // An assertion rather than an expectation, because the next line dereferences the order.
  ASSERT_TRUE(peer().Held(kept)->order);
  EXPECT_EQ(peer().Held(kept)->order->Scope, store::DeletedScope::ActiveAndDeleted);

  // Losing the view of a field of the key's path bars the record reached
  // through it, not the same record opened plainly.
  bed_->engine.authorizer->Deny("ann", "view", "LINE", "ITEM");
  // Opened after the right was withdrawn, which shows that the order itself can still be viewed.
  const std::string plain = open("ORDER", R"(["A1"])");
  // With the same draft in both, the virtual order kept on one of them is the only thing left to
  // tell the two requests apart.
  peer().Held(kept)->d = peer().Held(plain)->d;
  EXPECT_EQ(post("/api/new/ORDER", R"({"origin":")" + kept + R"("})"),
            R"(403 {"error":"You do not have the right to do that."})");
  EXPECT_TRUE(post("/api/new/ORDER", R"({"origin":")" + plain + R"("})").starts_with("200 "));
}

TEST_F(NavigationTest, AVirtualKeyMustReachASourceKeyThroughALineRelation) {
  // The dictionary refuses such keys, so they are declared on a copy here.
  const dict::Dictionary d = webtest::Dictionary();
  // A copy, so the keys added below do not reach `d`, which is used again for the second server.
  dict::Entity order = *std::ranges::find(d.entities, "ORDER", &dict::Entity::name);
  order.virtual_keys.push_back({"BYNAME", "Name", "ORDER_CUSTOMER", "BYNAME"});
  order.virtual_keys.push_back({"BYNOKEY", "None", "ORDER_LINES", "NOSUCH"});
  // Copied after both keys were added, so it differs from `order` in its name alone.
  dict::Entity other = order;
  other.name = "OTHER";
  const auth::Principal ann = webtest::Principal("ann");
  const Context ctx = Context::Background();
  // Gives the relation and key names on success and the client's error body on refusal, so both
  // outcomes compare as text.
  const auto spec = [&](const dict::Entity& parent, std::string key) {
    const auto got = peer().virtualSpec(ctx, ann, parent, key);
    return got ? got->relation->name + " " + got->key->name : classify(got.error()).JSON();
  };
  const std::string unknown = R"({"error":"unknown virtual key"})";
  EXPECT_EQ(spec(order, "BYITEM"), "ORDER_LINES BYITEM");
  EXPECT_EQ(spec(order, "NOSUCH"), unknown);
  EXPECT_EQ(spec(order, "BYNAME"), unknown);
  EXPECT_EQ(spec(order, "BYNOKEY"), unknown);
  EXPECT_EQ(spec(other, "BYITEM"), unknown);

  // Source rows in an entity hidden from the web: the key reaches nothing.
  dict::Dictionary hidden = d;
  // Only the dictionary given to the second server hides LINE; the engine behind it is the same
  // one.
  std::ranges::find(hidden.entities, "LINE", &dict::Entity::name)->exposure = "none";
  const std::unique_ptr<Server> served =
      New(bed_->engine.engine.get(), webtest::TestIdentify(), {}, hidden).value();
  // The error now names the hidden entity instead of the key, so the key itself was recognised.
  const auto through = webtest::Peer(*served).virtualSpec(ctx, ann, order, "BYITEM");
  ASSERT_FALSE(through);
  EXPECT_EQ(classify(through.error()).JSON(), R"({"error":"unknown entity LINE"})");
}

}  // namespace
}  // namespace tessaly::web
