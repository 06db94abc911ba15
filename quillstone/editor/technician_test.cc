/*
 * Checks the technician rules from the text a user types to the check made at save. Pure helpers
 * are run through tables of input and expected result, while the row and save rules run against a
 * scripted backend whose call counter shows when no lookup took place. The save test ties the
 * parts together: it seals a fingerprint from the backend's facts, puts it on a draft row, then
 * changes the row or the backend and looks at how the check answers. Its steps share one backend
 * and one debit draft, so their order matters.
 */
#include "quillstone/editor/technician.h"

#include <gtest/gtest.h>

#include "quillstone/editor/technician_testing.h"
#include "quillstone/store/names.h"

namespace quillstone::editor {
namespace {

// Blank text and a lone colon both read as zero, not as errors. The two messages part shape from
// value: a missing colon, four hour digits or three minute digits fail on shape, while "999:60"
// and even the letters "ab:cd" have the right shape and fail on range.
TEST(TechnicianRowTest, TimesRowsAndZeroText) {
  const struct {
    std::string text;
    std::int64_t seconds;
    // An empty error marks a case that must succeed; otherwise seconds is not looked at. The top
    // value is 999 * 3600 + 59 * 60 = 3599940, and "12:3" is 12 hours and 3 minutes, 43200 + 180 =
    // 43380, not 12:30.
    std::string error;
  } times[] = {
      {"", 0, ""},
      {" :", 0, ""},
      {"999:59", 3599940, ""},
      {"12:3", 43380, ""},
      {"1:75", 8100, ""},  // minutes above 59 count as minutes
      {" 001:30 ", 5400, ""},
      {"1234:00", 0, "use HHH:MM for technician time"},
      {"12:345", 0, "use HHH:MM for technician time"},
      {"1000:00", 0, "use HHH:MM for technician time"},
      {"12", 0, "use HHH:MM for technician time"},
      {"999:60", 0, "technician time must fit 000:00 through 999:59"},
      {"ab:cd", 0, "technician time must fit 000:00 through 999:59"},
  };
  for (const auto& c : times) {
    auto seconds = technicianSeconds(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(seconds) << c.text << ": " << seconds.error().message();
      EXPECT_EQ(*seconds, c.seconds) << c.text;
    } else {
      ASSERT_FALSE(seconds) << c.text;
      EXPECT_EQ(seconds.error().message(), c.error) << c.text;
    }
  }
  // Formatting carries minutes over, so "1:75" comes back as "002:15".
  EXPECT_EQ(technicianTime(8100), "002:15");
  // Seconds short of a full minute are dropped, not rounded: 6359 is 1 hour, 45 minutes and 59
  // seconds.
  EXPECT_EQ(technicianTime(6359), "001:45");
  EXPECT_EQ(technicianTime(3599940), "999:59");

  const struct {
    std::optional<std::string> rows;
    // The row count is held between 2 and 9. Absent or unreadable text gives the lower bound, "1"
    // is raised to 2 and "12" is cut to 9.
    int want;
  } rows[] = {{std::nullopt, 2}, {"1", 2}, {"5", 5}, {"12", 9}, {"x", 2}};
  for (const auto& c : rows) {
    Values values;
    // The key is left out for the absent case, so that case tests a missing entry and not one
    // holding null.
    if (c.rows) values["_TECH_ROWS"] = c.rows;
    EXPECT_EQ(technicianRows(values), c.want) << c.rows.value_or("absent");
  }

  // Absent and blank texts become "0", but other text comes back untouched, with the leading space
  // of " 5" kept.
  const Values texts = {{"BLANKS", "  "}, {"FIVE", " 5"}};
  EXPECT_EQ(store::zeroText(texts, "ABSENT"), "0");
  EXPECT_EQ(store::zeroText(texts, "BLANKS"), "0");
  EXPECT_EQ(store::zeroText(texts, "FIVE"), " 5");
}

// Follows three opening rows: a known technician, an unknown one and an over/short debit. The
// row's own values are copied into the _LAST_ keys, and the person's id, version and rates are
// added when the name is found.
TEST(TechnicianRowTest, InitialisesTheRuleMemory) {
  fakeTechnicianBackend backend;
  backend.people = {technicianPerson(
      4, "SMITH", {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "10.00"}, {"ADDON_RATE", "2.50"}}, 6)};
  const Values row = {{"TECH", "SMITH"}, {"TIME", "001:30"}, {"LABOR", "30.00"}};

