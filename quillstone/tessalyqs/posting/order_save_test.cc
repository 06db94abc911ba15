/*
 * Drives the ORDERS save hooks, the entry guard and the hooks of child rows over a real test
 * transaction and a unit that answers questions from a script. The tests play the framework's
 * part: they call BeforeWrite, write the row themselves, then call AfterWrite with the same draft
 * and unit, because what the first half stages is used by the second. One group replaces the steps
 * with recorders that share a vector of numbers, which shows the order and the choice of steps.
 * Another keeps the numbering, save-as, technician and stock steps real and reads the results back
 * from the draft, the audit entries and the catalog row.
 */
#include "quillstone/tessalyqs/posting/order_save.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::app::Outcome;
using tessaly::record::Draft;

// Steps that record their numbers and do nothing else.
std::shared_ptr<const orderSaveSteps> recordingSteps(std::vector<int>& seen) {
  // The step made here copies its number but refers to the caller's vector, so that vector must
  // outlive every chain built from these steps.
  const auto at = [&seen](int number) -> orderSaveStep {
    return [&seen, number](orderSaveRun& run) -> tessaly::Status {
      // The notes wrapper has taken a new order's notes lines before any
      // step of the chain runs.
      if (seen.empty() && run.draft.Working &&
          run.draft.Working->contains(std::string(kNewNotes))) {
        // The wrapper's own work cannot be recorded from inside it, so the first step to run looks
        // for its trace in the draft and enters 1 ahead of its own number. A later step finds the
        // vector filled and skips this, so 1 can only stand at the front.
        seen.push_back(1);
      }
      seen.push_back(number);
      return {};
    };
  };
  // Numbers 12, 25 and 28 have no step here, so a full trace jumps from 11 to 13. Two fields share
  // 30, so that number alone does not tell which of them ran; the 23 or 24 earlier in the trace
  // does.
  return std::make_shared<const orderSaveSteps>(orderSaveSteps{
      .preparePayment = at(2),
      .previewTotals = at(3),
      .checkCalculation = at(4),
      .checkTaxScope = at(5),
      .checkReviewedTotal = at(6),
      .readSaveChoices = at(7),
      .askSaveChoices = at(8),
      .stageSaveChoices = at(9),
      .reviewAccounts = at(10),
      .prepareInitialPosting = at(11),
      .validateReferences = at(13),
      .validateOpeningReceipt = at(14),
      .recheckBooking = at(15),
      .prepareIdentity = at(16),
      .copyNoteOwner = at(17),
      .prepareTechnicians = at(18),
      .prepareServicePositions = at(19),
      .reserveStock = at(20),
      .prepareServiceLines = at(21),
      .prepareBooking = at(22),
      .replaceInvoice = at(23),
      .releaseStock = at(24),
      .recordPayment = at(27),
      // The notes owner is really initialized, so that the notes wrapper
      // can write a new order's notes after the chain.
      .initializeNotes = [record = at(29)](orderSaveRun& run) -> tessaly::Status {
        TY_TRY(record(run));
        // Takes the product's step from a fresh set, since the set being built here holds only
        // recorders.
        return OrderSaveSteps().initializeNotes(run);
      },
      .linkReplacement = at(30),
      .retargetChildren = at(30),
      .writeServiceBases = at(31),
      .writeBooking = at(32),
      .moveWrittenStock = at(33),
      .finishAccounts = at(34),
  });
}

// The recording chain in place of the order chain: the wrapper handing
// over to it after the write is step 26.
class recordingChain final : public tessaly::app::SaveHooks {
 public:
  explicit recordingChain(std::vector<int>& seen)
      : seen_(seen), chain_(true, recordingSteps(seen)) {}

  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const Context& ctx, tessaly::work::Unit& unit, Draft& draft) const override {
    // Passes straight through without a number: the steps inside already record themselves, and
    // only the handover after the write needs a mark of its own.
    return chain_.BeforeWrite(ctx, unit, draft);
  }
  tessaly::Status AfterWrite(const Context& ctx, tessaly::work::Unit& unit, Draft& draft,
                             const tessaly::record::ID& id) const override {
    // Entered before the chain runs, so 26 comes ahead of 27 on the payment path and ahead of 29
    // or 30 on the others.
    seen_.push_back(26);
    TY_TRY(chain_.AfterWrite(ctx, unit, draft, id));
    // Marks the boundary between the chain's audit entries and the wrapper's: whatever sits at
    // this index or beyond was added after the chain returned. The cast throws for any unit but
    // the scripted one, and a failing chain returns earlier and leaves the count at 0.
    audited = dynamic_cast<ScriptedUnit&>(unit).audits.size();
    return {};
  }

  // How many audit entries the unit held when the chain returned.
  mutable std::size_t audited = 0;

 private:
  // Being a reference, the vector can be appended to from the const hook methods.
  std::vector<int>& seen_;
  orderSaveWithChoices chain_;
};

