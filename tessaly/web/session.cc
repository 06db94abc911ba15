// The application session of a request.
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Today's date in the machine's local time zone.
value::Value LocalToday(const Clock& clock) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 3.
  const std::tm local = localTime(clock.Now());
  Result<value::Value> date = value::NewDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return date ? *std::move(date) : value::Null(value::Date);
}

}  // namespace

// Reuses the session stored in the context if both user and scope match. Otherwise it layers
// defaults, entry_session_ and the frame's environment, later ones winning.
Result<app::Session> Server::commandSession(const Context& ctx, const auth::Principal& p) const {
  const std::string scope = frameScope(ctx);
  if (const requestSession* stored = ctx.Value<requestSession>();
      stored != nullptr && stored->session.Principal.user_id == p.user_id &&
      stored->scope == scope) {
    app::Session session = stored->session;
    session.Principal = auth::Principal{p.user_id, p.roles};
    return session;
  }
  app::Session session;
  session.ID = p.user_id;
  session.Principal = p;
  session.BusinessDate = LocalToday(*clock_);
  if (entry_session_) {
    TY_ASSIGN_OR_RETURN(session, entry_session_(ctx, p));
    // The hook's result replaces the whole session, so the principal is put back.
    session.Principal = p;
  }
  if (const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx); frame && frame->environment) {
    // One loaded snapshot supplies all three fields, so a concurrent changeDate cannot mix old and
    // new.
    if (const std::shared_ptr<const sessionEnvironment> env = frame->environment->load()) {
      session.BusinessDate = env->BusinessDate;
      session.Company = env->Company;
      session.TimeZone = env->TimeZone;
    }
  }
  // User "ann" in scope "f1" gets "ann/f1", keeping her frames apart.
  if (!scope.empty()) session.ID += "/" + scope;
  return session;
}

}  // namespace tessaly::web
