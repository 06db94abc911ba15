/*
 * Checks the technician backend and the stored-row read against records inserted through the
 * fixture, in the open transaction `tx_`. A test first inserts orders, technician rows and
 * Personnel, then asks through a backend bound to that transaction and compares the rates, the
 * conflicts and the seal, or the text of the refusal. The seals are compared with ones made by the
 * rule's own sealing functions, and the read of many days with the read of each single day. One
 * test works on a reader filled by hand instead, because it needs values the tables cannot hold.
 */
#include "quillstone/tessalyqs/orders/technician_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/contracts/technicians.h"
#include "quillstone/tessalyqs/orderform/technician_test_util.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// The backend and the row read over the workspace's natives and chains.
class TechnicianReadsTest : public NativesTest {
 public:
  // The two technician statements join the party reads before `open`, which takes the whole list
  // at once. Each is declared with its parameter types in order: four integers and two texts for
  // the context of one day, four integers and four texts for the bookings over a span.
  void SetUp() override {
    auto parties = OrderPartyReadStatements();
    ASSERT_TRUE(parties) << parties.error().message();
    parties->push_back(reads("qs.technician.context", {value::Integer, value::Integer,
                                                       value::Integer, value::Integer,
                                                       value::Text, value::Text}));
    parties->push_back(reads("qs.technician.bookings",
                             {value::Integer, value::Integer, value::Integer, value::Integer,
                              value::Text, value::Text, value::Text, value::Text}));
    open(*parties);
  }
  // Returns the identity of the new order, which the tests pass as the owner of rows and as the
  // order that asks.
  std::int64_t order(std::string_view number) {
    return insert("ORDERS", {{"WORK_ORDER", text(number)}});
  }
  // TECH_OF is copied from the stored order, so the row bears the number in the form the store
  // gave it, while qs_order_id holds the identity. The default day and slot are the same for every
  // row, so two orders naming one technician conflict unless a test passes other values.
  std::int64_t row(std::int64_t owner, std::int64_t position, std::string_view tech,
                   std::string_view day = "2024-03-05", std::string_view slot = "AM") {
    return insert("TE_LINES", {{"TECH_OF", get("ORDERS", owner).Values->at("WORK_ORDER")},
                               {"TECH", text(tech)},
                               {"TIME", text("  1:30")},
                               {"T_DATE", date(day)},
                               {"T_TIME", text(slot)},
                               {"qs_order_id", integer(owner)},
                               {"qs_tech_position", integer(position)}});
  }
  // The rates are given in hundredths: 2500 reads back as "25.00". No minimum commission is set,
  // and the contexts of such a person show "0.00" for it.
  std::int64_t person(std::string_view name, std::string_view id) {
    return insert("PERSON", {{"ACCT_NAME", text(name)},
                             {"ACCT_ID", text(id)},
                             {"LABOR_RATE", money(2500)},
                             {"COMM_RATE", money(1000)}});
  }
  // Made anew for each call and bound to the transaction `tx_` holds at that moment. A backend
  // kept in a variable would go on referring to the old transaction once a test replaces `tx_`.
  CanonicalTechnicianBackend backend() { return CanonicalTechnicianBackend(*tx_); }
  const Context ctx_ = Context::Background();
};

