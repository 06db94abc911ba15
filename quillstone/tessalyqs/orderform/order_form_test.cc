/*
 * Calls the field object of the job service form directly, one hook at a time, on drafts the tests
 * build themselves. The draft carries the state from call to call: arriving at a field gains the
 * first line, projects the lines into numbered GETs and records the active field, which the list
 * of shortcuts then depends on. So a test arrives at a field before it asks what is entered or
 * offered there. A question comes back as a Decision, and the same call is repeated with the
 * answer in Resume. Refusals take two forms, a failed Result or a successful one carrying a
 * Message, and the tests tell them apart.
 */
#include "quillstone/tessalyqs/orderform/order_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

// The contract lines keep their frequency with its decimal, so that the
// window's projection of a line fits its GETs.
TEST(OrderFormFieldsTest, TheSyntheticFields) {
  // One column differs by parent: an order's row has I_TIME1 as text where a contract's has
  // FREQUENCY1 as a decimal of scale 1. The field count is the same for both.
  struct Case {
    std::string parent, child, time_get;
    value::Kind kind;
    int scale;
  } cases[] = {{"ORDERS", "OR_LINES", "I_TIME1", value::Text, 0},
               {"CONTRACT", "CO_LINES", "FREQUENCY1", value::Decimal, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    // Five is the number of service rows, which gives the 45 row GETs counted below.
    auto root = jobServiceFields(5, c.parent, c.child);
    ASSERT_TRUE(root) << root.error().message();
    auto fields = (*root)->Fields();
    ASSERT_TRUE(fields) << fields.error().message();
    // Nine columns of five rows, eight display fields, fourteen receipt
    // fields and the offset, then six technician columns of two rows and
    // their offset.
    ASSERT_EQ(fields->size(), 45u + 8u + 14u + 1u + 12u + 1u);
    // The positions follow from the counts: rows take 0 to 44, display fields 45 to 52, receipt
    // fields 53 to 66, the service offset 67, and the technicians start at 68. A field added to
    // any group shifts every index after it.
    EXPECT_EQ((*fields)[0].name, "AREA1");
    EXPECT_EQ((*fields)[67].name, "QS_SERVICES_OFFSET");
    EXPECT_EQ((*fields)[68].name, "TECH1");
    EXPECT_EQ(fields->back().name, "QS_TECHNICIANS_OFFSET");
    EXPECT_TRUE(fields->back().entry_only);
    auto time = std::ranges::find(*fields, c.time_get, &tessaly::dict::Field::name);
    ASSERT_NE(time, fields->end());
    EXPECT_EQ(time->type, c.kind);
    EXPECT_EQ(time->scale, c.scale);
    EXPECT_EQ((*fields)[45].name, "QS_JOBSTATUS");
  }
}

// Merges a returned patch into the draft, replacing names already there and leaving the others
// alone. The draft's Values must be present, since they are dereferenced unchecked.
void copyPatch(record::Draft& draft, const record::ValueMap& patch) {
  for (const auto& [name, v] : patch) (*draft.Values)[name] = v;
}

// Holds an opened reference workspace and the ORDERS field object with five service rows. The
// helpers fill in the context, session and tables, so a test names only the draft and the field.
class OrderFormTest : public testing::ReferenceWorkspace {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use root_ without
  // checking it for null.
  void SetUp() override {
    open({});
    auto root = jobServiceFields(5, "ORDERS", "OR_LINES");
    ASSERT_TRUE(root) << root.error().message();
    root_ = *root;
  }

  // A new order with the header's defaults.
  record::Draft newOrder() {
    // The draft has no Base, unlike the stored job further down. Values is optional and is made
    // present before the defaults are asked for.
    record::Draft draft;
    draft.Entity = "ORDERS";
    draft.Values.emplace();
    auto defaulted = root_->Defaults(Context::Background(), session(), *tables_, draft);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value; after a failure the draft is still returned.
    EXPECT_TRUE(defaulted) << defaulted.error().message();
    return draft;
  }

  // Changes the draft it is given, so successive calls on one draft act like a cursor moving
  // through the form. The session is a parameter because the status shown also depends on which
  // form is open.
  tessaly::Result<entry::Result> prepare(record::Draft& draft, std::string field,
                                         const tessaly::app::Session& in) {
    return root_->Prepare(Context::Background(), in, tables_.get(), draft,
                          {.Field = std::move(field)});
  }

  // Answers from the lines the draft holds at the time of the call, so lines set after an arrival
  // count without another arrival.
  tessaly::Result<bool> when(record::Draft& draft, std::string field) {
    return root_->When(Context::Background(), session(), draft, {.Field = std::move(field)});
  }

  std::shared_ptr<const OrderServiceFields> root_;
};

TEST_F(OrderFormTest, ANewOrderArrives) {
  record::Draft draft = newOrder();
  auto prepared = prepare(draft, "COMPANY", session());
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(draft.Values->at("QS_JOBSTATUS").String(), "Adding New Record...");
  EXPECT_EQ(liveServiceCount(draft), 1) << "one blank line gained";
  // The field arrived at is remembered even when it is a header field; Shortcuts later chooses its
  // list by it.
  EXPECT_EQ(draft.Working->at(std::string(kActiveServiceMemory)).String(), "COMPANY");
  EXPECT_TRUE(draft.Values->contains("I_NAME1")) << "the window is projected";
  // Zero on a header field, and the row's line on a service GET: arriving at AREA1 below makes it
  // 1. The fallback of -1 keeps a value that is not an integer from passing as zero.
  EXPECT_EQ(draft.Values->at("QS_LINE_NO").Integer().value_or(-1), 0);
  EXPECT_EQ(draft.Values->at("QS_USED_LINES").Integer().value_or(-1), 1);

  // A second arrival keeps the one line.
  ASSERT_TRUE(prepare(draft, "AREA1", session()));
  EXPECT_EQ(liveServiceCount(draft), 1);
  EXPECT_EQ(draft.Values->at("QS_LINE_NO").Integer().value_or(-1), 1);
}

TEST_F(OrderFormTest, TheWindowOffsetIsChecked) {
  // Both values fail the arrival itself and are not clamped. Each pass takes a new draft so that
  // no earlier arrival has touched the offset.
  for (std::int64_t offset : {99, -1}) {
    record::Draft draft = newOrder();
    setServiceOffset(draft, offset);
    auto prepared = prepare(draft, "AREA1", session());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "invalid service window position");
  }
  record::Draft draft = newOrder();
  // 98 passes the check that refuses 99, and is then brought down to 0 because the order's single
  // line fits in the window.
  setServiceOffset(draft, 98);
  auto prepared = prepare(draft, "AREA1", session());
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(*serviceOffset(draft), 0) << "clamped by the projection";
}

