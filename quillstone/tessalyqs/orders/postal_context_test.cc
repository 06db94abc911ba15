/*
 * Exercises the postal context through its public functions, mostly with tables of cases run
 * against rows the fixture stores. The tests cover key selection, presets and rights, fingerprint
 * changes, and the refusals. Several tests edit one profile row in place, so the order of their
 * cases matters. ManyCities wraps the fixture's reader to fake long or partly deleted record
 * lists, while the identity checks at the end need no store at all.
 */
#include "quillstone/tessalyqs/orders/postal_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/postal_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;
namespace value = tessaly::value;
using tessaly::Context;

// One user's COUNTRY is rewritten for each case, so the same preferences row yields every key and
// the country alone decides how the typed code is cut.
TEST_F(PostalContextTest, TheKeyOfTheUsersCountrySelectsItsRecords) {
  struct Case {
    std::string name, country, typed, key;
  } cases[] = {
      {"nine U.S. digits with a dash", "U.S.", "12345-6789", "12345"},
      {"nine U.S. digits", "U.S.", "123456789", "12345"},
      {"a Canadian code by its first three", " canada ", "K1A 0B1", "K1A"},
      {"another country keeps the whole code", "U.K.", " sw1a 1aa ", "SW1A 1AA"},
  };
  const std::int64_t us = city("12345", "SPRINGFIELD");
  const std::int64_t ca = city("K1A", "OTTAWA");
  const std::int64_t uk = city("SW1A 1AA", "LONDON");
  // A decoy: "SW1A 1AA" must stay whole under "U.K.", so a cut at the blank or a prefix match
  // would bring this record into the result.
  city("SW1A", "ELSEWHERE");
  const std::int64_t profile = user("U.S.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update("SYSTEM", profile, {{"COUNTRY", text(c.country)}});
    auto got = context(c.typed);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Key, c.key);
    // Both U.S. cases end in the key 12345 and so expect the same record.
    const std::int64_t expected = c.key == "12345" ? us : (c.key == "K1A" ? ca : uk);
    EXPECT_EQ(numbers(*got), std::vector<std::int64_t>{expected});
  }
  EXPECT_EQ(orderPostalKey("  k1a0b1", "CANADA"), "K1A");

  // A key without records is a valid answer with an empty list, unlike the blank code below, which
  // trims to an empty key and is refused.
  auto none = context("99999");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Records.empty());
  EXPECT_EQ(failure(context("   ")), "invalid record");
}

// The cases build on each other, since each changes the same row. The third expects no tax right
// because the second left LEVEL at 10, and the fourth still has company 07 from the third.
// Reordering them changes the expected values.
TEST_F(PostalContextTest, DefaultsFollowTheProfileAndItsRights) {
  // The rates 625 and 150 given here come back as 6.2500 and 1.5000 in the presets.
  const std::int64_t profile = user("U.S.", 625, 150, {{"LEVEL", text("99")}});
  struct Case {
    std::string name;
    tessaly::record::ValueMap change;
    bool tax, company;
    std::string tax1, company_id;
  } cases[] = {
      {"a supervisor without a company", {{"DEF_COMP", text("")}}, true, false, "6.2500", ""},
      {"company 00 is none", {{"DEF_COMP", text("00")}, {"LEVEL", text("10")}}, false, false,
       "6.2500", ""},
      {"an active company", {{"DEF_COMP", text("07")}}, false, true, "6.2500", "07"},
      {"a null rate presets zero",
       {{"TAX_RATE", value::Null(value::Decimal)}},
       false,
       true,
       "0.0000",
       "07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update("SYSTEM", profile, c.change);
    auto got = context("71111");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->TaxEditable, c.tax);
    EXPECT_EQ(got->CompanyEditable, c.company);
    EXPECT_EQ(got->Defaults.at("TAX1").String(), c.tax1);
    EXPECT_EQ(got->Defaults.at("TAX1").Kind(), value::Decimal);
    EXPECT_EQ(got->Defaults.at("TAX2").String(), "1.5000");
    EXPECT_EQ(got->Defaults.at("COMPANY_ID").String(), c.company_id);
    // No ZIP record is stored in this test, so the city can come only from the preferences row.
    EXPECT_EQ(got->Defaults.at("CITY").String(), "HOMETOWN");
    EXPECT_EQ(got->Defaults.at("TAXOVERTAX").Kind(), value::Bool);
    // DISTRICT has no preference behind it, so its preset is empty whatever the profile holds.
    EXPECT_EQ(got->Defaults.at("DISTRICT").String(), "");
    // The row is cut to the eight fields the context keeps, even though it was read whole.
    EXPECT_EQ(got->Profile.Values->size(), 8u);
  }
}

