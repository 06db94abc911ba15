// Locate runs: the entity's application locator, asked from the shown
// record or from a file with none, decides which record to go to and in
// which order to show it, after any questions it needs. The run writes
// nothing; each begin starts the hook afresh.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// What runCallback needs to know about this kind of run. The failed text becomes the result's
// message when the hook fails or its result is refused, and the scope is stamped on the answers
// handed back to the hook.
constexpr callbackKind kLocate{
    .panic = "application locator panic: ",
    .failed = "The application locator failed. Review its result before trying again.",
    .scope = "locator",
    .revision = true};

struct locateBody {
  // Optional because 0 is a real revision: the record route must tell it from a missing one, and
  // the file route refuses even 0.
  std::optional<std::int64_t> revision{};
  std::string key{};
  bool deleted = false;
};

Result<locateBody> readLocateBody(const http::Request& r) {
  // A misspelt member is refused here and not silently ignored, which could otherwise run the
  // locator with a default.
  TY_ASSIGN_OR_RETURN(
      const nlohmann::json tree,
      decodeBody(r, {.members = {"revision", "key", "deleted"}, .refuseUnknown = true}));
  if (!tree.is_object()) return std::unexpected(Error(errUndecodable));
  locateBody body;
  TY_TRY(json::ReadMember(tree, "revision", body.revision));
  TY_TRY(json::ReadMember(tree, "key", body.key));
  TY_TRY(json::ReadMember(tree, "deleted", body.deleted));
  return body;
}

// A refused locator result, answered 422 with `detail` alone.
Error refused(std::string_view detail) { return Errorf("{}: {}", engine::ErrInput, detail); }

// Whether each value of `id` is of the kind of its key field of `e` and
// not null; `id` has as many values as `e` has key fields.
bool keyValues(const dict::Entity& e, const record::ID& id) {
  // Indexes e.key by the positions of id, so callers compare the sizes first. With a key of text
  // and integer, the values A1 and 1 both given as text fail on the second.
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto field = std::ranges::find(e.fields, e.key[i], &dict::Field::name);
    if (field == e.fields.end() || id[i].IsNull() || id[i].Kind() != field->type) return false;
  }
  return true;
}

// An unknown name also gives false, so whether the order exists must be checked apart from this.
bool virtualOrder(const dict::Entity& e, std::string_view key) {
  return std::ranges::find(e.virtual_keys, key, &dict::VirtualKey::name) != e.virtual_keys.end();
}

}  // namespace

