// Order entry as a user drives it, for the end-to-end test and the order
// entry benchmark: a copy of the legacy workspace opened with the
// product's whole definition as the program opens it, the engine over the
// application's hooks, and a driver of one entry that steps, answers the
// questions on the way and saves durably. Header only; one thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/reference/file_rights.h"
#include "quillstone/tessalyqs/workspace/definition.h"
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
  // key normalizers, and the engine over it.
  tessaly::Status Open() {
    const std::unique_ptr<tessaly::store::Driver> driver =
        ws_.Driver.WithKeyNormalizers(application_->RegisteredNormalizers);
    TY_ASSIGN_OR_RETURN(db_, openWorkspace(*driver, copy_.path(), application_->Definition,
                                           ws_.Definition.Statements));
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
  // The questions on the way: a blank header field is left blank, any
  // other question takes its default.
  tessaly::Status Settle() {
    for (int asked = 0; asked < 8 && state_.Pending && state_.Pending->Decision; ++asked) {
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
    for (int moves = 0; moves < 400 && state_.Active != field; ++moves) {
      TY_TRY(Step({.Kind = tessaly::entry::IntentKind::Next}));
      TY_TRY(Settle());
    }
    if (state_.Active != field) return std::unexpected(tessaly::Errorf("{} not reached", field));
    return {};
  }
  // A step of the open dialog's own entry; the technician rule's
  // questions on the way take their default.
  tessaly::Status Nested(tessaly::entry::Intent in) {
    for (int asked = 0; asked < 8; ++asked) {
      TY_TRY(Step({.Kind = tessaly::entry::IntentKind::DialogStep,
                   .Dialog = std::make_shared<const tessaly::entry::Intent>(in)}));
      const std::shared_ptr<const tessaly::entry::State> inner =
          state_.Pending ? state_.Pending->Dialog : nullptr;
      if (!inner || !inner->Pending || !inner->Pending->Decision) return {};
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
  tessaly::Result<std::vector<std::string>> Save(const std::string& id) const {
    tessaly::engine::SaveRequest request{.Op = {.ID = id}, .Draft = *state_.Draft};
    std::vector<std::string> asked;
    for (int run = 0; run < 10; ++run) {
      TY_ASSIGN_OR_RETURN(tessaly::engine::CommandExecution done,
                          ws_.engine().SaveSession(ws_.ctx(), ws_.session(), request));
      if (!done.Decision) {
        if (done.Result.Outcome != "done") {
          return std::unexpected(
              tessaly::Errorf("save {}: {}", done.Result.Outcome, done.Result.Message));
        }
        return asked;
      }
      const tessaly::work::Decision& d = *done.Decision;
      asked.push_back(d.ID);
      tessaly::work::Answer given{.Scope = done.Scope,
                                  .DecisionID = d.ID,
                                  .Button = d.Default,
                                  .Facts = d.Facts,
                                  .Revision = done.Revision};
      if (d.Dialog && d.Dialog->Initial) given.Values = *d.Dialog->Initial;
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

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_ENTRY_TEST_UTIL_H_
