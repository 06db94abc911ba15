// Test helpers of the Help lists: the package-private Help operations, a
// database whose transactions count their reads, and a small dictionary
// of people to look up. For the engine's own tests only.
#ifndef TESSALY_ENGINE_HELP_TESTING_H_
#define TESSALY_ENGINE_HELP_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace tessaly::engine::enginetest {

class HelpPeer {
 public:
  static Result<HelpPage> readHelp(const Engine& e, const Context& ctx,
                                   const auth::Principal& principal, const HelpRequest& request,
                                   const dict::Field& field,
                                   const std::shared_ptr<const app::Hook>& behavior = nullptr) {
    return e.readHelp(ctx, principal, request, field, behavior);
  }
  static Result<store::Page> distinctHelp(const Engine& e, const Context& ctx,
                                          store::Reader& reader, const store::Select& select,
                                          std::string_view field) {
    return e.distinctHelp(ctx, reader, select, field);
  }
  static Result<std::vector<store::Condition>> lookupWhere(const Engine& e,
                                                           const dict::Lookup& lookup) {
    return e.lookupWhere(lookup);
  }
  static Status validateLookupFields(const Engine& e, const Context& ctx,
                                     const auth::Principal& principal, store::Reader& reader,
                                     std::string_view entity,
                                     const std::vector<dict::Field>& fields,
                                     const record::ValueMap& values, std::string_view field,
                                     bool all) {
    return e.validateLookupFields(ctx, principal, reader, entity, fields, values, field, all);
  }
  static Result<HelpChoice> readHelpChoice(const Engine& e, const Context& ctx,
                                           const auth::Principal& principal,
                                           std::string_view entity, std::string_view field_name,
                                           const dict::Field& field, const record::ID& id,
                                           std::int64_t version, const value::Value& expected) {
    return e.readHelpChoice(ctx, principal, entity, field_name, field, id, version, expected);
  }
  static const std::vector<dict::Field>& lookupFields(const Engine& e, std::string_view owner) {
    return e.lookupFieldsOf(owner);
  }
  static std::vector<std::string> suggesters(const Engine& e) {
    std::vector<std::string> out;
    for (const auto& [name, _] : e.suggest_) out.push_back(name);
    return out;
  }
  static std::string suggesterKey(const Engine& e, const std::string& name) {
    auto it = e.suggest_.find(name);
    return it == e.suggest_.end() ? std::string() : it->second.key.name;
  }
};

// The reads of the transactions of a CountingDB.
struct Reads {
  int selects = 0;
  int gets = 0;
  int matches = 0;
  // Every select, in order.
  std::vector<store::Select> selected{};
};

// The contracts of store.h over another database, which must outlive it,
// counting every read its transactions make and recording every write
// they ask for. With `matcher` the
// transactions offer store::RecordMatcher when the inner ones do; no other
// capability shows.
class CountingDB : public PlainDB {
 public:
  CountingDB(store::DB& inner, bool matcher) : PlainDB(inner), matcher_(matcher) {}

  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override;

  // Called with every page a select gives, before the caller sees it: a
  // store whose index leaves rows out, or that sends more fields than
  // asked for.
  std::function<void(const store::Select& select, store::Page& page)> tamper{};

  // The reads since the last Forget.
  const Reads& reads() const { return reads_; }
  // The writes asked for since the last Forget, failed ones included, in
  // order: "Insert LINE", "Update ORDER", "SoftDelete", "HardDelete",
  // "Restore" or "Exec" and the entity or statement.
  const std::vector<std::string>& writes() const { return writes_; }
  void Forget() {
    reads_ = {};
    writes_.clear();
  }
  // The transactions begun so far, and how many of them are still open.
  int begun() const { return begun_; }
  int open() const { return open_; }

 private:
  class tx;
  class matchingTx;

  bool matcher_;
  Reads reads_;
  std::vector<std::string> writes_;
  int begun_ = 0;
  int open_ = 0;
};

// A custom Lookup that answers with spec (or fails with err), after
// `change`, when given, has changed its copy of the draft; it remembers
// what it was asked. Not safe for concurrent use.
class LookupFake : public app::Lookup {
 public:
  tessaly::Result<app::LookupSpec> LookupFor(const Context& ctx, const app::Session& session,
                                             record::Draft& draft,
                                             std::string_view field) const override;