TEST_F(OrderFormTest, WhichGETsAreEntered) {
  record::Draft draft = newOrder();
  ASSERT_TRUE(prepare(draft, "COMPANY", session()));
  std::vector<record::Line> lines(serviceLines(draft).begin(), serviceLines(draft).end());
  // Doubling the one line gives two, so rows 1 and 2 are entered and rows 3 to 5 are not. PRICE2
  // and AREA3 stand on either side of that limit.
  lines.push_back(lines.front());
  setServiceLines(draft, std::move(lines));
  struct Case {
    std::string field;
    bool entered;
  } cases[] = {{"AREA1", true},          {"PRICE2", true},         {"AREA3", false},
               {"I_NAME5", false},       {"QS_RECE_RECE_TYPE", false},
               {"QS_DETAIL_ORDER", false}, {"QS_LINE_NO", false},  {"QS_USED_LINES", false}};
  for (const Case& c : cases) {
    auto got = when(draft, c.field);
    ASSERT_TRUE(got) << c.field << ": " << got.error().message();
    EXPECT_EQ(*got, c.entered) << c.field;
  }
}

TEST_F(OrderFormTest, TheFirstDescriptionLeftBlankIsQuestionedOnce) {
  record::Draft draft = newOrder();
  ASSERT_TRUE(prepare(draft, "I_NAME1", session()));
  // Carries no Resume, so it stands for a plain forward departure; it is used again at the end to
  // show that the question does not return.
  entry::Eval eval{.Field = "I_NAME1",
                   .EntryValue = textValue(""),
                   .Direction = entry::Direction::Forward,
                   .Intent = {.Kind = entry::IntentKind::Next}};
  auto asked = root_->Valid(Context::Background(), session(), tables_.get(), draft, eval);
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->Title, "Skip missing information?");
  EXPECT_EQ(asked->Decision->Question,
            "The first service description is empty. Continue without it?");

  // An answer repeats the ID and Facts of the question it belongs to, so it has to be built from
  // the Decision just returned.
  tessaly::work::Answer yes{.DecisionID = asked->Decision->ID,
                            .Button = asked->Decision->Default,
                            .Facts = asked->Decision->Facts};
  // Picks a button other than the cancelling one, without tying the test to a button's ID.
  for (const tessaly::work::Button& button : asked->Decision->Buttons) {
    if (button.ID != asked->Decision->Cancel) yes.Button = button.ID;
  }
  entry::Eval answered = eval;
  answered.Resume = entry::ResumeInput{.Answer = yes};
  auto accepted = root_->Valid(Context::Background(), session(), tables_.get(), draft, answered);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_FALSE(accepted->Decision);
  EXPECT_TRUE(accepted->Accept) << accepted->Message;

  // The line remembers the answer.
  auto again = root_->Valid(Context::Background(), session(), tables_.get(), draft, eval);
  ASSERT_TRUE(again) << again.error().message();
  // Nothing in this call says the question was answered, so the answer can only have come from the
  // draft.
  EXPECT_FALSE(again->Decision);
}

