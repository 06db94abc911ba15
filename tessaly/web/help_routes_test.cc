/*
 * Drives Help lists over HTTP against a test server: a page of a field's list is read, then a row
 * picked from it is posted back into the entry. SetUp builds a bed with its own dictionary and
 * Lookup hook, and byText steers CUSTNO by the text typed into it. The helpers share last_, the
 * latest kept answer, from which pin and select take the revision and serial of the next request.
 * So a test opens a draft, begins entry and jumps to the field before it asks for that draft's
 * Help.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/entry/testing.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/help.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Int;
using webtest::Text;

// Builds a list of one column, shown by `column` under the index `key`; a pick hands back the
// field `returns`. The two fields can differ: LINE.QTY shows ITEM but returns QTY.
dict::Lookup listOf(std::string entity, std::string column, std::string key, std::string returns) {
  return dict::Lookup{.entity = std::move(entity),
                      .columns = {{.field = std::move(column), .key = std::move(key)}},
                      .returns = std::move(returns)};
}

// Returns the definition inside the dictionary, not a copy, so assigning to its lookup changes the
// dictionary the bed is built from. Both names must exist, because each find result is
// dereferenced at once.
dict::Field& entityField(dict::Dictionary& d, std::string_view entity, std::string_view field) {
  std::vector<dict::Field>& fields =
      std::ranges::find(d.entities, entity, &dict::Entity::name)->fields;
  return *std::ranges::find(fields, field, &dict::Field::name);
}

// A custom Lookup of the orders that lists every row and remembers the
// customer number of each draft it was shown.
class seenLookup : public app::Lookup {
 public:
  // The interface makes this const, so remembering the draft needs the mutable members below.
  Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft& draft,
                                    std::string_view) const override {
    const std::lock_guard lock(mu_);
    // A draft without values is remembered as "", so Seen() gains one element per call and its
    // last element is the latest call.
    seen_.push_back(draft.Values ? (*draft.Values)["CUSTNO"].String() : "");
    // This filter holds no row back. The tests still see C2 and C3 without C1, since the list is
    // of active customers and C1 is inserted without a STATUS.
    return app::LookupSpec{.Where = store::Filter{.All = true}};
  }
  // Returns a copy made under the lock, so the caller can read it while LookupFor goes on adding.
  std::vector<std::string> Seen() const {
    const std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> seen_;
};

// What the order's CUSTNO does on departure, by its text: "ASK" asks yes
// or no, "NEW" opens the customers' Help for a new one; a Help pick is
// taken as chosen.
Result<entry::Result> byText(record::Draft& d, const entry::Eval& eval) {
  entry::Result out{.Accept = true};
  if (eval.Field != "CUSTNO") return out;
  // A pick comes back as a resumed evaluation, and its CUSTNO is patched into the draft. Both
  // Resume checks must stand before the text is read: a draft that still holds "ASK" or "NEW"
  // would otherwise ask or open Help again instead of finishing.
  if (eval.Resume && eval.Resume->Selection) {
    out.Patch["CUSTNO"] = eval.Resume->Selection->Values->at("CUSTNO");
    return out;
  }
  // Reached by an answered question or a cancelled lookup, neither of which carries a selection;
  // the text is accepted as it stands.
  if (eval.Resume) return out;
  const std::string text = (*d.Values)["CUSTNO"].String();
  if (text == "ASK") out.Decision = entry::testing::Question("sure");
  // Replaces the whole result, so the Accept set at the top is not carried into the lookup
  // request.
  if (text == "NEW") out = entry::Result{.Lookup = "CUSTOMER", .LookupNew = true};
  return out;
}

// Orders whose CUSTNO lists the active customers C2 and C3 under a custom
// Lookup and acts as byText does, lines whose QTY lists the order's lines
// by item and returns their quantity, a hidden entity whose CODE lists
// customers, and rates whose NAME lists the hidden entity.
class HelpRoutesTest : public webtest::EntryTest {
 protected:
  // Changes to the dictionary and engine options must come before Build, which takes the options
  // by move; `d` refers into them and is not used after that. Behaviour, server and client then
  // follow on the new bed.
  void SetUp() override {
    EntryTest::SetUp();
    webtest::BedOptions options;
    dict::Dictionary& d = options.dictionary;
    entityField(d, "SECRET", "CODE").lookup = listOf("CUSTOMER", "CUSTNO", "BYNO", "CUSTNO");
    entityField(d, "RATE", "NAME").lookup = listOf("SECRET", "CODE", "BYCODE", "CODE");
    entityField(d, "LINE", "QTY").lookup = listOf("LINE", "ITEM", "BYITEM", "QTY");
    options.engine_options.push_back(
        engine::WithLookups([this](std::string_view owner) -> std::shared_ptr<const app::Hook> {
          // Reads lookup_ through `this` when called, so a test can later ask the same object what
          // it saw. Owners other than ORDER get null and keep their declared lists.
          return owner == "ORDER" ? lookup_ : nullptr;
        }));
    // Drops the old client before bed_ is replaced, so that no client outlives the bed it was
    // connected to.
    client_.reset();
    bed_ = webtest::Bed::Build(std::move(options)).value();
    bed_->SetBehavior("ORDER", hooks_);
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());

    fields_->valid = byText;
    // C1 has neither CITY nor STATUS, which keeps it out of the active customers; C2 and C3 differ
    // in city, so a pick can be told from the value already there.
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Ann")}}));
    for (const auto& [no, city] : {std::pair{"C2", "Oslo"}, std::pair{"C3", "Rome"}}) {
      ASSERT_TRUE(bed_->engine.Insert(
          "CUSTOMER", {{"CUSTNO", Text(no)}, {"CITY", Text(city)}, {"STATUS", Text("A")}}));
    }
  }

  // Order A1 in entry, its CUSTNO active.
  std::string atCustomer() {
    // The jump is needed because a pinned Help read is refused unless its field is the active one.
    // It also leaves last_ with the revision and serial that pin and select use next.
    order("A1");
    const std::string d = open("ORDER", R"(["A1"])");
    EXPECT_TRUE(begin(d).starts_with("200 "));
    EXPECT_TRUE(act(d, {{"action", "jump"}, {"field", "CUSTNO"}}).starts_with("200 "));
    return d;
  }
  // Leaves CUSTNO with `text`.
  void type(const std::string& d, const std::string& text) {
    ASSERT_TRUE(act(d, {{"action", "input"}, {"text", text}}).starts_with("200 ")) << text;
  }

  // The query that pins a Help read to `last_`.
  std::string pin(const std::string& d) {
    // Valid until the form next moves: a further step changes the serial, so the query must be
    // built again from the new last_. line_revision goes last, which lets a test cut it off the
    // end.
    std::string q = fmt::format("draft={}&revision={}&serial={}", d,
                                last_["draft"]["revision"].get<std::int64_t>(),
                                last_["entry"]["serial"].get<std::int64_t>());
    if (last_.contains("line")) {
      q += fmt::format("&line_revision={}", last_["line"]["draft"]["revision"].get<std::int64_t>());
    }
    return q;
  }
  // The answer is not passed to keep, so reading Help leaves the revision and serial in last_ for
  // the selection that follows.
  std::string help(const std::string& path, const std::string& query = "") {
    return get("/api/help/" + path + (query.empty() ? "" : "?" + query));
  }
  // A selection built on `last_`.
  std::string select(const std::string& d, json body) {
    // Overwrites any revision and serial in `body`, so a test of a stale serial has to post its
    // own JSON. line_revision is overwritten just when a row is open; without one, a value given
    // by the test goes through.
    body["revision"] = last_["draft"]["revision"];
    body["serial"] = last_["entry"]["serial"];
    if (last_.contains("line")) body["line_revision"] = last_["line"]["draft"]["revision"];
    // Refused selections also pass through keep, and the loops below build their next body on
    // last_ straight after one.
    return keep(post("/api/entry/" + d + "/select", body.dump()));
  }
  // The rows' values of `field` on a Help page.
  static std::vector<std::string> listed(const json& page, const std::string& field) {
    std::vector<std::string> out;
    // Expects text in `field` of each row, since a null would not convert to a string.
    for (const json& row : page["rows"]) out.push_back(row["values"][field]);
    return out;
  }
  // Asks the server instead of last_, so a test can show that refused requests left the entry
  // itself unmoved.
  std::int64_t serial(const std::string& d) {
    return ok(get("/api/entry/" + d))["entry"]["serial"];
  }

  std::shared_ptr<seenLookup> lookup_ = std::make_shared<seenLookup>();
};

TEST_F(HelpRoutesTest, AFieldsHelpIsReadFromItsQuery) {
  const std::string column = R"(400 {"error":"bad Help column"})";
  const std::string cursor = R"(400 {"error":"bad Help cursor"})";
  const std::string none = R"(404 {"error":"This field has no Help list."})";
  // Reads without a draft, so just path and query decide. CITY's list has one column: 0 is the
  // sole number in range, and -1 and 1 are refused. `at` counts for a position relative to a row:
  // the broken JSON "[" passes with first and last, while an empty array after "after" is a bad
  // cursor.
  struct Case {
    std::string path;
    std::string query;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"CUSTOMER/CITY", "", "200 "},
      {"CUSTOMER/CITY", "column=auto&text=R", "200 "},
      {"CUSTOMER/CITY", "column=-1", column},
      {"CUSTOMER/CITY", "column=1", column},
      {"CUSTOMER/CITY", "column=auto&from=after&at=%5B%5D",
       R"(400 {"error":"automatic Help column is initial only"})"},
      {"CUSTOMER/CITY", "column=auto&from=last", "422 "},
      {"CUSTOMER/CITY", "from=first&at=%5B", "200 "},
      {"CUSTOMER/CITY", "from=last&at=%5B", "200 "},
      {"CUSTOMER/CITY", "from=sideways", R"(400 {"error":"bad Help position"})"},
      {"CUSTOMER/CITY", "from=after&at=%5B%5D", cursor},
      // Null cursor values reach the engine, which finds no such row.
      {"CUSTOMER/CITY", "from=after&at=%5Bnull,null%5D",
       R"(404 {"error":"That record no longer exists."})"},
      {"CUSTOMER/NAME", "", none},
      {"CUSTOMER/NOSUCH", "", none},
      {"NOSUCH/CITY", "", none},
      // An entity the web API does not expose lists nothing, whatever its
      // fields declare.
      {"SECRET/CODE", "", none},
      {"RATE/NAME", "from=after&at=%5B%22A%22%5D", R"(404 {"error":"unknown entity SECRET"})"},
      {"ORDER/CUSTNO", "", R"(400 {"error":"Custom Help requires the current form scope."})"},
  };
  for (const Case& c : cases) {
    // Comparing as many characters as `want` has lets "200 " check the status alone, while a full
    // body checks the message too.
    const std::string got = help(c.path, c.query);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.path << "?" << c.query << " " << got;
  }

  // With one column to choose from, auto settles on column 0, and the page reports the number it
  // settled on.
  const json page = ok(help("CUSTOMER/CITY", "column=auto"));
  EXPECT_EQ(page["column"], 0);
  EXPECT_TRUE(page["distinct"]);
  EXPECT_FALSE(page["can_zoom"]);
  ASSERT_FALSE(page["rows"].empty());
  // A distinct row stands for a value that several records may share, so it carries no record
  // identity.
  for (const json& row : page["rows"]) EXPECT_EQ(row["id"], nullptr) << row;
  // A page after a row of the first one.
  const json& at = page["rows"][0]["cursor"];
  // Escapes the quotes and brackets of the JSON cursor for use in a URL: ["A"] becomes
  // %5B%22A%22%5D.
  std::string escaped;
  for (const char c : at.dump())
    escaped += c == '"' ? "%22" : c == '[' ? "%5B" : c == ']' ? "%5D" : std::string(1, c);
  EXPECT_TRUE(help("CUSTOMER/CITY", "from=after&at=" + escaped).starts_with("200 "));
}

TEST_F(HelpRoutesTest, ALookupWithoutColumnsRefusesEveryColumnButAuto) {
  // The server is asked directly with a definition made here, as the bed's dictionary has no such
  // field. An empty query is refused just like column=0, there being no column 0 to start from;
  // auto names no column and passes.
  const dict::Field def{.name = "X", .lookup = dict::Lookup{.entity = "CUSTOMER", .columns = {}}};
  for (const auto& [query, ok] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"column=0", false}, {"column=-1", false}, {"column=auto", true}}) {
    const Result<engine::HelpRequest> req =
        webtest::Peer(*bed_->server).helpRequest(firstValues(query), "CUSTOMER", "X", def);
    EXPECT_EQ(bool(req), ok) << query;
  }
}

TEST_F(HelpRoutesTest, AHelpReadWithADraftIsPinnedToTheActiveField) {
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  const std::string active = R"(409 {"error":"Open Help for the active field."})";
  // The form is in entry but not yet on CUSTNO, so even a current revision and serial do not open
  // its Help.
  EXPECT_EQ(help("ORDER/CUSTNO", pin(d)), active);
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "CUSTNO"}}).starts_with("200 "));
  // Taken after the jump, since the jump moves the serial. The cases below then spoil one part of
  // this good query at a time.
  const std::string here = pin(d);
  const std::int64_t revision = last_["draft"]["revision"];
  const std::int64_t at = last_["entry"]["serial"];
  // The order of checks shows here. ORDNO, which has no list, gets 404 although it is not active
  // either, while CITY, which has one, gets the 409. An empty line_revision still counts as naming
  // a row, and none is open.
  struct Case {
    std::string path;
    std::string query;
    std::string want;
  } cases[] = {
      {"ORDER/CUSTNO", "draft=" + d,
       R"(400 {"error":"Current form revision and serial are required."})"},
      {"ORDER/CUSTNO", fmt::format("draft={}&revision={}&serial=x", d, revision),
       R"(400 {"error":"Current form revision and serial are required."})"},
      {"ORDER/CUSTNO", fmt::format("draft={}&revision={}&serial={}", d, revision, at - 1),
       R"(409 {"error":"The form moved or changed."})"},
      {"ORDER/CUSTNO",
       here + "&line_revision=", R"(409 {"error":"The child row was already closed."})"},
      {"ORDER/ORDNO", here, R"(404 {"error":"This field has no Help list."})"},
      {"CUSTOMER/CITY", here, active},
  };
  for (const Case& c : cases) EXPECT_EQ(help(c.path, c.query), c.want) << c.path << "?" << c.query;
  EXPECT_EQ(listed(ok(help("ORDER/CUSTNO", here)), "CUSTNO"),
            (std::vector<std::string>{"C2", "C3"}));

  // A pending question keeps Help shut; a pending lookup of the active
  // field opens it, and the custom Lookup sees the typed text.
  type(d, "ASK");
  ASSERT_TRUE(last_["entry"].contains("question"));
  EXPECT_EQ(help("ORDER/CUSTNO", pin(d)), active);
  // The answer resumes byText without a selection, which accepts the text and clears the question,
  // so that the next text can be typed.
  ASSERT_TRUE(act(d, {{"action", "answer"}, {"answer", {{"id", "sure"}, {"button", "yes"}}}})
                  .starts_with("200 "));
  type(d, "NEW");
  ASSERT_EQ(last_["entry"]["lookup"], "CUSTOMER");
  EXPECT_EQ(listed(ok(help("ORDER/CUSTNO", pin(d))), "CUSTNO"),
            (std::vector<std::string>{"C2", "C3"}));
  EXPECT_EQ(lookup_->Seen().back(), "NEW");

  // Nor does a finished entry offer Help.
  ASSERT_TRUE(select(d, {{"cancelled", true}}).starts_with("200 "));
  type(d, "C2");
  ASSERT_TRUE(act(d, {{"action", "save"}}).starts_with("200 "));
  ASSERT_TRUE(last_["entry"]["done"]);
  EXPECT_EQ(help("ORDER/CUSTNO", pin(d)), active);
}

TEST_F(HelpRoutesTest, ASelectionIsRefusedBeforeItChangesAnything) {
  const std::string d = atCustomer();
  const std::string required =
      R"(400 {"error":"revision, serial and selected value are required"})";
  const std::string cancel = R"(400 {"error":"Cancel only the active pending selection."})";
  // The first row is C2, so this version goes with the identity C2 used throughout the cases.
  const std::int64_t version = ok(help("ORDER/CUSTNO", pin(d)))["rows"][0]["version"];
  // From missing parts to wrong content. A cancel is refused because no lookup is pending yet. The
  // last two are well formed: version + 1 names a state the record is not in, and C3 is not what
  // row C2 returns.
  struct Case {
    json body;
    std::string want;
  } cases[] = {
      {json::object(), required},
      {{{"id", json::array({"C2"})}, {"version", version}}, required},
      {{{"id", "C2"}, {"value", "C2"}}, required},
      {{{"cancelled", true}}, cancel},
      {{{"cancelled", true}, {"value", nullptr}}, cancel},
      {{{"line_revision", 0}, {"value", "C2"}},
       R"(409 {"error":"The child row was already closed."})"},
      {{{"value", "C2"}, {"id", json::array({"C2"})}},
       R"(400 {"error":"selection identity and version are required"})"},
      {{{"value", "C2"}, {"id", json::array()}, {"version", version}},
       R"(400 {"error":"selection identity and version are required"})"},
      {{{"value", 2}, {"id", json::array({"C2"})}, {"version", version}},
       R"(400 {"error":"selected value must be text or null"})"},
      {{{"value", "C2"}, {"id", json::array({"C2"})}, {"version", version + 1}}, "409 "},
      {{{"value", "C3"}, {"id", json::array({"C2"})}, {"version", version}}, "422 "},
  };
  const std::int64_t before = serial(d);
  for (const Case& c : cases) {
    const std::string got = select(d, c.body);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body << " " << got;
  }
  // Compared once after the loop: a single case that moved the entry would show here.
  EXPECT_EQ(serial(d), before);
  // Written out by hand, because select would replace the old serial with the current one.
  const json stale = {{"revision", last_["draft"]["revision"]},
                      {"serial", before - 1},
                      {"value", "C2"},
                      {"id", json::array({"C2"})},
                      {"version", version}};
  EXPECT_EQ(post("/api/entry/" + d + "/select", stale.dump()),
            R"(409 {"error":"The form moved or changed."})");

  // A pending question is no Help list to choose from.
  type(d, "ASK");
  // Identity, version and value are all good here; the open question alone makes the difference.
  EXPECT_EQ(select(d, {{"value", "C2"}, {"id", json::array({"C2"})}, {"version", version}}),
            R"(409 {"error":"Select Help for the active field first."})");
}

TEST_F(HelpRoutesTest, AChosenRowIsOneEntryStep) {
  const std::string d = atCustomer();
  const json page = ok(help("ORDER/CUSTNO", pin(d)));
  // Kept for the whole test. Its version is right for the first two picks and out of date once C3
  // is deleted.
  const json c3 = page["rows"][1];
  ASSERT_EQ(c3["values"]["CUSTNO"], "C3");
  const std::int64_t before = last_["entry"]["serial"];
  ASSERT_TRUE(select(d, {{"value", "C3"}, {"id", c3["id"]}, {"version", c3["version"]}})
                  .starts_with("200 "))
      << last_.dump();
  // Value and validation count as one step: the serial goes up by exactly one, and CUSTNO stays
  // active.
  EXPECT_EQ(last_["entry"]["serial"], before + 1);
  EXPECT_EQ(last_["draft"]["values"]["CUSTNO"], "C3");
  EXPECT_EQ(last_["entry"]["active"], "CUSTNO");

  // A pick for a pending lookup answers it; a cancel gives it up.
  type(d, "NEW");
  ASSERT_EQ(last_["entry"]["lookup"], "CUSTOMER");
  // This time byText is resumed with the selection, and its patch puts C3 over the typed "NEW".
  ASSERT_TRUE(select(d, {{"value", "C3"}, {"id", c3["id"]}, {"version", c3["version"]}})
                  .starts_with("200 "))
      << last_.dump();
  EXPECT_EQ(last_["entry"]["lookup"], nullptr);
  EXPECT_EQ(last_["draft"]["values"]["CUSTNO"], "C3");
  type(d, "NEW");
  // A cancel must not name a record. With an identity it is refused and the lookup stays pending,
  // so the cancel with an empty array still has something to give up.
  EXPECT_EQ(select(d, {{"cancelled", true}, {"id", json::array({"C3"})}}),
            R"(400 {"error":"Cancel only the active pending selection."})");
  ASSERT_TRUE(select(d, {{"cancelled", true}, {"id", json::array()}}).starts_with("200 "));
  EXPECT_EQ(last_["entry"]["lookup"], nullptr);

  // A row deleted since the page was read is refused with the field's
  // problem, and the entry stays where it was.
  const std::string c3draft = open("CUSTOMER", R"(["C3"])");
  ASSERT_TRUE(post("/api/delete/" + c3draft, "").starts_with("200 "));
  const std::int64_t at = serial(d);
  const std::string gone =
      select(d, {{"value", "C3"}, {"id", c3["id"]}, {"version", c3["version"]}});
  EXPECT_TRUE(gone.starts_with("422 ")) << gone;
  EXPECT_NE(gone.find("That selection changed. Open Help and choose it again."), std::string::npos)
      << gone;
  EXPECT_EQ(serial(d), at);
}

TEST_F(HelpRoutesTest, ARowsHelpChoosesForTheOpenRow) {
  const std::string d = atRows({"BOLT", "NUT"});
  // Inserted straight into the engine, so the row's Help can list a line that the open form did
  // not add itself.
  ASSERT_TRUE(bed_->engine.Insert(
      "LINE",
      {{"ORDNO", Text("A1")}, {"LINENO", Int(3)}, {"ITEM", Text("WASHER")}, {"QTY", Int(5)}}));
  // Opens the first row for entry; from here last_ has a "line" part, and pin and select add its
  // revision.
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(rowStep(d, {{"action", "jump"}, {"field", "QTY"}}).starts_with("200 "));
  ASSERT_EQ(last_["line"]["entry"]["active"], "QTY");
  std::string query = pin(d);
  // Cuts off the query's last parameter. With a row open, the revision and serial of the form are
  // not enough.
  EXPECT_EQ(help("LINE/QTY", query.substr(0, query.find("&line_revision"))),
            R"(409 {"error":"The child row moved or changed."})");
  const json page = ok(help("LINE/QTY", query));
  // Ordered by ITEM, hence the indexes 0 for BOLT and 2 for WASHER below.
  EXPECT_EQ(listed(page, "ITEM"), (std::vector<std::string>{"BOLT", "NUT", "WASHER"}));
  const json bolt = page["rows"][0];
  const json washer = page["rows"][2];

  // A line's identity has two parts, the second a number: "x" does not parse, and "A1" alone is
  // too short. The value is parsed as QTY, so "x" fails there as well.
  struct Case {
    json body;
    std::string want;
  } cases[] = {
      {{{"value", "5"}, {"id", washer["id"]}}, "400 {\"error\":\"selection identity"},
      {{{"value", "x"}, {"id", washer["id"]}, {"version", 1}},
       R"(400 {"error":"bad selected value"})"},
      {{{"value", "5"}, {"id", json::array({"A1", "x"})}, {"version", 1}},
       R"(400 {"error":"bad selection identity"})"},
      {{{"value", "5"}, {"id", json::array({"A1"})}, {"version", 1}},
       R"(400 {"error":"selection identity and version are required"})"},
  };
  for (const Case& c : cases) {
    const std::string got = select(d, c.body);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body;
  }
  // Made by hand because select would add line_revision, the one part meant to be absent.
  const json no_row = {{"revision", last_["draft"]["revision"]},
                       {"serial", last_["entry"]["serial"]},
                       {"value", "5"},
                       {"id", washer["id"]},
                       {"version", washer["version"]}};
  EXPECT_EQ(post("/api/entry/" + d + "/select", no_row.dump()),
            R"(409 {"error":"The child row moved or changed."})");

  const std::int64_t before = last_["entry"]["serial"];
  ASSERT_TRUE(select(d, {{"value", "5"}, {"id", washer["id"]}, {"version", washer["version"]}})
                  .starts_with("200 "))
      << last_.dump();
  // A pick in a row moves the serial of the form's entry, again by one, while the value lands in
  // the row's own draft.
  EXPECT_EQ(last_["entry"]["serial"], before + 1);
  EXPECT_EQ(last_["line"]["draft"]["values"]["QTY"], "5");
  EXPECT_EQ(last_["line"]["entry"]["active"], "QTY");

  // A row whose returned value is null assigns the empty text.
  ASSERT_TRUE(select(d, {{"value", nullptr}, {"id", bolt["id"]}, {"version", bolt["version"]}})
                  .starts_with("200 "))
      << last_.dump();
  // QTY is a number, so after the null pick its text in the draft is "0".
  EXPECT_EQ(last_["line"]["draft"]["values"]["QTY"], "0");
}

TEST_F(HelpRoutesTest, ADistinctListIsChosenFromWithoutIdentity) {
  const std::string d = open("CUSTOMER", R"(["C2"])");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "CITY"}}).starts_with("200 "));
  const json page = ok(help("CUSTOMER/CITY", pin(d)));
  EXPECT_TRUE(page["distinct"]);
  // The mirror of a record list: there identity and version are required, here an identity is
  // refused and the value alone is enough. C2 starts in Oslo, so Rome shows that the pick took
  // effect.
  EXPECT_EQ(select(d, {{"value", "Rome"}, {"id", json::array({"C3"})}}),
            R"(400 {"error":"distinct selection has no record identity"})");
  ASSERT_TRUE(select(d, {{"value", "Rome"}}).starts_with("200 ")) << last_.dump();
  EXPECT_EQ(last_["draft"]["values"]["CITY"], "Rome");
}

}  // namespace
}  // namespace tessaly::web
