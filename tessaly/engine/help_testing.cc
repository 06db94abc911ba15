/*
 * Builds the test bed for Help lists: a store, a database that counts and records what its
 * transactions do, and an engine on top of both. Reads and writes made through the counting
 * database pass its transaction wrappers, which note the call and then forward it to the wrapped
 * transaction. The bed's own Insert, Update and SoftDelete go to the store directly, so preparing
 * data leaves the counters alone. Dictionary edits through the returned field and entity
 * references belong before the bed is built. The remaining helpers make values and turn pages,
 * drafts and flags into plain strings to compare.
 */
#include "tessaly/engine/help_testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tessaly/engine/enginetest/forwarding_tx.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine::enginetest {

// Wraps one transaction and writes its tallies into the CountingDB that began it. It holds that
// database by reference, so the database has to outlive every transaction it hands out.
class CountingDB::tx : public ForwardingTx {
 public:
  tx(CountingDB& db, std::unique_ptr<store::Tx> inner) : ForwardingTx(std::move(inner)), db_(db) {
    // begun_ only ever rises, while open_ is taken down once per transaction, by end() or by the
    // destructor. Forget resets neither.
    ++db_.begun_;
    ++db_.open_;
  }
  ~tx() override {
    // A transaction dropped without Commit or Rollback stops counting as open here; one that has
    // ended was already subtracted.
    if (!ended_) --db_.open_;
  }

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    ++db_.reads_.gets;
    return ForwardingTx::Get(ctx, entity, id);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    ++db_.reads_.selects;
    // The select is copied before it runs, so one that fails is still counted and listed.
    db_.reads_.selected.push_back(select);
    Result<store::Page> page = ForwardingTx::Select(ctx, select);
    // Changes the page in place, and only when the select succeeded, since a failed result holds
    // no page to pass on.
    if (page && db_.tamper) db_.tamper(select, *page);
    return page;
  }
  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    // Noted before forwarding, as in the other write calls, so the entry is there whatever the
    // inner call returns.
    wrote("Insert", entity);
    return ForwardingTx::Insert(ctx, entity, values);
  }
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    wrote("Update", entity);
    return ForwardingTx::Update(ctx, entity, id, expected, values);
  }
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    wrote("SoftDelete", entity);
    return ForwardingTx::SoftDelete(ctx, entity, id, expected);
  }
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    wrote("Restore", entity);
    return ForwardingTx::Restore(ctx, entity, id, expected);
  }
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    wrote("HardDelete", entity);
    return ForwardingTx::HardDelete(ctx, entity, id, expected);
  }
  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    wrote("Exec", name);
    return ForwardingTx::Exec(ctx, name, args);
  }
  Status Commit() override {
    // The transaction counts as closed from here on, whether or not the inner commit succeeds.
    end();
    return ForwardingTx::Commit();
  }
  Status Rollback() override {
    end();
    return ForwardingTx::Rollback();
  }

 protected:
  // Protected rather than private because matchingTx counts its matches through it.
  CountingDB& db_;

 private:
  void wrote(std::string_view call, std::string_view what) {
    db_.writes_.push_back(fmt::format("{} {}", call, what));
  }
  // Lowers open_ at most once. With one transaction open, Commit takes the count from 1 to 0, and
  // a later Rollback and the destructor find ended_ set and leave it at 0.
  void end() {
    if (!ended_) --db_.open_;
    ended_ = true;
  }

  bool ended_ = false;
};

// Adds the RecordMatcher interface to the counting transaction. It is a separate class because a
// caller finds the capability by casting, so a plain tx must not have the interface at all.
class CountingDB::matchingTx : public tx, public store::RecordMatcher {
 public:
  matchingTx(CountingDB& db, std::unique_ptr<store::Tx> inner, store::RecordMatcher& matcher)
      : tx(db, std::move(inner)), matcher_(matcher) {}

  Result<bool> Matches(const Context& ctx, std::string_view entity, std::string_view key,
                       const record::ID& id, const store::Filter& filter) override {
    ++db_.reads_.matches;
    // Goes straight to the matcher and not through ForwardingTx.
    return matcher_.Matches(ctx, entity, key, id, filter);
  }

 private:
  // Refers to the same object as the inner transaction handed to the base class, so it is valid
  // only while that one lives.
  store::RecordMatcher& matcher_;
};

