/*
 * Tests how the engine is built, how its options fill its hook slots, and how its rights checks
 * answer. The construction tests change a Builder's dictionary or options and call Build, or open
 * a store and call New directly. Peer then reads the tables that the engine worked out while it
 * was built. The rights tests share a fixture: rules are set with Allow, Deny and Fail before a
 * call, and Asked tells which questions reached the authorizer. Expected messages are compared as
 * full strings, so rewording an engine error means changing it here as well.
 */
#include "tessaly/engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Builder;
using enginetest::Peer;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Names the keys of a map, in its order.
template <class Map>
std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, _] : map) out.push_back(key);
  return out;
}

// A hook value that is an edit guard, a display and a lookup.
class hooks : public app::EditGuard, public app::DisplayHook, public app::Lookup {
 public:
  // The tests look at which slots accept this object, not at what it answers, so the overrides
  // return empty results just to make the class concrete.
  tessaly::Result<app::Verdict> Guard(const Context&, const app::Session&, store::Reader&,
                                      auth::Action, const record::Record*) const override {
    return app::Verdict{.Outcome = app::Outcome::Continue, .Message = {}, .Decision = {}};
  }
  tessaly::Result<record::ValueMap> Display(const Context&, const app::Session&, store::Reader&,
                                            const record::Record&) const override {
    return record::ValueMap{};
  }
  tessaly::Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                             std::string_view) const override {
    return std::unexpected(Error(app::UseDeclared));
  }
};

