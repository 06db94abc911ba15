/*
 * Runs saves of one order with two lines against a test database and checks both the outcome and
 * what is left stored. Most tests script the recording hooks, save through SaveSession and then
 * compare row versions, which start at 1 and rise with a write. One test instead calls executeSave
 * directly from inside the scripted command "order.close", to give it requests SaveSession would
 * not build. The operation ID matters throughout: saves that are to run separately on one database
 * need different IDs once one has completed, while repeating an ID asks for the same operation
 * again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/app/test_stubs.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Peer;
using enginetest::RecordingSaveHooks;
using enginetest::ScriptedCommand;

// Dereferences the result unchecked, so it is only for literals known to be valid text.
value::Value text(std::string_view s) { return *value::NewText(s); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// "invalid RELATION[LINE] FIELD: MESSAGE" for the first problem of an
// Invalid, "conflict ENTITY EXPECTED->FOUND CHANGEDBY" for a Conflict, the
// message of any other failure; empty for success.
template <class T>
std::string failure(const Result<T>& result) {
  if (result) return {};
  // The error's type depends on T, hence the "template" keyword. An Invalid without problems falls
  // through to its plain message.
  if (const auto* invalid = result.error().template As<Invalid>();
      invalid != nullptr && !invalid->Problems.empty()) {
    const Problem& p = invalid->Problems.front();
    return "invalid " + p.Relation + "[" + std::to_string(p.Line) + "] " + p.Field + ": " +
           p.Message;
  }
  if (const auto* c = result.error().template As<record::Conflict>(); c != nullptr) {
    return "conflict " + c->Entity + " " + std::to_string(c->Expected) + "->" +
           std::to_string(c->Found) + " " + c->ChangedBy;
  }
  return result.error().message();
}

// The order A1 of the customer C1 with the lines 1 and 2, its ORDER saved
// through hooks_ unless a test rebuilds without them; the command
// "order.close" runs body_.
class HookedSaveTest : public enginetest::DurableTest {
 protected:
  void SetUp() override { Build(true); }

  // Rebuilds the bed and inserts the rows afresh, so a test that calls it midway starts over with
  // every row at version 1. Options are read during the rebuild and must be set before it.
  void Build(bool hooked) {
    builder_.options = {WithCommands({command_})};
    if (hooked) {
      builder_.options.push_back(WithSaveHooks([this](std::string_view owner) {
        // Null for other entities, so only ORDER has hooks.
        return owner == "ORDER" ? hooks_ : std::shared_ptr<const app::Hook>{};
      }));
    }
    Rebuild();
    ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", text("C1")}, {"NAME", text("Acme")}}));
    ASSERT_TRUE(bed_.Insert("ORDER", {{"ORDNO", text("A1")},
                                      {"CUSTNO", text("C1")},
                                      {"NOTE", text("first")},
                                      {"PRIORITY", integer(2)},
                                      {"CREATEDBY", text("setup")}}));
    // The quantity equals the line number, so a copied or changed line can be told by its QTY.
    for (std::int64_t no : {1, 2}) {
      ASSERT_TRUE(bed_.Insert(
          "LINE", {{"ORDNO", text("A1")}, {"LINENO", integer(no)}, {"QTY", integer(no)}}));
    }
  }

  record::Draft load() {
    Result<record::Draft> d = engine().Load(entry_, enginetest::User("ann"), "ORDER", {text("A1")});
    EXPECT_TRUE(d) << d.error().message();
    // An empty draft after a failure lets the test go on and report, where dereferencing the error
    // would not.
    return d ? *std::move(d) : record::Draft{};
  }
  // Principal and command stay empty for SaveSession to fill in. Two calls with the default ID are
  // one operation, so a second save of its own needs another ID.
  Result<CommandExecution> save(const record::Draft& d, std::string id = "s-1") {
    return engine().SaveSession(
        ctx_, SessionOf(),
        {.Op = {.Principal = {}, .Command = {}, .ID = std::move(id)}, .Draft = d, .Answers = {}});
  }
  Result<record::Record> get(std::string_view entity, record::ID id) {
    return bed_.Get(entity, std::move(id));
  }

  std::shared_ptr<RecordingSaveHooks> hooks_ = std::make_shared<RecordingSaveHooks>();
  // Empty until a test sets it. Running "order.close" before that would throw
  // std::bad_function_call.
  ScriptedCommand::ExecuteFunc body_{};
  std::shared_ptr<ScriptedCommand> command_ = std::make_shared<ScriptedCommand>(
      "order.close", [this](const Context& ctx, work::Unit& unit, const work::Request& r) {
        return body_(ctx, unit, r);
      });
  const Context entry_ = WithEntrySession(ctx_, SessionOf());
};

// The second send must return the stored result and neither call the hooks nor write again.
TEST_F(HookedSaveTest, OneWriteForTheSameSaveSentTwice) {
  record::Draft d = load();
  (*d.Values)["NOTE"] = text("second");
  Result<CommandExecution> first = save(d);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Result.Outcome, "done");
  EXPECT_EQ(first->Result.Data.at("save_action"), "edit");
  ASSERT_TRUE(first->Result.Navigation);
  EXPECT_EQ(first->Result.Navigation->ID, (record::ID{text("A1")}));
  Result<CommandExecution> again = save(d);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result.Data, first->Result.Data);
  EXPECT_EQ(hooks_->before_calls, 1);
  EXPECT_EQ(hooks_->after_calls, 1);
  // From 1 to 2, not 3: two sends made one write.
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);

  // A changed draft under the same identity is another request.
  (*d.Values)["NOTE"] = text("third");
  // Still "s-1" but with other content, so the stored result must not be handed out for it.
  EXPECT_TRUE(save(d).error().Is(store::ErrOperationReuse));

  // Only the ID is given; principal and command are derived from the caller and the entity.
  Result<work::Result> recovered =
      engine().RecoverSave(ctx_, enginetest::User("ann"), "ORDER", {.ID = "s-1"});
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->Data.at("save_action"), "edit");
}

TEST_F(HookedSaveTest, UnchangedDraftStillWrites) {
  Result<CommandExecution> saved = save(load());
  ASSERT_TRUE(saved) << saved.error().message();
  // No value differs, yet the version rises, because executeSave marks a hooked edit to be
  // touched.
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);
  EXPECT_EQ(hooks_->written, (record::ID{text("A1")}));

  // Without hooks the save is a plain one inside the operation.
  Build(false);
  saved = save(load(), "s-2");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Data.at("save_action"), "edit");
  // The rebuilt row began at 1 again and stays there, since nothing changed and no hook forces a
  // write.
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);
  // The recorder outlives the rebuild, so the 1 is from the first save and shows that the second
  // called no hook.
  EXPECT_EQ(hooks_->before_calls, 1);

  // No base, so the save is an add and the new record is listed in Created.
  record::Draft fresh;
  fresh.Entity = "ORDER";
  fresh.Values = record::ValueMap{{"ORDNO", text("B1")}, {"CUSTNO", text("C1")}};
  saved = save(fresh, "s-3");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Data.at("save_action"), "add");
  ASSERT_EQ(saved->Result.Created.size(), 1u);
  EXPECT_EQ(saved->Result.Created[0].Entity, "ORDER");
}

TEST_F(HookedSaveTest, DraftsThatCannotBeSaved) {
  struct testCase {
    std::string name;
    std::function<void(SaveRequest&)> change;
    // Three strings in that order, or empty to refuse nothing.
    std::vector<std::string> deny;  // action, entity, field refused to everyone
    std::string want;
  };
  // The expected messages also show where a save stops. The first three share the stored-draft
  // text, because a missing draft, a temporary one and a negative revision are refused in one
  // test, before the entity is looked up.
  const std::vector<testCase> cases = {
      {"no draft",
       [](SaveRequest& r) { r.Draft.reset(); },
       {},
       "engine: invalid input: stored draft required"},
      {"a temporary draft",
       [](SaveRequest& r) { r.Draft = record::NewTemporaryDraft("period", "s1", {}); },
       {},
       "engine: invalid input: stored draft required"},
      {"a negative revision",
       [](SaveRequest& r) { r.Draft->Revision = -1; },
       {},
       "engine: invalid input: stored draft required"},
      {"an unknown entity",
       [](SaveRequest& r) { r.Draft->Entity = "NOPE"; },
       {},
       "store: unknown entity, field, statement or sequence: entity \"NOPE\""},
      {"a deleted record",
       [](SaveRequest& r) { r.Draft->Base->DeletedAt = Instant{}; },
       {},
       "engine: the record is not in that state"},
      {"a held value hidden",
       {},
       {"view", "ORDER", "NOTE"},
       "engine: not allowed: view ORDER.NOTE"},
      {"a base of another entity",
       [](SaveRequest& r) { r.Draft->Base->Entity = "CUSTOMER"; },
       {},
       "engine: invalid input"},
      {"another command",
       [](SaveRequest& r) { r.Op.Command = "tessaly.save.CUSTOMER"; },
       {},
       "engine: invalid input"},
      {"another user",
       [](SaveRequest& r) { r.Op.Principal = "bob"; },
       {},
       "engine: invalid input: operation identity"},
      {"edit refused", {}, {"edit", "ORDER", ""}, "engine: not allowed: edit ORDER"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Loaded before this case's refusal is set, so the draft for the hidden NOTE still holds the
    // value that may no longer be seen. The ID can be reused because none of these saves
    // completes.
    SaveRequest r{
        .Op = {.Principal = {}, .Command = {}, .ID = "s-1"}, .Draft = load(), .Answers = {}};
    if (tc.change) tc.change(r);
    // Cleared first, so a refusal from an earlier case does not decide this one.
    builder_.authorizer->Clear();
    builder_.authorizer->Allow(enginetest::Any, enginetest::Any, enginetest::Any, enginetest::Any);
    if (!tc.deny.empty())
      builder_.authorizer->Deny(enginetest::Any, tc.deny[0], tc.deny[1], tc.deny[2]);
    EXPECT_EQ(enginetest::Failure(engine().SaveSession(ctx_, SessionOf(), r)), tc.want);
  }
  // All the refusals come before BeforeWrite, and the row was never written.
  EXPECT_EQ(hooks_->before_calls, 0);
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);

  // An entity that is not "crud" is saved by no one.
  builder_.authorizer->Clear();
  builder_.authorizer->Allow(enginetest::Any, enginetest::Any, enginetest::Any, enginetest::Any);
  // Loaded while ORDER is still "crud"; the engine built next finds the entity closed to saving.
  const record::Draft d = load();
  for (dict::Entity& e : builder_.dictionary.entities) {
    if (e.name == "ORDER") e.exposure = "read";
  }
  Build(true);
  // No action or entity follows the message, unlike "not allowed: edit ORDER": the exposure test
  // answers before any permission is asked.
  EXPECT_EQ(enginetest::Failure(save(d)), "engine: not allowed");
  EXPECT_EQ(hooks_->before_calls, 0);
}

// Each case changes the draft inside BeforeWrite. Values and lines may change; identity,
// engine-set fields and projections may not.
TEST_F(HookedSaveTest, WhatBeforeWriteMayNotChange) {
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;  // empty: saved
  };
  // Index 1 is the line with LINENO 2.
  auto second = [](record::Draft& d) -> record::Line& { return (*(*d.Lines)["ORDER_LINES"])[1]; };
  const std::string projection =
      "engine: invalid input: application callback supplied a read-only projection";
  const std::vector<testCase> cases = {
      {"values and lines",
       [&](record::Draft& d) {
         (*d.Values)["NOTE"] = text("hooked");
         second(d).Values->insert_or_assign("QTY", integer(7));
       },
       ""},
      {"the revision", [](record::Draft& d) { ++d.Revision; },
       "engine: invalid input: Save hook changed draft identity"},
      {"the owner", [](record::Draft& d) { d.Owner = "someone"; },
       "engine: invalid input: Save hook changed draft identity"},
      {"the base", [](record::Draft& d) { d.Base->Version = 7; },
       "engine: invalid input: Save hook changed draft identity"},
      {"created_by", [](record::Draft& d) { (*d.Values)["CREATEDBY"] = text("mallory"); },
       "engine: not allowed"},
      {"the record ordinal", [](record::Draft& d) { (*d.Values)["SEQ"] = integer(99); },
       "engine: not allowed"},
      {"a projection of the record",
       [](record::Draft& d) { (*d.Virtual)["CUSTNAME"] = text("Other"); }, projection},
      {"a projection of a line",
       [&](record::Draft& d) {
         second(d).Virtual = record::ValueMap{{"AMOUNT", integer(1)}};
       },
       projection},
      // A refusal of a line value is the record's.
      {"a line value its field refuses",
       [&](record::Draft& d) {
         // Twenty characters where twelve are allowed. executeSave turns the line's rejection into
         // a problem of the record, so the text has -1 for the line and an empty relation and
         // field.
         second(d).Values->insert_or_assign("ITEM", text("far too long an item"));
       },
       "invalid [-1] : Order line ITEM: longer than 12 characters"},
  };
  int run = 0;
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Set anew for each case and holding tc by reference, so it is valid only during its own pass
    // of the loop.
    hooks_->before = [&](const Context&, work::Unit&,
                         record::Draft& d) -> Result<std::optional<app::Replacement>> {
      tc.change(d);
      return std::optional<app::Replacement>{};
    };
    // A new ID each time: under a repeated one, the first case's completed operation would answer
    // for the later ones.
    Result<CommandExecution> got = save(load(), "s-" + std::to_string(++run));
    EXPECT_EQ(failure(got), tc.want);
    if (tc.want.empty()) {
      EXPECT_EQ(get("ORDER", {text("A1")})->Values->at("NOTE").String(), "hooked");
      EXPECT_EQ(get("LINE", {text("A1"), integer(2)})->Values->at("QTY").String(), "7");
    }
  }
  // One rise in all, from 1 to 2: only the first case wrote the line.
  EXPECT_EQ(get("LINE", {text("A1"), integer(2)})->Version, 2);
}

// The hook itself updates a row that the draft was read from and then asks for a replacement,
// which must notice that its versions are out of date.
TEST_F(HookedSaveTest, ReplacementOfWhatChangedSinceItWasRead) {
  struct testCase {
    std::string name;
    std::string entity;  // the hook writes this row first
    record::ID id;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"a stored line", "LINE", {text("A1"), integer(2)}, "conflict LINE 1->2 ann"},
      {"the record", "ORDER", {text("A1")}, "conflict ORDER 1->2 ann"},
  };
  int run = 0;
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    hooks_->before = [&](const Context& ctx, work::Unit& unit,
                         record::Draft& d) -> Result<std::optional<app::Replacement>> {
      TY_ASSIGN_OR_RETURN(record::Record row, unit.W().Get(ctx, tc.entity, tc.id));
      // An update without values still raises the version from 1 to 2, while the draft's base
      // stays at 1.
      TY_TRY(unit.W().Update(ctx, tc.entity, tc.id, row.Version, {}));
      (*d.Values)["ORDNO"] = text("A3");
      // Retire does nothing but must be set, or the save would be refused for its absence before
      // any version is compared.
      return std::optional<app::Replacement>(
          app::Replacement{.Retire = [](const Context&, work::Unit&) { return Status(); }});
    };
    EXPECT_EQ(failure(save(load(), "c-" + std::to_string(++run))), tc.want);
    EXPECT_FALSE(get("ORDER", {text("A3")}));
    // Back at 1: the hook's own update went with the failed save, as both were in one transaction.
    EXPECT_EQ(get(tc.entity, tc.id)->Version, 1);
  }
}

// Each case spoils one part of an otherwise valid request, and the last spoils none, which shows
// that the refusals come from the change alone.
TEST_F(HookedSaveTest, BodyTakesOnlyItsEnginesUnitAndTheDraftOfItsRequest) {
  const record::Draft d = load();
  Result<std::string> frozen = d.ToJSON();
  ASSERT_TRUE(frozen) << frozen.error().message();
  // Decoded from the frozen text, because SaveSession also takes the request's record from the
  // decoded draft and the body compares the two.
  Result<record::Draft> read = record::Draft::FromJSON(*frozen);
  ASSERT_TRUE(read) << read.error().message();
  const work::Request saving{.Record = read->Base,
                             .Op = {.Principal = "ann", .Command = "tessaly.save.ORDER", .ID = "b"},
                             .Entity = "ORDER",
                             .Args = {{"draft", *frozen}},
                             .Revision = d.Revision};
  struct testCase {
    std::string name;
    std::function<void(work::Request&)> change;
    bool foreign_unit;  // a unit that is no command unit
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"no frozen draft", [](work::Request& r) { r.Args.clear(); }, false, "engine: invalid input"},
      {"an unreadable one", [](work::Request& r) { r.Args["draft"] = "{"; }, false,
       "engine: invalid input"},
      {"another entity", [](work::Request& r) { r.Entity = "CUSTOMER"; }, false,
       "engine: invalid input"},
      {"another revision", [](work::Request& r) { ++r.Revision; }, false, "engine: invalid input"},
      {"another base", [](work::Request& r) { r.Record->Version = 7; }, false,
       "engine: invalid input"},
      {"no base", [](work::Request& r) { r.Record.reset(); }, false, "engine: invalid input"},
      {"a unit of another kind", {}, true, "engine: the record is not in that state"},
      {"the request as a save makes it", {}, false, ""},
  };
  int run = 0;
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    work::Request r = saving;
    if (tc.change) tc.change(r);
    body_ = [&](const Context& ctx, work::Unit& unit, const work::Request&) {
      // Not a command unit, so the cast in executeSave gives null.
      app::NoUnit none;
      // Passes r and not the request of "order.close", whose command only serves to supply a live
      // unit.
      return Peer::executeSave(engine(), ctx, tc.foreign_unit ? none : unit, r);
    };
    Result<CommandExecution> got = engine().Command(
        entry_, SessionOf(),
        {.Op = {.Principal = "ann", .Command = "order.close", .ID = "b-" + std::to_string(++run)},
         .Entity = "ORDER"});
    EXPECT_EQ(failure(got), tc.want);
  }
  // Only the untouched request reached BeforeWrite; the others were refused ahead of it.
  EXPECT_EQ(hooks_->before_calls, 1);
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);

  // A unit of another engine over the same database.
  Result<std::unique_ptr<Engine>> other =
      New(bed_.db.get(), builder_.dictionary, builder_.authorizer, builder_.clock.get(),
          builder_.options);
  ASSERT_TRUE(other) << other.error().message();
  // The command runs in the other engine, while engine() is the fixture's own.
  body_ = [&](const Context& ctx, work::Unit& unit, const work::Request&) {
    return Peer::executeSave(engine(), ctx, unit, saving);
  };
  EXPECT_EQ(failure((*other)->Command(
                entry_, SessionOf(),
                {.Op = {.Principal = "ann", .Command = "order.close", .ID = "b-other"},
                 .Entity = "ORDER"})),
            "engine: the record is not in that state");
  EXPECT_EQ(hooks_->before_calls, 1);
}

// The hook gives the order a new key, erases a value and removes a line; the rest must reach A2
// from the stored rows, and A1 must stay behind soft-deleted.
TEST_F(HookedSaveTest, ReplacementCopiesTheRecordAndItsLines) {
  hooks_->before = [](const Context&, work::Unit&,
                      record::Draft& d) -> Result<std::optional<app::Replacement>> {
    (*d.Values)["ORDNO"] = text("A2");
    // The stored row still has "first", so this checks that an erased value is not copied back.
    d.Values->erase("NOTE");
    (*(*d.Lines)["ORDER_LINES"])[1].Remove = true;
    return std::optional<app::Replacement>(
        app::Replacement{.Retire = [](const Context& ctx, work::Unit& unit) -> Status {
          // Reads the row for its current version, which the soft delete asks for.
          TY_ASSIGN_OR_RETURN(record::Record old, unit.W().Get(ctx, "ORDER", {text("A1")}));
          return unit.W().SoftDelete(ctx, "ORDER", {text("A1")}, old.Version);
        }});
  };
  Result<CommandExecution> saved = save(load());
  ASSERT_TRUE(saved) << saved.error().message();
  const work::Result& result = saved->Result;
  EXPECT_EQ(result.Navigation->ID, (record::ID{text("A2")}));
  ASSERT_EQ(result.Replacements.size(), 1u);
  EXPECT_EQ(result.Replacements[0].Original.ID, (record::ID{text("A1")}));
  // "edit", although A2 is a new row, because the saved draft had a stored base.
  EXPECT_EQ(result.Data.at("save_action"), "edit");

  Result<record::Record> made = get("ORDER", {text("A2")});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->Values->at("PRIORITY").String(), "2");
  // Either an absent field or an empty one is accepted.
  EXPECT_FALSE(made->Values->contains("NOTE") && !made->Values->at("NOTE").String().empty());
  // A1 was created by "setup". The stamp is not copied, so A2 names the user who saved.
  EXPECT_EQ(made->Values->at("CREATEDBY").String(), "ann");
  Result<record::Record> copied = get("LINE", {text("A2"), integer(1)});
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->Values->at("QTY").String(), "1");
  EXPECT_FALSE(get("LINE", {text("A2"), integer(2)}));
  EXPECT_TRUE(get("LINE", {text("A1"), integer(1)}));
  EXPECT_TRUE(get("ORDER", {text("A1")})->DeletedAt);

  // One entry for the whole save, listing the original first and its replacement second.
  ASSERT_EQ(bed_.db->audit.size(), 1u);
  EXPECT_EQ(bed_.db->audit[0].payload,
            R"({"Action":"replace","Affected":[{"Entity":"ORDER","ID":[{"kind":"text",)"
            R"("value":"A1"}]},{"Entity":"ORDER","ID":[{"kind":"text","value":"A2"}]}],)"
            R"("Details":null,"Related":null})");
}

TEST_F(HookedSaveTest, ReplacementRefusals) {
  struct testCase {
    std::string name;
    // Whether the hook sets ORDNO to A3; otherwise the draft keeps A1.
    bool new_key;
    // Left empty in one case, to ask for a replacement without Retire.
    work::Operation retire;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"the old key kept", false, [](const Context&, work::Unit&) { return Status(); },
       "engine: invalid draft: : The replacement needs a new primary key.;"},
      {"no Retire",
       true,
       {},
       "engine: invalid input: replacement requires a stored original and Retire"},
      {"the original removed for good", true,
       [](const Context& ctx, work::Unit& unit) {
         // Version 1 is that of the freshly inserted row, so the delete itself succeeds and the
         // refusal comes from the read after Retire.
         return unit.W().HardDelete(ctx, "ORDER", {text("A1")}, 1);
       },
       "engine: invalid input: replacement must retain its original identity"},
  };
  int run = 0;
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    hooks_->before = [&](const Context&, work::Unit&,
                         record::Draft& d) -> Result<std::optional<app::Replacement>> {
      if (tc.new_key) (*d.Values)["ORDNO"] = text("A3");
      return std::optional<app::Replacement>(app::Replacement{.Retire = tc.retire});
    };
    Result<CommandExecution> got = save(load(), "r-" + std::to_string(++run));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
    EXPECT_FALSE(get("ORDER", {text("A3")}));
    // A1 is there even after the hard delete, which was undone with the failed save.
    EXPECT_TRUE(get("ORDER", {text("A1")}));
  }
}

// One operation ID is sent three times: without an answer, with "no" and with "yes". Only the last
// may write.
TEST_F(HookedSaveTest, HookQuestionAndItsAnswers) {
  hooks_->before = [](const Context& ctx, work::Unit& unit,
                      record::Draft&) -> Result<std::optional<app::Replacement>> {
    // Without an answer Require fails and the macro leaves the hook, so the lines below run only
    // once the question has been answered.
    TY_ASSIGN_OR_RETURN(
        work::Answer answer,
        unit.Require(ctx,
                     {.ID = "post", .Buttons = {{.ID = "yes"}, {.ID = "no"}}, .Cancel = "no"}));
    // "no" is named as the Cancel button, so choosing it arrives here as a cancelled answer.
    if (answer.Cancelled) return std::unexpected(Error(work::ErrCancelled));
    return std::optional<app::Replacement>{};
  };
  record::Draft d = load();
  // A revision other than the default shows that it travels with the question. The answers below
  // carry the same 3.
  d.Revision = 3;
  SaveRequest r{.Op = {.Principal = {}, .Command = {}, .ID = "q-1"}, .Draft = d, .Answers = {}};
  Result<CommandExecution> asked = engine().SaveSession(ctx_, SessionOf(), r);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->Result.Outcome, "decision_required");
  EXPECT_EQ(asked->Decision->ID, "post");
  EXPECT_EQ(asked->Revision, 3);
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);

  r.Answers = {{.DecisionID = "post", .Button = "no", .Revision = 3}};
  Result<CommandExecution> cancelled = engine().SaveSession(ctx_, SessionOf(), r);
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->Result.Outcome, "cancelled");
  // A cancelled save leaves the row alone, and its ID can still be used for the "yes" that
  // follows.
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);

  r.Answers = {{.DecisionID = "post", .Button = "yes", .Revision = 3}};
  Result<CommandExecution> done = engine().SaveSession(ctx_, SessionOf(), r);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Result.Outcome, "done");
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);
}

TEST_F(HookedSaveTest, ReportOfferInTheResult) {
  // Offered from AfterWrite, which runs before executeSave builds the result and looks for an
  // offer.
  hooks_->after = [](const Context&, work::Unit& unit, record::Draft&, const record::ID&) {
    OfferReport(unit, {.Report = "invoice",
                       .Question = "Print the invoice?",
                       .Field = "ORDNO",
                       .Selection = "A1"});
    return Status();
  };
  Result<CommandExecution> saved = save(load());
  ASSERT_TRUE(saved) << saved.error().message();
  // The whole map is compared, so an additional key would fail the test as well.
  EXPECT_EQ(saved->Result.Data,
            (std::map<std::string, std::string>{{"report", "invoice"},
                                                {"report_field", "ORDNO"},
                                                {"report_question", "Print the invoice?"},
                                                {"report_selection", "A1"},
                                                {"save_action", "edit"}}));
}

TEST_F(HookedSaveTest, RecoverSaveRefusals) {
  // Completes "s-1" as ann, the operation the cases below ask for.
  ASSERT_TRUE(save(load()));
  struct testCase {
    std::string name;
    std::string user;
    std::string entity;
    work::OperationID op;
    std::string want;
  };
  // The middle cases are refused on the arguments alone. "s-9" gets as far as the store and finds
  // nothing, and the last finds the operation but disagrees on its fingerprint.
  const std::vector<testCase> cases = {
      {"own save", "ann", "ORDER", {.ID = "s-1"}, ""},
      {"another user's",
       "bob",
       "ORDER",
       {.Principal = "ann", .ID = "s-1"},
       "engine: invalid input"},
      {"another entity's command",
       "ann",
       "ORDER",
       {.Command = "tessaly.save.CUSTOMER", .ID = "s-1"},
       "engine: invalid input"},
      {"no identifier", "ann", "ORDER", {}, "engine: invalid input"},
      {"never completed", "ann", "ORDER", {.ID = "s-9"}, "store: record not found"},
      {"another fingerprint",
       "ann",
       "ORDER",
       {.ID = "s-1", .Fingerprint = "x"},
       "store: operation identity reused with different request"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Result<work::Result> got =
        engine().RecoverSave(ctx_, enginetest::User(tc.user), tc.entity, tc.op);
    if (tc.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      // Compares only the start, since a message may go on with details.
      EXPECT_TRUE(got.error().message().starts_with(tc.want)) << got.error().message();
    }
  }
}

}  // namespace
}  // namespace tessaly::engine