// Records the question first, then applies `change`, then answers. A call that fails through err
// has therefore still been counted and has still changed the draft.
tessaly::Result<app::LookupSpec> LookupFake::LookupFor(const Context&, const app::Session& session,
                                                       record::Draft& draft,
                                                       std::string_view field) const {
  ++asked;
  seen_user = session.Principal.user_id;
  seen_field = std::string(field);
  // Cloned before `change` runs, so seen_draft shows the draft as it was handed in.
  seen_draft = record::CloneDraft(draft);
  if (change) change(draft);
  if (err) return std::unexpected(*err);
  return spec;
}

// Picks the wrapper by two conditions: matching was asked for, and the inner transaction supports
// it. When the inner Begin fails, the error returns before a wrapper exists, so begun_ and open_
// stay as they were.
Result<std::unique_ptr<store::Tx>> CountingDB::Begin(const Context& ctx, store::TxMode mode,
                                                     const store::Stamp& stamp) {
  // The explicit this-> reaches the accessor, whose name the new local variable hides.
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> inner, this->inner().Begin(ctx, mode, stamp));
  // Taken before ownership moves into the wrapper; the move passes on the pointer but leaves the
  // object in place, so the reference stays good.
  auto* matcher = dynamic_cast<store::RecordMatcher*>(inner.get());
  if (matcher_ && matcher != nullptr) {
    return std::make_unique<matchingTx>(*this, std::move(inner), *matcher);
  }
  return std::make_unique<tx>(*this, std::move(inner));
}

namespace {

// Reverses a text, so that its prefixes match the ends of stored values.
class reverser : public store::keycodec::Normalizer {
 public:
  Result<value::Value> Key(const value::Value& v) const override {
    // Null has no text to reverse and is its own key.
    if (v.IsNull()) return v;
    TY_ASSIGN_OR_RETURN(std::string text, v.Text());
    // "Miller" is keyed as "relliM" and a typed "ler" becomes "rel", a prefix of that key.
    std::ranges::reverse(text);
    return value::NewText(text);
  }
  // The same word that BYREV gives as its `normalize`.
  std::string Name() const override { return "reverse"; }
};

// Column and field share one name. Text gets width 20 and the blank "empty"; other kinds get width
// 0 and the blank "null". Callers adjust the returned copy for anything else, as KIND and WHO do.
dict::Field field(std::string name, value::Kind kind, std::string label = {}) {
  return dict::Field{.name = name,
                     .column = name,
                     .label = std::move(label),
                     .type = kind,
                     .width = kind == value::Text ? 20 : 0,
                     .blank = kind == value::Text ? "empty" : "null"};
}

// The tie breaker is fixed, so an entity using these keys needs a field ID. Rows with equal names,
// for instance, are then ordered by ID.
dict::SearchKey key(std::string name, std::vector<dict::KeyPart> parts) {
  return dict::SearchKey{
      .name = std::move(name), .parts = std::move(parts), .nulls = "last", .tie_breaker = {"ID"}};
}

// Opens the tables on bed.db and not on bed.counting, which keeps setup and edits out of the
// counts. The stamp is made when the callback runs, so it carries the clock's time at that moment;
// the callback shares ownership of the clock.
std::unique_ptr<store::Tables> tablesOf(const HelpBed& bed, std::string actor) {
  return store::NewTables(bed.db.get(), [clock = bed.clock, actor = std::move(actor)] {
    return store::Stamp{.Actor = actor, .Now = clock->Now()};
  });
}

}  // namespace

