// The run that the application's callback invocations share (locate,
// post-display, About): the hook is called on copies, a failure raised
// inside it is caught, every error leaves a failed result, and a question
// is mounted for the next answer. Also what their begins share: the
// entity's hooks and the stand-in owner of a file without a record.
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "tessaly/app/contract.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The hook call, with what unwinds out of it turned into an error.
Result<callbackAnswer> guarded(std::string_view panic,
                               const std::function<Result<callbackAnswer>()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(Error::New(std::string(panic) + e.what()));
  } catch (...) {
    return std::unexpected(Error::New(std::string(panic) + "a value that is not an exception"));
  }
}

// The invocation after any error of its run: complete and failed, with
// the kind's message and no question.
Error failedRun(heldCommand& c, const callbackKind& kind, Error err) {
  c.complete = true;
  ++c.sequence;
  c.execution = engine::CommandExecution{};
  c.execution.Result.Outcome = "failed";
  c.execution.Result.Message = std::string(kind.failed);
  c.interaction.reset();
  c.answer.reset();
  return err;
}

}  // namespace

bool hexDigits(std::string_view text) {
  for (const char ch : text) {
    const bool digit =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!digit) return false;
  }
  return true;
}

Status Server::runCallback(
    const Context& ctx, heldCommand& c, const callbackKind& kind,
    const std::function<Result<callbackAnswer>(std::vector<work::Answer> answers)>& call) const {
  Result<callbackAnswer> got = guarded(kind.panic, [&] { return call(c.request.Answers); });
  if (got && got->decision) {
    if (Status valid = got->decision->Validate(); !valid) got = std::unexpected(valid.error());
  }
  if (!got) return std::unexpected(failedRun(c, kind, got.error()));
  engine::CommandExecution next;
  next.Result.Outcome = "done";
  next.Result.Message = std::move(got->message);
  next.Result.Navigation = std::move(got->navigation);
  next.Decision = std::move(got->decision);
  next.Scope = std::string(kind.scope);
  next.Revision = kind.revision ? c.revision : 0;
  if (Status settled = settleRun(ctx, c, std::move(next)); !settled) {
    return std::unexpected(failedRun(c, kind, settled.error()));
  }
  return {};
}

std::shared_ptr<const app::Locator> Server::locatorFor(std::string_view entity) const {
  if (!entry_behavior_) return nullptr;
  return app::EntityOverridesFor(entry_behavior_(entity)).Locator;
}

std::shared_ptr<const app::PostDisplayHook> Server::postDisplayFor(std::string_view entity) const {
  if (!entry_behavior_) return nullptr;
  return app::EntityOverridesFor(entry_behavior_(entity)).PostDisplay;
}

bool Server::locatorKeyKnown(std::string_view entity, std::string_view key) const {
  const dict::Entity* e = webEntity(entity);
  if (e == nullptr) return false;
  if (key.empty()) return e->EntryOrder().has_value();
  for (const dict::SearchKey& k : e->search_keys) {
    if (k.name == key) return true;
  }
  for (const dict::VirtualKey& k : e->virtual_keys) {
    if (k.name == key) return true;
  }
  return false;
}

Result<std::shared_ptr<held>> Server::fileOwner(std::string_view entity) const {
  const bool listed =
      std::ranges::any_of(d_.files, [&](const dict::File& f) { return f.entity == entity; });
  if (!listed) return std::unexpected(fail(404, "Unknown UI file."));
  TY_TRY(knownEntity(entity));
  auto h = std::make_shared<held>();
  h->d.Entity = std::string(entity);
  h->noRecord = true;
  return h;
}

}  // namespace tessaly::web
