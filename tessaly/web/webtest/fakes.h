// Recording fakes of the application hooks the web server calls, and of
// the help guide. Each records its calls in a shared log and answers by its
// script, or with a plain default when it has none. Safe for concurrent
// requests.
#ifndef TESSALY_WEB_WEBTEST_FAKES_H_
#define TESSALY_WEB_WEBTEST_FAKES_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/engine/enginetest/call_log.h"
#include "tessaly/web/http/guide.h"

namespace tessaly::web::webtest {

// One hook call: the hook's name, the session's user and id, and what the
// hook was told (an entity, form, date or path).
struct Call {
  std::string hook{};
  std::string user{};
  std::string session{};
  std::string detail{};
};

class CallLog : public engine::enginetest::CallLog<Call> {
 public:
  // The hooks called, in order.
  std::vector<std::string> Hooks() const;
};

// Login, Logout and ChangeDate. Login continues and may change the
// session (business date, company, time zone) through `login`.
class SessionHooksFake : public app::SessionHooks {
 public:
  explicit SessionHooksFake(const CallLog& log) : log_(log) {}

  std::function<Result<app::Verdict>(app::Session&)> login{};
  std::function<Result<app::Verdict>(const value::Value&)> change_date{};
  std::function<Status()> logout{};

  Result<app::Verdict> Login(const Context& ctx, app::Session& session) const override;
  Status Logout(const Context& ctx, const app::Session& session) const override;
  Result<app::Verdict> ChangeDate(const Context& ctx, const app::Session& session,
                                  const value::Value& date) const override;

 private:
  const CallLog& log_;
};

// Answers every form with `layout` (null: no layout).
class FormPresentationFake : public app::FormPresentation {
 public:
  explicit FormPresentationFake(const CallLog& log) : log_(log) {}

  nlohmann::json layout = nullptr;

  Result<nlohmann::json> Layout(const Context& ctx, const app::Session& session,
                                std::string_view entity, std::string_view form) const override;

 private:
  const CallLog& log_;
};

// Offers `states` for every record.
class CommandAvailabilityFake : public app::CommandAvailability {
 public:
  explicit CommandAvailabilityFake(const CallLog& log) : log_(log) {}

  std::vector<app::CommandState> states{};

  Result<std::vector<app::CommandState>> Available(const Context& ctx, const app::Session& session,
                                                   std::string_view entity,
                                                   const record::Record& record) const override;

 private:
  const CallLog& log_;
};

// Answers the About run with `message`, or by its script.
class ApplicationInfoFake : public app::ApplicationInfo {
 public:
  explicit ApplicationInfoFake(const CallLog& log) : log_(log) {}

  std::string message = "About";
  std::function<Result<app::DisplayResult>(const std::vector<work::Answer>&)> script{};

  Result<app::DisplayResult> AppInfo(const Context& ctx, const app::Session& session,
                                     const std::vector<work::Answer>& answers) const override;

 private:
  const CallLog& log_;
};

// Answers each locate run by its script; without one it finds nothing.
class LocatorFake : public app::Locator {
 public:
  explicit LocatorFake(const CallLog& log) : log_(log) {}

  std::function<Result<app::LocateResult>(const app::LocateRun&)> script{};

  Result<app::LocateResult> Locate(const Context& ctx, const app::Session& session,
                                   const app::LocateRun& run) const override;

 private:
  const CallLog& log_;
};

// Answers each post-display run by its script, which may change the run's
// draft; without one it shows nothing.
class PostDisplayFake : public app::PostDisplayHook {
 public:
  explicit PostDisplayFake(const CallLog& log) : log_(log) {}

  std::function<Result<app::DisplayResult>(app::DisplayRun&)> script{};

  Result<app::DisplayResult> PostDisplay(const Context& ctx, const app::Session& session,
                                         app::DisplayRun& run) const override;

 private:
  const CallLog& log_;
};

// A guide with fixed metadata that answers every path below "/guide/" with
// the path as plain text and its own framing and content policy.
class GuideFake : public http::Guide {
 public:
  explicit GuideFake(const CallLog& log) : log_(log) {}

  http::Metadata metadata{.Title = "Help"};

  const http::Metadata& Metadata() const override { return metadata; }
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override;

 private:
  const CallLog& log_;
};

}  // namespace tessaly::web::webtest

#endif  // TESSALY_WEB_WEBTEST_FAKES_H_
