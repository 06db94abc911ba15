#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/durable.h"

namespace tessaly::engine {
namespace {

using enginetest::RecordingSaveHooks;

value::Value text(std::string_view s) { return *value::NewText(s); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// The order A1 of the customer C1 with the lines 1 and 2, its ORDER saved
// through hooks_ unless a test rebuilds without them.
class HookedSaveTest : public enginetest::DurableTest {
 protected:
  void SetUp() override { Build(true); }

  void Build(bool hooked) {
    builder_.options = {};
    if (hooked) {
      builder_.options.push_back(WithSaveHooks([this](std::string_view owner) {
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
    for (std::int64_t no : {1, 2}) {
      ASSERT_TRUE(bed_.Insert(
          "LINE", {{"ORDNO", text("A1")}, {"LINENO", integer(no)}, {"QTY", integer(no)}}));
    }
  }

  record::Draft load() {
    Result<record::Draft> d = engine().Load(entry_, enginetest::User("ann"), "ORDER", {text("A1")});
    EXPECT_TRUE(d) << d.error().message();
    return d ? *std::move(d) : record::Draft{};
  }
  Result<CommandExecution> save(const record::Draft& d, std::string id = "s-1") {
    return engine().SaveSession(
        ctx_, SessionOf(),
        {.Op = {.Principal = {}, .Command = {}, .ID = std::move(id)}, .Draft = d, .Answers = {}});
  }
  Result<record::Record> get(std::string_view entity, record::ID id) {
    return bed_.Get(entity, std::move(id));
  }

  std::shared_ptr<RecordingSaveHooks> hooks_ = std::make_shared<RecordingSaveHooks>();
  const Context entry_ = WithEntrySession(ctx_, SessionOf());
};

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
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);

  // A changed draft under the same identity is another request.
  (*d.Values)["NOTE"] = text("third");
  EXPECT_TRUE(save(d).error().Is(store::ErrOperationReuse));

  Result<work::Result> recovered =
      engine().RecoverSave(ctx_, enginetest::User("ann"), "ORDER", {.ID = "s-1"});
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->Data.at("save_action"), "edit");
}

TEST_F(HookedSaveTest, UnchangedDraftStillWrites) {
  Result<CommandExecution> saved = save(load());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);
  EXPECT_EQ(hooks_->written, (record::ID{text("A1")}));

  // Without hooks the save is a plain one inside the operation.
  Build(false);
  saved = save(load(), "s-2");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Data.at("save_action"), "edit");
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);
  EXPECT_EQ(hooks_->before_calls, 1);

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
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"no draft", [](SaveRequest& r) { r.Draft.reset(); },
       "engine: invalid input: stored draft required"},
      {"a temporary draft",
       [](SaveRequest& r) { r.Draft = record::NewTemporaryDraft("period", "s1", {}); },
       "engine: invalid input: stored draft required"},
      {"a negative revision", [](SaveRequest& r) { r.Draft->Revision = -1; },
       "engine: invalid input: stored draft required"},
      {"a deleted record", [](SaveRequest& r) { r.Draft->Base->DeletedAt = Instant{}; },
       "engine: the record is not in that state"},
      {"another command", [](SaveRequest& r) { r.Op.Command = "tessaly.save.CUSTOMER"; },
       "engine: invalid input"},
      {"another user", [](SaveRequest& r) { r.Op.Principal = "bob"; },
       "engine: invalid input: operation identity"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    SaveRequest r{
        .Op = {.Principal = {}, .Command = {}, .ID = "s-1"}, .Draft = load(), .Answers = {}};
    tc.change(r);
    Result<CommandExecution> got = engine().SaveSession(ctx_, SessionOf(), r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
  }
  EXPECT_EQ(hooks_->before_calls, 0);
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);
}

TEST_F(HookedSaveTest, WhatBeforeWriteMayNotChange) {
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;  // empty: saved
  };
  const std::vector<testCase> cases = {
      {"values and lines", [](record::Draft& d) { (*d.Values)["NOTE"] = text("hooked"); }, ""},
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
  };
  int run = 0;
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    hooks_->before = [&](const Context&, work::Unit&,
                         record::Draft& d) -> Result<std::optional<app::Replacement>> {
      tc.change(d);
      return std::optional<app::Replacement>{};
    };
    Result<CommandExecution> got = save(load(), "s-" + std::to_string(++run));
    if (tc.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(get("ORDER", {text("A1")})->Values->at("NOTE").String(), "hooked");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), tc.want);
    }
  }
}

