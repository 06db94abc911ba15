/*
 * Runs the engine's searches over small tables that the tests fill themselves: a help page placed
 * by a locator, the help of a Search GET with its lookup hook, and Collect, which reads page after
 * page into one list. The bed counts the selects, the transactions begun and those still open.
 * With these counts a test can tell a refusal made before any read from one made after it, and can
 * see that nothing stays open. insertAll() resets the counts, so what is counted afterwards
 * belongs to the call under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::Column;
using enginetest::HelpBed;
using enginetest::Int;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const Context kCtx = Context::Background();
// The denials below are made for the name "u", so they apply to this user.
const auth::Principal kUser = enginetest::User("u");

// The limit of 3 is less than the five names of fiveNames(), so a page shows only part of the list
// and its place in the list can be checked.
store::Select people(std::string key, std::int64_t limit = 3) {
  store::Select s;
  s.Entity = "PEOPLE";
  s.Key = std::move(key);
  s.From = store::Position::First;
  s.Limit = limit;
  return s;
}

// A single equality condition without nested groups, used both as the caller's filter and as the
// answer of a hook.
store::Filter where(std::string field, value::Value v) {
  return {.All = true,
          .Conditions = {{.Field = std::move(field),
                          .Op = std::string(store::OpEqual),
                          .Value = std::move(v)}},
          .Groups = {}};
}

// Inserts `rows` into `entity` in one write transaction.
void insertAll(HelpBed& bed, std::string_view entity, const std::vector<record::ValueMap>& rows) {
  // Writes through the store and not through the engine, so no rights of the test user are
  // involved; the rows are stamped with the actor "setup" and the time of the bed's clock.
  std::unique_ptr<store::Tables> tables = store::NewTables(
      bed.db.get(), [&] { return store::Stamp{.Actor = "setup", .Now = bed.clock->Now()}; });
  Status done = tables->Transaction(kCtx, [&](const Context& ctx, store::Writer& w) -> Status {
    // The first insert that fails ends the loop, and its error comes out as the result of the
    // transaction.
    for (const record::ValueMap& row : rows) TY_TRY(w.Insert(ctx, entity, row));
    return {};
  });
  ASSERT_TRUE(done) << done.error().message();
  // Setup must not count: the tests compare exact numbers of selects and transactions.
  bed.counting->Forget();
}

// The names are in alphabetical order and each has its own first letter, so the order by name is
// the order of insertion and one letter is enough to find a row.
HelpBed fiveNames() {
  return enginetest::NamesBed(enginetest::HelpBuilder(), {"Anna", "Bert", "Carl", "Dora", "Emil"});
}

// A locator places the page by itself, so it cannot go with another position, and it needs a key
// whose field has the locator's kind and is among the fields read.
TEST(SearchHelpTest, RefusesALocatorThatCannotPositionThePage) {
  HelpBed bed = fiveNames();
  const value::Value name = Text("Carl");
  const value::Value null_text = value::Null(value::Text);
  const value::Value number = Int(3);
  struct test {
    std::string name;
    store::Select select;
    // Points at the locals above, which therefore have to outlive the table.
    const value::Value* locator;
    const ErrorKind& want;
  };
  store::Select after = people("BYNAME");
  after.From = store::Position::After;
  // A cursor is the key's value followed by the record's ID, here Anna with ID 1.
  after.At = {Text("Anna"), Int(1)};
  // Still reads from the first row; the cursor alone is enough for the refusal.
  store::Select anchored = people("BYNAME");
  anchored.At = {Text("Anna"), Int(1)};
  // An empty key asks for record order, which gives the locator no key field to be compared with.
  store::Select record_order = people("");
  record_order.Entity = "ORDER";
  // The page would carry CITY only, while the locator has to be compared with NAME.
  store::Select other_fields = people("BYNAME");
  other_fields.Fields = {"CITY"};
  const std::vector<test> tests = {
      {"after", after, &name, ErrInput},
      {"with a cursor", anchored, &name, ErrInput},
      {"null", people("BYNAME"), &null_text, ErrInput},
      {"record order", record_order, &name, store::ErrUnknown},
      {"unknown key", people("NOSUCH"), &name, store::ErrUnknown},
      {"wrong kind", people("BYNAME"), &number, ErrInput},
      {"key field not requested", other_fields, &name, ErrInput},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Result<HelpPage> page = bed.engine->SearchHelp(kCtx, kUser, t.select, t.locator);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().Is(t.want)) << page.error().message();
    // Each refusal comes before the first select, and the next line checks that no transaction is
    // left open by it.
    EXPECT_EQ(bed.counting->reads().selects, 0);
    EXPECT_EQ(bed.counting->open(), 0);
  }
  // The record-order key is a plain store error, nothing more.
  Result<HelpPage> page = bed.engine->SearchHelp(kCtx, kUser, record_order, &name);
  ASSERT_FALSE(page);
  // The whole text is compared: no entity or key name is appended to it.
  EXPECT_EQ(page.error().message(), "store: unknown entity, field, statement or sequence");
}

// With five names and pages of three, "Ca" is found and the page starts at Carl. For "Cz" only the
// C fits, so the page ends at Carl, and for "Zed" nothing fits and the page is the first one.
TEST(SearchHelpTest, PositionsAtTheLocator) {
  HelpBed bed = fiveNames();
  struct test {
    std::string locator;
    std::vector<std::string> rows;
    // An index into the rows of the page, not into the whole list: 2 is Carl in the page Anna,
    // Bert, Carl.
    std::int64_t selected;
    // False where a name begins with the whole locator, true for the two fallbacks.
    bool positioned;
  };
  const std::vector<test> tests = {
      {"Ca", {"Carl", "Dora", "Emil"}, 0, false},
      // No name begins "Cz": the page ends at the row that matches most.
      {"Cz", {"Anna", "Bert", "Carl"}, 2, true},
      // Not even the first letter: the list from its start.
      {"Zed", {"Anna", "Bert", "Carl"}, 0, true},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.locator);
    const value::Value locator = Text(t.locator);
    Result<HelpPage> page = bed.engine->SearchHelp(kCtx, kUser, people("BYNAME"), &locator);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_THAT(Column(page->Page, "NAME"), ElementsAreArray(t.rows));
    EXPECT_EQ(page->Selected, t.selected);
    EXPECT_EQ(page->Positioned, t.positioned);
  }
  EXPECT_EQ(bed.counting->open(), 0);

  // Without a locator the page is the store's, unchanged.
  Result<store::Page> plain = bed.engine->Search(kCtx, kUser, people("BYNAME", 2));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_THAT(Column(*plain, "NAME"), ElementsAre("Anna", "Bert"));
  // Two of the five names were read, so there is more to come.
  EXPECT_TRUE(plain->HasNext);
}

TEST(SearchHelpTest, RemovesFieldsTheUserMayNotView) {
  enginetest::Builder builder = enginetest::HelpBuilder();
  // Denies one field and leaves the entity and NAME visible, so the search by name still runs.
  builder.authorizer->Deny("u", "view", "PEOPLE", "CITY");
  HelpBed bed = enginetest::PeopleBed(builder, {{{"NAME", Text("Anna")}, {"CITY", Text("Rome")}}});
  Result<store::Page> page = bed.engine->Search(kCtx, kUser, people("BYNAME"));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Rows.size(), 1u);
  EXPECT_TRUE(page->Rows[0].Values->contains("NAME"));
  // The field is taken out of the row altogether, not left there with a blank value.
  EXPECT_FALSE(page->Rows[0].Values->contains("CITY"));

  // A key on a field the user may not view is refused before anything is
  // read.
  Result<store::Page> by_city = bed.engine->Search(kCtx, kUser, people("BYCITY"));
  ASSERT_FALSE(by_city);
  EXPECT_TRUE(by_city.error().Is(ErrDenied)) << by_city.error().message();
  // The one transaction is that of the first search; the refused search by city began none.
  EXPECT_EQ(bed.counting->begun(), 1);
}

// Customers C1..C3 of Rome, Oslo and Rome, searched through the Search
// GET "BYNO", whose Help keys are BYNO and BYNAME.
struct searchGETFixture {
  // `hook` and `bed` are members with initializers, so both exist before this body runs. Without
  // `hooked` the fake is never given to the engine and the declared lookup applies.
  explicit searchGETFixture(bool hooked) {
    enginetest::Builder b = enginetest::HelpBuilder();
    // Has to come before the bed is built, since the options are read from the builder.
    if (hooked) b.options.push_back(WithLookups(enginetest::HookFor("CUSTOMER", hook)));
    bed = enginetest::PeopleBed(b, {});
    insertAll(bed, "CUSTOMER",
              {{{"CUSTNO", Text("C1")}, {"NAME", Text("Ann")}, {"CITY", Text("Rome")}},
               {{"CUSTNO", Text("C2")}, {"NAME", Text("Bob")}, {"CITY", Text("Oslo")}},
               {{"CUSTNO", Text("C3")}, {"NAME", Text("Cid")}, {"CITY", Text("Rome")}}});
    session.ID = "s1";
    session.Principal = kUser;
  }

  // `origin` names the Search GET the help is opened from. The key of `select` may be another one,
  // as long as it is among the Help keys of that GET.
  Result<HelpPage> help(std::string origin, store::Select select,
                        const value::Value* locator = nullptr) {
    return bed.engine->SearchGETHelp(kCtx, session, origin, select, locator);
  }

  // Shared with the engine, so a test can set its answer after the bed is built and read
  // afterwards what it was asked.
  std::shared_ptr<enginetest::LookupFake> hook = std::make_shared<enginetest::LookupFake>();
  HelpBed bed;
  app::Session session;
};

// A limit of 10 is more than the three customers, so the rows that come back depend on the filters
// and not on paging.
store::Select customers(std::string key, std::optional<store::Filter> filter = std::nullopt) {
  store::Select s;
  s.Entity = "CUSTOMER";
  s.Key = std::move(key);
  s.Where = std::move(filter);
  s.From = store::Position::First;
  s.Limit = 10;
  return s;
}

TEST(SearchGETHelpTest, NeedsAHelpKeyOfTheSearchGET) {
  searchGETFixture f(false);
  struct test {
    std::string origin;
    std::string key;
  };
  // BYNAME is a Search GET of its own, without Help keys.
  for (const test& t :
       std::vector<test>{{"NOSUCH", "BYNO"}, {"BYNO", "BYPHONE"}, {"BYNAME", "BYNAME"}}) {
    SCOPED_TRACE(t.origin + " " + t.key);
    Result<HelpPage> page = f.help(t.origin, customers(t.key));
    ASSERT_FALSE(page);
    // All three pairs get the same bare message, which does not say whether the GET or the key was
    // wrong.
    EXPECT_EQ(page.error().message(), "engine: invalid input");
  }
  // The counterpart of the refused pairs: BYNAME is allowed here because BYNO lists it, though it
  // has no Help keys when it is the origin itself.
  Result<HelpPage> page = f.help("BYNO", customers("BYNAME"));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(Column(page->Page, "CUSTNO"), ElementsAre("C1", "C2", "C3"));

  // Searching by the Search GET's own key is a right of its own.
  f.bed.authorizer->Deny("u", "view", "CUSTOMER", "CUSTNO");
  page = f.help("BYNO", customers("BYNAME"));
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().Is(ErrDenied)) << page.error().message();
}

// The hook's Where is added to the caller's, never put in its place. CITY = Rome leaves C1 and C3;
// with NAME = Cid on top only C3 remains.
TEST(SearchGETHelpTest, AHookMayNarrowTheRowsByAWhere) {
  struct test {
    std::string name;
    app::LookupSpec spec;
    // UseDeclared travels as an error but does not fail the help: the hook's spec is dropped with
    // its Where, and both customers of Rome come back.
    std::optional<Error> err;
    std::vector<std::string> rows;
  };
  const std::vector<test> tests = {
      {"empty where", {}, std::nullopt, {"C1", "C3"}},
      {"where", {.Where = where("NAME", Text("Cid"))}, std::nullopt, {"C3"}},
      {"use declared",
       {.Where = where("NAME", Text("Cid"))},
       Error(app::UseDeclared),
       {"C1", "C3"}},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    searchGETFixture f(true);
    f.hook->spec = t.spec;
    f.hook->err = t.err;
    const value::Value locator = Text("C");
    Result<HelpPage> page =
        f.help("BYNO", customers("BYNO", where("CITY", Text("Rome"))), &locator);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_THAT(Column(page->Page, "CUSTNO"), ElementsAreArray(t.rows));
    EXPECT_EQ(f.hook->asked, 1);
    EXPECT_EQ(f.hook->seen_user, "u");
    EXPECT_EQ(f.hook->seen_field, "BYNO");
    ASSERT_TRUE(f.hook->seen_draft);
    EXPECT_EQ(f.hook->seen_draft->Entity, "$search.CUSTOMER");
    // The owner here is the user's name, not the session ID "s1".
    EXPECT_EQ(f.hook->seen_draft->Owner, "u");
    EXPECT_TRUE(record::IsTemporary(*f.hook->seen_draft));
    // The locator reaches the hook as the value of the field BYNO of a temporary draft.
    EXPECT_THAT(enginetest::Shown(f.hook->seen_draft->Values), ElementsAre("BYNO=C"));
  }
}

TEST(SearchGETHelpTest, AHookAnswerOfMoreThanAWhereIsRefused) {
  // Every row sets one member besides Where. Even CUSTOMER and BYNO, which repeat what the
  // caller's select already says, are refused.
  const std::vector<std::pair<std::string, app::LookupSpec>> tests = {
      {"entity", {.Entity = "CUSTOMER"}},
      {"key", {.Key = "BYNO"}},
      {"receive", {.Receive = {{"NAME", "NAME"}}}},
      {"commands", {.Commands = {"refresh"}}},
  };
  for (const auto& [name, spec] : tests) {
    SCOPED_TRACE(name);
    searchGETFixture f(true);
    f.hook->spec = spec;
    Result<HelpPage> page = f.help("BYNO", customers("BYNO"));
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().Is(ErrState));
    EXPECT_EQ(page.error().message(),
              "engine: the record is not in that state: Search Help supports Where only");
    // The hook's answer is checked before a transaction begins, so a refused one costs no read.
    EXPECT_EQ(f.bed.counting->begun(), 0);
  }
  searchGETFixture f(true);
  // An error other than UseDeclared ends the help and reaches the caller with its text unchanged.
  f.hook->err = Error::New("hook broke");
  Result<HelpPage> page = f.help("BYNO", customers("BYNO"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "hook broke");
}

TEST(CollectTest, ReadsEveryRowUpToTheMaximum) {
  HelpBed bed = enginetest::PeopleBed(enginetest::HelpBuilder(), {});
  // All names are equal, so only the ID tells the rows apart. Going from one page to the next then
  // works only if the cursor carries the ID too, or rows would be lost or repeated.
  std::vector<record::ValueMap> rows(1000, {{"NAME", Text("N")}});
  insertAll(bed, "PEOPLE", rows);

  // The caller's paging does not count.
  store::Select select = people("BYNAME");
  // With these three values kept, the read would start at the end and stop after three rows.
  select.From = store::Position::Last;
  select.At = {Text("N"), Int(7)};
  select.Limit = 3;
  Result<std::vector<record::Record>> all = bed.engine->Collect(kCtx, kUser, select, 1000);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 1000u);
  // The IDs count up from 1, so the last row shows that the order held across both pages.
  EXPECT_EQ(all->back().ID->front().String(), "1000");
  // 1000 rows in pages of 500 make two reads; a list exactly as long as the maximum needs no third
  // one.
  ASSERT_EQ(bed.counting->reads().selects, 2);
  const store::Select& first = bed.counting->reads().selected.front();
  EXPECT_EQ(first.From, store::Position::First);
  EXPECT_TRUE(first.At.empty());
  EXPECT_EQ(first.Limit, 500);

  // Makes 1001 rows, one over the maximum, and sets the counts back to zero.
  insertAll(bed, "PEOPLE", {{{"NAME", Text("N")}}});
  Result<std::vector<record::Record>> broad = bed.engine->Collect(kCtx, kUser, select, 1000);
  // Too many rows are an error and not a shortened list, so a caller cannot take part of the rows
  // for all of them.
  ASSERT_FALSE(broad);
  EXPECT_TRUE(broad.error().Is(store::ErrTooBroad));
  EXPECT_EQ(broad.error().message(),
            "store: search too broad; narrow the filter: more than 1000 rows; narrow the report");
  // Two full pages and the read that finds the row past 1000.
  EXPECT_EQ(bed.counting->reads().selects, 3);
  EXPECT_EQ(bed.counting->open(), 0);
}

TEST(CollectTest, AnEmptyPageThatPromisesMoreEndsTheRead) {
  HelpBed bed = enginetest::PeopleBed(enginetest::HelpBuilder(), {});
  // One row more than a page of 500, so Collect has to ask for a second page.
  insertAll(bed, "PEOPLE", std::vector<record::ValueMap>(501, {{"NAME", Text("N")}}));
  // Changes only the pages that follow a cursor. The first page stays as the store gave it.
  bed.counting->tamper = [](const store::Select& select, store::Page& page) {
    if (select.From != store::Position::After) return;
    page.Rows.clear();
    page.Cursors.clear();
    // With no rows and no cursors there is nothing to go on from, so a loop that followed HasNext
    // alone would not get any further.
    page.HasNext = true;
  };
  Result<std::vector<record::Record>> rows =
      bed.engine->Collect(kCtx, kUser, people("BYNAME"), 10000);
  ASSERT_TRUE(rows) << rows.error().message();
  // The 500 rows of the first page are returned as a success; the page without rows ends the loop
  // after the second select.
  EXPECT_EQ(rows->size(), 500u);
  EXPECT_EQ(bed.counting->reads().selects, 2);
}

TEST(CollectTest, RemovesFieldsTheUserMayNotView) {
  enginetest::Builder builder = enginetest::HelpBuilder();
  builder.authorizer->Deny("u", "view", "PEOPLE", "NOTE");
  HelpBed bed = enginetest::PeopleBed(builder, {{{"NAME", Text("A")}, {"NOTE", Text("x")}}});
  Result<std::vector<record::Record>> rows = bed.engine->Collect(kCtx, kUser, people("BYNAME"), 5);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // Collect hands out whole records, so the field has to be missing from them just as it is from a
  // page of Search.
  EXPECT_FALSE(rows->front().Values->contains("NOTE"));
  EXPECT_TRUE(rows->front().Values->contains("NAME"));
}

}  // namespace
}  // namespace tessaly::engine