  auto found = InitializeTechnicianRuleRow(Context::Background(), backend, "T002", row, false);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(orders::TextOf(*found, "_TECH_ACCEPTED"), "SMITH");
  EXPECT_EQ(orders::TextOf(*found, "_LAST_TIME"), "001:30");
  EXPECT_EQ(orders::TextOf(*found, "_LAST_LABOR"), "30.00");
  EXPECT_EQ(orders::TextOf(*found, "_TECH_PERSON_ID"), "4");
  EXPECT_EQ(orders::TextOf(*found, "_TECH_PERSON_VERSION"), "6");
  EXPECT_EQ(orders::TextOf(*found, "_TECH_HOURLY"), "20.00");
  EXPECT_EQ(orders::TextOf(*found, "_TECH_ADDON"), "2.50");
  // The person has no MIN_LABOR, and the row must show that as no value instead of a zero.
  EXPECT_FALSE(orders::ValueOf(*found, "_TECH_MIN_LABOR"));
  // The reference is compared as text, so key order counts. Field joins the row's prefix to the
  // column, giving "T002.TECH".
  EXPECT_EQ(orders::TextOf(*found, "_TECH_OPENING_REF"),
            R"({"NameSeek":true,"Field":"T002.TECH","Name":"SMITH","ID":4,"Version":6})");

  // A name that matches nobody is not an error when a row is opened; the row simply carries no
  // person id and no reference.
  auto unknown = InitializeTechnicianRuleRow(Context::Background(), backend, "T001",
                                             {{"TECH", "NOBODY"}}, false);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->contains("_TECH_PERSON_ID"));
  EXPECT_FALSE(unknown->contains("_TECH_OPENING_REF"));

  // The debit must open without touching the backend, so the counter is read just before it.
  const int before = backend.calls;
  auto debit =
      InitializeTechnicianRuleRow(Context::Background(), backend, "T003",
                                  {{"TECH", "SMITH"}, {"TIME", "O/S"}, {"LABOR", "-12.50"}}, true);
  ASSERT_TRUE(debit);
  EXPECT_EQ(backend.calls, before);
  // Comparing the whole map also proves that no person keys slipped in. The three nullopt entries
  // must be present with no value, since a missing key would make the maps differ.
  EXPECT_EQ(*debit, (Values{{"TECH", "SMITH"},
                            {"TIME", "O/S"},
                            {"LABOR", "-12.50"},
                            {"_TECH_ACCEPTED", "SMITH"},
                            {"_LAST_TECH", "SMITH"},
                            {"_LAST_TIME", "O/S"},
                            {"_LAST_LABOR", "-12.50"},
                            {"_LAST_TECH_PRC", std::nullopt},
                            {"_LAST_TECH_COM", std::nullopt},
                            {"_LAST_BONUS", std::nullopt}}));
}

