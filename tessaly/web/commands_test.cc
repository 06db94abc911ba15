/*
 * Drives the command routes over HTTP and compares status and body as one string, such as "200
 * {...}". The main fixture replaces the application's command states between requests, so a single
 * bed can try many declarations. The tests go from listing, through the refusal of bad
 * declarations and of starts, to replay and recovery of a finished operation. A last fixture
 * leaves the availability hook out to show the fallback list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/web/command_testing.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

const char kKey[] = R"(500 {"error":"Invalid application command key."})";
const char kDeclaration[] = R"(500 {"error":"Invalid application command declaration."})";

class CommandListTest : public webtest::CommandTest {
 protected:
  // The bed with the application's command list and a function window on
  // CUSTOMER's F9.
  void SetUp() override {
    webtest::BedOptions o = options(true);
    o.options.push_back(WithFunctionWindows({FunctionWindow{
        .Entity = "CUSTOMER",
        .Key = "F9",
        .Label = "Window",
        .Module = "export default {};",
        .Load = [](const Context&, const app::Session&, const record::Draft*, bool,
                   std::string_view) -> Result<std::string> { return std::string("{}"); }}}));
    build(std::move(o));
    listed_->states = {{.Key = "F6", .Name = "cmd.a", .Label = "Run A", .Enabled = true},
                       {.Key = "", .Name = "cmd.b", .Label = "Run B", .Enabled = false}};
  }
};

// The three empty lists stand for the three states that have no commands: a record never stored, a
// draft in entry and an open line. Each answers 200, not an error.
TEST_F(CommandListTest, ListsTheCommandsOfAnIdleStoredRecord) {
  const std::string d = customer();
  EXPECT_EQ(get("/api/commands/" + d),
            R"(200 {"commands":[{"name":"cmd.a","label":"Run A","key":"F6","enabled":true},)"
            R"({"name":"cmd.b","label":"Run B","key":"","enabled":false}]})");
  const std::string empty = R"(200 {"commands":[]})";
  EXPECT_EQ(get("/api/commands/" + fresh("CUSTOMER")), empty);
  ASSERT_TRUE(begin(d).starts_with("200 "));
  EXPECT_EQ(get("/api/commands/" + d), empty);
  const std::string o = atRows({"X"});
  ASSERT_TRUE(row(o, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  EXPECT_EQ(get("/api/commands/" + o), empty);
}

TEST_F(CommandListTest, RefusesDeclarationsTheShellCannotOffer) {
  order("A1");
  const std::string c = customer();
  const std::string o = open("ORDER", R"(["A1"])");
  // The name defaults to "cmd.a", so a row with two calls that differ only in key repeats the
  // name. That is why F6 with F7 below is a declaration error although both keys are good.
  const auto one = [](std::string key, std::string name = "cmd.a", std::string label = "A") {
    return app::CommandState{.Key = key, .Name = name, .Label = label, .Enabled = true};
  };
  // F4 and F9 are tried on both drafts because their answer depends on the entity: F4 is refused
  // on ORDER for its notes, F9 on CUSTOMER for its window.
  const struct {
    std::vector<app::CommandState> states;
    std::string draft;
    std::string want;  // empty: listed
  } rows[] = {
      {{one("F4")}, c, ""},
      {{one("F4")}, o, kKey},
      {{one("F12")}, o, ""},
      {{one("F1")}, c, kKey},
      {{one("F2")}, c, kKey},
      {{one("F3")}, c, kKey},
      {{one("F5")}, c, kKey},
      {{one("F10")}, c, kKey},
      {{one("F9")}, c, kKey},
      {{one("F9")}, o, ""},
      {{one("F13")}, c, kKey},
      {{one("F0")}, c, kKey},
      {{one("F01")}, c, kKey},
      {{one("f6")}, c, kKey},
      {{one("Alt+R")}, c, kKey},
      {{one("F6"), one("F6", "cmd.b")}, c, kKey},
      {{one("F6"), one("F7")}, c, kDeclaration},
      {{one("", "cmd.x")}, c, kDeclaration},
      {{one("", "cmd.a", "")}, c, kDeclaration},
  };
  for (const auto& row : rows) {
    listed_->states = row.states;
    const std::string got = get("/api/commands/" + row.draft);
    if (row.want.empty()) {
      EXPECT_TRUE(got.starts_with("200 ")) << row.states.back().Key << " " << got;
    } else {
      EXPECT_EQ(got, row.want) << row.states.back().Key << " " << row.states.back().Name;
    }
  }
  // A start builds the same list, so the bad key is reported before the command is looked up.
  listed_->states = {one("F1")};
  EXPECT_EQ(start(c, "cmd.a"), kKey);
}

TEST_F(CommandListTest, StartsOnlyWhatIsListedAndEnabledOnTheCurrentRevision) {
  const std::string d = customer();
  const std::string unavailable = R"(403 {"error":"This command is not available here."})";
  EXPECT_EQ(start(d, "cmd.b"), unavailable);
  // The draft is at revision 0, so a start for revision 1 is out of date.
  EXPECT_EQ(start(d, "cmd.a", "op1", 1),
            R"(409 {"error":"Save or cancel editing before running this command."})");
  const std::string required =
      R"(400 {"error":"Command, operation ID and revision are required."})";
  // 201 is one byte over the limit. The cases after it are an empty ID, a missing revision and an
  // unknown member beside otherwise complete ones.
  EXPECT_EQ(start(d, "cmd.a", std::string(201, 'x')), required);
  EXPECT_EQ(start(d, "cmd.a", ""), required);
  EXPECT_EQ(post("/api/commands/" + d, R"({"name":"cmd.a","operation":"op1"})"), required);
  EXPECT_EQ(post("/api/commands/" + d, R"({"name":"cmd.a","operation":"op1","revision":0,"x":1})"),
            required);
  // Zero on both counters shows that the refusals came before any execution.
  EXPECT_EQ(a_->executed + b_->executed, 0);

  // A denied command vanishes from the list, and its start gets the same 403 as a disabled one.
  bed_->engine.authorizer->Deny("ann", "command", "CUSTOMER", "");
  EXPECT_EQ(get("/api/commands/" + d), R"(200 {"commands":[]})");
  EXPECT_EQ(start(d, "cmd.a"), unavailable);
}

TEST_F(CommandListTest, ARepeatedStartReplaysAndTheOperationIsRecovered) {
  script_ = [](const Context&, work::Unit&, const work::Request& r) -> Result<work::Result> {
    return work::Result{.Message = r.Entity};
  };
  const std::string d = customer();
  const std::string missing = R"(404 {"error":"That record no longer exists."})";
  EXPECT_EQ(get("/api/operation/cmd.a/op1"), missing);
  // 200 bytes is the longest ID a start accepts.
  const std::string operation(200, 'x');
  command(start(d, "cmd.a", operation));
  const std::string fingerprint = command_["fingerprint"];
  const json result = command_["result"];
  // The same ID and fingerprint are sent again. The equal result and a count still at 1 show that
  // the stored completion answered and the command did not run twice.
  command(start(d, "cmd.a", operation, 0, fingerprint));
  EXPECT_EQ(command_["result"], result);
  EXPECT_EQ(a_->executed, 1);

  const std::string route = "/api/operation/cmd.a/" + operation;
  const json stored = {{"complete", true}, {"result", result}};
  // substr(4) cuts off the status and its space, "200 ", and leaves the JSON. The fingerprint may
  // be left out of a recovery, but one that does not match gives 409.
  EXPECT_EQ(json::parse(get(route).substr(4)), stored);
  EXPECT_EQ(json::parse(get(route + "?fingerprint=" + fingerprint).substr(4)), stored);
  EXPECT_EQ(
      get(route + "?fingerprint=" + std::string(64, '0')),
      R"(409 {"error":"This operation ID belongs to different inputs. Start a new action."})");
  // The command name is part of the operation's identity, so the same ID under cmd.b finds
  // nothing.
  EXPECT_EQ(get("/api/operation/cmd.b/" + operation), missing);
}

class UnlistedCommandTest : public webtest::CommandTest {};

// Without the hook the name doubles as the label, no key is given and each command counts as
// enabled.
TEST_F(UnlistedCommandTest, WithoutTheHookEveryRegisteredCommandIsListed) {
  EXPECT_EQ(get("/api/commands/" + customer()),
            R"(200 {"commands":[{"name":"cmd.a","label":"cmd.a","key":"","enabled":true},)"
            R"({"name":"cmd.b","label":"cmd.b","key":"","enabled":true}]})");
}

}  // namespace
}  // namespace tessaly::web
