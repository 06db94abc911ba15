/*
 * Checks that a Help pick is accepted while its row still qualifies, and refused with the right
 * error once the row was edited, deleted or fell outside the bounds. Each test builds its own
 * fixture, which declares the lookup, seeds four people and then clears the read counts. A test
 * may change a row first, and then sends the pick to the engine and compares the value or the
 * error text. The counting store shows which reads a pick cost and whether a snapshot stayed open.
 * Some tests go through HelpPeer to hand readHelpChoice a field the public call would not build.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Builder;
using enginetest::FormField;
using enginetest::HelpBed;
using enginetest::HelpBuilder;
using enginetest::HelpPeer;
using enginetest::Int;
using enginetest::Text;

const Context kCtx = Context::Background();
const auth::Principal kUser = enginetest::User("u");
const std::string kChanged =
    "engine: invalid draft: WHO: That selection changed. Open Help and choose it again.;";

// FORM.WHO picks the name of a person of KIND A, or, `distinct`, a city.
// The people: SMITH (A, BERN), JONES (B, ZUG), GONE (A, OLD, deleted) and
// ALAN (A, ZUG).
struct fixture {
  HelpBed bed;
  // Holds each record as first inserted. A later update or delete does not touch it, which is how
  // the tests come by a stale version.
  std::map<std::string, record::Record> rows;

  // `change` runs after WHO's lookup is declared and before the bed is built, so it can replace
  // the lookup, deny rights or add options. With `matcher` false the store offers no exact record
  // predicates.
  explicit fixture(bool distinct = false, bool matcher = true,
                   std::function<void(Builder&)> change = {}) {
    Builder b = HelpBuilder();
    dict::Lookup& lookup = *FormField(b.dictionary, "WHO").lookup;
    if (distinct) {
      lookup = dict::Lookup{.entity = "PEOPLE",
                            .columns = {{.field = "CITY", .key = "BYCITY"}},
                            .returns = "CITY",
                            .distinct = true};
    } else {
      // KIND A is the one bound here, and it leaves JONES outside the list. The distinct lookup
      // above has no bound, so a city counts whatever the person's KIND.
      lookup = dict::Lookup{
          .entity = "PEOPLE",
          .columns = {{.field = "NAME", .key = "KINDNAME"}, {.field = "CITY", .key = "KINDCITY"}},
          .where = {{"KIND", "A"}},
          .returns = "NAME"};
    }
    if (change) change(b);
    bed = enginetest::PeopleBed(b, {}, matcher);
    for (auto [name, kind, city] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"SMITH", "A", "BERN"},
                                                                        {"JONES", "B", "ZUG"},
                                                                        {"GONE", "A", "OLD"},
                                                                        {"ALAN", "A", "ZUG"}}) {
      Result<record::Record> row =
          bed.Insert("PEOPLE", {{"NAME", Text(name)}, {"KIND", Text(kind)}, {"CITY", Text(city)}});
      EXPECT_TRUE(row) << row.error().message();
      // A failed insert has already been reported, and skipping it avoids reading a record that is
      // not there.
      if (!row) continue;
      rows[name] = *row;
      if (name == "GONE") {
        EXPECT_TRUE(bed.SoftDelete(*row));
      }
    }
    // Drops the counts made while seeding, so that the tests can compare exact numbers for the
    // pick alone.
    bed.counting->Forget();
  }

  Result<HelpChoice> pick(const record::ID& id, std::int64_t version, const value::Value& value) {
    return bed.engine->HelpRecordSelection(kCtx, kUser, "FORM", "WHO", id, version, value);
  }
  // Sends what a form would hold if it had read the row at seeding time: the saved identity and
  // version, with the name as the value. For a row updated since, that version is out of date.
  Result<HelpChoice> pick(const std::string& name) {
    const record::Record& row = rows.at(name);
    return pick(*row.ID, row.Version, Text(name));
  }
};

// Folds success and failure into one string, so that a table can state either in a single column,
// such as "ok SMITH" or the error text.
std::string outcome(const Result<HelpChoice>& choice) {
  if (!choice) return choice.error().message();
  return "ok " + choice->Value.String();
}

TEST(HelpSelectionTest, RecordLists) {
  struct test {
    std::string name;
    // Gets the whole fixture, so a case can edit a row before it picks.
    std::function<Result<HelpChoice>(fixture&)> pick;
    std::string want;
  };
  const std::vector<test> tests = {
      {"still in the list", [](fixture& f) { return f.pick("SMITH"); }, "ok SMITH"},
      {"soft-deleted", [](fixture& f) { return f.pick("GONE"); }, kChanged},
      {"outside the bounds", [](fixture& f) { return f.pick("JONES"); }, kChanged},
      {"the returned value changed",
       [](fixture& f) {
         // The pick uses the version after the update, so the version check passes and the
         // comparison of ALLAN with ALAN has to catch the change.
         Result<record::Record> saved = f.bed.Update(f.rows.at("ALAN"), {{"NAME", Text("ALLAN")}});
         EXPECT_TRUE(saved);
         return f.pick(*saved->ID, saved->Version, Text("ALAN"));
       },
       kChanged},
      {"another version",
       [](fixture& f) {
         // The update moves the stored row to version 2, while the saved copy used by pick still
         // says 1.
         EXPECT_TRUE(f.bed.Update(f.rows.at("SMITH"), {{"CITY", Text("CHUR")}}));
         return f.pick("SMITH");
       },
       "record changed by editor since it was read"},
      {"gone", [](fixture& f) { return f.pick({Int(99)}, 1, Text("SMITH")); },
       "store: record not found"},
      {"an identity of another length", [](fixture& f) { return f.pick({}, 1, Text("SMITH")); },
       "engine: invalid input: bad selection identity"},
      {"a value of another kind",
       [](fixture& f) { return f.pick(*f.rows.at("SMITH").ID, 1, Int(1)); },
       "engine: invalid input: wrong selection type"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    // A fresh fixture per case keeps one case's edits out of the next.
    fixture f;
    Result<HelpChoice> choice = t.pick(f);
    EXPECT_THAT(outcome(choice), ::testing::StartsWith(t.want));
    // The snapshot must be closed on the refused paths as well as on the successful one.
    EXPECT_EQ(f.bed.counting->open(), 0);
  }
}

TEST(HelpSelectionTest, ChoiceCarriesTheStoredRecord) {
  fixture f;
  Result<HelpChoice> choice = f.pick("SMITH");
  ASSERT_TRUE(choice) << choice.error().message();
  ASSERT_TRUE(choice->Record);
  EXPECT_EQ(choice->Record->Entity, "PEOPLE");
  EXPECT_EQ(choice->Record->ID, f.rows.at("SMITH").ID);
  EXPECT_EQ(choice->Record->Version, 1);
  // CITY is not the returned field, so finding it here shows that the whole stored row comes back.
  EXPECT_EQ(choice->Record->Values->at("CITY").String(), "BERN");
  EXPECT_EQ(choice->Record->UpdatedBy, "setup");

  // The same pick through HelpSelection yields the bare value without the record.
  Result<value::Value> value = f.bed.engine->HelpSelection(
      kCtx, kUser, "FORM", "WHO", *f.rows.at("SMITH").ID, 1, Text("SMITH"));
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(value->String(), "SMITH");
}

TEST(HelpSelectionTest, VersionConflictCarriesTheStoredStamp) {
  fixture f;
  ASSERT_TRUE(f.bed.Update(f.rows.at("SMITH"), {{"CITY", Text("CHUR")}}));
  Result<HelpChoice> choice = f.pick("SMITH");
  ASSERT_FALSE(choice);
  const record::Conflict* conflict = choice.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->Entity, "PEOPLE");
  EXPECT_EQ(conflict->ID, f.rows.at("SMITH").ID);
  EXPECT_EQ(conflict->Expected, 1);
  EXPECT_EQ(conflict->Found, 2);
  EXPECT_EQ(conflict->ChangedBy, "editor");
  // Holds because the bed's clock still shows the time of the update.
  EXPECT_EQ(conflict->ChangedAt, f.bed.clock->Now());
}

TEST(HelpSelectionTest, ChangedSelectionNamesTheFilledField) {
  fixture f;
  // The lookup is WHO's but the name passed is F, and the problem must name F. The public call
  // takes one name for both, hence the peer. GONE is soft-deleted, which brings up the refusal.
  Result<HelpChoice> choice = HelpPeer::readHelpChoice(*f.bed.engine, kCtx, kUser, "FORM", "F",
                                                       *f.bed.engine->Field("FORM", "WHO"),
                                                       *f.rows.at("GONE").ID, 1, Text("GONE"));
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error().message(),
            "engine: invalid draft: F: That selection changed. Open Help and choose it again.;");
  const Invalid* invalid = choice.error().As<Invalid>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->Problems[0].Field, "F");
  EXPECT_EQ(invalid->Problems[0].Line, -1);
}

// SMITH qualifies under the first key, so the second is not tried and the count is 1. JONES fails
// under both keys, giving 2. With the same key on two columns JONES costs a single match, because
// a key already tried is skipped.
TEST(HelpSelectionTest, MatchesEachKeyOnce) {
  struct test {
    std::string name;
    std::vector<dict::LookupColumn> columns;
    std::string person;
    int matches;
    bool ok;
  };
  const dict::LookupColumn by_name{.field = "NAME", .key = "KINDNAME"};
  const dict::LookupColumn by_city{.field = "CITY", .key = "KINDCITY"};
  const std::vector<test> tests = {
      {"the first key answers", {by_name, by_city}, "SMITH", 1, true},
      {"no key answers", {by_name, by_city}, "JONES", 2, false},
      {"one key for two columns", {by_name, by_name}, "JONES", 1, false},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f;
    dict::Field who = *f.bed.engine->Field("FORM", "WHO");
    // The columns are changed on a local copy of the field, which the peer then passes in place of
    // the declared one.
    who.lookup->columns = t.columns;
    const record::Record& row = f.rows.at(t.person);
    Result<HelpChoice> choice = HelpPeer::readHelpChoice(*f.bed.engine, kCtx, kUser, "FORM", "WHO",
                                                         who, *row.ID, 1, Text(t.person));
    EXPECT_EQ(choice.has_value(), t.ok);
    EXPECT_EQ(f.bed.counting->reads().matches, t.matches);
  }
}

TEST(HelpSelectionTest, RecordMatcherNeededOnlyForBounds) {
  fixture bounded(false, /*matcher=*/false);
  Result<HelpChoice> choice = bounded.pick("SMITH");
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error().message(),
            "Help selection: store does not support exact record predicates");
  EXPECT_EQ(bounded.bed.counting->open(), 0);

  // Without a where clause there are no bounds to test, so the missing matcher does not matter,
  // and JONES of KIND B is accepted.
  fixture unbounded(false, /*matcher=*/false, [](Builder& b) {
    *FormField(b.dictionary, "WHO").lookup = dict::Lookup{
        .entity = "PEOPLE", .columns = {{.field = "NAME", .key = "BYNAME"}}, .returns = "NAME"};
  });
  choice = unbounded.pick("JONES");
  ASSERT_TRUE(choice) << choice.error().message();
  EXPECT_EQ(unbounded.bed.counting->reads().matches, 0);
}