// Registration depends on the name alone, so a test can pass an empty, reserved or repeated one.
// Prepare and Execute succeed with nothing in them.
class command : public work::Command {
 public:
  explicit command(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  tessaly::Result<std::vector<work::Decision>> Prepare(const Context&, store::Reader&,
                                                       const work::Request&) const override {
    return std::vector<work::Decision>{};
  }
  tessaly::Result<work::Result> Execute(const Context&, work::Unit&,
                                        const work::Request&) const override {
    return work::Result{};
  }

 private:
  std::string name_;
};

// Returns the base pointer type so that a braced list can hold it next to nullptr, as the null
// command case does.
std::shared_ptr<const work::Command> named(std::string name) {
  return std::make_shared<command>(std::move(name));
}

// Adds the entities A (key X, fields X and Y) and B (fields X, Y, Z, W
// with the given search keys) and the many relation R from A [X Y] to B
// [X Y].
void addLineRelation(dict::Dictionary& d, std::vector<std::vector<std::string>> key_parts) {
  auto field = [](std::string name) {
    return dict::Field{
        .name = name, .column = name, .label = name, .type = value::Text, .blank = "empty"};
  };
  // Both entities and the relation are appended at the end, so positions such as entities[1] or
  // relations[2] still point at the Builder's own entries.
  d.entities.push_back(dict::Entity{.name = "A",
                                    .table = "a",
                                    .label = "A",
                                    .key = {"X"},
                                    .fields = {field("X"), field("Y")},
                                    .exposure = "read",
                                    .delete_mode = "none"});
  // B is keyed by W, so its own key does not start with X and Y. Whether the lines of R can be
  // loaded rests entirely on the search keys passed in.
  dict::Entity b{.name = "B",
                 .table = "b",
                 .label = "B",
                 .key = {"W"},
                 .fields = {field("X"), field("Y"), field("Z"), field("W")},
                 .exposure = "read",
                 .delete_mode = "none"};
  // Keys are named by position from K1, so the second list passed becomes K2. Tests name the
  // chosen key this way.
  int n = 0;
  for (const std::vector<std::string>& parts : key_parts) {
    // W breaks ties because it is B's key. A list may also name W as an ordinary part, as {"X",
    // "Y", "W"} does, and the dictionary is still accepted.
    dict::SearchKey key{.name = "K" + std::to_string(++n), .nulls = "last", .tie_breaker = {"W"}};
    for (const std::string& part : parts) key.parts.push_back({.field = part});
    b.search_keys.push_back(std::move(key));
  }
  d.entities.push_back(std::move(b));
  // The two key lists pair up by position, X with X and Y with Y. Setting many makes this a line
  // relation, which is what calls for a search key on B.
  d.relations.push_back(dict::Relation{.name = "R",
                                       .from = "A",
                                       .from_keys = {"X", "Y"},
                                       .to = "B",
                                       .to_keys = {"X", "Y"},
                                       .many = true,
                                       .missing = "blank"});
}

TEST(NewTest, RefusesWithItsText) {
  // One refused construction: change spoils a fresh Builder in one respect, and want is the
  // complete message that Build must return.
  struct refusal {
    std::string name;
    std::function<void(Builder&)> change;
    std::string want;
  };
  // In these cases entities[1].fields[5] is the NOTE field of ORDER. Its width of 0 falls just
  // below the accepted range of 1 to 65535.
  const std::vector<refusal> cases = {
      {"picture", [](Builder& b) { b.dictionary.entities[1].fields[5].width = 0; },
       "ORDER: engine: invalid input: NOTE function-only picture needs a width from 1 to 65535"},
      {"no line key",
       [](Builder& b) {
         // Each key misses [X Y] in its own way: the first has Z in second place, the second has
         // both fields in the wrong order, and the third stops after X. The match is therefore by
         // position and over the full list.
         addLineRelation(b.dictionary, {{"X", "Z"}, {"Y", "X"}, {"X"}});
       },
       "engine: relation R: B needs a search key starting with [X Y] to load its lines"},
      {"writable virtual field",
       [](Builder& b) { b.dictionary.relations[2].virtual_fields[0].writable = true; },
       "engine: writable virtual field CUSTNAME is not implemented yet"},
      {"edit guards", [](Builder& b) { b.options = {WithEditGuards(nullptr)}; },
       "engine: EditGuard resolver required"},
      {"relation controls", [](Builder& b) { b.options = {WithRelationControls(nullptr)}; },
       "engine: RelationControl resolver required"},
      {"displays", [](Builder& b) { b.options = {WithDisplays(nullptr)}; },
       "engine: Display resolver required"},
      {"defaults", [](Builder& b) { b.options = {WithDefaults(nullptr)}; },
       "engine: Defaults resolver required"},
      {"lookups", [](Builder& b) { b.options = {WithLookups(nullptr)}; },
       "engine: Lookup resolver required"},
      {"save hooks", [](Builder& b) { b.options = {WithSaveHooks(nullptr)}; },
       "engine: SaveHooks resolver required"},
      {"null command",
       [](Builder& b) {
         // The valid command comes first, so the check has to reach later elements. A null pointer
         // gives the same message as an empty name, which means it must be caught before Name is
         // called.
         b.options = {WithCommands({named("a"), nullptr})};
       },
       "engine: command name required"},
      {"unnamed command", [](Builder& b) { b.options = {WithCommands({named("")})}; },
       "engine: command name required"},
      {"reserved command",
       [](Builder& b) { b.options = {WithCommands({named("tessaly.save.ORDERS")})}; },
       "engine: tessaly.save.ORDERS is reserved for durable Save"},
      {"duplicate command",
       [](Builder& b) {
         // The two x commands are kept apart by y, so comparing neighbours would not be enough to
         // find the duplicate.
         b.options = {WithCommands({named("x"), named("y"), named("x")})};
       },
       "engine: duplicate command x"},
      {"first failing option wins",
       [](Builder& b) {
         // Either option alone would be refused. Getting the Display message shows that options
         // are applied in list order and that the first error ends the build.
         b.options = {WithDisplays(nullptr), WithDefaults(nullptr)};
       },
       "engine: Display resolver required"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Builder for each case keeps one case's damage out of the next.
    Builder builder;
    c.change(builder);
    Result<enginetest::Bed> bed = builder.Build();
    // This has to stop the test when a build succeeds, since the next line reads an error that
    // would not exist.
    ASSERT_FALSE(bed);
    EXPECT_EQ(bed.error().message(), c.want);
  }
}

TEST(NewTest, RequiresDatabaseAuthorizerAndClock) {
  Builder builder;
  // A working store is opened so that each call below lacks exactly one argument.
  Result<std::unique_ptr<store::DB>> db = builder.OpenStore();
  ASSERT_TRUE(db) << db.error().message();
  enginetest::Clock clock;
  auto authorizer = std::make_shared<enginetest::Authorizer>();
  // The results hold unique_ptr and cannot be copied, which rules out a braced initializer list.
  // The lambda moves them into the vector and still lets the outer variable be const.
  const std::vector<Result<std::unique_ptr<Engine>>> refused = [&] {
    std::vector<Result<std::unique_ptr<Engine>>> out;
    out.push_back(New(nullptr, builder.dictionary, authorizer, &clock));
    out.push_back(New(db->get(), builder.dictionary, nullptr, &clock));
    out.push_back(New(db->get(), builder.dictionary, authorizer, nullptr));
    return out;
  }();
  for (const auto& engine : refused) {
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().message(), "engine: database, authorizer and clock are required");
  }
}

TEST(NewTest, JoinsValidationProblemsBeforeCheckingPictures) {
  Builder builder;
  dict::Dictionary& d = builder.dictionary;
  // Alone, this width is refused with the picture message, as the first refusal case shows. Here
  // it proves that the picture check is not reached while validation problems exist.
  d.entities[1].fields[5].width = 0;  // a broken PICTURE, never reported
  d.app = "";
  d.entities[0].fields[0].blank = "maybe";
  // The count is two, for the empty app and the unknown blank policy, so Validate itself does not
  // report the width. The assertion also guards the indexing of problems further down.
  const std::vector<Error> problems = d.Validate();
  ASSERT_EQ(problems.size(), 2u);

  // The store comes from a second, unchanged Builder, so the spoiled dictionary is seen by New
  // alone.
  Result<std::unique_ptr<store::DB>> db = Builder().OpenStore();
  ASSERT_TRUE(db) << db.error().message();
  Result<std::unique_ptr<Engine>> engine =
      New(db->get(), d, builder.authorizer, builder.clock.get());
  ASSERT_FALSE(engine);
  // The problems keep Validate's order and are separated by a newline, with no prefix and none
  // after the last.
  EXPECT_EQ(engine.error().message(), problems[0].message() + "\n" + problems[1].message());
}

TEST(NewTest, ReadsLinesByTheFirstKeyStartingWithTheToKeys) {
  Builder builder;
  // K1 fails at its second part. K2 begins with X and Y and is taken although W follows, and K3 is
  // an exact match that comes too late. The first fitting key wins, not the shortest.
  addLineRelation(builder.dictionary, {{"X", "Z"}, {"X", "Y", "W"}, {"X", "Y"}});
  Result<enginetest::Bed> bed = builder.Build();
  ASSERT_TRUE(bed) << bed.error().message();
  const auto& lines = Peer::lines(*bed->engine, "A");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rel->name, "R");
  EXPECT_EQ(lines[0].child->name, "B");
  EXPECT_EQ(lines[0].key, "K2");

