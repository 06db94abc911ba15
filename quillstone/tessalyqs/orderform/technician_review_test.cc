// The review of the technician GETs of the Orders form over the DBF
// workspace: the name questions scripted through the field-entry runtime,
// and the answers, patches and dialogs of the review on the form's Valid.
#include "quillstone/tessalyqs/orderform/technician_review.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/technician_test_util.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using entry::testing::Answering;
using entry::testing::AnswerTo;
using entry::testing::InDialog;
using entry::testing::Move;
using entry::testing::NextWith;
using tessaly::Context;
using testing::textValue;

const Context ctx = Context::Background();

// The technician GETs of the two visible rows, row by row.
std::vector<entry::Field> technicianGETs() {
  // The order here is the order in which the runtime moves, which is why the tests expect TIME1
  // after TECH1.
  std::vector<entry::Field> out;
  for (int slot = 1; slot <= 2; ++slot) {
    for (const char* column : {"TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM", "BONUS"}) {
      out.push_back({.Name = column + std::to_string(slot)});
    }
  }
  return out;
}

// Texts for TECH and TIME; amounts at the scale typed, so that a figure
// of another scale reaches the review as typed.
tessaly::Result<value::Value> parse(const Context&, const std::string& field,
                                    const std::string& typed, const entry::ParseContext&) {
  // The length keeps the commission GETs out: "TECH1" has five characters and is text, "TECH_PRC1"
  // has nine and is an amount. Bare "TECH" is the field of the receipt debit dialog.
  if (field == "TECH" || (field.starts_with("TECH") && field.size() == 5) ||
      field.starts_with("TIME")) {
    return value::NewText(typed);
  }
  const std::size_t point = typed.find('.');
  // Counts the digits after the point: "5.00" gives 4 - 1 - 1 = 2, and "5" without a point gives
  // 0.
  const int scale = point == std::string::npos ? 0 : static_cast<int>(typed.size() - point - 1);
  return value::ParseDecimal(typed, scale);
}

// Opens a workspace with the Orders hooks and drives them in two ways: through a field-entry
// runtime over two visible rows, which handles questions and dialogs as a user would meet them, or
// by calling root_ directly with an eval. The static helpers read a line's values and its rule
// memory back out of a state.
class TechnicianReviewTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    // Numbered tokens replace the real source, so entries get predictable marks. The old source is
    // kept for TearDown.
    previous_ = setTechnicianTokenSource(
        [this]() -> tessaly::Result<std::string> { return "TOKEN" + std::to_string(++tokens_); });
    auto root = jobServiceFields(5, "ORDERS", "OR_LINES");
    ASSERT_TRUE(root) << root.error().message();
    root_ = *root;
    auto statements = OrderPartyReadStatements();
    ASSERT_TRUE(statements) << statements.error().message();
    // The rule's context read is added to the party reads, because the workspace is opened with
    // this one list of statements.
    statements->push_back(
        testing::reads("qs.technician.context", {value::Integer, value::Integer, value::Integer,
                                                 value::Integer, value::Text, value::Text}));
    open({.Hooks = {{"ORDERS", root_}}, .Statements = std::move(*statements)});

    // Filled through a reference to the member, so that a test can build its own runtime from the
    // same hooks.
    entry::Hooks& hooks = hooks_;
    hooks.ParseInput = parse;
    // The form's hooks want the session and the store as well, which the runtime does not pass;
    // these wrappers add them.
    hooks.Prepare = [this](const Context& c, record::Draft& d, const entry::Eval& e) {
      return root_->Prepare(c, session(), tables_.get(), d, e);
    };
    hooks.When = [this](const Context& c, record::Draft& d, const entry::Eval& e) {
      return root_->When(c, session(), d, e);
    };
    hooks.Valid = [this](const Context& c, record::Draft& d, const entry::Eval& e) {
      return root_->Valid(c, session(), tables_.get(), d, e);
    };
    // Stands in for the window that shows a dialog. It notes the reference and builds a small
    // runtime whose draft starts from the dialog's initial values.
    hooks.Dialog = [this](const Context&,
                          work::DialogRef ref) -> tessaly::Result<entry::DialogEntry> {
      dialogs.push_back(ref);
      std::vector<entry::Field> fields;
      entry::Hooks inner;
      inner.ParseInput = parse;
      // The definition dialog takes its fields from the dictionary, because its initial values
      // need not name them all. The other dialogs show just what they were given.
      if (ref.Name == "qs_order_define_tech") {
        TY_ASSIGN_OR_RETURN(const tessaly::dict::Dialog dialog, OrderPartyDefinitionDialog("TECH"));
        std::map<std::string, tessaly::dict::Field> declared;
        for (const tessaly::dict::Field& field : dialog.fields) {
          fields.push_back({.Name = field.name});
          declared[field.name] = field;
        }
        // The declarations are captured by value: the hook is used after this function has
        // returned and its local map is gone.
        inner.ParseInput = [declared](const Context&, const std::string& field,
                                      const std::string& typed,
                                      const entry::ParseContext&) -> tessaly::Result<value::Value> {
          const tessaly::dict::Field& shown = declared.at(field);
          if (shown.type != value::Decimal) return value::Parse(shown.type, typed);
          // A decimal left blank is read as 0 at the field's scale, so the dialog can be accepted
          // with its amounts untouched.
          return value::ParseDecimal(typed.empty() ? "0" : typed, static_cast<int>(shown.scale));
        };
      } else {
        for (const auto& [name, held] : ref.Initial.value_or(record::ValueMap{})) {
          fields.push_back({.Name = name});
        }
      }
      TY_ASSIGN_OR_RETURN(auto runtime, entry::NewDialogRuntime(std::move(fields), inner));
      return entry::DialogEntry{.Runtime = std::move(runtime),
                                .Draft = record::NewTemporaryDraft(
                                    ref.Name, "s1", ref.Initial.value_or(record::ValueMap{}))};
    };
    // Built last, once the hooks are complete.
    auto runtime = entry::NewRuntime(technicianGETs(), hooks);
    ASSERT_TRUE(runtime) << runtime.error().message();
    rt_ = *runtime;
  }
  void TearDown() override {
    testing::ReferenceWorkspace::TearDown();
    // The installed source captures this fixture, so it must be replaced before the fixture goes
    // away.
    setTechnicianTokenSource(previous_);
  }

  // The values have to exist before Defaults fills them in; the technician rows are added later,
  // when a technician GET is prepared.
  record::Draft newOrder() {
    record::Draft draft;
    draft.Entity = "ORDERS";
    draft.Values.emplace();
    EXPECT_TRUE(root_->Defaults(ctx, session(), *tables_, draft));
    return draft;
  }
  entry::State begin() { return entry::testing::MustBegin(*rt_, newOrder()); }
  entry::State step(const entry::State& s, const entry::Intent& intent) {
    auto next = rt_->Step(ctx, s, intent);
    EXPECT_TRUE(next) << next.error().message();
    // After a failure the old state is returned, so the test carries on with a reported error
    // instead of reading a result that is not there.
    return next ? *next : s;
  }

  // The reference points into the state's draft, so the state has to stay alive while it is used.
  static const record::Line& line(const entry::State& s, std::size_t i) {
    return (*technicianLines(*s.Draft))[i];
  }
  static std::string lineText(const entry::State& s, std::size_t i, const std::string& field) {
    return canonicalText(line(s, i).Values, field);
  }
  // A memory that cannot be loaded fails the test and comes back empty.
  static technicianRuleMemoryState memoryOf(const record::Line& l) {
    auto memory = loadTechnicianRuleMemory(l);
    EXPECT_TRUE(memory) << memory.error().message();
    return memory.value_or(technicianRuleMemoryState{});
  }
  static std::string memoryText(const record::Line& l, const std::string& key) {
    const technicianRuleMemoryState memory = memoryOf(l);
    if (!memory.Values) return "<no values>";
    auto found = memory.Values->find(key);
    return found == memory.Values->end() || !found->second ? "<none>" : *found->second;
  }

  // Leaving `get` forward with a value typed over `was`.
  static entry::Eval typedInto(const std::string& get, value::Value was) {
    // The eval says what the GET held on arrival and that something was typed. The typed value
    // itself has to be put into the draft by the test.
    return {.Field = get,
            .CallingField = get,
            .EntryValue = std::move(was),
            .Intent = {.Kind = entry::IntentKind::Next},
            .Assigned = true};
  }

  // The unknown name typed into TECH1, with its question pending.
  entry::State unknownName() {
    // Shared start of the name tests: the cursor begins on TECH1, and a name that matches nobody
    // leaves a decision pending.
    entry::State arrived = begin();
    EXPECT_EQ(arrived.Active, "TECH1");
    entry::State asked = step(arrived, NextWith("ZQX NOBODY"));
    EXPECT_TRUE(asked.Pending && asked.Pending->Decision);
    return asked;
  }

  std::shared_ptr<const OrderServiceFields> root_;
  entry::Hooks hooks_;
  std::shared_ptr<const entry::Runtime> rt_;
  std::vector<work::DialogRef> dialogs;
  technicianTokenSource previous_;
  int tokens_ = 0;
};