class OrderSaveSpineTest : public OrderSaveTest {
 public:
  void SetUp() override {
    // The notes statements are listed because the notes wrapper and the notes owner step do real
    // work in these tests; openSave adds the numbering statements itself.
    openSave({reads("qs_ty_orders.free", {value::Integer}), writes("qs.notes.new_order"),
              reads("qs.notes.siblings", {value::Integer}), writes("qs.notes.history.NOTES001"),
              writes("qs.notes.move.NOTES001")},
             [](tessaly::store::zarerid::Statements& out) { zareridInvoices(out); });
  }

  // The save hooks the definition installs on ORDERS.
  std::shared_ptr<const withNewNotes> installed() const {
    // Throws when the application is of another type or has no ORDERS entry. Hooks of another type
    // give null instead, which the caller has to check.
    const auto& application = dynamic_cast<const tessaly::app::Custom&>(*ws_.Definition.App);
    const auto orders = std::dynamic_pointer_cast<const tessaly::app::EntityOverrides>(
        application.Entities.at("ORDERS"));
    return orders ? std::dynamic_pointer_cast<const withNewNotes>(orders->SaveHooks) : nullptr;
  }

  // The NOTE of each live note of the order `id`.
  std::vector<std::string> notesOf(const tessaly::record::ID& id) {
    // Notes hang on the order's qs_note_owner and not on its key, so the order is read first to
    // learn the owner to filter by. At most ten notes come back, enough for the single note used
    // here.
    const tessaly::record::Record order = get("ORDERS", *id.front().Integer());
    auto page = tx_->Select(
        Context::Background(),
        {.Entity = "NOTES001",
         .Where =
             tessaly::store::Filter{.All = true,
                                    .Conditions = {{.Field = "qs_note_owner",
                                                    .Op = std::string(tessaly::store::OpEqual),
                                                    .Value = order.Values->at("qs_note_owner")}}},
         .Key = "by_owner",
         .From = tessaly::store::Position::First,
         .Limit = 10});
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // reported here and the loop below runs over an empty list.
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> out;
    for (const auto& row : page ? page->Rows : std::vector<tessaly::record::Record>{}) {
      out.push_back(row.Values->at("NOTE").String());
    }
    return out;
  }
};

