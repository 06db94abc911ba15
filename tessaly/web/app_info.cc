// The application's own About: a callback that may ask questions and ends
// with the message the client shows, run as an invocation named by the
// client's event id and belonging to no record, form or entity.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

constexpr callbackKind kAbout{
    .panic = "application About panic: ",
    .failed =
        "The application's About callback failed. Review its result before starting it again.",
    .scope = "app_info",
    .revision = false};

}  // namespace

Result<Reply> Server::beginAppInfo(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  if (!application_info_)
    return std::unexpected(fail(404, "This application has no custom About."));
  std::string id;
  const Result<nlohmann::json> body = decodeBody(r, {.members = {"event"}, .refuseUnknown = true});
  if (!body || !body->is_object() || !json::ReadMember(*body, "event", id) ||
      id.size() != eventLength) {
    return std::unexpected(badBody(body, "An About event identity is required."));
  }
  if (!hexDigits(id)) return std::unexpected(fail(400, "Invalid About event identity."));
  // A begin sent again after a lost answer reads the run back.
  if (commandRegistered(id)) {
    TY_ASSIGN_OR_RETURN(const commandGuard g, lockedCommand(ctx, p, id));
    if (!g->isAbout()) return std::unexpected(fail(409, "This event belongs to another action."));
    return afterRun(ctx, p, id, *g.c, {});
  }
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  auto c = std::make_shared<heldCommand>();
  const std::lock_guard command_lock(c->mu);
  c->frame = frameScope(ctx);
  c->user = p.user_id;
  c->session = std::move(session);
  c->applicationInfo = application_info_;
  TY_TRY(registerCommand(p, id, c, actionLimitText, nullptr,
                         "The About event is already running; read its current state."));
  return afterRun(ctx, p, id, *c, runCommand(ctx, *c));
}

Status Server::runAppInfo(const Context& ctx, heldCommand& c) const {
  return runCallback(
      ctx, c, kAbout, [&](std::vector<work::Answer> answers) -> Result<callbackAnswer> {
        TY_ASSIGN_OR_RETURN(
            app::DisplayResult got,
            c.applicationInfo->AppInfo(ctx, e_->ApplicationSession(c.session), answers));
        return callbackAnswer{.decision = std::move(got.Decision),
                              .message = std::move(got.Message),
                              .navigation = std::nullopt};
      });
}

}  // namespace tessaly::web
