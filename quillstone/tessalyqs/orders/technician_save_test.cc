/*
 * Drives PrepareOrderTechnicianSave over an in-memory reader and checks both what it writes into
 * the draft and what it refuses. A test builds an Order with nine lines, names and reviews some of
 * them, optionally puts rows into the store, then runs the save step and compares positions,
 * stamps or the error text. The review and the save read through the same reader, so a row passes
 * unless the test changes something between the two.
 */
#include "quillstone/tessalyqs/orders/technician_save.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/technician_test_util.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using testing::textValue;

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;

class TechnicianSaveTest : public testing::technicianTokens {
 public:
  // An Order (stored as record 40 when `stored`) dated 2024-03-05 AM with
  // nine blank lines, the first `named` of them naming a technician and
  // reviewed for this order.
  record::Draft order(int named, bool stored = false) {
    record::Draft out;
    // The date and time here must match the literals that name() reads the availability with;
    // otherwise the fingerprint a row carries would belong to another day or half-day and the row
    // would be refused.
    out.Entity = "ORDERS";
    out.Values = record::ValueMap{{"WORK_ORDER", textValue("00123")},
                                  {"WORK_DATE", value::ParseDate("2024-03-05").value()},
                                  {"WORK_TIME", textValue("AM")}};
    if (stored) out.Base = record::Record{.Entity = "ORDERS", .ID = record::ID{value::NewInteger(40)}};
    EXPECT_TRUE(ensureOrderTechnicianRows(out, 9));
    // The order id given to the review is the one in Base, 40 for a stored order and 0 for a new
    // one.
    for (int i = 0; i < named; ++i) name(line(out, i), "TECH " + std::to_string(i), stored ? 40 : 0);
    return out;
  }
  // The reference points into the draft's own list, so it must be fetched again after a line is
  // added.
  static record::Line& line(record::Draft& d, std::size_t i) { return (*technicianLines(d))[i]; }
  // Names the line's technician and gives it the rule memory a review
  // leaves: no Personnel record and the availability as it is now.
  void name(record::Line& l, const std::string& tech, std::int64_t order_id) {
    (*l.Values)["TECH"] = textValue(tech);
    auto context = ReadOrderTechnicianContext(Context::Background(), reader_, tech, "2024-03-05",
                                              "AM", order_id, 0, 0);
    // A failed ASSERT leaves only this helper; order() goes on with a row that has no rule memory.
    ASSERT_TRUE(context) << context.error().message();
    technicianRuleMemoryState memory{.Identity = "ROW",
                                     .Values = entry::Values{{"_TECH_CONTEXT", context->Fingerprint}},
                                     .Original = entry::Values{},
                                     .Approved = std::map<std::string, std::string>{},
                                     .Details = std::map<std::string, entry::Values>{}};
    ASSERT_TRUE(storeTechnicianRuleMemory(l, memory));
  }
  // Makes line `i` a stored row of the order, also as the store holds it.
  void store(record::Draft& d, std::size_t i, std::int64_t id, std::int64_t version = 1) {
    record::Record row{.Entity = "TE_LINES",
                       .ID = record::ID{value::NewInteger(id)},
                       .Version = version,
                       .Values = line(d, i).Values};
    // The draft takes its copy first, because the push_back below moves the row away.
    line(d, i).Base = row;
    reader_.rows.push_back(std::move(row));
  }
  // Returns the empty string on success, so comparing with "" prints the refusal when a test
  // fails.
  std::string prepare(record::Draft& d) {
    auto done = PrepareOrderTechnicianSave(Context::Background(), reader_, d);
    return done ? "" : done.error().message();
  }
  static std::vector<std::string> positions(const record::Draft& d) {
    std::vector<std::string> out;
    for (const record::Line& l : *technicianLines(d)) {
      // A removed row is not asked for its position; a live one must have it, since at() throws on
      // a missing key.
      out.push_back(l.Remove ? "removed" : l.Values->at("qs_tech_position").String());
    }
    return out;
  }

  // Rows pile up here for as long as one test runs, and each counts as a stored row that a later
  // draft has to contain.
  testing::technicianReader reader_;
};