  // The Builder's own dictionary gives ORDER two line relations, and its relation to the customer
  // is kept in the separate list of singles.
  const auto& order_lines = Peer::lines(*bed->engine, "ORDER");
  ASSERT_EQ(order_lines.size(), 2u);
  EXPECT_EQ(order_lines[0].key, "LINES");
  EXPECT_EQ(order_lines[1].key, "NOTES");
  const auto& singles = Peer::singles(*bed->engine, "ORDER");
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(singles[0]->name, "ORDER_CUSTOMER");
  EXPECT_THAT(keys(Peer::notes(*bed->engine)), ElementsAre("ORDER"));
  EXPECT_THAT(keys(Peer::dialogs(*bed->engine)), ElementsAre("period"));
}

TEST(NewTest, KeepsItsOwnCopyOfTheDictionary) {
  Builder builder;
  Result<std::unique_ptr<store::DB>> db = builder.OpenStore();
  ASSERT_TRUE(db) << db.error().message();
  // A separate copy is handed to New so that it can be altered afterwards without touching the
  // Builder.
  dict::Dictionary d = builder.dictionary;
  Result<std::unique_ptr<Engine>> engine =
      New(db->get(), d, builder.authorizer, builder.clock.get());
  ASSERT_TRUE(engine) << engine.error().message();
  d.entities[1].fields[5].label = "Changed";
  // An exposure of "none" hides an entity, so the lookup of ORDER at the end succeeds only if the
  // engine still has the old value.
  d.entities[1].exposure = "none";
  // Clearing destroys the entities, so an engine that had kept pointers into d would be left with
  // dangling ones.
  d.entities.clear();

  std::optional<dict::Field> note = (*engine)->Field("ORDER", "NOTE");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->label, "Note");
  EXPECT_TRUE(Peer::entity(**engine, "ORDER"));
}

