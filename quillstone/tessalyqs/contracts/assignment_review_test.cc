/*
 * Tests the assignment question, the technician drafts and the assignment review against the store
 * that the posting fixture opens. A test builds a CONTRACT draft in memory, inserts the stored
 * rows it needs, and calls the code under test on the fixture's transaction. Technician rows for
 * the review carry a context fingerprint that proved() reads from the technician backend, and
 * bookings go into the store before the review that should find them. The refusal test first shows
 * that its draft passes and then changes one thing per case, so a failing case points at a single
 * check.
 */
#include "quillstone/tessalyqs/contracts/assignment_review.h"

#include <gtest/gtest.h>

#include <functional>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/buffers.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;

// The contract's work date, the first visit and the bookings share this day. Conflicts are
// expected only where visit and booking meet, so moving one of them alone would empty the expected
// lists.
constexpr std::string_view kDay = "2024-01-08";
// Key of the technician rows in a draft's line map. The contract form ties its technician window
// to the same relation name.
constexpr std::string_view kTechnicianRows = "contract_technicians";

// The posting workspace with the Personnel and availability reads of the
// technician backend, and a clerk whose profile taxes at 10 %.
class ContractAssignmentReviewTest : public PostingTest {
 public:
  void SetUp() override {
    auto statements = OrderPartyReadStatements();
    ASSERT_TRUE(statements) << statements.error().message();
    // The extra read must join the list before openPosting takes it, since the workspace is opened
    // with exactly these statements. Its parameters are four integers followed by two texts.
    statements->push_back(
        reads("qs.technician.context", {value::Integer, value::Integer, value::Integer,
                                        value::Integer, value::Text, value::Text}));
    openPosting(*statements);
    // The same user name is the session's principal and the user of the scripted units below, so
    // keep the three in step.
    profile("CLERK", "U.S.", 1000, 0);
    commit();
  }

  static tessaly::app::Session session() {
    tessaly::app::Session out;
    out.Principal = user("CLERK");
    return out;
  }

  static record::Line serviceLine() {
    // NewDecimal takes the unscaled number and the scale: 10000 at scale 2 is a price of 100.00,
    // and 120 at scale 1 is a frequency of 12.0.
    return record::Line{.Values =
                            record::ValueMap{{"I_NAME", text("Clean")},
                                             {"PRICE", value::NewDecimal(10000, 2).value()},
                                             {"I_TIME", text("01:30:00")},
                                             {"FREQUENCY", value::NewDecimal(120, 1).value()}}};
  }

  static record::Draft contract() {
    // The draft has no Base, so it stands for a contract not stored yet. Tests that need a stored
    // one set Base themselves. Date and slot match those that proved() asks for.
    record::Draft draft = orderDraft("CONTRACT", record::ValueMap{{"ZIP", text("99999")},
                                                                  {"L_NAME", text("Smith")},
                                                                  {"WORK_DATE", date(kDay)},
                                                                  {"WORK_TIME", text("AM")}});
    draft.Lines = record::LineMap{{std::string(kContractServices), std::vector{serviceLine()}}};
    return draft;
  }

  // A new technician row proved during entry at the contract's own date
  // and slot.
  editor::OrderTechnicianDraft proved(std::string tech, std::int64_t contract = 0,
                                      std::int64_t version = 0) {
    // The zero defaults for contract and version fit a contract that is not stored. A test with a
    // stored contract passes its ID and current version, so that the row is proved for that very
    // contract.
    editor::OrderTechnicianDraft draft{.Values = {{"TECH", tech}, {"TIME", "  1:30"}}};
    auto context = CanonicalTechnicianBackend(*tx_).ContractTechnicianContext(
        Context::Background(), tech, kDay, "AM", contract, version, 0, 0);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return a draft. On failure the test is marked failed and the draft goes on without a
    // fingerprint.
    EXPECT_TRUE(context) << context.error().message();
    if (context) draft.Context = context->Fingerprint;
    return draft;
  }

  tessaly::Result<contractAssignmentsReviewed> review(
      const record::Draft& draft, const std::vector<editor::OrderTechnicianDraft>& drafts,
      const store::contractGeneration& generation, bool preserve = true) {
    // Leaves out the retirement and the keeping. Every call therefore reads the assignments
    // afresh, takes nothing from the reviews kept for the whole program, and counts the contract's
    // own earlier jobs as bookings.
    return reviewContractAssignments(Context::Background(), *tx_, session(), draft, drafts,
                                     generation, preserve);
  }

  static store::contractGeneration twoVisits() {
    // Two visits four weeks apart: 2024-01-08 plus 28 days is 2024-02-05. Fingerprint stays empty,
    // which leaves the plan unpinned; a test that wants a pinned plan fills it in.
    return {.Choices = {.Jobs = {{std::string(kDay), {0}}, {"2024-02-05", {0}}}}};
  }
};

