// A fixture for the tests of held commands over loopback: a bed with two
// scripted commands, recording save hooks on ORDER and an application
// command list, and helpers that begin, step and read invocations as the
// shell does.
#ifndef TESSALY_WEB_COMMAND_TESTING_H_
#define TESSALY_WEB_COMMAND_TESTING_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/web/entry_testing.h"

namespace tessaly::web::webtest {

// Declares the states it is given.
class commandListFake : public app::CommandAvailability {
 public:
  Result<std::vector<app::CommandState>> Available(const Context&, const app::Session&,
                                                   std::string_view,
                                                   const record::Record&) const override {
    return states;
  }
  std::vector<app::CommandState> states{};
};

// A two-button question: "yes", and "no", which cancels.
inline work::Decision YesNo(std::string id, std::string facts = "") {
  return work::Decision{.ID = std::move(id),
                        .Title = "Sure?",
                        .Question = "Go on?",
                        .Severity = work::Severity::Warning,
                        .Buttons = {{"yes", "Yes"}, {"no", "No"}},
                        .Default = "yes",
                        .Cancel = "no",
                        .Facts = std::move(facts)};
}

class CommandTest : public EntryTest {
 protected:
  using script = engine::enginetest::ScriptedCommand::ExecuteFunc;

  void SetUp() override { build(options()); }

  // Serves a bed built with `o`, prepared as the entry tests' own.
  void build(BedOptions o) {
    bed_ = Bed::Build(std::move(o)).value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<Client>(bed_->Connect().value());
    hooks_->FieldEntry = fields_;
    bed_->SetBehavior("ORDER", hooks_);
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Ann")}}));
  }

  // The bed: commands "cmd.a" and "cmd.b" that run `script_`, the save
  // hooks `hooks` on ORDER and, with `listed`, the command list `listed_`.
  BedOptions options(bool listed = false) {
    const auto run = [this](const Context& ctx, work::Unit& unit, const work::Request& r) {
      return script_(ctx, unit, r);
    };
    a_ = std::make_shared<engine::enginetest::ScriptedCommand>("cmd.a", run);
    b_ = std::make_shared<engine::enginetest::ScriptedCommand>("cmd.b", run);
    BedOptions o;
    o.engine_options = {
        engine::WithCommands({a_, b_}),
        engine::WithSaveHooks([this](std::string_view entity) -> std::shared_ptr<const app::Hook> {
          if (entity == "ORDER") return save_hooks_;
          return nullptr;
        })};
    if (listed) o.options = {WithCommandAvailability(listed_)};
    return o;
  }

  // The JSON of a 200 answer, kept as `command_`.
  json command(const std::string& answer) {
    const json got = ok(answer);
    if (got.is_object()) command_ = got;
    return got;
  }
  // Starts `name` on the held draft under `operation`.
  std::string start(const std::string& draft, const std::string& name,
                    const std::string& operation = "op1", std::int64_t revision = 0,
                    const std::string& fingerprint = "") {
    return post("/api/commands/" + draft, json{{"name", name},
                                               {"operation", operation},
                                               {"fingerprint", fingerprint},
                                               {"revision", revision}}
                                              .dump());
  }
  // A step of the invocation `command_` built on it.
  std::string step(json body) {
    body["serial"] = command_["serial"];
    if (command_.contains("draft")) body["revision"] = command_["draft"]["revision"];
    const std::string got = post("/api/command/" + invocation(), body.dump());
    if (got.starts_with("200 ")) command_ = json::parse(got.substr(4));
    return got;
  }
  // Answers the mounted button question with `button`.
  std::string press(const std::string& button) {
    return step({{"action", "answer"},
                 {"answer", {{"id", command_["entry"]["question"]["id"]}, {"button", button}}}});
  }
  std::string invocation() const { return command_["invocation"]; }

  // A stored customer held idle.
  std::string customer(const std::string& no = "C1") {
    if (no != "C1") {
      EXPECT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text(no)}}));
    }
    return open("CUSTOMER", R"([")" + no + R"("])");
  }

  script script_ = [](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
    return work::Result{};
  };
  std::shared_ptr<engine::enginetest::ScriptedCommand> a_;
  std::shared_ptr<engine::enginetest::ScriptedCommand> b_;
  std::shared_ptr<engine::enginetest::RecordingSaveHooks> save_hooks_ =
      std::make_shared<engine::enginetest::RecordingSaveHooks>();
  std::shared_ptr<commandListFake> listed_ = std::make_shared<commandListFake>();
  json command_;
};

}  // namespace tessaly::web::webtest

#endif  // TESSALY_WEB_COMMAND_TESTING_H_
