/*
 * Drives the engine's command path end to end against an in-memory store, with scripted command
 * bodies standing in for real ones. A test usually installs its body through Run, sends a request
 * through command, then checks three things: the returned CommandExecution, the body's run
 * counters and what the store holds. The stored completion ties these together, since a finished
 * operation leaves a JSON record under its operation key and a later request with that identity is
 * answered from it or refused. The same request() therefore means "the same operation again", and
 * a test that needs a fresh run changes the ID or installs the command anew. The tests named
 * Decode and Completion skip the engine and check the encoding of that record alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/units.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/memstore/memstore.h"

namespace tessaly::engine {
namespace {

using enginetest::ScriptedCommand;

// Dereferences the result unchecked, so it is only for literals that NewText accepts.
value::Value text(std::string_view s) { return *value::NewText(s); }

using bodyFunc =
    std::function<Result<work::Result>(const Context&, work::Unit&, const work::Request&)>;

// The raise of the independent sub-operation `name` of `parent` with a
// request of revision `revision` that names it.
Error independent(const work::Request& parent, work::Unit& unit, std::string name, bodyFunc save,
                  std::int64_t revision = 0) {
  // The name is copied into Args here, before the move into .Name further down leaves it empty.
  work::Request child{.Args = {{"name", name}}, .Revision = revision};
  // The fingerprint is taken over the child with the parent's Op and Answers filled in, while the
  // child itself is raised without them. The engine compares this fingerprint with its own, and a
  // value that differs ends the command with the operation reuse error, as the "a wrong
  // fingerprint" case of IndependentLimits shows.
  work::Request hashed = child;
  hashed.Op = parent.Op;
  hashed.Answers = parent.Answers;
  return MakeError(work::IndependentRequired{
      .Name = std::move(name),
      .Fingerprint = work::RequestFingerprint(hashed, unit.BusinessDate()),
      .Request = std::move(child),
      .Save = std::move(save)});
}

// Inserts the customer `no` through the unit, with an audit entry and an
// outbox message.
Status writeSomething(const Context& ctx, work::Unit& unit, std::string no) {
  // One row in each of three places, so a test can tell whether a unit was kept or dropped as a
  // whole. The first failing write returns at once and skips the rest.
  TY_TRY(unit.W().Insert(ctx, "CUSTOMER", {{"CUSTNO", text(no)}, {"NAME", text("n")}}));
  TY_TRY(unit.Audit(ctx, {.Action = "made", .Affected = {}, .Details = {}, .Related = {}}));
  return unit.Outbox(ctx, {.Kind = "mail", .Key = no, .Payload = {}});
}

// Fixture for one command, "order.close", run by the principal "ann" on entity ORDER. Tests
// compare counters on bed_.db, while the helpers below that read or seed completions go to
// bed_.inner directly.
class RunnerTest : public enginetest::DurableTest {
 protected:
  // Registers the commands and builds the bed anew.
  void Register(std::vector<std::shared_ptr<const work::Command>> commands, bool locks = true) {
    // The options are replaced, not extended, so only the commands given here are known to the new
    // engine. Rebuild has to come second because it builds from them.
    builder_.options = {WithCommands(std::move(commands))};
    Rebuild(locks);
  }
  // Installs one scripted "order.close" and hands it back, so the test can read its prepared and
  // executed counts. An empty execute function gives a command that ends as "done". Calling it
  // again in a loop starts the next case with an empty store and free operation identities.
  std::shared_ptr<ScriptedCommand> Run(ScriptedCommand::ExecuteFunc execute,
                                       ScriptedCommand::PrepareFunc prepare = {}) {
    auto command =
        std::make_shared<ScriptedCommand>("order.close", std::move(execute), std::move(prepare));
    Register({command});
    return command;
  }

  // Each call builds equal fields, so two requests with the same id have the same fingerprint and
  // count as one operation. Tests vary a single field to get a reuse, or the id to get a new
  // operation.
  static work::Request request(std::string id = "op-1") {
    return {.Op = {.Principal = "ann", .Command = "order.close", .ID = std::move(id)},
            .Entity = "ORDER",
            .Args = {{"a", "1"}},
            .Revision = 1};
  }
  // Runs under ctx_ unless a context is given, which the report test uses to run inside a report's
  // admission.
  Result<CommandExecution> command(const work::Request& r, const Context* ctx = nullptr) {
    return engine().Command(ctx != nullptr ? *ctx : ctx_, SessionOf(), r);
  }
  bool stored(std::string_view no) { return bed_.Get("CUSTOMER", {text(no)}).has_value(); }
  // The raw stored bytes for a key, or an error when nothing was completed under it. The bytes are
  // held in the result before the rollback ends the read transaction.
  Result<std::string> completion(const store::OperationKey& key) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                        bed_.inner->Begin(ctx_, store::TxMode::ReadSnapshot, {}));
    // The reference cast throws std::bad_cast if the transaction has no operation records, so a
    // wrong store shows up here and not as a missing completion.
    Result<std::string> bytes = dynamic_cast<store::EffectsTx&>(*tx).ReadOperation(ctx_, key);
    (void)tx->Rollback();
    return bytes;
  }
  // Marks an operation as completed without running a command. The claim comes before the
  // completion within one write transaction. The ASSERT macros need a void function and leave only
  // this helper, so the calling test goes on after a failure here.
  void completeDirect(const store::OperationKey& key) {
    Result<std::unique_ptr<store::Tx>> tx =
        bed_.inner->Begin(ctx_, store::TxMode::Write, {.Actor = key.Principal, .Now = {}});
    ASSERT_TRUE(tx);
    auto& effects = dynamic_cast<store::EffectsTx&>(**tx);
    ASSERT_TRUE(effects.ClaimOperation(ctx_, key, "fp"));
    ASSERT_TRUE(effects.CompleteOperation(ctx_, key, "{}"));
    ASSERT_TRUE((*tx)->Commit());
  }
  store::memstore::FaultInjector& faults() {
    return dynamic_cast<store::memstore::FaultInjector&>(*bed_.inner);
  }
};

TEST_F(RunnerTest, CompletedOperationReplaysItsStoredResult) {
  int runs = 0;
  auto cmd =
      Run([&](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
        // The counter goes into both the customer number and the message, so a second run would
        // show as "run 2" and as a row C2.
        TY_TRY(writeSomething(ctx, unit, "C" + std::to_string(++runs)));
        return work::Result{.Message = "run " + std::to_string(runs)};
      });
  Result<CommandExecution> first = command(request());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Result.Outcome, "done");
  EXPECT_EQ(first->Result.Message, "run 1");
  Result<CommandExecution> again = command(request());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result.Message, "run 1");
  // A replay skips preparation as well as execution: both counts stay at 1 after two calls.
  EXPECT_EQ(cmd->prepared, 1);
  EXPECT_EQ(cmd->executed, 1);
  EXPECT_TRUE(stored("C1"));
  EXPECT_EQ(bed_.db->audit.size(), 1u);
  EXPECT_EQ(bed_.db->outbox.size(), 1u);

  // The stored completion, byte for byte.
  const std::string fp = work::RequestFingerprint(request(), SessionOf().BusinessDate);
  // The empty name addresses the root operation; a sub-operation is stored under the same Op with
  // its own name.
  Result<std::string> bytes = completion(operationKey(request().Op, ""));
  ASSERT_TRUE(bytes) << bytes.error().message();
  // For a root operation both fingerprints are the same value. An unset OwnerVersion is left out,
  // while empty Navigation, Created, Replacements and Data are written as null.
  EXPECT_EQ(*bytes, R"({"Format":1,"Entity":"ORDER","Fingerprint":")" + fp +
                        R"(","ParentFingerprint":")" + fp +
                        R"(","Result":{"Outcome":"done","Message":"run 1","Navigation":null,)"
                        R"("Created":null,"Replacements":null,"Data":null}})");

  // Another request under the identity, with and without its fingerprint.
  work::Request changed = request();
  // One changed argument is enough to change the fingerprint. Here the request carries none of its
  // own, so the engine finds the mismatch against the stored completion.
  changed.Args["a"] = "2";
  Result<CommandExecution> reused = command(changed);
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Is(store::ErrOperationReuse));
  // Now the request claims the old fingerprint while its arguments are the new ones. That
  // contradiction is visible in the request alone, so it is refused with no transaction begun,
  // which the begun counter confirms.
  changed.Op.Fingerprint = fp;
  const int begun = bed_.db->begun;
  reused = command(changed);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().message(), "store: operation identity reused with different request");
  EXPECT_EQ(bed_.db->begun, begun);
  EXPECT_EQ(cmd->executed, 1);
}

TEST_F(RunnerTest, StoredCompletionGolden) {
  Run([](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
    return work::Result{
        .OwnerVersion = 3,
        .Outcome = "done",
        .Message = "m<",
        .Navigation = work::Ref{.Entity = "ORDER", .ID = record::ID{text("A1")}},
        .Created = {{.Entity = "LINE", .ID = record::ID{text("A1"), value::NewInteger(1)}}},
        .Replacements = {{.Original = {.Entity = "ORDER", .ID = std::nullopt},
                          .Replacement = {.Entity = "ORDER", .ID = record::ID{text("A1")}}}},
        .Data = {{"k", "v"}, {"a", "&"}}};
  });
  ASSERT_TRUE(command(request()));
  const std::string fp = work::RequestFingerprint(request(), SessionOf().BusinessDate);
  const std::string a1 = R"({"Entity":"ORDER","ID":[{"kind":"text","value":"A1"}]})";
  Result<std::string> bytes = completion(operationKey(request().Op, ""));
  ASSERT_TRUE(bytes);
  // Completions already stored must stay readable, so a change in field order, escaping or null
  // handling fails here. Integer IDs are written as strings with their kind, "1" with "integer",
  // and a missing ID as null.
  EXPECT_EQ(*bytes,
            R"({"Format":1,"Entity":"ORDER","Fingerprint":")" + fp + R"(","ParentFingerprint":")" +
                fp + R"(","Result":{"OwnerVersion":3,"Outcome":"done","Message":"m\u003c",)" +
                R"("Navigation":)" + a1 +
                R"(,"Created":[{"Entity":"LINE","ID":[{"kind":"text","value":"A1"},)" +
                R"({"kind":"integer","value":"1"}]}],"Replacements":[{"Original":{"Entity":)" +
                R"("ORDER","ID":null},"Replacement":)" + a1 +
                R"(}],"Data":{"a":"\u0026","k":"v"}}})");
  Result<storedCommandResult> read = decodeCommandResult(*bytes);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Result.OwnerVersion, 3);
  EXPECT_EQ(read->Result.Data.at("a"), "&");
}

TEST_F(RunnerTest, OutcomesThatStoreNothing) {
  struct testCase {
    std::string name;
    bodyFunc body;
    std::string want;  // the outcome, or the error
  };
  // The first case is the contrast: an empty outcome turns into "done" and keeps its writes. In
  // the others the body writes the same customer, audit entry and message, and none of them may
  // remain.
  const std::vector<testCase> cases = {
      {"empty outcome is done",
       [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
         TY_TRY(writeSomething(ctx, unit, "C1"));
         return work::Result{};
       },
       "done"},
      {"cancelled outcome",
       [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
         TY_TRY(writeSomething(ctx, unit, "C1"));
         return work::Result{.Outcome = "cancelled", .Message = "kept"};
       },
       "cancelled"},
      {"an outcome of its own",
       [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
         TY_TRY(writeSomething(ctx, unit, "C1"));
         // Only "done" completes an operation. Any other name is passed to the caller as it is,
         // but the writes and the completion are dropped.
         return work::Result{.Outcome = "later"};
       },
       "later"},
      {"wrapped ErrCancelled",
       [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
         TY_TRY(writeSomething(ctx, unit, "C1"));
         // The cancellation is recognised through the wrapping, so the caller gets a "cancelled"
         // result and not an error.
         return std::unexpected(Errorf("closing: {}", work::ErrCancelled));
       },
       "cancelled"},
      {"a failure the body ignored",
       [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
         TY_TRY(writeSomething(ctx, unit, "C1"));
         (void)unit.W().Insert(ctx, "NOPE", {});
         // The body reports success, yet the run ends with the insert's error: dropping a failed
         // write's status does not let the unit commit.
         return work::Result{};
       },
       "store: unknown entity, field, statement or sequence: entity NOPE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Reinstalling the command gives each case its own empty store, which the counts of 1 and 0
    // below depend on.
    Run(tc.body);
    Result<CommandExecution> got = command(request());
    // Puts a result's outcome and an error's message into one string, so both kinds of case share
    // the want field.
    const std::string outcome = got ? got->Result.Outcome : got.error().message();
    EXPECT_EQ(outcome, tc.want);
    const bool done = tc.want == "done";
    EXPECT_EQ(stored("C1"), done);
    EXPECT_EQ(bed_.db->audit.size(), done ? 1u : 0u);
    EXPECT_EQ(bed_.db->outbox.size(), done ? 1u : 0u);
    EXPECT_EQ(completion(operationKey(request().Op, "")).has_value(), done);
    if (!done) {
      // Nothing completed: the identity takes another request.
      work::Request changed = request();
      changed.Args["a"] = "2";
      Result<CommandExecution> again = command(changed);
      // The second attempt may fail for the body's own reason, as in the ignored failure case.
      // Only the reuse error would mean that the first attempt had left its identity behind.
      EXPECT_FALSE(!again && again.error().Is(store::ErrOperationReuse));
    }
    if (got && tc.want == "cancelled" && tc.name == "wrapped ErrCancelled") {
      // The wrapping text "closing:" must not reach the caller as a message.
      EXPECT_TRUE(got->Result.Message.empty());
    }
    if (got && tc.name == "cancelled outcome") {
      EXPECT_EQ(got->Result.Message, "kept");
    }
  }
}

TEST_F(RunnerTest, RefusalsBeforeAnyPass) {
  auto cmd = Run({});
  struct testCase {
    std::string name;
    std::function<void(work::Request&, app::Session&)> change;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"foreign principal", [](work::Request& r, app::Session&) { r.Op.Principal = "bob"; },
       "engine: invalid input: operation identity"},
      {"no principal",
       [](work::Request& r, app::Session& s) {
         // Both sides are cleared so that they match. The refusal then comes from the empty
         // principal and not from a difference between request and session, which the case before
         // covers.
         r.Op.Principal.clear();
         s.Principal.user_id.clear();
       },
       "engine: invalid input: operation identity"},
      {"empty identifier", [](work::Request& r, app::Session&) { r.Op.ID.clear(); },
       "engine: invalid input: operation identity"},
      {"negative revision", [](work::Request& r, app::Session&) { r.Revision = -1; },
       "engine: invalid input: operation identity"},
      {"null business date",
       [](work::Request&, app::Session& s) { s.BusinessDate = value::Null(value::Date); },
       "engine: invalid input: business date required"},
      {"business date of another kind",
       [](work::Request&, app::Session& s) { s.BusinessDate = text("2024-03-05"); },
       "engine: invalid input: business date required"},
      {"answer without decision",
       [](work::Request& r, app::Session&) { r.Answers = {{.Button = "ok"}}; },
       "engine: invalid input: answer identity"},
      {"two answers to one decision",
       [](work::Request& r, app::Session&) {
         r.Answers = {{.DecisionID = "q", .Button = "a"}, {.DecisionID = "q", .Button = "b"}};
       },
       "engine: invalid input: answer identity"},
      {"unregistered command", [](work::Request& r, app::Session&) { r.Op.Command = "nope"; },
       "store: unknown entity, field, statement or sequence: command"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    work::Request r = request();
    app::Session s = SessionOf();
    tc.change(r, s);
    // The begun counter is taken before each call and must not move: these refusals happen before
    // the store is touched.
    const int begun = bed_.db->begun;
    Result<CommandExecution> got = engine().Command(ctx_, s, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
    EXPECT_EQ(bed_.db->begun, begun);
  }
  // Two answers with one decision ID in different scopes are two answers.
  work::Request scoped = request();
  // The refused requests completed nothing, so op-1 is still free and this run is the one
  // execution counted at the end.
  scoped.Answers = {{.Scope = "", .DecisionID = "q"}, {.Scope = "sub", .DecisionID = "q"}};
  EXPECT_TRUE(command(scoped));

  builder_.authorizer->Deny("ann", "command", "ORDER", "");
  // A new ID keeps this from being a replay of op-1, which has completed by now. The body is not
  // reached.
  Result<CommandExecution> denied = command(request("op-2"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "engine: not allowed: command ORDER");
  EXPECT_EQ(cmd->executed, 1);
}

TEST_F(RunnerTest, StaleRecordIsAConflict) {
  Run({});
  Result<record::Record> order = bed_.Insert("ORDER", {{"ORDNO", text("A1")}});
  ASSERT_TRUE(order);
  work::Request r = request();
  r.Record = *order;
  // The inserted row has version 1, so a request that saw version 0 is stale. The conflict reports
  // both numbers and who made the last change.
  r.Record->Version = 0;
  Result<CommandExecution> got = command(r);
  ASSERT_FALSE(got);
  const record::Conflict* conflict = got.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr) << got.error().message();
  EXPECT_EQ(conflict->Expected, 0);
  EXPECT_EQ(conflict->Found, 1);
  EXPECT_EQ(conflict->ChangedBy, "setup");

  // The record now belongs to CUSTOMER while the request still names ORDER. That is bad input, not
  // a conflict.
  r.Record->Entity = "CUSTOMER";
  EXPECT_TRUE(command(r).error().Is(ErrInput));
}

TEST_F(RunnerTest, PreparedQuestions) {
  const work::Decision first{.ID = "q1", .Buttons = {{.ID = "ok"}}, .Facts = "f"};
  const work::Decision second{.ID = "q2", .Buttons = {{.ID = "ok"}}};
  // Preparation returns both questions each time, whatever has been answered. Picking the first
  // one still open is the engine's part.
  auto cmd = Run({}, [&](const Context&, store::Reader&, const work::Request&) {
    return Result<std::vector<work::Decision>>(std::vector{first, second});
  });
  work::Request r = request();
  // A revision other than the default of request() shows that the question carries the request's
  // own revision back to the caller.
  r.Revision = 7;
  Result<CommandExecution> asked = command(r);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->Result.Outcome, "decision_required");
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "q1");
  EXPECT_EQ(asked->Scope, "");
  EXPECT_EQ(asked->Revision, 7);

  // The answer repeats the question's facts and revision, 7 here, along with its ID and button.
  r.Answers.push_back({.DecisionID = "q1", .Button = "ok", .Facts = "f", .Revision = 7});
  asked = command(r);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "q2");
  // The body does not run while a question is open, even though the first one has been answered.
  EXPECT_EQ(cmd->executed, 0);

  r.Answers.push_back({.DecisionID = "q2", .Button = "ok", .Revision = 7});
  Result<CommandExecution> done = command(r);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Result.Outcome, "done");
  EXPECT_EQ(cmd->executed, 1);

  // Answers are not part of the request: more of them replay the result.
  r.Answers.push_back({.DecisionID = "q3", .Button = "x"});
  EXPECT_EQ(command(r)->Result.Outcome, "done");
  EXPECT_EQ(cmd->executed, 1);
  // Four calls but three preparations: asking q1, asking q2 and the run itself. The fourth call is
  // a replay and prepares nothing.
  EXPECT_EQ(cmd->prepared, 3);
}

TEST_F(RunnerTest, RetriesOverTheWholeRun) {
  auto cmd = Run({});
  // One retry in the claim and one at commit make two failures in different passes, and the run
  // still succeeds. The body runs twice, since the failed commit throws its first run away.
  bed_.db->claim_retries = 1;  // the replay pass
  faults().FailWithRetry(1);   // the execution pass's commit
  Result<CommandExecution> got = command(request());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(cmd->executed, 2);

  // Two claim failures and one failed commit make three, which is too many. Allowances counted per
  // pass would have let this through, so the limit is shared by the whole run. The count goes from
  // 2 to 3 because the body ran once before the last failure.
  bed_.db->claim_retries = 2;
  faults().FailWithRetry(1);
  got = command(request("op-2"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(store::ErrRetry));
  EXPECT_EQ(cmd->executed, 3);
}

TEST_F(RunnerTest, IndependentSubOperationRestartsTheRoot) {
  int subs = 0;
  bodyFunc sub = [&](const Context& ctx, work::Unit& unit,
                     const work::Request&) -> Result<work::Result> {
    ++subs;
    TY_TRY(writeSomething(ctx, unit, "S1"));
    return work::Result{.Message = "sub done"};
  };
  auto cmd = Run(
      [&](const Context& ctx, work::Unit& unit, const work::Request& r) -> Result<work::Result> {
        // On the first pass there is no result for "sub", so the root raises it and ends. The
        // engine runs the sub-operation and starts the root again, and this call then returns the
        // stored result.
        TY_ASSIGN_OR_RETURN(std::optional<work::Result> got, unit.Independent(ctx, "sub"));
        if (!got) return std::unexpected(independent(r, unit, "sub", sub));
        return work::Result{.Message = "root after " + got->Message};
      });
  Result<CommandExecution> got = command(request());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Result.Message, "root after sub done");
  EXPECT_EQ(subs, 1);
  // The root body runs twice and the sub body once. Code placed before the Independent call in a
  // root body is therefore executed again on the restart.
  EXPECT_EQ(cmd->executed, 2);
  EXPECT_TRUE(stored("S1"));
  Result<std::string> bytes = completion(operationKey(request().Op, "sub"));
  ASSERT_TRUE(bytes);
  Result<storedCommandResult> sub_stored = decodeCommandResult(*bytes);
  ASSERT_TRUE(sub_stored);
  // The sub-operation's completion records the fingerprint of the root request, which links it to
  // the request it was run for.
  EXPECT_EQ(sub_stored->ParentFingerprint,
            work::RequestFingerprint(request(), SessionOf().BusinessDate));
}

TEST_F(RunnerTest, IndependentLimits) {
  bodyFunc done = [](const Context&, work::Unit&, const work::Request&) {
    return Result<work::Result>(work::Result{});
  };
  // Raises the next level, named after its own level, without asking
  // whether it ran.
  std::function<bodyFunc(int)> deeper = [&](int level) -> bodyFunc {
    return [&, level](const Context&, work::Unit& unit,
                      const work::Request& r) -> Result<work::Result> {
      return std::unexpected(independent(r, unit, "L" + std::to_string(level), deeper(level + 1)));
    };
  };
  struct testCase {
    std::string name;
    bodyFunc root;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"root never asks",
       [&](const Context&, work::Unit& unit, const work::Request& r) -> Result<work::Result> {
         // Raised on each pass without a call to unit.Independent, so the restarts never make
         // progress and a limit has to end them.
         return std::unexpected(independent(r, unit, "sub", done));
       },
       "engine: the record is not in that state: command restart limit"},
      {"sub-operation never asks",
       [&](const Context&, work::Unit& unit, const work::Request& r) -> Result<work::Result> {
         // The body is copied into the raised error because it runs after this root body has
         // returned. It refers only to the test's own variables, which are still alive then.
         bodyFunc sub = [&](const Context&, work::Unit& u,
                            const work::Request& sr) -> Result<work::Result> {
           return std::unexpected(independent(sr, u, "nested", done));
         };
         return std::unexpected(independent(r, unit, "sub", sub));
       },
       "engine: the record is not in that state: independent save restart limit"},
      {"a name repeated",
       [&](const Context&, work::Unit& unit, const work::Request& r) -> Result<work::Result> {
         bodyFunc sub = [&](const Context&, work::Unit& u,
                            const work::Request& sr) -> Result<work::Result> {
           // "sub" raises "sub" from within itself, so the name is already on the chain of open
           // operations and is refused as a cycle.
           return std::unexpected(independent(sr, u, "sub", done));
         };
         return std::unexpected(independent(r, unit, "sub", sub));
       },
       "engine: the record is not in that state: cyclic independent save"},
      {"the 33rd level", deeper(1),
       "engine: the record is not in that state: cyclic independent save"},
      {"a wrong fingerprint",
       [&](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
         return std::unexpected(MakeError(work::IndependentRequired{
             .Name = "sub", .Fingerprint = "x", .Request = {}, .Save = done}));
       },
       "store: operation identity reused with different request"},
      {"no body",
       [&](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
         // The fingerprint is as wrong as in the case before, but the error is about the input:
         // the missing body is noticed first.
         return std::unexpected(MakeError(work::IndependentRequired{
             .Name = "sub", .Fingerprint = "x", .Request = {}, .Save = {}}));
       },
       "engine: invalid input: invalid independent save"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Run(tc.root);
    Result<CommandExecution> got = command(request());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
  }
}

TEST_F(RunnerTest, QuestionOfASubOperationIsScoped) {
  bodyFunc sub = [](const Context& ctx, work::Unit& unit,
                    const work::Request&) -> Result<work::Result> {
    TY_TRY(unit.Require(ctx, {.ID = "confirm", .Buttons = {{.ID = "ok"}}}));
    return work::Result{};
  };
  Run([&](const Context& ctx, work::Unit& unit, const work::Request& r) -> Result<work::Result> {
    TY_ASSIGN_OR_RETURN(std::optional<work::Result> got, unit.Independent(ctx, "sub"));
    // Revision 5 for the child, where the root request has 1, shows which of the two a question
    // from the sub-operation reports.
    if (!got) return std::unexpected(independent(r, unit, "sub", sub, 5));
    return work::Result{};
  });
  work::Request r = request();
  Result<CommandExecution> asked = command(r);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->Result.Outcome, "decision_required");
  EXPECT_EQ(asked->Decision->ID, "confirm");
  EXPECT_EQ(asked->Scope, "sub");
  EXPECT_EQ(asked->Revision, 5);

  // The answer has to carry the scope "sub" that came with the question. The same decision ID
  // under the root's empty scope would be a different answer.
  r.Answers.push_back({.Scope = "sub", .DecisionID = "confirm", .Button = "ok", .Revision = 5});
  Result<CommandExecution> done = command(r);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Result.Outcome, "done");
}

TEST(DecodeCommandResultTest, Refusals) {
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"{", "engine: invalid command completion: json: "},
      {R"({"Format":2,"Fingerprint":"f","Result":{"Outcome":"done"}})",
       "engine: invalid command completion format"},
      {R"({"Format":1,"Result":{"Outcome":"done"}})", "engine: invalid command completion format"},
      {R"({"Format":1,"Fingerprint":"f","Result":{"Outcome":"cancelled"}})",
       "engine: invalid command completion format"},
  };
  for (const auto& tc : cases) {
    Result<storedCommandResult> got = decodeCommandResult(tc.bytes);
    ASSERT_FALSE(got) << tc.bytes;
    EXPECT_TRUE(got.error().message().starts_with(tc.want)) << got.error().message();
  }
  // Field names are matched without regard to case, and the unknown field "x" is ignored.
  Result<storedCommandResult> cased =
      decodeCommandResult(R"({"format":1,"FINGERPRINT":"f","result":{"outcome":"done"},"x":1})");
  ASSERT_TRUE(cased) << cased.error().message();
  EXPECT_EQ(cased->Fingerprint, "f");
}

TEST_F(RunnerTest, ReportAdmissionFence) {
  const work::OperationID root{.Principal = "ann", .Command = "tessaly.report.R", .ID = "rep-1"};
  // A context derived from ctx_ that places commands inside the report run named by root. The same
  // command under plain ctx_ takes no fence.
  const Context in_run = withReportAdmission(ctx_, root);
  Run({});
  ASSERT_TRUE(command(request()));
  // The command ran outside a report, so nothing was locked. The single lock counted below thus
  // belongs to op-2 alone.
  EXPECT_TRUE(bed_.db->locked.empty());

  Result<CommandExecution> admitted = command(request("op-2"), &in_run);
  ASSERT_TRUE(admitted) << admitted.error().message();
  ASSERT_EQ(bed_.db->locked.size(), 1u);
  // The fence is a lock on a key of its own: the report's principal and ID, with its command name
  // put behind the admission prefix. It differs from the key of the report's completion.
  EXPECT_EQ(bed_.db->locked[0], (store::OperationKey{.Principal = "ann",
                                                     .Command = "tessaly.report.admission/"
                                                                "tessaly.report.R",
                                                     .ID = "rep-1",
                                                     .Name = ""}));

  // Once the report's own operation is completed, no further command may join it. The bytes stored
  // here are just an empty object, so it is the presence of a completion that seals the report.
  completeDirect(operationKey(root, ""));
  Result<CommandExecution> sealed = command(request("op-3"), &in_run);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "engine: report already sealed");

  // Builds the bed without locks. A command inside a report is then refused rather than run
  // without its fence, while op-5, outside a report, still works.
  Register({std::make_shared<ScriptedCommand>("order.close")}, false);
  Result<CommandExecution> unfenced = command(request("op-4"), &in_run);
  ASSERT_FALSE(unfenced);
  EXPECT_EQ(unfenced.error().message(),
            "engine: the record is not in that state: report admission fence unavailable");
  EXPECT_TRUE(command(request("op-5")));
}

TEST_F(RunnerTest, NestedRunIsRefused) {
  Result<CommandExecution> inner;
  Run([&](const Context& ctx, work::Unit&, const work::Request&) -> Result<work::Result> {
    // The body's own ctx is passed on, and the ID differs from the outer one, so this is neither a
    // separate run nor a replay.
    inner = engine().Command(ctx, SessionOf(), request("op-inner"));
    return work::Result{};
  });
  Result<CommandExecution> got = command(request());
  // The body ignores the inner refusal and returns a plain result, yet the outer command fails
  // with the same message.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "engine: the record is not in that state: nested owning units require "
            "IndependentRequired");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message(), got.error().message());
}

TEST_F(RunnerTest, StoreWithoutDurableOperations) {
  Run({});
  // Wraps the same inner store with durable operations switched off. The engine can still be built
  // on it; the refusal comes only when a command is run.
  enginetest::CountingDB plain(*bed_.inner, false);
  Result<std::unique_ptr<Engine>> e =
      New(&plain, builder_.dictionary, builder_.authorizer, builder_.clock.get(), builder_.options);
  ASSERT_TRUE(e) << e.error().message();
  Result<CommandExecution> got = (*e)->Command(ctx_, SessionOf(), request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "engine: driver does not implement durable commands");
}

// A completion holding a report's rows keeps them after its object as they
// are, not quoted into it; one of the earlier form, the rows quoted inside,
// reads the same; and a damaged one of either form is refused.
TEST(CompletionForm, ReportRowsFollowTheObjectUnquoted) {
  // The rows contain quotes, escaped quotes and "<", which would all change if the text were
  // quoted into the object.
  const std::string rows = R"({"Columns":["NAME"],"Rows":[["a \"b\" <c>"]],"Types":["text"]})";
  const storedCommandResult stored{
      .Format = 1,
      .Entity = "CUSTOMER",
      .Fingerprint = "fp",
      .ParentFingerprint = "fp",
      .Result = {.Outcome = "done",
                 .Data = {{"tessaly.materialized-report", rows}, {"tessaly.report-request", "r"}}}};
  // The input says Format 1, but the encoder writes 2 because the rows go behind the object.
  // Trailing names the Data key they belong to, and that key is missing from Data itself.
  const std::string bytes = *encodeCommandResult(stored);
  EXPECT_TRUE(bytes.starts_with(R"({"Format":2,"Entity":"CUSTOMER","Fingerprint":"fp",)")) << bytes;
  EXPECT_TRUE(bytes.ends_with(R"(,"Data":{"tessaly.report-request":"r"}},)"
                              R"("Trailing":"tessaly.materialized-report"})" +
                              rows))
      << bytes;
  // The rows begin with a brace and a quote, so "Columns" sits two characters into them. As find
  // returns the first match, this also proves that the rows do not appear earlier in the object.
  EXPECT_EQ(bytes.find("Columns"), bytes.size() - rows.size() + 2) << bytes;

  // Writing the struct directly gives the earlier form, with the rows quoted inside Data and
  // Format 1. Both forms must decode to the same Data.
  json::Writer earlier;
  ASSERT_TRUE(stored.WriteJSON(earlier));
  for (const std::string& form : {bytes, earlier.text()}) {
    Result<storedCommandResult> read = decodeCommandResult(form);
    ASSERT_TRUE(read) << read.error().message() << form;
    EXPECT_EQ(read->Format, form == bytes ? 2 : 1);
    EXPECT_EQ(read->Fingerprint, "fp");
    EXPECT_EQ(read->Result.Data, stored.Result.Data) << form;
  }

  const std::string object = bytes.substr(0, bytes.size() - rows.size());
  // The searched text must be present: find would otherwise return npos and replace would throw
  // std::out_of_range.
  const auto swapped = [&](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // In order: cut off inside the Fingerprint key, trailing rows under Format 1, an unknown format,
  // rows that no Trailing names, a Trailing that names a key already in Data, and the earlier form
  // labelled 2 with nothing behind it.
  for (const std::string& damaged : {
           std::string(bytes.substr(0, 40)),
           swapped(bytes, R"("Format":2)", R"("Format":1)"),
           swapped(bytes, R"("Format":2)", R"("Format":3)"),
           swapped(object, R"(,"Trailing":"tessaly.materialized-report")", "") + rows,
           swapped(bytes, R"("Trailing":"tessaly.materialized-report")",
                   R"("Trailing":"tessaly.report-request")"),
           swapped(earlier.text(), R"("Format":1)", R"("Format":2)"),
       }) {
    EXPECT_FALSE(decodeCommandResult(damaged)) << damaged;
  }
}

}  // namespace
}  // namespace tessaly::engine
