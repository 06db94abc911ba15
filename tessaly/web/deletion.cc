// Deleting and restoring the stored record of a held draft, and the rights
// check that comes before any action on it. When the entity's edit guard
// asks a two-button question, the question is handed to the shell as a
// prompt with a one-time token, and the guarded action runs when the shell
// comes back with that token and the other button.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/json_parse.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

// The question a held draft's delete or restore is waiting on; it answers
// the next delete or restore request only.
struct deletionPrompt {
  engine::GuardQuestion question;
  bool del = false;
  std::string token{};
};

// The body of the delete and restore routes; all empty without one.
struct deletionRequest {
  bool Prompt = false;
  std::string Token{};
  std::string Button{};
};

namespace {

constexpr std::size_t kDeletionBody = 4096;

// 26 characters of the base-32 alphabet, each five random bits.
Result<std::string> promptToken() {
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, RandomBytes(17));
  return Base32Encode(bytes, false).substr(0, 26);
}

Error badDeletion() { return Error(engine::ErrInput); }

Result<deletionRequest> readDeletion(const http::Request& r) {
  deletionRequest req;
  if (r.content_length == 0) return req;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {.cap = kDeletionBody}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(body, "Prompt", req.Prompt));
    TY_TRY(json::ReadMember(body, "Token", req.Token));
    return json::ReadMember(body, "Button", req.Button);
  }();
  if (!read) {
    return std::unexpected(
        badBody(read.error(), "Send no body, or an object with Prompt, Token and Button."));
  }
  return req;
}

std::string promptBody(const deletionPrompt& prompt) {
  const work::Decision& d = prompt.question.Decision;
  json::Writer out;
  out.BeginObject();
  out.Key("token").String(prompt.token);
  out.Key("question").BeginObject();
  out.Key("id").String(d.ID);
  out.Key("title").String(d.Title);
  out.Key("question").String(d.Question);
  out.Key("severity").Int(static_cast<std::int64_t>(d.Severity));
  out.Key("buttons").BeginArray();
  for (const work::Button& b : d.Buttons) {
    out.BeginObject().Key("id").String(b.ID).Key("label").String(b.Label).EndObject();
  }
  out.EndArray();
  out.Key("default").String(d.Default);
  out.Key("cancel").String(d.Cancel);
  out.Key("facts").String(d.Facts);
  out.Key("issues");
  if (d.Issues.empty()) {
    out.Null();
  } else {
    out.BeginObject();
    for (const auto& [field, text] : d.Issues) out.Key(field).String(text);
    out.EndObject();
  }
  out.EndObject();
  out.EndObject();
  return std::move(out).Take();
}

std::string cancelledBody() {
  json::Writer out;
  out.BeginObject().Key("cancelled").Bool(true).EndObject();
  return std::move(out).Take();
}

}  // namespace

Result<Reply> Server::checkActionGuard(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  const std::string action = r.Query("action");
  if (action != auth::ActionEdit && action != auth::ActionDelete && action != auth::ActionRestore) {
    return std::unexpected(fail(400, "action must be edit, delete or restore"));
  }
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  if (g->entry || g->line || !g->d.Base || !g->d.Base->ID) {
    return std::unexpected(fail(409, "Finish the current edit first."));
  }
  TY_TRY(checkHeldView(ctx, p, *g.h));
  TY_ASSIGN_OR_RETURN(const bool yes, allowed(ctx, p, action, {.entity = g->d.Entity}));
  if (!yes) return std::unexpected(Error(engine::ErrDenied));
  json::Writer out;
  out.BeginObject().Key("allowed").Bool(true).EndObject();
  return Reply{std::move(out).Take()};
}

Result<std::optional<std::string>> Server::changeDeletion(const Context& ctx,
                                                          const auth::Principal& p, held& h,
                                                          bool del,
                                                          const deletionRequest& req) const {
  const std::shared_ptr<deletionPrompt> pending = std::move(h.confirmation);
  h.confirmation.reset();
  if (!h.d.Base || !h.d.Base->ID) return std::unexpected(badDeletion());
  TY_TRY(checkHeldView(ctx, p, h));
  if (req.Token.empty() && !req.Button.empty()) return std::unexpected(badDeletion());
  if (!req.Token.empty()) {
    if (!pending || req.Token != pending->token || pending->del != del || req.Prompt) {
      return std::unexpected(badDeletion());
    }
    if (req.Button == pending->question.Decision.Cancel) return cancelledBody();
  }
  // The guard and the deletion policies run under the request's own
  // application session, also when a confirmation runs the action.
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  const Context acting = engine::WithEntrySession(ctx, session);
  if (pending && !req.Token.empty()) {
    TY_TRY(pending->question.Confirm(acting, p, req.Button));
    return std::nullopt;
  }
  const record::Record& base = *h.d.Base;
  const Status done = del ? e_->Delete(acting, p, h.d.Entity, *base.ID, base.Version)
                          : e_->Restore(acting, p, h.d.Entity, *base.ID, base.Version);
  if (done) return std::nullopt;
  const engine::GuardQuestion* question = done.error().As<engine::GuardQuestion>();
  if (!req.Prompt || question == nullptr || !question->CanConfirm()) {
    return std::unexpected(done.error());
  }
  TY_ASSIGN_OR_RETURN(std::string token, promptToken());
  h.confirmation = std::make_shared<deletionPrompt>(*question, del, std::move(token));
  return promptBody(*h.confirmation);
}

Result<Reply> Server::deleteOrRestore(bool del, const Context& ctx, const auth::Principal& p,
                                      const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const deletionRequest req, readDeletion(r));
  const std::string id = r.PathValue("draft");
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<held> h,
                      consumeHeld(ctx, p, std::nullopt, id, "delete"));
  // The draft's own edit lock does not stand in the way of its action.
  const Result<std::optional<std::string>> changed =
      changeDeletion(store::WithEditOwner(ctx, id), p, *h, del, req);
  if (!changed) {
    const Error& err = changed.error();
    if (err.As<record::Conflict>() == nullptr && !err.Is(engine::ErrState)) {
      restoreHeld(id, h);
    } else {
      e_->ReleaseEdit(id);
    }
    return std::unexpected(err);
  }
  if (*changed) {
    restoreHeld(id, h);
    return Reply{**changed};
  }
  // The old draft is gone for good, so its edit lock goes with it.
  e_->ReleaseEdit(id);
  TY_ASSIGN_OR_RETURN(record::Draft fresh, e_->Load(ctx, p, h->d.Entity, *h->d.Base->ID));
  TY_ASSIGN_OR_RETURN(heldAnswer answer,
                      hold(ctx, p, std::move(fresh), h->order ? &*h->order : nullptr));
  return Reply{std::move(answer.json)};
}

void Server::deletionRoutes() {
  route("GET /api/guard/{draft}",
        api([this](const Context& ctx, const auth::Principal& p, http::Request& r) {
          return checkActionGuard(ctx, p, r);
        }));
  for (const bool del : {true, false}) {
    route(del ? "POST /api/delete/{draft}" : "POST /api/restore/{draft}",
          api([this, del](const Context& ctx, const auth::Principal& p, http::Request& r) {
            return deleteOrRestore(del, ctx, p, r);
          }));
  }
}

}  // namespace tessaly::web
