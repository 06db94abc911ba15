/*
 * Runs the profile, party, postal and technician read statements by name against a copy of the
 * legacy workspace and compares complete row lists, so the order of an answer counts as much as
 * its content. A fixture's SetUp declares the statements and opens the copy, which also begins a
 * write transaction; a test then lists its QueryCase entries and hands them to expectQueries.
 * Expected technician rows are built from records read back after the last change, so their
 * versions are the stored ones. The volume test differs in writing its records straight to the
 * table file before the workspace opens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "xbase/env.h"
#include "xbase/table.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class LookupsTest : public NativesTest {
 public:
  // The kinds fix the shape of each answer. The bookings have the six columns of the technician
  // context plus two more texts, which is why bookingRow extends contextRow instead of building
  // its own row.
  void SetUp() override {
    open({
        reads("qs.catalog.profile", {value::Integer, value::Integer, value::Text}),
        reads("qs.order.profile_owner", {value::Integer}),
        reads("qs.party.match.SOURCE.ACCT_NAME", {value::Integer}),
        reads("qs.party.match.AGENT.ACCT_ID", {value::Integer}),
        reads("qs.party.opening.SOURCE", {value::Integer}),
        reads("qs.postal.definitions", {value::Integer}),
        reads("qs.order.tax.postal", {value::Integer}),
        reads("qs.technician.context", {value::Integer, value::Integer, value::Integer,
                                        value::Integer, value::Text, value::Text}),
        reads("qs.technician.bookings",
              {value::Integer, value::Integer, value::Integer, value::Integer, value::Text,
               value::Text, value::Text, value::Text}),
    });
  }

  // A new order numbered `number`, voided or not; gives its record number.
  std::int64_t order(std::string_view number, bool voided = false) {
    return insert("ORDERS", {{"WORK_ORDER", text(number)}, {"VOIDED", boolean(voided)}});
  }
  // A technician row of `owner` (of ORDERS, or of CONTRACT when `contract`)
  // at its chain position `position`.
  std::int64_t technician(std::int64_t owner, std::int64_t position, std::string_view tech,
                          std::string_view day, std::string_view slot, bool contract = false) {
    const std::string table = contract ? "CONTRACT" : "ORDERS";
    // The owner must be stored first, because its WORK_ORDER is read back into TECH_OF. Its record
    // number goes under the contract or the order field, never both. TIME is the same in all rows,
    // so contextRow can expect it as a constant, leading blanks included.
    return insert("TE_LINES",
                  {{"TECH_OF", get(table, owner).Values->at("WORK_ORDER")},
                   {"TECH", text(tech)},
                   {"TIME", text("  1:30")},
                   {"T_DATE", date(day)},
                   {"T_TIME", text(slot)},
                   {contract ? "qs_contract_id" : "qs_order_id", integer(owner)},
                   {contract ? "qs_contract_position" : "qs_tech_position", integer(position)}});
  }
  // The row the technician context gives for `line` of `owner`.
  std::vector<value::Value> contextRow(std::int64_t line, std::int64_t owner) {
    // The owner is looked up in ORDERS, so this suits order rows only, not those made with
    // `contract`. Both versions are read at the time of the call; a later change to either record
    // would make the row stale.
    const tessaly::record::Record job = get("ORDERS", owner);
    return {integer(line),        integer(get("TE_LINES", line).Version), integer(owner),
            integer(job.Version), job.Values->at("WORK_ORDER"),           text("  1:30")};
  }
  // The same row among the bookings of a span of days, with its day and slot.
  std::vector<value::Value> bookingRow(std::int64_t line, std::int64_t owner, std::string_view day,
                                       std::string_view slot) {
    std::vector<value::Value> row = contextRow(line, owner);
    row.push_back(text(day));
    row.push_back(text(slot));
    return row;
  }
};

// The reads run in the same transaction as the inserts, with no commit between, so they must see
// its uncommitted rows.
TEST_F(LookupsTest, Statements) {
  // Three users fold and trim to "admin", but the answer stops at two, so the third one's number
  // is not kept.
  const std::int64_t admin = insert("SYSTEM", {{"USER_NAME", text("Admin")}});
  const std::int64_t shouted = insert("SYSTEM", {{"USER_NAME", text(" ADMIN")}});
  insert("SYSTEM", {{"USER_NAME", text("admin")}});
  // The second source differs only in the case of its first letter, so a prefix search for "Ab"
  // that folded case would return two rows instead of one.
  const std::int64_t abbott = insert("SOURCES", {{"ACCT_NAME", text("Abbott")}});
  insert("SOURCES", {{"ACCT_NAME", text("abbott")}});
  const std::int64_t canadian = insert("ZIP", {{"ZIP", text("k1a 0b6")}});
  // The number of this first NORTH row is not kept: the next insert repeats its key and district,
  // and the answer must be that later record.
  insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("NORTH")}});
  const std::int64_t north = insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("NORTH")}});
  const std::int64_t south =
      insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("SOUTH   ")}});
  insert("ZIP", {{"ZIP", text("99901")}, {"DISTRICT", text("EAST")}});
  // Neither insert sets COUNTRY, so the value read from the first user also serves as the expected
  // one for the second.
  const tessaly::record::Record adminRecord = get("SYSTEM", admin);
  // Cases that expect record 1 rely on data already in the workspace copy, not on the inserts
  // above. Where an error is expected, only its message is compared and the rows are ignored.
  const QueryCase cases[] = {
      {"a user by a folded, trimmed name: the first two",
       "qs.order.profile_owner",
       {text(" admin ")},
       ids({admin, shouted}),
       ""},
      {"a profile as stored",
       "qs.catalog.profile",
       {text("ADMIN")},
       {{integer(admin), integer(adminRecord.Version), adminRecord.Values->at("COUNTRY")},
        {integer(shouted), integer(get("SYSTEM", shouted).Version),
         adminRecord.Values->at("COUNTRY")}},
       ""},
      {"a user name must be text",
       "qs.order.profile_owner",
       {integer(1)},
       {},
       std::string(kUnknown)},
      {"a null user name", "qs.order.profile_owner", {nullText()}, {}, std::string(kUnknown)},
      {"a party name prefix keeps its case",
       "qs.party.match.SOURCE.ACCT_NAME",
       {text("Ab"), text("Ab")},
       ids({abbott}),
       ""},
      {"unequal party arguments",
       "qs.party.match.SOURCE.ACCT_NAME",
       {text("Ab"), text("ab")},
       {},
       std::string(kUnknown)},
      {"an agent by number", "qs.party.match.AGENT.ACCT_ID", {text("zz"), text("zz")}, {}, ""},
      {"a party opening", "qs.party.opening.SOURCE", {text("YELLOW PAGES")}, ids({1}), ""},
      {"a postal key without letters", "qs.postal.definitions", {text("62701")}, ids({1}), ""},
      {"a postal key with letters ignores their case",
       "qs.postal.definitions",
       {text("K1A 0B6")},
       ids({canadian}),
       ""},
      {"a null postal key", "qs.postal.definitions", {nullText()}, {}, std::string(kUnknown)},
      {"the tax record of the higher record number",
       "qs.order.tax.postal",
       {text("99901"), text("NORTH")},
       ids({north}),
       ""},
      {"a district stored with trailing blanks",
       "qs.order.tax.postal",
       {text("99901"), text("SOUTH")},
       ids({south}),
       ""},
      {"no such district", "qs.order.tax.postal", {text("99901"), text("WEST")}, {}, ""},
  };
  expectQueries(cases);
}

// The other jobs that hold a technician in a slot: by order, then in record
// order within one order, never the asking, a voided or a deleted order,
// and with the name compared folded in ASCII only.
TEST_F(LookupsTest, TechnicianContext) {
  constexpr std::string_view kDay = "2031-03-04", kSlot = "08-10";
  // The orders are made in rising sequence, so `low` comes before `high` by record number and by
  // WORK_ORDER alike.
  const std::int64_t low = order("QT001");
  const std::int64_t high = order("QT002");
  const std::int64_t asking = order("QT003");
  const std::int64_t voided = order("QT004", true);
  const std::int64_t gone = order("QT005");
  // The lower order's row lies between the higher one's, whose chain lists
  // its last record first: neither record nor chain order is the answer's.
  const std::int64_t highFirst = technician(high, 1, "Tom Baker", kDay, kSlot);
  const std::int64_t lowOnly = technician(low, 0, "  TOM BAKER ", kDay, kSlot);
  const std::int64_t highSecond = technician(high, 0, "tom baker", kDay, kSlot);
  // This row is left out while its own order asks, yet must appear, after those of `high`, once
  // `low` is the asking order.
  const std::int64_t askingOwn = technician(asking, 0, "TOM BAKER", kDay, kSlot);
  // No case expects the rows of the voided and the deleted order, so their numbers are dropped.
  technician(voided, 0, "TOM BAKER", kDay, kSlot);
  technician(gone, 0, "TOM BAKER", kDay, kSlot);
  // These two miss the context query by one condition each, the first by its day and the second by
  // its slot. Both belong to the bookings of a span that covers their days.
  const std::int64_t high2 = technician(high, 2, "TOM BAKER", "2031-03-05", kSlot);
  const std::int64_t high3 = technician(high, 3, "TOM BAKER", kDay, "10-12");
  // The longer name shares its whole beginning with the one asked for, so a prefix comparison
  // would let it in.
  technician(high, 4, "TOM BAKERS", kDay, kSlot);
  // A contract's technician with the same name, day and slot must not show up among the jobs of
  // orders.
  technician(insert("CONTRACT", {{"WORK_ORDER", text("QC001")}}), 0, "TOM BAKER", kDay, kSlot,
             true);
  // Folding turns only A to Z into small letters, so the accented capital stays as it is. The
  // query with the small accented letter therefore finds nothing, while one that differs only in
  // ASCII case finds this row.
  const std::int64_t accented = technician(low, 1, "LUIS PE\u00d1A", kDay, kSlot);
  // The order is deleted last because technician() reads its WORK_ORDER back while adding the row.
  softDelete("ORDERS", gone);
  // Ends the transaction that wrote the rows; the versions in the expected rows and the queries
  // themselves are read in the next one.
  commit();
  // A span includes both its end days: 2031-03-01 to 2031-03-05 still takes in `high2` on the 5th,
  // and a span from a day to itself gives that day. Within an order, record order beats the date,
  // so `high2` on the 5th comes before `high3` on the 4th.
  const QueryCase cases[] = {
      {"by order, then in record order",
       "qs.technician.context",
       {text("TOM BAKER"), text(kDay), text(kSlot), integer(asking)},
       {contextRow(lowOnly, low), contextRow(highFirst, high), contextRow(highSecond, high)},
       ""},
      {"another asking order",
       "qs.technician.context",
       {text("tom baker"), text(kDay), text(kSlot), integer(low)},
       {contextRow(highFirst, high), contextRow(highSecond, high), contextRow(askingOwn, asking)},
       ""},
      {"only ASCII letters fold",
       "qs.technician.context",
       {text("luis pe\u00f1a"), text(kDay), text(kSlot), integer(asking)},
       {},
       ""},
      {"a name beyond ASCII as stored",
       "qs.technician.context",
       {text("luis PE\u00d1A"), text(kDay), text(kSlot), integer(asking)},
       {contextRow(accented, low)},
       ""},
      {"another slot",
       "qs.technician.context",
       {text("TOM BAKER"), text(kDay), text("12-02"), integer(asking)},
       {},
       ""},
      {"three arguments",
       "qs.technician.context",
       {text("TOM BAKER"), text(kDay), text(kSlot)},
       {},
       std::string(kUnknown)},
      // The bookings of a span: every slot of every day in it, the same
      // order and the same rows left out.
      {"the bookings of a span of days",
       "qs.technician.bookings",
       {text("TOM BAKER"), text("2031-03-01"), text("2031-03-05"), integer(asking)},
       {bookingRow(lowOnly, low, kDay, kSlot), bookingRow(highFirst, high, kDay, kSlot),
        bookingRow(highSecond, high, kDay, kSlot), bookingRow(high2, high, "2031-03-05", kSlot),
        bookingRow(high3, high, kDay, "10-12")},
       ""},
      {"the bookings of one day",
       "qs.technician.bookings",
       {text("tom baker"), text(kDay), text(kDay), integer(low)},
       {bookingRow(highFirst, high, kDay, kSlot), bookingRow(highSecond, high, kDay, kSlot),
        bookingRow(high3, high, kDay, "10-12"), bookingRow(askingOwn, asking, kDay, kSlot)},
       ""},
      {"no booking in the span",
       "qs.technician.bookings",
       {text("TOM BAKER"), text("2031-03-06"), text("2031-12-31"), integer(asking)},
       {},
       ""},
  };
  expectQueries(cases);
}

// Every spelling of the name the rows hold is found, however its letters'
// cases mix and however many blanks lead it; a blank name finds the rows
// without a technician; a day that is no date finds only what compares
// equal as text.
TEST_F(LookupsTest, TechnicianContextSpellings) {
  constexpr std::string_view kDay = "2031-03-04", kSlot = "08-10";
  const std::int64_t job = order("QT001");
  const std::int64_t asking = order("QT002");
  const std::int64_t upper = technician(job, 0, "ANN LEE", kDay, kSlot);
  const std::int64_t mixed = technician(job, 1, "   aNn LeE", kDay, kSlot);
  const std::int64_t lower = technician(job, 2, " ann lee", kDay, kSlot);
  // Near misses that must stay out: another last letter, a mere beginning of the name, and an
  // extra letter in the middle.
  technician(job, 3, "ANN LEA", kDay, kSlot);
  technician(job, 4, "ANN", kDay, kSlot);
  technician(job, 5, "ANNE LEE", kDay, kSlot);
  const std::int64_t blank = technician(job, 6, "", kDay, kSlot);
  commit();
  // Leading blanks are ignored in the stored name but not in the argument, so "Ann Lee" finds "
  // aNn LeE" while " ANN LEE" finds nothing. The day "2031-3-4" gives an empty answer, not an
  // error.
  const QueryCase cases[] = {
      {"every spelling",
       "qs.technician.context",
       {text("Ann Lee"), text(kDay), text(kSlot), integer(asking)},
       {contextRow(upper, job), contextRow(mixed, job), contextRow(lower, job)},
       ""},
      {"a name with a leading blank matches none",
       "qs.technician.context",
       {text(" ANN LEE"), text(kDay), text(kSlot), integer(asking)},
       {},
       ""},
      {"a blank name",
       "qs.technician.context",
       {text(""), text(kDay), text(kSlot), integer(asking)},
       {contextRow(blank, job)},
       ""},
      {"a day that is no date",
       "qs.technician.context",
       {text("ANN LEE"), text("2031-3-4"), text(kSlot), integer(asking)},
       {},
       ""},
  };
  expectQueries(cases);
}

// The ZIP table of the copy with 4,100 more records of one postal key
// without letters and 4,100 of one with, written before it opens.
class PostalVolumeTest : public NativesTest {
 public:
  // Three more than the 4097 rows an answer may hold, so a statement without the cap would return
  // 4100 and fail.
  static constexpr int kEqual = 4100;

  void SetUp() override {
    auto table =
        xbase::Table::Open(xbase::Env::Default(), copy_.File("ZIP.DBF"), {.shared = false});
    ASSERT_TRUE(table) << table.error().message();
    // Must be taken before the appends, as the expected record numbers are counted from here.
    before_ = (*table)->record_count();
    auto area = xbase::WorkArea::Open("ZIP", std::move(*table));
    ASSERT_TRUE(area) << area.error().message();
    // In xBase only open orders follow changes to the table, so the index has to be attached
    // before the first append.
    ASSERT_TRUE((*area)->OrdListAdd(copy_.File("ZIP.CDX")));
    const int zip = (*area)->FieldPos("ZIP");
    // Each key fills one unbroken block. With 10 records before, "77777" takes 11 to 4110 and "k1a
    // 9z9" takes 4111 to 8210.
    for (const char* key : {"77777", "k1a 9z9"}) {
      for (int n = 0; n < kEqual; ++n) {
        ASSERT_TRUE((*area)->Append());
        ASSERT_TRUE((*area)->FieldPut(zip, xbase::Value::Character(key)));
      }
    }
    // The table was opened unshared, so it is closed before the workspace opens the same files.
    ASSERT_TRUE((*area)->Close());
    open({reads("qs.postal.definitions", {value::Integer})});
  }

  // The first 4097 record numbers from `first` on.
  static Rows firstIDs(std::int64_t first) {
    // From 11 this gives 11 to 4107, the lowest numbers of a block whose last three records are
    // cut off.
    Rows out;
    for (std::int64_t n = first; n < first + 4097; ++n) out.push_back({integer(n)});
    return out;
  }

  std::int64_t before_ = 0;
};

// The second key is asked for in capitals but stored in small letters, so it can be found only by
// ignoring case; the cap and the rising record order must hold there too.
TEST_F(PostalVolumeTest, AtMost4097) {
  const QueryCase cases[] = {
      {"by the key order", "qs.postal.definitions", {text("77777")}, firstIDs(before_ + 1), ""},
      {"by the folded walk",
       "qs.postal.definitions",
       {text("K1A 9Z9")},
       firstIDs(before_ + kEqual + 1),
       ""},
  };
  expectQueries(cases);
}

}  // namespace
}  // namespace quillstone::tessalyqs