TEST_F(TechnicianReviewTest, AnUnknownNameAsksHowToGoOn) {
  const entry::State asked = unknownName();
  const work::Decision& question = *asked.Pending->Decision;
  EXPECT_EQ(question.ID, "qs.order.technician.reference_missing_T001.TECH");
  std::vector<std::string> buttons;
  for (const work::Button& button : question.Buttons) buttons.push_back(button.ID);
  EXPECT_EQ(buttons, (std::vector<std::string>{"select", "add", "accept", "review"}));
  EXPECT_EQ(asked.Active, "TECH1");
  // The question waits in the line's memory with its key, which is not
  // part of the question's JSON.
  const technicianRuleMemoryState memory = memoryOf(line(asked, 0));
  ASSERT_TRUE(memory.Pending);
  EXPECT_EQ(memory.Pending->Code, "reference_missing_T001.TECH");
  EXPECT_EQ(memory.Pending->Key, "");
  // The question's facts and the stored key are the same text, and that equality is what lets an
  // answer through.
  EXPECT_EQ(memory.PendingKey, question.Facts);

  // Accepting the name as typed is recorded and the rule runs again.
  const entry::State accepted = step(asked, Answering(AnswerTo(asked, "accept")));
  EXPECT_FALSE(accepted.Pending);
  // With the approval in place the rule raises no further question, so the move that was
  // interrupted is completed.
  EXPECT_EQ(accepted.Active, "TIME1");
  const technicianRuleMemoryState after = memoryOf(line(accepted, 0));
  // The approval holds the question's key, not just a mark, so it is tied to the facts that were
  // shown.
  EXPECT_EQ(after.Approved->at("reference_missing_T001.TECH"), question.Facts);
  EXPECT_EQ(after.Approved->at("reference_missing_T001.TECH_choice"), "accept");
  EXPECT_FALSE(after.Pending);
  EXPECT_EQ(lineText(accepted, 0, "TECH"), "ZQX NOBODY");
  // The name was accepted without a Personnel record behind it, which the rule keeps as identity
  // 0.
  EXPECT_EQ(memoryText(line(accepted, 0), "_TECH_PERSON_ID"), "0");
}

