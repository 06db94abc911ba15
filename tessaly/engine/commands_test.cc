/*
 * Tests that registered commands are listed in byte order and that the stored result of a finished
 * one can be recovered only under matching conditions. Register rebuilds the engine with scripted
 * commands that all answer "closed". The recovery test runs order.close once as ann, then asks for
 * its result with the user or parts of the identity changed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/durable.h"

namespace tessaly::engine {
namespace {

using enginetest::ScriptedCommand;

class CommandsTest : public enginetest::DurableTest {
 protected:
  void Register(std::vector<std::string> names) {
    std::vector<std::shared_ptr<const work::Command>> commands;
    for (std::string& name : names) {
      commands.push_back(std::make_shared<ScriptedCommand>(
          std::move(name), [](const Context&, work::Unit&, const work::Request&) {
            return Result<work::Result>(work::Result{.Message = "closed"});
          }));
    }
    // The options are replaced, not extended, so a second call drops the commands of the first and
    // an empty list leaves none.
    builder_.options = {WithCommands(std::move(commands))};
    Rebuild();
  }
};

TEST_F(CommandsTest, NamesInByteOrder) {
  // Upper-case B is 0x42 and lower-case a is 0x61, so B.upper comes first; the second registration
  // shows that input order does not matter.
  Register({"b.two", "a.one", "B.upper", "c.three"});
  EXPECT_EQ(engine().CommandNames(),
            (std::vector<std::string>{"B.upper", "a.one", "b.two", "c.three"}));
  Register({"c.three", "B.upper", "b.two", "a.one"});
  EXPECT_EQ(engine().CommandNames(),
            (std::vector<std::string>{"B.upper", "a.one", "b.two", "c.three"}));
  Register({});
  EXPECT_TRUE(engine().CommandNames().empty());
}

TEST_F(CommandsTest, RecoverCommand) {
  Register({"order.close", "order.open"});
  const work::Request request{.Op = {.Principal = "ann", .Command = "order.close", .ID = "op-1"},
                              .Entity = "ORDER",
                              .Revision = 1};
  ASSERT_TRUE(engine().Command(ctx_, SessionOf(), request));
  // The business date goes into the fingerprint, so it is taken from the same kind of session that
  // ran the command.
  const std::string fp = work::RequestFingerprint(request, SessionOf().BusinessDate);

  struct testCase {
    std::string name;
    std::string user;
    work::OperationID op;
    std::string want;  // empty: the stored result
  };
  const work::OperationID done{.Principal = "ann", .Command = "order.close", .ID = "op-1"};
  auto with = [&](auto change) {
    work::OperationID op = done;
    change(op);
    return op;
  };
  // Asking as bob for ann's operation fails the input check, while bob's own identity with the
  // same ID passes it and finds nothing stored: operations are kept per principal and per command.
  const std::vector<testCase> cases = {
      {"no fingerprint", "ann", done, ""},
      {"its fingerprint", "ann", with([&](work::OperationID& o) { o.Fingerprint = fp; }), ""},
      {"another fingerprint", "ann", with([](work::OperationID& o) { o.Fingerprint = "x"; }),
       "store: operation identity reused with different request"},
      {"another principal", "bob", done, "engine: invalid input"},
      {"another principal's identity", "bob",
       with([](work::OperationID& o) { o.Principal = "bob"; }), "store: record not found"},
      {"empty identifier", "ann", with([](work::OperationID& o) { o.ID.clear(); }),
       "engine: invalid input"},
      {"unregistered command", "ann", with([](work::OperationID& o) { o.Command = "nope"; }),
       "engine: invalid input"},
      {"never completed", "ann", with([](work::OperationID& o) { o.ID = "op-2"; }),
       "store: record not found"},
      {"another command", "ann", with([](work::OperationID& o) { o.Command = "order.open"; }),
       "store: record not found"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Result<work::Result> got = engine().RecoverCommand(ctx_, enginetest::User(tc.user), tc.op);
    if (tc.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Message, "closed");
      EXPECT_EQ(got->Outcome, "done");
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(tc.want)) << got.error().message();
    }
  }

  // The right is withdrawn after the result was stored, so this shows that recovery checks it
  // anew.
  builder_.authorizer->Deny("ann", "command", "ORDER", "");
  Result<work::Result> lost = engine().RecoverCommand(ctx_, enginetest::User("ann"), done);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "engine: not allowed: command ORDER");
}

}  // namespace
}  // namespace tessaly::engine