dict::Dictionary HelpDictionary() {
  dict::Dictionary d = Fixture();
  dict::Field kind = field("KIND", value::Text);
  kind.width = 1;
  d.entities.push_back(dict::Entity{
      .name = "PEOPLE",
      .table = "people",
      .label = "People",
      .key = {"ID"},
      .fields = {field("ID", value::Integer), field("NAME", value::Text, "Name"),
                 field("CITY", value::Text), field("SIZE", value::Integer),
                 field("BORN", value::Date), kind, field("NOTE", value::Text, "Note")},
      .search_keys = {key("BYNAME", {{.field = "NAME"}}),
                      key("BYNOCASE", {{.field = "NAME", .collation = "nocase"}}),
                      key("BYREV", {{.field = "NAME", .normalize = "reverse"}}),
                      key("BYDESC", {{.field = "NAME", .descending = true}}),
                      key("BYCITY", {{.field = "CITY"}}), key("BYSIZE", {{.field = "SIZE"}}),
                      key("BYBORN", {{.field = "BORN"}}),
                      key("KINDNAME", {{.field = "KIND"}, {.field = "NAME"}}),
                      key("KINDCITY", {{.field = "KIND"}, {.field = "CITY"}})},
      .exposure = "crud",
      .system = {.version = "VERSION", .deleted_at = "DELETED"},
      .delete_mode = "soft"});
  dict::Field who = field("WHO", value::Text, "Who");
  // The lookup returns NAME and not the key, so WHO stores a person's name.
  who.lookup = dict::Lookup{
      .entity = "PEOPLE", .columns = {{.field = "NAME", .key = "BYNAME"}}, .returns = "NAME"};
  d.entities.push_back(
      dict::Entity{.name = "FORM",
                   .table = "form",
                   .label = "Form",
                   .key = {"ID"},
                   .fields = {field("ID", value::Integer), who, field("SIZE", value::Integer),
                              field("BORN", value::Date), field("PERSON", value::Text, "Person")},
                   .search_keys = {key("FORMS", {{.field = "ID"}})},
                   .exposure = "crud",
                   .system = {.version = "VERSION"},
                   .delete_mode = "hard"});
  // PERSON has no lookup of its own; this relation is its only tie to PEOPLE, matched on NAME and
  // not on the key.
  d.relations.push_back(dict::Relation{.name = "FORM_PERSON",
                                       .from = "FORM",
                                       .from_keys = {"PERSON"},
                                       .to = "PEOPLE",
                                       .to_keys = {"NAME"},
                                       .missing = "blank"});
  return d;
}

Builder HelpBuilder() {
  Builder b;
  b.dictionary = HelpDictionary();
  b.store.normalizers = {std::make_shared<reverser>()};
  // Changes the authorizer the builder points to, which BuildHelp then shares with the bed.
  b.authorizer->Allow(Any, Any, Any, Any);
  return b;
}

// The reference points into `d`, so adding entities or fields afterwards can invalidate it.
dict::Field& FormField(dict::Dictionary& d, std::string_view name) {
  for (dict::Entity& entity : d.entities) {
    if (entity.name != "FORM") continue;
    for (dict::Field& f : entity.fields) {
      if (f.name == name) return f;
    }
  }
  ADD_FAILURE() << "no field FORM." << name;
  // Gives the reference something to refer to after the failure, which marks the test but does not
  // stop it.
  static dict::Field none;
  return none;
}

Result<HelpBed> BuildHelp(const Builder& builder, bool matcher) {
  HelpBed bed{.clock = builder.clock,
              .authorizer = builder.authorizer,
              .db = nullptr,
              .counting = nullptr,
              .engine = nullptr};
  // The order matters: the counting database refers to the store, and the engine to the counting
  // database. All sit behind pointers, so moving the bed leaves those references good, and
  // destroying it takes the engine down first and the store last.
  TY_ASSIGN_OR_RETURN(bed.db, builder.OpenStore());
  bed.counting = std::make_unique<CountingDB>(*bed.db, matcher);
  TY_ASSIGN_OR_RETURN(bed.engine, New(bed.counting.get(), builder.dictionary, builder.authorizer,
                                      builder.clock.get(), builder.options));
  return bed;
}

HelpBed PeopleBed(const Builder& builder, const std::vector<record::ValueMap>& rows, bool matcher) {
  Result<HelpBed> bed = BuildHelp(builder, matcher);
  if (!bed) {
    ADD_FAILURE() << bed.error().message();
    // This bed has null pointers throughout, so a test should not go on to use its engine.
    return {};
  }
  for (const record::ValueMap& row : rows) {
    Result<record::Record> stored = bed->Insert("PEOPLE", row);
    // A row that fails to insert marks the test, and the rows after it are still tried.
    EXPECT_TRUE(stored) << stored.error().message();
  }
  // Drops whatever building the engine counted; the inserts above did not pass through the
  // counting database.
  bed->counting->Forget();
  return *std::move(bed);
}

HelpBed NamesBed(const Builder& builder, const std::vector<std::string>& names, bool matcher) {
  std::vector<record::ValueMap> rows;
  // Repeated names give separate rows, which is how ties within BYNAME are set up.
  for (const std::string& name : names) rows.push_back({{"NAME", Text(name)}});
  return PeopleBed(builder, rows, matcher);
}

void HelpBedTest::BuildBed(Builder builder) {
  // The builder is a copy, so the caller's keeps its own authorizer.
  builder.authorizer = rights_;
  Result<HelpBed> bed = BuildHelp(builder);
  // Leaves only this method on failure; the test body goes on with bed_ as it was before.
  ASSERT_TRUE(bed) << bed.error().message();
  bed_ = *std::move(bed);
}

