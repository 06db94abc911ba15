/*
 * Checks a notes report from the choice of its period to its JSON text, against a fixed business
 * date so that the expected ranges can be written as literals. Requests go through NewNotesReport
 * in three groups: accepted, refused with a bare ErrInvalid, and refused with a ValidationError
 * that quotes the allowed dates. The two refusals are asserted apart because only the second gives
 * the caller a field message to show. The remaining tests cover the heading built from a record
 * and the way empty members are written.
 */
#include "quillstone/store/notes_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

// The literal dates in the tables below, such as 2026-02-28 for yesterday, are worked out by hand
// from this day, so changing it means changing them too.
constexpr std::string_view kToday = "2026-03-01";

TEST(NotesReportTest, PeriodsFollowToday) {
  const std::vector<NotesReportPeriod> periods = notesReportPeriods(kToday);
  // Fatal on purpose, as the indexing below would read past the end of a shorter list.
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(periods[0], (NotesReportPeriod{.Kind = "calls",
                                           .Title = "Calls to Make",
                                           .From = "2026-03-01",
                                           .To = "2026-03-01",
                                           .Min = "2026-03-01",
                                           .Max = "2099-01-01"}));
  // Yesterday crosses the month end of a non-leap February.
  EXPECT_EQ(periods[1], (NotesReportPeriod{.Kind = "outstanding",
                                           .Title = "Outstanding Calls",
                                           .From = "2026-02-28",
                                           .To = "2026-02-28",
                                           .Min = "1980-01-01",
                                           .Max = "2026-02-28"}));
  // The notes period has no date range: its four unset date members must compare equal to empty
  // text.
  EXPECT_EQ(periods[2], (NotesReportPeriod{.Kind = "notes", .Title = "Print Notes"}));
}

TEST(NotesReportTest, ValidDates) {
  for (std::string_view good : {"2026-03-01", "2024-02-29"}) EXPECT_TRUE(validNoteReportDate(good));
  // The whole text has to be one zero-padded calendar date. 2025-02-29 has the right shape but no
  // such day exists, while 2024-02-29 above passes as a leap day.
  for (std::string_view bad : {"", "2026-3-01", "2026-03-1", "2025-02-29", "2026/03/01",
                               " 2026-03-01", "2026-03-01T00"}) {
    EXPECT_FALSE(validNoteReportDate(bad)) << bad;
  }
}

TEST(NotesReportTest, RequestsAndTheirDates) {
  struct Case {
    std::string_view name, table, kind, from, to, today;
    // Accepted cases read these as the dates the report ends up with, outside cases as the limits
    // quoted in the message. The invalid cases leave them empty and do not look at them.
    std::string_view wantFrom = {}, wantTo = {}, wantTitle = {};
  };
  // An empty from or to is filled in separately from the other: calls with only a to of 2099-01-01
  // still starts today. Options and notes keep both empty, and options even goes without a today.
  const Case accepted[] = {
      {"options", "ORDERS", "options", "", "", kToday, "", "", ""},
      {"notes", "CONTRACT", "notes", "", "", kToday, "", "", "Print Notes"},
      {"calls default today only", "ORDERS", "calls", "", "", kToday, "2026-03-01", "2026-03-01",
       "Calls to Make"},
      {"calls to the latest day", "ORDERS", "calls", "", "2099-01-01", kToday, "2026-03-01",
       "2099-01-01", "Calls to Make"},
      {"outstanding default yesterday", "ORDERS", "outstanding", "", "", kToday, "2026-02-28",
       "2026-02-28", "Outstanding Calls"},
      {"outstanding from the earliest", "CONTRACT", "outstanding", "1980-01-01", "", kToday,
       "1980-01-01", "2026-02-28", "Outstanding Calls"},
      {"no today", "ORDERS", "options", "", "", "", "", "", ""},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    auto report = NewNotesReport(c.table, c.kind, c.from, c.to, c.today);
    // Stops the whole test before the report is dereferenced, so the cases after a failing one do
    // not run.
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->Table, c.table);
    EXPECT_EQ(report->Kind, c.kind);
    EXPECT_EQ(report->Title, c.wantTitle);
    EXPECT_EQ(report->AsOf, c.today);
    EXPECT_EQ(report->From, c.wantFrom);
    EXPECT_EQ(report->To, c.wantTo);
    // The choice of periods is offered whatever kind was asked for, and also when today is empty.
    EXPECT_EQ(report->Options.size(), 3u);
    EXPECT_TRUE(report->Rows.empty());
  }

  // Dates given to a kind that takes none are refused, not ignored. A today that is present must
  // be well formed even for options, which has no range to derive from it.
  const Case invalid[] = {
      {"customer", "CUSTOMER", "notes", "", "", kToday},
      {"unknown kind", "ORDERS", "later", "", "", kToday},
      {"options with a from", "ORDERS", "options", "2026-03-01", "", kToday},
      {"notes with a to", "ORDERS", "notes", "", "2026-03-01", kToday},
      {"today without two-digit month", "ORDERS", "options", "", "", "2026-3-01"},
      {"today without two-digit day", "ORDERS", "calls", "", "", "2026-03-1"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.name);
    auto report = NewNotesReport(c.table, c.kind, c.from, c.to, c.today);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().Is(ErrInvalid));
    // No field is blamed here, which is what separates this group from the outside cases.
    EXPECT_EQ(report.error().As<ValidationError>(), nullptr);
  }

  // The limits themselves are allowed: 2099-01-01 is accepted above and 2099-01-02 fails here. In
  // the wrong-order case both dates lie within the limits, and only their order is at fault. A
  // malformed date gets the same message as one out of range.
  const Case outside[] = {
      {"calls from before today", "ORDERS", "calls", "2026-02-28", "", kToday, "2026-03-01",
       "2099-01-01"},
      {"calls after the latest day", "ORDERS", "calls", "", "2099-01-02", kToday, "2026-03-01",
       "2099-01-01"},
      {"calls in the wrong order", "ORDERS", "calls", "2026-03-05", "2026-03-04", kToday,
       "2026-03-01", "2099-01-01"},
      {"outstanding to today", "ORDERS", "outstanding", "", "2026-03-01", kToday, "1980-01-01",
       "2026-02-28"},
      {"outstanding before the earliest", "ORDERS", "outstanding", "1979-12-31", "", kToday,
       "1980-01-01", "2026-02-28"},
      {"a malformed date", "ORDERS", "outstanding", "2026-2-01", "", kToday, "1980-01-01",
       "2026-02-28"},
  };
  for (const Case& c : outside) {
    SCOPED_TRACE(c.name);
    auto report = NewNotesReport(c.table, c.kind, c.from, c.to, c.today);
    ASSERT_FALSE(report);
    // A ValidationError also answers to ErrInvalid, so a caller testing for that alone catches
    // both groups.
    EXPECT_TRUE(report.error().Is(ErrInvalid));
    const ValidationError* problems = report.error().As<ValidationError>();
    ASSERT_NE(problems, nullptr);
    EXPECT_EQ(problems->Fields,
              (std::map<std::string, std::string>{
                  {"period", fmt::format("Choose dates between {} and {}, with From no later "
                                         "than To.",
                                         c.wantFrom, c.wantTo)}}));
  }
}

