/*
 * Tests the receipt reprint, the shared company header and the conversion of the header file
 * against a FakeReader, which answers statements by name and records by an "ENTITY/id" key. The
 * helpers set up one header, record 3, and one receipt, record 7 opened at version 2, and each
 * test changes just what it is about. A reprint is given a result whose columns are already
 * prepared, as receipt() only appends to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::text;
namespace app = tessaly::app;
namespace value = tessaly::value;
namespace record = tessaly::record;

const tessaly::Context kCtx = tessaly::Context::Background();

// The null STREET is there on purpose: it must vanish from the composed header without leaving a
// blank line. The flag fills LUSEHEADER, which decides whether the header is printed at all.
record::Record header(bool used) {
  return {.Entity = "COMPLOGO",
          .ID = record::ID{integer(3)},
          .Version = 1,
          .Values = record::ValueMap{{"COMPANY_ID", text("00")},
                                     {"COMPANY", text("ACME CLEANING")},
                                     {"STREET", value::Null(value::Text)},
                                     {"STATEZIP", text("NV 89501")},
                                     {"LUSEHEADER", value::NewBool(used)}}};
}

// Both halves are needed, since sharedHeader first asks the statement for an identity and then
// fetches that record; the 3 has to agree in both places.
void answerHeader(FakeReader& reader, bool used = true) {
  reader.Answers("qs.report.sharedHeader", {{integer(3)}});
  reader.records["COMPLOGO/3"] = header(used);
}

TEST(SharedHeader, ReadsTheChosenRecord) {
  FakeReader reader;
  answerHeader(reader);
  EXPECT_EQ(sharedHeader(kCtx, reader).value(), "ACME CLEANING\nNV 89501");
  answerHeader(reader, false);
  EXPECT_EQ(sharedHeader(kCtx, reader).value(), "");

  // No chosen record is not an error: the header is simply empty.
  FakeReader none;
  none.Answers("qs.report.sharedHeader", {});
  EXPECT_EQ(sharedHeader(kCtx, none).value(), "");

  // Here the statement names record 3 but the reader does not hold it. That is an error, unlike an
  // empty answer, so the two cases must not be merged.
  FakeReader gone;
  gone.Answers("qs.report.sharedHeader", {{integer(3)}});
  auto missing = sharedHeader(kCtx, gone);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(tessaly::store::ErrNotFound));
}

// One field for each way a cell is filled: a text, a number with decimals, a number without, and a
// date. COUNT is also absent from the stored receipt, which tests a missing value beside the null
// ones.
const adoptionReport kReceipt{
    .scope = "current",
    .fields = {{.Name = "NAME", .Type = "C", .Width = 20},
               {.Name = "AMOUNT", .Type = "N", .Width = 9, .Decimals = 2},
               {.Name = "COUNT", .Type = "N", .Width = 3},
               {.Name = "PAID_ON", .Type = "D", .Width = 8}},
};

// Fills the columns and types that receipt() expects to find, in the order of the plan's fields,
// so that the appended H.LOGO lands at the end.
app::Result prepared(const adoptionReport& plan) {
  app::Result out;
  for (const schema::Field& field : plan.fields) {
    out.Columns.push_back(field.Name);
    out.Types.push_back(conversion::legacyKind(field));
  }
  return out;
}

// The version is the caller's, so one helper serves both the unchanged receipt and the changed
// one. UpdatedBy shows up in the text of the conflict.
record::Record receipt(std::int64_t version) {
  return {.Entity = "REGISTER",
          .ID = record::ID{integer(7)},
          .Version = version,
          .Values = record::ValueMap{{"NAME", value::Null(value::Text)},
                                     {"AMOUNT", value::Null(value::Decimal)},
                                     {"PAID_ON", value::Null(value::Date)}},
          .UpdatedBy = "ann"};
}

const app::ReportRecord kOpen{.Entity = "REGISTER", .ID = {integer(7)}, .Version = 2};

TEST(ReceiptReprint, PrintsTheOpenReceiptWithTheHeader) {
  FakeReader reader;
  answerHeader(reader);
  reader.records["REGISTER/7"] = receipt(2);
  app::Result out = prepared(kReceipt);
  auto status = kReceipt.receipt(kCtx, reader, kOpen, out);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_THAT(out.Columns, ::testing::ElementsAre("NAME", "AMOUNT", "COUNT", "PAID_ON", "H.LOGO"));
  ASSERT_EQ(out.Rows.size(), 1u);
  const auto& row = out.Rows.front();
  // The empty values follow the field: null text gives "", AMOUNT gives 0 at two places, COUNT
  // gives integer 0, and the date stays null.
  EXPECT_EQ(row[0], text(""));
  EXPECT_EQ(row[1], value::NewDecimal(0, 2).value());
  EXPECT_EQ(row[2], integer(0));
  EXPECT_TRUE(row[3].IsNull());
  EXPECT_EQ(row[4].String(), "ACME CLEANING\nNV 89501");
  ASSERT_EQ(out.Records.size(), 1u);
  EXPECT_EQ(out.Records.front().Version, 2);
}

TEST(ReceiptReprint, HeaderAloneNeedsNoRecord) {
  FakeReader reader;
  answerHeader(reader);
  const adoptionReport plan{.scope = "header"};
  app::Result out = prepared(plan);
  // A record is put in beforehand to show that a header-only reprint clears it and does not report
  // it as printed.
  out.Records = {kOpen};
  ASSERT_TRUE(plan.receipt(kCtx, reader, std::nullopt, out));
  EXPECT_THAT(out.Columns, ::testing::ElementsAre("H.LOGO"));
  ASSERT_EQ(out.Rows.size(), 1u);
  EXPECT_EQ(out.Rows.front().front().String(), "ACME CLEANING\nNV 89501");
  EXPECT_TRUE(out.Records.empty());
}

TEST(ReceiptReprint, RefusesWithoutTheReceiptAsOpened) {
  record::Record deleted = receipt(2);
  // Any instant marks the record as deleted, even the default one, because only the presence of
  // DeletedAt is tested.
  deleted.DeletedAt = tessaly::Instant{};
  // An empty stored means that the reader holds no receipt. The first five cases but one differ
  // only in current, and all of them keep a valid receipt in store, so the refusal must come from
  // the selection itself.
  const struct {
    std::string name;
    std::optional<app::ReportRecord> current;
    std::optional<record::Record> stored;
    std::string error;
  } cases[] = {
      {"nothing open", std::nullopt, receipt(2), "select a receipt to reprint"},
      {"another file", app::ReportRecord{.Entity = "ORDERS", .ID = {integer(7)}, .Version = 2},
       receipt(2), "select a receipt to reprint"},
      {"never saved", app::ReportRecord{.Entity = "REGISTER", .ID = {integer(7)}, .Version = 0},
       receipt(2), "select a receipt to reprint"},
      {"two-part identity",
       app::ReportRecord{.Entity = "REGISTER", .ID = {integer(7), integer(1)}, .Version = 2},
       receipt(2), "select a receipt to reprint"},
      {"text identity", app::ReportRecord{.Entity = "REGISTER", .ID = {text("7")}, .Version = 2},
       receipt(2), "store: record not found"},
      {"zero identity", app::ReportRecord{.Entity = "REGISTER", .ID = {integer(0)}, .Version = 2},
       receipt(2), "store: record not found"},
      {"deleted", kOpen, deleted, "store: record not found"},
      {"gone", kOpen, std::nullopt, "store: record not found"},
      {"changed", kOpen, receipt(3), "record changed by ann since it was read"},
  };
  for (const auto& c : cases) {
    FakeReader reader;
    answerHeader(reader);
    if (c.stored) reader.records["REGISTER/7"] = *c.stored;
    app::Result out = prepared(kReceipt);
    auto refused = kReceipt.receipt(kCtx, reader, c.current, out);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.error) << c.name;
    // A bad selection has to be refused before any statement is run, so the reader must have
    // recorded none.
    if (c.error == "select a receipt to reprint") {
      EXPECT_TRUE(reader.runs.empty()) << c.name;
    }
    if (c.name == "changed") {
      // The conflict must remain a typed error and not just a message, so that a caller can read
      // which version was expected, 2, and which was found, 3.
      const auto* conflict = refused.error().As<record::Conflict>();
      ASSERT_NE(conflict, nullptr);
      EXPECT_EQ(conflict->Entity, "REGISTER");
      EXPECT_EQ(conflict->Expected, 2);
      EXPECT_EQ(conflict->Found, 3);
    }
  }
}

TEST(CompanyHeaderConversion, EntityStatementAndMigration) {
  auto made = companyHeaderConversion();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->Entity.name, "COMPLOGO");
  ASSERT_FALSE(made->Statements.empty());
  const auto& statement = made->Statements.front();
  EXPECT_EQ(statement.Name, "qs.report.sharedHeader");
  // The whole text is compared, so an edit to the ranking of headers in receipt.cc has to be
  // repeated here.
  EXPECT_EQ(statement.SQL.at("sqlite"),
            "\n SELECT c.id FROM qs_ty_complogo c LEFT JOIN qs_ty_complogo_source s ON s.id=c.id"
            "\n WHERE c.deleted_at IS NULL AND (TRIM(COALESCE(c.COMPANY_ID,'')) IN ('','00') OR "
            "c.COMPANY_ID='01')"
            "\n ORDER BY CASE WHEN c.COMPANY_ID='00' THEN 0 WHEN c.COMPANY_ID='01' THEN 2 ELSE 1 "
            "END,"
            "\n COALESCE(s.legacy_recno,9223372036854775807),c.id LIMIT 1");
  ASSERT_EQ(statement.Results.size(), 1u);
  EXPECT_EQ(statement.Results.front().Type, value::Integer);
  EXPECT_EQ(made->Migration.Version, 11);

  // An empty catalogue reaches the refusal for a missing table, which the real one does not.
  auto missing = companyHeaderConversion(schema::Catalog{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing COMPLOGO");
}

}  // namespace
}  // namespace quillstone::tessalyqs
