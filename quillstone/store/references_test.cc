#include "quillstone/store/references.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"

namespace quillstone::store {
namespace {

using entry::OrderPartyReference;

TEST(OrderServiceLineLimitTest, KeptWithinSixToNinetyNine) {
  // Null, empty, blank, unreadable and zero text all give 10, while -4 is a readable number and is
  // raised to 6. The signed and zero-padded forms pin the number syntax.
  const struct {
    std::optional<std::string> lines;
    int want;
  } cases[] = {{"", 10},  {" ", 10},  {"x", 10},    {"0", 10}, {"3", 6},  {"150", 99},
               {"-4", 6}, {"12", 12}, {" 12 ", 12}, {"+7", 7}, {"07", 7}, {std::nullopt, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.value_or("<none>"));
    EXPECT_EQ(OrderServiceLineLimit({{"JOB_LINES", c.lines}}), c.want);
  }
  // A profile without JOB_LINES gives 10, but an empty profile gives 99; the two must not be
  // merged.
  EXPECT_EQ(OrderServiceLineLimit({{"COUNTRY", "U.S."}}), 10);
  EXPECT_EQ(OrderServiceLineLimit({}), 99);
}

TEST(OrderReferenceFieldsTest, FieldsPerKind) {
  EXPECT_EQ(OrderReferenceFields("source").Table, "SOURCES");
  EXPECT_EQ(OrderReferenceFields("source").Fields.size(), 14u);
  // The last field shows where the person list ends, so that ADDON_RATE below is seen to be added
  // for technicians alone.
  EXPECT_EQ(OrderReferenceFields("person").Fields.back(), "MIN_COMM");
  EXPECT_EQ(OrderReferenceFields("technician").Fields.size(), 13u);
  EXPECT_EQ(OrderReferenceFields("technician").Fields.back(), "ADDON_RATE");
  // Kinds are matched with their case, so "Source" is an unknown kind and yields neither table nor
  // fields.
  EXPECT_TRUE(OrderReferenceFields("Source").Table.empty());
  EXPECT_TRUE(OrderReferenceFields("Source").Fields.empty());
}

// Records by table and number, and the PERSON records the opening finds by
// name.
class fakeReader : public OrderReferenceReader {
 public:
  // Tests fill both maps directly. They are independent: a person put in one is not found through
  // the other.
  std::map<std::pair<std::string, std::int64_t>, Record> records;
  std::map<std::string, Record> opening;