Result<record::Record> HelpBed::Insert(std::string_view entity, const record::ValueMap& values) {
  record::Record stored;
  TY_TRY(tablesOf(*this, "setup")
             ->Transaction(Context::Background(),
                           [&](const Context& ctx, store::Writer& writer) -> Status {
                             TY_ASSIGN_OR_RETURN(record::ID id, writer.Insert(ctx, entity, values));
                             // Read back within the same transaction, so the result includes what
                             // the store itself filled in.
                             TY_ASSIGN_OR_RETURN(stored, writer.Get(ctx, entity, id));
                             return {};
                           }));
  return stored;
}

// Needs a row that has an ID, and passes on the version that row carries. For several edits in a
// row, hand each call the record returned by the one before.
Result<record::Record> HelpBed::Update(const record::Record& row, const record::ValueMap& values) {
  record::Record stored;
  TY_TRY(tablesOf(*this, "editor")
             ->Transaction(Context::Background(),
                           [&](const Context& ctx, store::Writer& writer) -> Status {
                             TY_TRY(writer.Update(ctx, row.Entity, *row.ID, row.Version, values));
                             TY_ASSIGN_OR_RETURN(stored, writer.Get(ctx, row.Entity, *row.ID));
                             return {};
                           }));
  return stored;
}

Status HelpBed::SoftDelete(const record::Record& row) {
  return tablesOf(*this, "editor")
      ->SoftDelete(Context::Background(), row.Entity, *row.ID, row.Version);
}

value::Value Text(std::string_view text) {
  Result<value::Value> v = value::NewText(text);
  EXPECT_TRUE(v) << v.error().message();
  // After a failure the test continues with a default value.
  return v.value_or(value::Value{});
}

value::Value Int(std::int64_t number) { return value::NewInteger(number); }

value::Value Dec(std::int64_t units, int scale) {
  Result<value::Value> v = value::NewDecimal(units, scale);
  EXPECT_TRUE(v) << v.error().message();
  return v.value_or(value::Value{});
}

value::Value Date(int year, int month, int day) {
  Result<value::Value> v = value::NewDate(year, month, day);
  EXPECT_TRUE(v) << v.error().message();
  return v.value_or(value::Value{});
}

std::vector<std::string> Column(const store::Page& page, const std::string& field) {
  std::vector<std::string> out;
  for (const record::Record& row : page.Rows) {
    if (!row.Values) {
      out.push_back("<none>");
      continue;
    }
    auto it = row.Values->find(field);
    out.push_back(it == row.Values->end() ? "<none>" : it->second.String());
  }
  return out;
}

std::vector<std::string> Shown(const std::optional<record::ValueMap>& values) {
  // Keeps an absent map apart from an empty one, which gives an empty list.
  if (!values) return {"none"};
  std::vector<std::string> out;
  for (const auto& [name, v] : *values) out.push_back(name + "=" + v.String());
  return out;
}

// ---- Relations, calculations, application memory and saving.

std::string DraftText(const record::Draft& draft) {
  Result<std::string> json = draft.ToJSON();
  EXPECT_TRUE(json) << json.error().message();
  return json.value_or("");
}

// Walks `asked` once, moving on in `want` at each match. For want {a, b}, asked {a, x, b} ends
// with next at 2 and is true, while {b, a} ends at 1 and is false. An empty `want` is always true,
// and a question wanted twice must be asked twice.
bool AskedInOrder(const std::vector<std::string>& asked, const std::vector<std::string>& want) {
  std::size_t next = 0;
  for (const std::string& question : asked) {
    if (next < want.size() && question == want[next]) ++next;
  }
  return next == want.size();
}

// ---- Record search, navigation and virtual keys.

dict::Entity& EntityOf(dict::Dictionary& d, std::string_view name) {
  for (dict::Entity& e : d.entities) {
    if (e.name == name) return e;
  }
  ADD_FAILURE() << "no entity " << name;
  static dict::Entity none;
  return none;
}

std::string Flags(const Navigation& n) {
  // A record in the middle of a list, with moves possible both ways and Included set, gives "1111
  // 1"; with only Next and Last set it is "0011 0".
  return fmt::format("{:d}{:d}{:d}{:d} {:d}", n.First, n.Previous, n.Next, n.Last, n.Included);
}

}  // namespace tessaly::engine::enginetest