TEST_F(TechnicianReviewTest, AddingTheTechnicianDefinesItInPersonnel) {
  const entry::State asked = unknownName();
  // The answer "add" does not settle the question. It replaces the buttons with a second decision
  // that carries a dialog.
  const entry::State define = step(asked, Answering(AnswerTo(asked, "add")));
  ASSERT_TRUE(define.Pending && define.Pending->Decision);
  const work::Decision& dialog = *define.Pending->Decision;
  EXPECT_EQ(dialog.ID, "qs.order.technician.create");
  EXPECT_EQ(dialog.Question,
            "Saving adds this technician to Personnel even if you later cancel the order.");
  ASSERT_TRUE(dialog.Dialog);
  EXPECT_EQ(dialog.Dialog->Name, "qs_order_define_tech");
  // The name typed into TECH1 is carried over, so the user does not type it again.
  EXPECT_EQ(dialog.Dialog->Initial->at("ACCT_NAME").String(), "ZQX NOBODY");
  // Nothing is stored yet: the name question stays pending.
  EXPECT_EQ(memoryOf(line(define, 0)).Pending->Code, "reference_missing_T001.TECH");

  // Accepting the dialog saves the record and lets the rule run again in the same step.
  const entry::State saved = step(define, InDialog(Move(entry::IntentKind::Accept)));
  EXPECT_FALSE(saved.Pending);
  EXPECT_EQ(saved.Active, "TIME1");
  auto people = ReadOrderPartyMatches(ctx, *tables_, "AGENT", "ZQX NOBODY");
  ASSERT_TRUE(people) << people.error().message();
  // Exactly one record: the save must not be repeated when the review runs again.
  ASSERT_EQ(people->size(), 1u);
  EXPECT_EQ(canonicalText(people->front().Values, "CLASS"), "T");
  // The row was reviewed again with the new record selected.
  const record::Line& row = line(saved, 0);
  // The identity in the memory is that of the record just saved, so the review chose it by record
  // and not by its name alone.
  EXPECT_EQ(memoryText(row, "_TECH_PERSON_ID"),
            std::to_string(*people->front().ID->front().Integer()));
  EXPECT_FALSE(memoryOf(row).Pending);
  EXPECT_EQ(lineText(saved, 0, "TECH"), "ZQX NOBODY");
}

// Cancelling ends the question without approving anything, so the name stays in the GET and
// Personnel stays as it was.
TEST_F(TechnicianReviewTest, CancellingTheDefinitionKeepsTheTypedName) {
  const entry::State asked = unknownName();
  const entry::State define = step(asked, Answering(AnswerTo(asked, "add")));
  const entry::State cancelled = step(define, InDialog(Move(entry::IntentKind::Cancel)));
  EXPECT_FALSE(cancelled.Pending);
  // The result is accepted yet names TECH1 as its focus, so the cursor does not go on to TIME1.
  EXPECT_EQ(cancelled.Active, "TECH1");
  EXPECT_EQ(entry::testing::ValueText(cancelled, "TECH1"), "ZQX NOBODY");
  EXPECT_FALSE(memoryOf(line(cancelled, 0)).Pending);
  auto people = ReadOrderPartyMatches(ctx, *tables_, "AGENT", "ZQX NOBODY");
  ASSERT_TRUE(people);
  EXPECT_TRUE(people->empty());
}

TEST_F(TechnicianReviewTest, ACancelledLookupKeepsTheTypedValue) {
  const entry::State asked = unknownName();
  const entry::State listed = step(asked, Answering(AnswerTo(asked, "select")));
  ASSERT_TRUE(listed.Pending);
  // The rule answers "select" with a lookup instead of a question, and the lookup carries the
  // decision ID under which its cancellation comes back.
  EXPECT_EQ(listed.Pending->Lookup, std::string(kTechnicianLookupDecision));
  // The whole memory is compared as JSON, since a cancelled lookup has to return before anything
  // is stored.
  const std::string before = memoryOf(line(listed, 0)).ToJSON().value();
  const entry::State kept = step(listed, Move(entry::IntentKind::CancelLookup));
  EXPECT_FALSE(kept.Pending);
  EXPECT_EQ(entry::testing::ValueText(kept, "TECH1"), "ZQX NOBODY");
  EXPECT_EQ(memoryOf(line(kept, 0)).ToJSON().value(), before);
  EXPECT_TRUE(kept.Issues.empty());
}

// The same stale answer is tried twice, against the runtime's own check and then directly against
// the review.
TEST_F(TechnicianReviewTest, AStaleAnswerIsRefused) {
  const entry::State asked = unknownName();
  work::Answer stale = AnswerTo(asked, "accept");
  stale.Facts = "ZQX NOBODY/0-old";
  EXPECT_FALSE(rt_->Step(ctx, asked, Answering(stale)));
  // The review itself refuses an answer whose facts are not the pending
  // question's key, however it arrives.
  record::Draft draft = *asked.Draft;
  // Built by hand and passed to Valid, so that the runtime cannot stop the answer first.
  entry::Eval eval{.Field = "TECH1",
                   .CallingField = "TECH1",
                   .Intent = {.Kind = entry::IntentKind::Next},
                   .Resume = entry::ResumeInput{.Answer = stale}};
  // The ID is the right one, which leaves the facts as the sole reason for the refusal.
  eval.Resume->Answer->DecisionID = asked.Pending->Decision->ID;
  auto refused = root_->Valid(ctx, session(), tables_.get(), draft, eval);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "technician answer does not match current review");
}

