/*
 * Builds Search entries through the engine and checks which requests are refused, where the one
 * field takes its shape from, and when rights are asked. A test first calls build(), which sets
 * bed_ and with it the engine, then runtime() for an entry, and drives the field through Begin and
 * Step of the runtime it gets back. The authorizer is shared by the fixture and the engine, so a
 * Deny made after build() also reaches entries that are already open. Refusals are mostly compared
 * by their full message, since several checks share one error kind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::engine {
namespace {

using enginetest::EntityOf;
using enginetest::Peer;
using entry::testing::Typed;
using ::testing::ElementsAre;

// A field-entry behaviour that registers the given WHEN and VALID handler
// names.
class handlerFake : public enginetest::FieldEntryFake, public app::EntryHandlersHook {
 public:
  // Has both the field-entry and the handler-names side, the two things the engine requires before
  // it looks for a name in the list.
  explicit handlerFake(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> EntryHandlers() const override { return names_; }

 private:
  std::vector<std::string> names_;
};

// Handler names without a field-entry hook of its own.
class namesOnly : public app::EntryHandlersHook {
 public:
  // The very name ORDER's BYITEM binds, so a refusal can come only from the absent field-entry
  // side, not from the list.
  std::vector<std::string> EntryHandlers() const override { return {"order.item.valid"}; }
};

// Each test gets its own authorizer and session; the engine exists only after build().
class SearchRuntimeTest : public ::testing::Test {
 protected:
  SearchRuntimeTest() {
    session_.ID = "s1";
    session_.Principal = enginetest::User("ann");
  }

  // `change` edits the dictionary before the engine is built from it. The ASSERT here leaves only
  // this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void build(const std::function<void(dict::Dictionary&)>& change = {}) {
    enginetest::Builder b;
    b.authorizer = rights_;
    if (change) change(b.dictionary);
    Result<enginetest::Bed> bed = b.Build();
    ASSERT_TRUE(bed) << bed.error().message();
    bed_ = *std::move(bed);
  }

  Result<entry::DialogEntry> runtime(std::string_view entity, std::string_view key,
                                     std::shared_ptr<const app::Hook> behavior = nullptr) {
    return bed_.engine->SearchRuntime(ctx_, session_, entity, key, behavior);
  }

  // The PICTURE of the Search field when its entry begins.
  std::string picture(const Result<entry::DialogEntry>& built) {
    // ADD_FAILURE and an empty answer, because the ASSERT macros cannot be used in a function that
    // returns a value.
    if (!built) {
      ADD_FAILURE() << built.error().message();
      return {};
    }
    Result<entry::State> state = built->Runtime->Begin(ctx_, *built->Draft, "");
    if (!state) {
      ADD_FAILURE() << state.error().message();
      return {};
    }
    return state->Picture;
  }

  const Context ctx_ = Context::Background();
  std::shared_ptr<enginetest::Authorizer> rights_ = enginetest::AllowAll();
  app::Session session_;
  enginetest::Bed bed_;
};

TEST_F(SearchRuntimeTest, RefusesASearchGETWithoutASource) {
  ASSERT_NO_FATAL_FAILURE(build());
  // Taken from the engine after Build, so the edits below reach SearchRuntime without passing
  // through the builder.
  dict::Entity& customer = EntityOf(Peer::dictionary(*bed_.engine), "CUSTOMER");
  // Shapes no declaration check lets through.
  customer.get_keys.push_back({.key = "GHOST"});
  customer.search_keys[0].parts[0].field = "GONE";
  struct test {
    std::string entity;
    std::string key;
    std::string want;
  };
  // Each row gets one check further than the one before: the entity lookup, the declared Search
  // GETs, the search key behind the GET, and the field of that key's first part.
  const std::vector<test> tests = {
      {"NOSUCH", "BYNO", "store: unknown entity, field, statement or sequence: entity \"NOSUCH\""},
      {"CUSTOMER", "NOSUCH", "engine: invalid input: undeclared Search GET"},
      {"CUSTOMER", "GHOST", "engine: invalid input: Search GET source"},
      // BYNO's first part names no field.
      {"CUSTOMER", "BYNO", "engine: invalid input"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.entity + "." + t.key);
    Result<entry::DialogEntry> built = runtime(t.entity, t.key);
    ASSERT_FALSE(built);
    // Three rows fail with the same error kind; only the whole text tells which check refused.
    EXPECT_EQ(built.error().message(), t.want);
  }
}

TEST_F(SearchRuntimeTest, TakesTheSearchGETsPictureOverTheSourceFields) {
  struct test {
    std::string name;
    std::string own;
    std::string want;
  };
  const std::vector<test> tests = {
      {"source", "", "@R (999) 999-9999"},
      {"own", "@!", "@!"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    // Rebuilt for each row, so that every dictionary holds just one added BYPHONE.
    ASSERT_NO_FATAL_FAILURE(build([&](dict::Dictionary& d) {
      EntityOf(d, "CUSTOMER").get_keys.push_back({.key = "BYPHONE", .picture = t.own});
    }));
    // Without entry bindings the behaviour is not asked, not even for the
    // picture.
    auto behavior = std::make_shared<handlerFake>(std::vector<std::string>{});
    // "@X" is neither of the wanted pictures, so it would show at once if the behaviour were
    // asked.
    behavior->pictures = {{"BYPHONE", "@X"}};
    Result<entry::DialogEntry> built = runtime("CUSTOMER", "BYPHONE", behavior);
    EXPECT_EQ(picture(built), t.want);
    // Looked at after picture() has run Begin, so it covers the start of the entry as well as the
    // building of it.
    EXPECT_TRUE(behavior->Calls().empty());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->Draft->Entity, "$search.CUSTOMER");
    EXPECT_EQ(built->Draft->Owner, "s1");
    EXPECT_TRUE(record::IsTemporary(*built->Draft));
    // One blank value under the name of the Search GET, not under that of the source field.
    EXPECT_THAT(enginetest::Shown(built->Draft->Values), ElementsAre("BYPHONE="));
  }
}

TEST_F(SearchRuntimeTest, EntryHandlersMustBeRegisteredByTheBehaviour) {
  ASSERT_NO_FATAL_FAILURE(build());
  const std::string unregistered =
      "engine: invalid input: unregistered Search entry handler \"order.item.valid\"";
  struct test {
    std::string name;
    std::shared_ptr<const app::Hook> behavior;
    std::string want;
  };
  // The first three rows lack a field entry, handler names or both. "other names" has both and
  // fails in the search of the list, and the last row passes it.
  const std::vector<test> tests = {
      {"no behaviour", nullptr, unregistered},
      {"no handler names", std::make_shared<enginetest::FieldEntryFake>(), unregistered},
      {"no field entry", std::make_shared<namesOnly>(), unregistered},
      {"other names", std::make_shared<handlerFake>(std::vector<std::string>{"order.item.when"}),
       unregistered},
      {"registered", std::make_shared<handlerFake>(std::vector<std::string>{"order.item.valid"}),
       ""},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Result<entry::DialogEntry> built = runtime("ORDER", "BYITEM", t.behavior);
    // Drops the entry and keeps the outcome, so that the passing row and the refused ones go
    // through one check.
    enginetest::ExpectStatus(built ? Status() : std::unexpected(built.error()), t.want);
  }
}

// BYITEM is a virtual key of ORDER: SearchRuntime follows its relation to LINE and takes type,
// items and picture from LINE.ITEM, while the field keeps the name BYITEM.
TEST_F(SearchRuntimeTest, AVirtualKeyTakesTheLineFieldAndNeedsBothEntities) {
  ASSERT_NO_FATAL_FAILURE(build([](dict::Dictionary& d) {
    for (dict::Field& f : EntityOf(d, "LINE").fields) {
      if (f.name != "ITEM") continue;
      f.items = {{.value = "A", .label = "Apple"}};
      f.picture = "@K COMBOBOX";
    }
  }));
  auto behavior = std::make_shared<handlerFake>(std::vector<std::string>{"order.item.valid"});
  // Differs from the picture set on LINE.ITEM above. BYITEM has a bound handler, so here the
  // behaviour is asked and its answer wins at Begin.
  behavior->pictures = {{"BYITEM", "@!"}};
  Result<entry::DialogEntry> built = runtime("ORDER", "BYITEM", behavior);
  ASSERT_TRUE(built) << built.error().message();
  // The order follows the rights check: first the form and its identity, then LINE for the search
  // by its key, last the two ends of the link, ORDER.ORDNO and LINE.ORDNO.
  EXPECT_TRUE(enginetest::AskedInOrder(
      rights_->Asked(), {"view ORDER", "view ORDER.ORDNO", "view LINE", "view LINE.ITEM",
                         "view LINE.ORDNO", "view LINE.LINENO", "view LINE", "view LINE.ORDNO",
                         "view LINE.LINENO", "view ORDER.ORDNO", "view LINE.ORDNO"}))
      << ::testing::PrintToString(rights_->Asked());
  EXPECT_EQ(built->Draft->Values->at("BYITEM").Kind(), value::Text);

  Result<entry::State> state = built->Runtime->Begin(ctx_, *built->Draft, "");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->Picture, "@!");
  // The line field's allowed values hold.
  Result<entry::State> refused = built->Runtime->Step(ctx_, *state, Typed("Z"));
  // A value outside the items is no error of Step: the call succeeds and the state carries an
  // issue on the field.
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_TRUE(refused->Issues.contains("BYITEM"));
  // Starts again from the state of Begin, so nothing of the refused "Z" is carried over.
  Result<entry::State> taken = built->Runtime->Step(ctx_, *state, Typed("A"));
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_FALSE(taken->Issues.contains("BYITEM"));
  EXPECT_EQ(taken->Draft->Values->at("BYITEM").String(), "A");

  // Without the view right on one side of the link there is no search.
  rights_->Deny("ann", "view", "LINE", "ORDNO");
  // The engine is the same one; the rights are asked before the draft is made, so the call itself
  // fails.
  built = runtime("ORDER", "BYITEM", behavior);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().Is(ErrDenied)) << built.error().message();
}

TEST_F(SearchRuntimeTest, AWithdrawnRightStopsTheNextStep) {
  ASSERT_NO_FATAL_FAILURE(build());
  Result<entry::DialogEntry> built = runtime("CUSTOMER", "BYNO");
  ASSERT_TRUE(built) << built.error().message();
  Result<entry::State> state = built->Runtime->Begin(ctx_, *built->Draft, "");
  ASSERT_TRUE(state) << state.error().message();
  // Comes after a Begin that passed. The runtime and its state stay the same, so only a check made
  // anew inside Step can refuse "C1".
  rights_->Deny("ann", "view", "CUSTOMER", "CUSTNO");
  Result<entry::State> next = built->Runtime->Step(ctx_, *state, Typed("C1"));
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is(ErrDenied)) << next.error().message();
}

}  // namespace
}  // namespace tessaly::engine