TEST(HelpSelectionTest, DistinctLists) {
  struct test {
    std::string name;
    record::ID id;
    value::Value value;
    std::string want;
    // Tells apart refusals made before the store is searched, with 0 selects, from those that
    // needed a look, with 1. OLD belongs to the deleted GONE alone, so it takes a search to refuse
    // it.
    int selects;
  };
  const std::vector<test> tests = {
      {"a stored value", {}, Text("BERN"), "ok BERN", 1},
      {"with an identity", {Int(1)}, Text("BERN"), kChanged, 0},
      {"null", {}, value::Null(value::Text), kChanged, 0},
      {"empty", {}, Text(""), kChanged, 0},
      {"only on deleted rows", {}, Text("OLD"), kChanged, 1},
      {"never stored", {}, Text("ROME"), kChanged, 1},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f(/*distinct=*/true);
    // Version 7 matches no seeded row, yet BERN is still accepted, because a distinct pick does
    // not compare versions.
    Result<HelpChoice> choice = f.pick(t.id, 7, t.value);
    EXPECT_EQ(outcome(choice), t.want);
    EXPECT_EQ(f.bed.counting->reads().selects, t.selects);
    EXPECT_EQ(f.bed.counting->reads().gets, 0);
    if (choice) {
      ASSERT_TRUE(choice->Record);
      EXPECT_EQ(choice->Record->Entity, "PEOPLE");
      EXPECT_FALSE(choice->Record->ID);
      EXPECT_EQ(choice->Record->Version, 0);
      EXPECT_EQ(choice->Record->Values, (record::ValueMap{{"CITY", Text("BERN")}}));
    }
  }
}