// Arriving at the quick receipt's over/short asks whether to debit a
// technician for it; the debit goes into the first free row, which the
// window shows once the cursor moves on to the technician rows.
TEST_F(TechnicianReviewTest, TheOverShortIsDebitedToTheFirstFreeRow) {
  // The over/short GET is placed ahead of the technician GETs, so the form begins on it and its
  // question comes up at once.
  std::vector<entry::Field> fields = {{.Name = "QS_RECE_OVER_SHORT"}};
  for (entry::Field& get : technicianGETs()) fields.push_back(std::move(get));
  auto runtime = entry::NewRuntime(std::move(fields), hooks_);
  ASSERT_TRUE(runtime) << runtime.error().message();
  // Only a technician of the file is debited.
  ASSERT_TRUE(inWrite([&](tessaly::store::Writer& writer) -> tessaly::Status {
    TY_TRY(writer.Insert(ctx, "PERSON",
                         {{"ACCT_NAME", textValue("ZQX BOB")}, {"CLASS", textValue("T")}}));
    return {};
  }));
  record::Draft draft = newOrder();
  // Preparing a technician GET sets up the rows; without it there would be no first line to write
  // the name into.
  ASSERT_TRUE(root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  (*(*technicianLines(draft))[0].Values)["TECH"] = textValue("ZQX ANN");
  (*draft.Values)["QS_RECE_AMOUNT"] = *value::ParseDecimal("50.00", 2);
  (*draft.Values)["QS_RECE_CASH_AMN"] = *value::ParseDecimal("40.00", 2);

  // A receipt of 50.00 against 40.00 in cash leaves a difference of 10.00.
  const entry::State asked = entry::testing::MustBegin(**runtime, draft);
  ASSERT_TRUE(asked.Pending && asked.Pending->Decision);
  EXPECT_EQ(asked.Pending->Decision->ID, "qs.order.receipt.difference.debit_technician");
  // The receipt and the difference in cents, 5000 and 1000, followed by the first technician. A
  // change in any of the three makes other facts.
  EXPECT_EQ(asked.Pending->Decision->Facts, "5000/1000/ZQX ANN");
  EXPECT_EQ(entry::testing::ValueText(asked, "QS_RECE_OVER_SHORT"), "10.00");
  const entry::State named =
      entry::testing::MustStep(**runtime, asked, Answering(AnswerTo(asked, "debit")));
  ASSERT_TRUE(named.Pending && named.Pending->Decision && named.Pending->Decision->Dialog);
  EXPECT_EQ(named.Pending->Decision->Dialog->Name, "qs_receipt_debit");
  // The first technician is proposed, although no Personnel record was made for that name here.
  EXPECT_EQ(named.Pending->Decision->Dialog->Initial->at("TECH").String(), "ZQX ANN");
  const entry::State debited =
      entry::testing::MustStep(**runtime, named, InDialog(NextWith("zqx bob")));
  // Typed in small letters; the row checked below holds the name as it is spelled on file.
  EXPECT_FALSE(debited.Pending);
  EXPECT_EQ(debited.Active, "TECH1");

  const record::Line& row = line(debited, 1);
  EXPECT_EQ(lineText(debited, 1, "TECH"), "ZQX BOB");
  EXPECT_EQ(lineText(debited, 1, "TIME"), "O/S");
  // The missing 10.00 becomes negative labor for the technician, and no bonus is worked out for
  // it.
  EXPECT_EQ(lineText(debited, 1, "LABOR"), "-10.00");
  EXPECT_EQ(lineText(debited, 1, "BONUS"), "0.00");
  // The GETs of the second visible row show the new line too, so the values reached the form as
  // well as the relation.
  EXPECT_EQ(entry::testing::ValueText(debited, "TECH2"), "ZQX BOB");
  EXPECT_EQ(entry::testing::ValueText(debited, "LABOR2"), "-10.00");
  // The row's rule memory was worked out again for the over/short row,
  // which is then passed over.
  EXPECT_EQ(memoryText(row, "TIME"), "O/S");
  record::Draft after = *debited.Draft;
  auto entered = root_->When(ctx, session(), after, {.Field = "TECH2"});
  ASSERT_TRUE(entered) << entered.error().message();
  // When answers false, which keeps the cursor out of the row.
  EXPECT_FALSE(*entered);
  // The same receipt and first technician ask nothing again.
  auto again =
      root_->Prepare(ctx, session(), tables_.get(), after, {.Field = "QS_RECE_OVER_SHORT"});
  ASSERT_TRUE(again) << again.error().message();
  // The question was settled for these figures, so arriving again is simply accepted and the
  // debited row stays as it was.
  EXPECT_TRUE(again->Accept);
  EXPECT_FALSE(again->Decision);
  EXPECT_EQ(canonicalText((*technicianLines(after))[1].Values, "TECH"), "ZQX BOB");
}

// On the Contract form the review works on the contract's two assignment
// rows and seals the technician's context as a contract's.
TEST_F(TechnicianReviewTest, AContractsTechnicianRow) {
  // Needs its own form fields, since root_ was made for ORDERS and its lines.
  auto contracts = jobServiceFields(5, "CONTRACT", "CO_LINES");
  ASSERT_TRUE(contracts) << contracts.error().message();
  const OrderServiceFields& root = **contracts;
  // Filled inside the write below and later compared with the identity in the rule memory.
  std::int64_t person = 0;
  ASSERT_TRUE(inWrite([&](tessaly::store::Writer& writer) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(record::ID id,
                        writer.Insert(ctx, "PERSON",
                                      {{"ACCT_NAME", textValue("ZQX SMITH")},
                                       {"CLASS", textValue("T")},
                                       {"LABOR_RATE", *value::ParseDecimal("20.00", 2)}}));
    person = *id.front().Integer();
    return {};
  }));
  record::Draft draft;
  draft.Entity = "CONTRACT";
  draft.Values.emplace();
  ASSERT_TRUE(root.Defaults(ctx, session(), *tables_, draft));
  ASSERT_TRUE(root.Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  // The relation's name depends on the entity. technicianLines() hides that, so the name is
  // checked directly here.
  ASSERT_TRUE(draft.Lines && draft.Lines->contains("contract_technicians"));
  EXPECT_FALSE(draft.Lines->contains("order_technicians"));
  // A contract has two rows, which the refusal at the end of this test relies on.
  ASSERT_EQ(technicianLines(draft)->size(), 2u);

  (*draft.Values)["TECH1"] = textValue("zqx smith");
  // The typed name goes into the draft by hand, because no runtime stands between the test and
  // Valid.
  const entry::Eval leave = typedInto("TECH1", textValue(""));
  auto chosen = root.Valid(ctx, session(), tables_.get(), draft, leave);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_TRUE(chosen->Accept) << chosen->Message;
  const record::Line& first = (*technicianLines(draft))[0];
  // The small letters have been replaced by the spelling of the record found.
  EXPECT_EQ(canonicalText(first.Values, "TECH"), "ZQX SMITH");
  EXPECT_EQ(memoryText(first, "_TECH_PERSON_ID"), std::to_string(person));
  // A new contract: no stored contract is read, and its seal is a
  // contract's, not the order's of the same date and slot.
  CanonicalTechnicianBackend backend(*tables_);
  const std::string date = canonicalText(draft.Values, "WORK_DATE");
  const std::string slot = canonicalText(draft.Values, "WORK_TIME");
  // The version comes from the memory, so that the seal below is computed from the same inputs the
  // rule used.
  const std::int64_t version = std::stoll(memoryText(first, "_TECH_PERSON_VERSION"));
  // The seal is worked out again through the backend and compared with the one the rule left in
  // the row's hidden values.
  auto sealed =
      backend.ContractTechnicianContext(ctx, "ZQX SMITH", date, slot, 0, 0, person, version);
  ASSERT_TRUE(sealed) << sealed.error().message();
  auto order = backend.TechnicianContext(ctx, "ZQX SMITH", date, slot, 0, person, version);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(memoryText(first, "_TECH_CONTEXT"), sealed->Fingerprint);
  // Same name, date, slot and person, yet the two kinds of seal must differ, or one could pass for
  // the other.
  EXPECT_NE(sealed->Fingerprint, order->Fingerprint);

  // A third assignment row is refused before any review.
  technicianLines(draft)->push_back(technicianLines(draft)->back());
  // The copied row would otherwise carry the memory of the row it was copied from.
  technicianLines(draft)->back().Working.reset();
  // The refusal names the two rows and comes as an error, so the extra row is reported and not
  // dropped.
  auto refused = root.Valid(ctx, session(), tables_.get(), draft, leave);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "a Contract has two technician assignment rows; no rows were discarded");
}

