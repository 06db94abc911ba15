/*
 * Runs the definition checks over a small sound application and compares the complete error text,
 * so the wording, number and order of the problems are all fixed. `application` builds a fresh
 * application around the dictionary from `small`, and each case changes that or the definition's
 * own lists. One large table covers single faults. The tests after it cover the map built from
 * defaults, the order of several faults together, and the public CheckDefinition.
 */
#include "tessaly/definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"
#include "tessaly/dict/dict.h"
#include "tessaly/internal.h"
#include "tessaly/open_testing.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/work/unit.h"

namespace tessaly {
namespace {

// Two entities (ITEM editable and in the files menu, RATE read-only) and
// one dialog: sound as it stands, so each case shows one fault of its own.
constexpr char smallDictionary[] = R"({
  "format": 1, "app": "small", "title": "Small",
  "files": [{"entity": "ITEM", "title": "Items"}],
  "entities": [
    {"record_order": "SEQ", "name": "ITEM", "table": "items", "label": "Item", "key": ["CODE"],
     "fields": [
       {"name": "CODE", "column": "CODE", "label": "Code", "type": "text", "width": 8, "blank": "empty"},
       {"name": "NAME", "column": "NAME", "label": "Name", "type": "text", "width": 30, "blank": "empty"},
       {"name": "SEQ", "column": "SEQ", "label": "Entry order", "type": "integer", "blank": "null"}],
     "search_keys": [{"name": "BYCODE", "parts": [{"field": "CODE"}], "nulls": "last",
                      "tie_breaker": ["CODE"], "unique": true, "indexed": true},
                     {"omit_from_sort": true, "name": "BYSEQ", "parts": [{"field": "SEQ"}], "nulls": "last",
                      "tie_breaker": ["CODE"], "unique": true, "indexed": true}],
     "get_keys": [{"key": "BYCODE"}],
     "forms": [{"name": "main", "title": "Item",
                "screens": [{"title": "Item", "regions": [{"title": "Item", "rows": [["CODE"], ["NAME"]]}]}]}],
     "exposure": "crud", "system": {"version": "VERSION"}, "delete": "none"},
    {"name": "RATE", "table": "rates", "label": "Rate", "key": ["CODE"],
     "fields": [{"name": "CODE", "column": "CODE", "label": "Code", "type": "text", "width": 8, "blank": "empty"}],
     "search_keys": [{"name": "BYCODE", "parts": [{"field": "CODE"}], "nulls": "last",
                      "tie_breaker": ["CODE"], "unique": true, "indexed": true}],
     "exposure": "read", "system": {}, "delete": "none"}],
  "dialogs": [
    {"name": "pick", "title": "Pick",
     "fields": [{"name": "FROM", "label": "From", "type": "text", "width": 8, "blank": "empty"}]}]
})";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller gets an empty dictionary. A malformed literal throws from the JSON parser before
// that.
dict::Dictionary small() {
  Result<dict::Dictionary> d =
      dict::Dictionary::FromJSON(nlohmann::json::parse(smallDictionary).dump());
  EXPECT_TRUE(d) << d.error().message();
  return d ? *std::move(d) : dict::Dictionary{};
}

// Returns the list exactly as given, empty and repeated names included, so that cases can feed
// faulty lists to the check.
class names final : public app::EntryHandlersHook {
 public:
  explicit names(std::vector<std::string> list) : list_(std::move(list)) {}
  std::vector<std::string> EntryHandlers() const override { return list_; }

 private:
  std::vector<std::string> list_;
};

using command = opentest::Command;

// The framework's default slots, taken as an application would to supply
// a slot without writing its own hook.
const app::EntityContract& slots() {
  static const app::EntityContract contract = app::ResolveEntity(nullptr);
  return contract;
}

// Makes a record with all slots empty and lets `fill` set some. Slots left empty count as not
// supplied.
std::shared_ptr<const app::Hook> overrides(const std::function<void(app::EntityOverrides&)>& fill) {
  auto record = std::make_shared<app::EntityOverrides>();
  fill(*record);
  return record;
}