// The steps through the notes wrapper as the definition installs it on
// ORDERS, around a really written order: the wrapper hands over to the
// chain after the write (26) and then writes a new order's notes (35).
TEST_F(OrderSaveSpineTest, StepsInOrder) {
  const std::shared_ptr<const withNewNotes> wrapper = installed();
  ASSERT_NE(wrapper, nullptr);
  // The loop below swaps this inner chain for the recorder. Without this check the test would
  // still pass if the definition installed some other chain in the wrapper.
  ASSERT_NE(std::dynamic_pointer_cast<const orderSaveWithChoices>(wrapper->Hooks), nullptr);
  const std::int64_t stored = insert("ORDERS", {{"WORK_ORDER", text("61000")}});
  // Serves both the invoice case and the payment case. The first of them updates the row, so the
  // second has to read it again to get the current version.
  const std::int64_t posted =
      insert("ORDERS", {{"WORK_ORDER", text("61001")}, {"POSTED", boolean(true)}});
  // The nineteen steps that every save but a payment runs before the write. Steps 23 and 24 are
  // left out because a stored order takes one or the other and a new order neither.
  const std::vector<int> before{3,  4,  5,  6,  7,  8,  9,  10, 11, 13,
                                14, 15, 16, 17, 18, 19, 20, 21, 22};
  // Takes its first list by value, so the shared prefix stays unchanged for the next case. For the
  // new order, joining 1, the prefix and the tail gives 1, 3 to 11, 13 to 22, 26, 29, 31 to 35.
  const auto joined = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The draft is a function and not a value, so that it is built in its own turn of the loop, from
  // the row as the earlier cases left it.
  struct Case {
    std::string name;
    std::function<Draft(OrderSaveSpineTest&)> draft;
    std::vector<int> steps;
    std::vector<std::string> notes;
  } cases[] = {
      {"a new order",
       [](OrderSaveSpineTest&) {
         // The one note line is followed all the way through: it causes the 1 at the front of the
         // trace, the 35 at its end and the text read back from the store.
         Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{});
         draft.Lines = tessaly::record::LineMap{
             {"orders_notes", std::vector<tessaly::record::Line>{
                                  {.Values = tessaly::record::ValueMap{{"NOTE", text("hi")}}}}}};
         return draft;
       },
       joined(joined({1}, before), {26, 29, 31, 32, 33, 34, 35}),
       {"hi"}},
      {"a stored unposted order",
       [stored](OrderSaveSpineTest& t) { return t.stored(stored); },
       joined(joined(before, {24}), {26, 30, 31, 32, 33, 34}),
       {}},
      // Its replacement is a new order, which heads a notes list of its own.
      {"a stored invoice",
       [posted](OrderSaveSpineTest& t) { return t.stored(posted); },
       joined(joined(before, {23}), {26, 29, 30, 31, 32, 33, 34}),
       {}},
      {"a payment",
       [posted](OrderSaveSpineTest& t) {
         // The same invoice as in the case before; only this entry in the working memory turns the
         // save to the payment path. The expected trace therefore has none of the question,
         // numbering or stock steps.
         Draft draft = t.stored(posted);
         tessaly::record::SetWorking(draft, std::string(kPaymentOpeningMemory), text("x"));
         return draft;
       },
       {2, 26, 27},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> seen;
    // Works on a copy because the installed wrapper is shared and const; everything but the inner
    // chain stays as the definition set it up.
    withNewNotes hooks = *wrapper;
    const auto chain = std::make_shared<const recordingChain>(seen);
    hooks.Hooks = chain;
    Draft draft = c.draft(*this);
    ScriptedUnit u = unit();
    ASSERT_TRUE(hooks.BeforeWrite(Context::Background(), u, draft));
    tessaly::record::ID id;
    // Does the framework's write between the two halves. A draft with a base is a stored order:
    // its row is updated under the version it was read with, without changes, and keeps its key.
    // The invoice case thus goes on with the invoice's own key, since the recorder for step 23
    // makes no replacement. A draft without a base is inserted with the values BeforeWrite left in
    // it.
    if (draft.Base) {
      ASSERT_TRUE(
          tx_->Update(Context::Background(), "ORDERS", *draft.Base->ID, draft.Base->Version, {}));
      id = *draft.Base->ID;
    } else {
      auto written = tx_->Insert(Context::Background(), "ORDERS", *draft.Values);
      ASSERT_TRUE(written) << written.error().message();
      id = *written;
    }
    auto after = hooks.AfterWrite(Context::Background(), u, draft, id);
    ASSERT_TRUE(after) << after.error().message();
    // The wrapper's notes, written once the chain has returned.
    for (std::size_t i = chain->audited; i < u.audits.size(); ++i) {
      // Each notes_save entry past the boundary adds one 35, so a second save of the notes would
      // show up as a second 35. An entry made by the chain itself lies before the boundary and is
      // not counted.
      if (u.audits[i].Action == "notes_save") seen.push_back(35);
    }
    EXPECT_EQ(seen, c.steps);
    EXPECT_EQ(notesOf(id), c.notes);
  }
}

// A payment on an invoice whose user may not take payments refuses before
// anything is asked, written or moved.
TEST_F(OrderSaveSpineTest, PaymentWithoutTheRightRefuses) {
  const std::int64_t posted =
      insert("ORDERS", {{"WORK_ORDER", text("61001")}, {"POSTED", boolean(true)}});
  // Built without recorders, so the refusal comes from the real payment step.
  const orderSaveWithChoices hooks(true);
  Draft draft = stored(posted);
  tessaly::record::SetWorking(draft, std::string(kPaymentOpeningMemory), text("x"));
  ScriptedUnit u = unit();
  EXPECT_EQ(failure(hooks.BeforeWrite(Context::Background(), u, draft)), "invalid record");
  EXPECT_TRUE(u.asked.empty());
  EXPECT_TRUE(u.audits.empty());
}