// The review on the form's Valid, with a pending question of the test's
// own put into the first line's memory.
class TechnicianAnswerTest : public TechnicianReviewTest {
 protected:
  // The GET is prepared first so that the line has a memory to change. The question is then added
  // to it, which keeps the rest of what the rule had stored.
  record::Draft withPending(const quillstone::entry::Question& question) {
    record::Draft draft = newOrder();
    auto arrived = root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"});
    EXPECT_TRUE(arrived) << arrived.error().message();
    record::Line& first = (*technicianLines(draft))[0];
    (*first.Values)["TECH"] = textValue("ZQX SMITH");
    (*draft.Values)["TECH_COM1"] = *value::ParseDecimal("5.00", 2);
    technicianRuleMemoryState memory = memoryOf(first);
    memory.Pending = question;
    // The key has to be set apart from the question, as it is lost when the question is stored;
    // without it the facts "K1" would match nothing.
    memory.PendingKey = question.Key;
    EXPECT_TRUE(storeTechnicianRuleMemory(first, memory));
    return draft;
  }
  // Answers through Valid without a runtime. `dialog` names the dialog the answer came from, and
  // `shown` holds what it displayed, which matters when it was cancelled.
  tessaly::Result<entry::Result> answer(record::Draft& draft, work::Answer given,
                                        std::string dialog = "", record::ValueMap shown = {}) {
    // TECH_COM1 keeps these answers away from the add-a-technician path, which is open to the TECH
    // column alone.
    const entry::Eval eval{.Field = "TECH_COM1",
                           .CallingField = "TECH_COM1",
                           .EntryValue = *value::ParseDecimal("5.00", 2),
                           .Intent = {.Kind = entry::IntentKind::Next},
                           .Resume = entry::ResumeInput{.DialogValues = std::move(shown),
                                                        .Answer = std::move(given),
                                                        .Dialog = std::move(dialog)}};
    return root_->Valid(ctx, session(), tables_.get(), draft, eval);
  }
};

