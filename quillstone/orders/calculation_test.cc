/*
 * Exercises stored calculations from the check of the source record to the JSON form of a
 * snapshot. Small builders make records, ProjectCalculation turns them into snapshots, and the
 * tests compare the figures, the proof and the fingerprints with values written out by hand. The
 * hash tests spell out the exact JSON text that is hashed, so they fail when the order or the form
 * of an entry changes. The last part edits lines and policies one at a time to show which change
 * breaks which pin.
 */
#include "quillstone/orders/calculation.h"

#include <gtest/gtest.h>

#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::orders {
namespace {

// The default id 5 and version 3 reappear in the expected proofs, policies and tax source texts
// below.
CalculationRecord order(FieldTexts values, std::int64_t id = 5, std::int64_t version = 3) {
  return CalculationRecord{id, version, false, std::move(values)};
}

// Makes a live line at version 1; a test that needs another version or a deleted line sets it
// itself.
CalculationRecord line(std::int64_t id, std::string price, std::string tax, std::string time) {
  return CalculationRecord{
      id, 1, false, {{"PRICE", std::move(price)}, {"I_TAX", std::move(tax)}, {"I_TIME", time}}};
}

// Gives a braced list a vector for the span parameter to view. The temporary lives until the end
// of the full expression, which covers the call it is passed to.
std::vector<CalculationRecord> lines(std::initializer_list<CalculationRecord> records) {
  return records;
}

// An empty text stands for success, so the tables can hold the outcomes as plain strings.
std::string errorOf(const Status& status) { return status ? "" : status.error().message(); }

TEST(CheckCalculationSourceTest, ModesAndStates) {
  const std::string invalid = "invalid stored calculation";
  const std::string conflict = "stored calculation source changed";
  // The four texts of a case are the messages expected in the modes edit, history, closing and
  // contract, in that order. "not quite voided" passes in all four, because "TRUE" in capitals is
  // not the stored form of true.
  const struct {
    std::string name;
    CalculationRecord record;
    std::string edit, history, closing, contract;
  } cases[] = {
      {"live", order({}), "", "", "", ""},
      {"no identity", order({}, 0, 1), invalid, invalid, invalid, invalid},
      {"no version", order({}, 1, 0), invalid, invalid, invalid, invalid},
      {"deleted", {5, 3, true, {}}, conflict, conflict, conflict, conflict},
      {"voided", order({{"VOIDED", "true"}}), "", conflict, invalid, ""},
      {"posted", order({{"POSTED", "true"}}), "", "", invalid, ""},
      {"not quite voided", order({{"VOIDED", "TRUE"}}), "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(CheckCalculationSource(c.record, "edit")), c.edit) << c.name;
    EXPECT_EQ(errorOf(CheckCalculationSource(c.record, "history")), c.history) << c.name;
    EXPECT_EQ(errorOf(CheckCalculationSource(c.record, "closing")), c.closing) << c.name;
    EXPECT_EQ(errorOf(CheckCalculationSource(c.record, "contract")), c.contract) << c.name;
  }
  for (std::string_view mode : {"", "Edit", "view"}) {
    // The record is deleted as well, so the invalid message shows that the mode is looked at
    // before the state.
    EXPECT_EQ(errorOf(CheckCalculationSource(CalculationRecord{5, 3, true, {}}, mode)), invalid)
        << mode;
  }
}

TEST(ProjectCalculationTest, AtMost99LiveLines) {
  std::vector<CalculationRecord> live;
  for (int i = 1; i <= 99; ++i) live.push_back(line(i, "1.00", "0", "0:01"));
  // Deleted and with an unreadable price: it must be neither counted nor parsed.
  live.push_back(CalculationRecord{100, 1, true, {{"PRICE", "x"}}});
  Result<CalculationSnapshot> ninety_nine = ProjectCalculation(order({}), live, "edit");
  ASSERT_TRUE(ninety_nine) << ninety_nine.error().message();
  EXPECT_EQ(ninety_nine->Totals.Count, 99);

  // The hundredth live line, one more than allowed.
  live.push_back(line(101, "1.00", "0", "0:01"));
  Result<CalculationSnapshot> hundred = ProjectCalculation(order({}), live, "edit");
  ASSERT_FALSE(hundred);
  EXPECT_TRUE(hundred.error().Is(ErrCalculationInvalid));
}

TEST(ProjectCalculationTest, StoredFigures) {
  // WORK_TOTAL is deliberately far off: while the order is not posted, a total of 999.00 in a
  // result would show that the wrong field was read.
  const FieldTexts unposted{{"BASE_PRICE", "100.00"}, {"TAX_TOTAL", "8.00"},
                            {"OTHER_TAX", "0.00"},    {"WORK_TOTAL", "999.00"},
                            {"TIME_TOTAL", "  1:30"}, {"WORK_ORDER", "A1001"}};
  FieldTexts posted = unposted;
  posted["POSTED"] = "true";
  posted["WORK_TOTAL"] = "108.00";
  // Adds up to 108.00, the stored net of 100.00 plus 8.00 tax, so the taxes are added to the
  // total.
  const std::vector<CalculationRecord> to108{line(11, "100.00", "1", "1:00"),
                                             line(12, "8.00", "0", "0:30")};
  // Equals the stored total without the tax, so that total is kept and the subtotal falls to
  // 92.00.
  const std::vector<CalculationRecord> to100{line(11, "100.00", "1", "1:00")};
  // In "posted, no taxes added" the lines come to 116.00, exactly 108.00 plus the tax, and yet the
  // total stays at 108.00 because the order is posted. The history case has lines that match the
  // net plus tax, but that mode keeps 100.00.
  const struct {
    std::string name;
    FieldTexts values;
    std::vector<CalculationRecord> lines;
    std::string mode;
    std::string subtotal, total;
  } cases[] = {
      {"taxes added to the net", unposted, to108, "edit", "100.00", "108.00"},
      {"total as stored", unposted, to100, "edit", "92.00", "100.00"},
      {"posted", posted, to108, "edit", "100.00", "108.00"},
      {"posted, no taxes added", posted, {line(11, "116.00", "0", "")}, "edit", "100.00", "108.00"},
      {"contract", unposted, to108, "contract", "100.00", "108.00"},
      {"history keeps the stored total", unposted, to108, "history", "92.00", "100.00"},
  };
  for (const auto& c : cases) {
    Result<CalculationSnapshot> got = ProjectCalculation(order(c.values), c.lines, c.mode);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Totals.Subtotal, c.subtotal) << c.name;
    EXPECT_EQ(got->Totals.Total, c.total) << c.name;
    EXPECT_EQ(got->Totals.Tax1, "8.00") << c.name;
    EXPECT_EQ(got->Totals.Tax2, "0.00") << c.name;
    // The stored text comes back with its leading blanks, although the lines could be added up to
    // a time.
    EXPECT_EQ(got->Totals.Duration, "  1:30") << c.name;
  }

  Result<CalculationSnapshot> contract = ProjectCalculation(order(unposted), to108, "contract");
  EXPECT_EQ(contract->Totals.TaxSource, "Stored Contract A1001 / version 3");
  Result<CalculationSnapshot> edit = ProjectCalculation(order(unposted), to108, "edit");
  EXPECT_EQ(edit->Totals.TaxSource, "Stored Order A1001 / version 3");
  // The proof is compared with itself here and checked against its exact text in the next test.
  // What counts is that both pins are set and the two remaining flags are not.
  EXPECT_EQ(edit->Policy, (CalculationPolicy{5, 3, "edit", edit->Policy.Proof, true, true}));

  FieldTexts bad = unposted;
  // Half a cent cannot be held in whole cents, so the projection fails instead of rounding.
  bad["TAX_TOTAL"] = "8.005";
  EXPECT_FALSE(ProjectCalculation(order(bad), to108, "edit"));
  // An unreadable time on a line fails the projection although the money is fine.
  EXPECT_FALSE(ProjectCalculation(order(unposted), lines({line(11, "1.00", "0", "soon")}), "edit"));
}

TEST(ProjectCalculationTest, ProofOfTheStoredState) {
  const FieldTexts values{{"POSTED", "false"},
                          {"BASE_PRICE", "100.00"},
                          {"TAX_TOTAL", "8.00"},
                          {"TIME_TOTAL", "  1:00"},
                          {"WORK_ORDER", "A1001"}};
  // The price has one decimal and the tax a leading blank, to show that the proof holds the first
  // as 10000 cents and the second as typed.
  CalculationRecord first = line(11, "100.0", " 1", "1:00");
  first.Version = 4;
  Result<CalculationSnapshot> got = ProjectCalculation(
      order(values), lines({first, CalculationRecord{12, 1, true, {}}, line(13, "", "", "")}),
      "edit");
  ASSERT_TRUE(got) << got.error().message();
  // The order has no WORK_TOTAL and no OTHER_TAX; both appear as empty texts in their places.
  EXPECT_EQ(got->Policy.Proof,
            tessaly::Sha256Hex(R"(["edit",5,3,"false","100.00","","8.00","","  1:00",)"
                               R"([[11,4,10000," 1","1:00"],[13,1,0,"",""]]])"));
  Result<CalculationSnapshot> none = ProjectCalculation(order({}), {}, "history");
  ASSERT_TRUE(none);
  // A record without any fields or lines still gets a proof, from its mode, id and version.
  EXPECT_EQ(none->Policy.Proof, tessaly::Sha256Hex(R"(["history",5,3,"","","","","","",[]])"));
  EXPECT_EQ(none->FinancialBasis, tessaly::Sha256Hex("[]"));
}

TEST(CalculationBasisTest, FingerprintsOfMoneyAndTime) {
  const std::vector<FieldTexts> lines{{{"PRICE", "125.00"}, {"I_TAX", "1"}, {"I_TIME", "1:00"}},
                                      {{"PRICE", "30"}, {"I_TAX", ""}, {"I_TIME", "1:30"}}};
  // The price "30" becomes 3000 cents and the blank tax code becomes "0".
  EXPECT_EQ(CalculationBasis(lines, false).value(),
            tessaly::Sha256Hex(R"([[12500,"1"],[3000,"0"]])"));
  EXPECT_EQ(CalculationBasis(lines, true).value(), tessaly::Sha256Hex("[3600,5400]"));

  // One line with money and time, and one note line with neither, so that changes can be tried on
  // both kinds.
  const std::vector<FieldTexts> base{{{"PRICE", "12.5"}, {"I_TAX", ""}, {"I_TIME", "1:00"}},
                                     {{"PRICE", "0.00"}, {"I_NAME", "NOTE"}, {"I_TIME", ""}}};
  const std::string money = CalculationBasis(base, false).value();
  const std::string time = CalculationBasis(base, true).value();
  // A case changes one field of one line and tells which fingerprints must stay the same. The tax
  // of the zero line may change freely, but giving that line a time of 0:10 adds it to the time
  // fingerprint and leaves the money alone.
  const struct {
    std::string name;
    std::size_t line;
    std::string field, text;
    bool money_same, time_same;
  } changes[] = {
      {"equal price text", 0, "PRICE", "12.50", true, true},
      {"blank tax as 0", 0, "I_TAX", "0", true, true},
      {"padded tax", 0, "I_TAX", " 0 ", true, true},
      {"name of a zero line", 1, "I_NAME", "MEMO", true, true},
      {"tax of a zero line", 1, "I_TAX", "3", true, true},
      {"time of a zero line", 1, "I_TIME", "0:10", true, false},
      {"zero time written out", 1, "I_TIME", "00:00:00", true, true},
      {"price", 0, "PRICE", "12.51", false, true},
      {"tax", 0, "I_TAX", "2", false, true},
      {"time", 0, "I_TIME", "1:01", true, false},
  };
  for (const auto& c : changes) {
    // Works on a copy, so the changes of the cases do not add up.
    std::vector<FieldTexts> changed = base;
    changed[c.line][c.field] = c.text;
    EXPECT_EQ(CalculationBasis(changed, false).value() == money, c.money_same) << c.name;
    EXPECT_EQ(CalculationBasis(changed, true).value() == time, c.time_same) << c.name;
  }

  // The same lines in another order count as changed, for money and for time.
  const std::vector<FieldTexts> reversed{lines[1], lines[0]};
  EXPECT_NE(CalculationBasis(reversed, false).value(), CalculationBasis(lines, false).value());
  EXPECT_NE(CalculationBasis(reversed, true).value(), CalculationBasis(lines, true).value());
  // A price finer than a cent is refused, not rounded.
  EXPECT_FALSE(CalculationBasis(std::vector<FieldTexts>{{{"PRICE", "1.001"}}}, false));
  // A bare number without a colon does not pass as a time.
  EXPECT_FALSE(CalculationBasis(std::vector<FieldTexts>{{{"I_TIME", "1"}}}, true));
}

TEST(CheckCalculationHoldsTest, PinsAgainstTheCurrentLines) {
  const std::vector<CalculationRecord> stored{line(11, "100.00", "1", "1:00")};
  const CalculationSnapshot snapshot =
      ProjectCalculation(order({{"BASE_PRICE", "100.00"}}), stored, "edit").value();
  // The stored texts themselves serve as the draft's lines, so both fingerprints match until a
  // case changes them.
  const std::vector<FieldTexts> same{stored[0].Values};

  Result<CalculationSnapshot> none = CheckCalculationHolds(snapshot, std::nullopt, same);
  ASSERT_TRUE(none);
  // Without a policy the fresh snapshot is dropped as well; its figures must not leak into the
  // draft.
  EXPECT_EQ(*none, CalculationSnapshot{});

  CalculationPolicy unpinned = snapshot.Policy;
  unpinned.Financial = unpinned.Duration = false;
  // An empty proof is no obstacle here, because nothing is pinned. The price "x" below shows in
  // the same way that the lines are not read.
  unpinned.Proof = "";
  Result<CalculationSnapshot> loose =
      CheckCalculationHolds(snapshot, unpinned, std::vector<FieldTexts>{{{"PRICE", "x"}}});
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->Policy, unpinned);
  EXPECT_EQ(loose->Totals, Totals{});

