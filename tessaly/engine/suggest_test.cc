/*
 * Builds small engines from a changed Builder and checks how suggestions are bound and then read.
 * The binding tests compare the chosen search key, or the message with which the build was
 * refused. The reading tests mostly start from suggesting(), whose PEOPLE rows hold duplicates,
 * nulls and blanks, and call Engine::Suggestions directly or through suggest(), which also checks
 * that nothing stays open. Changes to dictionary or rights must be made on the Builder before the
 * bed is built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Builder;
using enginetest::FormField;
using enginetest::HelpBed;
using enginetest::HelpBuilder;
using enginetest::HelpPeer;
using enginetest::Int;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

const Context kCtx = Context::Background();
const auth::Principal kUser = enginetest::User("u");

// Returns a reference into the builder's own vector, so edits reach the dictionary; adding
// entities can invalidate it. The fallback after the recorded failure exists because a reference
// has to be returned.
dict::Entity& people(Builder& b) {
  for (dict::Entity& entity : b.dictionary.entities) {
    if (entity.name == "PEOPLE") return entity;
  }
  ADD_FAILURE() << "no PEOPLE";
  return b.dictionary.entities.front();
}

// Parts are left at their default direction, which suggestionKey needs to be ascending for the
// last one.
dict::SearchKey key(std::string name, std::vector<std::string> fields) {
  dict::SearchKey out{.name = std::move(name), .nulls = "last", .tie_breaker = {"ID"}};
  for (std::string& field : fields) out.parts.push_back({.field = std::move(field)});
  return out;
}

// The suggester names come out in map order, with "$" sorting before the letters. The field lists
// also hold fields without a lookup: the dialog has four fields but a single suggester. A dialog
// is found under its prefixed owner, not under plain "period".
TEST(BindSuggestTest, IndexesEveryOwner) {
  Result<HelpBed> bed = enginetest::BuildHelp(HelpBuilder());
  ASSERT_TRUE(bed) << bed.error().message();
  EXPECT_THAT(HelpPeer::suggesters(*bed->engine),
              ElementsAre("$dialog.period.CUSTNO", "CUSTOMER.CITY", "FORM.WHO", "ORDER.CUSTNO"));
  EXPECT_EQ(HelpPeer::suggesterKey(*bed->engine, "ORDER.CUSTNO"), "ACTIVENO");
  std::vector<std::string> dialog;
  for (const dict::Field& field : HelpPeer::lookupFields(*bed->engine, "$dialog.period")) {
    dialog.push_back(field.name);
  }
  EXPECT_THAT(dialog, ElementsAre("FROM", "TO", "CUSTNO", "KIND"));
  EXPECT_EQ(HelpPeer::lookupFields(*bed->engine, "FORM").size(), 5u);
  EXPECT_THAT(HelpPeer::lookupFields(*bed->engine, "period"), IsEmpty());
}

// Each case changes the dictionary so that binding FORM.WHO either picks a key or refuses the
// whole engine.
TEST(BindSuggestTest, KeyRule) {
  struct test {
    std::string name;
    std::function<void(Builder&)> change;
    std::string want;  // the key chosen, or the refusal
  };
  const std::vector<test> tests = {
      {"constrained fields in another order",
       [](Builder& b) {
         // The key has CITY before KIND while the lookup writes KIND first; the constraints are
         // matched as a set, so the key is accepted.
         people(b).search_keys.push_back(key("CKN", {"CITY", "KIND", "NAME"}));
         *FormField(b.dictionary, "WHO").lookup =
             dict::Lookup{.entity = "PEOPLE",
                          .columns = {{.field = "NAME", .key = "CKN"}},
                          .where = {{"KIND", "A"}, {"CITY", "BERN"}},
                          .returns = "NAME"};
       },
       "CKN"},
      {"a part too many after the constraints",
       [](Builder& b) {
         // Two constraints and the returned field make three parts; this key has four, so it is
         // refused although its first three would fit.
         people(b).search_keys.push_back(key("KCNS", {"KIND", "CITY", "NAME", "SIZE"}));
         *FormField(b.dictionary, "WHO").lookup =
             dict::Lookup{.entity = "PEOPLE",
                          .columns = {{.field = "NAME", .key = "KCNS"}},
                          .where = {{"KIND", "A"}, {"CITY", "BERN"}},
                          .returns = "NAME"};
       },
       "engine: FORM.WHO: suggestions need a search key on PEOPLE with parts [CITY KIND] then "
       "NAME"},
      {"a part too many without constraints",
       [](Builder& b) {
         // Without constraints the key must consist of the returned field alone, so two parts are
         // one too many.
         people(b).search_keys.push_back(key("NS", {"NAME", "SIZE"}));
         FormField(b.dictionary, "WHO").lookup->columns[0].key = "NS";
       },
       "engine: FORM.WHO: suggestions need a search key on PEOPLE with parts [] then NAME"},
      {"a constraint its field refuses",
       [](Builder& b) {
         *FormField(b.dictionary, "WHO").lookup =
             dict::Lookup{.entity = "PEOPLE",
                          .columns = {{.field = "NAME", .key = "KINDNAME"}},
                          .where = {{"KIND", "AB"}},
                          .returns = "NAME"};
       },
       "engine: invalid lookup constraint: longer than 1 characters"},
      {"a dialog's owner taken by an entity",
       [](Builder& b) {
         // Taking a copy first matters: people() refers into the very vector that push_back may
         // reallocate. The new name equals the dialog prefix plus "period", which is what
         // bindSuggest finds already taken.
         dict::Entity clash = people(b);
         clash.name = "$dialog.period";
         clash.table = "clash";
         b.dictionary.entities.push_back(clash);
       },
       "engine: reserved dialog namespace $dialog.period"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Builder b = HelpBuilder();
    t.change(b);
    Result<HelpBed> bed = enginetest::BuildHelp(b);
    // A case that expects a refusal but builds still fails, since its message cannot equal the
    // name of a key.
    if (!bed) {
      EXPECT_EQ(bed.error().message(), t.want);
      continue;
    }
    EXPECT_EQ(HelpPeer::suggesterKey(*bed->engine, "FORM.WHO"), t.want);
  }
}

// FORM.WHO suggests the names of KIND A.
HelpBed suggesting(std::function<void(Builder&)> change = {}) {
  Builder b = HelpBuilder();
  *FormField(b.dictionary, "WHO").lookup =
      dict::Lookup{.entity = "PEOPLE",
                   .columns = {{.field = "NAME", .key = "KINDNAME"}},
                   .where = {{"KIND", "A"}},
                   .returns = "NAME"};
  // SIZE and BORN have no constraint, so rows of KIND B count for them: JONES adds 30 to the sizes
  // but never shows among the names of WHO.
  FormField(b.dictionary, "SIZE").lookup = dict::Lookup{
      .entity = "PEOPLE", .columns = {{.field = "SIZE", .key = "BYSIZE"}}, .returns = "SIZE"};
  FormField(b.dictionary, "BORN").lookup = dict::Lookup{
      .entity = "PEOPLE", .columns = {{.field = "BORN", .key = "BYBORN"}}, .returns = "BORN"};
  // Runs after the lookups are set, so a case can override them. An empty function tests false and
  // leaves the builder alone.
  if (change) change(b);
  std::vector<record::ValueMap> rows;
  auto add = [&](std::string name, std::string kind, value::Value size, value::Value born) {
    rows.push_back({{"NAME", Text(name)}, {"KIND", Text(kind)}, {"SIZE", size}, {"BORN", born}});
  };
  const value::Value no_size = value::Null(value::Integer);
  const value::Value no_date = value::Null(value::Date);
  // Two equal rows, so SMITH and 20 must each come back once.
  add("SMITH", "A", Int(20), enginetest::Date(2024, 3, 7));
  add("SMITH", "A", Int(20), enginetest::Date(2024, 3, 7));
  add("SMALL", "A", Int(10), no_date);
  add("JONES", "B", Int(30), enginetest::Date(2024, 3, 8));
  add(" LEAD", "A", no_size, no_date);
  // The empty name and the null name below are left out by separate conditions in Suggestions,
  // not-equal and not-null.
  add("", "A", no_size, no_date);
  rows.push_back({{"NAME", value::Null(value::Text)}, {"KIND", Text("A")}});
  return enginetest::PeopleBed(b, rows);
}

std::vector<std::string> suggest(HelpBed& bed, std::string field, std::string prefix,
                                 std::int64_t limit = 20) {
  Result<std::vector<std::string>> got =
      bed.engine->Suggestions(kCtx, kUser, "FORM", field, prefix, limit);
  EXPECT_TRUE(got) << got.error().message();
  // Checked after each call, also the refused ones, so a read left open shows up at the call that
  // caused it.
  EXPECT_EQ(bed.counting->open(), 0);
  // The marker keeps a failed call from passing as an empty list in cases that want no values.
  return got.value_or(std::vector<std::string>{"<error>"});
}

TEST(SuggestionsTest, DistinctStoredValuesWithThePrefix) {
  HelpBed bed = suggesting();
  struct test {
    std::string field;
    std::string prefix;
    std::vector<std::string> want;
  };
  // "JO" finds nothing because JONES has KIND B, while "X" begins no name at all. SIZE "2" is
  // empty although 20 starts with it.
  const std::vector<test> tests = {
      {"WHO", "", {" LEAD", "SMALL", "SMITH"}},
      // Blanks alone parse as the empty text: every value.
      {"WHO", "   ", {" LEAD", "SMALL", "SMITH"}},
      {"WHO", "SMI", {"SMITH"}},
      {"WHO", "JO", {}},
      {"WHO", "X", {}},
      // Other kinds match the whole value.
      {"SIZE", "", {"10", "20", "30"}},
      {"SIZE", "2", {}},
      {"SIZE", "20", {"20"}},
      {"BORN", "2024-03-07", {"2024-03-07"}},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.field + " " + t.prefix);
    EXPECT_EQ(suggest(bed, t.field, t.prefix), t.want);
  }
}

TEST(SuggestionsTest, LimitIsHeldToOneToFifty) {
  Builder b = HelpBuilder();
  std::vector<std::string> names;
  // Sixty names, N00 to N59, exceed the cap, so the 50 expected for a limit of 500 comes from the
  // clamp and not from a lack of rows.
  for (int i = 0; i < 60; ++i) names.push_back(fmt::format("N{:02d}", i));
  HelpBed bed = enginetest::NamesBed(b, names);
  EXPECT_EQ(suggest(bed, "WHO", "", 0).size(), 1u);
  EXPECT_EQ(suggest(bed, "WHO", "", -5).size(), 1u);
  EXPECT_EQ(suggest(bed, "WHO", "", 500).size(), 50u);
}

TEST(SuggestionsTest, Refusals) {
  struct test {
    std::string name;
    std::function<void(Builder&)> rights;
    std::string field;
    std::string prefix;
    std::string want;
  };
  // Makes a change that replaces the authorizer by one granting view everywhere plus the one
  // action, or no more than view if the action is empty. View is needed for the search itself. The
  // inner function captures the action by value because it runs after this one has returned.
  auto only = [](std::string action) {
    return [action](Builder& b) {
      b.authorizer = std::make_shared<enginetest::Authorizer>();
      b.authorizer->Allow(Any, "view", Any, Any);
      if (!action.empty()) b.authorizer->Allow(Any, action, Any, Any);
    };
  };
  // The refused view is on KIND, which is merely a constraint of the lookup and not returned, yet
  // it stops the search. With neither right, the message names edit, the first one asked.
  const std::vector<test> tests = {
      {"add but not edit", only("add"), "WHO", "SM", "ok"},
      {"edit but not add", only("edit"), "WHO", "SM", "ok"},
      {"neither", only(""), "WHO", "SM", "engine: not allowed: edit FORM.WHO"},
      {"no view of the values",
       [](Builder& b) { b.authorizer->Deny(Any, "view", "PEOPLE", "KIND"); }, "WHO", "SM",
       "engine: not allowed: view PEOPLE.KIND"},
      {"no suggester",
       {},
       "PERSON",
       "",
       "store: unknown entity, field, statement or sequence: FORM.PERSON has no suggestions"},
      {"a prefix of another kind", {}, "SIZE", "abc", "value: invalid input: integer \"abc\""},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    HelpBed bed = suggesting(t.rights);
    Result<std::vector<std::string>> got =
        bed.engine->Suggestions(kCtx, kUser, "FORM", t.field, t.prefix, 20);
    EXPECT_EQ(got ? std::string("ok") : got.error().message(), t.want);
    // Both single-right cases must give the full result, not just succeed.
    if (got) {
      EXPECT_THAT(*got, ElementsAre("SMALL", "SMITH"));
    }
  }
}

// A dialog field is addressed and authorized by its prefixed owner. The check is for a superset
// because other rights are asked along the way.
TEST(SuggestionsTest, DialogFields) {
  HelpBed bed = suggesting();
  ASSERT_TRUE(bed.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Ann")}}));
  Result<std::vector<std::string>> got =
      bed.engine->Suggestions(kCtx, kUser, "$dialog.period", "CUSTNO", "C", 5);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(*got, ElementsAre("C1"));
  EXPECT_THAT(bed.authorizer->Asked(), IsSupersetOf({"edit $dialog.period.CUSTNO"}));
}

}  // namespace
}  // namespace tessaly::engine