TEST_F(ContractAssignmentReviewTest, PlansEveryTechnicianOnEveryVisit) {
  // An earlier job of the technician on the first visit's day and slot.
  const std::int64_t job = insert("ORDERS", {{"WORK_ORDER", text("00903")}});
  // The booking names its order twice, by number in TECH_OF and by ID in qs_order_id. It shares
  // technician, day and slot with the first visit only.
  insert("TE_LINES", {{"TECH_OF", text("00903")},
                      {"TECH", text("ZQXSMITH")},
                      {"TIME", text("  2:00")},
                      {"T_DATE", date(kDay)},
                      {"T_TIME", text("AM")},
                      {"qs_order_id", integer(job)},
                      {"qs_tech_position", integer(0)}});

  const std::vector<editor::OrderTechnicianDraft> drafts = {proved("ZQXSMITH")};
  auto reviewed = review(contract(), drafts, twoVisits());
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  ASSERT_EQ(reviewed->Plan.Instances.size(), 2U);
  const auto& rows = reviewed->Assignments.Rows;
  // One technician on two visits gives 1 x 2 = 2 rows. The size is asserted before the rows are
  // indexed, so a short result stops the test instead of reading past the end.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].Instance, 0);
  EXPECT_EQ(rows[1].Instance, 1);
  EXPECT_EQ(rows[0].Name, "ZQXSMITH");
  EXPECT_EQ(rows[0].Date, kDay);
  // The entry text "  1:30" comes back as "001:30", so the review hands out a normalised duration
  // and not the text as typed.
  EXPECT_EQ(rows[0].Duration, "001:30");
  EXPECT_EQ(rows[0].Context.PersonID, 0);
  ASSERT_EQ(rows[0].Context.Conflicts.size(), 1U);
  EXPECT_EQ(rows[0].Context.Conflicts[0].Number, "00903");
  // The second visit is on another day than job 00903, which shows that conflicts are looked up
  // for each visit and not once per technician.
  EXPECT_TRUE(rows[1].Context.Conflicts.empty());
  EXPECT_EQ(reviewed->Assignments.Fingerprint.size(), 64U);

  // The same plan, pinned by its fingerprint, reviews the same.
  store::contractGeneration pinned = twoVisits();
  pinned.Fingerprint = reviewed->Plan.Fingerprint;
  auto again = review(contract(), drafts, pinned);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Assignments.Fingerprint, reviewed->Assignments.Fingerprint);

  // Dropping the technicians still gives a successful review, only without rows. Its fingerprint
  // must differ, or a confirmation of one answer could pass for the other.
  auto dropped = review(contract(), drafts, pinned, false);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->Assignments.Rows.empty());
  EXPECT_NE(dropped->Assignments.Fingerprint, reviewed->Assignments.Fingerprint);
}

