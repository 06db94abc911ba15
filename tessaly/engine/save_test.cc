/*
 * Runs saves against an in-memory store and checks three things: the result, what the store holds
 * afterwards, and which transactions, writes and rights the save asked for. The fixture rebuilds
 * dictionary, store and engine on demand, so table-driven cases can start from the same state.
 * Helpers turn errors into short strings, which lets the tables state the expected outcome as
 * text. Most tests go through Save; a few call the engine's inner steps through Peer to look at a
 * plan, its created rows or the repeated rights check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/enginetest/running_unit.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/memstore/memstore.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// "RELATION[LINE] FIELD: MESSAGE" per problem of an Invalid; the message of
// any other error; "success".
std::vector<std::string> problems(const Status& status) {
  // A problem of the record itself has an empty relation and line -1, so an unknown field NOPE
  // reads "[-1] NOPE: not a field of ORDER". A problem of a whole line has an empty field, which
  // leaves a space before the colon.
  if (status) return {"success"};
  const Invalid* invalid = status.error().As<Invalid>();
  if (invalid == nullptr) return {status.error().message()};
  std::vector<std::string> out;
  for (const Problem& p : invalid->Problems) {
    out.push_back(p.Relation + "[" + std::to_string(p.Line) + "] " + p.Field + ": " + p.Message);
  }
  return out;
}

// Drops the value, so that results of different types can go through the same string helpers.
template <class T>
Status statusOf(const Result<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

// Passing no base makes a new line. Values are always set, even if the map is empty, so tests can
// change them without a check.
record::Line line(std::optional<record::Record> base, record::ValueMap values,
                  bool remove = false) {
  return record::Line{.Working = {},
                      .Virtual = {},
                      .Base = std::move(base),
                      .Values = std::move(values),
                      .Remove = remove};
}

// A draft of the stored row that holds exactly what is stored, with no
// lines yet.
record::Draft draftOf(const record::Record& stored) {
  // Base and Values are separate copies: a test that edits Values leaves the stored state in Base
  // to compare with. Lines is set but empty, so relations can be added by name directly.
  record::Draft d;
  d.Entity = stored.Entity;
  d.Base = stored;
  d.Values = stored.Values;
  d.Lines.emplace();
  return d;
}

// The orders fixture and the Help fixture, whose FORM (store-assigned ID)
// gets the lines STEP (store-assigned ID, linked by FORM) through
// FORM_STEPS; the customer C1; every right granted.
class SaveTest : public enginetest::HelpBedTest {
 protected:
  void SetUp() override { Build(); }

  // `change` runs after STEP and its relation were added and before the bed is built, so it can
  // alter any part of the dictionary. Calling Build again inside a test replaces the bed and its
  // rows.
  void Build(const std::function<void(enginetest::Builder&)>& change = {}) {
    enginetest::Builder builder = enginetest::HelpBuilder();
    dict::Dictionary& d = builder.dictionary;
    // Column and field share one name. Text fields get a width of 20 and are blank when empty; the
    // other kinds get width 0 and are blank when null.
    auto field = [](std::string name, value::Kind kind) {
      return dict::Field{.name = name,
                         .column = name,
                         .type = kind,
                         .width = kind == value::Text ? 20 : 0,
                         .blank = kind == value::Text ? "empty" : "null"};
    };
    d.entities.push_back(
        dict::Entity{.name = "STEP",
                     .table = "step",
                     .label = "Step",
                     .key = {"ID"},
                     .fields = {field("ID", value::Integer), field("FORM", value::Integer),
                                field("WHAT", value::Text)},
                     .search_keys = {{.name = "BYFORM",
                                      .parts = {{.field = "FORM"}},
                                      .nulls = "last",
                                      .tie_breaker = {"ID"}}},
                     .exposure = "crud",
                     .system = {.version = "VERSION"},
                     .delete_mode = "hard"});
    // Links STEP.FORM to FORM.ID, so a form with ID 2 has the steps whose FORM is 2.
    d.relations.push_back(dict::Relation{.name = "FORM_STEPS",
                                         .from = "FORM",
                                         .from_keys = {"ID"},
                                         .to = "STEP",
                                         .to_keys = {"FORM"},
                                         .many = true,
                                         .missing = "blank"});
    if (change) change(builder);
    ASSERT_NO_FATAL_FAILURE(BuildBed(std::move(builder)));
    // The orders of the tests name C1 as their customer, and saving an order checks that such a
    // customer exists.
    Result<record::Record> customer = bed_.Insert(
        "CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Acme")}, {"STATUS", Text("A")}});
    ASSERT_TRUE(customer) << customer.error().message();
  }

  store::memstore::FaultInjector& faults() {
    // The cast to a reference throws if the store has no fault injection, so a wrong setup shows
    // at once.
    return dynamic_cast<store::memstore::FaultInjector&>(*bed_.db);
  }

  // A stored order of C1 with the lines 1 and 2 and the note 1, as a draft
  // that holds exactly what is stored.
  record::Draft storedOrder(std::string ordno = "A1") {
    // EXPECT is used because ASSERT needs a function that returns void, and this one returns the
    // draft.
    Result<record::Record> order =
        bed_.Insert("ORDER", {{"ORDNO", Text(ordno)}, {"CUSTNO", Text("C1")}});
    EXPECT_TRUE(order) << order.error().message();
    record::Draft d = draftOf(*order);
    for (std::int64_t no : {1, 2}) {
      Result<record::Record> stored = bed_.Insert(
          "LINE",
          {{"ORDNO", Text(ordno)}, {"LINENO", Int(no)}, {"QTY", Int(no)}, {"ITEM", Text("")}});
      EXPECT_TRUE(stored) << stored.error().message();
      // The reference points into the draft's map. The first pass creates the list, the second
      // adds to it.
      std::optional<std::vector<record::Line>>& lines = (*d.Lines)["ORDER_LINES"];
      if (!lines) lines.emplace();
      lines->push_back(line(*stored, *stored->Values));
    }
    Result<record::Record> note =
        bed_.Insert("NOTE", {{"ORDNO", Text(ordno)}, {"NOTENO", Int(1)}, {"TEXT", Text("call")}});
    EXPECT_TRUE(note) << note.error().message();
    (*d.Lines)["ORDER_NOTES"].emplace().push_back(line(*note, *note->Values));
    // Setup leaves its own traces in the counters. They are cleared, and the number of
    // transactions so far is remembered, so that tests see just what the save does.
    bed_.counting->Forget();
    begun_ = bed_.counting->begun();
    return d;
  }

  // Without a base the save is an add. Lines is left unset; tests that need lines set it first.
  static record::Draft newOrder(std::string ordno) {
    record::Draft d;
    d.Entity = "ORDER";
    d.Values = record::ValueMap{{"ORDNO", Text(ordno)}, {"CUSTNO", Text("C1")}};
    return d;
  }

  // The stored record; its error when it cannot be read.
  Result<record::Record> get(std::string_view entity, const record::ID& id) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                        bed_.db->Begin(ctx_, store::TxMode::ReadSnapshot, {}));
    // The row is held in its own result before the snapshot is given up, so it stays usable
    // afterwards.
    Result<record::Record> row = tx->Get(ctx_, entity, id);
    (void)tx->Rollback();
    return row;
  }
  std::int64_t version(const record::Record& row) {
    // A row that cannot be read gives -1, which makes a version comparison fail instead of ending
    // the test. The record passed in must have an ID.
    Result<record::Record> now = get(row.Entity, *row.ID);
    return now ? now->Version : -1;
  }
  // Transactions begun since storedOrder.
  int begun() const { return bed_.counting->begun() - begun_; }

  const auth::Principal ann_ = enginetest::User("ann");
  int begun_ = 0;
};

// Each of these refusals is given before a transaction is begun, which the count of zero confirms
// for the table's cases.
TEST_F(SaveTest, Refusals) {
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    // An empty list refuses nothing; otherwise it has exactly three entries, with an empty field
    // standing for a right on the whole entity.
    std::vector<std::string> deny;  // action, entity, field refused to everyone
    std::string want;
  };
  // The deleted record case sets DeletedAt to a default instant: being set is what counts, not the
  // time in it.
  const std::vector<testCase> cases = {
      {"a temporary draft",
       [](record::Draft& d) { d = record::NewTemporaryDraft("ORDER", "o", {}); },
       {},
       "engine: invalid input: stored record draft required"},
      {"edit refused", {}, {"edit", "ORDER", ""}, "engine: not allowed: edit ORDER"},
      {"add refused",
       [](record::Draft& d) { d = newOrder("B1"); },
       {"add", "ORDER", ""},
       "engine: not allowed: add ORDER"},
      {"an unknown entity",
       [](record::Draft& d) { d.Entity = "NOPE"; },
       {},
       "store: unknown entity, field, statement or sequence: entity \"NOPE\""},
      {"the identity hidden",
       {},
       {"view", "ORDER", "ORDNO"},
       "engine: not allowed: view ORDER.ORDNO"},
      {"a deleted record",
       [](record::Draft& d) { d.Base->DeletedAt = Instant{}; },
       {},
       "engine: the record is not in that state: a deleted record is restored before it is "
       "edited"},
      {"removing a line refused",
       [](record::Draft& d) { (*d.Lines)["ORDER_NOTES"]->front().Remove = true; },
       {"delete", "NOTE", ""},
       "engine: not allowed: delete NOTE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new bed per case keeps the stored order and the rights of one case from reaching the next.
    Build();
    record::Draft draft = storedOrder();
    if (tc.change) tc.change(draft);
    rights_->Clear();
    // The refusal is registered ahead of the grant of everything else, so the case tests that one
    // right and no other.
    if (!tc.deny.empty()) rights_->Deny(Any, tc.deny[0], tc.deny[1], tc.deny[2]);
    rights_->Allow(Any, Any, Any, Any);
    EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &draft))), ElementsAreArray({tc.want}));
    EXPECT_EQ(begun(), 0);
  }
  // Outside the table, since a case there changes a draft and this one has none.
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, nullptr))),
              ElementsAreArray({"engine: invalid input: stored record draft required"}));
}

TEST_F(SaveTest, RefusedInsideARunningUnit) {
  record::Draft draft = newOrder("B1");
  const std::string nested =
      "engine: the record is not in that state: nested owning units require "
      "IndependentRequired";
  // A context that carries a running unit stands for a save started from within another save.
  enginetest::RunningUnit unit;
  EXPECT_THAT(problems(statusOf(engine().Save(unit.Carry(ctx_), ann_, &draft))),
              ElementsAreArray({nested}));
  // The error reaches both sides: the caller gets it as the result, and the unit around it is
  // marked as aborted with the same message.
  ASSERT_TRUE(unit.aborted);
  EXPECT_EQ(unit.aborted->message(), nested);
  EXPECT_TRUE(unit.aborted->Is(ErrState));

  // A unit that had already failed keeps its first error, so the cause is not hidden by the later
  // nesting refusal.
  enginetest::RunningUnit poisoned;
  poisoned.aborted = Error::New("first");
  EXPECT_FALSE(engine().Save(poisoned.Carry(ctx_), ann_, &draft));
  EXPECT_EQ(poisoned.aborted->message(), "first");
  // Neither of the two attempts stored the order.
  EXPECT_FALSE(get("ORDER", {Text("B1")}));
}

// Does nothing in either step. It is there to be registered, as the refusal depends on the
// registration and not on what the hooks do.
class hooks : public app::SaveHooks {
 public:
  Result<std::optional<app::Replacement>> BeforeWrite(const Context&, work::Unit&,
                                                      record::Draft&) const override {
    return std::nullopt;
  }
  Status AfterWrite(const Context&, work::Unit&, record::Draft&, const record::ID&) const override {
    return {};
  }
};

TEST_F(SaveTest, EntitiesWithSaveHooksSaveOnlyAsDurableOperations) {
  Build([](enginetest::Builder& b) {
    // The factory is asked by owner name, and a null answer means no hooks. ORDER thus has them
    // and LINE has not.
    b.options.push_back(
        WithSaveHooks([](std::string_view owner) -> std::shared_ptr<const app::Hook> {
          if (owner == "ORDER") return std::make_shared<hooks>();
          return nullptr;
        }));
  });
  EXPECT_TRUE(engine().HasSaveHooks("ORDER"));
  EXPECT_FALSE(engine().HasSaveHooks("LINE"));
  record::Draft draft = newOrder("B1");
  // The draft itself could be saved, so the hooks are the one reason for the refusal.
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &draft))),
              ElementsAreArray({"engine: invalid input: registered SaveHooks "
                                "require SaveSession with durable operation identity"}));
}

TEST_F(SaveTest, UnchangedDraftCommitsWithoutWriting) {
  record::Draft draft = storedOrder();
  Result<record::ID> id = engine().Save(ctx_, ann_, &draft);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_THAT(*id, ElementsAreArray({Text("A1")}));
  // The save still begins and commits one transaction: relations are checked in it even when there
  // is nothing to write.
  EXPECT_EQ(begun(), 1);
  // With no planned line there is no touch either, so the record's version stays where it was,
  // like those of its lines.
  EXPECT_EQ(version(*draft.Base), draft.Base->Version);
  for (const record::Line& l : *draft.Lines->at("ORDER_LINES")) {
    EXPECT_EQ(version(*l.Base), l.Base->Version);
  }
}

TEST_F(SaveTest, LineChangeAloneAdvancesTheRecord) {
  record::Draft draft = storedOrder();
  // Refers to the line inside the draft, so the change below is part of what is saved. Its base
  // still has the old version for the comparison.
  record::Line& second = (*(*draft.Lines)["ORDER_LINES"])[1];
  second.Values->insert_or_assign("QTY", Int(5));
  // Clears the rights asked during setup, so the order checked below comes from this save.
  rights_->Forget();
  ASSERT_TRUE(engine().Save(ctx_, ann_, &draft));
  // Nothing in the record itself changed. Its version moves by one because a line was written.
  EXPECT_EQ(version(*draft.Base), draft.Base->Version + 1);
  EXPECT_EQ(version(*second.Base), second.Base->Version + 1);
  EXPECT_EQ(get("LINE", *second.Base->ID)->Values->at("QTY").String(), "5");
  // The record's right is asked before that of the line's field, both in planning and in the check
  // inside the transaction.
  EXPECT_TRUE(enginetest::AskedInOrder(rights_->Asked(), {"edit ORDER", "edit LINE.QTY"}));
}

TEST_F(SaveTest, Removals) {
  struct testCase {
    std::string relation;
    std::string mode;  // NOTE's delete mode; empty: as declared
    std::string want;  // "soft", "hard" or the problem
  };
  // LINE keeps its declared mode, which is soft. NOTE is tried with the two other modes, so the
  // cases cover a kept row, a deleted row and a refusal.
  const std::vector<testCase> cases = {
      {"ORDER_LINES", "", "soft"},
      {"ORDER_NOTES", "hard", "hard"},
      {"ORDER_NOTES", "none", "ORDER_NOTES[0] : lines cannot be removed"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.relation + " " + tc.mode);
    Build([&](enginetest::Builder& b) {
      for (dict::Entity& e : b.dictionary.entities) {
        if (e.name == "NOTE" && !tc.mode.empty()) e.delete_mode = tc.mode;
      }
    });
    record::Draft draft = storedOrder();
    (*draft.Lines)[tc.relation]->front().Remove = true;
    // Copied, not referenced, because the next statement may grow the same list and move its
    // lines.
    const record::Record removed = *(*draft.Lines)[tc.relation]->front().Base;
    // A line never stored disappears without a check, whatever the mode.
    (*draft.Lines)["ORDER_NOTES"]->push_back(line({}, {{"TEXT", Text("x")}}, true));
    Result<record::ID> id = engine().Save(ctx_, ann_, &draft);
    Result<record::Record> row = get(removed.Entity, *removed.ID);
    if (tc.want == "soft") {
      ASSERT_TRUE(id) << id.error().message();
      // A soft removal leaves the row readable and sets its deletion time.
      ASSERT_TRUE(row);
      EXPECT_TRUE(row->DeletedAt);
    } else if (tc.want == "hard") {
      ASSERT_TRUE(id) << id.error().message();
      // After a hard removal the row is gone, and the read must fail with ErrNotFound in
      // particular.
      ASSERT_FALSE(row);
      EXPECT_TRUE(row.error().Is(store::ErrNotFound));
    } else {
      EXPECT_THAT(problems(statusOf(id)), ElementsAreArray({tc.want}));
      // The refusal comes from planning, so no transaction was begun for it.
      EXPECT_EQ(begun(), 0);
      continue;
    }
    // A removal counts as a line write, so the otherwise unchanged record advances by one.
    EXPECT_EQ(version(*draft.Base), draft.Base->Version + 1);
  }

  // With the exposure "read" instead of "crud", the note cannot be changed through the order at
  // all.
  Build([](enginetest::Builder& b) {
    for (dict::Entity& e : b.dictionary.entities) {
      if (e.name == "NOTE") e.exposure = "read";
    }
  });
  record::Draft draft = storedOrder();
  (*draft.Lines)["ORDER_NOTES"]->front().Remove = true;
  // This unknown field would be reported as a problem. The expected text holds the denial alone,
  // which shows that it ends planning and takes the place of the collected problems.
  draft.Values->insert_or_assign("NOPE", Text("x"));
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &draft))),
              ElementsAreArray({"engine: not allowed: NOTE is not editable"}));
}

TEST_F(SaveTest, PlanningProblemsComeTogetherRecordFirst) {
  record::Draft draft = storedOrder();
  draft.Values->insert_or_assign("NOPE", Text("x"));
  (*draft.Lines)["BOGUS"] = std::vector<record::Line>{};
  std::vector<record::Line>& lines = *(*draft.Lines)["ORDER_LINES"];
  // Text in an integer field, so that planning the line itself finds a problem.
  lines[0].Values->insert_or_assign("QTY", Text("many"));
  // Base and values both get Z9, so the field does not count as changed. What remains is a stored
  // line whose link differs from the order's A1.
  lines[1].Base->Values->insert_or_assign("ORDNO", Text("Z9"));
  lines[1].Values->insert_or_assign("ORDNO", Text("Z9"));
  // The record's problem is first, then the relations by name, BOGUS before ORDER_LINES, then the
  // lines by position.
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &draft))),
              ElementsAreArray({"[-1] NOPE: not a field of ORDER",
                                "BOGUS[-1] : not a lines relation of ORDER",
                                "ORDER_LINES[0] QTY: is text, the field is integer",
                                "ORDER_LINES[1] : the line belongs to another record"}));

  // A stored line is put under an order without a base. Its values are reset to those of its base,
  // so the text quantity from above does not add a second problem.
  record::Draft moved = newOrder("B1");
  moved.Lines.emplace();
  (*moved.Lines)["ORDER_LINES"] = std::vector<record::Line>{lines[0]};
  (*moved.Lines)["ORDER_LINES"]->front().Values = lines[0].Base->Values;
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &moved))),
              ElementsAreArray({"ORDER_LINES[0] : an existing line cannot move to a new record"}));
  // Covers both saves of this test: neither came as far as a transaction.
  EXPECT_EQ(begun(), 0);
}

TEST_F(SaveTest, WriteTimeRefusals) {
  record::Draft draft = storedOrder();
  // No field problem here, as C9 is valid text. That no such customer exists is found by the
  // relation check inside the transaction.
  draft.Values->insert_or_assign("CUSTNO", Text("C9"));
  EXPECT_THAT(problems(statusOf(engine().Save(ctx_, ann_, &draft))),
              ElementsAreArray({"[-1] CUSTNO: does not name an active CUSTOMER record"}));

  record::Draft line_draft = storedOrder("A2");
  (*line_draft.Lines)["ORDER_LINES"]->front().Values->insert_or_assign("QTY", Int(9));
  // Another write moves the order to the next version after the draft was read, while the draft
  // changes only a line.
  ASSERT_TRUE(bed_.Update(*line_draft.Base, {{"NOTE", Text("meanwhile")}}));
  Result<record::ID> late = engine().Save(ctx_, ann_, &line_draft);
  ASSERT_FALSE(late);
  const record::Conflict* conflict = late.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr) << late.error().message();
  // The conflict names the version that the draft was read with. It arises on the order because a
  // line change also updates the order.
  EXPECT_EQ(conflict->Expected, line_draft.Base->Version);
  // Nothing of the attempt stays: the line is as it was.
  const record::Line& first = (*line_draft.Lines)["ORDER_LINES"]->front();
  EXPECT_EQ(version(*first.Base), first.Base->Version);
}

// "conflict ENTITY[FIRST ID VALUE] EXPECTED->FOUND CHANGEDBY" for a
// Conflict; problems() of anything else.
std::vector<std::string> outcome(const Status& status) {
  // A stale step reads "conflict STEP[1] 1->2 editor": the draft expected version 1, the store
  // holds 2, and editor made the change. An empty ID gives empty brackets.
  if (!status) {
    if (const auto* c = status.error().As<record::Conflict>(); c != nullptr) {
      return {"conflict " + c->Entity + "[" + (c->ID.empty() ? "" : c->ID[0].String()) + "] " +
              std::to_string(c->Expected) + "->" + std::to_string(c->Found) + " " + c->ChangedBy};
    }
  }
  return problems(status);
}

TEST_F(SaveTest, LineRefusalsOfAStoredRecordWriteNothing) {
  // STEP.WHAT names a person; with `reads_form`, STEP.REF also looks up
  // the FORM it names among the forms of SIZE 5, so a step's check reads
  // the record its save writes.
  struct testCase {
    // The expected writes tell apart refusals that have the same text: an empty list means that
    // the save refused before it asked the store for any write.
    std::string name;
    bool reads_form;
    std::function<void(record::Draft&, std::vector<record::Line>&)> change;
    // Written by another user after the draft was read: "FORM", "STEP" or
    // nothing.
    std::string meanwhile;
    std::vector<std::string> want;
    std::vector<std::string> writes;  // asked of the store, failed ones included
  };
  // Index 0 is the stored step; the case with a new step expects index 1, as that step is added
  // behind it.
  const std::string nobody = "FORM_STEPS[0] WHAT: does not name an active PEOPLE record";
  const std::vector<testCase> cases = {
      {"a changed line naming nobody",
       false,
       [](record::Draft& d, std::vector<record::Line>& steps) {
         // The record has a change of its own, whose write is sure to pass. The line's refusal can
         // therefore be given ahead of it, and no write is asked.
         d.Values->insert_or_assign("SIZE", Int(1));
         steps[0].Values->insert_or_assign("WHAT", Text("nobody"));
       },
       "",
       {nobody},
       {}},
      {"a new line naming nobody",
       false,
       [](record::Draft&, std::vector<record::Line>& steps) {
         steps.push_back(line({}, {{"WHAT", Text("nobody")}}));
       },
       "",
       {"FORM_STEPS[1] WHAT: does not name an active PEOPLE record"},
       {}},
      {"a stale line",
       false,
       [](record::Draft&, std::vector<record::Line>& steps) {
         // bob exists, so the line's check passes and its outdated version is the only reason to
         // refuse.
         steps[0].Values->insert_or_assign("WHAT", Text("bob"));
       },
       "STEP",
       {"conflict STEP[1] 1->2 editor"},
       {}},
      // The store may refuse the insert before it, so the store says it.
      {"a stale line after a new one",
       false,
       [](record::Draft&, std::vector<record::Line>& steps) {
         steps[0].Values->insert_or_assign("WHAT", Text("bob"));
         // Put in front, the new step is written first. The search for stale lines stops at an
         // insert, so the save goes on until the store refuses the update of the step.
         steps.insert(steps.begin(), line({}, {{"WHAT", Text("ann")}}));
       },
       "STEP",
       {"conflict STEP[1] 1->2 editor"},
       {"Update FORM", "Insert STEP", "Update STEP"}},
      // The record's write comes first and refuses first.
      {"a stale record with a line naming nobody",
       false,
       [](record::Draft&, std::vector<record::Line>& steps) {
         // Both the form and the step have a reason to refuse. The form is written because one of
         // its lines changed, and its conflict is the one reported.
         steps[0].Values->insert_or_assign("WHAT", Text("nobody"));
       },
       "FORM",
       {"conflict FORM[1] 1->2 editor"},
       {"Update FORM"}},
      // A check that reads the record sees its write, as before.
      {"a new line naming the record as it is written",
       true,
       [](record::Draft& d, std::vector<record::Line>& steps) {
         // The lookup lists forms of SIZE 5. The stored form has 0, so REF 1 is accepted only if
         // the check runs after this update.
         d.Values->insert_or_assign("SIZE", Int(5));
         steps.push_back(line({}, {{"WHAT", Text("ann")}, {"REF", Int(1)}}));
       },
       "",
       {"success"},
       {"Update FORM", "Insert STEP"}},
      {"a new line naming the record as it was",
       true,
       [](record::Draft&, std::vector<record::Line>& steps) {
         // SIZE stays 0, so the form is not in the list. The update that advances its version has
         // already been asked when the check refuses.
         steps.push_back(line({}, {{"WHAT", Text("ann")}, {"REF", Int(1)}}));
       },
       "",
       {"FORM_STEPS[1] REF: is not in the available Help list"},
       {"Update FORM"}},
      {"a change of the record alone",
       false,
       [](record::Draft& d, std::vector<record::Line>&) {
         d.Values->insert_or_assign("SIZE", Int(2));
       },
       "",
       {"success"},
       {"Update FORM"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Build([&](enginetest::Builder& b) {
      dict::Dictionary& d = b.dictionary;
      // Makes STEP.WHAT name a person, with a missing one treated as an error, so a check can fail
      // inside the transaction.
      d.relations.push_back(dict::Relation{.name = "STEP_WHO",
                                           .from = "STEP",
                                           .from_keys = {"WHAT"},
                                           .to = "PEOPLE",
                                           .to_keys = {"NAME"},
                                           .missing = "error"});
      // Leaves the change function here, so the other cases have no REF field and no lookup that
      // reads the form.
      if (!tc.reads_form) return;
      dict::Field ref{.name = "REF", .column = "REF", .type = value::Integer, .blank = "null"};
      // The lookup added below names this key for its column, so the key must exist on FORM. SIZE
      // leads its parts, which fits the condition on SIZE.
      enginetest::EntityOf(d, "FORM").search_keys.push_back(
          {.name = "BYSIZE",
           .parts = {{.field = "SIZE"}, {.field = "ID"}},
           .nulls = "last",
           .tie_breaker = {"ID"}});
      ref.lookup = dict::Lookup{.entity = "FORM",
                                .columns = {{.field = "ID", .key = "BYSIZE"}},
                                .where = {{"SIZE", "5"}},
                                .returns = "ID"};
      enginetest::EntityOf(d, "STEP").fields.push_back(ref);
    });
    // The two names that the cases may use without failing the relation check; nobody is left out.
    for (std::string_view who : {"ann", "bob"}) {
      ASSERT_TRUE(bed_.Insert("PEOPLE", {{"NAME", Text(who)}}));
    }
    Result<record::Record> form = bed_.Insert("FORM", {{"WHO", Text("ann")}, {"SIZE", Int(0)}});
    ASSERT_TRUE(form) << form.error().message();
    // The form was the first one inserted in a new bed, so its ID is 1 and the step can name it
    // directly.
    Result<record::Record> step = bed_.Insert("STEP", {{"FORM", Int(1)}, {"WHAT", Text("ann")}});
    ASSERT_TRUE(step) << step.error().message();
    record::Draft draft = draftOf(*form);
    std::vector<record::Line>& steps =
        (*draft.Lines)["FORM_STEPS"].emplace(std::vector{line(*step, *step->Values)});
    tc.change(draft, steps);
    if (tc.meanwhile == "FORM") {
      ASSERT_TRUE(bed_.Update(*form, {{"SIZE", Int(9)}}));
    } else if (tc.meanwhile == "STEP") {
      // Writes the value that the step already has. The version still moves from 1 to 2, which is
      // enough to make the draft's step stale.
      ASSERT_TRUE(bed_.Update(*step, {{"WHAT", Text("ann")}}));
    }
    // Drops the writes of the setup and of the other user, so the list holds those of the save.
    bed_.counting->Forget();

    EXPECT_THAT(outcome(statusOf(engine().Save(ctx_, ann_, &draft))), ElementsAreArray(tc.want));
    // The order of the writes matters as well as their number, as the matcher compares position by
    // position.
    EXPECT_THAT(bed_.counting->writes(), ElementsAreArray(tc.writes));
  }
}

TEST_F(SaveTest, NewRecordsAndTheirLines) {
  // Neither step names its form. The link has to come from the ID that the store assigns to the
  // form during the save.
  record::Draft form;
  form.Entity = "FORM";
  form.Values = record::ValueMap{{"WHO", Text("ann")}};
  form.Lines.emplace();
  (*form.Lines)["FORM_STEPS"] = std::vector<record::Line>{line({}, {{"WHAT", Text("one")}}),
                                                          line({}, {{"WHAT", Text("two")}})};
  ASSERT_TRUE(bed_.Insert("PEOPLE", {{"NAME", Text("ann")}}));
  // With ID 1 taken, the saved form gets 2 and its first step gets 1. A link filled from the wrong
  // ID would then show.
  ASSERT_TRUE(bed_.Insert("FORM", {{"WHO", Text("ann")}}));  // takes ID 1
  Result<record::ID> id = engine().Save(ctx_, ann_, &form);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_THAT(*id, ElementsAreArray({Int(2)}));
  // Both steps must carry FORM 2, although their own IDs are 1 and 2.
  for (std::int64_t step : {1, 2}) {
    Result<record::Record> row = get("STEP", {Int(step)});
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->Values->at("FORM").String(), "2");
  }

  // The created rows: the record, then the lines by relation and position,
  // each with the creation stamps of the saving user.
  record::Draft order = newOrder("B1");
  order.Lines.emplace();
  (*order.Lines)["ORDER_NOTES"] =
      std::vector<record::Line>{line({}, {{"NOTENO", Int(1)}, {"TEXT", Text("a")}})};
  (*order.Lines)["ORDER_LINES"] =
      std::vector<record::Line>{line({}, {{"LINENO", Int(2)}, {"QTY", Int(1)}}),
                                line({}, {{"LINENO", Int(1)}, {"QTY", Int(3)}})};
  // The outer dereference opens the result, the inner one the pointer to the entity in the
  // engine's dictionary.
  const dict::Entity& en = **Peer::entity(engine(), "ORDER");
  Result<Peer::savePlan> planned = Peer::plan(engine(), ctx_, ann_, en, order);
  ASSERT_TRUE(planned) << planned.error().message();
  // Repeats by hand what one attempt of Save does, begin, write and commit, because Save returns
  // the ID and not the list of created rows.
  Result<std::unique_ptr<store::Tx>> tx =
      bed_.db->Begin(ctx_, store::TxMode::Write, {.Actor = "ann", .Now = bed_.clock->Now()});
  ASSERT_TRUE(tx);
  auto written = Peer::writeAggregate(engine(), ctx_, ann_, **tx, *planned, bed_.clock->Now());
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE((*tx)->Commit());
  std::vector<std::string> created;
  for (const work::Ref& ref : written->second) {
    // IDs are compared as JSON text, which shows the kind of each key value along with the value.
    json::Writer id_text;
    ASSERT_TRUE(json::Write(id_text, ref.ID));
    created.push_back(ref.Entity + " " + id_text.text());
  }
  EXPECT_THAT(created, ElementsAreArray({
                           R"(ORDER [{"kind":"text","value":"B1"}])",
                           R"(LINE [{"kind":"text","value":"B1"},{"kind":"integer","value":"2"}])",
                           R"(LINE [{"kind":"text","value":"B1"},{"kind":"integer","value":"1"}])",
                           R"(NOTE [{"kind":"text","value":"B1"},{"kind":"integer","value":"1"}])",
                       }));
  // The draft gave neither field a value. Each entity declares its own field for the creator's
  // stamp, here CREATEDBY and WRITER.
  EXPECT_EQ(get("ORDER", {Text("B1")})->Values->at("CREATEDBY").String(), "ann");
  EXPECT_EQ(get("NOTE", {Text("B1"), Int(1)})->Values->at("WRITER").String(), "ann");
}

TEST_F(SaveTest, RetriesWithTheSamePlan) {
  struct testCase {
    std::string name;
    std::function<void(store::memstore::FaultInjector&)> fault;
    int begins;
    std::string want;  // the error; empty when saved
  };
  // Three injected retries use up all attempts and the last error is returned. One retry leaves a
  // second attempt that succeeds, and a commit error of another kind ends the save after one
  // begin.
  const std::vector<testCase> cases = {
      {"a retry on every attempt", [](auto& f) { f.FailWithRetry(3); }, 3,
       "store: transaction must be retried: injected"},
      {"one retry", [](auto& f) { f.FailWithRetry(1); }, 2, ""},
      {"a failed commit is not retried", [](auto& f) { f.FailCommit(Error::New("disk full")); }, 1,
       "disk full"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Build();
    // Needed here because this test does not call storedOrder, which otherwise sets the starting
    // count.
    begun_ = bed_.counting->begun();
    // Comes after Build, which makes a new store and inserts the customer; the fault is meant for
    // the save and not for the setup.
    tc.fault(faults());
    record::Draft draft = newOrder("B1");
    draft.Lines.emplace();
    (*draft.Lines)["ORDER_LINES"] =
        std::vector<record::Line>{line({}, {{"LINENO", Int(1)}, {"QTY", Int(2)}})};
    Result<record::ID> id = engine().Save(ctx_, ann_, &draft);
    EXPECT_EQ(begun(), tc.begins);
    // No transaction may stay open, whether the attempts failed or succeeded.
    EXPECT_EQ(bed_.counting->open(), 0);
    if (!tc.want.empty()) {
      EXPECT_THAT(problems(statusOf(id)), ElementsAreArray({tc.want}));
      // A failed save leaves no order behind, also when the writes went through and the commit was
      // what failed.
      EXPECT_FALSE(get("ORDER", {Text("B1")}));
      continue;
    }
    ASSERT_TRUE(id) << id.error().message();
    // Version 1 shows a single insert, even though the plan was used for two attempts.
    EXPECT_EQ(get("ORDER", {Text("B1")})->Version, 1);
    EXPECT_TRUE(get("LINE", {Text("B1"), Int(1)}));
  }
}

TEST_F(SaveTest, RightsAskedAgainInsideTheTransaction) {
  const dict::Entity& order = **Peer::entity(engine(), "ORDER");
  // Made by hand and not stored: the rights check looks at whether there is a base, and reads
  // nothing from the store.
  const record::Record base{.Entity = "ORDER", .ID = record::ID{Text("A1")}, .Version = 1};
  // The listed fields serve both as the changed values and as the fields whose rights are asked,
  // so one list describes the row.
  auto row = [&](bool stored, std::vector<std::string> fields, bool remove = false) {
    record::ValueMap changed;
    for (const std::string& f : fields) changed.emplace(f, Text("x"));
    return Peer::write{.en = &order,
                       .base = stored ? std::optional(base) : std::nullopt,
                       .changed = std::move(changed),
                       .remove = remove,
                       .authFields = std::move(fields)};
  };
  struct testCase {
    std::string name;
    Peer::write row;
    bool touch = false;
    std::vector<std::string> want;
  };
  // The new row also asks to view its identity, between the right on the entity and the right on
  // the field. The unchanged row asks nothing, unless it is touched.
  const std::vector<testCase> cases = {
      {"an unchanged stored row", row(true, {}), false, {}},
      {"a touched stored row", row(true, {}), true, {"edit ORDER"}},
      {"a changed stored row", row(true, {"NOTE"}), false, {"edit ORDER", "edit ORDER.NOTE"}},
      {"a new row",
       row(false, {"NOTE"}),
       false,
       {"add ORDER", "view ORDER", "view ORDER.ORDNO", "add ORDER.NOTE"}},
      {"a removal", row(true, {"NOTE"}, true), false, {"delete ORDER"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    rights_->Forget();
    EXPECT_TRUE(Peer::recheckWrite(engine(), ctx_, ann_, tc.row, tc.touch));
    const std::vector<std::string> asked = rights_->Asked();
    EXPECT_TRUE(enginetest::AskedInOrder(asked, tc.want)) << ::testing::PrintToString(asked);
    // An empty expected list is contained in any list that was asked, so emptiness is compared
    // separately.
    EXPECT_EQ(asked.empty(), tc.want.empty());
  }
  // A removal asks no right of the fields it would have written.
  rights_->Forget();
  ASSERT_TRUE(Peer::recheckWrite(engine(), ctx_, ann_, row(true, {"NOTE"}, true), false));
  // Compares the whole list, where the table above checks the order of the expected rights.
  EXPECT_THAT(rights_->Asked(), ElementsAreArray({"delete ORDER"}));

  rights_->Clear();
  // Refuses the one field while the edit of the entity stays allowed, so the error must come from
  // the loop over the row's fields.
  rights_->Deny(Any, "edit", "ORDER", "NOTE");
  rights_->Allow(Any, Any, Any, Any);
  EXPECT_THAT(problems(Peer::recheckWrite(engine(), ctx_, ann_, row(true, {"NOTE"}), false)),
              ElementsAreArray({"engine: not allowed: edit ORDER.NOTE"}));
}

}  // namespace
}  // namespace tessaly::engine
