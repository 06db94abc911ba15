/*
 * Exercises the command unit directly, without the engine's restart loop: how its first failure
 * sticks, how answers are matched to decisions, whose sub-operation completions it accepts and
 * what text its audit entries get. The fixture builds a unit over a fresh write transaction and
 * can commit a finished sub-operation beforehand, which the next unit then reads from the store.
 * It holds one unit at a time, so a reference from an earlier call dies when the next unit or
 * completion is made. The last test needs no store and checks that cloned requests and decisions
 * share no storage with their source.
 */
#include "tessaly/engine/units.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/durable.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;

// Both helpers dereference the constructor's result untested, so pass only arguments known to be
// accepted, such as the literals used here.
value::Value text(std::string_view s) { return *value::NewText(s); }
value::Value date(int y, int m, int d) { return *value::NewDate(y, m, d); }

// Only the ID varies. Unit and Complete both build their keys from this identity, which is how a
// unit finds what Complete stored.
work::OperationID op(std::string id = "op-1") {
  return {.Principal = "ann", .Command = "order.close", .ID = std::move(id), .Fingerprint = "fp"};
}

// A command unit over an open write transaction of the bed, as a pass
// makes it for the root operation "op-1" of ann.
class UnitTest : public enginetest::DurableTest {
 protected:
  void TearDown() override { End(); }

  // Ends the open unit and its transaction.
  void End() {
    // The unit refers to the transaction and must go first.
    unit_.reset();
    // The status is dropped because a test may have ended the transaction itself, as
    // AuditEntryText does by committing it.
    if (tx_) (void)tx_->Rollback();
    tx_.reset();
  }

  // The reference holds until the next Unit, Complete or End. The default `parent` of "root" is
  // the fingerprint a completion must carry for this unit to accept it.
  commandUnit& Unit(work::Request request = {}, std::string name = "",
                    std::string parent = "root") {
    End();
    // Opened on bed_.db, whose audit list the tests read; Complete writes through bed_.inner
    // instead.
    Result<std::unique_ptr<store::Tx>> tx =
        bed_.db->Begin(ctx_, store::TxMode::Write, {.Actor = "ann", .Now = bed_.clock->Now()});
    EXPECT_TRUE(tx) << tx.error().message();
    tx_ = *std::move(tx);
    // An empty ID means the caller gave no operation. It has to be filled in before the key is
    // derived from it.
    if (request.Op.ID.empty()) request.Op = op();
    // Taken in a statement of its own because the request is moved into the unit below.
    store::OperationKey key = operationKey(request.Op, name);
    // The cast is to a reference, so a transaction without effects throws std::bad_cast here
    // instead of leaving a null behind.
    unit_ = std::make_unique<commandUnit>(engine(), *tx_, dynamic_cast<store::EffectsTx&>(*tx_),
                                          SessionOf(), std::move(request), std::move(key),
                                          bed_.clock->Now(), std::move(parent));
    return *unit_;
  }

  // Completes the operation of op-1 named `name` in a transaction of its
  // own, with the root fingerprint `parent`.
  void Complete(std::string name, std::string parent, work::Result result) {
    // Closes the open unit's write transaction before a second one begins, which also ends any
    // reference Unit returned.
    End();
    Result<std::unique_ptr<store::Tx>> tx =
        bed_.inner->Begin(ctx_, store::TxMode::Write, {.Actor = "ann", .Now = bed_.clock->Now()});
    // A failed ASSERT returns from this helper only, and the calling test goes on; it also needs
    // the helper to return void.
    ASSERT_TRUE(tx);
    auto& effects = dynamic_cast<store::EffectsTx&>(**tx);
    const store::OperationKey key = operationKey(op(), name);
    // The claim precedes the completion in the same transaction, under the same fingerprint that
    // the encoded record carries.
    ASSERT_TRUE(effects.ClaimOperation(ctx_, key, "sub-fp"));
    Result<std::string> bytes = encodeCommandResult({.Format = 1,
                                                     .Entity = "",
                                                     .Fingerprint = "sub-fp",
                                                     .ParentFingerprint = std::move(parent),
                                                     .Result = std::move(result)});
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(effects.CompleteOperation(ctx_, key, *bytes));
    // Without the commit the next Unit, which begins its own transaction, would not find the
    // completion.
    ASSERT_TRUE((*tx)->Commit());
  }

  // Declared before unit_, so that destruction in reverse order also drops the unit before the
  // transaction it refers to.
  std::unique_ptr<store::Tx> tx_;
  std::unique_ptr<commandUnit> unit_;
};