TEST_F(PostalContextTest, TheFingerprintMovesWithWhatTheContextReads) {
  const std::int64_t profile = user("U.S.");
  const std::int64_t first = city("71111", "SPRINGFIELD");
  auto fingerprint = [&] {
    auto got = context("71111");
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->Fingerprint : "";
  };
  const std::string start = fingerprint();
  // SHA-256 gives 32 bytes, hence 64 hex digits.
  EXPECT_EQ(start.size(), 64u);
  // A second read with nothing changed must repeat the value, or every later comparison would
  // report a change.
  EXPECT_EQ(fingerprint(), start);

  std::string last = start;
  // Compares with the step just before, not with the start. Deleting the second record brings back
  // the record list of the first step, so that fingerprint may rightly recur.
  auto moved = [&](std::string_view what) {
    commit();
    const std::string now = fingerprint();
    EXPECT_NE(now, last) << what;
    last = now;
  };
  // DISTRICT itself is not hashed for a ZIP record; the save shows through the record's version.
  update("ZIP", first, {{"DISTRICT", text("NORTH")}});
  moved("a record saved");
  const std::int64_t second = city("71111", "CAPITAL");
  moved("a record added");
  softDelete("ZIP", second);
  moved("a record deleted");
  // STATE is also a preset, so this edit reaches the hash through the default text as well as the
  // profile's version.
  update("SYSTEM", profile, {{"STATE", text("MO")}});
  moved("the profile changed");
}

TEST_F(PostalContextTest, AUserWithoutPreferencesHasNoContext) {
  // The key has a record, so the refusal stems from the missing preferences and not from an empty
  // result.
  city("71111", "SPRINGFIELD");
  EXPECT_EQ(failure(context("71111")), "invalid record");
}

// A reader that answers the postal statement with `rows` identities, each
// a ZIP record of the key; the record of identity `deleted` is deleted.
class ManyCities : public tessaly::store::Reader {
 public:
  // Identities start at 1, so the default of 0 for `deleted` matches no record. The wrapped reader
  // is held by reference and must outlive this object.
  ManyCities(tessaly::store::Reader& reader, std::int64_t rows, std::int64_t deleted = 0)
      : reader_(reader), rows_(rows), deleted_(deleted) {}
  tessaly::Result<tessaly::record::Record> Get(const Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    // The SYSTEM row still comes from the real reader, so the profile steps run as usual and only
    // the ZIP records are made up.
    if (entity != "ZIP") return reader_.Get(ctx, entity, id);
    tessaly::record::Record record{
        .Entity = "ZIP", .ID = id, .Version = 1, .Values = tessaly::record::ValueMap{}};
    // A default instant is enough, because the code under test looks at whether DeletedAt is set,
    // not at its value.
    if (id.front().Integer().value_or(0) == deleted_) record.DeletedAt = tessaly::Instant{};
    return record;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context& ctx, std::string_view name,
      const std::vector<value::Value>& args) override {
    // Other statements pass through, which lets the profile lookup work before the postal
    // statement is reached.
    if (name != kPostalDefinitionsStatement) return reader_.Query(ctx, name, args);
    std::vector<std::vector<value::Value>> rows;
    for (std::int64_t id = 1; id <= rows_; ++id) rows.push_back({value::NewInteger(id)});
    return std::make_unique<HeldRows>(std::move(rows));
  }
  tessaly::Result<tessaly::store::Page> Select(const Context& ctx,
                                               const tessaly::store::Select& select) override {
    return reader_.Select(ctx, select);
  }

 private:
  tessaly::store::Reader& reader_;
  std::int64_t rows_, deleted_;
};

// Tries the limit from both sides. 4095 passes, and 4096 fits the 4097 allowed to customerReadIDs
// but fails the count check. 4098 exceeds even that, so the identity reader's own error appears
// first. An empty error text stands for success.
TEST_F(PostalContextTest, AKeyHoldsAtMost4095Records) {
  user("U.S.");
  struct Case {
    std::string name;
    std::int64_t rows, deleted;
    std::string error;
  } cases[] = {
      {"4095 records", 4095, 0, ""},
      {"4096 records", 4096, 0, "too many city definitions for one postal selection"},
      {"more than the statement answers", 4098, 0, "invalid customer query identity shape"},
      {"a deleted record among them", 3, 2, "deleted postal definition in active result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManyCities reader(*tx_, c.rows, c.deleted);
    auto got = ReadOrderPostalContext(Context::Background(), reader, signedIn(), "71111");
    EXPECT_EQ(failure(got), c.error);
    if (got) {
      EXPECT_EQ(got->Records.size(), static_cast<std::size_t>(c.rows));
    }
  }
}

// Covers both checks: the number of identity values, then the sign of the single one. Zero has the
// right shape and so gets the second message.
TEST(LegacyPostalRecordTest, NeedsOnePositiveIdentity) {
  struct Case {
    std::string name;
    std::optional<tessaly::record::ID> id;
    std::string error;
  } cases[] = {
      {"no identity", std::nullopt, "postal source has no identity"},
      {"two values", tessaly::record::ID{value::NewInteger(1), value::NewInteger(2)},
       "postal source has no identity"},
      {"zero", tessaly::record::ID{value::NewInteger(0)}, "invalid postal identity"},
      {"a record number", tessaly::record::ID{value::NewInteger(7)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::record::Record record{
        .Entity = "ZIP",
        .ID = c.id,
        .Version = 3,
        .Values = tessaly::record::ValueMap{{"CITY", *value::NewText("X")},
                                            {"LAST_DATE", value::Null(value::Date)}}};
    auto got = legacyPostalRecord(record);
    EXPECT_EQ(failure(got), c.error);
    if (got) {
      // Just the last case succeeds, so its identity 7 can be written out here.
      EXPECT_EQ(got->ID, 7);
      EXPECT_EQ(got->Version, 3);
      EXPECT_EQ(store::Text(got->Values, "CITY"), "X");
      // A null value keeps its key in the converted record and holds no text; at() would throw if
      // the field had been dropped.
      EXPECT_FALSE(got->Values.at("LAST_DATE").has_value());
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