// Two orders book the same technician on one day and slot, with the name in different case, so
// each is the other's conflict. The order that asks decides the count: `mine` or `other` sees 1,
// and order 0, which leaves no job out, sees 2.
TEST_F(TechnicianReadsTest, ContextOfAJobAndOfAContract) {
  const std::int64_t mine = order("00901");
  const std::int64_t other = order("00902");
  row(mine, 0, "ZQXSMITH");
  row(other, 0, "zqxsmith");
  const std::int64_t smith = person("ZQXSMITH", "000077");
  const std::string version = std::to_string(get("PERSON", smith).Version);

  // An empty `error` means the read must succeed. A `personVersion` of 0 accepts whatever version
  // is stored, while 999 stands for a version the caller read that no longer matches.
  struct Case {
    std::string name, typed;
    std::int64_t order, person, personVersion;
    std::string error, labor, minimumCommission;
    int conflicts;
  } cases[] = {
      {"no person: default rates, conflicts still read", "ZQXSMITH", mine, 0, 0, "", "0.00", "0.00",
       1},
      // A padded lower-case name matches.
      {"a person at any version", " zqxsmith ", mine, smith, 0, "", "25.00", "0.00", 1},
      {"the own job is never a conflict", "ZQXSMITH", other, smith, 0, "", "25.00", "0.00", 1},
      {"every job of a contract context", "ZQXSMITH", 0, 0, 0, "", "0.00", "0.00", 2},
      {"a moved-on version", "ZQXSMITH", mine, smith, 999,
       "the record changed; reload it before saving", "", "", 0},
      {"another name", "JONES", mine, smith, 0, "invalid record", "", "", 0},
      {"a person not there", "ZQXSMITH", mine, 999, 0, "record not found", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = backend().TechnicianContext(ctx_, c.typed, "2024-03-05", "AM", c.order, c.person,
                                           c.personVersion);
    ASSERT_EQ(failure(got), c.error);
    // A refused read has no context to look into, so the blank rates and zero conflicts of those
    // cases are never compared.
    if (!got) continue;
    EXPECT_EQ(got->LaborRate, c.labor);
    EXPECT_EQ(got->MinimumCommission, c.minimumCommission);
    EXPECT_EQ(got->PersonID, c.person);
    EXPECT_EQ(got->Conflicts.size(), static_cast<std::size_t>(c.conflicts));
    // The seal is the one the rule makes of these facts.
    editor::TechnicianContext unsealed = *got;
    // The copy loses its seal before it is sealed again, so the expected value comes from the
    // facts alone. The name goes in as typed, blanks and case included, just as it was handed to
    // the backend.
    unsealed.Fingerprint.clear();
    EXPECT_EQ(got->Fingerprint,
              editor::SealTechnicianContext(c.typed, "2024-03-05", "AM", c.order, unsealed)
                  .Fingerprint);
  }
  // Asking with version 0 still reports the stored version, which a caller can send back later to
  // detect a change.
  auto found = backend().TechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM", mine, smith, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::to_string(found->PersonVersion), version);

  // A deleted person is a conflict even when any version is accepted, unlike an identity that was
  // never stored, which is "record not found" above.
  softDelete("PERSON", smith);
  EXPECT_EQ(failure(backend().TechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM", mine, smith,
                                                0)),
            "the record changed; reload it before saving");
}

// The contexts of many days read at once are, day by day, what each day's
// own read gives: the same rates, bookings in the same order and seal, for
// days in any order, a day given twice, a slot of no booking and a day
// that is no date; and the same refusal.
TEST_F(TechnicianReadsTest, ContextsOfManyDaysAreEachDaysContext) {
  // For `mine` the bookings give 2 conflicts on 2024-03-05 AM, 1 on that day's PM, 1 on 2024-04-02
  // AM, where its own row is left out, and 1 on 2024-06-30 with the empty slot.
  const std::int64_t mine = order("00911");
  const std::int64_t other = order("00912");
  const std::int64_t third = order("00913");
  row(other, 0, "ZQXJONES", "2024-03-05", "AM");
  row(third, 0, "zqxjones", "2024-03-05", "AM");
  row(other, 1, "ZQXJONES", "2024-03-05", "PM");
  row(third, 1, "ZQXJONES", "2024-04-02", "AM");
  row(mine, 0, "ZQXJONES", "2024-04-02", "AM");
  row(other, 2, "ZQXJONES", "2024-06-30", "");
  const std::int64_t jones = person("ZQXJONES", "000078");
  // In the second list the first and last days are not at its ends, and 2024-05-01 lies inside the
  // span without a booking. The results must follow the order of the list, not the calendar.
  const std::vector<std::vector<std::pair<std::string, std::string>>> spans = {
      {{"2024-03-05", "AM"}, {"2024-03-05", "PM"}, {"2024-04-02", "AM"}, {"2024-06-30", ""}},
      {{"2024-06-30", ""}, {"2024-03-05", "AM"}, {"2024-03-05", "AM"}, {"2024-05-01", "AM"}},
      {{"2024-03-05", "AM"}, {"2024-3-5", "AM"}},
  };
  for (const auto& days : spans) {
    // The asker changes what is left out: on 2024-04-02 AM `mine` has 1 conflict, while `other`
    // and 0 both have 2, the rows of `third` and `mine`.
    for (const std::int64_t asking : {mine, other, std::int64_t{0}}) {
      SCOPED_TRACE(::testing::PrintToString(days) + " asked by " + std::to_string(asking));
      auto many = backend().TechnicianContexts(ctx_, " zqxjones", days, asking, jones, 0);
      ASSERT_TRUE(many) << many.error().message();
      ASSERT_EQ(many->size(), days.size());
      for (std::size_t i = 0; i < days.size(); ++i) {
        auto one = backend().TechnicianContext(ctx_, " zqxjones", days[i].first, days[i].second,
                                               asking, jones, 0);
        ASSERT_TRUE(one) << one.error().message();
        EXPECT_EQ((*many)[i], *one) << days[i].first << " " << days[i].second;
      }
    }
  }
  // Fixed counts as well, since the comparison above would also hold if both reads lost the same
  // booking.
  auto booked = backend().TechnicianContexts(ctx_, "ZQXJONES", spans[0], mine, jones, 0);
  ASSERT_TRUE(booked);
  EXPECT_EQ((*booked)[0].Conflicts.size(), 2u);
  EXPECT_EQ((*booked)[2].Conflicts.size(), 1u);
  EXPECT_EQ(failure(backend().TechnicianContexts(ctx_, "ZQXJONES", spans[0], mine, jones, 999)),
            "the record changed; reload it before saving");
}

