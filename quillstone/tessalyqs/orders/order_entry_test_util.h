// Order entry as a user drives it, for the end-to-end test and the order
// entry benchmark: a copy of the legacy workspace opened with the
// product's whole definition as the program opens it, the engine over the
// application's hooks, and a driver of one entry that steps, answers the
// questions on the way and saves durably. Header only; one thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs::testing {

// The engine over the application's hooks, given as the framework's open
// gives them: each slot only where the application supplied one.
inline tessaly::Result<std::unique_ptr<tessaly::engine::Engine>> engineFor(
    tessaly::store::DB* db, const tessaly::dict::Dictionary& dictionary,
    const std::shared_ptr<const tessaly::app::Custom>& application, const tessaly::Clock* clock) {
  namespace app = tessaly::app;
  namespace engine = tessaly::engine;
  const auto slots = [application](std::string_view entity) {
    return app::EntityOverridesFor(application->Entity(entity));
  };
  const auto slot = [slots](auto member) -> engine::HookResolver {
    return [slots, member](std::string_view entity) -> std::shared_ptr<const app::Hook> {
      return slots(entity).*member;
    };
  };
  return engine::New(db, dictionary, std::make_shared<const FileRights>(), clock,
                     {engine::WithDeletionPolicies(slots),
                      engine::WithEditGuards(slot(&app::EntityOverrides::EditGuard)),
                      engine::WithRelationControls(slot(&app::EntityOverrides::RelationControl)),
                      engine::WithDisplays(slot(&app::EntityOverrides::Display)),
                      engine::WithDefaults(slot(&app::EntityOverrides::Defaults)),
                      engine::WithDialogs([application](std::string_view name) {
                        return application->Dialog(name);
                      }),
                      engine::WithCommands(application->Commands()),
                      engine::WithLookups(slot(&app::EntityOverrides::Lookup)),
                      engine::WithSaveHooks(slot(&app::EntityOverrides::SaveHooks))});
}

// A copy of the legacy workspace under the product's definition with
// contracts, and MARY (who has a preferences row) at the order form on
// Friday 2024-06-14.
class OrderEntryWorkspace {
 public:
  // Builds and checks the definition; the store is not open yet.
  tessaly::Status Define() {
    legacy::Register();
    TY_ASSIGN_OR_RETURN(tessaly::Definition definition, layeredDefinition({.Currency = "$"}, true));
    TY_ASSIGN_OR_RETURN(ws_, zareridDefinitionFor(std::move(definition), copy_.path(), true));
    TY_TRY(tessaly::CheckDefinition(ws_.Definition).Problems);
    application_ = std::dynamic_pointer_cast<tessaly::app::Custom>(ws_.Definition.App);
    if (application_ == nullptr)
      return std::unexpected(tessaly::Error::New("no Custom application"));
    return {};
  }

  // Opens the workspace as the program opens it, with the application's
  // key normalizers, and the engine over it; alone unless `access` says
  // otherwise.
  tessaly::Status Open(const std::string& access = "exclusive-workspace") {
    const std::unique_ptr<tessaly::store::Driver> driver =
        ws_.Driver.WithKeyNormalizers(application_->RegisteredNormalizers);
    TY_ASSIGN_OR_RETURN(db_, driver->Open(tessaly::Context::Background(),
                                          {{"access", access}, {"dir", copy_.path()}},
                                          application_->Definition, ws_.Definition.Statements));
    TY_TRY(db_->Migrator().Apply(tessaly::Context::Background(), {}));
    TY_ASSIGN_OR_RETURN(engine_,
                        engineFor(db_.get(), application_->Definition, application_, &clock_));
    tables_ =
        tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{.Actor = "MARY"}; });
    session_.Tables =
        std::shared_ptr<tessaly::store::Tables>(tables_.get(), [](tessaly::store::Tables*) {});
    ctx_ = tessaly::engine::WithEntrySession(tessaly::Context::Background(), session_);
    return {};
  }
  tessaly::Status Close() {
    engine_.reset();
    tables_.reset();
    tessaly::Status closed;
    if (db_) closed = db_->Close();
    db_.reset();
    return closed;
  }

  const WorkspaceCopy& copy() const { return copy_; }
  tessaly::store::DB& db() const { return *db_; }
  const tessaly::engine::Engine& engine() const { return *engine_; }
  const tessaly::app::Session& session() const { return session_; }
  const tessaly::Context& ctx() const { return ctx_; }
  std::shared_ptr<const tessaly::app::Hook> orders() const {
    return application_->Entity("ORDERS");
  }
  std::shared_ptr<const tessaly::app::Hook> contracts() const {
    return application_->Entity("CONTRACT");
  }

 private:
  WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  std::shared_ptr<tessaly::app::Custom> application_;
  std::unique_ptr<tessaly::store::DB> db_;
  StillClock clock_{tessaly::Instant(std::chrono::seconds(1'718'366'400))};
  std::unique_ptr<tessaly::engine::Engine> engine_;
  std::unique_ptr<tessaly::store::Tables> tables_;
  tessaly::app::Session session_{.Form = "order_services",
                                 .ID = "s1",
                                 .Principal = {.user_id = "MARY", .roles = {"*"}},
                                 .BusinessDate = date("2024-06-14")};
  tessaly::Context ctx_ = tessaly::Context::Background();
};

// A test over the workspace, defined and opened before each test (alone
// unless `access` says otherwise) and closed after it.
class OrderEntryTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto defined = ws_.Define();
    ASSERT_TRUE(defined) << defined.error().message();
    auto opened = ws_.Open(access());
    ASSERT_TRUE(opened) << opened.error().message();
  }
  void TearDown() override { EXPECT_TRUE(ws_.Close()); }
  virtual std::string access() const { return "exclusive-workspace"; }

  OrderEntryWorkspace ws_;
};