// Entity 0, field 1 is ITEM's NAME, which is why the problems of these cases begin with
// "ITEM.NAME".
void bindWhen(dict::Dictionary& d, std::string handler) {
  d.entities[0].fields[1].entry = dict::EntryBinding{.when = std::move(handler)};
}

// Each call builds its own application, so one case's change cannot reach the next. `change` may
// be null. The Definition member here is the dictionary, not the application definition.
std::shared_ptr<app::Custom> application(const std::function<void(app::Custom&)>& change) {
  auto custom = std::make_shared<app::Custom>();
  custom->Definition = small();
  if (change) change(*custom);
  return custom;
}

using change = std::function<void(Definition&, app::Custom&)>;

// Registers for the entity (or dialog) `owner` a slot record that supplies
// only `slot`, with the framework's default hook in it.
template <auto slot>
change supply(std::string owner, bool dialog = false) {
  // Captures by value, because the function runs in the test loop, long after supply has returned.
  return [owner, dialog](Definition&, app::Custom& c) {
    auto record = std::make_shared<app::EntityOverrides>();
    (*record).*slot = slots().*slot;
    (dialog ? c.Dialogs : c.Entities)[owner] = record;
  };
}

// One row of the table: a change to a sound application, and the problems it must lead to.
struct definitionCase {
  const char* name;
  // Null leaves the application as it is.
  change apply;
  // Empty: the definition passes. Otherwise the problems after the text of
  // ErrDefinition and a colon.
  std::string problems;
};

