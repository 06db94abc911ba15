// The report end-to-end bed: a copy of the legacy workspace opened as the
// program opens it (its definition, driver, rights and report output) on a
// clock that stands still, served on a loopback port, and a browser that
// runs a report through the routes the shell uses, from the prompt through
// the questions to the downloads and a recovery. One test thread at a time.
#ifndef QUILLSTONE_TESSALYQS_REPORTS_LOOPBACK_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_REPORTS_LOOPBACK_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/reports/output.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/runtime.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/web/http/server.h"
#include "tessaly/web/webtest/webtest.h"

namespace quillstone::tessalyqs::loopback {

namespace http = tessaly::web::http;
namespace webtest = tessaly::web::webtest;
using nlohmann::json;

// The one user who may run every report but download none of its files.
inline constexpr std::string_view kClerk = "CLERK";
inline constexpr std::string_view kUser = "MARY";

// A clock that stands at noon UTC of one day.
class noonClock final : public tessaly::Clock {
 public:
  explicit noonClock(std::string_view day) {
    const tessaly::Result<tessaly::Instant> at =
        tessaly::ParseRFC3339(std::string(day) + "T12:00:00Z");
    EXPECT_TRUE(at) << at.error().message();
    now_ = at.value_or(tessaly::Instant{});
  }
  tessaly::Instant Now() const override { return now_; }

 private:
  tessaly::Instant now_{};
};

// The workspace's rights, but the clerk exports nothing.
class clerkRights final : public tessaly::auth::Authorizer {
 public:
  tessaly::Result<bool> Allowed(const tessaly::Context& ctx,
                                const tessaly::auth::Principal& principal,
                                tessaly::auth::Action action,
                                const tessaly::auth::Target& target) const override {
    if (principal.user_id == kClerk && action == tessaly::auth::ActionExport) return false;
    return rights_.Allowed(ctx, principal, action, target);
  }