// A fingerprint has to stay equal for the same facts and change when one of them does, because the
// save check relies on comparing it.
TEST(TechnicianRowTest, SealsTheFacts) {
  const TechnicianContext facts{.PersonID = 4,
                                .PersonVersion = 6,
                                .LaborRate = "20.00",
                                .Conflicts = {{.ID = 9, .OrderID = 70, .Number = "A17"}}};
  const TechnicianContext sealed = SealTechnicianContext("Smith", "2026-03-10", "AM", 12, facts);
  EXPECT_EQ(sealed.Fingerprint.size(), 64u);
  // The name is compared without outer spaces or case. Passing the sealed context back in also
  // shows that a fingerprint already present does not feed into the new one.
  EXPECT_EQ(sealed.Fingerprint,
            SealTechnicianContext("  SMITH ", "2026-03-10", "AM", 12, sealed).Fingerprint);
  EXPECT_NE(sealed.Fingerprint,
            SealTechnicianContext("SMITH", "2026-03-10", "PM", 12, facts).Fingerprint);
  // A change inside a conflict, here just its duration, is enough to alter the fingerprint.
  TechnicianContext moved = facts;
  moved.Conflicts[0].Duration = "001:00";
  EXPECT_NE(sealed.Fingerprint,
            SealTechnicianContext("SMITH", "2026-03-10", "AM", 12, moved).Fingerprint);

  // An empty context still writes its members, with Conflicts as [] and not null.
  tessaly::json::Writer out;
  ASSERT_TRUE(TechnicianContext{}.WriteJSON(out));
  EXPECT_EQ(out.text(),
            R"({"PersonID":0,"PersonVersion":0,"LaborRate":"","MinimumLabor":"",)"
            R"("CommissionRate":"","MinimumCommission":"","AddonRate":"","Conflicts":[],)"
            R"("Fingerprint":""})");
}

// The draft starts out agreeing with the backend in person 4, version 6 and fingerprint, and later
// steps break one thing at a time.
TEST(TechnicianRowTest, SaveCheck) {
  fakeTechnicianBackend backend;
  backend.people = {technicianPerson(4, "SMITH", {{"LABOR_RATE", "20.00"}}, 6)};
  const Values header = {{"WORK_DATE", "2026-03-10"}, {"WORK_TIME", "AM"}};
  // Sealed with the same date, slot and order 12 that the checks below use; another order number
  // here would be a different set of arguments to the seal.
  const std::string sealed =
      backend.TechnicianContext(Context::Background(), "SMITH", "2026-03-10", "AM", 12, 4, 6)
          ->Fingerprint;
  // Passing {} gives an empty optional, which means a row with no wage reference, not a reference
  // with blank members.
  auto line = [&](std::optional<entry::OrderPartyReference> wage) {
    return OrderTechnicianDraft{.WageReference = std::move(wage),
                                .Values = {{"TECH", "SMITH"}, {"TIME", "001:00"}},
                                .PersonID = 4,
                                .PersonVersion = 6,
                                .Context = sealed};
  };
  using Ref = entry::OrderPartyReference;

  EXPECT_TRUE(
      ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, line({})));
  EXPECT_TRUE(ValidateTechnicianDraftReference(
      Context::Background(), backend, 12, header,
      line(Ref{.Field = "LABOR", .Name = "SMITH", .ID = 4, .Version = 6})));

  // An over/short debit has no sealed facts; a new one must name a
  // technician of the file, one stored earlier is not looked up.
  const int before = backend.calls;
  OrderTechnicianDraft debit = line(Ref{.Field = "TIME"});
  debit.Values["TIME"] = "O/S";
  debit.Context = "stale";
  EXPECT_TRUE(ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, debit));
  // One call is spent on finding SMITH. The stale context has no effect on a debit.
  EXPECT_EQ(backend.calls, before + 1);
  debit.Values["TECH"] = "01";
  const Status unknown =
      ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, debit);
  ASSERT_FALSE(unknown);
  const store::ValidationError* invalid = unknown.error().As<store::ValidationError>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->Fields.at("_record"), "01 is not a technician in Personnel.");
  // A nonzero ID marks the row as stored, so the unknown name "01" now passes. The total of two
  // calls covers the SMITH and "01" lookups and leaves none for this one.
  debit.ID = 30;
  EXPECT_TRUE(ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, debit));
  EXPECT_EQ(backend.calls, before + 2);

  // Malformed references give ErrInvalid, and well-formed ones that no longer agree with the
  // backend give ErrConflict. For example, version 5 is refused because the person is at 6, and a
  // reference without an ID is refused once SMITH can be found.
  const struct {
    std::string name;
    Ref wage;
    const tessaly::ErrorKind* kind;
  } refusals[] = {
      {"version zero", {.Field = "LABOR", .Name = "SMITH", .ID = 12}, &store::ErrInvalid},
      {"another field",
       {.Field = "TECH", .Name = "SMITH", .ID = 4, .Version = 6},
       &store::ErrInvalid},
      {"blank name", {.Field = "LABOR", .Name = "  "}, &store::ErrInvalid},
      {"name now found", {.Field = "LABOR", .Name = "SMITH"}, &store::ErrConflict},
      {"person changed",
       {.Field = "LABOR", .Name = "SMITH", .ID = 4, .Version = 5},
       &store::ErrConflict},
      {"person gone",
       {.Field = "LABOR", .Name = "JONES", .ID = 8, .Version = 1},
       &store::ErrConflict},
  };
  for (const auto& c : refusals) {
    auto checked =
        ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, line(c.wage));
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().Is(*c.kind)) << c.name << ": " << checked.error().message();
    // These refusals are plain errors, unlike the changed facts below, which come back as a
    // message on the record.
    EXPECT_EQ(checked.error().As<store::ValidationError>(), nullptr) << c.name;
  }

  // A conflict added after sealing changes the fingerprint, so the same draft that passed at the
  // start is now refused.
  backend.conflicts["SMITH"] = {{.ID = 30, .OrderID = 71, .Number = "B2", .Duration = "001:00"}};
  auto changed =
      ValidateTechnicianDraftReference(Context::Background(), backend, 12, header, line({}));
  ASSERT_FALSE(changed);
  const auto* problems = changed.error().As<store::ValidationError>();
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->Fields,
            (std::map<std::string, std::string>{
                {"_record",
                 "Technician availability or Personnel changed. Review the technician row "
                 "before saving."}}));
}