TEST_F(UnitTest, FirstFailurePoisonsTheUnit) {
  commandUnit& unit = Unit();
  store::Writer& w = unit.W();
  // The writer offers reservations and nothing else of the transaction.
  EXPECT_NE(dynamic_cast<store::RecordReserver*>(&w), nullptr);
  EXPECT_NE(dynamic_cast<store::ReservationNeeder*>(&w), nullptr);
  // These casts must fail: a body that holds only the writer cannot reach the claim and completion
  // of operations, nor commit or roll back the pass.
  EXPECT_EQ(dynamic_cast<store::EffectsTx*>(&w), nullptr);
  EXPECT_EQ(dynamic_cast<store::Tx*>(&w), nullptr);
  ASSERT_TRUE(w.Insert(ctx_, "CUSTOMER", {{"CUSTNO", text("C1")}, {"NAME", text("Acme")}}));

  // An unknown entity is the failure that poisons the unit; the valid insert before it leaves C1
  // for the later checks.
  Result<record::ID> bad = w.Insert(ctx_, "NOPE", {});
  ASSERT_FALSE(bad);
  const std::string first = bad.error().message();

  // Every checked operation now gives the first error and touches nothing.
  Result<record::ID> second = w.Insert(ctx_, "CUSTOMER", {{"CUSTNO", text("C2")}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), first);
  // Asks the transaction itself, past the unit. It would see its own uncommitted insert, so not
  // found proves that the refused call never reached it.
  EXPECT_TRUE(tx_->Get(ctx_, "CUSTOMER", {text("C2")}).error().Is(store::ErrNotFound));
  // The update and the delete name an existing record and its current version 1, so their refusal
  // comes from the abort error and not from a missing record or a stale version.
  const std::vector<Status> checked = {
      w.Update(ctx_, "CUSTOMER", {text("C1")}, 1, {}),
      w.SoftDelete(ctx_, "CUSTOMER", {text("C1")}, 1),
      store::Reserve(ctx_, w, "CUSTOMER", {text("C1")}),
      unit.Audit(ctx_, {.Action = "x", .Affected = {}, .Details = {}, .Related = {}}),
      unit.Outbox(ctx_, {.Kind = "k", .Key = "m", .Payload = {}}),
  };
  for (const Status& status : checked) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), first);
  }
  // On a healthy unit the first call would succeed with no result and the second would ask for a
  // decision. Getting the first error from both shows that the abort error is looked at before
  // either.
  EXPECT_EQ(unit.Independent(ctx_, "sub").error().message(), first);
  EXPECT_EQ(unit.Require(ctx_, {.ID = "q", .Buttons = {{.ID = "ok"}}}).error().message(), first);
  EXPECT_TRUE(bed_.db->audit.empty());

  // Reads still work.
  Result<record::Record> read = w.Get(ctx_, "CUSTOMER", {text("C1")});
  ASSERT_TRUE(read) << read.error().message();
  // Still the version the insert gave: neither the refused update nor the refused delete raised
  // it.
  EXPECT_EQ(read->Version, 1);

  // Authorize still asks, and a refusal does not replace the first error.
  builder_.authorizer->Deny("ann", "command", "ORDER", "");
  // Comes between Deny and Authorize, so that what Asked holds below stems from this one question.
  // The denial itself stays in force, as the refusal shows.
  builder_.authorizer->Forget();
  Status refused = unit.Authorize(ctx_, auth::ActionCommand, {.entity = "ORDER"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: not allowed: command ORDER");
  EXPECT_FALSE(builder_.authorizer->Asked().empty());
  EXPECT_EQ(unit.abort()->message(), first);
}

TEST_F(UnitTest, RequireAnswerRules) {
  // Cancel names one of the declared buttons, so choosing "no" counts as cancelling even when the
  // answer does not say so.
  const work::Decision buttons{.ID = "q",
                               .Question = "Close?",
                               .Buttons = {{.ID = "yes"}, {.ID = "no"}},
                               .Cancel = "no",
                               .Facts = "f1"};
  const work::Decision dialog{
      .ID = "d", .Dialog = work::DialogRef{.Name = "period"}, .Facts = "f1"};
  // The full set of values the dialog accepts. An unset field is still present: FROM is a null
  // that keeps its kind Date, and KIND is an empty text.
  const record::ValueMap period = {{"FROM", value::Null(value::Date)},
                                   {"TO", date(2024, 3, 31)},
                                   {"CUSTNO", text("C1")},
                                   {"KIND", text("")}};
  // By default an answer fits: facts "f1" as in both decisions, revision 4 as in the request built
  // below, and no scope, as the unit runs the root operation.
  auto answer = [](std::string id, std::string button = "", record::ValueMap values = {}) {
    return work::Answer{.DecisionID = std::move(id),
                        .Button = std::move(button),
                        .Values = std::move(values),
                        .Facts = "f1",
                        .Revision = 4};
  };
  // Works on its own copy of the answer, so a case can bend one member of a fitting answer and
  // leave the rest alone.
  auto with = [](work::Answer a, auto change) {
    change(a);
    return a;
  };
  // Each of the three variants breaks the accepted set in one way: a field too few, a field too
  // many, or the right day given as a text where a date is due.
  record::ValueMap missing = period;
  missing.erase("KIND");
  record::ValueMap extra = period;
  extra.emplace("MORE", text("x"));
  record::ValueMap kinded = period;
  kinded["TO"] = text("2024-03-31");

  struct testCase {
    std::string name;
    work::Decision decision;
    std::vector<work::Answer> answers;
    // "required", "input", or the accepted answer: "button:cancelled".
    std::string want;
  };
  // Two kinds of refusal are told apart. An answer with other facts, revision or scope does not
  // belong to the question, so the question is asked again ("required"). One that belongs but has
  // an undeclared button, stray values or a contradictory cancel flag is bad input, and a later
  // fitting answer does not rescue it.
  const std::vector<testCase> cases = {
      {"no answer", buttons, {}, "required"},
      {"other facts",
       buttons,
       {with(answer("q", "yes"), [](work::Answer& a) { a.Facts = "f0"; })},
       "required"},
      {"other revision",
       buttons,
       {with(answer("q", "yes"), [](work::Answer& a) { a.Revision = 3; })},
       "required"},
      {"other scope",
       buttons,
       {with(answer("q", "yes"), [](work::Answer& a) { a.Scope = "sub"; })},
       "required"},
      {"a button", buttons, {answer("q", "yes")}, "yes:false"},
      {"the cancel button recomputed", buttons, {answer("q", "no")}, "no:true"},
      {"cancelled on the cancel button",
       buttons,
       {with(answer("q", "no"), [](work::Answer& a) { a.Cancelled = true; })},
       "no:true"},
      {"cancelled on another button",
       buttons,
       {with(answer("q", "yes"), [](work::Answer& a) { a.Cancelled = true; })},
       "input"},
      {"an undeclared button", buttons, {answer("q", "maybe")}, "input"},
      {"a button with values", buttons, {answer("q", "yes", {{"X", text("1")}})}, "input"},
      {"only the first match counts", buttons, {answer("q", "maybe"), answer("q", "yes")}, "input"},
      {"the match among answers to other questions",
       buttons,
       {answer("z", "yes"), with(answer("q", "yes"), [](work::Answer& a) { a.Facts = "f0"; }),
        with(answer("q", "yes"), [](work::Answer& a) { a.Scope = "sub"; }), answer("a", "no"),
        answer("q", "no"), answer("q", "yes")},
       "no:true"},
      {"dialog values", dialog, {answer("d", "", period)}, ":false"},
      {"dialog echoed with its values",
       dialog,
       {with(answer("d", "", period),
             [&](work::Answer& a) {
               // An answer may repeat the dialog's name and values; the next case shows that the
               // name must then be the decision's own.
               a.Dialog = "period";
               a.DialogValues = period;
             })},
       ":false"},
      {"dialog echoed under another name",
       dialog,
       {with(answer("d", "", period),
             [&](work::Answer& a) {
               a.Dialog = "other";
               a.DialogValues = period;
             })},
       "input"},
      {"dialog value missing", dialog, {answer("d", "", missing)}, "input"},
      {"dialog value extra", dialog, {answer("d", "", extra)}, "input"},
      {"dialog value of another kind", dialog, {answer("d", "", kinded)}, "input"},
      {"dialog with a button", dialog, {answer("d", "yes", period)}, "input"},
      {"dialog cancelled",
       dialog,
       {with(answer("d"), [](work::Answer& a) { a.Cancelled = true; })},
       ":true"},
      {"dialog cancelled with values",
       dialog,
       {with(answer("d", "", period), [](work::Answer& a) { a.Cancelled = true; })},
       "input"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case needs a new unit, since a refusal in one would otherwise be returned by the next.
    // Revision 4 is what the "other revision" case misses with its 3.
    commandUnit& unit = Unit({.Answers = tc.answers, .Revision = 4});
    Result<work::Answer> got = unit.Require(ctx_, tc.decision);
    std::string outcome;
    if (got) {
      // Reads the returned answer, not the given one: button "no" sent with Cancelled false comes
      // back as "no:true".
      outcome = got->Button + ":" + (got->Cancelled ? "true" : "false");
    } else if (const auto* asked = got.error().As<work::DecisionRequired>(); asked != nullptr) {
      outcome = "required";
      EXPECT_EQ(asked->Decision.ID, tc.decision.ID);
    } else if (got.error().Is(ErrInput)) {
      outcome = "input";
    } else {
      outcome = got.error().message();
    }
    EXPECT_EQ(outcome, tc.want);
    // Even a question that merely awaits its answer ends the pass, so "required" sets the abort
    // error just as "input" does.
    EXPECT_EQ(unit.abort().has_value(), !got);
  }

  // Each of many questions finds its own answer, listed in another order.
  std::vector<work::Answer> many;
  // Listed from q40 down to q1 but asked from q1 up, with "no" on each third ID: q3 expects "no"
  // while q2 and q4 expect "yes", so a slip to a neighbour often shows.
  for (int i = 40; i > 0; --i) {
    many.push_back(answer("q" + std::to_string(i), i % 3 == 0 ? "no" : "yes"));
  }
  // One unit can serve all the questions because an accepted answer leaves no abort error.
  commandUnit& asking = Unit({.Answers = many, .Revision = 4});
  for (int i = 1; i <= 40; ++i) {
    work::Decision asked = buttons;
    asked.ID = "q" + std::to_string(i);
    Result<work::Answer> got = asking.Require(ctx_, asked);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Button, i % 3 == 0 ? "no" : "yes") << asked.ID;
  }

  // A question that is no question is refused by its own check.
  Result<work::Answer> invalid = Unit().Require(ctx_, {.Buttons = {{.ID = "ok"}}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "decision: ID is required");
}

TEST_F(UnitTest, IndependentResultOfThisRootOnly) {
  // Two layers: the call succeeds, and the optional inside is empty because nothing has completed
  // "sub" yet.
  Result<std::optional<work::Result>> before = Unit().Independent(ctx_, "sub");
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_FALSE(*before);

  Complete("sub", "root", {.Outcome = "done", .Message = "made"});
  // Same operation and fingerprint as "sub", but completed under another root, which is the only
  // thing that makes it unacceptable below.
  Complete("stray", "other root", {.Outcome = "done"});
  Result<std::optional<work::Result>> after = Unit().Independent(ctx_, "sub");
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_TRUE(*after);
  EXPECT_EQ((*after)->Message, "made");

  commandUnit& foreign = Unit();
  // A completion of another root is an error and not an empty result, which would read as work
  // still to be done.
  EXPECT_TRUE(foreign.Independent(ctx_, "stray").error().Is(store::ErrOperationReuse));
  EXPECT_TRUE(foreign.abort()->Is(store::ErrOperationReuse));
  // The empty name is refused because it would give the key of the operation itself.
  EXPECT_TRUE(Unit().Independent(ctx_, "").error().Is(ErrInput));
}

TEST_F(UnitTest, AuditEntryText) {
  commandUnit& unit = Unit();
  ASSERT_TRUE(unit.Audit(ctx_, {.Action = "replace",
                                .Affected = {{.Entity = "ORDER", .ID = record::ID{text("A<1")}}},
                                .Details = R"({"n":1})",
                                .Related = {{"k", "v"}}}));
  ASSERT_TRUE(unit.Audit(ctx_, {.Action = "bare", .Affected = {}, .Details = {}, .Related = {}}));
  // Committed before the recorded entries are read; the next call of Unit then drops this finished
  // transaction.
  ASSERT_TRUE(tx_->Commit());
  ASSERT_EQ(bed_.db->audit.size(), 2u);
  EXPECT_EQ(bed_.db->audit[0].payload,
            R"({"Action":"replace","Affected":[{"Entity":"ORDER","ID":[{"kind":"text",)"
            R"("value":"A\u003c1"}]}],"Details":{"n":1},"Related":{"k":"v"}})");
  // Empty lists, maps and details are written as null, not as [], {} or "".
  EXPECT_EQ(bed_.db->audit[1].payload,
            R"({"Action":"bare","Affected":null,"Details":null,"Related":null})");
  EXPECT_EQ(bed_.db->audit[0].key, operationKey(op(), ""));

  // An entry needs an action, and its details must parse as JSON. Each check takes a new unit, so
  // the second refusal cannot be the first one repeated.
  EXPECT_TRUE(Unit().Audit(ctx_, {}).error().Is(ErrInput));
  EXPECT_FALSE(Unit().Audit(ctx_, {.Action = "x", .Affected = {}, .Details = "{", .Related = {}}));
}

// A unit of work that is not the engine's.
class otherUnit : public work::Unit {
 public:
  // Ends the whole test program if called, so the test below also proves that OfferReport leaves a
  // foreign unit's writer alone.
  store::Writer& W() override { std::abort(); }
  auth::Principal Actor() const override { return {}; }
  work::OperationID Op() const override { return {}; }
  Instant Now() const override { return {}; }
  value::Value BusinessDate() const override { return {}; }
  Status Authorize(const Context&, auth::Action, const auth::Target&) override { return {}; }
  Result<work::Answer> Require(const Context&, const work::Decision&) override { return {}; }
  Result<std::optional<work::Result>> Independent(const Context&, std::string_view) override {
    return std::optional<work::Result>{};
  }
  Status Audit(const Context&, const work::AuditEntry&) override { return {}; }
  Status Outbox(const Context&, const work::Message&) override { return {}; }
};

TEST_F(UnitTest, OfferReportOnCommandUnitsOnly) {
  otherUnit other;
  OfferReport(other, {.Report = "r"});  // nothing to change, nothing breaks

  commandUnit& unit = Unit();
  EXPECT_FALSE(unit.reportOffer());
  OfferReport(unit, {.Report = "first"});
  // The later offer replaces the earlier one whole; nothing is merged or queued.
  OfferReport(unit, {.Report = "second", .Question = "Print?", .Field = "F", .Selection = "1"});
  ASSERT_TRUE(unit.reportOffer());
  EXPECT_EQ(unit.reportOffer()->Report, "second");
  EXPECT_EQ(unit.reportOffer()->Selection, "1");
}

TEST(CloneTest, CopiesShareNothing) {
  work::Request source{
      .Record = record::Record{.Entity = "ORDER", .Values = record::ValueMap{{"A", text("1")}}},
      .Lines = {{"L", std::vector<record::Line>{{.Values = record::ValueMap{{"Q", text("1")}}}}}},
      .Op = op(),
      .Entity = "ORDER",
      .Args = {{"a", "1"}},
      .Answers = {{.DecisionID = "q", .Values = {{"V", text("1")}}}},
      .Revision = 2};
  // The edits that follow go through the nested levels of the copy, the record's values, the
  // lines, the arguments and the answers, since storage shared at any of them would change the
  // source too.
  work::Request copy = cloneRequest(source);
  copy.Record->Values->insert_or_assign("A", text("2"));
  (*copy.Lines["L"])[0].Values->insert_or_assign("Q", text("2"));
  copy.Args["a"] = "2";
  copy.Answers[0].Values["V"] = text("2");
  copy.Answers.push_back({});
  EXPECT_EQ(source.Record->Values->at("A").String(), "1");
  EXPECT_EQ((*source.Lines["L"])[0].Values->at("Q").String(), "1");
  EXPECT_EQ(source.Args.at("a"), "1");
  EXPECT_EQ(source.Answers.size(), 1u);
  EXPECT_EQ(source.Answers[0].Values.at("V").String(), "1");

  const work::Decision decision{
      .ID = "d",
      .Buttons = {{.ID = "ok"}},
      .Dialog = work::DialogRef{.Working = record::ValueMap{{"W", text("1")}},
                                .Name = "period",
                                .Initial = record::ValueMap{{"I", text("1")}},
                                .GetList = std::vector<work::GET>{{.Name = "FROM"}}},
      .Issues = {{"F", "bad"}}};
  // The same check for a decision, whose dialog holds three nested parts of its own: the working
  // values, the initial values and the field list.
  work::Decision copied = cloneDecision(decision);
  copied.Buttons[0].ID = "changed";
  copied.Issues["F"] = "changed";
  copied.Dialog->Working->insert_or_assign("W", text("2"));
  copied.Dialog->Initial->insert_or_assign("I", text("2"));
  copied.Dialog->GetList->push_back({.Name = "TO"});
  EXPECT_EQ(decision.Buttons[0].ID, "ok");
  EXPECT_EQ(decision.Issues.at("F"), "bad");
  EXPECT_EQ(decision.Dialog->Working->at("W").String(), "1");
  EXPECT_EQ(decision.Dialog->Initial->at("I").String(), "1");
  EXPECT_EQ(decision.Dialog->GetList->size(), 1u);
}

}  // namespace
}  // namespace tessaly::engine