TEST(OptionsTest, ResolveEachEntityOnceInByteOrder) {
  std::vector<std::string> asked;
  auto guard = std::make_shared<hooks>();
  // The return type is spelled out because the branches return different pointer types. The four
  // answers are a usable hook, an object that is no edit guard, an empty typed pointer and a plain
  // nullptr; the last three must leave their owner without an entry.
  HookResolver resolver = [&](std::string_view owner) -> std::shared_ptr<const app::Hook> {
    asked.emplace_back(owner);
    if (owner == "ORDER") return guard;
    if (owner == "CUSTOMER") return std::make_shared<app::EntityOverrides>();  // no hook in it
    if (owner == "LINE") return std::shared_ptr<const hooks>();                // an empty reference
    return nullptr;
  };
  Builder builder;
  builder.options = {WithEditGuards(resolver)};
  Result<enginetest::Bed> bed = builder.Build();
  ASSERT_TRUE(bed) << bed.error().message();
  // ORDER is declared second, right after CUSTOMER, yet it is asked last. The order therefore
  // follows the names and not the dictionary, and an owner without a hook is still asked once.
  EXPECT_THAT(asked, ElementsAre("CUSTOMER", "LINE", "NOTE", "ORDER"));
  EXPECT_THAT(keys(Peer::editGuards(*bed->engine)), ElementsAre("ORDER"));
  // Comparing addresses shows that the engine holds the very object the resolver returned, not a
  // copy of it.
  EXPECT_EQ(Peer::editGuards(*bed->engine).at("ORDER").get(), guard.get());
}

TEST(OptionsTest, RegisterOnlyTheirOwnSlot) {
  // This object implements the guard, display and lookup interfaces but not those for relation
  // controls, defaults or save hooks.
  auto both = std::make_shared<hooks>();
  HookResolver everyone = [&](std::string_view) -> std::shared_ptr<const app::Hook> {
    return both;
  };
  std::vector<std::string> lookups_asked;
  // Lookups are also resolved for dialogs, under the owner name "$dialog." followed by the
  // dialog's name, so five owners are asked where the entities number four.
  HookResolver lookups = [&](std::string_view owner) -> std::shared_ptr<const app::Hook> {
    lookups_asked.emplace_back(owner);
    return owner == "$dialog.period" || owner == "CUSTOMER" ? both : nullptr;
  };
  int deletion_calls = 0;
  Builder builder;
  builder.options = {
      WithDeletionPolicies([&](std::string_view) {
        ++deletion_calls;
        return app::EntityOverrides{};
      }),
      WithEditGuards(everyone),
      WithRelationControls(everyone),
      WithDisplays(everyone),
      WithDefaults(everyone),
      WithDialogs(nullptr),
      WithCommands({named("order.close"), named("order.open")}),
      WithLookups(lookups),
      WithSaveHooks(everyone),
  };
  Result<enginetest::Bed> bed = builder.Build();
  ASSERT_TRUE(bed) << bed.error().message();
  const Engine& e = *bed->engine;
  EXPECT_EQ(Peer::editGuards(e).size(), 4u);
  EXPECT_EQ(Peer::displays(e).size(), 4u);
  // The resolver did offer an object for these slots. They stay empty because it does not
  // implement their interfaces, and such a mismatch is skipped without an error.
  EXPECT_TRUE(Peer::relationControls(e).empty());
  EXPECT_TRUE(Peer::defaults(e).empty());
  EXPECT_TRUE(Peer::saveHooks(e).empty());
  EXPECT_THAT(lookups_asked,
              UnorderedElementsAre("CUSTOMER", "LINE", "NOTE", "ORDER", "$dialog.period"));
  // '$' sorts before the letters in byte order, so the dialog comes first.
  EXPECT_THAT(keys(Peer::lookups(e)), ElementsAre("$dialog.period", "CUSTOMER"));
  EXPECT_THAT(keys(Peer::commands(e)), ElementsAre("order.close", "order.open"));
  EXPECT_EQ(deletion_calls, 0) << "kept for each delete and restore, not asked while building";
  EXPECT_TRUE(Peer::deletionPolicies(e));
  // WithDialogs accepts nullptr and leaves the slot empty, unlike the resolver options, which
  // refuse it.
  EXPECT_FALSE(Peer::dialogBehavior(e));
}