// The guard answers a refusal as a successful result with a Cancel verdict and a message, not as
// an error. The rights and records are chosen so that neighbouring cases differ in one point: with
// MODI_INV off, an invoice owing 0.01 may still be edited, while the same invoice at 0.00 may not.
TEST_F(OrderSaveSpineTest, EntryGuard) {
  mary({{"ADD_INV", boolean(true)}, {"MODI_INV", boolean(false)}});
  // Reads the record back after the insert and the optional deletion, so the guard sees it as
  // stored, with its deleted state.
  const auto order = [this](tessaly::record::ValueMap values, bool deleted = false) {
    const std::int64_t id = insert("ORDERS", std::move(values));
    if (deleted) softDelete("ORDERS", id);
    return get("ORDERS", id);
  };
  const tessaly::record::Record open = order({});
  const tessaly::record::Record voided = order({{"VOIDED", boolean(true)}});
  const tessaly::record::Record owing = order({{"POSTED", boolean(true)}, {"BALANCE", money(1)}});
  const tessaly::record::Record settled = order({{"POSTED", boolean(true)}, {"BALANCE", money(0)}});
  const tessaly::record::Record gone = order({}, true);
  constexpr std::string_view kAddHere = "Choose Orders & Estimates in the Forms menu to add a job.";
  constexpr std::string_view kOnly =
      "This preview supports adding and editing active Orders and Contracts only.";
  struct Case {
    std::string name, form, action;
    const tessaly::record::Record* record;
    std::string refusal;
  } cases[] = {
      {"add from the first order form", "order_services", "add", nullptr, ""},
      {"add from confirmations", "order_confirmations", "add", nullptr, std::string(kAddHere)},
      {"add from assignments", "order_assignments", "add", nullptr, std::string(kAddHere)},
      {"add from closing", "order_closing", "add", nullptr, std::string(kAddHere)},
      {"add from another form", "contract", "add", nullptr, ""},
      {"add with a record", "", "add", &open, std::string(kOnly)},
      {"edit an unposted order", "", "edit", &open, ""},
      {"edit a voided invoice", "", "edit", &voided,
       "Reinstate the voided invoice before editing."},
      {"edit an invoice owing 0.01", "", "edit", &owing, ""},
      {"edit a settled invoice", "", "edit", &settled,
       "You are not authorized to modify invoices."},
      {"edit a deleted order", "", "edit", &gone, std::string(kOnly)},
      {"edit without a record", "", "edit", nullptr, std::string(kOnly)},
      {"delete an invoice", "", "delete", &owing,
       "Use the invoice commands in the Edit menu for a posted document."},
      {"restore a deleted order", "", "restore", &gone, ""},
  };
  const orderEntryGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The user matches the profile set up above, from which the rights come. The form is filled in
    // only for the add cases.
    tessaly::app::Session session{.Form = c.form, .Principal = {.user_id = "MARY"}};
    auto verdict = guard.Guard(Context::Background(), session, *tx_, c.action, c.record);
    ASSERT_TRUE(verdict) << verdict.error().message();
    // An empty refusal in the table means the action goes on; the message is compared in that case
    // too, so it must then be empty.
    EXPECT_EQ(verdict->Outcome, c.refusal.empty() ? Outcome::Continue : Outcome::Cancel);
    EXPECT_EQ(verdict->Message, c.refusal);
  }
}

