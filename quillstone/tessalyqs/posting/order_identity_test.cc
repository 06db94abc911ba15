/*
 * Runs the save-as questions, the staging of their answers and the two identity steps against a
 * test workspace with scripted answers. The tests go from which questions come up, through which
 * TYPE an answer ends in, to what happens to the number and the children, and last to which saves
 * are refused. Each test sets up MARY's profile with mary() before it reads the choices context.
 * Cases that change rows are separated by rollback(), which returns to the last commit(), so the
 * order of inserts, commits and rollbacks matters.
 */
#include "quillstone/tessalyqs/posting/order_identity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/save_choices.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;

constexpr std::string_view kNoDefault =
    "Set a default company from 01 to 99 in Legacy preferences before using per-company "
    "counters.";

// The message on COMPANY_ID of a validation error, else the error's text.
template <class T>
std::string companyFailure(const tessaly::Result<T>& result) {
  if (result) return "";
  if (const auto* problems = result.error().template As<store::ValidationError>()) {
    return problems->Fields.count("COMPANY_ID") ? problems->Fields.at("COMPANY_ID") : "";
  }
  return result.error().message();
}

class OrderIdentityTest : public OrderSaveTest {
 public:
  void SetUp() override {
    openSave();
    // The counters hold the last number used: the first estimate becomes 81001. Stored orders get
    // numbers such as 41500, away from the next value of both series, so a kept number cannot be
    // mistaken for a new one.
    counter("ORDER NO", 41000);
    counter("ESTIMATE NO", 81000);
  }
  std::int64_t order(std::string_view number, std::string_view type, bool posted = false,
                     std::int64_t total = 1000) {
    return insert("ORDERS", {{"WORK_ORDER", text(number)},
                             {"TYPE", text(type)},
                             {"POSTED", boolean(posted)},
                             {"BASE_PRICE", money(total)},
                             {"WORK_TOTAL", money(total)}});
  }
  // Stages `chosen` in company `company` and prepares the identity.
  tessaly::Status save(ScriptedUnit& u, tessaly::record::Draft& draft, std::string_view chosen,
                       std::string_view company = "") {
    // The context is read right before staging, so prepareOrderIdentity finds it unchanged. A test
    // of a changed context has to stage by itself.
    auto context = ReadOrderSaveChoices(Context::Background(), *tx_, "MARY", {"*"});
    if (!context) return std::unexpected(context.error());
    TY_TRY(StageOrderSaveChoices(draft, *context, company, chosen));
    return prepareOrderIdentity(Context::Background(), u, draft);
  }
  // The draft of the stored order `id`, owner of its own notes list.
  tessaly::record::Draft withNotes(std::int64_t id) {
    // retargetOrderChildren looks for the notes owner in the base values and refuses a draft
    // without one.
    tessaly::record::Draft draft = stored(id);
    (*draft.Base->Values)["qs_note_owner"] = integer(id);
    return draft;
  }
  std::string text_of(const tessaly::record::Draft& draft, std::string_view name) {
    return draft.Values->at(std::string(name)).String();
  }
};

// In the table, a case without a company answer expects no company question: with an empty error
// only save_as is asked, with an error nothing is asked. A default of 7 is offered as 07, yet a
// typed 7 is refused, since the answer must have two digits.
TEST_F(OrderIdentityTest, CompanyQuestion) {
  struct Case {
    std::string name, def_comp, mode;
    std::optional<work::Answer> company;
    std::string initial, chosen, error;
  } cases[] = {
      {"a default company of 0 is not asked", "0", "", {}, "", "", ""},
      {"a blank default company is not asked", "", "", {}, "", "", ""},
      {"a default company that is no number is not asked", "X", "", {}, "", "", ""},
      {"per-company counters need a default company", "", "company", {}, "", "",
       std::string(kNoDefault)},
      {"Escape takes the default company", "7", "", work::Answer{.Cancelled = true}, "07", "07",
       ""},
      {"one digit is refused", "7", "company",
       work::Answer{.Values = {{"COMPANY", text("7")}}}, "07", "",
       "Choose a company number from 00 to 99."},
      {"00 means all companies", "7", "", work::Answer{.Values = {{"COMPANY", text("00")}}}, "07",
       "00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mary(c.def_comp);
    if (!c.mode.empty()) annotate("settings", "numbering_mode", c.mode);
    auto context = ReadOrderSaveChoices(Context::Background(), *tx_, "MARY", {"*"});
    ASSERT_TRUE(context) << context.error().message();
    ScriptedUnit u = unit();
    if (c.company) u.answers["save_company"] = *c.company;
    u.answers["save_as"] = button("J");
    const tessaly::record::Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{});
    auto answers = askOrderSaveChoices(Context::Background(), u, draft, *context);
    EXPECT_EQ(companyFailure(answers), c.error);
    if (c.company) {
      ASSERT_FALSE(u.asked.empty());
      EXPECT_EQ(u.asked.front().ID, "save_company");
      EXPECT_EQ(u.asked.front().Dialog->Initial->at("COMPANY").String(), c.initial);
    } else if (c.error.empty()) {
      ASSERT_EQ(u.asked.size(), 1U);
      EXPECT_EQ(u.asked.front().ID, "save_as");
    } else {
      EXPECT_TRUE(u.asked.empty());
    }
    if (answers) {
      EXPECT_EQ(answers->Company, c.chosen);
    }
    // Takes back this case's profile and numbering mode; otherwise the company mode of one case
    // would carry over into the next.
    rollback();
  }
}