// A row posted unpriced earns its time at 12.00 an hour and its rate of
// the commissionable 200.00; what it holds already stands.
TEST(TechnicianRowTest, UnpricedPay) {
  // Wages for 1:15 are 1.25 * 12 = 15, and commission is 9 percent of 200 = 18. An amount of
  // "0.00" counts as not entered, while 40.00 or 20.00 stands and suppresses just its own half.
  const struct {
    const char* name;
    Values row;
    const char* wages;  // null: left as it is
    const char* commission;
  } cases[] = {
      {"never priced",
       {{"TECH", "TOM"},
        {"TIME", "  1:15"},
        {"TECH_PRC", "9.00"},
        {"LABOR", "0.00"},
        {"TECH_COM", "0.00"}},
       "15",
       "18"},
      {"wages entered",
       {{"TECH", "TOM"}, {"TIME", "001:15"}, {"TECH_PRC", "9.00"}, {"LABOR", "40.00"}},
       nullptr,
       "18"},
      {"commission entered",
       {{"TECH", "TOM"}, {"TIME", "001:15"}, {"TECH_PRC", "4.00"}, {"TECH_COM", "20.00"}},
       "15",
       nullptr},
      {"no time, no rate",
       {{"TECH", "TOM"}, {"TIME", "000:00"}, {"TECH_PRC", "0.00"}},
       nullptr,
       nullptr},
      {"over/short", {{"TECH", "TOM"}, {"TIME", "O/S"}, {"TECH_PRC", "9.00"}}, nullptr, nullptr},
      {"no technician",
       {{"TECH", "  "}, {"TIME", "001:15"}, {"TECH_PRC", "9.00"}},
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UnpricedPay pay = unpricedPay(c.row, orders::Exact(12), orders::Exact(200));
    // The dash stands for no amount on both sides, so a computed zero would not pass as nothing to
    // pay.
    EXPECT_EQ(pay.Wages ? pay.Wages->Text() : "-", c.wages ? c.wages : "-");
    EXPECT_EQ(pay.Commission ? pay.Commission->Text() : "-", c.commission ? c.commission : "-");
  }
  // Nothing to earn them from: no hourly rate, nothing commissionable, a
  // time that does not read.
  const UnpricedPay none = unpricedPay(cases[0].row, orders::Exact(), orders::Exact());
  EXPECT_FALSE(none.Wages);
  EXPECT_FALSE(none.Commission);
  EXPECT_FALSE(unpricedPay({{"TECH", "TOM"}, {"TIME", "12:345"}}, 12, 200).Wages);
}

}  // namespace
}  // namespace quillstone::editor