TEST_F(OrderFormTest, ServiceLineShortcuts) {
  record::Draft draft = newOrder();
  ASSERT_TRUE(prepare(draft, "COMPANY", session()));
  auto offered = root_->Shortcuts(Context::Background(), session(), draft, "order_services");
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->size(), 1u) << "only the technicians on a header field";
  EXPECT_EQ((*offered)[0].Name, "qs_multi_tech");
  EXPECT_EQ((*offered)[0].Key, "Alt+T");

  // Shortcuts takes no field name: moving the draft to PRICE1 is what changes the list it returns.
  ASSERT_TRUE(prepare(draft, "PRICE1", session()));
  offered = root_->Shortcuts(Context::Background(), session(), draft, "order_services");
  ASSERT_TRUE(offered);
  std::vector<std::string> names;
  for (const tessaly::app::Shortcut& s : *offered) names.push_back(s.Name);
  // An unsaved order may be cancelled.
  EXPECT_EQ(names, (std::vector<std::string>{"qs_multi_tech", "insert_service", "delete_service",
                                             "item_options", "cancel_job"}));
  EXPECT_EQ((*offered)[2].Key, "Ctrl+Backspace");
  ASSERT_TRUE(prepare(draft, "AREA1", session()));
  offered = root_->Shortcuts(Context::Background(), session(), draft, "order_services");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->size(), 4u) << "item options only on a PRICE GET";
  record::Draft contract;
  contract.Entity = "CONTRACT";
  // The active field is set by hand, so the contract needs no arrival and no lines to be offered
  // its shortcuts.
  contract.Working = record::ValueMap{{std::string(kActiveServiceMemory), textValue("PRICE1")}};
  offered = root_->Shortcuts(Context::Background(), session(), contract, "order_services");
  ASSERT_TRUE(offered);
  // Two fewer than the five an order is offered on the same GET.
  EXPECT_EQ(offered->size(), 3u) << "a contract is never cancelled here";

  // The line acted on comes from the field passed here, not from the one the draft remembers: the
  // draft stays at AREA1 while the calls below name AREA4, AREA2 and COMPANY.
  auto run = [&](std::string field, std::string name) {
    return root_->RunShortcut(Context::Background(), session(), *tables_, draft,
                              {.Field = std::move(field)}, name, {});
  };
  auto inserted = run("AREA1", "insert_service");
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_TRUE(inserted->Accept) << inserted->Message;
  EXPECT_EQ(inserted->Focus, "AREA1");
  EXPECT_EQ(liveServiceCount(draft), 2);
  // There are two lines by now, so row 4 shows none. The call succeeds and carries a message for
  // the user, while a header field further down gives an error.
  auto past = run("AREA4", "delete_service");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->Message, "Select a service line first.");
  auto deleted = run("AREA2", "delete_service");
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The second of two lines is deleted and none follows to take its place, so the cursor goes back
  // to row 1.
  EXPECT_EQ(deleted->Focus, "AREA1");
  EXPECT_EQ(liveServiceCount(draft), 1);
  auto only = run("AREA1", "delete_service");
  ASSERT_TRUE(only) << only.error().message();
  EXPECT_EQ(liveServiceCount(draft), 1) << "the only line gives way to a blank one";
  auto header = run("COMPANY", "insert_service");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message(), "not an active service-line action");
}