TEST_F(ContractAssignmentReviewTest, RefusesWhatChangedUnderneath) {
  const std::int64_t id = insert("CONTRACT", {{"WORK_ORDER", text("C0001")}});
  const std::int64_t line = insert("CO_LINES", {{"qs_contract_id", integer(id)},
                                                {"qs_contract_position", integer(0)},
                                                {"LINE_OF", text("C0001")},
                                                {"I_NAME", text("Clean")}});
  // Read once and copied into every draft, so all cases start from the same contract version. The
  // service line is read again on each call of `opened`.
  const record::Record stored = get("CONTRACT", id);
  const auto opened = [&] {
    record::Draft draft = contract();
    // Setting Base is what makes this a stored contract, and the review then compares it and its
    // service lines with the store.
    draft.Base = stored;
    record::Line service = serviceLine();
    service.Base = get("CO_LINES", line);
    draft.Lines = record::LineMap{{std::string(kContractServices), std::vector{service}}};
    return draft;
  };
  // The contract's own job from its earlier save, still stored: the save
  // retires it only after the reviews, so it shows as a booking.
  const std::int64_t earlier =
      insert("ORDERS", {{"WORK_ORDER", text("00951")}, {"PO_NO", text("CON#C0001")}});
  insert("TE_LINES", {{"TECH_OF", text("00951")},
                      {"TECH", text("ZQXSMITH")},
                      {"TIME", text("  1:30")},
                      {"T_DATE", date(kDay)},
                      {"T_TIME", text("AM")},
                      {"qs_order_id", integer(earlier)},
                      {"qs_tech_position", integer(0)}});
  // The unchanged draft must pass first. Without this baseline a refusal below could come from a
  // mistake in the setup rather than from the change under test.
  auto clean = review(opened(), {proved("ZQXSMITH", id, stored.Version)}, twoVisits());
  ASSERT_TRUE(clean) << clean.error().message();
  ASSERT_EQ(clean->Assignments.Rows.size(), 2U);
  ASSERT_EQ(clean->Assignments.Rows[0].Context.Conflicts.size(), 1U);
  EXPECT_EQ(clean->Assignments.Rows[0].Context.Conflicts[0].Number, "00951");

  // `change` edits a draft and a generation made for that case alone, `want` is the error kind the
  // refusal must match, and `name` labels the failure message.
  struct Case {
    std::string name;
    std::function<void(record::Draft&, store::contractGeneration&)> change;
    const tessaly::ErrorKind* want;
  };
  // The version cases raise the number in the draft instead of saving the stored row again. What
  // matters is that the two differ, and the store stays unchanged for the next case. The replaced
  // fingerprint has the 64 characters of a real one, so its length alone does not give it away.
  const std::vector<Case> cases = {
      {"a plan other than the one confirmed",
       [](record::Draft&, store::contractGeneration& g) { g.Fingerprint = std::string(64, '0'); },
       &store::ErrConflict},
      {"the contract saved since it was opened",
       [](record::Draft& d, store::contractGeneration&) { ++d.Base->Version; },
       &store::ErrConflict},
      {"a service line saved since",
       [](record::Draft& d, store::contractGeneration&) {
         ++(*d.Lines->at(std::string(kContractServices)))[0].Base->Version;
       },
       &store::ErrConflict},
      {"a service line missing from the draft",
       [](record::Draft& d, store::contractGeneration&) {
         // Without its Base the line counts as a new one, and the stored CO_LINES row is then
         // matched by no line of the draft.
         d.Lines->at(std::string(kContractServices))->front().Base.reset();
       },
       &store::ErrConflict},
      {"a base of another table",
       [](record::Draft& d, store::contractGeneration&) { d.Base->Entity = "ORDERS"; },
       &store::ErrInvalid},
      {"an order draft", [](record::Draft& d, store::contractGeneration&) { d.Entity = "ORDERS"; },
       &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    // Built anew in each pass, so that one case's change cannot leak into the next.
    record::Draft draft = opened();
    store::contractGeneration generation = twoVisits();
    c.change(draft, generation);
    // No technicians are passed, so these refusals have to come from the contract, its lines or
    // the plan and not from the row check.
    auto refused = review(draft, {}, generation);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_TRUE(refused.error().Is(*c.want)) << c.name << ": " << refused.error().message();
  }

  // A line another session added to the stored contract.
  insert("CO_LINES", {{"qs_contract_id", integer(id)},
                      {"qs_contract_position", integer(1)},
                      {"LINE_OF", text("C0001")},
                      {"I_NAME", text("Polish")}});
  // The draft's only line is unchanged, yet the store now holds two. The comparison must also
  // notice stored rows the draft does not know.
  auto added = review(opened(), {}, twoVisits());
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(store::ErrConflict)) << added.error().message();
}

record::Line technicianLine(std::string tech, std::string time = "  1:30") {
  // The line has no Base and no rule memory, so it is a new row that the technician rule has not
  // reviewed.
  return record::Line{.Values = record::ValueMap{{"TECH", text(tech)}, {"TIME", text(time)}}};
}