TEST(OptionsTest, ReportingIsAppliedAfterNew) {
  Result<enginetest::Bed> bed = Builder().Build();
  ASSERT_TRUE(bed) << bed.error().message();
  // An option is a callable that takes the engine and returns a Status, so this one can be applied
  // to an engine that is already built.
  Status refused = WithReporting(nullptr)(*bed->engine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: Reporting capability required");
  EXPECT_EQ(Peer::reporting(*bed->engine), nullptr);
}

class RightsTest : public enginetest::EngineTest {
 protected:
  // The engine keeps its own copy of the dictionary, so the exposure has to be changed here,
  // before the engine is built.
  RightsTest() { builder_.dictionary.entities[0].exposure = "none"; }  // CUSTOMER is hidden
};

TEST_F(RightsTest, AHiddenEntityIsReportedLikeAnUnknownOne) {
  // With everything allowed, a refusal below cannot come from the authorizer.
  rights().Allow(Any, Any, Any, Any);
  Result<const dict::Entity*> hidden = Peer::entity(engine(), "CUSTOMER");
  Result<const dict::Entity*> unknown = Peer::entity(engine(), "NOBODY");
  ASSERT_FALSE(hidden);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(hidden.error().Is(store::ErrUnknown));
  // The two messages differ in nothing but the name, so a caller cannot tell from them that
  // CUSTOMER exists.
  EXPECT_EQ(hidden.error().message(),
            std::string(store::ErrUnknown.text()) + ": entity \"CUSTOMER\"");
  EXPECT_EQ(unknown.error().message(),
            std::string(store::ErrUnknown.text()) + ": entity \"NOBODY\"");
  for (std::string_view name : {"CUSTOMER", "NOBODY"}) {
    // CanViewReference turns the unknown entity into a plain false, where Peer::entity returns an
    // error.
    Result<bool> can = engine().CanViewReference(ctx_, ann_, name);
    ASSERT_TRUE(can) << can.error().message();
    EXPECT_FALSE(*can) << name;
  }
  // Exposure is settled before rights: for a hidden or unknown name the authorizer is not asked at
  // all.
  EXPECT_TRUE(rights().Asked().empty());
}

TEST_F(RightsTest, CanViewReferenceAsksTheViewIdentity) {
  // The wide Allow is the base, and the narrower Deny and Fail take effect over it.
  rights().Allow("ann", "view", Any, Any);
  rights().Deny("ann", "view", "LINE", "LINENO");
  rights().Fail("ann", "view", "NOTE", "", Error::New("authorizer down"));

  Result<bool> order = engine().CanViewReference(ctx_, ann_, "ORDER");
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_TRUE(*order);
  // The entity LINE itself may be viewed. Refusing LINENO, one of its key fields, is enough to
  // make the answer false.
  Result<bool> line = engine().CanViewReference(ctx_, ann_, "LINE");
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_FALSE(*line);
  // An authorizer that fails is not a refusal: its error reaches the caller unchanged and does not
  // match ErrDenied, so an outage is not mistaken for a missing right.
  Result<bool> note = engine().CanViewReference(ctx_, ann_, "NOTE");
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().message(), "authorizer down");
  EXPECT_FALSE(note.error().Is(ErrDenied));
}