// In the table, type and posted describe the order, preset is the button offered, chosen the
// scripted answer and final_type the TYPE after staging. P is offered again as P, while C and S
// fall back to J. For a posted job at 0.00 the answers J, P and E end as C; R and A stay.
TEST_F(OrderIdentityTest, SaveAsDefaultsAndFinalType) {
  mary("");
  auto context = ReadOrderSaveChoices(Context::Background(), *tx_, "MARY", {"*"});
  ASSERT_TRUE(context) << context.error().message();
  struct Case {
    std::string type;
    bool posted;
    std::string preset, chosen, final_type;
  } cases[] = {
      {"P", false, "P", "J", "J"}, {"C", false, "J", "E", "E"}, {"S", false, "J", "A", "A"},
      {"J", true, "J", "J", "C"},  {"J", true, "J", "P", "C"},  {"J", true, "J", "E", "C"},
      {"J", true, "J", "R", "R"},  {"J", true, "J", "A", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + c.chosen);
    // The two amounts differ so that the facts show which one counts: an order not posted is asked
    // about with BASE_PRICE, 25.00, a posted one with WORK_TOTAL, 0.00.
    tessaly::record::Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{
                                     {"TYPE", text(c.type)},
                                     {"POSTED", boolean(c.posted)},
                                     {"BASE_PRICE", money(2500)},
                                     {"WORK_TOTAL", money(0)}});
    ScriptedUnit u = unit();
    u.answers["save_as"] = button(c.chosen);
    auto answers = askOrderSaveChoices(Context::Background(), u, draft, *context);
    ASSERT_TRUE(answers) << answers.error().message();
    ASSERT_EQ(u.asked.size(), 1U);
    EXPECT_EQ(u.asked[0].Default, c.preset);
    EXPECT_EQ(u.asked[0].Cancel, "review");
    // The facts are, in order, the context's fingerprint, the company, the preset, the total and
    // the posted flag. The company is empty because the profile has no default one.
    EXPECT_EQ(u.asked[0].Facts,
              fmt::format(R"(["{}","","{}","{}","{}"])", context->Fingerprint, c.preset,
                          c.posted ? "0.00" : "25.00", c.posted ? "true" : "false"));
    auto staged = StageOrderSaveChoices(draft, *context, answers->Company, answers->ChosenType);
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(text_of(draft, "TYPE"), c.final_type);
  }
  tessaly::record::Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{});
  ScriptedUnit u = unit();
  // This is the button named as Cancel above, so choosing it ends the question with ErrCancelled
  // instead of a type.
  u.answers["save_as"] = button("review");
  auto cancelled = askOrderSaveChoices(Context::Background(), u, draft, *context);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(work::ErrCancelled));
}

