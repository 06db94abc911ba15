/*
 * Checks that a value in a lookup field without free entry is accepted only when its Help list
 * would offer it, and how the lookup's fixed conditions are built. The fixture fills PEOPLE with
 * four rows, one of them deleted, and takes FORM's lookup fields from the built engine. Its
 * check() opens a read snapshot, runs the engine's validation through HelpPeer and rolls back,
 * while the counting store records the selects. Tests then compare the outcome as text and, where
 * it matters, look at the recorded selects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/app/test_stubs.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"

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

const Context kCtx = Context::Background();
const auth::Principal kUser = enginetest::User("u");

// Narrows the Help of FORM to the people of BERN, or answers UseDeclared.
class bernOnly : public app::Lookup {
 public:
  explicit bernOnly(bool narrow) : narrow_(narrow) {}
  tessaly::Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                             std::string_view) const override {
    // Makes LookupBounds return the declared conditions alone, as if the hook had nothing to add.
    if (!narrow_) return std::unexpected(Error(app::UseDeclared));
    // The field's name is not looked at, so the same narrowing applies to whichever FORM field is
    // asked for.
    return app::LookupSpec{
        .Where = store::Filter{.All = true,
                               .Conditions = {{.Field = "CITY", .Op = "=", .Value = Text("BERN")}},
                               .Groups = {}}};
  }

 private:
  bool narrow_;
};

// FORM.WHO lists the names of KIND A, FORM.SIZE the sizes, FORM.PERSON
// (the key of the relation FORM_PERSON) every name; none allows other
// values. The people: SMITH (A, BERN, 10), JONES (B, ZUG, 20), GONE (A,
// deleted, 30), ALAN (A, ZUG, 40).
struct fixture {
  HelpBed bed;
  // The candidates handed to the validation; it goes through them in this order and stops at the
  // first one refused.
  std::vector<dict::Field> fields;

  explicit fixture(std::function<void(Builder&)> change = {}) {
    Builder b = HelpBuilder();
    *FormField(b.dictionary, "WHO").lookup = dict::Lookup{
        .entity = "PEOPLE",
        .columns = {{.field = "NAME", .key = "KINDNAME"}},
        .where = {{"KIND", "A"}},
        .returns = "NAME",
    };
    FormField(b.dictionary, "SIZE").lookup = dict::Lookup{
        .entity = "PEOPLE", .columns = {{.field = "SIZE", .key = "BYSIZE"}}, .returns = "SIZE"};
    FormField(b.dictionary, "PERSON").lookup = dict::Lookup{
        .entity = "PEOPLE", .columns = {{.field = "NAME", .key = "BYNAME"}}, .returns = "NAME"};
    // Runs after the three lookups are set, so a test can change one of them, and before the
    // engine is built from them.
    if (change) change(b);
    bed = enginetest::PeopleBed(b, {});
    for (auto [name, kind, city, size] :
         std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>>{
             {"SMITH", "A", "BERN", 10},
             {"JONES", "B", "ZUG", 20},
             {"GONE", "A", "BERN", 30},
             {"ALAN", "A", "ZUG", 40}}) {
      Result<record::Record> row = bed.Insert(
          "PEOPLE",
          {{"NAME", Text(name)}, {"KIND", Text(kind)}, {"CITY", Text(city)}, {"SIZE", Int(size)}});
      EXPECT_TRUE(row) << row.error().message();
      // GONE has KIND A and would fit WHO's fixed condition, so its deletion alone keeps it off
      // that list.
      if (row && name == "GONE") {
        EXPECT_TRUE(bed.SoftDelete(*row));
      }
    }
    fields = HelpPeer::lookupFields(*bed.engine, "FORM");
  }

  // The check in a read snapshot of its own; the selects it made are in
  // the bed's counts.
  Status check(const Context& ctx, const record::ValueMap& values, std::string_view field,
               bool all) {
    // Drops what the inserts or an earlier check recorded, so reads() afterwards holds the selects
    // of this check only.
    bed.counting->Forget();
    Result<std::unique_ptr<store::Tx>> tx =
        bed.counting->Begin(kCtx, store::TxMode::ReadSnapshot, {.Actor = "u", .Now = {}});
    EXPECT_TRUE(tx) << tx.error().message();
    Status checked = HelpPeer::validateLookupFields(*bed.engine, ctx, kUser, **tx, "FORM", fields,
                                                    values, field, all);
    (void)(*tx)->Rollback();
    return checked;
  }
};

std::string outcome(const Status& s) { return s ? "ok" : s.error().message(); }

// The message of notInList with the semicolon that follows a problem in the error's text.
const std::string kNotInList = "is not in the available Help list;";

TEST(ValidateLookupFieldsTest, ValuesOutsideTheListAreRefused) {
  struct test {
    std::string name;
    record::ValueMap values;
    std::string field;
    bool all;
    std::string want;
  };
  // JONES exists but has KIND B, GONE has KIND A but is deleted, and no row has SIZE 25. Null,
  // empty and absent values are skipped before any read. With `all` false only the named field
  // counts, so JONES goes unnoticed when SIZE is named, and a name that fits no field checks
  // nothing. With `all` true both values are wrong, yet only WHO is reported, because the
  // validation returns at its first refusal.
  const std::vector<test> tests = {
      {"in the list", {{"WHO", Text("SMITH")}}, "WHO", false, "ok"},
      {"outside the fixed Where",
       {{"WHO", Text("JONES")}},
       "WHO",
       false,
       "engine: invalid draft: WHO: " + kNotInList},
      {"only on a deleted row",
       {{"WHO", Text("GONE")}},
       "WHO",
       false,
       "engine: invalid draft: WHO: " + kNotInList},
      {"a whole value",
       {{"SIZE", Int(25)}},
       "SIZE",
       false,
       "engine: invalid draft: SIZE: " + kNotInList},
      {"null", {{"WHO", value::Null(value::Text)}}, "WHO", false, "ok"},
      {"empty text", {{"WHO", Text("")}}, "WHO", false, "ok"},
      {"absent", {{"SIZE", Int(20)}}, "WHO", false, "ok"},
      {"only the named field",
       {{"WHO", Text("JONES")}, {"SIZE", Int(25)}},
       "SIZE",
       false,
       "engine: invalid draft: SIZE: " + kNotInList},
      {"every field",
       {{"WHO", Text("JONES")}, {"SIZE", Int(25)}},
       "",
       true,
       "engine: invalid draft: WHO: " + kNotInList},
      {"no such field", {{"WHO", Text("JONES")}}, "NOPE", false, "ok"},
  };
  // One fixture serves every case, as the checks write nothing and check() clears the counts each
  // time.
  fixture f;
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Status checked = f.check(kCtx, t.values, t.field, t.all);
    EXPECT_EQ(outcome(checked), t.want);
    if (!checked) {
      const Invalid* invalid = checked.error().As<Invalid>();
      ASSERT_NE(invalid, nullptr);
      // One problem even when two values are wrong, as in the case of every field.
      ASSERT_EQ(invalid->Problems.size(), 1u);
      EXPECT_EQ(invalid->Problems[0].Line, -1);
      EXPECT_EQ(invalid->Problems[0].Relation, "");
    }
    // One read of one row for each checked value.
    for (const store::Select& select : f.bed.counting->reads().selected) {
      // One matching row is enough to prove that the list offers the value. Skipped cases record
      // no select, and the loop then has nothing to look at.
      EXPECT_EQ(select.Limit, 1);
      EXPECT_EQ(select.From, store::Position::First);
      EXPECT_EQ(select.Deleted, store::DeletedScope::ActiveOnly);
    }
  }
}

// Calls the validation directly, without a transaction. JONES is outside WHO's fixed condition but
// passes because the field allows free values; the empty map and the null SIZE leave nothing to
// look up. Each case ends before the reader is used, even with `all` true.
TEST(ValidateLookupFieldsTest, AllowedAndAbsentValuesAreNeverRead) {
  fixture f([](Builder& b) { FormField(b.dictionary, "WHO").lookup->allow = true; });
  app::NoReader reader;
  for (const record::ValueMap& values :
       {record::ValueMap{{"WHO", Text("JONES")}}, record::ValueMap{},
        record::ValueMap{{"SIZE", value::Null(value::Integer)}}}) {
    EXPECT_EQ(outcome(HelpPeer::validateLookupFields(*f.bed.engine, kCtx, kUser, reader, "FORM",
                                                     f.fields, values, "", true)),
              "ok");
  }
}

TEST(ValidateLookupFieldsTest, AssociationFields) {
  struct test {
    std::string name;
    std::shared_ptr<const app::Hook> hook;
    std::string person;
    std::string want;
  };
  // PERSON has no fixed conditions. Without a hook it is skipped outright, so even NOBODY passes.
  // With a hook that answers UseDeclared the bounds have as many conditions as the declared list,
  // zero, and no groups, so it is skipped again. The narrowing hook makes that one condition
  // against zero, which forces the read: ALAN is in ZUG and is refused, SMITH is in BERN and
  // passes.
  const std::vector<test> tests = {
      {"without a hook, not checked", nullptr, "NOBODY", "ok"},
      {"the hook keeps the declared list", std::make_shared<bernOnly>(false), "NOBODY", "ok"},
      {"the hook narrows the list", std::make_shared<bernOnly>(true), "ALAN",
       "engine: invalid draft: PERSON: " + kNotInList},
      {"inside the narrowed list", std::make_shared<bernOnly>(true), "SMITH", "ok"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    fixture f([&](Builder& b) {
      b.options.push_back(WithLookups(
          [hook = t.hook](std::string_view owner) { return owner == "FORM" ? hook : nullptr; }));
    });
    // A hook is asked only when the context holds a draft of its owner. The Entity is enough for
    // that; the value to check comes from the map given to check(), not from this draft.
    record::Draft held;
    held.Entity = "FORM";
    const Context ctx = WithLookupDraft(kCtx, held);
    EXPECT_EQ(outcome(f.check(ctx, {{"PERSON", Text(t.person)}}, "PERSON", false)), t.want);
  }
}

TEST(ValidateLookupFieldsTest, ReadsThroughTheReturnedColumnsKey) {
  // The returned field is no column: the first column's key orders it.
  fixture f([](Builder& b) {
    // The lookup still returns SIZE, which is now neither of the columns, so checkKey falls back
    // to the first one's key.
    FormField(b.dictionary, "SIZE").lookup->columns = {{.field = "NAME", .key = "BYNAME"},
                                                       {.field = "CITY", .key = "BYCITY"}};
  });
  // 40 is ALAN's size, so a row is found; the key decides the path of the read, not which values
  // are accepted.
  EXPECT_EQ(outcome(f.check(kCtx, {{"SIZE", Int(40)}}, "SIZE", false)), "ok");
  ASSERT_EQ(f.bed.counting->reads().selected.size(), 1u);
  EXPECT_EQ(f.bed.counting->reads().selected[0].Key, "BYNAME");

  // Here the returned field is the second column, and its key BYSIZE wins over the first column's
  // BYNAME.
  fixture g([](Builder& b) {
    FormField(b.dictionary, "SIZE").lookup->columns = {{.field = "NAME", .key = "BYNAME"},
                                                       {.field = "SIZE", .key = "BYSIZE"}};
  });
  EXPECT_EQ(outcome(g.check(kCtx, {{"SIZE", Int(40)}}, "SIZE", false)), "ok");
  ASSERT_EQ(g.bed.counting->reads().selected.size(), 1u);
  EXPECT_EQ(g.bed.counting->reads().selected[0].Key, "BYSIZE");
}

TEST(LookupWhereTest, ConditionsInByteOrderOfTheirNames) {
  fixture f;
  // KIND is written before CITY, yet CITY comes out first. The columns may stay empty because
  // lookupWhere reads only the entity and the conditions.
  dict::Lookup lookup{
      .entity = "PEOPLE", .columns = {}, .where = {{"KIND", "A"}, {"CITY", "BERN"}}};
  Result<std::vector<store::Condition>> where = HelpPeer::lookupWhere(*f.bed.engine, lookup);
  ASSERT_TRUE(where) << where.error().message();
  std::vector<std::string> got;
  for (const store::Condition& c : *where) got.push_back(c.Field + c.Op + c.Value.String());
  EXPECT_THAT(got, ElementsAre("CITY=BERN", "KIND=A"));

  // GONE is the name of a person, not a field of PEOPLE. One unknown name fails the whole call,
  // although SIZE = 12 would be a valid bound.
  lookup.where = {{"SIZE", "12"}, {"GONE", "1"}};
  where = HelpPeer::lookupWhere(*f.bed.engine, lookup);
  ASSERT_FALSE(where);
  EXPECT_EQ(where.error().message(), "engine: invalid input: unknown Help bound");

  // The field is known but its text does not convert to an integer; the conversion's message is
  // returned without a prefix.
  lookup.where = {{"SIZE", "twelve"}};
  where = HelpPeer::lookupWhere(*f.bed.engine, lookup);
  ASSERT_FALSE(where);
  EXPECT_EQ(where.error().message(), "is not a valid integer");
}

}  // namespace
}  // namespace tessaly::engine
