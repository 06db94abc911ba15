/*
 * Drives the application About route over loopback and compares whole answers, each a status, a
 * space and a JSON body. A test sets the fake hook's message or script first, since the begin runs
 * the hook before it answers. What `command` keeps in `command_` is the state `press` builds its
 * step from, so an answer has to be stored before a button is pressed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessaly/web/command_testing.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/webtest/fakes.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

// 32 hex digits, which pass both the length check and the digit check of beginAppInfo.
constexpr char kEvent[] = "0123456789abcdef0123456789abcdef";

// The server has the About hook `about_`.
class AppInfoTest : public webtest::CommandTest {
 protected:
  // Replaces the base SetUp instead of calling it, because the hook has to be among the options
  // when the bed is built.
  void SetUp() override {
    webtest::BedOptions o = options();
    o.options.push_back(WithApplicationInfo(about_));
    build(std::move(o));
  }

  std::string about(const std::string& event = kEvent) {
    return post("/api/app-info", json{{"event", event}}.dump());
  }

  // Declared before `about_`, whose initializer takes it: members are initialized in declaration
  // order.
  webtest::CallLog log_;
  std::shared_ptr<webtest::ApplicationInfoFake> about_ =
      std::make_shared<webtest::ApplicationInfoFake>(log_);
};

class NoAboutTest : public webtest::CommandTest {};

TEST_F(NoAboutTest, EveryBeginIsNotFoundWhateverItsBody) {
  const std::string none = R"(404 {"error":"This application has no custom About."})";
  // The missing hook is noticed before the body is decoded, so even "[", which is not valid JSON,
  // gets 404 and not 400.
  for (const std::string body : {R"({"event":"0123456789abcdef0123456789abcdef"})", "{}", "["}) {
    EXPECT_EQ(post("/api/app-info", body), none) << body;
  }
}

TEST_F(AppInfoTest, ABeginSentAgainInTheSameSessionReadsTheFirstRun) {
  about_->message = "Quillstone 1.0";
  const std::string answered = about();
  command(answered);
  EXPECT_EQ(command_["invocation"], kEvent);
  EXPECT_EQ(command_["app_info"], true);
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["serial"], 1);
  EXPECT_EQ(command_["result"]["message"], "Quillstone 1.0");
  EXPECT_FALSE(command_.contains("fingerprint"));
  // The event is registered by now, so this begin goes to afterRun without runCommand: the same
  // answer comes back and the log still holds one call.
  EXPECT_EQ(about(), answered);
  EXPECT_EQ(log_.Calls().size(), 1u);

  webtest::Client framed = bed_->Connect().value();
  framed.session = peer().AddFrame("ann").value();
  const std::string other =
      R"(410 {"error":"This application information belongs to another session."})";
  // Knowing the event id is not enough: beginning it again and reading it are both refused from
  // another session.
  EXPECT_EQ(webtest::Said(framed.Post("/api/app-info", json{{"event", kEvent}}.dump())), other);
  EXPECT_EQ(webtest::Said(framed.Get(std::string("/api/command/") + kEvent)), other);

  const std::string required = R"(400 {"error":"An About event identity is required."})";
  // In order: no event, not an object, 3 characters, a number, and a valid event beside a member
  // the route does not list.
  for (const std::string body : {"{}", "[]", R"({"event":"abc"})", R"({"event":7})",
                                 R"({"event":"0123456789abcdef0123456789abcdef","x":1})"}) {
    EXPECT_EQ(post("/api/app-info", body), required) << body;
  }
  // Has the right length, so it gets past the first check and fails in hexDigits.
  EXPECT_EQ(about(std::string(32, 'z')), R"(400 {"error":"Invalid About event identity."})");
}

TEST_F(AppInfoTest, TheEventOfAnotherKindOfRunIsRefused) {
  hooks_->PostDisplay = std::make_shared<webtest::PostDisplayFake>(log_);
  // Registers kEvent for a display run first, so the About begin finds a held command whose
  // isAbout() is false.
  ASSERT_TRUE(post("/api/display-file/ORDER",
                   json{{"event", kEvent}, {"form", "main"}, {"page", 0}, {"mode", "IDLE"}}.dump())
                  .starts_with("200 "));
  EXPECT_EQ(about(), R"(409 {"error":"This event belongs to another action."})");
}

TEST_F(AppInfoTest, AQuestionIsAnsweredInTheScopeOfTheAbout) {
  std::vector<work::Answer> seen;
  about_->script = [&](const std::vector<work::Answer>& answers) -> Result<app::DisplayResult> {
    // The hook starts from the top on each run: without answers it asks, and after the press it is
    // called again with the answer and finishes.
    if (answers.empty()) return app::DisplayResult{.Decision = webtest::YesNo("more")};
    seen = answers;
    return app::DisplayResult{.Message = "pressed " + answers[0].Button};
  };
  command(about());
  EXPECT_EQ(command_["complete"], false);
  EXPECT_EQ(command_["entry"]["question"]["id"], "more");
  ASSERT_TRUE(press("yes").starts_with("200 "));
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["result"]["message"], "pressed yes");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Scope, "app_info");
  // kAbout has `revision` false, so runCallback writes 0 and not the command's revision.
  EXPECT_EQ(seen[0].Revision, 0);
}

TEST_F(AppInfoTest, AHookThatRaisesCannotBeConfirmed) {
  about_->script = [](const std::vector<work::Answer>&) -> Result<app::DisplayResult> {
    throw std::logic_error("no version file");
  };
  const std::string got = about();
  ASSERT_TRUE(got.starts_with("500 ")) << got;
  // `command` expects a 200, so the body is cut out by hand after the four characters "500 ".
  command_ = json::parse(got.substr(4));
  EXPECT_EQ(command_["error"], commandRetryText);
  EXPECT_EQ(command_["invocation"], kEvent);
  EXPECT_EQ(command_["serial"], 1);
  // The failed run stays registered and complete, so reading it succeeds although its begin
  // answered 500.
  command(get(std::string("/api/command/") + kEvent));
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["result"]["outcome"], "failed");
  EXPECT_EQ(command_["result"]["message"],
            "The application's About callback failed. Review its result before starting it again.");
}

}  // namespace
}  // namespace tessaly::web