  Result<Record> Get(const tessaly::Context&, std::string_view table,
                     std::int64_t id) const override {
    auto it = records.find({std::string(table), id});
    // ErrNotFound differs from the errors the checks raise themselves, which lets a test see that
    // a reader's error is passed on.
    if (it == records.end()) return std::unexpected(Error(ErrNotFound));
    return it->second;
  }
  Result<PersonLookup> OpeningOrderPerson(const tessaly::Context&,
                                          std::string_view name) const override {
    auto it = opening.find(std::string(name));
    // Nobody found is a successful result with Found false, not an error; the check under test has
    // to turn it into a conflict.
    if (it == opening.end()) return PersonLookup{};
    return PersonLookup{.Person = it->second, .Found = true};
  }
};

// Deleted keeps its default, so these records count as live.
Record named(std::int64_t id, std::int64_t version, const std::string& name) {
  return Record{.ID = id, .Version = version, .Values = {{"ACCT_NAME", name}}};
}

TEST(ValidateOrderPartyReferencesTest, EachReferenceStillNamesItsRecord) {
  fakeReader reader;
  reader.records[{"SOURCES", 4}] = named(4, 2, "RADIO");
  reader.records[{"PERSON", 7}] = named(7, 1, "ANN");
  // The order's own fields repeat the record names, because a reference has to agree with both.
  const Values values{{"SOURCE", "RADIO"}, {"AGENT", "ANN"}};
  const OrderPartyReference source{.Field = "SOURCE", .Name = "RADIO", .ID = 4, .Version = 2};
  const OrderPartyReference agent{.Field = "AGENT", .Name = "ANN", .ID = 7, .Version = 1};
  const auto ctx = tessaly::Context::Background();

  // Each case carries its own order values, since some failures come from the field and not from
  // the record.
  struct Case {
    const char* name;
    std::vector<OrderPartyReference> refs;
    Values values;
    const ErrorKind* want;  // null: passes
  };
  // The "field retyped" and "record renamed since" cases are a pair. In the first the order says
  // TV and the reference RADIO, which is ErrInvalid before any read. In the second order and
  // reference agree on TV but record 4 is still RADIO, which is ErrConflict. "Record gone" asks
  // for number 8 and gets the reader's own ErrNotFound.
  const Case cases[] = {
      {"both", {source, agent}, values, nullptr},
      {"two for SOURCE", {source, source}, values, &ErrInvalid},
      {"technician field",
       {{.Field = "TECH", .Name = "ANN", .ID = 7, .Version = 1}},
       values,
       &ErrInvalid},
      {"no version", {{.Field = "SOURCE", .Name = "RADIO", .ID = 4}}, values, &ErrInvalid},
      {"field retyped", {source}, {{"SOURCE", "TV"}}, &ErrInvalid},
      {"record renamed since",
       {{.Field = "SOURCE", .Name = "TV", .ID = 4, .Version = 2}},
       {{"SOURCE", "TV"}},
       &ErrConflict},
      {"other version",
       {{.Field = "AGENT", .Name = "ANN", .ID = 7, .Version = 2}},
       values,
       &ErrConflict},
      {"record gone",
       {{.Field = "AGENT", .Name = "ANN", .ID = 8, .Version = 1}},
       values,
       &ErrNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = ValidateOrderPartyReferences(ctx, reader, c.values, c.refs);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      // The assertion stops the test here, as reading error() of a successful result would be
      // invalid.
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
    }
  }
}

TEST(ValidateCapturedPersonnelTest, AgentAndNineTechnicianRows) {
  fakeReader reader;
  reader.records[{"PERSON", 7}] = named(7, 1, "ANN");
  // BOB is reachable by name alone; a lookup of number 9 in records would fail. The "found by
  // name" case therefore passes just when NameSeek takes the name path.
  reader.opening["BOB"] = named(9, 3, "BOB");
  const auto ctx = tessaly::Context::Background();
  // The same person may stand in several fields; repeating a field is what is refused.
  auto ann = [](std::string field) {
    return OrderPartyReference{.Field = std::move(field), .Name = "ANN", .ID = 7, .Version = 1};
  };
  struct Case {
    const char* name;
    std::vector<OrderPartyReference> refs;
    const ErrorKind* want;
  };
  // T009.TECH passes and T010.TECH fails, which fixes the last row. Both name lookups that fail
  // give ErrConflict: BOB is found at version 3 instead of 2, and CY is not found at all.
  // "Renamed" goes by number and fails on ANNE against the stored ANN.
  const Case cases[] = {
      {"T009.TECH", {ann("T009.TECH"), ann("AGENT")}, nullptr},
      {"T010.TECH", {ann("T010.TECH")}, &ErrInvalid},
      {"TECH", {ann("TECH")}, &ErrInvalid},
      {"same row twice", {ann("T001.TECH"), ann("T001.TECH")}, &ErrInvalid},
      {"blank name", {{.Field = "T001.TECH", .Name = " ", .ID = 7, .Version = 1}}, &ErrInvalid},
      {"found by name",
       {{.NameSeek = true, .Field = "T002.TECH", .Name = "BOB", .ID = 9, .Version = 3}},
       nullptr},
      {"name now finds another version",
       {{.NameSeek = true, .Field = "T002.TECH", .Name = "BOB", .ID = 9, .Version = 2}},
       &ErrConflict},
      {"name finds nobody",
       {{.NameSeek = true, .Field = "T002.TECH", .Name = "CY", .ID = 9, .Version = 3}},
       &ErrConflict},
      {"renamed", {{.Field = "T003.TECH", .Name = "ANNE", .ID = 7, .Version = 1}}, &ErrConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = ValidateCapturedPersonnel(ctx, reader, c.refs);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
    }
  }
}

// Upper-case text as given, and "bad" refused for any field.
Result<std::optional<std::string>> canonical(std::string_view,
                                             const std::optional<std::string>& text) {
  // A definition is upper-cased before it arrives here, so "bad" comes in as "BAD" and that form
  // has to be refused as well.
  if (text == "BAD" || text == "bad") return std::unexpected(Error::New("maximum 2 characters"));
  return text;
}

// Holds exactly the fields a definition must submit. Lower case and outer blanks give the
// normalization something to do, and TAX2 is present but null.
const Values kDefinition{
    {"CITY", " springfield "}, {"STATE", "il"},   {"TAX1", "1"},  {"TAX2", std::nullopt},
    {"TAXOVERTAX", "false"},   {"DISTRICT", "d"}, {"ROUTE", "r"}, {"COMPANY_ID", "01"}};

TEST(NormalizePostalDefinitionTest, EveryFieldSubmittedAndCanonical) {
  // TaxEditable stays false, so the three tax values must equal the defaults. TAXOVERTAX matches
  // because "false" is upper-cased first, and the null TAX2 matches a default that is not set.
  // COMPANY_ID has no default and passes just because it is editable.
  OrderPostalContext current{.Key = "62701",
                             .Defaults = {{"TAX1", "1"}, {"TAXOVERTAX", "FALSE"}},
                             .CompanyEditable = true};
  auto values = NormalizePostalDefinition(current, kDefinition, canonical);
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, (Values{{"ZIP", "62701"},
                             {"CITY", "SPRINGFIELD"},
                             {"STATE", "IL"},
                             {"TAX1", "1"},
                             {"TAX2", std::nullopt},
                             {"TAXOVERTAX", "FALSE"},
                             {"DISTRICT", "D"},
                             {"ROUTE", "R"},
                             {"COMPANY_ID", "01"}}));