// A stored open job of the workspace, as a draft.
TEST_F(OrderFormTest, AStoredJobRecalculatesOnlyWhatChanged) {
  auto page = tables_->Select(Context::Background(), {.Entity = "ORDERS",
                                                      .From = tessaly::store::Position::First,
                                                      .Limit = 50});
  ASSERT_TRUE(page) << page.error().message();
  // Takes the first job not yet posted among at most fifty rows; the check after it must come
  // before the iterator is dereferenced.
  auto open = std::ranges::find_if(page->Rows, [](const record::Record& r) {
    return r.Values->at("POSTED").String() != "true";
  });
  ASSERT_NE(open, page->Rows.end());
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Base = *open;
  draft.Values = open->Values;
  (*draft.Values)["POSTED"] = value::NewBool(true);
  tessaly::app::Session closing = session();
  // The form's name and the POSTED value set above go together here, and the status expected below
  // is that of a closing draft.
  closing.Form = "order_closing";
  auto prepared = prepare(draft, "QUANTITY1", closing);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(draft.Values->at("QS_JOBSTATUS").String(), "Closing draft — not saved.");
  // The loop reads the GETs from the draft's Values with at(), which needs them to be there.
  copyPatch(draft, prepared->Patch);
  auto frozen = orderCalculationState(&draft);
  ASSERT_TRUE(frozen) << frozen.error().message();

  struct Case {
    std::string get;
    value::Value typed;
    // Whether the change releases the kept money and the kept time: a new area releases neither, a
    // new quantity both.
    bool money, time;
  } cases[] = {{"AREA1", textValue("ATTIC"), false, false},
               {"QUANTITY1", *value::NewDecimal(700, 2), true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.get);
    // Read again on each pass, because the policy flags are compared with what they were just
    // before this change.
    auto snapshot = orderCalculationState(&draft);
    ASSERT_TRUE(snapshot);
    const bool money = snapshot->Policy.Financial;
    const bool time = snapshot->Policy.Duration;
    // Built before the typed value is stored, so EntryValue holds what the GET had on arrival and
    // Valid can see that the draft now differs.
    entry::Eval eval{.Field = c.get,
                     .EntryValue = draft.Values->at(c.get),
                     .Direction = entry::Direction::Forward,
                     .Intent = {.Kind = entry::IntentKind::Next}};
    (*draft.Values)[c.get] = c.typed;
    auto left = root_->Valid(Context::Background(), session(), tables_.get(), draft, eval);
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_TRUE(left->Accept) << left->Message;
    auto after = orderCalculationState(&draft);
    ASSERT_TRUE(after);
    // A released figure is computed afresh; one kept stays as it was.
    EXPECT_EQ(after->Policy.Financial, money && !c.money);
    // A true flag means the figure is kept. After AREA1 both flags equal the snapshot; after
    // QUANTITY1 becomes 7.00 both must be false, whatever they were before.
    EXPECT_EQ(after->Policy.Duration, time && !c.time);
  }
  // Without this the loop could pass on a job that kept no figures, where there is nothing to
  // release.
  EXPECT_TRUE(frozen->Policy.Financial || frozen->Policy.Duration)
      << "a stored job keeps its figures until a change releases them";
}

TEST_F(OrderFormTest, CancellingAJobDatedAhead) {
  // Update is given the Version read by Get inside the same write.
  auto done = inWrite([&](tessaly::store::Writer& w) -> tessaly::Status {
    const record::ID mary{value::NewInteger(2)};
    TY_ASSIGN_OR_RETURN(auto row, w.Get(Context::Background(), "SYSTEM", mary));
    return w.Update(Context::Background(), "SYSTEM", mary, row.Version,
                    {{"ADD_INV", value::NewBool(true)}});
  });
  ASSERT_TRUE(done) << done.error().message();
  record::Draft draft = newOrder();
  ASSERT_TRUE(prepare(draft, "AREA1", session()));
  (*draft.Values)["WORK_DATE"] = *value::ParseDate("2026-12-29");
  auto offered = root_->Shortcuts(Context::Background(), session(), draft, "order_services");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->back().Name, "cancel_job");

  entry::Eval eval{.Field = "AREA1", .CallingField = "AREA1"};
  auto run = [&](const entry::Eval& e, const tessaly::app::Session& in) {
    return root_->RunShortcut(Context::Background(), in, *tables_, draft, e, "cancel_job", {});
  };
  auto asked = run(eval, session());
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "cancel_future_job");
  EXPECT_EQ(asked->Decision->Question,
            "The work date will change to 2026-12-28. The cancellation is kept only when you "
            "Save.");
  // Answers the question asked above with its own Facts, so the three runs below differ only in
  // the button and the session.
  auto answer = [&](std::string button) {
    entry::Eval e = eval;
    e.Resume = entry::ResumeInput{.Answer = tessaly::work::Answer{
                                      .DecisionID = "cancel_future_job",
                                      .Button = std::move(button),
                                      .Facts = asked->Decision->Facts}};
    return e;
  };
  auto kept = run(answer("review"), session());
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(kept->Accept);
  EXPECT_EQ(kept->Focus, "AREA1");
  // Declining leaves the date as it was, so the same question can still be answered on this draft.
  EXPECT_EQ(draft.Values->at("WORK_DATE").String(), "2026-12-29");

  // Once the business date has reached the work date the answer is stale.
  tessaly::app::Session later = session();
  later.BusinessDate = *value::ParseDate("2026-12-29");
  // The refusal comes before the real cancellation, which then succeeds with the same answer: only
  // the session's business date made it stale.
  auto stale = run(answer("cancel"), later);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(store::ErrConflict));

  auto cancelled = run(answer("cancel"), session());
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->Focus, "TECH1");
  // The outcome is split: POSTED is read from the returned patch, while the new work date and the
  // line types are already in the draft.
  EXPECT_EQ(cancelled->Patch.at("POSTED").String(), "true");
  EXPECT_EQ(draft.Values->at("WORK_DATE").String(), "2026-12-28");
  for (const record::Line& line : serviceLines(draft)) {
    EXPECT_EQ(line.Values->at("LINETYPE").String(), "V");
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