TEST_F(TechnicianAnswerTest, AnswersToTheRulesQuestions) {
  // Neither inputs nor options, so this is a yes/no question.
  const quillstone::entry::Question confirm{
      .Title = "Confirm", .Code = "labor_check_T001", .Message = "Sure?", .Key = "K1"};
  // The maximum of 9999999 hundredths is 99999.99, so the case with 100000.00 is one cent too
  // much.
  const quillstone::entry::Question compensation{
      .CancelChoice = "keep",
      .Inputs = {{.MaxAbs = 9999999, .Name = "COMPENSATION", .Type = "decimal", .Value = "7.00"}},
      .Options = {{.Value = "apply", .Label = "Apply"}, {.Value = "keep", .Label = "Keep"}},
      .Code = "tech_minimum_T001",
      .Key = "K2"};
  const std::string id = "qs.order.technician.";
  // The scale is a parameter, so a case can bring 1234.5 with one decimal and be refused for that
  // and not for its size.
  const auto amount = [](const char* text, int scale) {
    return record::ValueMap{{"COMPENSATION", *value::ParseDecimal(text, scale)}};
  };
  // Three outcomes share the table: an error, a message that ends the review, or an approval with
  // its choice. A blank error and a blank message together mean the answer was approved.
  struct Case {
    std::string name;
    quillstone::entry::Question question;
    work::Answer answer;
    std::string dialog;
    record::ValueMap shown;
    std::string error, message, choice, detail;
  } cases[] = {
      {"no to a yes/no question",
       confirm,
       {.DecisionID = id + "labor_check_T001", .Button = "no", .Facts = "K1"},
       "",
       {},
       "",
       "Review this field or confirm explicitly.",
       "",
       ""},
      {"a yes/no question cancelled",
       confirm,
       {.DecisionID = id + "labor_check_T001", .Cancelled = true, .Button = "no", .Facts = "K1"},
       "",
       {},
       "",
       "Review this field or confirm explicitly.",
       "",
       ""},
      {"yes approves",
       confirm,
       {.DecisionID = id + "labor_check_T001", .Button = "yes", .Facts = "K1"},
       "",
       {},
       "",
       "",
       "yes",
       ""},
      {"the dialog's values",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Values = amount("12.34", 2), .Facts = "K2"},
       "qs_compensation_amount",
       {},
       "",
       "",
       "apply",
       "12.34"},
      {"a cancelled dialog takes what it showed",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Cancelled = true, .Facts = "K2"},
       "qs_compensation_amount",
       amount("3.00", 2),
       "",
       "",
       "keep",
       "3.00"},
      {"one decimal place",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Values = amount("1234.5", 1), .Facts = "K2"},
       "qs_compensation_amount",
       {},
       "technician dialog value exceeds field limit: COMPENSATION",
       "",
       "",
       ""},
      {"beyond the input's maximum",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Values = amount("100000.00", 2), .Facts = "K2"},
       "qs_compensation_amount",
       {},
       "technician dialog value exceeds field limit: COMPENSATION",
       "",
       "",
       ""},
      {"no value",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Facts = "K2"},
       "qs_compensation_amount",
       {},
       "technician dialog value missing: COMPENSATION",
       "",
       "",
       ""},
      {"another dialog",
       compensation,
       {.DecisionID = id + "tech_minimum_T001", .Values = amount("1.00", 2), .Facts = "K2"},
       "qs_technician_addon",
       {},
       "technician answer requires its GetBox",
       "",
       "",
       ""},
      {"another question",
       confirm,
       {.DecisionID = id + "other_T001", .Button = "yes", .Facts = "K1"},
       "",
       {},
       "unexpected technician answer",
       "",
       "",
       ""},
      {"other facts",
       confirm,
       {.DecisionID = id + "labor_check_T001", .Button = "yes", .Facts = "K9"},
       "",
       {},
       "technician answer does not match current review",
       "",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh draft for each case, because an approval or a dropped question would carry over into
    // the next.
    record::Draft draft = withPending(c.question);
    const std::string before = canonicalText((*technicianLines(draft))[0].Values, "TECH_COM");
    auto got = answer(draft, c.answer, c.dialog, c.shown);
    const technicianRuleMemoryState memory = memoryOf((*technicianLines(draft))[0]);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_EQ(canonicalText((*technicianLines(draft))[0].Values, "TECH_COM"), before);
      // The answer was worked into a copy of the memory that was not stored, so the question is
      // still pending and can be answered properly.
      EXPECT_TRUE(memory.Pending);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(got->Message, c.message);
      EXPECT_FALSE(got->Accept);
      // Saying no is a settled answer: the question is gone from the stored memory but nothing is
      // approved, so the rule is free to ask again.
      EXPECT_FALSE(memory.Pending);
      EXPECT_FALSE(memory.Approved->contains(c.question.Code));
      continue;
    }
    // Read back from the line, so the approval survived the evaluation that follows the answer.
    EXPECT_EQ(memory.Approved->at(c.question.Code), c.question.Key);
    EXPECT_EQ(memory.Approved->at(c.question.Code + "_choice"), c.choice);
    // The amount is kept as text under the question's code and the input's name. The cancelled
    // case holds 3.00, the value shown, and not the question's own 7.00.
    if (!c.detail.empty()) {
      EXPECT_EQ(memory.Details->at(c.question.Code).at("COMPENSATION"), c.detail);
    }
  }
}