TEST_F(RightsTest, RefusalsNameTheActionAndTarget) {
  rights().Allow("ann", Any, Any, Any);
  rights().Deny("ann", "view", "ORDERS", "TOTAL");
  rights().Deny("ann", "delete", "ORDERS", "");
  rights().Fail("ann", "edit", "ORDERS", "", Error::New("authorizer down"));

  // ORDERS is not an entity of the dictionary, whose entity is called ORDER. The check passes the
  // target's names on without looking them up.
  Status view = Peer::allow(engine(), ctx_, ann_, "view",
                            {.entity = "ORDERS", .field = "TOTAL", .command = {}});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "engine: not allowed: view ORDERS.TOTAL");
  EXPECT_TRUE(view.error().Is(ErrDenied));
  // The target also carries a command, but the message names just the action and the entity.
  Status remove = Peer::allow(engine(), ctx_, ann_, "delete",
                              {.entity = "ORDERS", .field = {}, .command = "orders.purge"});
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().message(), "engine: not allowed: delete ORDERS");
  Status edit =
      Peer::allow(engine(), ctx_, ann_, "edit", {.entity = "ORDERS", .field = {}, .command = {}});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), "authorizer down");
  EXPECT_FALSE(edit.error().Is(ErrDenied));
  EXPECT_TRUE(Peer::allow(engine(), ctx_, ann_, "view",
                          {.entity = "ORDERS", .field = "NAME", .command = {}}));

  // The same refusal that allow reports as an error comes back from Allowed as a successful result
  // holding false.
  Result<bool> allowed =
      engine().Allowed(ctx_, ann_, "view", {.entity = "ORDERS", .field = "TOTAL", .command = {}});
  ASSERT_TRUE(allowed);
  EXPECT_FALSE(*allowed);
}

TEST_F(RightsTest, VisibleRemovesRefusedFieldsAndKeepsUndeclaredNames) {
  const dict::Entity& order = **Peer::entity(engine(), "ORDER");
  // visible edits the map in place, so each call below needs a fresh set of values.
  auto values = [] {
    return record::ValueMap{{"ORDNO", value::NewInteger(1)},
                            {"CUSTNO", value::NewInteger(2)},
                            {"NOTE", value::NewInteger(3)},
                            {"EXTRA", value::NewInteger(4)}};
  };
  rights().Allow("ann", "view", Any, Any);
  rights().Deny("ann", "view", "ORDER", "CUSTNO");
  record::ValueMap seen = values();
  ASSERT_TRUE(Peer::visible(engine(), ctx_, ann_, order, seen));
  EXPECT_THAT(keys(seen), ElementsAre("EXTRA", "NOTE", "ORDNO"));

  // The failure comes after CUSTNO was already removed, while NOTE, whose check failed, is still
  // present. The map is only partly filtered at that point, so its values are not fit to show once
  // visible has failed.
  rights().Fail("ann", "view", "ORDER", "NOTE", Error::New("authorizer down"));
  record::ValueMap partly = values();
  Status failed = Peer::visible(engine(), ctx_, ann_, order, partly);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "authorizer down");
  EXPECT_THAT(keys(partly), ElementsAre("EXTRA", "NOTE", "ORDNO"));
}