TEST_F(ContractAssignmentReviewTest, TheAssignmentQuestion) {
  record::Draft draft = contract();
  record::Line removed = technicianLine("JONES");
  removed.Remove = true;
  record::Line deleted = technicianLine("BROWN");
  // Only the presence of DeletedAt counts, so a default Instant is enough to mark the row deleted.
  deleted.Base = record::Record{.Entity = "TE_LINES", .DeletedAt = tessaly::Instant{}};
  (*draft.Lines)[std::string(kTechnicianRows)] = std::vector{technicianLine("ZQXSMITH   "),
                                                             removed,
                                                             deleted,
                                                             technicianLine("ANN", "O/S"),
                                                             technicianLine("   "),
                                                             technicianLine("KIM")};
  // Six lines give two names. The first loses its trailing blanks, and the removed, the deleted,
  // the O/S and the blank line fall out. The order of the lines is kept.
  EXPECT_EQ(contractAssignmentNames(draft), (std::vector<std::string>{"ZQXSMITH", "KIM"}));

  // The question takes its names from the draft but its fingerprint from these rows, so both must
  // describe the same technicians.
  const std::vector<editor::OrderTechnicianDraft> drafts = {proved("ZQXSMITH"), proved("KIM")};
  struct Case {
    std::string button;
    std::optional<bool> preserve;
    const tessaly::ErrorKind* want;
  };
  // An empty `preserve` means that the answer must end in the error of `want`; the two fields are
  // never both set.
  const std::vector<Case> cases = {
      {"preserve", true, nullptr},
      {"drop", false, nullptr},
      {"review", std::nullopt, &work::ErrCancelled},
      {"maybe", std::nullopt, &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    // A new unit per case keeps `asked` at one entry and stops an earlier answer from being
    // reused.
    ScriptedUnit unit(*tx_, "CLERK");
    unit.answers["qs.order.technician.contract_assignments"] = work::Answer{.Button = c.button};
    auto answered = askContractAssignments(Context::Background(), unit, draft, drafts);
    ASSERT_EQ(unit.asked.size(), 1U) << c.button;
    const work::Decision& asked = unit.asked[0];
    EXPECT_EQ(asked.Question,
              "Apply ZQXSMITH, KIM to generated service jobs? The Contract retains these "
              "defaults either way. Monthly billing records remain unassigned.");
    // Facts tie the answer to these technician rows: with other rows the identity is another one,
    // and the question is no longer the same.
    EXPECT_EQ(asked.Facts, contracts::contractTechnicianIdentity(drafts).value());
    EXPECT_EQ(asked.Default, "preserve");
    // The cancel answer is "review", which the third case shows ending in ErrCancelled.
    EXPECT_EQ(asked.Cancel, "review");
    if (c.preserve) {
      ASSERT_TRUE(answered) << c.button << ": " << answered.error().message();
      EXPECT_EQ(*answered, *c.preserve) << c.button;
      continue;
    }
    ASSERT_FALSE(answered) << c.button;
    EXPECT_TRUE(answered.error().Is(*c.want)) << c.button;
  }

  // Unanswered, the unit's own error comes back untouched.
  ScriptedUnit pending(*tx_, "CLERK");
  auto required = askContractAssignments(Context::Background(), pending, draft, drafts);
  ASSERT_FALSE(required);
  // Checked by type and not by kind, since the concrete DecisionRequired must still be reachable
  // through the returned error.
  EXPECT_NE(required.error().As<work::DecisionRequired>(), nullptr);

  // Nobody named: nothing asked, nothing preserved.
  record::Draft nobody = contract();
  (*nobody.Lines)[std::string(kTechnicianRows)] = std::vector{removed, technicianLine("")};
  ScriptedUnit silent(*tx_, "CLERK");
  auto none = askContractAssignments(Context::Background(), silent, nobody, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The false above must come without a question, because with no name left there is nothing to
  // ask about.
  EXPECT_TRUE(silent.asked.empty());
}

TEST_F(ContractAssignmentReviewTest, TheTechnicianDraftsOfTheSave) {
  record::Line stored_removed = technicianLine("JONES");
  const std::int64_t owner = insert("CONTRACT", {{"WORK_ORDER", text("C0002")}});
  // Inserted and read back so that Base holds a real ID, which the check for an ID above zero
  // needs.
  stored_removed.Base = get("TE_LINES", insert("TE_LINES", {{"qs_contract_id", integer(owner)},
                                                            {"qs_contract_position", integer(0)},
                                                            {"TECH", text("JONES")}}));
  stored_removed.Remove = true;
  record::Line new_removed = technicianLine("BROWN");
  new_removed.Remove = true;
  record::Line deleted = technicianLine("GRAY");
  deleted.Base = record::Record{.Entity = "TE_LINES", .DeletedAt = tessaly::Instant{}};
  record::Draft draft = contract();
  (*draft.Lines)[std::string(kTechnicianRows)] = std::vector{
      new_removed, stored_removed, deleted, technicianLine("   "), technicianLine("ANN", "O/S")};
  auto drafts = contractTechnicianDrafts(draft);
  ASSERT_TRUE(drafts) << drafts.error().message();
  // Five lines give two drafts. The removed new line has no row to delete and drops out, as do the
  // deleted and the blank one. The removed stored line stays, marked Deleted, and the O/S line
  // stays as well.
  ASSERT_EQ(drafts->size(), 2U);
  EXPECT_TRUE((*drafts)[0].Deleted);
  EXPECT_GT((*drafts)[0].ID, 0);
  EXPECT_FALSE((*drafts)[1].Deleted);
  // The O/S row is a draft here although contractAssignmentNames leaves it out, and unlike KIM
  // below it passes without a review by the technician rule.
  EXPECT_EQ(store::Text((*drafts)[1].Values, "TIME"), "O/S");

  // A named row the technician rule never reviewed cannot be carried.
  (*draft.Lines)[std::string(kTechnicianRows)] = std::vector{technicianLine("KIM")};
  auto unreviewed = contractTechnicianDrafts(draft);
  ASSERT_FALSE(unreviewed);
  // Matches part of the message only, so the rest of the wording may change without breaking the
  // test.
  EXPECT_NE(unreviewed.error().message().find("review technician row before Save"),
            std::string::npos);
}

}  // namespace
}  // namespace quillstone::tessalyqs