TEST_F(OrderSaveSpineTest, OwnedDetailRows) {
  tessaly::app::Custom application;
  // Contracts have to be switched on here: CO_LINES gets its hooks only then, and the lookup below
  // would throw without them.
  declareOrderSaveHooks(application, false, true);
  for (const auto& [entity, message] :
       {std::pair{"OR_LINES", "Edit service and technician lines from their Order."},
        std::pair{"TE_LINES", "Edit service and technician lines from their Order."},
        std::pair{"CO_LINES", "Edit services through the Contract."}}) {
    SCOPED_TRACE(entity);
    const tessaly::app::EntityOverrides slots =
        tessaly::app::EntityOverridesFor(application.Entities.at(entity));
    // Viewing is missing from the list because it is the one action these rows allow.
    for (std::string_view action : {"add", "edit", "delete", "restore"}) {
      auto verdict = slots.EditGuard->Guard(Context::Background(), {}, *tx_, action, nullptr);
      ASSERT_TRUE(verdict);
      EXPECT_EQ(verdict->Outcome, Outcome::Cancel);
      EXPECT_EQ(verdict->Message, message);
    }
    // The save hook is a second barrier behind the guard: a save that reaches it fails with the
    // same message, before any row is written.
    Draft draft = orderDraft(entity);
    ScriptedUnit u = unit();
    auto saved = slots.SaveHooks->BeforeWrite(Context::Background(), u, draft);
    ASSERT_FALSE(saved);
    const auto* invalid = saved.error().As<tessaly::engine::Invalid>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->Problems.at(0).Field, "_record");
    EXPECT_EQ(invalid->Problems.at(0).Message, message);
  }
}

// The chain with its own steps, except those that need what order entry
// keeps in a draft it opened (totals, calculation, tax, accounts, booking,
// receipt and bases), which do nothing here.
class OrderSaveRunTest : public OrderSaveTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = inventoryStatements();
    for (auto& statement : ServiceBasisStatements()) statements.push_back(std::move(statement));
    openSave(statements,
             [this](tessaly::store::zarerid::Statements& out) { zareridInventory(out, clock_); });
    mary("");
    // The next document number is one above the counter, so the first new order becomes 62001.
    counter("ORDER NO", 62000);
    filter_ = insert("CATALOG", {{"ITEM_NAME", text("FILTER")}, {"FROZEN", integer(10)}});
    orderSaveSteps steps = OrderSaveSteps();
    const orderSaveStep none = [](orderSaveRun&) -> tessaly::Status { return {}; };
    // The steps are replaced in a local copy, which has to happen before the hooks are made, since
    // these hold their steps as const. What stays real includes the save-as questions, numbering,
    // the technician check and the stock steps.
    for (orderSaveStep* step :
         {&steps.previewTotals, &steps.checkCalculation, &steps.checkTaxScope,
          &steps.reviewAccounts, &steps.validateOpeningReceipt, &steps.recheckBooking,
          &steps.prepareServicePositions, &steps.prepareBooking, &steps.initializeNotes,
          &steps.writeServiceBases, &steps.writeBooking, &steps.finishAccounts}) {
      *step = none;
    }
    hooks_ = std::make_shared<const orderSaveWithChoices>(
        true, std::make_shared<const orderSaveSteps>(std::move(steps)));
  }
  static tessaly::record::ValueMap stockedLine() {
    // I_NAME matches the catalog row made in SetUp, which ties the line to its count. The quantity
    // is given in hundredths, so 150 means 1.50.
    return {{"I_NAME", text("FILTER")},
            {"STOCK", boolean(true)},
            {"QUANTITY", money(150)},
            {"LINETYPE", text("S")}};
  }
  // Writes the draft as the framework would and runs the after-write steps.
  tessaly::record::ID write(ScriptedUnit& u, Draft& draft) {
    tessaly::record::ID id;
    // For a stored order only the key is taken and no row is written, so the child rows from its
    // first save stay in place.
    if (draft.Base) {
      id = *draft.Base->ID;
    } else {
      tessaly::record::ValueMap values = *draft.Values;
      // Taken out of the copy alone; the draft handed to AfterWrite still has its ESTIMATE.
      values.erase("ESTIMATE");
      id = {integer(insert("ORDERS", values))};
      std::int64_t position = 0;
      // Rows point to their order by qs_order_id and are numbered from 0 in the order of the
      // draft. A new draft without an order_services list would throw here.
      for (const auto& line : *draft.Lines->at("order_services")) {
        tessaly::record::ValueMap row = *line.Values;
        row["qs_order_id"] = id.front();
        row["qs_line_position"] = integer(position++);
        insert("OR_LINES", row);
      }
    }
    EXPECT_TRUE(hooks_->AfterWrite(Context::Background(), u, draft, id));
    return id;
  }
  std::string frozen() { return field("CATALOG", filter_, "FROZEN"); }

  StillClock clock_{tessaly::Instant(
      std::chrono::sys_days{std::chrono::year(2026) / std::chrono::December / 28})};
  std::int64_t filter_ = 0;
  std::shared_ptr<const orderSaveWithChoices> hooks_;
};