  CalculationPolicy pinned = snapshot.Policy;
  // Differs from the fresh snapshot's policy, so the result shows which of the two was kept.
  pinned.ResetDuration = true;
  Result<CalculationSnapshot> holds = CheckCalculationHolds(snapshot, pinned, same);
  ASSERT_TRUE(holds);
  EXPECT_EQ(holds->Policy, pinned);
  EXPECT_EQ(holds->Totals, snapshot.Totals);

  CalculationPolicy no_proof = pinned;
  no_proof.Proof = "";
  // Both sides now have an equal, empty proof, which must still be refused.
  CalculationSnapshot proofless = snapshot;
  proofless.Policy.Proof = "";
  EXPECT_TRUE(CheckCalculationHolds(proofless, no_proof, same).error().Is(ErrCalculationConflict));
  CalculationPolicy other_proof = pinned;
  // Has the length of a real proof, so the refusal comes from the comparison and not from the
  // check for an empty one.
  other_proof.Proof = std::string(64, '0');
  EXPECT_TRUE(
      CheckCalculationHolds(snapshot, other_proof, same).error().Is(ErrCalculationConflict));

  // Changes the money alone; retimed below changes the time alone. Against policies with both pins
  // or just one, this shows that a pin reacts to its own kind of change and ignores the other.
  std::vector<FieldTexts> repriced = same;
  repriced[0]["PRICE"] = "99.00";
  std::vector<FieldTexts> retimed = same;
  retimed[0]["I_TIME"] = "2:00";
  CalculationPolicy money_only = pinned;
  money_only.Duration = false;
  CalculationPolicy time_only = pinned;
  time_only.Financial = false;
  const struct {
    std::string name;
    CalculationPolicy policy;
    std::vector<FieldTexts> lines;
    bool holds;
  } cases[] = {
      {"money changed", pinned, repriced, false},
      {"time changed", pinned, retimed, false},
      {"money changed, time pinned", time_only, repriced, true},
      {"time changed, money pinned", money_only, retimed, true},
      {"money changed, money pinned", money_only, repriced, false},
      {"time changed, time pinned", time_only, retimed, false},
  };
  for (const auto& c : cases) {
    Result<CalculationSnapshot> got = CheckCalculationHolds(snapshot, c.policy, c.lines);
    EXPECT_EQ(bool(got), c.holds) << c.name;
    if (!got) {
      // The error kind matters: a change in the lines has to arrive as a conflict, not as a parse
      // error.
      EXPECT_TRUE(got.error().Is(ErrCalculationConflict)) << c.name;
    }
  }
  std::vector<FieldTexts> unreadable = same;
  unreadable[0]["PRICE"] = "x";
  Result<CalculationSnapshot> bad = CheckCalculationHolds(snapshot, pinned, unreadable);
  // An unreadable draft line keeps the parser's own message instead of being reported as a
  // conflict.
  EXPECT_EQ(bad.error().message(), "invalid decimal \"x\"");
}