TEST(Definitions, ChecksEveryPartOfTheDefinition) {
  // Shared by three rows, because the text names the entity but not the slot that caused it.
  const std::string notConnected =
      "tessaly: capability is not connected yet: ITEM implements an entity capability not "
      "connected to startup yet";
  const std::vector<definitionCase> cases = {
      {"nothing supplied", nullptr, ""},
      {"migrations numbered 1 and 3",
       [](Definition& d, app::Custom&) {
         // The first migration is right, so only the second, at index 1, is reported.
         d.Migrations = {{.Version = 1, .Name = "one"}, {.Version = 3, .Name = "three"}};
       },
       "migration 1 must be named and numbered 2"},
      {"unnamed first migration",
       [](Definition& d, app::Custom&) { d.Migrations = {{.Version = 1}}; },
       "migration 0 must be named and numbered 1"},
      {"statement names empty or given three times",
       [](Definition& d, app::Custom&) {
         // Three problems from four statements: the empty name, and the second and third "a.b".
         // The first "a.b" passes.
         d.Statements = {{.Name = "a.b"}, {.Name = ""}, {.Name = "a.b"}, {.Name = "a.b"}};
       },
       "statement names must be non-empty and unique: \"\"\n"
       "statement names must be non-empty and unique: \"a.b\"\n"
       "statement names must be non-empty and unique: \"a.b\""},
      {"dialog supplying Defaults", supply<&app::EntityOverrides::Defaults>("pick", true),
       "tessaly: capability is not connected yet: dialog pick has stored-record "
       "Defaults/LineItems/SaveHooks/Display/RelationControl/PostDisplay/Suspension/"
       "AbortControl/Locator; use DialogRef initial values and declared dialog entry"},
      {"dialog supplying its entry",
       [](Definition&, app::Custom& c) {
         // Supplies all three slots a dialog may have, and a declared handler that is listed and
         // answered. The same DialogAccept is refused for an entity in a later row.
         c.Definition.dialogs[0].fields[0].entry = dict::EntryBinding{.valid = "from.valid"};
         c.Dialogs["pick"] = overrides([](auto& o) {
           o.FieldEntry = slots().FieldEntry;
           o.EntryHandlers = std::make_shared<names>(std::vector<std::string>{"from.valid"});
           o.DialogAccept = slots().DialogAccept;
         });
       },
       ""},
      {"dialog supplying SaveDecision", supply<&app::EntityOverrides::SaveDecision>("pick", true),
       "tessaly: invalid application definition: dialog SaveDecision is not a DialogAccept"},
      {"entity supplying DialogAccept", supply<&app::EntityOverrides::DialogAccept>("ITEM"),
       notConnected},
      {"entity supplying RelatedRecords", supply<&app::EntityOverrides::RelatedRecords>("ITEM"),
       notConnected},
      {"entity supplying Search", supply<&app::EntityOverrides::Search>("ITEM"), notConnected},
      {"SaveHooks on a stored entity", supply<&app::EntityOverrides::SaveHooks>("ITEM"), ""},
      {"SaveHooks on a read-only entity", supply<&app::EntityOverrides::SaveHooks>("RATE"),
       "tessaly: invalid application definition: RATE SaveHooks requires editable stored records"},
      {"listed When handler without FieldEntry",
       [](Definition&, app::Custom& c) {
         // The name is listed, but no FieldEntry answers it, so it still counts as unregistered.
         bindWhen(c.Definition, "name.when");
         c.Entities["ITEM"] = overrides([](auto& o) {
           o.EntryHandlers = std::make_shared<names>(std::vector<std::string>{"name.when"});
         });
       },
       "ITEM.NAME: unregistered entry handler \"name.when\""},
      {"When handler answered",
       [](Definition&, app::Custom& c) {
         bindWhen(c.Definition, "name.when");
         c.Entities["ITEM"] = overrides([](auto& o) {
           // The FieldEntry slot is the only difference from the row before, and it is what makes
           // the handler count.
           o.FieldEntry = slots().FieldEntry;
           o.EntryHandlers = std::make_shared<names>(std::vector<std::string>{"name.when"});
         });
       },
       ""},
      {"handler names empty or twice, and a Search GET's Valid unlisted",
       [](Definition&, app::Custom& c) {
         // The list "a", "", "a" has two faults. It is checked once for ITEM's fields and once for
         // the Search GET, which makes four lines, and the unlisted Valid handler adds the fifth.
         c.Definition.entities[0].get_keys[0].entry = dict::EntryBinding{.valid = "code.find"};
         c.Entities["ITEM"] = overrides([](auto& o) {
           o.FieldEntry = slots().FieldEntry;
           o.EntryHandlers = std::make_shared<names>(std::vector<std::string>{"a", "", "a"});
         });
       },
       "ITEM: entry handler names must be non-empty and unique\n"
       "ITEM: entry handler names must be non-empty and unique\n"
       "ITEM Search: entry handler names must be non-empty and unique\n"
       "ITEM Search: entry handler names must be non-empty and unique\n"
       "ITEM Search.BYCODE: unregistered entry handler \"code.find\""},
      {"commands: unnamed, reserved, duplicate",
       [](Definition&, app::Custom& c) {
         // The null command and the empty name give one line each. The reserved name is reported
         // as invalid both times and then as a duplicate; "item.merge" is valid and gives only its
         // duplicate line. The expected text takes the validator's message by calling it, so its
         // wording is not fixed here.
         c.RegisteredCommands = {nullptr,
                                 std::make_shared<command>(""),
                                 std::make_shared<command>("tessaly.save.ITEM"),
                                 std::make_shared<command>("tessaly.save.ITEM"),
                                 std::make_shared<command>("item.merge"),
                                 std::make_shared<command>("item.merge")};
       },
       "tessaly: invalid application definition: command name required\n"
       "tessaly: invalid application definition: command name required\n"
       "tessaly: invalid application definition: " +
           work::ValidateCommandName("tessaly.save.ITEM").error().message() +
           "\n"
           "tessaly: invalid application definition: " +
           work::ValidateCommandName("tessaly.save.ITEM").error().message() +
           "\n"
           "tessaly: invalid application definition: duplicate command tessaly.save.ITEM\n"
           "tessaly: invalid application definition: duplicate command item.merge"},
      {"unknown Notes command",
       [](Definition&, app::Custom& c) {
         // A command is registered, but under another name than the one the file's Notes ask for.
         c.RegisteredCommands = {std::make_shared<command>("item.notes")};
         c.Definition.files[0].notes_save = "item.note.save";
       },
       // The dictionary's own check sees the Notes save without Notes.
       "dict: files menu ITEM: Notes save requires Notes\n"
       "tessaly: invalid application definition: unknown Notes command item.note.save"},
      {"Preferences and Export",
       [](Definition&, app::Custom& c) {
         // Even a default hook counts as supplied once the application puts it into its own slots.
         // Two hooks still make a single line.
         const app::ApplicationContract defaults = app::ResolveApplication(nullptr);
         c.Hooks.Preferences = defaults.Preferences;
         c.Hooks.Export = defaults.Export;
       },
       "tessaly: capability is not connected yet: application-wide hooks"},
  };
  for (const definitionCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Definition definition;
    // The change runs inside this call, before App is assigned, so it can edit the definition's
    // lists and the application together.
    definition.App = application([&](app::Custom& c) {
      if (tc.apply) tc.apply(definition, c);
    });
    const checkedDefinition checked = definitions(definition);
    // Holds for faulty cases too: each case gets as far as the copy, and the checks leave the copy
    // as it was.
    EXPECT_EQ(checked.dictionary.ToJSON(), definition.App->Dictionary().ToJSON());
    if (tc.problems.empty()) {
      ASSERT_TRUE(checked.status) << checked.status.error().message();
      EXPECT_TRUE(checked.behaviors.has_value());
      continue;
    }
    ASSERT_FALSE(checked.status);
    // The kind is tested beside the text, so that callers can recognise the error without reading
    // its message.
    EXPECT_TRUE(checked.status.error().Is(ErrDefinition));
    EXPECT_EQ(checked.status.error().message(),
              "tessaly: invalid application definition: " + tc.problems);
    // A refused definition must not hand out a map.
    EXPECT_FALSE(checked.behaviors.has_value());
  }
}