 private:
  FileRights rights_;
};

// A copy of the workspace opened as the program opens it, on a clock that
// stands at noon of `day`, and served on a free loopback port; `prepare`
// may change the copy's files first.
class servedWorkspace {
 public:
  explicit servedWorkspace(std::string_view day,
                           const std::function<void(const std::string& folder)>& prepare = {}) {
    if (prepare) prepare(copy_.path());
    legacy::Register();
    auto built = ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false);
    if (!built) {
      ADD_FAILURE() << built.error().message();
      return;
    }
    tessaly::Config config{
        .Driver = std::make_shared<tessaly::store::zarerid::Driver>(built->Driver),
        .Storage = {{"access", "shared-workspace"}, {"dir", copy_.path()}},
        .Clock = std::make_shared<noonClock>(day),
        .Identify = webtest::TestIdentify(),
        .Authorizer = std::make_shared<clerkRights>(),
        .ReportOutput = ReportOutput,
    };
    auto opened = tessaly::Open(tessaly::Context::Background(), std::move(built->Definition),
                                std::move(config));
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      return;
    }
    runtime_ = std::move(*opened);
    transport_ = std::make_unique<http::Server>(runtime_->Handler(), http::ServerOptions{});
    if (tessaly::Status listening = transport_->Listen("127.0.0.1:0"); !listening) {
      ADD_FAILURE() << listening.error().message();
      transport_.reset();
      return;
    }
    serving_ = std::async(std::launch::async,
                          [this] { return transport_->Serve(tessaly::Context::Background()); });
  }
  ~servedWorkspace() {
    if (transport_) {
      (void)transport_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (serving_.valid()) (void)serving_.get();
    }
    if (runtime_) {
      EXPECT_TRUE(runtime_->Close());
    }
  }
  servedWorkspace(const servedWorkspace&) = delete;
  servedWorkspace& operator=(const servedWorkspace&) = delete;

  bool ready() const { return transport_ != nullptr; }

  // A browser of `user`, who holds every role.
  std::unique_ptr<webtest::Client> Connect(std::string_view user) const {
    auto conn = http::Client::Connect("127.0.0.1", transport_->Port());
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return nullptr;
    (*conn)->timeout = std::chrono::seconds(300);
    auto client = std::make_unique<webtest::Client>(std::move(*conn));
    client->user = std::string(user);
    client->roles = "*";
    return client;
  }

  // The bytes of a file of the workspace copy; empty when it has none.
  std::string file(std::string_view name) const {
    std::ifstream in(copy_.File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  testing::WorkspaceCopy copy_;
  std::unique_ptr<tessaly::Runtime> runtime_;
  std::unique_ptr<http::Server> transport_;
  std::future<tessaly::Status> serving_;
};

// The body of a 200 answer; a failure otherwise.
inline json ok(const tessaly::Result<http::ClientResponse>& answer, std::string_view what) {
  const std::string said = webtest::Said(answer);
  if (!said.starts_with("200 ")) {
    ADD_FAILURE() << what << ": " << said.substr(0, 2000);
    return json();
  }
  return json::parse(said.substr(4), nullptr, false);
}

// One report run as a browser makes it: the files it downloaded and the
// run's last state.
struct Browsed {
  json run{};
  std::vector<std::string> files{};  // by artifact index
};

// A browser session of one user.
class Browser {
 public:
  Browser(const servedWorkspace& ws, std::string_view user) : ws_(ws), user_(user) {}

  json get(const std::string& target) { return ok(connect()->Get(target), target); }
  json post(const std::string& target, const json& body) {
    return ok(connect()->Post(target, body.dump()), target);
  }
  tessaly::Result<http::ClientResponse> raw(const std::string& target) {
    return connect()->Get(target);
  }

  // The report catalogue's entries by name.
  std::map<std::string, json> catalogue() {
    std::map<std::string, json> out;
    for (const json& entry : get("/api/reports")) out[entry["name"]] = entry;
    return out;
  }

  // The held draft of a stored record, opened as a form opens it.
  std::string open(std::string_view entity, std::int64_t id) {
    const json held = post("/api/open/" + std::string(entity), {{"id", {std::to_string(id)}}});
    return held.is_object() ? held.value("draft", "") : "";
  }

  // Opens the prompt of `report` (over the record of `draft` when one is
  // given), types `given` into its fields in the dialog's order and
  // accepts it; gives the accepted prompt.
  json begin(const std::string& report, const std::map<std::string, std::string>& given,
             const std::string& draft = "") {
    json prompt = post("/api/report-prompts/" + report,
                       draft.empty() ? json::object() : json{{"draft", draft}});
    if (!prompt.is_object()) return prompt;
    reader_ = prompt["reader"];
    // In the dialog's order, as a user fills it: a choice first opens the
    // fields that depend on it.
    std::vector<std::string> order;
    for (const json& field : prompt["dialog"]["fields"]) order.push_back(field["name"]);
    for (const auto& given_field : given) {
      EXPECT_NE(std::ranges::find(order, given_field.first), order.end())
          << report << ": no field " << given_field.first;
    }
    for (const std::string& name : order) {
      const auto text = given.find(name);
      if (text == given.end() || prompt["entry"]["done"].get<bool>()) continue;
      prompt = step(prompt, {{"action", "jump"}, {"field", name}});
      if (!prompt.is_object()) return prompt;
      EXPECT_EQ(prompt["entry"]["active"], name) << report;
      prompt = step(prompt, {{"action", "next"}, {"text", text->second}, {"edited", true}});
      if (!prompt.is_object()) return prompt;
      const json issues = prompt["entry"]["issues"];
      EXPECT_TRUE(issues.is_null() || issues.empty()) << report << " " << name << ": " << issues;
    }
    if (!prompt["entry"]["done"].get<bool>()) prompt = step(prompt, {{"action", "accept"}});
    return prompt;
  }

  // The answer to starting the run of an accepted prompt, as Said gives it.
  std::string start(const json& prompt) {
    return webtest::Said(connect()->Post(
        "/api/report-prompt/" + reader_ + "/run",
        json{{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}}
            .dump()));
  }

  // Runs `report` as begin accepts it, answers each question with its
  // default button, and downloads every file unless told not to.
  Browsed run(const std::string& report, const std::map<std::string, std::string>& given,
              const std::string& draft = "", bool fetch = true) {
    Browsed out;
    const json prompt = begin(report, given, draft);
    if (!prompt.is_object()) return out;
    json run =
        post("/api/report-prompt/" + reader_ + "/run",
             {{"revision", prompt["draft"]["revision"]}, {"serial", prompt["entry"]["serial"]}});
    for (int asked = 0; run.is_object() && !run["complete"].get<bool>() && asked < 20; ++asked) {
      const json& question = run["entry"]["question"];
      if (!question.is_object()) {
        ADD_FAILURE() << report << " stopped without a question: " << run.dump().substr(0, 2000);
        return out;
      }
      const std::string button = question["default"].get<std::string>().empty()
                                     ? question["buttons"][0]["id"].get<std::string>()
                                     : question["default"].get<std::string>();
      run = post(
          "/api/report-run/" + reader_,
          {{"action", "answer"},
           {"serial", run["serial"]},
           {"revision", run["draft"]["revision"]},
           {"answer", {{"id", question["id"]}, {"button", button}, {"facts", question["facts"]}}}});
    }
    out.run = run;
    if (!run.is_object()) return out;
    EXPECT_EQ(run["outcome"], "done") << report << ": " << run.dump().substr(0, 2000);
    if (!fetch) return out;
    for (const json& artifact : run["artifacts"]) {
      out.files.push_back(download(artifact["index"].get<int>()));
    }
    return out;
  }

  // A file of the current run, downloaded; empty when refused.
  std::string download(int index) {
    const auto answer = raw("/api/report-run/" + reader_ + "/artifact/" + std::to_string(index));
    EXPECT_TRUE(answer && answer->status == 200) << webtest::Said(answer).substr(0, 500);
    return answer && answer->status == 200 ? answer->body : "";
  }
  int downloadStatus(int index) {
    const auto answer = raw("/api/report-run/" + reader_ + "/artifact/" + std::to_string(index));
    return answer ? answer->status : 0;
  }

  // Drops the current run's reader, then recovers the run from its seal
  // and downloads its files again.
  Browsed recover(const std::string& report) {
    Browsed out;
    post("/api/report-run/" + reader_ + "/close", json::object());
    const std::string operation = reader_;
    out.run = post("/api/report-runs/" + report + "/" + operation + "/recover", json::object());
    if (!out.run.is_object()) return out;
    reader_ = out.run["reader"];
    for (const json& artifact : out.run["artifacts"]) {
      out.files.push_back(download(artifact["index"].get<int>()));
    }
    return out;
  }

 private:
  json step(const json& prompt, json body) {
    if (!prompt.is_object()) return prompt;
    body["revision"] = prompt["draft"]["revision"];
    body["serial"] = prompt["entry"]["serial"];
    return post("/api/report-prompt/" + reader_, body);
  }

  // A connection of its own for each request, as a browser may open one:
  // the server closes idle ones while a test works out its expectations.
  std::unique_ptr<webtest::Client> connect() const { return ws_.Connect(user_); }

  const servedWorkspace& ws_;
  std::string user_;
  std::string reader_;
};

}  // namespace quillstone::tessalyqs::loopback

#endif  // QUILLSTONE_TESSALYQS_REPORTS_LOOPBACK_TEST_UTIL_H_
