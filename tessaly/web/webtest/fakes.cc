/*
 * Each fake logs its call before it does anything else, so a call appears in the log even when its
 * script returns an error. Where a script is set it decides the whole answer, and otherwise a
 * fixed value is returned. Fakes built on the same log share one sequence, which lets a test check
 * the order of calls across different hooks.
 */
#include "tessaly/web/webtest/fakes.h"

namespace tessaly::web::webtest {
namespace {

// Takes user and id from the session as it stands at the time of the call.
Call Of(std::string hook, const app::Session& session, std::string detail = {}) {
  return Call{std::move(hook), session.Principal.user_id, session.ID, std::move(detail)};
}

}  // namespace

std::vector<std::string> CallLog::Hooks() const {
  std::vector<std::string> hooks;
  for (const Call& call : Calls()) hooks.push_back(call.hook);
  return hooks;
}

Result<app::Verdict> SessionHooksFake::Login(const Context&, app::Session& session) const {
  // Logged before the script runs, because the script may change the session.
  log_.Add(Of("Login", session));
  if (login) return login(session);
  return app::Verdict{.Outcome = app::Outcome::Continue};
}

Status SessionHooksFake::Logout(const Context&, const app::Session& session) const {
  log_.Add(Of("Logout", session));
  // Without a script the default Status reports success.
  return logout ? logout() : Status{};
}

Result<app::Verdict> SessionHooksFake::ChangeDate(const Context&, const app::Session& session,
                                                  const value::Value& date) const {
  log_.Add(Of("ChangeDate", session, date.String()));
  if (change_date) return change_date(date);
  return app::Verdict{.Outcome = app::Outcome::Continue};
}

Result<nlohmann::json> FormPresentationFake::Layout(const Context&, const app::Session& session,
                                                    std::string_view entity,
                                                    std::string_view form) const {
  // Form and entity share one detail string: entity "ORDER" and form "main" are logged as
  // "ORDER/main".
  log_.Add(Of("Layout", session, std::string(entity) + "/" + std::string(form)));
  return layout;
}

// The record is ignored, so the states are the same whichever record is passed.
Result<std::vector<app::CommandState>> CommandAvailabilityFake::Available(
    const Context&, const app::Session& session, std::string_view entity,
    const record::Record&) const {
  log_.Add(Of("Available", session, std::string(entity)));
  return states;
}

Result<app::DisplayResult> ApplicationInfoFake::AppInfo(
    const Context&, const app::Session& session, const std::vector<work::Answer>& answers) const {
  log_.Add(Of("AppInfo", session));
  if (script) return script(answers);
  return app::DisplayResult{.Message = message};
}

Result<app::LocateResult> LocatorFake::Locate(const Context&, const app::Session& session,
                                              const app::LocateRun& run) const {
  log_.Add(Of("Locate", session, run.Entity));
  if (script) return script(run);
  return app::LocateResult{};
}

Result<app::DisplayResult> PostDisplayFake::PostDisplay(const Context&, const app::Session& session,
                                                        app::DisplayRun& run) const {
  log_.Add(Of("PostDisplay", session, run.Entity));
  // The run is passed by reference, so changes the script makes to it reach the caller.
  if (script) return script(run);
  return app::DisplayResult{};
}

void GuideFake::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // The guide gets no session, so user and session stay empty in the log.
  log_.Add(Call{"Guide", {}, {}, r.raw_path});
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Frame-Options", "SAMEORIGIN");
  w.Header().Set("Content-Security-Policy", "default-src 'self'");
  (void)w.Write(r.raw_path);
}

}  // namespace tessaly::web::webtest