// Without any hooks every contract is the framework's defaults, and the
// map holds every entity, every dialog and the three application entries.
TEST(Definitions, MapsDefaultsWhenNothingIsSupplied) {
  Definition definition{.App = application(nullptr)};
  const checkedDefinition checked = definitions(definition);
  ASSERT_TRUE(checked.status) << checked.status.error().message();
  ASSERT_TRUE(checked.behaviors.has_value());
  const behaviorMap& map = *checked.behaviors;
  std::vector<std::string> keys;
  // The keys are expected in the map's order, where '$' sorts before the capital letters.
  for (const auto& [key, value] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"$application", "$commands", "$dialog.pick",
                                            "$normalizers", "ITEM", "RATE"}));
  for (const char* owner : {"ITEM", "RATE", "$dialog.pick"}) {
    SCOPED_TRACE(owner);
    // get_if gives null when the entry holds another type, so this also proves what kind of value
    // each key has.
    const auto* contract = std::get_if<app::EntityContract>(&map.at(owner));
    ASSERT_NE(contract, nullptr);
    EXPECT_TRUE(contract->Resolved());
    EXPECT_NE(contract->Defaults, nullptr);
    // The contract's Defaults slot is filled, yet the overrides read back from it are empty: a
    // default must not pass for a hook the application supplied.
    EXPECT_EQ(app::EntityOverridesFor(std::make_shared<app::EntityContract>(*contract)).Defaults,
              nullptr);
  }
  const auto* contract = std::get_if<app::ApplicationContract>(&map.at("$application"));
  ASSERT_NE(contract, nullptr);
  EXPECT_NE(contract->Identity, nullptr);
  EXPECT_EQ(contract->Provided.Identity, nullptr);
  // With no commands or normalizers the entries are still there and hold empty lists. std::get
  // would throw on another type.
  EXPECT_TRUE(std::get<commandList>(map.at("$commands")).empty());
  EXPECT_TRUE(std::get<normalizerList>(map.at("$normalizers")).empty());
}