// Follows one stocked line through its first save and ten more. The quantity of 1.50 moves the
// whole-number count by 2, from 10 to 12. Each later save must release the same 2 it froze: 12 to
// 10 and back to 12. If release took 1 and freeze 2, the count would creep up by 1 a save and end
// at 22.
TEST_F(OrderSaveRunTest, NewThenStoredSaves) {
  Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{{"BASE_PRICE", money(0)}});
  draft.Lines = tessaly::record::LineMap{
      {"order_services", std::vector<tessaly::record::Line>{{.Values = stockedLine()}}}};
  ScriptedUnit u = unit();
  u.answers["save_as"] = button("J");
  auto prepared = hooks_->BeforeWrite(Context::Background(), u, draft);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto& line = draft.Lines->at("order_services")->front();
  EXPECT_EQ(draft.Values->at("WORK_ORDER").String(), "62001");
  EXPECT_EQ(line.Values->at("LINE_OF").String(), "62001");
  EXPECT_EQ(line.Values->at("LINETYPE").String(), "");
  // Before the write the stock work leaves no audit entry; inventory_freeze appears only once
  // AfterWrite has run.
  EXPECT_TRUE(u.audits.empty());
  const tessaly::record::ID id = write(u, draft);
  EXPECT_EQ(u.actions(), std::vector<std::string>{"inventory_freeze"});
  EXPECT_EQ(frozen(), "12");

  // Each save of the stored order releases what it froze and freezes
  // again: the count stays where the first save left it.
  for (int save = 0; save < 10; ++save) {
    // A fresh unit for each save, so its actions list this save alone.
    ScriptedUnit again = unit();
    again.answers["save_as"] = button("J");
    // The step that gives an order its notes owner does nothing in this fixture, so the owner is
    // set by hand on the base for the real step that copies it.
    Draft stored_draft = stored(*id.front().Integer());
    (*stored_draft.Base->Values)["qs_note_owner"] = integer(1);
    auto again_prepared = hooks_->BeforeWrite(Context::Background(), again, stored_draft);
    ASSERT_TRUE(again_prepared) << again_prepared.error().message();
    write(again, stored_draft);
    EXPECT_EQ(again.actions(), (std::vector<std::string>{"inventory_release", "inventory_freeze"}));
  }
  EXPECT_EQ(frozen(), "12");
}

// The technician rows are prepared inside the save: a named row the
// technician rule never reviewed stops it before any stock is reserved.
TEST_F(OrderSaveRunTest, UnreviewedTechnicianRowStopsTheSave) {
  Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{{"BASE_PRICE", money(0)}});
  draft.Lines = tessaly::record::LineMap{
      {"order_services", std::vector<tessaly::record::Line>{{.Values = stockedLine()}}},
      {"order_technicians", std::vector<tessaly::record::Line>{
                                {.Values = tessaly::record::ValueMap{{"TECH", text("ANNA")}}}}}};
  ScriptedUnit u = unit();
  u.answers["save_as"] = button("J");
  auto saved = hooks_->BeforeWrite(Context::Background(), u, draft);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("review technician row before Save: "))
      << saved.error().message();
  // Technicians are prepared in step 18 and stock is reserved in step 20, so a stop in the first
  // leaves the count at 10.
  EXPECT_EQ(frozen(), "10");
}

// The answer that backs out of the save-as question ends the run as cancelled, an error callers
// can tell from an invalid record. The question is step 8 and the number is given in step 16, so
// the draft must still be without a WORK_ORDER.
TEST_F(OrderSaveRunTest, CancelledSaveAs) {
  Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{{"BASE_PRICE", money(0)}});
  ScriptedUnit u = unit();
  u.answers["save_as"] = button("review");
  auto saved = hooks_->BeforeWrite(Context::Background(), u, draft);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(tessaly::work::ErrCancelled)) << saved.error().message();
  EXPECT_FALSE(draft.Values->contains("WORK_ORDER"));
  EXPECT_EQ(frozen(), "10");
}

}  // namespace
}  // namespace quillstone::tessalyqs