TEST_F(TechnicianSaveTest, BlankLinesGoAndKeptRowsAreStampedAndNumbered) {
  record::Draft d = order(2);
  (*line(d, 1).Values)["TIME"] = textValue("001:30");
  ASSERT_EQ(prepare(d), "");
  // Nine lines go in and nine come back: a dropped line stays in the list marked Remove, so the
  // indexes of the kept rows do not shift.
  EXPECT_EQ(positions(d), (std::vector<std::string>{"0", "1", "removed", "removed", "removed",
                                                    "removed", "removed", "removed", "removed"}));
  for (std::size_t i = 0; i < 2; ++i) {
    const record::ValueMap& v = *line(d, i).Values;
    EXPECT_EQ(v.at("TECH_OF").String(), "00123");
    // Compared with the order's own value, so the test does not depend on how a date is spelled.
    EXPECT_EQ(v.at("T_DATE").String(), d.Values->at("WORK_DATE").String());
    EXPECT_EQ(v.at("T_TIME").String(), "AM");
    EXPECT_EQ(v.at("TE_TYPE").String(), "");
  }
  EXPECT_EQ(line(d, 1).Values->at("TIME").String(), "001:30");

  // The over/short row needs no rule memory and is numbered as well. A new
  // one must name a technician of Personnel, here empty; one stored
  // earlier stands as it is.
  const auto debited = [this](bool stored) {
    // No line is reviewed, so the row below reaches the save without any rule memory.
    record::Draft out = order(0, true);
    (*line(out, 0).Values)["TECH"] = textValue("OVER/SHORT");
    (*line(out, 0).Values)["TIME"] = textValue("O/S");
    if (stored) store(out, 0, 77);
    return out;
  };
  // The refused draft goes first: once row 77 is in the shared reader, a draft without it would
  // lack a stored row.
  record::Draft refused = debited(false);
  EXPECT_EQ(prepare(refused), "Review the highlighted fields");
  record::Draft receipt = debited(true);
  ASSERT_EQ(prepare(receipt), "");
  EXPECT_EQ(positions(receipt)[0], "0");
  EXPECT_EQ(line(receipt, 0).Values->at("T_TIME").String(), "AM");
}

TEST_F(TechnicianSaveTest, StoredRowsMustAllBeThereUnchanged) {
  // A stored row blanked by the user is counted and removed; the next
  // kept row takes position 0.
  record::Draft blanked = order(2, true);
  store(blanked, 0, 501);
  store(blanked, 1, 502);
  (*line(blanked, 0).Values)["TECH"] = textValue("  ");
  // A name of spaces only counts as blank. Row 501 is still matched with the store before it is
  // dropped, and row 502 moves from second place to position 0.
  ASSERT_EQ(prepare(blanked), "");
  EXPECT_EQ(positions(blanked)[0], "removed");
  EXPECT_EQ(positions(blanked)[1], "0");
}

TEST_F(TechnicianSaveTest, RefusalsLeaveTheDraftAsItWas) {
  struct Case {
    std::string name;
    std::function<void(TechnicianSaveTest&, record::Draft&)> setup;
    std::string error;
  } cases[] = {
      {"nine stored and a new one",
       [](TechnicianSaveTest& t, record::Draft& d) {
         // Ten lines result: nine stored, one of them marked Remove, and one new. Only nine are
         // live, yet the save is refused, so a stored row counts towards the limit even when it is
         // being removed.
         for (std::size_t i = 0; i < 9; ++i) t.store(d, i, 600 + static_cast<std::int64_t>(i));
         line(d, 8).Remove = true;
         technicianLines(d)->push_back(line(d, 0));
         record::Line& added = technicianLines(d)->back();
         added.Base.reset();
         added.Remove = false;
       },
       "an Order supports at most nine technician/adjustment rows"},
      {"a row another user deleted",
       [](TechnicianSaveTest& t, record::Draft& d) {
         // The line keeps its Base with id 701 while the store no longer has such a row.
         t.store(d, 0, 701);
         t.reader_.rows.clear();
       },
       "the record changed; reload it before saving"},
      {"a row changed since it was read",
       [](TechnicianSaveTest& t, record::Draft& d) {
         // Base holds version 1, the store then holds version 2.
         t.store(d, 0, 702);
         t.reader_.rows.back().Version = 2;
       },
       "the record changed; reload it before saving"},
      {"a stored row missing from the draft",
       [](TechnicianSaveTest& t, record::Draft& d) {
         // Row 703 matches its line, but 704 has none, as when another user added a row after the
         // order was read.
         t.store(d, 0, 703);
         t.reader_.rows.push_back(
             record::Record{.Entity = "TE_LINES", .ID = record::ID{value::NewInteger(704)}});
       },
       "the record changed; reload it before saving"},
      {"a labor beyond its field",
       [](TechnicianSaveTest&, record::Draft& d) {
         (*line(d, 0).Values)["LABOR"] = value::ParseDecimal("123456.78", 2).value();
       },
       "technician LABOR: "},
      {"a named row never reviewed",
       [](TechnicianSaveTest&, record::Draft& d) {
         (*line(d, 2).Values)["TECH"] = textValue("NEW");
       },
       "review technician row before Save: "},
      {"availability changed since the review",
       [](TechnicianSaveTest&, record::Draft& d) { (*d.Values)["WORK_TIME"] = textValue("PM"); },
       "Review the highlighted fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left by the previous case would be missing from this draft and turn every later error
    // into the conflict.
    reader_.rows.clear();
    record::Draft d = order(1, true);
    c.setup(*this, d);
    // Cloned after the setup, so the case's own edits belong to the state that must survive the
    // refusal.
    const record::Draft before = record::CloneDraft(d);
    const std::string error = prepare(d);
    // Only the beginning is compared, because some messages go on with details. An unexpected
    // success gives "" and fails here too.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(technicianLines(d)->size(), technicianLines(before)->size());
    EXPECT_EQ(positions(d), positions(before));
  }
  // The draft has neither values nor lines, so the entity has to be refused before either is
  // needed.
  record::Draft contract;
  contract.Entity = "CONTRACT";
  EXPECT_EQ(prepare(contract), "technician Save requires an Order");
}

}  // namespace
}  // namespace quillstone::tessalyqs