// A rate the person has no value for reads "0", unlike the "0.00" of a
// row without a person; the DBF tables cannot hold such a number.
TEST(TechnicianRatesTest, APersonWithoutAMinimumCommission) {
  testing::technicianReader reader;
  // Two ways of having no value, a null decimal and an empty text, must both read "0". The
  // lower-case "adams" still matches the record, and version 0 accepts its version 3.
  reader.rows.push_back(tessaly::record::Record{
      .Entity = "PERSON",
      .ID = tessaly::record::ID{integer(5)},
      .Version = 3,
      .Values = tessaly::record::ValueMap{{"ACCT_NAME", text("ADAMS")},
                                          {"MIN_COMM", tessaly::value::Null(value::Decimal)},
                                          {"COMM_RATE", text("")}}});
  auto got = ReadOrderTechnicianContext(Context::Background(), reader, "adams", "2024-03-05",
                                        "AM", 0, 5, 0);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->MinimumCommission, "0");
  EXPECT_EQ(got->CommissionRate, "0");
  EXPECT_EQ(got->PersonVersion, 3);
  EXPECT_TRUE(got->Conflicts.empty());
}

// A contract is not an order, so no job is left out and the one booking counts as a conflict. The
// seal of the inner context, read with order 0, is wrapped together with the contract's identity
// and version.
TEST_F(TechnicianReadsTest, ContractContextIsBoundToTheContract) {
  const std::int64_t job = order("00903");
  row(job, 0, "ZQXSMITH");
  const std::int64_t contract = insert("CONTRACT", {{"WORK_ORDER", text("C0001")}});
  const std::int64_t version = get("CONTRACT", contract).Version;

  // Contract 0 is a new one that has no record yet, so there is nothing to compare its version
  // with.
  auto fresh = backend().ContractTechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM", 0, 0, 0, 0);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->Conflicts.size(), 1u);
  auto inner = ReadOrderTechnicianContext(ctx_, *tx_, "ZQXSMITH", "2024-03-05", "AM", 0, 0, 0);
  ASSERT_TRUE(inner);
  EXPECT_EQ(fresh->Fingerprint, contracts::contractTechnicianProof(0, 0, inner->Fingerprint));

  // The job and the technician are the same as for the new contract, so only the contract's
  // identity and version can make the seals differ. A seal given for one contract therefore does
  // not fit another.
  auto stored = backend().ContractTechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM", contract,
                                                    version, 0, 0);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_NE(stored->Fingerprint, fresh->Fingerprint);
  EXPECT_EQ(failure(backend().ContractTechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM",
                                                        contract, version + 1, 0, 0)),
            "the record changed; reload it before saving");
  EXPECT_EQ(failure(backend().ContractTechnicianContext(ctx_, "ZQXSMITH", "2024-03-05", "AM", 99999,
                                                        0, 0, 0)),
            "record not found");
}