// Hands the key back unchanged; in these tests only its name matters, which the dictionary's
// search key refers to.
class phone final : public app::Normalizer {
 public:
  Result<value::Value> Key(const value::Value& v) const override { return v; }
  std::string Name() const override { return "phone"; }
};

// A dictionary problem comes first, then the others in the order of the
// checks; the commands and normalizers supplied are kept in the map even
// when problems follow.
TEST(Definitions, ListsSeveralFaultsDictionaryFirst) {
  // Four faults from four places: RATE's exposure, a normalizer nobody registered, the Maintenance
  // hook, and below it a first migration numbered 2. The command is valid and must add no line.
  Definition definition{.App = application([](app::Custom& c) {
                          c.Definition.entities[1].exposure = "write";
                          c.Definition.entities[0].search_keys[0].parts[0].normalize = "phone";
                          c.RegisteredCommands = {std::make_shared<command>("item.merge")};
                          c.Hooks.Maintenance = app::ResolveApplication(nullptr).Maintenance;
                        })};
  definition.Migrations = {{.Version = 2, .Name = "two"}};
  const checkedDefinition checked = definitions(definition);
  ASSERT_FALSE(checked.status);
  const std::string text = checked.status.error().message();
  // The dictionary's and the key codec's messages are fetched by calling them on the copy, so this
  // test fixes their place in the text and not their wording.
  const std::vector<Error> dictionary = checked.dictionary.Validate();
  ASSERT_EQ(dictionary.size(), 1u);
  // The empty list matches the application, which registered no normalizer.
  const auto unbound = store::keycodec::Bind(checked.dictionary, {});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(text, "tessaly: invalid application definition: " + dictionary[0].message() +
                      "\nmigration 0 must be named and numbered 1\n" + unbound.error().message() +
                      "\ntessaly: capability is not connected yet: application-wide hooks");
  // The kind of a single problem can still be found after the joining and wrapping.
  EXPECT_TRUE(checked.status.error().Is(ErrUnsupported));

  // With the normalizer registered only the dictionary and the others stay.
  definition.App = application([](app::Custom& c) {
    // Only the application is replaced; the wrongly numbered migration stays in the definition and
    // is the one fault left.
    c.Definition.entities[0].search_keys[0].parts[0].normalize = "phone";
    c.RegisteredNormalizers = {std::make_shared<phone>()};
  });
  const checkedDefinition bound = definitions(definition);
  ASSERT_FALSE(bound.status);
  EXPECT_EQ(bound.status.error().message(),
            "tessaly: invalid application definition: migration 0 must be named and numbered 1");
}

TEST(CheckDefinition, GivesTheCopyAndTheProblems) {
  // An empty definition has no App, so the check ends there with a single problem and no
  // dictionary.
  const DefinitionCheck missing = CheckDefinition(Definition{});
  ASSERT_FALSE(missing.Problems);
  EXPECT_EQ(missing.Problems.error().message(),
            "tessaly: invalid application definition: App is required");

  Definition definition{.App = application(nullptr)};
  const DefinitionCheck sound = CheckDefinition(definition);
  EXPECT_TRUE(sound.Problems);
  EXPECT_EQ(sound.Dictionary.title, "Small");

  // The same definition is used again with one fault added, so the new problem can come only from
  // the statement.
  definition.Statements = {{.Name = ""}};
  const DefinitionCheck faulty = CheckDefinition(definition);
  ASSERT_FALSE(faulty.Problems);
  EXPECT_EQ(faulty.Problems.error().message(),
            "tessaly: invalid application definition: statement names must be non-empty and "
            "unique: \"\"");
  // The dictionary is handed over even though the definition is refused, so a caller can still
  // look into it.
  EXPECT_EQ(faulty.Dictionary.app, "small");
}

}  // namespace
}  // namespace tessaly