TEST_F(HookedSaveTest, ReplacementCopiesTheRecordAndItsLines) {
  hooks_->before = [](const Context&, work::Unit&,
                      record::Draft& d) -> Result<std::optional<app::Replacement>> {
    (*d.Values)["ORDNO"] = text("A2");
    d.Values->erase("NOTE");
    (*(*d.Lines)["ORDER_LINES"])[1].Remove = true;
    return std::optional<app::Replacement>(
        app::Replacement{.Retire = [](const Context& ctx, work::Unit& unit) -> Status {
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
  EXPECT_EQ(result.Data.at("save_action"), "edit");

  Result<record::Record> made = get("ORDER", {text("A2")});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->Values->at("PRIORITY").String(), "2");
  EXPECT_FALSE(made->Values->contains("NOTE") && !made->Values->at("NOTE").String().empty());
  EXPECT_EQ(made->Values->at("CREATEDBY").String(), "ann");
  Result<record::Record> copied = get("LINE", {text("A2"), integer(1)});
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->Values->at("QTY").String(), "1");
  EXPECT_FALSE(get("LINE", {text("A2"), integer(2)}));
  EXPECT_TRUE(get("LINE", {text("A1"), integer(1)}));
  EXPECT_TRUE(get("ORDER", {text("A1")})->DeletedAt);

  ASSERT_EQ(bed_.db->audit.size(), 1u);
  EXPECT_EQ(bed_.db->audit[0].payload,
            R"({"Action":"replace","Affected":[{"Entity":"ORDER","ID":[{"kind":"text",)"
            R"("value":"A1"}]},{"Entity":"ORDER","ID":[{"kind":"text","value":"A2"}]}],)"
            R"("Details":null,"Related":null})");
}

TEST_F(HookedSaveTest, ReplacementRefusals) {
  struct testCase {
    std::string name;
    bool new_key;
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
    EXPECT_TRUE(get("ORDER", {text("A1")}));
  }
}

TEST_F(HookedSaveTest, HookQuestionAndItsAnswers) {
  hooks_->before = [](const Context& ctx, work::Unit& unit,
                      record::Draft&) -> Result<std::optional<app::Replacement>> {
    TY_ASSIGN_OR_RETURN(
        work::Answer answer,
        unit.Require(ctx,
                     {.ID = "post", .Buttons = {{.ID = "yes"}, {.ID = "no"}}, .Cancel = "no"}));
    if (answer.Cancelled) return std::unexpected(Error(work::ErrCancelled));
    return std::optional<app::Replacement>{};
  };
  record::Draft d = load();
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
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 1);

  r.Answers = {{.DecisionID = "post", .Button = "yes", .Revision = 3}};
  Result<CommandExecution> done = engine().SaveSession(ctx_, SessionOf(), r);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Result.Outcome, "done");
  EXPECT_EQ(get("ORDER", {text("A1")})->Version, 2);
}

TEST_F(HookedSaveTest, ReportOfferInTheResult) {
  hooks_->after = [](const Context&, work::Unit& unit, record::Draft&, const record::ID&) {
    OfferReport(unit, {.Report = "invoice",
                       .Question = "Print the invoice?",
                       .Field = "ORDNO",
                       .Selection = "A1"});
    return Status();
  };
  Result<CommandExecution> saved = save(load());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Data,
            (std::map<std::string, std::string>{{"report", "invoice"},
                                                {"report_field", "ORDNO"},
                                                {"report_question", "Print the invoice?"},
                                                {"report_selection", "A1"},
                                                {"save_action", "edit"}}));
}

TEST_F(HookedSaveTest, RecoverSaveRefusals) {
  ASSERT_TRUE(save(load()));
  struct testCase {
    std::string name;
    std::string user;
    std::string entity;
    work::OperationID op;
    std::string want;
  };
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
      EXPECT_TRUE(got.error().message().starts_with(tc.want)) << got.error().message();
    }
  }
}

}  // namespace
}  // namespace tessaly::engine
