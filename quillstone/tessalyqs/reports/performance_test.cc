/*
 * Runs the seek, slot, spacing, postal-code and cost code against an in-memory reader that is
 * given its rows by statement name and its records by entity and ID. The seek, the costs and the
 * blank lines are tested by direct calls; the slot column and the performance reports also go
 * through reportsFrom and Materialize. Rows for Materialize start with two integers ahead of the
 * plan's fields, and the finished rows come back without them. A statement that was given no
 * answer fails, so each reader is set up with what its case needs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/calendar/config.h"
#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/app/test_stubs.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::Row;
using calendar::testing::text;
using tessaly::report::definition::Definition;
using ::testing::ElementsAre;
using ::testing::Pair;
namespace app = tessaly::app;
namespace value = tessaly::value;

const tessaly::Context kCtx = tessaly::Context::Background();

// Dereferenced without a check, so the date has to exist.
value::Value day(int y, int m, int d) { return *value::NewDate(y, m, d); }
// Counts hundredths: cents(200) is 2.00.
value::Value cents(std::int64_t n) { return *value::NewDecimal(n, 2); }

// A source of the reference statement: name, publication date, cost,
// copies and overhead.
Row source(std::string_view name, int copies) {
  // Date and cost follow from `copies`, so one number identifies the row: 2 gives 2 January 2024,
  // a cost of 2.00 and 2 copies. It has to be a day of January, from 1 to 31.
  return {text(name), day(2024, 1, copies), cents(copies * 100), integer(copies), integer(0)};
}

// Rows before a seek. The -1 copies match no source used here, so a row left alone can be told
// from one that was written. S.OVERHEAD has no column although it is among the targets.
app::Result seekResult(std::vector<std::string> keys) {
  app::Result out{.Columns = {"SOURCE", "S.FOUND", "S.PUB_DATE", "S.COST", "S.COPIES"}};
  for (const std::string& key : keys) {
    out.Rows.push_back(
        {text(key), value::NewBool(false), value::Null(value::Date), cents(0), integer(-1)});
  }
  return out;
}

// In the order of the values source() writes after the name; reportSeek pairs them by position.
constexpr std::string_view kSourceTargets[] = {"S.PUB_DATE", "S.COST", "S.COPIES", "S.OVERHEAD"};

// Keys found as a legacy seek finds them: the first name not below the key
// that begins with it, the earlier of equal names; no S.OVERHEAD column is
// skipped.
TEST(ReportSeek, FindsKeysAsALegacySeek) {
  const struct {
    std::string name;
    std::vector<Row> sources;
    std::string key;
    int copies;  // of the source found; 0 for none
  } cases[] = {
      {"empty key, first source", {source("ACME", 1), source("BETA", 2)}, "", 1},
      {"exact name", {source("ACME", 1), source("ACME ADS", 2)}, "ACME", 1},
      {"next name begins with the key", {source("ACME ADS", 2), source("BETA", 3)}, "ACME", 2},
      {"next name does not", {source("ACMI", 4)}, "ACME", 0},
      {"after the last name", {source("ACME", 1)}, "ZED", 0},
      {"equal names, earlier record", {source("ACME", 5), source("ACME", 6)}, "ACME", 5},
      {"byte order: lower case after upper", {source("ACMZ", 7), source("acme", 8)}, "acme", 8},
      {"no sources", {}, "ACME", 0},
  };
  // Each case lists its sources in byte order, as the binary search needs. Upper case sorts first,
  // so "acme" comes after "ACMZ"; an order that ignored case would put it before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    reader.Answers("qs.report.sources", c.sources);
    app::Result out = seekResult({c.key});
    ASSERT_TRUE(reportSeek(kCtx, reader, out, "qs.report.sources", "SOURCE", kSourceTargets));
    const Row& row = out.Rows[0];
    // S.FOUND starts out false, so the matching cases prove it is set, and the others that it is
    // not set by mistake.
    EXPECT_EQ(row[1], value::NewBool(c.copies != 0));
    if (c.copies == 0) {
      // A miss must leave the date, cost and copies exactly as seekResult made them.
      EXPECT_THAT(row, ElementsAre(text(c.key), value::NewBool(false), value::Null(value::Date),
                                   cents(0), integer(-1)));
    } else {
      // The expected cells are rebuilt from `copies` by the same rule as source(), so a value
      // taken from another row or put in another column shows up.
      EXPECT_THAT(row, ElementsAre(text(c.key), value::NewBool(true), day(2024, 1, c.copies),
                                   cents(c.copies * 100), integer(c.copies)));
    }
  }
}

// The rows must come through each failure unchanged. The cursor and close cases hold a source that
// would match the key, so writing before the read and the close have succeeded would show.
TEST(ReportSeek, FailuresLeaveTheRowsAlone) {
  const app::Result before = seekResult({"ACME"});
  FakeReader failing;
  failing.Answers("qs.report.sources", {source("ACME", 1)});
  failing.answers["qs.report.sources"].cursor = std::unexpected(tessaly::Error::New("cursor"));
  FakeReader closing;
  closing.Answers("qs.report.sources", {source("ACME", 1)});
  closing.answers["qs.report.sources"].close = std::unexpected(tessaly::Error::New("close"));
  // Two values where the four targets call for five, the key included.
  FakeReader narrow;
  narrow.Answers("qs.report.sources", {{text("ACME"), day(2024, 1, 1)}});
  // Given no answers, so the query itself is refused.
  FakeReader unknown;
  const struct {
    std::string name;
    FakeReader* reader;
    std::string error;
  } cases[] = {
      {"cursor", &failing, "cursor"},
      {"close", &closing, "close"},
      {"row width", &narrow, "invalid report reference row of qs.report.sources"},
      {"statement", &unknown, "store: unknown entity, field, statement or sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, compared with `before` afterwards.
    app::Result out = before;
    auto status = reportSeek(kCtx, *c.reader, out, "qs.report.sources", "SOURCE", kSourceTargets);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(out.Rows, before.Rows);
  }
  FakeReader fine;
  fine.Answers("qs.report.sources", {});
  // The statement answers with no rows, so what fails is the lookup of the key column, which is
  // needed even when there is nothing to seek.
  app::Result keyless{.Columns = {"S.FOUND"}, .Rows = {{value::NewBool(false)}}};
  auto missing = reportSeek(kCtx, fine, keyless, "qs.report.sources", "SOURCE", kSourceTargets);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "report has no column SOURCE");
}

// Stores the configuration the way the statement returns it, as one row with one JSON text, and
// leaves the imported slots empty.
void storeConfig(FakeReader& reader, const calendar::Config& config) {
  reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(config).value())}});
  reader.Answers("qs.report.importedSlots", {});
}

// Covers the three outcomes: an order, a refusal because of an open issue, and a failed read.
TEST(OrderReportSlots, CalendarOrder) {
  // No stored calendar, so the built-in slots apply.
  FakeReader released;
  released.Answers("qs.report.calendar", {});
  released.Answers("qs.report.importedSlots", {});
  auto order = orderReportSlots(kCtx, released);
  ASSERT_TRUE(order) << order.error().message();
  // The map is listed by label, not by position: 02-04 comes first here although it is the fourth
  // slot, and the calendar itself begins with 08-10.
  EXPECT_THAT(*order, ElementsAre(Pair("02-04", 4), Pair("04-06", 5), Pair("08-10", 1),
                                  Pair("10-12", 2), Pair("12-02", 3)));

  // The defaults with an issue set, so the issue alone causes the refusal, and its text must reach
  // the message.
  calendar::Config confirm = calendar::Defaults();
  confirm.Issue = "check the slots";
  FakeReader unconfirmed;
  storeConfig(unconfirmed, confirm);
  auto refused = orderReportSlots(kCtx, unconfirmed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "report slot order: check the slots");

  FakeReader broken;
  broken.Answers("qs.report.calendar", {}, 1);
  auto failed = orderReportSlots(kCtx, broken);
  ASSERT_FALSE(failed);
  // The store's error kind has to survive the way up through orderReportSlots.
  EXPECT_TRUE(failed.error().Is(tessaly::store::ErrUnknown));
}

// R.SLOT is selected as the work time and shaped into its slot number.
TEST(OrderReportSlots, ShapeTheSlotColumn) {
  Definition dispatch{.ID = "ORDERS_DISPATCH", .Table = "ORDERS", .Title = "Crafted"};
  dispatch.Source.Ordinal = 1;
  dispatch.Layout = {.Kind = "table", .Orientation = "portrait"};
  dispatch.Columns.push_back({.ID = "A", .Title = "A", .Expression = "R.SLOT"});
  // Built from one crafted definition, so the front plan is the dispatch list.
  auto made = reportsFrom({dispatch}, "", true);
  ASSERT_TRUE(made) << made.error().message();
  const adoptionReport& plan = (*made)->plans().front();
  // The plan has to record that it reads slots, since its one column is R.SLOT.
  ASSERT_TRUE(plan.slots);
  const auto slot = std::ranges::find(plan.fields, "R.SLOT", &schema::Field::Name);
  ASSERT_NE(slot, plan.fields.end());
  // Used on both sides of the run: the time goes into this field of the input row, and the slot
  // number is read at the same index of the finished row.
  const std::size_t at = static_cast<std::size_t>(slot - plan.fields.begin());

  FakeReader reader;
  reader.Answers("qs.report.calendar", {});
  reader.Answers("qs.report.importedSlots", {});
  std::vector<Row> rows;
  // Two known times, an unknown one and an empty one, not in calendar order.
  for (std::string_view time : {"10-12", "xx", "04-06", ""}) {
    // Two leading integers, the first a running number, then one cell per field of the plan. Only
    // the slot field gets a text.
    Row row = {integer(static_cast<std::int64_t>(rows.size()) + 1), integer(1)};
    for (std::size_t i = 0; i < plan.fields.size(); ++i) {
      row.push_back(i == at ? text(time) : value::Null(value::Text));
    }
    rows.push_back(std::move(row));
  }
  reader.Answers("qs.report.ORDERS_DISPATCH", rows);
  app::NoUnit unit;
  auto out = (*made)->Materialize(kCtx, {}, reader, &unit, "ORDERS_DISPATCH", {});
  ASSERT_TRUE(out) << out.error().message();
  std::vector<value::Value> slots;
  for (const Row& row : out->Rows) slots.push_back(row[at]);
  // 10-12 is the second slot and 04-06 the fifth. Positions count from 1, which leaves 0 for a
  // time that is no slot, here "xx" and the empty text.
  EXPECT_THAT(slots, ElementsAre(integer(2), integer(0), integer(5), integer(0)));
}

// The same body is laid out for each setting, so a difference can come only from ADD_LINES.
TEST(DispatchLayout, BlankLinesOfTheProfile) {
  Definition report{.ID = "ORDERS_DISPATCH", .Table = "ORDERS", .Title = "Dispatch List"};
  report.Layout = {.Kind = "table", .Orientation = "portrait"};
  // Two variants, so that a count set on the report's layout but missed on a variant is noticed.
  report.Variants.push_back({.Parameter = "FORMAT", .Value = "1", .Layout = report.Layout});
  report.Variants.push_back({.Parameter = "FORMAT", .Value = "2", .Layout = report.Layout});
  // Encoded once, so the unchanged cases can compare bytes.
  const std::vector<std::uint8_t> body = reportBody(report).value();
  const struct {
    std::string name;
    value::Value lines;
    int blanks;  // -1: the body comes back unchanged
    std::string error;
  } cases[] = {
      {"null", value::Null(value::Integer), -1, ""},
      {"zero", integer(0), -1, ""},
      {"three", integer(3), 3, ""},
      {"nine", integer(9), 9, ""},
      {"ten", integer(10), 0, "invalid dispatch blank-line count"},
      {"negative", integer(-1), 0, "invalid dispatch blank-line count"},
      {"text", text("x"), 0, "invalid dispatch blank-line count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    // The key is made of the entity and the ID, and has to agree with the profile number 7 passed
    // below.
    reader.records["SYSTEM/7"] = {.Entity = "SYSTEM",
                                  .ID = tessaly::record::ID{integer(7)},
                                  .Version = 1,
                                  .Values = tessaly::record::ValueMap{{"ADD_LINES", c.lines}}};
    auto laid = dispatchLayout(kCtx, reader, 7, body);
    if (!c.error.empty()) {
      ASSERT_FALSE(laid);
      EXPECT_EQ(laid.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(laid) << laid.error().message();
    // Null and zero both mean no extra lines, and the body must come back byte for byte.
    if (c.blanks < 0) {
      EXPECT_EQ(*laid, body);
      continue;
    }
    // Decoded again, because the count sits inside the encoded body: once in the report's layout
    // and once in each variant's.
    const Definition spaced = reportDefinition(*laid).value();
    EXPECT_EQ(spaced.Layout.BlankRecords, c.blanks);
    ASSERT_EQ(spaced.Variants.size(), 2U);
    for (const auto& variant : spaced.Variants) EXPECT_EQ(variant.Layout.BlankRecords, c.blanks);
  }
  // Without a record for the profile the call fails with the store's not-found error; it does not
  // fall back to the plain body as it does for a null setting.
  FakeReader empty;
  auto missing = dispatchLayout(kCtx, empty, 7, body);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(tessaly::store::ErrNotFound));
}

// The rows of a crafted plan built from the cells named in `cells`; every
// other cell is a null of its kind.
Row planRow(const adoptionReport& plan, std::int64_t id,
            const std::map<std::string, value::Value>& cells) {
  // The row's id and a second integer, ahead of the plan's fields. A name in `cells` that the plan
  // does not have is ignored.
  Row row = {integer(id), integer(1)};
  for (const schema::Field& field : plan.fields) {
    const auto found = cells.find(field.Name);
    row.push_back(found != cells.end() ? found->second
                                       : value::Null(conversion::legacyKind(field)));
  }
  return row;
}

// A reader whose user "ann" has a SYSTEM profile of `country` (none for a
// null value).
void profile(FakeReader& reader, std::optional<std::string> country) {
  // The owner statement answers 3, and the record stored below is SYSTEM/3; the two must agree for
  // the profile to be found.
  reader.Answers("qs.order.profile_owner", {{integer(3)}}, 1);
  tessaly::record::ValueMap values;
  // The listed fields are all present but null, so COUNTRY is the one setting that can change a
  // result.
  for (std::string_view field :
       {"CITY", "STATE", "ZIP", "SALUTATION", "AREA_CODE", "DEF_COMP", "USE_PO", "HIDE_VOID",
        "COUNTRY", "TEST_DATE", "CLASSIC_SC", "JOB_LINES"}) {
    values[std::string(field)] = value::Null(value::Text);
  }
  // An absent country stays null while an empty one becomes an empty text. The currency cases
  // depend on that difference.
  if (country) values["COUNTRY"] = text(*country);
  reader.records["SYSTEM/3"] = {.Entity = "SYSTEM",
                                .ID = tessaly::record::ID{integer(3)},
                                .Version = 1,
                                .Values = std::move(values)};
}

// A one-table definition with a column for each expression in `reads`. The IDs come from the
// current size, A0, A1 and so on, so they stay distinct.
Definition crafted(std::string id, std::vector<std::string> reads) {
  Definition d{.ID = std::move(id), .Table = "ORDERS", .Title = "Crafted"};
  d.Source.Ordinal = 1;
  d.Layout = {.Kind = "table", .Orientation = "portrait"};
  for (std::string& expression : reads) {
    d.Columns.push_back({.ID = "A" + std::to_string(d.Columns.size()),
                         .Title = "A",
                         .Expression = std::move(expression)});
  }
  return d;
}

// Gives the number of columns when the name is absent, so the result must be known to be in range
// before it indexes a row.
std::size_t fieldAt(const app::Result& out, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(out.Columns, name) - out.Columns.begin());
}

// The country sets how much of the code is kept: five characters for the U.S., so "K1A 0B1"
// becomes "K1A 0", and three for Canada, giving "123" and "K1A". Without a user or a country the
// code stays whole. The leading blank in " U.S." must not matter.
TEST(Performance, ZipGroupsByTheUsersCountry) {
  auto made = reportsFrom({crafted("ORDERS_PERFORMANCE_ZIP", {"R.ZIP_GROUP"})}, "", true);
  ASSERT_TRUE(made) << made.error().message();
  const adoptionReport& plan = (*made)->plans().front();
  const struct {
    std::string name;
    std::optional<std::string> user, country;
    std::vector<std::string> groups;
  } cases[] = {
      {"no user", std::nullopt, std::nullopt, {"12345-6789", "K1A 0B1"}},
      {"no country", "ann", std::nullopt, {"12345-6789", "K1A 0B1"}},
      {"U.S.", "ann", " U.S.", {"12345", "K1A 0"}},
      {"CANADA", "ann", "CANADA", {"123", "K1A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    // Without a user no profile is stored, and the session's user_id is empty.
    if (c.user) profile(reader, c.country);
    reader.Answers("qs.report.ORDERS_PERFORMANCE_ZIP",
                   {planRow(plan, 1, {{"ZIP", text("12345-6789")}}),
                    planRow(plan, 2, {{"ZIP", text("K1A 0B1")}})});
    app::Session session{.Principal = {.user_id = c.user.value_or("")}};
    app::NoUnit unit;
    auto out = (*made)->Materialize(kCtx, session, reader, &unit, "ORDERS_PERFORMANCE_ZIP", {});
    ASSERT_TRUE(out) << out.error().message();
    const std::size_t group = fieldAt(*out, "R.ZIP_GROUP");
    // Guards the indexing below, since fieldAt does not report a missing column itself.
    ASSERT_LT(group, out->Columns.size());
    EXPECT_EQ(out->Rows[0][group], text(c.groups[0]));
    EXPECT_EQ(out->Rows[1][group], text(c.groups[1]));
  }
}

// The symbol follows the user's country when there is one and the configured symbol otherwise,
// with the dollar if that is empty too. " u.k. " shows that case and outer blanks are ignored; an
// empty country gives the dollar even when the pound is configured.
TEST(Performance, SourceFiguresAndCurrency) {
  const std::vector<std::string> reads = {"S.COST", "S.COPIES", "S.PUB_DATE", "H.CURRENCY"};
  const struct {
    std::string name, configured;
    std::optional<std::string> user, country;
    std::string symbol;
  } cases[] = {
      {"no profile, configured dollar", "", std::nullopt, std::nullopt, "$"},
      {"no profile, configured pound", "£", std::nullopt, std::nullopt, "£"},
      {"profile without a country", "£", "ann", std::nullopt, "£"},
      {"U.K. in any case", "", "ann", " u.k. ", "£"},
      {"another country", "£", "ann", "CANADA", "$"},
      {"an empty country", "£", "ann", "", "$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configured symbol is fixed when the reports are built, so each case builds its own.
    auto made =
        reportsFrom({crafted("ORDERS_PERFORMANCE_SOURCE_STANDARD", reads)}, c.configured, true);
    ASSERT_TRUE(made) << made.error().message();
    const adoptionReport& plan = (*made)->plans().front();
    FakeReader reader;
    if (c.user) profile(reader, c.country);
    // "ACME" is found through "ACME ADS". "NOPE" lands on "ZETA", the first name not below it,
    // which does not begin with it, so that row has no source.
    reader.Answers("qs.report.sources", {source("ACME ADS", 2), source("ZETA", 9)});
    reader.Answers("qs.report.ORDERS_PERFORMANCE_SOURCE_STANDARD",
                   {planRow(plan, 1, {{"SOURCE", text("ACME")}}),
                    planRow(plan, 2, {{"SOURCE", text("NOPE")}})});
    app::Session session{.Principal = {.user_id = c.user.value_or("")}};
    app::NoUnit unit;
    auto out = (*made)->Materialize(kCtx, session, reader, &unit,
                                    "ORDERS_PERFORMANCE_SOURCE_STANDARD", {});
    ASSERT_TRUE(out) << out.error().message();
    const Row& found = out->Rows[0];
    const Row& lost = out->Rows[1];
    EXPECT_EQ(found[fieldAt(*out, "H.CURRENCY")], text(c.symbol));
    // The symbol belongs to the run, so the row without a source carries it too.
    EXPECT_EQ(lost[fieldAt(*out, "H.CURRENCY")], text(c.symbol));
    // The crafted columns do not ask for S.FOUND, yet the finished rows carry it.
    EXPECT_EQ(found[fieldAt(*out, "S.FOUND")], value::NewBool(true));
    EXPECT_EQ(lost[fieldAt(*out, "S.FOUND")], value::NewBool(false));
    EXPECT_EQ(found[fieldAt(*out, "S.COPIES")], integer(2));
    // Two copies make a cost of 2.00 and 2 January, by the rule in source().
    EXPECT_EQ(found[fieldAt(*out, "S.COST")], cents(200));
    EXPECT_EQ(found[fieldAt(*out, "S.PUB_DATE")], day(2024, 1, 2));
    // The cell went in as null and comes out as 0 copies, while the publication date stays null.
    EXPECT_EQ(lost[fieldAt(*out, "S.COPIES")], integer(0));
    EXPECT_EQ(lost[fieldAt(*out, "S.PUB_DATE")], value::Null(value::Date));
  }
}

// The three names cover a key that begins a longer name, an exact name and one after the last.
TEST(SalesCosts, CatalogueCostsByItemName) {
  // The costs have four decimals and the cells they replace have two, so the matches below also
  // show that the reference value is taken over with its own scale.
  auto scale4 = [](std::int64_t n) { return *value::NewDecimal(n, 4); };
  FakeReader reader;
  reader.Answers("qs.report.costs", {{text("FILTER"), scale4(10000), scale4(20000), scale4(5)},
                                     {text("PUMP"), scale4(1), scale4(2), scale4(3)}});
  app::Result out{.Columns = {"I_NAME", "C.I_MATERIAL", "C.I_LABOR", "C.I_OTHER"}};
  for (std::string_view name : {"FILT", "PUMP", "VALVE"}) {
    out.Rows.push_back({text(name), cents(0), cents(0), cents(0)});
  }
  ASSERT_TRUE(salesCosts(kCtx, reader, out));
  EXPECT_THAT(out.Rows[0], ElementsAre(text("FILT"), scale4(10000), scale4(20000), scale4(5)));
  EXPECT_THAT(out.Rows[1], ElementsAre(text("PUMP"), scale4(1), scale4(2), scale4(3)));
  // A miss keeps the zeros it came with, at their two decimals.
  EXPECT_THAT(out.Rows[2], ElementsAre(text("VALVE"), cents(0), cents(0), cents(0)));
  // One query serves all three rows, since the reference is read whole before the rows are gone
  // through.
  EXPECT_THAT(reader.runs, ElementsAre("qs.report.costs"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