  // Each copy changes one thing, so a failure points to one rule.
  Values no_route = kDefinition;
  no_route.erase("ROUTE");
  Values extra = kDefinition;
  extra["PHONE"] = "1";
  Values refused = kDefinition;
  refused["STATE"] = "bad";
  Values tax_changed = kDefinition;
  // Two is a valid value; it fails because the default is 1 and tax is not editable.
  tax_changed["TAX1"] = "2";
  OrderPostalContext known = current;
  // One record for the key is enough for the conflict, whatever its values.
  known.Records = {Record{.ID = 1}};
  struct Case {
    const char* name;
    // The cases hold references, so the contexts and values above must live until the loop ends.
    const OrderPostalContext& context;
    const Values& submitted;
    const ErrorKind* want;
  };
  const Case cases[] = {
      {"no ROUTE", current, no_route, &ErrInvalid},
      {"unknown field", current, extra, &ErrInvalid},
      {"tax not editable", current, tax_changed, &ErrInvalid},
      {"key already defined", known, kDefinition, &ErrConflict},
      {"refused value", current, refused, &ErrInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormalizePostalDefinition(c.context, c.submitted, canonical);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
  }
  auto field_refused = NormalizePostalDefinition(current, refused, canonical);
  // The refusal must also carry its field, which the error kind checked above does not show.
  ASSERT_NE(field_refused.error().As<ValidationError>(), nullptr);
  EXPECT_EQ(field_refused.error().As<ValidationError>()->Fields,
            (std::map<std::string, std::string>{{"STATE", "maximum 2 characters"}}));
  // The empty context has no key, which is refused before the submitted fields are looked at.
  EXPECT_FALSE(NormalizePostalDefinition(OrderPostalContext{}, kDefinition, canonical));
}

TEST(NormalizePostalAssociationTest, TheHeadersCityForAKnownCode) {
  // The listed city has outer blanks, so the "listed city" case shows that records are trimmed
  // before comparing.
  const OrderPostalContext current{
      .Profile = Record{.Values = {{"STATE", "CA"}}},
      .Records = {Record{.Values = {{"CITY", " LOS ANGELES "}, {"STATE", "CA"}}}},
      .Key = "91714",
      .Fingerprint = "fp"};
  // The quotient 29/4 is exact, so the expected "7.2500" shows the formatting to four decimals and
  // not a rounding.
  const TaxMemoryResolver rates = [](const OrderTaxMemory&) -> Result<TaxRates> {
    return TaxRates{.First = orders::Exact(29) / orders::Exact(4), .Second = 1, .OverTax = true};
  };
  // Builds a request that passes for any new city; the failing cases change one part of it.
  auto policy = [](std::string city) {
    return PostalAssociationPolicy{
        .Postal = "91714",
        .Context = "fp",
        .Field = "ZIP",
        .Header = {
            {"ZIP", "91714"}, {"CITY", std::move(city)}, {"DISTRICT", "D"}, {"SCHEDULER", "R1"}}};
  };

  auto industry =
      NormalizePostalAssociation(current, policy(" City of Industry "), rates, canonical);
  ASSERT_TRUE(industry) << industry.error().message();
  // The city loses its blanks but keeps its case, and the route comes from the header's SCHEDULER.
  // "City of Industry" also shows that the placeholder test looks at the whole name.
  EXPECT_EQ(*industry, (Values{{"ZIP", "91714"},
                               {"CITY", "City of Industry"},
                               {"STATE", "CA"},
                               {"TAX1", "7.2500"},
                               {"TAX2", "1.0000"},
                               {"TAXOVERTAX", "true"},
                               {"DISTRICT", "D"},
                               {"ROUTE", "R1"},
                               {"COMPANY_ID", ""}}));

  PostalAssociationPolicy moved = policy("INDUSTRY");
  moved.Header["ZIP"] = "91715";
  PostalAssociationPolicy stale = policy("INDUSTRY");
  stale.Context = "old";
  // BILL_ZIP is set so that the postal check passes. CITY is filled but BILL_CITY is not, and the
  // request fails because a billing request must not fall back on the other side's city.
  PostalAssociationPolicy billing = policy("INDUSTRY");
  billing.Field = "BILL_ZIP";
  billing.Header["BILL_ZIP"] = "91714";
  PostalAssociationPolicy refused = policy("INDUSTRY");
  // Two refused values, so that the test after the loop can tell which is reported first.
  refused.Header["DISTRICT"] = "BAD";
  refused.Header["SCHEDULER"] = "BAD";
  struct Case {
    const char* name;
    PostalAssociationPolicy policy;
    const ErrorKind* want;
  };
  const Case cases[] = {
      {"the placeholder City", policy(" City "), &ErrInvalid},
      {"no city", policy(""), &ErrInvalid},
      {"listed city", policy("LOS ANGELES"), &ErrConflict},
      {"other postal code", moved, &ErrConflict},
      {"other context", stale, &ErrConflict},
      {"billing side without its city", billing, &ErrInvalid},
      {"refused values", refused, &ErrInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormalizePostalAssociation(current, c.policy, rates, canonical);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
  }
  // Of several refused values the first in order is reported.
  auto first = NormalizePostalAssociation(current, refused, rates, canonical);
  ASSERT_NE(first.error().As<ValidationError>(), nullptr);
  EXPECT_EQ(first.error().As<ValidationError>()->Fields.begin()->first, "DISTRICT");
  // An empty resolver is refused even though the rest of the request is in order.
  EXPECT_FALSE(NormalizePostalAssociation(current, policy("X"), nullptr, canonical));
}

TEST(OrderPartyMatchSQLTest, FindsTwoAtMostInLegacyOrder) {
  EXPECT_FALSE(OrderPartyMatchSQL("SOURCES", "legacy_recno", "", "PHONE", false));
  // The archive form is compared word for word: the legacy order comes from the historic copy
  // through a left join, so a row absent there still appears, with no legacy number.
  EXPECT_EQ(
      OrderPartyMatchSQL("SOURCES", "legacy_recno", "SOURCES_OLD", "ACCT_NAME", true).value(),
      R"(SELECT id FROM (SELECT live.*,historic."legacy_recno" AS "__qs_party_order" FROM "SOURCES" live LEFT JOIN "SOURCES_OLD" historic ON historic.id=live.id) AS party_source WHERE deleted_at IS NULL AND substr(rtrim(COALESCE("ACCT_NAME",''),' '),1,length(?))=? COLLATE BINARY ORDER BY "ACCT_NAME" COLLATE BINARY,COALESCE("__qs_party_order",9223372036854775807),id LIMIT 2)");

  auto db = conversion::sqlitetest::Database::Open().value();
  // Row 3 is deleted and row 4 differs in case, so neither may match RADIO. Row 1 has trailing
  // blanks and matches, but sorts after rows 2 and 7 and falls to the limit of two. The historic
  // copy reverses rows 2 and 7 with the numbers 5 and 1.
  ASSERT_TRUE(db->Script(R"(
    CREATE TABLE SOURCES (id INTEGER PRIMARY KEY, deleted_at TEXT, ACCT_ID TEXT, ACCT_NAME TEXT,
                          legacy_recno INTEGER);
    CREATE TABLE SOURCES_OLD (id INTEGER PRIMARY KEY, legacy_recno INTEGER);
    INSERT INTO SOURCES VALUES (1, NULL, '01', 'RADIO  ', 9), (2, NULL, '02', 'RADIO', 3),
                               (3, '2020-01-01', '03', 'RADIO', 1), (4, NULL, '04', 'radio', 2),
                               (5, NULL, '05', 'RADIO AD', NULL), (6, NULL, '06', 'TV', 4),
                               (7, NULL, '07', 'RADIO', 10);
    INSERT INTO SOURCES_OLD VALUES (2, 5), (7, 1);
  )"));
  const struct {
    const char* archive;
    const char* field;
    bool prefix;
    const char* typed;
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"", "ACCT_NAME", false, "RADIO", {{"2"}, {"7"}}},
      {"SOURCES_OLD", "ACCT_NAME", false, "RADIO", {{"7"}, {"2"}}},
      {"", "ACCT_NAME", true, "RADIO", {{"2"}, {"7"}}},
      {"", "ACCT_NAME", true, "RADIO A", {{"5"}}},
      {"", "ACCT_ID", false, "06", {{"6"}}},
      {"", "ACCT_NAME", false, "RAD", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed + (c.prefix ? " prefix" : ""));
    std::string sql =
        OrderPartyMatchSQL("SOURCES", "legacy_recno", c.archive, c.field, c.prefix).value();
    // The same text goes into every placeholder, two of them for a prefix. The loop ends because
    // no typed text contains a question mark itself.
    for (std::size_t at; (at = sql.find('?')) != std::string::npos;) {
      sql.replace(at, 1, std::string("'") + c.typed + "'");
    }
    auto rows = db->Rows(sql);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, c.want);
  }
}

}  // namespace
}  // namespace quillstone::store