// Matching takes the start of a name, while the opening lookup wants the whole name. "ZQXMART"
// begins both names and is not unique; "ZQXMARTINE" begins only the second.
TEST_F(TechnicianReadsTest, PersonnelLookups) {
  const std::int64_t first = person("ZQXMARTIN", "000081");
  person("ZQXMARTINEZ", "000082");
  auto two = backend().MatchTechnician(ctx_, "ZQXMART");
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(two->Record.ID, first);
  EXPECT_FALSE(two->Unique);
  auto one = backend().MatchTechnician(ctx_, "ZQXMARTINE");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Unique);
  // No match is a successful answer with record identity 0, not an error, so callers must look at
  // the identity.
  auto none = backend().MatchTechnician(ctx_, "ZZZ");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Record.ID, 0);

  auto opening = backend().OpeningOrderPerson(ctx_, "ZQXMARTIN");
  ASSERT_TRUE(opening);
  EXPECT_TRUE(opening->Found);
  EXPECT_EQ(opening->Record.ID, first);
  // The reference keeps the temporary backend alive to the end of the test. Going through the
  // const interface picks the overload that returns the reference reader's own lookup type.
  const store::OrderReferenceReader& references = backend();
  auto lookup = references.OpeningOrderPerson(ctx_, "NOBODY");
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->Found);

  EXPECT_EQ(failure(backend().Get(ctx_, "PERSON", 99999)), "record not found");
  // The table name is accepted in lower case, but the field name must be exact: "LABOR" is found
  // and "labor" is refused below. The text gains its second decimal, "12.5" becoming "12.50".
  auto canonical = backend().CanonicalValue("te_lines", "LABOR", "12.5");
  ASSERT_TRUE(canonical) << canonical.error().message();
  EXPECT_EQ(*canonical, "12.50");
  EXPECT_EQ(failure(backend().CanonicalValue("TE_LINES", "labor", "1")), "invalid record");
}

TEST_F(TechnicianReadsTest, StoredRowsOfAnOrder) {
  const std::int64_t nine = order("00904");
  // Inserted from position 8 down to 0, so finding T0 first proves that the position sets the
  // order and not the insertion.
  for (int i = 8; i >= 0; --i) row(nine, i, "T" + std::to_string(i));
  auto lines = ReadOrderTechnicians(ctx_, *tx_, get("ORDERS", nine));
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 9u);
  EXPECT_EQ((*lines)[0].Values->at("TECH").String(), "T0");
  EXPECT_EQ((*lines)[0].Base->Values->at("TECH").String(), "T0");
  EXPECT_FALSE((*lines)[0].Working);
  // Position 9 makes a tenth row, and the read then fails instead of returning the first nine.
  row(nine, 9, "T9");
  EXPECT_EQ(failure(ReadOrderTechnicians(ctx_, *tx_, get("ORDERS", nine))),
            std::string(kTooManyTechnicianRows));

  // A deleted order shows the rows deleted with it only.
  const std::int64_t gone = order("00905");
  const std::int64_t with = row(gone, 0, "WITH");
  const std::int64_t earlier = row(gone, 1, "EARLIER");
  softDelete("TE_LINES", earlier);
  // Committing here fixes the deletion of EARLIER at the first transaction's instant, apart from
  // the one used below.
  commit();
  // The order goes later, at an instant of its own, with its other row.
  (void)tx_->Rollback();
  auto later = db_->Begin(ctx_, tessaly::store::TxMode::Write,
                          {.Actor = "test", .Now = tessaly::Instant(std::chrono::seconds(100))});
  ASSERT_TRUE(later) << later.error().message();
  tx_ = std::move(*later);
  // The row and its order are deleted in the same transaction and so share its instant, which is
  // what ties WITH to the deleted order.
  softDelete("TE_LINES", with);
  softDelete("ORDERS", gone);
  auto deleted = ReadOrderTechnicians(ctx_, *tx_, get("ORDERS", gone));
  ASSERT_TRUE(deleted) << deleted.error().message();
  std::vector<std::string> names;
  for (const auto& line : *deleted) names.push_back(line.Values->at("TECH").String());
  EXPECT_EQ(names, std::vector<std::string>{"WITH"});

  // A record of another entity is refused even though it has an identity.
  const tessaly::record::Record contract{.Entity = "CONTRACT", .ID = tessaly::record::ID{integer(1)}};
  EXPECT_EQ(failure(ReadOrderTechnicians(ctx_, *tx_, contract)),
            "technician composition requires Order identity");
}

}  // namespace
}  // namespace quillstone::tessalyqs