TEST(NotesReportTest, HeadingOfARecord) {
  // COMPANY is filled beside F_NAME and L_NAME to show that it wins: the heading reads ACME, not
  // ANN LEE.
  const Record full{.ID = 7,
                    .Version = 3,
                    .Values = {{"WORK_ORDER", "00042"},
                               {"COMPANY", "ACME"},
                               {"F_NAME", "ANN"},
                               {"L_NAME", "LEE"},
                               {"PHONE", "(555)111-2222"},
                               {"INVOICE_NO", "00009"},
                               {"BILL_PHONE", "(555)333-4444"},
                               {"STREET", "1 MAIN ST"},
                               {"CITY", "TOWN"},
                               {"STATE", "NY"},
                               {"ZIP", "12345"},
                               {"BILL_ST", "PO BOX 9"},
                               {"BILL_CITY", "CITY"},
                               {"BILL_STATE", "NJ"},
                               {"BILL_ZIP", "07001"}}};
  EXPECT_EQ(NotesReportParentFor(full), (NotesReportParent{.ID = 7,
                                                           .Version = 3,
                                                           .Number = "00042",
                                                           .Name = "ACME",
                                                           .Phone = "(555)111-2222",
                                                           .Invoice = "00009",
                                                           .BillingPhone = "(555)333-4444",
                                                           .Site = "1 MAIN ST, TOWN NY 12345",
                                                           .Bill = "PO BOX 9, CITY NJ 07001"}));

  // A null COMPANY counts as missing, and the last name alone must come out without a blank in
  // front.
  const Record lastNameOnly{.ID = 8, .Values = {{"L_NAME", "LEE"}, {"COMPANY", std::nullopt}}};
  const NotesReportParent heading = NotesReportParentFor(lastNameOnly);
  EXPECT_EQ(heading.Name, "LEE");
  // The comma between street and city stays when every address part is missing, but the blanks
  // around it do not.
  EXPECT_EQ(heading.Site, ",");
  EXPECT_EQ(heading.Bill, ",");
}

TEST(NotesReportTest, JSONKeepsAnEmptyRowList) {
  auto report = NewNotesReport("ORDERS", "options", "", "", kToday);
  ASSERT_TRUE(report);
  auto text = report->ToJSON();
  ASSERT_TRUE(text);
  // Comparing the start of the text fixes the order of the members and shows that empty ones are
  // written, not left out.
  EXPECT_THAT(*text, ::testing::StartsWith(
                         R"({"table":"ORDERS","kind":"options","title":"","as_of":"2026-03-01",)"
                         R"("from":"","to":"","parent":{"id":0,"version":0,"number":"",)"));
  EXPECT_THAT(*text, ::testing::HasSubstr(
                         R"({"kind":"notes","title":"Print Notes","from":"","to":"","min":"",)"
                         R"("max":""}],"rows":[]})"));
  // Only three members are set, so the text below also shows that a row writes its defaults, down
  // to a parent with id 0.
  report->Rows.push_back({.ID = 1, .Date = "2026-03-01", .LastNote = "CALL BACK"});
  text = report->ToJSON();
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::HasSubstr(
                         R"("rows":[{"id":1,"version":0,"date":"2026-03-01","time":"","note":"",)"
                         R"("date_set":"","last_note":"CALL BACK","parent":{"id":0,)"));
}

}  // namespace
}  // namespace quillstone::store