// One entry of an ORDERS draft on the order form.
class OrderEntryDriver {
 public:
  explicit OrderEntryDriver(const OrderEntryWorkspace& ws) : ws_(ws) {}

  // Begins entry of `draft` at its first GET.
  tessaly::Status Begin(const tessaly::record::Draft& draft) {
    TY_ASSIGN_OR_RETURN(runtime_, ws_.engine().EntryRuntime(ws_.ctx(), ws_.session(), &draft,
                                                            ws_.session().Form, ws_.orders()));
    TY_ASSIGN_OR_RETURN(state_, runtime_->Begin(ws_.ctx(), draft, ws_.session().Form));
    return {};
  }
  tessaly::Status Step(const tessaly::entry::Intent& intent) {
    TY_ASSIGN_OR_RETURN(state_, runtime_->Step(ws_.ctx(), state_, intent));
    return {};
  }
  tessaly::Status Answer(std::string button) {
    if (!state_.Pending || !state_.Pending->Decision) {
      return std::unexpected(tessaly::Error::New("no question to answer"));
    }
    const tessaly::entry::Pending& pending = *state_.Pending;
    return Step({.Kind = tessaly::entry::IntentKind::Answer,
                 .Answer = tessaly::work::Answer{.DecisionID = pending.Decision->ID,
                                                 .Button = std::move(button),
                                                 .Facts = pending.Decision->Facts,
                                                 .Revision = pending.Revision}});
  }
  // The questions on the way: a blank header field is left blank, a
  // dialog is accepted as it opened, any other question takes its default.
  tessaly::Status Settle() {
    for (int asked = 0; asked < 8 && state_.Pending; ++asked) {
      if (state_.Pending->Dialog) {
        TY_TRY(Nested({.Kind = tessaly::entry::IntentKind::Accept}));
        continue;
      }
      if (!state_.Pending->Decision) break;
      const tessaly::work::Decision& d = *state_.Pending->Decision;
      TY_TRY(Answer(d.ID.starts_with("qs.order.header.blank.") ? "yes" : d.Default));
    }
    return {};
  }
  // Types `text` into `field` and leaves it forward.
  tessaly::Status Type(const std::string& field, std::string text) {
    if (state_.Active != field)
      TY_TRY(Step({.Kind = tessaly::entry::IntentKind::Jump, .Field = field}));
    if (state_.Active != field) return std::unexpected(tessaly::Errorf("{} is not entered", field));
    TY_TRY(Step(
        {.Kind = tessaly::entry::IntentKind::Next, .Buffer = std::move(text), .Edited = true}));
    return Settle();
  }
  // Presses Enter until the cursor is at `field`.
  tessaly::Status Until(const std::string& field) {
    return Until([&field](const std::string& at) { return at == field; }, field);
  }
  // Presses Enter until the cursor's field is one that `reached` accepts;
  // `what` names it in the error.
  tessaly::Status Until(const std::function<bool(const std::string&)>& reached,
                        std::string_view what) {
    for (int moves = 0; moves < 400 && !reached(state_.Active); ++moves) {
      TY_TRY(Step({.Kind = tessaly::entry::IntentKind::Next}));
      TY_TRY(Settle());
    }
    if (!reached(state_.Active)) return std::unexpected(tessaly::Errorf("{} not reached", what));
    return {};
  }
  // Books the job from SCHEDULER: the calendar's pick of the first slot of
  // TRUCK 1 on `day` (YYYY-MM-DD), its questions settled.
  tessaly::Status Book(std::string_view day) {
    TY_TRY(Until("SCHEDULER"));
    TY_TRY(Step({.Kind = tessaly::entry::IntentKind::RunShortcut,
                 .Name = "qs.calendar.pick",
                 .Args = {{"pick", fmt::format(R"({{"date":"{}","route":"TRUCK 1","mode":)"
                                               R"("slot","slot":0,"minutes":80,)"
                                               R"("use_estimate":true,"config_version":0}})",
                                               day)},
                          {"temporary", "false"}}}));
    return Settle();
  }
  // Types each description into the next empty service line of the
  // window, whose catalog item then gives its values.
  tessaly::Status AddServices(const std::vector<std::string>& descriptions) {
    const auto empty = [this](const std::string& at) {
      return at.starts_with("I_NAME") && draftText(*state_.Draft, at).empty();
    };
    for (const std::string& description : descriptions) {
      TY_TRY(Until(empty, "an empty service line"));
      TY_TRY(Type(state_.Active, description));
    }
    return {};
  }
  // Names the technician rows from the second on through the Multiple
  // technicians dialog and applies it.
  tessaly::Status NameTechnicians(const std::vector<std::string>& names) {
    TY_TRY(Step({.Kind = tessaly::entry::IntentKind::RunShortcut, .Name = "qs_multi_tech"}));
    if (!state_.Pending || !state_.Pending->Dialog) {
      return std::unexpected(tessaly::Error::New("no Multiple technicians dialog"));
    }
    for (std::size_t row = 0; row < names.size(); ++row) {
      TY_TRY(Nested(
          {.Kind = tessaly::entry::IntentKind::Jump, .Field = fmt::format("TECH{}", row + 2)}));
      TY_TRY(
          Nested({.Kind = tessaly::entry::IntentKind::Next, .Buffer = names[row], .Edited = true}));
    }
    TY_TRY(Nested({.Kind = tessaly::entry::IntentKind::Accept}));
    if (state_.Pending) return std::unexpected(tessaly::Error::New("the dialog stayed open"));
    return {};
  }
  // A step of the open dialog's own entry; the technician rule's
  // questions on the way take their default, and a dialog it opens is
  // accepted as it opened.
  tessaly::Status Nested(tessaly::entry::Intent in) {
    for (int asked = 0; asked < 8; ++asked) {
      TY_TRY(Step({.Kind = tessaly::entry::IntentKind::DialogStep,
                   .Dialog = std::make_shared<const tessaly::entry::Intent>(in)}));
      const std::shared_ptr<const tessaly::entry::State> inner =
          state_.Pending ? state_.Pending->Dialog : nullptr;
      if (!inner || !inner->Pending) return {};
      if (inner->Pending->Dialog) {
        in = {.Kind = tessaly::entry::IntentKind::DialogStep,
              .Dialog = std::make_shared<const tessaly::entry::Intent>(
                  tessaly::entry::Intent{.Kind = tessaly::entry::IntentKind::Accept})};
        continue;
      }
      if (!inner->Pending->Decision) return {};
      const tessaly::work::Decision& question = *inner->Pending->Decision;
      in = {.Kind = tessaly::entry::IntentKind::Answer,
            .Answer = tessaly::work::Answer{.DecisionID = question.ID,
                                            .Button = question.Default,
                                            .Facts = question.Facts,
                                            .Revision = inner->Pending->Revision}};
    }
    return std::unexpected(tessaly::Error::New("the dialog kept asking"));
  }
  // Saves the entered draft durably under the operation `id`, answering
  // each question of the save with its default and each dialog with the
  // values it opened with; the IDs of the questions asked.
  tessaly::Result<std::vector<std::string>> Save(const std::string& id,
                                                 tessaly::work::Result* result = nullptr) const {
    TY_ASSIGN_OR_RETURN(const std::vector<tessaly::work::Decision> asked,
                        SaveAnswering(id, {}, result));
    std::vector<std::string> ids;
    for (const tessaly::work::Decision& d : asked) ids.push_back(d.ID);
    return ids;
  }
  // The save, with `choose` (when given) changing the default answer to a
  // question before it is sent; the questions asked, in order.
  using Chooser = std::function<void(const tessaly::work::Decision&, tessaly::work::Answer&)>;
  tessaly::Result<std::vector<tessaly::work::Decision>> SaveAnswering(
      const std::string& id, const Chooser& choose, tessaly::work::Result* result = nullptr) const {
    tessaly::engine::SaveRequest request{.Op = {.ID = id}, .Draft = *state_.Draft};
    std::vector<tessaly::work::Decision> asked;
    for (int run = 0; run < 10; ++run) {
      TY_ASSIGN_OR_RETURN(tessaly::engine::CommandExecution done,
                          ws_.engine().SaveSession(ws_.ctx(), ws_.session(), request));
      if (!done.Decision) {
        if (done.Result.Outcome != "done") {
          std::string said = done.Result.Message;
          for (const auto& [key, text] : done.Result.Data) said += "; " + key + ": " + text;
          return std::unexpected(tessaly::Errorf("save {}: {}", done.Result.Outcome, said));
        }
        if (result != nullptr) *result = done.Result;
        return asked;
      }
      const tessaly::work::Decision& d = *done.Decision;
      asked.push_back(d);
      tessaly::work::Answer given{.Scope = done.Scope,
                                  .DecisionID = d.ID,
                                  .Button = d.Default,
                                  .Facts = d.Facts,
                                  .Revision = done.Revision};
      if (d.Dialog && d.Dialog->Initial) given.Values = *d.Dialog->Initial;
      if (choose) choose(d, given);
      request.Answers.push_back(std::move(given));
    }
    return std::unexpected(tessaly::Error::New("the save kept asking"));
  }