TEST(CalculationSnapshotTest, JSONRoundTrip) {
  const CalculationSnapshot snapshot =
      ProjectCalculation(order({{"BASE_PRICE", "10.00"}, {"WORK_ORDER", "A1"}}),
                         lines({line(11, "10.00", "0", "0:30")}), "edit")
          .value();
  const std::string text = tessaly::json::ToText(snapshot).value();
  // Fixes the start of the text, and with it the order of the members.
  EXPECT_EQ(text.substr(0, 39), R"({"Policy":{"SourceID":5,"Version":3,"Mo)");
  // ResetDuration closes the policy object here, which shows that Cancelled is left out while it
  // is false.
  EXPECT_NE(text.find(R"("ResetDuration":false},"Totals":{"subtotal":"10.00","tax1":"0.00")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("count":1,"tax_source":"Stored Order A1 / version 3"})"),
            std::string::npos)
      << text;
  Result<CalculationSnapshot> back = tessaly::json::FromText<CalculationSnapshot>(text);
  ASSERT_TRUE(back) << back.error().message();
  // Cancelled was not in the text, so equality also shows that its absence reads back as false.
  EXPECT_EQ(*back, snapshot);

  CalculationPolicy cancelled = snapshot.Policy;
  cancelled.Cancelled = true;
  // Once true, the member is written, as the last one of the object.
  EXPECT_NE(tessaly::json::ToText(cancelled).value().find(R"(,"Cancelled":true})"),
            std::string::npos);
}

}  // namespace
}  // namespace quillstone::orders