TEST_F(RightsTest, ViewIdentityAsksTheEntityThenEachKeyField) {
  rights().Allow("ann", "view", Any, Any);
  const dict::Entity& line = **Peer::entity(engine(), "LINE");
  ASSERT_TRUE(Peer::viewIdentity(engine(), ctx_, ann_, line));
  // The field-policy wrapper asks about the entity of every field target.
  EXPECT_THAT(rights().Asked(), ElementsAre("view LINE", "view LINE.ORDNO", "view LINE",
                                            "view LINE.LINENO", "view LINE"));

  rights().Deny("ann", "view", "LINE", "ORDNO");
  Status refused = Peer::viewIdentity(engine(), ctx_, ann_, line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: not allowed: view LINE.ORDNO");
}

TEST_F(RightsTest, ApplicationSessionKeepsTheSessionAndStampsItsTables) {
  app::Session session{.Tables = nullptr,
                       .Form = "main",
                       .ID = "s1",
                       .Principal = {.user_id = "ann", .roles = {"clerk"}},
                       .BusinessDate = *value::ParseDate("2024-03-01"),
                       .TimeZone = "Europe/Vienna",
                       .Company = "Acme"};
  app::Session bound = engine().ApplicationSession(session);
  // Changed after binding to show that the bound session has its own principal. The stamps checked
  // at the end must still say ann.
  session.Principal.user_id = "bob";
  EXPECT_EQ(bound.Form, "main");
  EXPECT_EQ(bound.ID, "s1");
  EXPECT_EQ(bound.Principal.user_id, "ann");
  EXPECT_THAT(bound.Principal.roles, ElementsAre("clerk"));
  EXPECT_EQ(bound.BusinessDate, *value::ParseDate("2024-03-01"));
  EXPECT_EQ(bound.TimeZone, "Europe/Vienna");
  EXPECT_EQ(bound.Company, "Acme");
  // The session went in with null Tables; binding is what supplies them.
  ASSERT_NE(bound.Tables, nullptr);

  const record::ValueMap note = {{"ORDNO", *value::NewText("A1")},
                                 {"NOTENO", value::NewInteger(1)}};
  Result<record::ID> first = bound.Tables->Insert(ctx_, "NOTE", note);
  ASSERT_TRUE(first) << first.error().message();
  // Read before the clock moves on, since this is the time the first record must carry.
  const Instant at_first = bed_.clock->Now();
  // The five seconds make the two stamps differ, which shows that the time is taken at each insert
  // and not once at binding.
  bed_.clock->Advance(std::chrono::seconds(5));
  record::ValueMap second_note = note;
  second_note["NOTENO"] = value::NewInteger(2);
  Result<record::ID> second = bound.Tables->Insert(ctx_, "NOTE", second_note);
  ASSERT_TRUE(second) << second.error().message();

  // The clock has not moved since the second insert, so its current time is the second record's
  // stamp.
  for (const auto& [id, at] :
       {std::pair{*first, at_first}, std::pair{*second, bed_.clock->Now()}}) {
    Result<record::Record> stored = bound.Tables->Get(ctx_, "NOTE", id);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->UpdatedBy, "ann");
    EXPECT_EQ(stored->UpdatedAt, at);
  }
}

TEST(InvalidTest, ListsItsProblems) {
  EXPECT_EQ(Invalid{}.Error(), "engine: invalid draft:");
  // The first problem has no relation and a line of -1, and prints its field alone. The second
  // prints as ITEMS[2] QTY, with the line number as given. A semicolon follows each problem, the
  // last one included.
  const Invalid invalid{
      .Problems = {
          {.Relation = {}, .Line = -1, .Field = "NAME", .Message = "is required"},
          {.Relation = "ITEMS", .Line = 2, .Field = "QTY", .Message = "is too large"},
      }};
  EXPECT_EQ(invalid.Error(),
            "engine: invalid draft: NAME: is required; ITEMS[2] QTY: is too large;");
  // Wrapping keeps the typed value, so a caller can get the list of problems back with As instead
  // of parsing the text.
  Error err = MakeError(invalid);
  ASSERT_NE(err.As<Invalid>(), nullptr);
  EXPECT_EQ(err.As<Invalid>()->Problems.size(), 2u);
}

}  // namespace
}  // namespace tessaly::engine