  const tessaly::entry::State& state() const { return state_; }

 private:
  const OrderEntryWorkspace& ws_;
  std::shared_ptr<const tessaly::entry::Runtime> runtime_;
  tessaly::entry::State state_;
};

// The workspace's live CLASS "T" people, in file order.
inline const std::vector<std::string> kWorkspaceTechnicians = {
    "TOM BAKER",    "LUIS PEÑA",   "KEVIN O'NEIL",   "JAMAL WRIGHT",
    "DANIEL KRAUS", "ERIC MÜLLER", "BRIAN HOLLOWAY", "MIGUEL SANTOS"};

// Enters and saves under the operation `op` a new order for DR. ZOË
// ALLEN, found by her phone with her header copied: one service line for
// each of `services`, booked in the first slot of TRUCK 1 on `day`
// (YYYY-MM-DD), TOM BAKER typed into the first technician row and the
// next `technicians` - 1 named through the Multiple technicians dialog;
// the saved order's identity.
inline tessaly::Result<tessaly::record::ID> enterOrder(const OrderEntryWorkspace& ws,
                                                       const std::vector<std::string>& services,
                                                       std::size_t technicians,
                                                       std::string_view day,
                                                       const std::string& op) {
  namespace entry = tessaly::entry;
  TY_ASSIGN_OR_RETURN(tessaly::record::Draft draft,
                      ws.engine().NewDraftSession(ws.ctx(), ws.session(), "ORDERS"));
  OrderEntryDriver driver(ws);
  TY_TRY(driver.Begin(draft));
  TY_TRY(driver.Step({.Kind = entry::IntentKind::Jump, .Field = "PHONE"}));
  TY_TRY(driver.Step({.Kind = entry::IntentKind::Next, .Buffer = "(217)432-4564", .Edited = true}));
  TY_TRY(driver.Answer("header"));
  TY_TRY(driver.Settle());
  TY_TRY(driver.AddServices(services));
  TY_TRY(driver.Book(day));
  TY_TRY(driver.Until("TECH1"));
  TY_TRY(driver.Type("TECH1", kWorkspaceTechnicians[0]));
  if (technicians > 1) {
    std::vector<std::string> more;
    for (std::size_t row = 1; row < technicians; ++row) {
      more.push_back(kWorkspaceTechnicians[row % kWorkspaceTechnicians.size()]);
    }
    TY_TRY(driver.NameTechnicians(more));
  }
  TY_TRY(driver.Step({.Kind = entry::IntentKind::Save}));
  TY_TRY(driver.Settle());
  if (!driver.state().Ready) return std::unexpected(tessaly::Error::New("the order is not ready"));
  tessaly::work::Result saved;
  TY_TRY(driver.Save(op, &saved));
  if (!saved.Navigation || !saved.Navigation->ID) {
    return std::unexpected(tessaly::Error::New("the save named no order"));
  }
  return *saved.Navigation->ID;
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_