// Serves both routes: with file set, the owner comes from fileOwner and there is no parent draft;
// otherwise it is the locked held draft. The checks all come before the command is registered, so
// a refused begin leaves nothing to close.
Result<Reply> Server::beginLocator(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r, bool file) const {
  const Result<locateBody> body = readLocateBody(r);
  if (!body || (!file && !body->revision)) {
    return std::unexpected(badBody(body, "Current form revision and order are required."));
  }
  std::string parent;
  // Declared outside the branch so that the guard lives until the function returns, keeping the
  // draft held while the hook runs. It stays empty on the file route.
  std::optional<heldGuard> g;
  std::shared_ptr<held> owner;
  if (file) {
    TY_ASSIGN_OR_RETURN(owner, fileOwner(r.PathValue("entity")));
    if (body->revision) return std::unexpected(fail(400, "A file locator has no record revision."));
  } else {
    parent = r.PathValue("draft");
    TY_ASSIGN_OR_RETURN(heldGuard locked, lockedHeld(ctx, p, parent));
    g = std::move(locked);
    owner = g->h;
  }
  const held& h = *owner;
  // An absent revision counts as 0, which the file route's owner has to match. For a record shown
  // at revision 0, a body with revision 3 is answered 409.
  if (h.entry || h.line || h.d.Revision != body->revision.value_or(0)) {
    return std::unexpected(fail(409, "Save or cancel editing before locating a record."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  std::shared_ptr<const app::Locator> locator = locatorFor(h.d.Entity);
  if (!locator) return std::unexpected(fail(404, "This file has no application locator."));
  if (!locatorKeyKnown(h.d.Entity, body->key)) {
    return std::unexpected(fail(400, "Unknown current file order."));
  }
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  TY_ASSIGN_OR_RETURN(const std::string id, frameID());
  const std::shared_ptr<heldCommand> c = commandOn(ctx, p, parent, h, std::move(session));
  // Taken before the command is registered: a request that finds it by id waits until it is filled
  // in and its first run is over.
  const std::lock_guard command_lock(c->mu);
  c->locator = std::move(locator);
  // Kept as the starting point of each run. Record is a clone of the draft's base, and Answers
  // stays empty here because runCallback supplies them.
  c->locateRun = app::LocateRun{.Entity = h.d.Entity,
                                .Record = record::CloneRecord(h.d.Base),
                                .Key = body->key,
                                .Deleted = body->deleted ? store::DeletedScope::ActiveAndDeleted
                                                         : store::DeletedScope::ActiveOnly,
                                .Source = h.order ? h.order->SourceID : record::ID{},
                                .Answers = {}};
  c->request.Entity = h.d.Entity;
  c->request.Record = record::CloneRecord(h.d.Base);
  c->request.Revision = h.d.Revision;
  // Comes before the run, so a user who has reached the limit is refused without the hook being
  // called.
  TY_TRY(registerCommand(p, id, c, actionLimitText));
  return afterRun(ctx, p, id, *c, runCommand(ctx, *c));
}

// Runs the hook once with the answers given so far and checks what it returns against the file's
// orders. A returned error fails the run; a result that passes becomes a question, a message or a
// navigation.
Status Server::runLocator(const Context& ctx, heldCommand& c) const {
  return runCallback(
      ctx, c, kLocate, [&](std::vector<work::Answer> answers) -> Result<callbackAnswer> {
        // The hook gets its own copy, with the record cloned again, so whatever it does to it
        // cannot reach the run repeated after an answer.
        app::LocateRun run = c.locateRun;
        run.Record = record::CloneRecord(c.locateRun.Record);
        run.Answers = std::move(answers);
        TY_ASSIGN_OR_RETURN(app::LocateResult got,
                            c.locator->Locate(ctx, e_->ApplicationSession(c.session), run));
        TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(run.Entity));
        if (got.Decision && (!got.Record.empty() || !got.Source.empty() || !got.Key.empty())) {
          return std::unexpected(
              refused("locator cannot select a record and ask a question together"));
        }
        if (!got.Key.empty() && !locatorKeyKnown(run.Entity, got.Key)) {
          return std::unexpected(refused("unknown locator order"));
        }
        // The result is judged by the order it leads to, not the one shown: from BYNO, a result
        // with Key BYITEM is checked as a BYITEM result.
        const std::string& order = got.Key.empty() ? run.Key : got.Key;
        const bool by_virtual = virtualOrder(*entity, order);
        if (!got.Source.empty() && !by_virtual) {
          return std::unexpected(refused("locator source needs a virtual order"));
        }
        // A hook may find nothing while a virtual order is shown. Without this case the empty
        // source would fail the size check below.
        const bool nothing = got.Key.empty() && got.Record.empty() && got.Source.empty();
        if (got.Decision || !by_virtual || nothing) {
          // The sizes are compared first because keyValues relies on it. An empty record is fine
          // here: the hook may change just the order, or ask.
          if (!got.Record.empty() &&
              (got.Record.size() != entity->key.size() || !keyValues(*entity, got.Record))) {
            return std::unexpected(refused("locator record identity"));
          }
        } else {
          if (!got.Record.empty()) {
            return std::unexpected(
                refused("select a virtual-order source instead of a parent identity"));
          }
          TY_ASSIGN_OR_RETURN(const virtualResolution spec,
                              virtualSpec(ctx, c.session.Principal, *entity, order));
          // In a virtual order the target is a row of the source entity, so its key counts, not
          // that of the entity shown: a source keyed by order and line number needs two values.
          if (got.Source.size() != spec.source->key.size()) {
            return std::unexpected(refused("locator needs the virtual-order source identity"));
          }
          if (!keyValues(*spec.source, got.Source)) {
            return std::unexpected(refused("locator source identity"));
          }
        }
        // Stored after the last check, so a refused result does not leave its key or source on the
        // command.
        c.locateKey = got.Key;
        c.locateSource = got.Source;
        callbackAnswer out{.decision = std::move(got.Decision),
                           .message = std::move(got.Message),
                           .navigation = std::nullopt};
        // A source gives no navigation; it is reported through the stored key and source instead.
        if (!got.Record.empty()) {
          out.navigation = work::Ref{.Entity = run.Entity, .ID = std::move(got.Record)};
        }
        return out;
      });
}

}  // namespace tessaly::web
