/*
 * Checks the pages that Help builds: row limits, refusals, rights, titles, the choice of search
 * column, search fields, and paging in both directions. A test edits a Builder, makes a bed from
 * it with seeded people and then sends a HelpRequest, usually made by request(). The counting
 * store reports selects, snapshots begun and snapshots left open, and its tamper hook can alter a
 * page before the engine sees it. Distinct lists have their own test class, because their cost in
 * reads is checked along with their content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

using enginetest::Builder;
using enginetest::FormField;
using enginetest::HelpBed;
using enginetest::HelpBuilder;
using enginetest::HelpPeer;
using enginetest::Int;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const Context kCtx = Context::Background();
const auth::Principal kUser = enginetest::User("u");

// Column counts from 0, and -1 leaves the choice of column to the engine. The default position
// reads the first page, and At stays empty, so a test that resumes from a cursor must set it.
HelpRequest request(int column, std::string text = {}, store::Position from = {},
                    std::int64_t limit = 25) {
  return {.Entity = "FORM",
          .Field = "WHO",
          .Column = column,
          .Text = std::move(text),
          .From = from,
          .At = {},
          .Limit = limit};
}

// Returns a reference into the builder, so assigning through it edits the declaration the bed is
// later made from. WHO must already have a lookup.
dict::Lookup& who(Builder& b) { return *FormField(b.dictionary, "WHO").lookup; }

// Two columns: the names (returned) and the cities.
Builder namesAndCities() {
  Builder b = HelpBuilder();
  who(b).columns = {{.field = "NAME", .key = "BYNAME"}, {.field = "CITY", .key = "BYCITY"}};
  return b;
}

// FORM.SIZE looks up PEOPLE.SIZE, searched by size or by `second`.
Builder sizes(dict::LookupColumn second) {
  Builder b = HelpBuilder();
  // SIZE has no lookup in the plain builder, which other tests rely on for their refusals, so it
  // is added here.
  FormField(b.dictionary, "SIZE").lookup =
      dict::Lookup{.entity = "PEOPLE",
                   .columns = {{.field = "SIZE", .key = "BYSIZE"}, second},
                   .returns = "SIZE"};
  return b;
}

// A city left out becomes empty text, not null. The distinct tests need both and write the null
// row by hand.
record::ValueMap person(std::string name, std::string city = {}) {
  return {{"NAME", Text(name)}, {"CITY", Text(city)}};
}

TEST(HelpTest, LimitsAreHeldToOneToFifty) {
  std::vector<std::string> names;
  // Sixty rows are more than the cap of 50, so HasNext holds for both limits. Zero padding keeps
  // the names in number order when sorted as text.
  for (int i = 0; i < 60; ++i) names.push_back(fmt::format("N{:02d}", i));
  HelpBed bed = enginetest::NamesBed(HelpBuilder(), names);
  // A limit of 0 is raised to 1 and one of 80 is cut to 50, and neither is refused.
  for (auto [limit, rows] : std::vector<std::pair<std::int64_t, std::size_t>>{{0, 1}, {80, 50}}) {
    SCOPED_TRACE(limit);
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, request(0, {}, {}, limit));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Page.Rows.size(), rows);
    EXPECT_TRUE(page->Page.HasNext);
  }
  EXPECT_EQ(bed.counting->open(), 0);
}

TEST(HelpTest, RefusesWithItsText) {
  struct test {
    std::string name;
    HelpRequest request;
    std::string want;
  };
  // The automatic column is accepted for a first page alone. A cursor belongs to one key's order,
  // so it cannot be combined with a column still to be chosen.
  HelpRequest cursor = request(-1);
  cursor.At = {Text("SMITH"), Int(1)};
  HelpRequest unknown = request(0);
  unknown.Entity = "NOPE";
  HelpRequest plain = request(0);
  plain.Field = "SIZE";
  const std::string no_help =
      "store: unknown entity, field, statement or sequence: field has no Help";
  // WHO has a single column here, so column 1 is already past the last. Of the negative numbers -1
  // has a meaning, and -2 is refused.
  const std::vector<test> tests = {
      {"automatic from the last page", request(-1, {}, store::Position::Last),
       "engine: invalid input: automatic Help column is initial only"},
      {"automatic with a cursor", cursor,
       "engine: invalid input: automatic Help column is initial only"},
      {"column past the last", request(1), "engine: invalid input: invalid Help column"},
      {"negative column", request(-2), "engine: invalid input: invalid Help column"},
      {"position past Before", request(0, {}, store::Position{5}),
       "engine: invalid input: invalid Help position"},
      {"unknown entity", unknown, no_help},
      {"field without Help", plain, no_help},
  };
  HelpBed bed = enginetest::NamesBed(HelpBuilder(), {"SMITH"});
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, t.request);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), t.want);
  }
  // Each of these requests is refused before a snapshot is begun.
  EXPECT_EQ(bed.counting->begun(), 0);
}

TEST(HelpTest, AsksTheViewRights) {
  struct test {
    std::string entity;
    std::string field;
    std::string want;
  };
  // The request searches by column 0, the names, yet denying CITY still refuses it, because the
  // right to view is needed for each listed column. An empty field stands for the entity itself.
  const std::vector<test> tests = {
      {"FORM", "", "engine: not allowed: view FORM"},
      {"FORM", "WHO", "engine: not allowed: view FORM.WHO"},
      {"PEOPLE", "CITY", "engine: not allowed: view PEOPLE.CITY"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.want);
    Builder b = namesAndCities();
    b.authorizer->Deny("u", "view", t.entity, t.field);
    HelpBed bed = enginetest::NamesBed(b, {"SMITH"});
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, request(0));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), t.want);
  }
}

TEST(HelpTest, TitlesFallBack) {
  struct test {
    std::string name;
    std::function<void(Builder&)> change;
    std::string title;
    std::vector<std::string> columns;
  };
  // The page title falls back from the lookup's title to the field's label and then to the field's
  // name. Column titles do the same on the looked-up entity: NAME shows its label "Name", while
  // CITY shows its bare name.
  const std::vector<test> tests = {
      {"declared",
       [](Builder& b) {
         who(b).title = "People";
         who(b).columns[1].title = "Town";
       },
       "People",
       {"Name", "Town"}},
      {"the field's label", [](Builder&) {}, "Who", {"Name", "CITY"}},
      {"the field's name",
       [](Builder& b) { FormField(b.dictionary, "WHO").label.clear(); },
       "WHO",
       {"Name", "CITY"}},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Builder b = namesAndCities();
    t.change(b);
    HelpBed bed = enginetest::NamesBed(b, {"SMITH"});
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, request(0));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Title, t.title);
    std::vector<std::string> titles;
    for (const dict::LookupColumn& column : page->Columns) titles.push_back(column.title);
    EXPECT_THAT(titles, ElementsAreArray(t.columns));
    EXPECT_EQ(page->Returns, "NAME");
    EXPECT_FALSE(page->Allow);
    EXPECT_FALSE(page->Distinct);
  }
}

TEST(HelpTest, AutomaticColumn) {
  struct test {
    std::string name;
    Builder builder;
    HelpRequest request;
    int column;
    std::vector<std::string> names;
    // Hides every row of selects in this key.
    std::string empty_key = {};
  };
  // Puts the returned field second, so that the expected column 1 cannot be reached by simply
  // taking the first.
  Builder returned_second = namesAndCities();
  who(returned_second).columns = {{.field = "CITY", .key = "BYCITY"},
                                  {.field = "NAME", .key = "BYNAME"}};
  // SMI is not a number, so SIZE's own column cannot take it and the search falls to the other
  // one.
  HelpRequest by_size = request(-1, "SMI");
  by_size.Field = "SIZE";
  // SMX shares two letters with both SMITH and SMYRNA, a tie that the returned column wins. SMY
  // shares three with SMYRNA, so the cities win and the rows come in city order, SMITH of SMYRNA
  // before ALAN of TROY. In the last case the names page is emptied, and the cities take over.
  const std::vector<test> tests = {
      {"without text the returned column alone",
       returned_second,
       request(-1),
       1,
       {"ALAN", "SMITH"}},
      {"only the second column takes the text",
       sizes({.field = "NAME", .key = "BYNAME"}),
       by_size,
       1,
       {"SMITH"}},
      {"equal scores keep the returned column",
       namesAndCities(),
       request(-1, "SMX"),
       0,
       {"ALAN", "SMITH"}},
      {"a higher score wins", namesAndCities(), request(-1, "SMY"), 1, {"SMITH", "ALAN"}},
      {"an empty best page is beaten",
       namesAndCities(),
       request(-1, "Q"),
       1,
       {"SMITH", "ALAN"},
       "BYNAME"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    HelpBed bed =
        enginetest::PeopleBed(t.builder, {person("SMITH", "SMYRNA"), person("ALAN", "TROY")});
    // Runs on the result of each select and blanks those made under the chosen key.
    bed.counting->tamper = [&](const store::Select& select, store::Page& page) {
      if (select.Key == t.empty_key) page = {};
    };
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, t.request);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Column, t.column);
    EXPECT_THAT(enginetest::Column(page->Page, "NAME"), ElementsAreArray(t.names));
    // Without text there is nothing to compare, so one select on the returned column is enough.
    if (t.request.Text.empty()) {
      EXPECT_EQ(bed.counting->reads().selects, 1);
    }
    // However many columns are tried, they share one snapshot, so their pages are compared on the
    // same data.
    EXPECT_EQ(bed.counting->begun(), 1);
    EXPECT_EQ(bed.counting->open(), 0);
  }
}

TEST(HelpTest, TypedTextNoColumnTakes) {
  struct test {
    std::string name;
    Builder builder;
    int column;
    std::string typed;
    std::string refusal;
  };
  // With the automatic column neither SIZE nor BORN takes "abc", and the refusal reported is the
  // one about integers, the same as when column 0 is asked for by number. In the last case the
  // picture 99 turns down letters in a text column.
  const std::vector<test> tests = {
      {"automatic", sizes({.field = "BORN", .key = "BYBORN"}), -1, "abc", "is not a valid integer"},
      {"one column", sizes({.field = "BORN", .key = "BYBORN"}), 0, "abc", "is not a valid integer"},
      {"refused by the picture", sizes({.field = "NAME", .key = "BYNAME", .picture = "99"}), 1,
       "ab", ""},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    HelpBed bed = enginetest::NamesBed(t.builder, {"SMITH"});
    HelpRequest asked = request(t.column, t.typed);
    asked.Field = "SIZE";
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, asked);
    ASSERT_FALSE(page);
    // The error answers to both the general input kind and the narrower locator kind, so a caller
    // can test for either.
    EXPECT_TRUE(page.error().Is(ErrInput));
    EXPECT_TRUE(page.error().Is(errHelpLocator));
    EXPECT_THAT(page.error().message(),
                ::testing::StartsWith("engine: invalid input\nengine: invalid Help locator\n"));
    // The picture case gives no expected refusal, so its message is checked by its opening lines
    // alone.
    if (!t.refusal.empty()) {
      EXPECT_EQ(page.error().message(),
                "engine: invalid input\nengine: invalid Help locator\n" + t.refusal);
    }
    EXPECT_EQ(bed.counting->open(), 0);
  }
}

TEST(HelpTest, SearchFields) {
  // KIND is a listed, required COMBOBOX; its search field is a plain text.
  Builder b = HelpBuilder();
  for (dict::Entity& entity : b.dictionary.entities) {
    for (dict::Field& field : entity.fields) {
      if (entity.name != "PEOPLE" || field.name != "KIND") continue;
      field.items = {{.value = "A", .label = "Active"}, {.value = "B", .label = "Blocked"}};
      field.picture = "@K COMBOBOX";
      field.required = true;
    }
  }
  // NAME has a picture on the column itself, which wins over the hook's "@R" in the second case.
  // KIND has none, so it depends on the hook or on its own declaration.
  who(b).columns = {{.field = "NAME", .key = "BYNAME", .picture = "@!"},
                    {.field = "KIND", .key = "KINDNAME"}};
  struct test {
    std::string name;
    std::map<std::string, std::string> hook;  // pictures by field
    std::vector<std::string> want;
  };
  const std::vector<test> tests = {
      {"declared COMBOBOX dropped", {}, {"@!", ""}},
      {"the hook's picture", {{"NAME", "@R"}, {"KIND", "!"}}, {"@!", "!"}},
      {"the hook's COMBOBOX dropped", {{"KIND", "COMBOBOX"}}, {"@!", ""}},
  };
  HelpBed bed = enginetest::NamesBed(b, {"SMITH"});
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    // Stays null for the case without a hook, which also shows that Help works without one.
    std::shared_ptr<enginetest::FieldEntryFake> pictures;
    if (!t.hook.empty()) {
      pictures = std::make_shared<enginetest::FieldEntryFake>();
      pictures->pictures = t.hook;
    }
    Result<HelpPage> page = bed.engine->HelpWithBehavior(kCtx, kUser, request(1), pictures);
    ASSERT_TRUE(page) << page.error().message();
    if (pictures != nullptr) {
      std::vector<enginetest::FieldEntryFake::Call> asked = pictures->CallsOf("Picture");
      ASSERT_FALSE(asked.empty());
      // The hook must be asked on behalf of the user who opened Help, and with a reader at hand.
      EXPECT_EQ(asked.back().session.Principal.user_id, "u");
      EXPECT_NE(asked.back().reader, nullptr);
    }
    std::vector<std::string> got;
    for (const dict::Field& field : page->SearchFields) {
      got.push_back(field.picture);
      // A search field takes part of a value, so the value list and the required mark of the
      // declared field must not carry over.
      EXPECT_TRUE(field.items.empty());
      EXPECT_FALSE(field.required);
    }
    EXPECT_THAT(got, ElementsAreArray(t.want));
  }

  // Only the dialog and report prompt paths can hand over such a column.
  dict::Field field = *bed.engine->Field("FORM", "WHO");
  field.lookup->columns[0].picture = "COMBOBOX";
  // A COMBOBOX from the declared field or the hook is quietly dropped, but one written on the
  // lookup column itself is an error.
  Result<HelpPage> page = HelpPeer::readHelp(*bed.engine, kCtx, kUser, request(0), field);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "engine: invalid input: Help search PICTURE cannot be COMBOBOX");
}

TEST(HelpTest, RowsHideWhatTheUserMayNotView) {
  Builder b = HelpBuilder();
  // NOTE is not a column of the lookup, so denying it does not refuse the page. It must be missing
  // from the rows instead.
  b.authorizer->Deny("u", "view", "PEOPLE", "NOTE");
  HelpBed bed = enginetest::NamesBed(b, {"ALAN", "SMITH"});
  // A store that sends more than it was asked for.
  bed.counting->tamper = [](const store::Select&, store::Page& page) {
    for (record::Record& row : page.Rows) row.Values->insert_or_assign("NOTE", Text("secret"));
  };
  // Covers a plain page, a page positioned by typed text and a page with an automatic column,
  // since each has to strip the rows.
  for (const HelpRequest& asked : {request(0), request(0, "SMI"), request(-1, "S")}) {
    Result<HelpPage> page = bed.engine->Help(kCtx, kUser, asked);
    ASSERT_TRUE(page) << page.error().message();
    // Without a row the loop below would check nothing and still pass.
    ASSERT_FALSE(page->Page.Rows.empty());
    for (const record::Record& row : page->Page.Rows) {
      EXPECT_FALSE(row.Values->contains("NOTE"));
      EXPECT_TRUE(row.Values->contains("NAME"));
    }
  }
}

TEST(HelpTest, PagesFromTheEnd) {
  HelpBed bed = enginetest::NamesBed(HelpBuilder(), {"ALAN", "BOB", "CARL"});
  // Two of three names are asked for from the end, and they come back in ascending order, BOB
  // before CARL.
  Result<HelpPage> last = bed.engine->Help(kCtx, kUser, request(0, {}, store::Position::Last, 2));
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_THAT(enginetest::Column(last->Page, "NAME"), ElementsAre("BOB", "CARL"));
  // On the last page the selection starts at the bottom row, index 1 of two, while later pages
  // start at 0.
  EXPECT_EQ(last->Selected, 1);

  // Typed text is ignored away from the first page.
  HelpRequest after = request(0, "CARL", store::Position::After, 1);
  // Cursors run in step with the rows, so the front one is BOB's, and the page after it starts
  // with CARL.
  after.At = last->Page.Cursors.front();
  Result<HelpPage> next = bed.engine->Help(kCtx, kUser, after);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_THAT(enginetest::Column(next->Page, "NAME"), ElementsAre("CARL"));
  EXPECT_FALSE(next->Positioned);
  EXPECT_EQ(next->Selected, 0);

  HelpBed empty = enginetest::NamesBed(HelpBuilder(), {});
  Result<HelpPage> none = empty.engine->Help(kCtx, kUser, request(0, {}, store::Position::Last));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Page.Rows.empty());
  // An empty last page must give 0 and not the -1 that counting back from no rows would give.
  EXPECT_EQ(none->Selected, 0);
}

// CITY as a distinct list: ""/null never, AARAU, BERN three times, CHUR,
// ZUG twice.
class DistinctHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder b = HelpBuilder();
    // Replaces the whole lookup, so nothing of the builder's own WHO list remains, and no bound
    // narrows the cities.
    who(b) = dict::Lookup{.entity = "PEOPLE",
                          .columns = {{.field = "CITY", .key = "BYCITY"}},
                          .returns = "CITY",
                          .distinct = true};
    std::vector<record::ValueMap> rows;
    // The cities are seeded out of order, with repeats spread apart, so the sorted result must
    // come from the key and not from the order of insertion.
    for (const char* city : {"BERN", "", "ZUG", "AARAU", "BERN", "CHUR", "BERN", "ZUG"}) {
      rows.push_back(person("P", city));
    }
    // A null city, next to the empty one above, since a distinct list has to leave out both.
    rows.push_back({{"NAME", Text("P")}, {"CITY", value::Null(value::Text)}});
    bed_ = enginetest::PeopleBed(b, rows);
  }

  // A page and the reads it cost.
  std::pair<HelpPage, int> page(store::Position from, store::Cursor at = {}) {
    // Clears the counts first, so the number returned is the cost of this one page.
    bed_.counting->Forget();
    // A page holds two values, a size on which the read counts in the tests depend.
    HelpRequest asked = request(0, {}, from, 2);
    asked.At = std::move(at);
    Result<HelpPage> got = bed_.engine->Help(kCtx, kUser, asked);
    EXPECT_TRUE(got) << got.error().message();
    EXPECT_EQ(bed_.counting->open(), 0);
    // A failed request has been reported above. An empty page stands in for it, so the test goes
    // on without touching a missing result.
    return {got.value_or(HelpPage{}), bed_.counting->reads().selects};
  }

  HelpBed bed_;
};

TEST_F(DistinctHelpTest, EachValueOnceInKeyOrderBothWays) {
  // Two reads per value gathered (one more than a page), the neighbour
  // probe, and one to resume: never a read per row of a run.
  auto [first, first_reads] = page(store::Position::First);
  EXPECT_THAT(enginetest::Column(first.Page, "CITY"), ElementsAre("AARAU", "BERN"));
  EXPECT_FALSE(first.Page.HasPrevious);
  EXPECT_TRUE(first.Page.HasNext);
  // AARAU, BERN and CHUR are gathered, the third to learn that more follows. At two reads each
  // that is 6, and the probe for a previous value makes 7. Reading the BERN run row by row would
  // add to this.
  EXPECT_EQ(first_reads, 2 * 3 + 1);

  // From the first BERN record: the walk goes on after the whole run.
  auto [next, next_reads] = page(store::Position::After, first.Page.Cursors.back());
  EXPECT_THAT(enginetest::Column(next.Page, "CITY"), ElementsAre("CHUR", "ZUG"));
  EXPECT_TRUE(next.Page.HasPrevious);
  EXPECT_FALSE(next.Page.HasNext);
  // After BERN just two values remain, so the walk may stop early, and 8 is a ceiling rather than
  // an exact count.
  EXPECT_LE(next_reads, 2 * 3 + 1 + 1);

  auto [last, last_reads] = page(store::Position::Last);
  // The walk runs backwards from ZUG and gathers CHUR and BERN as well. BERN, the extra one, is
  // dropped from the page but tells that a previous page exists.
  EXPECT_THAT(enginetest::Column(last.Page, "CITY"), ElementsAre("CHUR", "ZUG"));
  EXPECT_TRUE(last.Page.HasPrevious);
  EXPECT_FALSE(last.Page.HasNext);
  EXPECT_EQ(last.Selected, 1);
  EXPECT_EQ(last_reads, 2 * 3 + 1);

  // Starting from CHUR, the walk backwards meets the BERN run from its other end and must still
  // list it once.
  auto [before, before_reads] = page(store::Position::Before, last.Page.Cursors.front());
  EXPECT_THAT(enginetest::Column(before.Page, "CITY"), ElementsAre("AARAU", "BERN"));
  EXPECT_FALSE(before.Page.HasPrevious);
  EXPECT_TRUE(before.Page.HasNext);
  EXPECT_LE(before_reads, 2 * 3 + 1 + 1);
}

TEST_F(DistinctHelpTest, CursorWithoutTheFieldIsRefused) {
  // The request asks for the page after a cursor but leaves At empty, so there is no city to
  // resume from.
  HelpRequest asked = request(0, {}, store::Position::After, 2);
  Result<HelpPage> got = bed_.engine->Help(kCtx, kUser, asked);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "engine: invalid input: bad Help cursor");
  // The refusal must not leave a snapshot open.
  EXPECT_EQ(bed_.counting->open(), 0);
}

}  // namespace
}  // namespace tessaly::engine