TEST_F(OrderIdentityTest, NumbersAndChildren) {
  mary("");
  const std::int64_t job = order("41500", "J");
  const std::int64_t first = insert("OR_LINES", {{"qs_order_id", integer(job)},
                                                 {"qs_line_position", integer(0)},
                                                 {"LINE_OF", text("41500")}});
  const std::int64_t gone = insert("OR_LINES", {{"qs_order_id", integer(job)},
                                                {"qs_line_position", integer(1)},
                                                {"LINE_OF", text("41500")}});
  // A deleted line must follow its order too; it makes the difference between one and two rows in
  // the audit below.
  softDelete("OR_LINES", gone);
  const std::int64_t tech = insert("TE_LINES", {{"qs_order_id", integer(job)},
                                                {"qs_tech_position", integer(0)},
                                                {"TECH_OF", text("41500")}});
  const std::int64_t note = insert("NOTES001", {{"qs_note_owner", integer(job)},
                                                {"qs_note_position", integer(0)},
                                                {"WORK_ORDER", text("41500")}});
  // A line of another order shows that the move goes by owner and leaves rows outside it alone.
  const std::int64_t neighbour = order("41501", "J");
  const std::int64_t other = insert("OR_LINES", {{"qs_order_id", integer(neighbour)},
                                                 {"qs_line_position", integer(0)},
                                                 {"LINE_OF", text("41501")}});
  // Both rollbacks below return to this point, with the children at 41500 and the estimate counter
  // at 81000.
  commit();

  // Saved again as a job: the number stays and nothing is retargeted.
  ScriptedUnit same = unit();
  tessaly::record::Draft draft = withNotes(job);
  ASSERT_TRUE(save(same, draft, "J"));
  EXPECT_EQ(text_of(draft, "WORK_ORDER"), "41500");
  EXPECT_EQ(text_of(draft, "ESTIMATE"), "false");
  ASSERT_TRUE(retargetOrderChildren(Context::Background(), same, draft, {integer(job)}));
  // Number and type are unchanged and every child already holds 41500, so neither kind of entry is
  // written.
  EXPECT_TRUE(same.audits.empty());
  rollback();

  // Saved as an estimate: a number of the estimate series, and every
  // child of the order follows it, deleted rows too.
  ScriptedUnit moved = unit();
  draft = withNotes(job);
  ASSERT_TRUE(save(moved, draft, "E"));
  EXPECT_EQ(text_of(draft, "WORK_ORDER"), "81001");
  EXPECT_EQ(text_of(draft, "ESTIMATE"), "true");
  ASSERT_TRUE(retargetOrderChildren(Context::Background(), moved, draft, {integer(job)}));
  EXPECT_EQ(moved.actions(), (std::vector<std::string>{"convert_order", "retarget_OR_LINES",
                                                       "retarget_TE_LINES", "retarget_NOTES001"}));
  EXPECT_EQ(moved.audits[0].Details, R"({"TYPE":"E","WORK_ORDER":"81001"})");
  EXPECT_EQ(moved.audits[1].Details, R"({"number":"81001","rows":2})");
  EXPECT_EQ(moved.audits[1].Affected.size(), 3U);
  for (auto [entity, id, want] : {std::tuple{"OR_LINES", first, "LINE_OF"},
                                  std::tuple{"OR_LINES", gone, "LINE_OF"},
                                  std::tuple{"TE_LINES", tech, "TECH_OF"},
                                  std::tuple{"NOTES001", note, "WORK_ORDER"}}) {
    EXPECT_EQ(field(entity, id, want), "81001") << entity << id;
  }
  EXPECT_EQ(field("OR_LINES", other, "LINE_OF"), "41501");
  rollback();

  // A redo saved as a job keeps its number; a new estimate takes one.
  const std::int64_t redo = order("41600", "R");
  ScriptedUnit kept = unit();
  draft = stored(redo);
  // R and J are both outside the estimate series and 41600 is not blank, so numberDue gives false.
  ASSERT_TRUE(save(kept, draft, "J"));
  EXPECT_EQ(text_of(draft, "WORK_ORDER"), "41600");
  tessaly::record::Draft fresh =
      orderDraft("ORDERS", tessaly::record::ValueMap{{"BASE_PRICE", money(100)}});
  ASSERT_TRUE(save(kept, fresh, "E"));
  // 81001 comes up again because the rollback gave back the number taken above; this draft has no
  // base and so needs a number of its own.
  EXPECT_EQ(text_of(fresh, "WORK_ORDER"), "81001");
}

TEST_F(OrderIdentityTest, PostedAndChangedContext) {
  mary("");
  // At 50.00 the answer E stays E, which is another document than J, and the save fails
  // validation. At 0.00 the answer J is staged as C, which sameDocument accepts.
  const std::int64_t invoice = order("41700", "J", true, 0);
  const std::int64_t paid = order("41701", "J", true, 5000);
  commit();
  struct Case {
    std::string name;
    std::int64_t id;
    std::string chosen, error;
  } cases[] = {
      {"a posted invoice as an estimate", paid, "E", "Review the highlighted fields"},
      // No charge is what a job comes to at 0.00, not another document.
      {"a posted job of 0.00 as a job turns no charge", invoice, "J", ""},
      {"a posted invoice kept as it is", paid, "J", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUnit u = unit();
    tessaly::record::Draft draft = stored(c.id);
    EXPECT_EQ(failure(save(u, draft, c.chosen)), c.error);
    rollback();
  }

  // A default company changed between the question and the write.
  const std::int64_t job = order("41800", "J");
  auto context = ReadOrderSaveChoices(Context::Background(), *tx_, "MARY", {"*"});
  ASSERT_TRUE(context);
  tessaly::record::Draft draft = stored(job);
  // Staged under the old context. The save helper would read the context again and so miss the
  // change made below.
  ASSERT_TRUE(StageOrderSaveChoices(draft, *context, "", "J"));
  auto rows = query("qs.order.profile_owner", {text("MARY")});
  ASSERT_TRUE(rows && !rows->empty());
  // The default company is part of the save-as context, so prepareOrderIdentity's own reading no
  // longer agrees with the staged choices, although the order's total is unchanged.
  update("SYSTEM", *rows->front().front().Integer(), {{"DEF_COMP", text("5")}});
  ScriptedUnit u = unit();
  EXPECT_EQ(failure(prepareOrderIdentity(Context::Background(), u, draft)),
            "the record changed; reload it before saving");
}

}  // namespace
}  // namespace quillstone::tessalyqs