  app::LookupSpec spec{};
  std::optional<Error> err{};
  std::function<void(record::Draft&)> change{};
  mutable int asked = 0;
  mutable std::string seen_user{};
  mutable std::string seen_field{};
  mutable std::optional<record::Draft> seen_draft{};
};

// An engine over the memstore through a CountingDB.
struct HelpBed {
  std::shared_ptr<enginetest::Clock> clock{};
  std::shared_ptr<enginetest::Authorizer> authorizer{};
  std::unique_ptr<store::DB> db{};
  std::unique_ptr<CountingDB> counting{};
  std::unique_ptr<Engine> engine{};

  // Inserts a record as the user "setup" and gives it as stored.
  Result<record::Record> Insert(std::string_view entity, const record::ValueMap& values);
  // Writes `values` into the stored record, as the user "editor".
  Result<record::Record> Update(const record::Record& row, const record::ValueMap& values);
  Status SoftDelete(const record::Record& row);
};

// Builds the bed from the builder's dictionary, store options, hooks and
// authorizer; with `matcher` false the engine's snapshots cannot match
// single records.
Result<HelpBed> BuildHelp(const Builder& builder, bool matcher = true);
// BuildHelp, then the rows inserted into PEOPLE and the reads forgotten;
// the test fails when any of it does.
HelpBed PeopleBed(const Builder& builder, const std::vector<record::ValueMap>& rows,
                  bool matcher = true);
// PeopleBed of rows that hold only these names.
HelpBed NamesBed(const Builder& builder, const std::vector<std::string>& names,
                 bool matcher = true);

// A fixture over a HelpBed whose authorizer is rights_, which grants every
// right until a test denies one; ctx_ carries the entry session of "ann" on
// the business date 2024-03-05.
class HelpBedTest : public ::testing::Test {
 protected:
  // Builds bed_ anew from `builder` with rights_ as its authorizer; a
  // failure fails the test.
  void BuildBed(Builder builder);

  const Engine& engine() const { return *bed_.engine; }

  std::shared_ptr<Authorizer> rights_ = AllowAll();
  const Context ctx_ = DatedContext(User("ann"));
  HelpBed bed_;
};

// The fixture with two more entities. PEOPLE (key ID, soft delete) has
// the text fields NAME (label "Name", width 20), CITY (no label), KIND
// (width 1) and NOTE, the integer SIZE and the date BORN; its keys BYNAME,
// BYNOCASE (nocase), BYREV (the application's normaliser "reverse"),
// BYDESC (descending), BYCITY, BYSIZE, BYBORN on that field alone, and
// KINDNAME and KINDCITY on KIND and then that field, all broken by ID.
// FORM (key ID) has the text field WHO looking up PEOPLE.NAME through
// BYNAME, the integer SIZE and the date BORN without lookups, and the text
// field PERSON related to PEOPLE.NAME by the one-to-one relation
// FORM_PERSON.
dict::Dictionary HelpDictionary();
// The builder over HelpDictionary, with the normaliser "reverse" (a text
// reversed) in the store options and every right allowed to everyone.
Builder HelpBuilder();
// The declared field of FORM.
dict::Field& FormField(dict::Dictionary& d, std::string_view name);

// Text, integer, decimal and date values; the tests fail on a bad one.
value::Value Text(std::string_view text);
value::Value Int(std::int64_t number);
value::Value Dec(std::int64_t units, int scale);
value::Value Date(int year, int month, int day);

// The values of one field of every row of a page.
std::vector<std::string> Column(const store::Page& page, const std::string& field);

// "NAME=text" per value; {"none"} for an absent map.
std::vector<std::string> Shown(const std::optional<record::ValueMap>& values);

// ---- Relations, calculations, application memory and saving.

// The draft's JSON form; the test fails when it has none.
std::string DraftText(const record::Draft& draft);
// Whether `want` appears in `asked` in its order; the field policies of the
// engine's authorizer ask questions of their own in between.
bool AskedInOrder(const std::vector<std::string>& asked, const std::vector<std::string>& want);

// ---- Record search, navigation and virtual keys.

// The dictionary's entity of that name; the test fails when there is none.
dict::Entity& EntityOf(dict::Dictionary& d, std::string_view name);
// The flags of a navigation as "FPNL I", each 0 or 1: First, Previous,
// Next, Last, then Included.
std::string Flags(const Navigation& n);

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_HELP_TESTING_H_