// A custom Lookup that keeps the declared list.
class declared : public app::Lookup {
 public:
  tessaly::Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                             std::string_view) const override {
    // UseDeclared is a signal rather than a failure: with a draft held, the pick below goes on
    // with the declared lookup and succeeds.
    return std::unexpected(Error(app::UseDeclared));
  }
};

TEST(HelpSelectionTest, CustomHelpNeedsItsHeldDraftBeforeAnyRead) {
  // The hook answers for FORM and gives null for other owners.
  fixture f(false, true, [](Builder& b) {
    b.options.push_back(WithLookups([hook = std::make_shared<declared>()](std::string_view owner) {
      return owner == "FORM" ? hook : nullptr;
    }));
  });
  Result<HelpChoice> choice = f.pick("SMITH");
  ASSERT_FALSE(choice);
  // The context carries no draft yet, so the pick fails with ErrState before a snapshot is begun.
  EXPECT_TRUE(choice.error().Is(ErrState));
  EXPECT_EQ(f.bed.counting->begun(), 0);

  record::Draft held;
  held.Entity = "FORM";
  const record::Record& row = f.rows.at("SMITH");
  // The same pick succeeds once the context holds a draft of the form.
  choice = f.bed.engine->HelpRecordSelection(WithLookupDraft(kCtx, held), kUser, "FORM", "WHO",
                                             *row.ID, row.Version, Text("SMITH"));
  EXPECT_TRUE(choice) << choice.error().message();
}