TEST_F(TechnicianAnswerTest, TheRowsPatchesAndTheAddOnOfTheFirstLine) {
  record::Draft draft = newOrder();
  (*draft.Values)["POSTED"] = value::NewBool(true);
  // Sets up the technician rows that the loop below fills.
  ASSERT_TRUE(root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  // Add-on sales are paid on a job stored as posted.
  draft.Base = record::Record{.Entity = "ORDERS",
                              .ID = record::ID{value::NewInteger(999999)},
                              .Version = 1,
                              .Values = record::ValueMap{{"POSTED", value::NewBool(true)}}};
  // The same reference is used to the end, since nothing here adds or removes a line.
  std::vector<record::Line>& lines = *technicianLines(draft);
  for (std::size_t i : {0u, 1u}) {
    (*lines[i].Values)["TECH"] = textValue(i == 0 ? "ZQX FIRST" : "ZQX SECOND");
    // The accepted name is set equal to the row's name, so that the reviews get to the add-on
    // instead of asking about an unknown technician. Only the first row has an add-on rate, 12.50.
    technicianRuleMemoryState memory = memoryOf(lines[i]);
    (*memory.Values)["TECH"] = i == 0 ? "ZQX FIRST" : "ZQX SECOND";
    (*memory.Values)["_TECH_ACCEPTED"] = (*memory.Values)["TECH"];
    (*memory.Values)["_TECH_ADDON"] = i == 0 ? "12.50" : "0.00";
    ASSERT_TRUE(storeTechnicianRuleMemory(lines[i], memory));
  }
  // Add-on sales belong to the order and live in its working values, where the review picks them
  // up for the rule.
  record::SetWorking(draft, "_ADDON_SALES", textValue("1000.00"));
  // The second line shows in the first row.
  (*draft.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(1);
  (*draft.Values)["TECH_COM1"] = *value::ParseDecimal("0.00", 2);
  // Nothing is typed: the cursor just leaves the GET, and that is enough for the add-on question.
  const entry::Eval leave{.Field = "TECH_COM1",
                          .CallingField = "TECH_COM1",
                          .EntryValue = *value::ParseDecimal("0.00", 2),
                          .Intent = {.Kind = entry::IntentKind::Next}};
  auto asked = root_->Valid(ctx, session(), tables_.get(), draft, leave);
  ASSERT_TRUE(asked) << asked.error().message();
  // The second line's review sees the first line's add-on rate.
  ASSERT_TRUE(asked->Decision);
  // The GET is TECH_COM1 but the code says T002: the slot names the GET, the line names the row.
  EXPECT_EQ(asked->Decision->ID, "qs.order.technician.tech_addon_T002");
  ASSERT_TRUE(asked->Decision->Dialog);
  EXPECT_EQ(asked->Decision->Dialog->Name, "qs_technician_addon");
  // The sales figure comes from the working values, not from a field of the row.
  EXPECT_EQ(asked->Decision->Dialog->Initial->at("SALES").String(), "1000.00");
  // The row's patches reach the GETs of the row it shows in; its hidden
  // values only the memory.
  EXPECT_EQ(asked->Patch.at("TECH1").String(), "ZQX SECOND");
  EXPECT_TRUE(asked->Patch.contains("LABOR1"));
  // Patches follow the slot, so the line with index 1 must not write to the second visible row.
  EXPECT_FALSE(asked->Patch.contains("TECH2"));
  EXPECT_FALSE(asked->Patch.contains("_TECH_CONTEXT1"));

  // The amounts agree with each other: 12.50 percent of 1000.00 is 125.00.
  const record::ValueMap entered = {{"SALES", *value::ParseDecimal("1000.00", 2)},
                                    {"RATE", *value::ParseDecimal("12.50", 2)},
                                    {"BONUS", *value::ParseDecimal("125.00", 2)}};
  // The same departure once more, now with the answer attached. Its facts are taken from the
  // decision, as the review compares them with the stored key.
  entry::Eval answered = leave;
  answered.Resume = entry::ResumeInput{.Answer = work::Answer{.DecisionID = asked->Decision->ID,
                                                              .Button = "apply",
                                                              .Values = entered,
                                                              .Facts = asked->Decision->Facts},
                                       .Dialog = "qs_technician_addon"};
  auto applied = root_->Valid(ctx, session(), tables_.get(), draft, answered);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_FALSE(applied->Decision);
  // The bonus lands in the line and in the GET of slot 1.
  EXPECT_EQ(canonicalText(lines[1].Values, "BONUS"), "125.00");
  EXPECT_EQ(applied->Patch.at("BONUS1").String(), "125.00");
  EXPECT_EQ(canonicalText(draft.Working, "_ADDON_SALES"), "1000.00");

  // The first line's own review takes its rate from its own memory.
  (*draft.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(0);
  // With the first row's rate set to zero, its own review has no add-on to ask about.
  technicianRuleMemoryState first = memoryOf(lines[0]);
  (*first.Values)["_TECH_ADDON"] = "0.00";
  ASSERT_TRUE(storeTechnicianRuleMemory(lines[0], first));
  // The same eval as before, but offset 0 now makes slot 1 show the first line.
  auto own = root_->Valid(ctx, session(), tables_.get(), draft, leave);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_FALSE(own->Decision);
}

// A technician name blanked on the second line, shown in the first row:
// the rule empties the row, and its blank LABOR becomes 0.00 in the line
// and in the GET of the row it shows in, while its hidden values reach
// only the memory.
TEST_F(TechnicianAnswerTest, ABlankedNameEmptiesTheRowItShowsIn) {
  record::Draft draft = newOrder();
  // The rows and their memories have to exist before the second one can be changed.
  ASSERT_TRUE(root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  record::Line& second = (*technicianLines(draft))[1];
  (*second.Values)["TECH"] = textValue("ZQX SECOND");
  (*second.Values)["TIME"] = textValue("001:00");
  (*second.Values)["LABOR"] = *value::ParseDecimal("30.00", 2);
  // The memory is made to agree with the row, so that the blank name is the one difference the
  // rule sees. The text "seal" is a marker that has to be gone afterwards.
  technicianRuleMemoryState memory = memoryOf(second);
  (*memory.Values)["TECH"] = "ZQX SECOND";
  (*memory.Values)["_TECH_ACCEPTED"] = "ZQX SECOND";
  (*memory.Values)["_TECH_CONTEXT"] = "seal";
  ASSERT_TRUE(storeTechnicianRuleMemory(second, memory));
  (*draft.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(1);
  (*draft.Values)["TECH1"] = textValue("");
  // The old name is passed as the entry value, which is how the review knows what was blanked.
  const entry::Eval leave = typedInto("TECH1", textValue("ZQX SECOND"));
  auto emptied = root_->Valid(ctx, session(), tables_.get(), draft, leave);
  ASSERT_TRUE(emptied) << emptied.error().message();
  EXPECT_TRUE(emptied->Accept) << emptied->Message;
  const record::Line& row = (*technicianLines(draft))[1];
  // The rule blanks both columns, but a numeric field cannot hold blank text, so LABOR becomes
  // 0.00 while TIME stays empty.
  EXPECT_EQ(canonicalText(row.Values, "LABOR"), "0.00");
  EXPECT_EQ(canonicalText(row.Values, "TIME"), "");
  ASSERT_TRUE(emptied->Patch.contains("LABOR1"));
  EXPECT_EQ(emptied->Patch.at("LABOR1").String(), "0.00");
  // The line is the second one, yet its patch goes to slot 1, where it is shown.
  EXPECT_FALSE(emptied->Patch.contains("LABOR2"));
  EXPECT_FALSE(emptied->Patch.contains("_TECH_CONTEXT1"));
  // The marker was cleared in the memory, and the hidden name was not added to the line's own
  // values.
  EXPECT_EQ(memoryText(row, "_TECH_CONTEXT"), "");
  EXPECT_FALSE(row.Values->contains("_TECH_CONTEXT"));
}

// Leaving the window's edge after a review scrolls it; a review refreshes
// the undo copies of the slot's commission GETs still bound to its line.
TEST_F(TechnicianAnswerTest, AfterTheReviewAtTheWindowsEdge) {
  record::Draft draft = newOrder();
  ASSERT_TRUE(root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  std::vector<record::Line>& lines = *technicianLines(draft);
  // Three named rows for a window of two, so there is a further line to scroll to.
  for (std::size_t i : {0u, 1u, 2u}) {
    const std::string name = "ZQX T" + std::to_string(i);
    (*lines[i].Values)["TECH"] = textValue(name);
    technicianRuleMemoryState memory = memoryOf(lines[i]);
    (*memory.Values)["TECH"] = name;
    (*memory.Values)["_TECH_ACCEPTED"] = name;
    ASSERT_TRUE(storeTechnicianRuleMemory(lines[i], memory));
  }
  // Puts the patches into the draft as a form would, so the next departure starts from what is on
  // screen.
  const auto arrive = [&](const std::string& get) {
    auto arrived = root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = get});
    ASSERT_TRUE(arrived) << arrived.error().message();
    for (auto& [name, shown] : arrived->Patch) (*draft.Values)[name] = shown;
  };
  // The entry value equals the value shown, so nothing counts as changed; going back also needs
  // the reverse direction.
  const auto leave = [&](const std::string& get, entry::IntentKind kind) {
    entry::Eval eval{.Field = get, .CallingField = get, .Intent = {.Kind = kind}};
    if (kind == entry::IntentKind::Previous) eval.Direction = entry::Direction::Reverse;
    eval.EntryValue = draft.Values->at(get);
    return root_->Valid(ctx, session(), tables_.get(), draft, eval);
  };

  arrive("TECH_PRC2");
  const std::string copy = "qs.order.technician.get.TECH_PRC2._COMMISSION_RATE_TECH_PRC";
  (*draft.Working)[copy] = textValue("stale");
  // The review runs on another GET of the same slot, so the copy of TECH_PRC2 changes only if the
  // review refreshes its neighbours.
  arrive("TECH_COM2");
  auto forward = leave("TECH_COM2", entry::IntentKind::Next);
  ASSERT_TRUE(forward) << forward.error().message();
  ASSERT_TRUE(forward->Accept) << forward->Message;
  // The bottom row was left forward with a line still below: the window moves by one, the cursor
  // goes to the TECH of the same slot, and slot 2 now shows "ZQX T2".
  EXPECT_EQ(forward->Focus, "TECH2");
  EXPECT_EQ(forward->Patch.at(std::string(kTechniciansOffsetField)).String(), "1");
  EXPECT_EQ(forward->Patch.at("TECH2").String(), "ZQX T2");
  const std::string rate = memoryText(lines[1], "_COMMISSION_RATE_TECH_PRC");
  EXPECT_EQ(canonicalText(draft.Working, copy), rate == "<none>" ? "" : rate);

  for (auto& [name, shown] : forward->Patch) (*draft.Values)[name] = shown;
  arrive("TECH1");
  auto backward = leave("TECH1", entry::IntentKind::Previous);
  ASSERT_TRUE(backward) << backward.error().message();
  ASSERT_TRUE(backward->Accept) << backward->Message;
  // Leaving the top row backward scrolls up again and enters the row from its far side, at
  // TECH_COM1, with the offset back at 0.
  EXPECT_EQ(backward->Focus, "TECH_COM1");
  EXPECT_EQ(backward->Patch.at(std::string(kTechniciansOffsetField)).String(), "0");
}

TEST_F(TechnicianAnswerTest, RowsTheReviewRefuses) {
  record::Draft draft = newOrder();
  ASSERT_TRUE(root_->Prepare(ctx, session(), tables_.get(), draft, {.Field = "TECH1"}));
  // The first line is made an over/short row, which two of the cases need; the others point at
  // other lines or fail on the mapping first.
  record::Line& first = (*technicianLines(draft))[0];
  (*first.Values)["TECH"] = textValue("OVER/SHORT");
  (*first.Values)["TIME"] = textValue("O/S");
  // The cases stop at different checks. "TECH10" with slot 10 is a matching name on an existing
  // line, so the slot limit refuses it. "T_DATE1" passes the mapping and fails because the column
  // is not a technician GET.
  struct Case {
    std::string name, field, column;
    std::int64_t line, slot;
    std::string error;
  } cases[] = {
      {"the over/short row's name", "TECH1", "TECH", 0, 1, "technician row is not editable"},
      {"the over/short row's labor", "LABOR1", "LABOR", 0, 1, "technician row is not editable"},
      {"a GET of another slot", "TECH2", "TECH", 1, 1, "invalid technician GET mapping"},
      {"a line past the relation", "TECH1", "TECH", 9, 1, "invalid technician GET mapping"},
      {"slot ten", "TECH10", "TECH", 1, 10, "invalid technician GET mapping"},
      {"not a technician column", "T_DATE1", "T_DATE", 1, 1, "unknown technician GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the review directly, so that line, slot, column and GET name can be set against each
    // other freely.
    auto refused = ReviewOrderTechnician(ctx, session(), *tables_, draft, {.Field = c.field},
                                         c.line, c.slot, c.column, orders::Totals{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
