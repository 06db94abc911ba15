/*
 * Binds a scripted behaviour to entry hooks and calls the two hooks directly, without an entry
 * runtime in between. The tests check which shortcuts are offered, which rights listing and
 * running ask for, which session the behaviour gets and what it may change in the draft. Script
 * and counters sit in behavior_, and bind() hands the current one to the hooks. A test that
 * replaces behavior_ must therefore bind again, while a change inside the same object is seen at
 * the next call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAre;

// A field-entry behaviour whose shortcut list and shortcut runner are
// scripts; it counts the calls of each and keeps the last session and
// reader.
class ScriptedShortcuts : public enginetest::FieldEntryFake {
 public:
  // The overridden methods are const, which is why the counters and the remembered values below
  // are mutable.
  Result<std::vector<app::Shortcut>> Shortcuts(const Context&, const app::Session& session,
                                               record::Draft&, std::string_view) const override {
    ++listed;
    seen_session = session;
    return offered;
  }
  Result<entry::Result> RunShortcut(const Context&, const app::Session& session,
                                    store::Reader& reader, record::Draft& draft, const entry::Eval&,
                                    std::string_view,
                                    const std::map<std::string, std::string>&) const override {
    ++ran;
    seen_session = session;
    // Kept only to compare its address with the session's own tables.
    seen_reader = &reader;
    // Without a script the draft stays as it is and the run is simply accepted.
    if (run) run(draft);
    entry::Result result;
    result.Accept = true;
    return result;
  }

  std::vector<app::Shortcut> offered{};
  std::function<void(record::Draft&)> run{};
  mutable int listed = 0;
  mutable int ran = 0;
  mutable app::Session seen_session{};
  mutable store::Reader* seen_reader = nullptr;
};

class ShortcutsTest : public enginetest::EngineTest {
 protected:
  // Everything is allowed to begin with, so a refusal in a test comes from the Deny it makes
  // itself.
  ShortcutsTest() { rights().Allow(Any, Any, Any, Any); }

  // The bound session has a principal and nothing else. Whatever more the behaviour sees must have
  // been added at the time of the call.
  void bind() {
    app::Session bound;
    bound.Principal = ann_;
    Peer::bindDraftShortcuts(engine(), hooks_, bound, behavior_);
  }

  Result<std::vector<entry::ShortcutInfo>> offered(const record::Draft& draft) {
    return hooks_.Shortcuts(ctx_, draft, "main", "ORDNO");
  }

  Result<entry::Result> run(record::Draft& draft) {
    return hooks_.RunShortcut(ctx_, draft, entry::Eval{}, "go", {});
  }

  // Base is what makes this a stored record: the access check asks for the edit right because of
  // it, and for the add right without it.
  static record::Draft stored() {
    record::Draft d;
    d.Entity = "ORDER";
    d.Base = record::Record{.Entity = "ORDER", .ID = record::ID{Text("A1")}, .Version = 1};
    d.Values = record::ValueMap{{"ORDNO", Text("A1")}};
    return d;
  }

  static app::Shortcut shortcut(std::string name, app::ShortcutKind kind) {
    return {.Key = "F" + name,
            .Name = name,
            .Label = "Run " + name,
            .Kind = kind,
            .Command = {},
            .ValidateActive = name == "b"};
  }

  std::shared_ptr<ScriptedShortcuts> behavior_ = std::make_shared<ScriptedShortcuts>();
  entry::Hooks hooks_;
};

// The shortcut of kind ShortcutCommand between the two others is left out without an error, and
// the order of the rest is kept.
TEST_F(ShortcutsTest, OffersDraftActionsOnly) {
  behavior_->offered = {shortcut("a", app::ShortcutKind::DraftAction),
                        shortcut("cmd", app::ShortcutKind::ShortcutCommand),
                        shortcut("b", app::ShortcutKind::DraftAction)};
  bind();
  Result<std::vector<entry::ShortcutInfo>> got = offered(stored());
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> json;
  // Comparing the JSON also shows that validate_active is written only when it is true.
  for (const entry::ShortcutInfo& info : *got) json.push_back(info.ToJSON());
  EXPECT_THAT(json,
              ElementsAre(R"({"name":"a","label":"Run a","key":"Fa"})",
                          R"({"name":"b","label":"Run b","key":"Fb","validate_active":true})"));
}

TEST_F(ShortcutsTest, RefusesUnknownKinds) {
  // The values on either side of the known kinds. The good shortcut in front shows that one
  // unknown kind refuses the whole list.
  for (std::uint8_t kind : {0, 3}) {
    SCOPED_TRACE(kind);
    behavior_->offered = {shortcut("a", app::ShortcutKind::DraftAction),
                          shortcut("x", static_cast<app::ShortcutKind>(kind))};
    bind();
    Result<std::vector<entry::ShortcutInfo>> got = offered(stored());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrInput));
    EXPECT_EQ(got.error().message(), "engine: invalid input: unknown entry shortcut kind");
  }
}

// Each case goes through listing and running, which share one access check and so have to give the
// same outcome.
TEST_F(ShortcutsTest, Access) {
  struct testCase {
    std::string name;
    record::Draft draft;
    std::string deny;  // the action refused on ORDER, or empty
    std::string want;
    std::string last;  // the last right asked, after the view check
  };
  record::Draft fresh;
  fresh.Entity = "ORDER";
  fresh.Values = record::ValueMap{{"ORDNO", Text("A1")}};
  // The temporary draft passes even with "edit" denied, and its empty `last` says that no right
  // was asked. In the last case the view check fails first, so neither edit nor add is asked.
  const std::vector<testCase> cases = {
      {.name = "a temporary draft passes unasked",
       .draft = record::NewTemporaryDraft("period", "s1", {{"FROM", Text("x")}}),
       .deny = "edit",
       .want = "",
       .last = ""},
      {.name = "a stored draft needs its view and the edit right",
       .draft = stored(),
       .deny = "",
       .want = "",
       .last = "edit ORDER"},
      {.name = "a stored draft without the edit right",
       .draft = stored(),
       .deny = "edit",
       .want = "engine: not allowed: edit ORDER",
       .last = "edit ORDER"},
      {.name = "a new draft needs the add right",
       .draft = fresh,
       .deny = "add",
       .want = "engine: not allowed: add ORDER",
       .last = "add ORDER"},
      {.name = "a draft the user may not view",
       .draft = stored(),
       .deny = "view",
       .want = "engine: not allowed: view ORDER",
       .last = "view ORDER"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Takes away the denial of the case before; the general permission goes with it and has to be
    // given again.
    rights().Clear();
    rights().Allow(Any, Any, Any, Any);
    if (!tc.deny.empty()) rights().Deny("ann", tc.deny, "ORDER", "");
    // A new object starts its counters at zero. It is put in place before bind(), as the hooks
    // keep the behaviour they were bound with.
    behavior_ = std::make_shared<ScriptedShortcuts>();
    behavior_->offered = {shortcut("go", app::ShortcutKind::DraftAction)};
    hooks_ = {};
    bind();

    Result<std::vector<entry::ShortcutInfo>> list = offered(tc.draft);
    EXPECT_EQ(list ? std::string() : list.error().message(), tc.want);
    // Read before run(), which asks for the rights again and would add to the list.
    const std::vector<std::string> asked = rights().Asked();
    EXPECT_EQ(asked.empty() ? "" : asked.back(), tc.last);
    // run() needs a draft it can change, while the case in the table is const.
    record::Draft draft = tc.draft;
    Result<entry::Result> ran = run(draft);
    EXPECT_EQ(ran ? std::string() : ran.error().message(), tc.want);
    // A refused access must stop before the behaviour is called: it may neither list nor run.
    const int want_calls = tc.want.empty() ? 1 : 0;
    EXPECT_EQ(behavior_->listed, want_calls);
    EXPECT_EQ(behavior_->ran, want_calls);
  }
}

// bind() gives a session without a company, so "ACME" can only have come from the entry session in
// the context.
TEST_F(ShortcutsTest, RunsWithTheEntrySession) {
  app::Session entry_session;
  entry_session.Principal = ann_;
  entry_session.Company = "ACME";
  const Context ctx = WithEntrySession(ctx_, entry_session);
  // Sets an ordinary value, which is allowed: it is still in the caller's draft after the run.
  behavior_->run = [](record::Draft& draft) { draft.Values->insert_or_assign("NOTE", Text("x")); };
  bind();
  record::Draft draft = stored();
  Result<entry::Result> ran = hooks_.RunShortcut(ctx, draft, entry::Eval{}, "go", {});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(ran->Accept);
  EXPECT_EQ(behavior_->seen_session.Company, "ACME");
  ASSERT_NE(behavior_->seen_session.Tables, nullptr);
  // The reader passed to the runner is the tables object of the session it was given, not a second
  // one.
  EXPECT_EQ(behavior_->seen_reader, behavior_->seen_session.Tables.get());
  EXPECT_EQ(draft.Values->at("NOTE").String(), "x");
}

TEST_F(ShortcutsTest, RefusesAChangedProjection) {
  behavior_->run = [](record::Draft& draft) {
    // Virtual holds projections, which are read-only to the behaviour. The script's result says
    // Accept, yet the run is refused because of this change.
    draft.Virtual = record::ValueMap{{"CUSTNAME", Text("forged")}};
  };
  bind();
  record::Draft draft = stored();
  Result<entry::Result> ran = run(draft);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Is(ErrInput));
  EXPECT_EQ(ran.error().message(),
            "engine: invalid input: application callback supplied a read-only projection");
}

}  // namespace
}  // namespace tessaly::engine