TEST(HelpSelectionTest, RightsAndFieldsWithoutHelp) {
  struct test {
    std::string name;
    std::string field;
    std::string deny_entity;
    std::string deny_field;
    std::string want;
  };
  // ID is neither returned nor listed as a column, yet denying it refuses the pick, because the
  // identity is used to fetch the row. The first two cases deny nothing and fail for want of a
  // lookup.
  const std::vector<test> tests = {
      {"no Help", "SIZE", "", "",
       "store: unknown entity, field, statement or sequence: no Help for field"},
      {"unknown field", "NOPE", "", "",
       "store: unknown entity, field, statement or sequence: no Help for field"},
      {"the form's field", "WHO", "FORM", "WHO", "engine: not allowed: view FORM.WHO"},
      {"the returned field", "WHO", "PEOPLE", "NAME", "engine: not allowed: view PEOPLE.NAME"},
      {"a column's field", "WHO", "PEOPLE", "CITY", "engine: not allowed: view PEOPLE.CITY"},
      {"a key field", "WHO", "PEOPLE", "ID", "engine: not allowed: view PEOPLE.ID"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f(false, true, [&](Builder& b) {
      if (!t.deny_entity.empty()) b.authorizer->Deny("u", "view", t.deny_entity, t.deny_field);
    });
    // Forgets the rights asked during seeding, so that the check for an empty list below speaks of
    // the pick alone.
    f.bed.authorizer->Forget();
    const record::Record& row = f.rows.at("SMITH");
    Result<HelpChoice> choice =
        f.bed.engine->HelpRecordSelection(kCtx, kUser, "FORM", t.field, *row.ID, 1, Text("SMITH"));
    EXPECT_EQ(outcome(choice), t.want);
    if (t.deny_entity.empty()) {
      // Refused before any right is asked.
      EXPECT_TRUE(f.bed.authorizer->Asked().empty());
    }
  }
}

}  // namespace
}  // namespace tessaly::engine
