// The engine's saving, durable, deletion, line-entry and relation scenarios
// over each store it writes to: the in-memory store, and the DBF driver in
// an exclusive and in a shared workspace, over tables made by code and over
// a copy of legacy tables. The failure tests make a unit fail after it
// wrote, and show that the store reads as before the unit, that a DBF
// workspace holds the same records and index entries, and that the next
// save goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tessaly/base/temp_dir.h"
#include "tessaly/engine/dbf_testing.h"
#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/report_testing.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::engine {
namespace {

using enginetest::DbfTable;
using store::zarerid::Index;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result is dereferenced without a check, so `s` must be a text that NewText accepts, as the
// short literals of these tests are.
value::Value text(std::string_view s) { return *value::NewText(s); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// The failure of `result`; success when it holds a value.
template <class T>
Status statusOf(const Result<T>& result) {
  // Only the error is carried over; a value is dropped, so this serves callers that ask whether a
  // step worked and not what it gave.
  if (!result) return std::unexpected(result.error());
  return {};
}

// Where the scenario's tables live: each entity's table, each field's
// column ("ENTITY.FIELD"; the field's name when absent), the tag that
// serves each search key ("ENTITY.KEY"), and the DBF tables of the
// workspace with every tag their CDX files hold.
struct Layout {
  // scenarioDictionary looks each entity up with at(), so HEAD, LINE and ITEM must all have an
  // entry here, whatever the store.
  std::map<std::string, std::string> tables{};
  std::map<std::string, std::string> columns{};
  // Open reads these with at() for every search key of the dictionary, but only for a DBF
  // workspace, which is why the in-memory layout can leave them out.
  std::map<std::string, Index> keys{};
  // The one description of the files that creating them, checking their tags and capturing their
  // contents all work from. A tag missing here would not be compared.
  std::vector<DbfTable> files{};
};

// HEAD, LINE and ITEM in tables of their own names. Besides the tags of
// the search keys, LINE and ITEM have tags that nothing reads, one of them
// with a FOR condition, which every write must keep current all the same.
Layout generated() {
  // Each of these three indexes is used twice below, under `keys` and among the tags of its file,
  // so that the tag the driver searches is the very one the CDX file is created with.
  const Index head{.Tag = "HE_CODE", .Expression = "CODE"};
  const Index line{.Tag = "LI_HEAD", .Expression = "HEAD"};
  const Index item{.Tag = "IT_CODE", .Expression = "CODE"};
  // The column widths agree with the field widths in scenarioDictionary, for instance 6 for HEAD's
  // CODE and 20 for LINE's ITEM; change them in both places. LI_ITEM depends on two columns and on
  // its filter, so changing a line's QTY from 1 to 5 has to move its entry although ITEM stays the
  // same, and a QTY of 0 would have no entry at all.
  return Layout{
      .tables = {{"HEAD", "HEAD"}, {"LINE", "LINE"}, {"ITEM", "ITEM"}},
      .columns = {},
      .keys = {{"HEAD.BYCODE", head}, {"LINE.BYHEAD", line}, {"ITEM.BYCODE", item}},
      .files =
          {{.file = "HEAD",
            .columns = {{.name = "CODE", .type = 'C', .length = 6},
                        {.name = "NAME", .type = 'C', .length = 25},
                        {.name = "NOTE", .type = 'C', .length = 60}},
            .tags = {head}},
           {.file = "LINE",
            .columns = {{.name = "HEAD", .type = 'C', .length = 5},
                        {.name = "ITEM", .type = 'C', .length = 20},
                        {.name = "QTY", .type = 'N', .length = 2}},
            .tags = {line,
                     {.Tag = "LI_ITEM", .Expression = "ITEM + STR(QTY, 2)", .Filter = "QTY > 0"}}},
           {.file = "ITEM",
            .columns = {{.name = "CODE", .type = 'C', .length = 5},
                        {.name = "NAME", .type = 'C', .length = 36}},
            .tags = {item, {.Tag = "IT_NAME", .Expression = "UPPER(NAME)"}}}},
  };
}

// The legacy tables whose tags call no function of the product: sources
// as heads, contract lines as lines (the line's head in LINE_OF, its item
// in GROUP, which a tag of the table indexes), the catalog as items. The
// copy's CO_LINES.CDX gets a tag over LINE_OF for the lines of a head;
// every other tag is the legacy file's own.
Layout legacy() {
  // Kept in a variable because it is needed both as a tag of CO_LINES and as the search key
  // LINE.BYHEAD.
  const Index line{.Tag = "LI_HEAD", .Expression = "LINE_OF"};
  Layout out{
      .tables = {{"HEAD", "SOURCES"}, {"LINE", "CO_LINES"}, {"ITEM", "CATALOG"}},
      .columns = {{"HEAD.CODE", "ACCT_ID"},
                  {"HEAD.NAME", "ACCT_NAME"},
                  {"HEAD.NOTE", "DESCRIPT"},
                  {"LINE.HEAD", "LINE_OF"},
                  {"LINE.ITEM", "GROUP"},
                  {"LINE.QTY", "FREQUENCY"},
                  {"ITEM.CODE", "ITEM_ID"},
                  {"ITEM.NAME", "ITEM_NAME"}},
      .keys = {},
      .files = {},
  };
  // The manifest lists the tags of each table under the table's name. A missing name or property
  // throws from at(), so a manifest that does not fit stops the test here instead of giving a
  // layout with fewer tags.
  const nlohmann::json manifest = nlohmann::json::parse(
      store::zarerid::testing::ReadBytes(store::zarerid::testing::TestData("manifest.json")));
  // The order matters: below and in makeTables the files are reached by position, 0 for SOURCES, 1
  // for CO_LINES and 2 for CATALOG.
  for (const std::string file : {"SOURCES", "CO_LINES", "CATALOG"}) {
    // The reference is good only until the next emplace_back, which may move the elements, so it
    // is used within this pass alone. The columns stay empty because these tables are copied and
    // not created.
    DbfTable& table = out.files.emplace_back(DbfTable{.file = file});
    for (const nlohmann::json& tag : manifest.at(file).at("tags")) {
      table.tags.push_back({.Tag = tag.at("Tag").get<std::string>(),
                            .Expression = tag.at("Expression").get<std::string>(),
                            .Filter = tag.at("Filter").get<std::string>(),
                            .Unique = tag.at("Unique").get<bool>()});
    }
  }
  // The added tag must stay the last one of CO_LINES: makeTables takes tags.back() as the tag to
  // build into the copied CDX file.
  out.files[1].tags.push_back(line);
  // The codes of heads and items are searched through the first tag that the manifest lists for
  // SOURCES and CATALOG, so the order of tags in the manifest counts.
  out.keys = {{"HEAD.BYCODE", out.files[0].tags.at(0)},
              {"LINE.BYHEAD", line},
              {"ITEM.BYCODE", out.files[2].tags.at(0)}};
  return out;
}

// Without columns each field keeps its own name as its column, and keys and files are read only
// for a DBF workspace, so the table names are enough.
Layout memory() { return Layout{.tables = {{"HEAD", "head"}, {"LINE", "line"}, {"ITEM", "item"}}}; }

// HEAD (CODE, NAME, NOTE) has the lines LINE (HEAD, ITEM, QTY) through
// HEAD_LINES, from its CODE; each line names its ITEM (CODE, NAME) through
// LINE_ITEM, which shows the item's name as ITEMNAME. Every entity is
// keyed by its record number, HEAD and LINE are deleted softly, and HEAD's
// form "main" enters the lines' ITEM and QTY.
dict::Dictionary scenarioDictionary(const Layout& layout) {
  // Takes the entity's name only to look up the column: HEAD's CODE becomes the column ACCT_ID in
  // the legacy layout, while in the generated one, which maps no columns, it stays CODE.
  auto field = [&](const std::string& entity, std::string name, value::Kind kind, int width) {
    auto mapped = layout.columns.find(entity + "." + name);
    std::string column = mapped == layout.columns.end() ? name : mapped->second;
    return dict::Field{.name = name,
                       .column = column,
                       .label = name,
                       .type = kind,
                       .width = width,
                       .blank = "empty"};
  };
  // Builds what the three entities share. The caller gives the fields without the record number,
  // the one search key with its field, and the delete mode.
  auto entity = [&](std::string name, std::vector<dict::Field> fields, std::string key,
                    std::string field, std::string deletion) {
    // ID goes in front of the given fields and takes its value from RECNO. Its blank is "null"
    // where the other fields have "empty".
    fields.insert(fields.begin(), dict::Field{.name = "ID",
                                              .column = "RECNO",
                                              .label = "Number",
                                              .type = value::Integer,
                                              .blank = "null"});
    dict::System system{.version = "VERSION"};
    // Only an entity deleted softly names a DELETED column; ITEM, whose mode is "none", gets the
    // version column alone.
    if (deletion == "soft") system.deleted_at = "DELETED";
    // Must come before the return statement, where the initializer of `.name` moves `name` away;
    // the lookup would then search for a moved-from string.
    std::string table = layout.tables.at(name);
    // Several lines share one value of the key BYHEAD, such as the two lines of H1, so ID as the
    // tie breaker gives rows with equal keys a definite order.
    return dict::Entity{
        .name = std::move(name),
        .table = std::move(table),
        .label = "Scenario",
        .key = {"ID"},
        .fields = std::move(fields),
        .search_keys = {{.name = std::move(key),
                         .parts = {{.field = std::move(field)}},
                         .nulls = "last",
                         .tie_breaker = {"ID"}}},
        .exposure = "crud",
        .system = system,
        .delete_mode = std::move(deletion),
    };
  };
  dict::Entity head =
      entity("HEAD",
             {field("HEAD", "CODE", value::Text, 6), field("HEAD", "NAME", value::Text, 25),
              field("HEAD", "NOTE", value::Text, 60)},
             "BYCODE", "CODE", "soft");
  // The order of the columns in the Lines region is the order in which a line is entered: the
  // line-entry test starts on ITEM and gets to QTY with the first Next.
  head.forms = {
      dict::Form{.name = "main",
                 .title = "Head",
                 .screens = {{.title = "Head",
                              .regions = {{.title = "Head", .rows = {{"CODE", "NAME"}, {"NOTE"}}},
                                          {.title = "Lines",
                                           .lines = dict::Lines{.relation = "HEAD_LINES",
                                                                .columns = {"ITEM", "QTY"}}}}}}}};
  // LINE_ITEM has "error" for a missing target, and the failure tests build on it: a line with the
  // item NOPE, which no ITEM row has, is refused on saving. LINE's HEAD is 5 wide and HEAD's CODE
  // 6, so codes used in these scenarios should keep to 5 characters.
  return dict::Dictionary{
      .format = 1,
      .app = "scenario",
      .entities =
          {std::move(head),
           entity("LINE",
                  {field("LINE", "HEAD", value::Text, 5), field("LINE", "ITEM", value::Text, 20),
                   field("LINE", "QTY", value::Integer, 2)},
                  "BYHEAD", "HEAD", "soft"),
           entity("ITEM",
                  {field("ITEM", "CODE", value::Text, 5), field("ITEM", "NAME", value::Text, 36)},
                  "BYCODE", "CODE", "none")},
      .relations = {{.name = "HEAD_LINES",
                     .from = "HEAD",
                     .from_keys = {"CODE"},
                     .to = "LINE",
                     .to_keys = {"HEAD"},
                     .many = true,
                     .missing = "blank"},
                    {.name = "LINE_ITEM",
                     .from = "LINE",
                     .from_keys = {"ITEM"},
                     .to = "ITEM",
                     .to_keys = {"CODE"},
                     .missing = "error",
                     .virtual_fields = {{.name = "ITEMNAME", .field = "NAME"}}}},
  };
}

// A store the scenarios run on: the in-memory store (no access), or a DBF
// workspace opened with `access`, of generated or of legacy tables; with
// `queue` its Begin waits for the active snapshot, as the product has it.
struct Store {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores;
  // hence "legacy_shared" and not a name with a space or a dash.
  std::string name{};
  // An empty string is what marks the in-memory store; Open and dbf() decide by it, and `legacy`
  // and `queue` then have no effect.
  std::string access{};
  bool legacy = false;
  bool queue = false;
};

// GoogleTest finds this through the parameter's namespace and prints the name; without it a
// failing test would show the parameter as raw bytes.
void PrintTo(const Store& store, std::ostream* os) { *os << store.name; }

// None of these sets `queue`; the stores that do are listed with HeldSnapshotTest.
const std::vector<Store> kStores = {
    {.name = "memory"},
    {.name = "exclusive", .access = "exclusive-workspace"},
    {.name = "shared", .access = "shared-workspace"},
    {.name = "legacy_exclusive", .access = "exclusive-workspace", .legacy = true},
    {.name = "legacy_shared", .access = "shared-workspace", .legacy = true},
};

// A line as a user would enter it: without ID, so that it counts as new, and without HEAD, which
// the save has to fill in from the head's CODE.
record::Line line(std::string_view item, std::int64_t qty) {
  return record::Line{.Values = record::ValueMap{{"ITEM", text(item)}, {"QTY", integer(qty)}}};
}

// The scenario's store and engine, with the items ZZ1 (Widget) and ZZ2
// (Gadget) and the head H1 (First, note "one") with the lines ZZ1 x 1 and
// ZZ2 x 2 stored; every right is granted, and the user is "ann".
class ScenarioTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the layout shapes the dictionary, both are needed to open the
  // store, and seed writes through db_. A failing ASSERT leaves only this function, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void Open(const Store& store) {
    store_ = store;
    layout_ = store.access.empty() ? memory() : store.legacy ? legacy() : generated();
    dictionary_ = scenarioDictionary(layout_);
    if (store.access.empty()) {
      enginetest::Builder builder;
      builder.dictionary = dictionary_;
      Result<std::unique_ptr<store::DB>> opened = builder.OpenStore();
      ASSERT_TRUE(opened) << opened.error().message();
      db_ = *std::move(opened);
    } else {
      // A new directory for each test, so that no test sees the records or index entries of
      // another.
      folder_ = std::make_unique<TempDir>("scenario");
      // The tables have to lie in the folder before OpenDatabase is called on it.
      ASSERT_NO_FATAL_FAILURE(makeTables());
      store::zarerid::Driver driver;
      driver.QueueRequests = store.queue;
      // Tells the driver which tag serves each search key. For the generated tables HEAD's BYCODE
      // gets HE_CODE; a key that the layout forgot throws from at() here, before the store is
      // opened.
      for (const dict::Entity& entity : dictionary_.entities) {
        store::zarerid::Table& table = driver.Tables[entity.name];
        for (const dict::SearchKey& key : entity.search_keys) {
          table.Indexes[key.name] = layout_.keys.at(entity.name + "." + key.name);
        }
      }
      auto opened = store::zarerid::testing::OpenDatabase(ctx_, store.access, folder_->path(),
                                                          dictionary_, driver);
      ASSERT_TRUE(opened) << opened.error().message();
      db_ = *std::move(opened);
    }
    // Starts without hooks; a test that wants them calls Start(true) afterwards, which keeps the
    // store and the seeded rows.
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_NO_FATAL_FAILURE(seed());
  }

  // A new engine over the same store. With `hooked`, HEAD is saved through
  // hooks_ and deleted through policies_.
  void Start(bool hooked) {
    // Remembered for save(), which has to choose between the plain save and the one through a
    // session.
    hooked_ = hooked;
    // The old engine is gone before the new one is made, so two never work on the store at once.
    // If New fails, engine_ stays null and the ASSERT ends the function.
    engine_.reset();
    std::vector<Option> options = {WithCommands({std::make_shared<enginetest::ScriptedCommand>(
        "head.note", [this](const Context& ctx, work::Unit& unit, const work::Request& request) {
          // command_ is looked up on each call and not copied when the engine is made, so a test
          // can assign another function to it after Start.
          return command_(ctx, unit, request);
        })})};
    if (hooked) {
      options.push_back(WithSaveHooks([this](std::string_view owner) {
        // Every other owner gets a null pointer, which means no hooks: lines and items are saved
        // plainly even in a hooked engine.
        return owner == "HEAD" ? hooks_ : std::shared_ptr<const app::Hook>{};
      }));
      options.push_back(WithDeletionPolicies([this](std::string_view owner) {
        app::EntityOverrides overrides;
        // An owner other than HEAD gets overrides with nothing set.
        if (owner == "HEAD") overrides.DeletePolicy = policies_;
        return overrides;
      }));
    }
    // The engine is given plain pointers to the store and the clock, which the fixture owns and
    // must keep alive as long as engine_.
    Result<std::unique_ptr<Engine>> made =
        New(db_.get(), dictionary_, rights_, clock_.get(), std::move(options));
    ASSERT_TRUE(made) << made.error().message();
    engine_ = *std::move(made);
  }

  const Engine& engine() const { return *engine_; }
  bool dbf() const { return !store_.access.empty(); }

  // ---- The store, read and written around the engine.

  // A transaction of the user "setup".
  Result<std::unique_ptr<store::Tx>> begin(store::TxMode mode) {
    // The time comes from the test's clock, so rows written around the engine and rows written
    // through it carry times of the same scale, which the deletion test compares.
    return db_->Begin(ctx_, mode, {.Actor = "setup", .Now = clock_->Now()});
  }

  // Reads the row back inside the writing transaction, so the caller gets the ID and Version the
  // store assigned. When the insert or the read fails, the error is returned without a commit.
  Result<record::Record> insert(std::string_view entity, const record::ValueMap& values) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, begin(store::TxMode::Write));
    Result<record::ID> id = tx->Insert(ctx_, entity, values);
    Result<record::Record> row = id ? tx->Get(ctx_, entity, *id) : std::unexpected(id.error());
    // A failing commit returns its own error here, so a row is handed out only when it was stored.
    if (row) TY_TRY(tx->Commit());
    return row;
  }
  // Writes `values` into the stored row as the user "setup".
  Status update(const record::Record& row, const record::ValueMap& values) {
    // The current version is read first, so the write succeeds even when `row` is an older copy.
    // The snapshot of that read ends inside get(), before the write transaction begins.
    TY_ASSIGN_OR_RETURN(record::Record now, get(row));
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, begin(store::TxMode::Write));
    // The store gets the version just read, not row.Version. A draft loaded before this call then
    // holds an outdated version, which is how a test makes a save conflict.
    TY_TRY(tx->Update(ctx_, row.Entity, *row.ID, now.Version, values));
    return tx->Commit();
  }
  // Softly deleted rows are found as well: the tests read DeletedAt of removed lines through it.
  // The snapshot lasts for this one call, so two calls can see different states.
  Result<record::Record> get(std::string_view entity, const record::ID& id) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, begin(store::TxMode::ReadSnapshot));
    return tx->Get(ctx_, entity, id);
  }
  Result<record::Record> get(const record::Record& row) { return get(row.Entity, *row.ID); }
  // The stored row; the test fails when it cannot be read, and the row is
  // then one without values.
  record::Record stored(const record::Record& row) {
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The
    // substitute row has Values set, so callers can still dereference them.
    Result<record::Record> got = get(row);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *std::move(got) : record::Record{.Values = record::ValueMap{}};
  }

  // Every row of every entity, deleted ones too, as JSON in the order of
  // the entity's search key.
  std::vector<std::string> rows() {
    // The rows come entity by entity in the order of the dictionary and all from one snapshot, so
    // two lists from different moments can be compared element by element.
    std::vector<std::string> out;
    Result<std::unique_ptr<store::Tx>> tx = begin(store::TxMode::ReadSnapshot);
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return out;
    for (const dict::Entity& entity : dictionary_.entities) {
      // The scope takes in deleted rows, since a failed unit that left a row deleted or restored
      // would otherwise go unnoticed.
      store::Select select{.Entity = entity.name,
                           .Fields = {},
                           .Where = std::nullopt,
                           .Key = entity.search_keys.front().name,
                           .From = store::Position::First,
                           .At = {},
                           .Limit = 1000,
                           .MaxExamined = 0,
                           .Deleted = store::DeletedScope::ActiveAndDeleted};
      Result<store::Page> page = (*tx)->Select(ctx_, select);
      EXPECT_TRUE(page) << page.error().message();
      if (!page) continue;
      // Guards the limit of 1000: if a table held more rows, the list would be cut and a
      // comparison of two lists would say nothing about the rest.
      EXPECT_FALSE(page->HasNext);
      for (const record::Record& row : page->Rows) out.push_back(row.ToJSON().value_or("?"));
    }
    return out;
  }

  // ---- The engine.

  // The row loaded as a draft; the test fails when it cannot be, and the
  // draft then holds no values.
  record::Draft load(const record::Record& row) {
    Result<record::Draft> d = engine().Load(ctx_, ann_, row.Entity, *row.ID);
    EXPECT_TRUE(d) << d.error().message();
    if (d) return *std::move(d);
    record::Draft none;
    // Values is set, though empty, so that a test which goes on after the failure can write into
    // the draft.
    none.Values.emplace();
    return none;
  }
  // The lines of a HEAD draft: "ITEM QTY ITEMNAME" each.
  static std::vector<std::string> linesOf(const record::Draft& d) {
    // Reads the draft as it is and does not filter: a line marked with Remove would still be
    // listed. For that reason the tests look at the result of a save in a draft loaded afresh.
    std::vector<std::string> out;
    // The lines may be absent in three ways: no map at all, no entry for the relation, or an entry
    // without a list. Each gives an empty result.
    if (!d.Lines || !d.Lines->contains("HEAD_LINES") || !d.Lines->at("HEAD_LINES")) return out;
    for (const record::Line& l : *d.Lines->at("HEAD_LINES")) {
      // A value that the line does not have is shown as "-": the lines ZZ2 x 3 and ZZ1 x 4 load as
      // "ZZ2 3 Gadget" and "ZZ1 4 Widget", while one made by line() and not yet related would read
      // "ZZ2 3 -".
      auto shown = [](const std::optional<record::ValueMap>& values, const std::string& name) {
        if (!values || !values->contains(name)) return std::string("-");
        return values->at(name).String();
      };
      out.push_back(shown(l.Values, "ITEM") + " " + shown(l.Values, "QTY") + " " +
                    shown(l.Virtual, "ITEMNAME"));
    }
    return out;
  }
  // The draft's lines of HEAD_LINES, an empty list when it has none.
  static std::vector<record::Line>& linesIn(record::Draft& d) {
    // Creates the map and the list where they are missing, so the result can be assigned or
    // appended to. It refers into `d`: the draft must outlive it, and adding a line may move the
    // elements.
    if (!d.Lines) d.Lines.emplace();
    std::optional<std::vector<record::Line>>& lines = (*d.Lines)["HEAD_LINES"];
    if (!lines) lines.emplace();
    return *lines;
  }

  // The draft saved as its entity is saved: plainly, or through the hooks
  // as the operation `op`.
  Status save(const record::Draft& d, std::string op = "s-1") {
    // `op` has no use on this path, because a plain save has no operation identity.
    if (!hooked_) return statusOf(engine().Save(ctx_, ann_, &d));
    TY_ASSIGN_OR_RETURN(CommandExecution run, saveSession(d, std::move(op)));
    // A session save can succeed as a call and still end with another outcome, such as
    // "decision_required". That is turned into an error with the outcome as its message, so
    // callers need to check only the status.
    if (run.Result.Outcome != "done") return std::unexpected(Error::New(run.Result.Outcome));
    return {};
  }
  Result<CommandExecution> saveSession(const record::Draft& d, std::string op) {
    // The operation is told apart by its ID here: sending the same draft again with the same `op`
    // repeats a save, and another save needs another `op`.
    return engine().SaveSession(
        ctx_, session_,
        {.Op = {.Principal = {}, .Command = {}, .ID = std::move(op)}, .Draft = d, .Answers = {}});
  }
  // The command "head.note" on H1 as read at the start, as the operation
  // `op`.
  Result<CommandExecution> command(std::string op, std::string note) {
    // The record is the one kept from seeding and not a new read, so two calls with equal
    // arguments make equal requests even though the first has changed the row meanwhile.
    return engine().Command(
        ctx_, session_,
        {.Record = head_,
         .Op = {.Principal = "ann", .Command = "head.note", .ID = std::move(op)},
         .Entity = "HEAD",
         .Args = {{"note", std::move(note)}},
         .Revision = 0});
  }

  // What the store's Check finds and, in a DBF workspace, each tag its CDX
  // file does not hold as described; none when the store is sound.
  std::vector<std::string> sound() {
    // A check that cannot be run is returned as a finding too, so an empty list means that the
    // checks ran and found nothing.
    std::vector<std::string> out;
    Result<std::vector<Error>> checked = db_->Inspector().Check(ctx_, dictionary_);
    if (!checked) return {checked.error().message()};
    for (const Error& problem : *checked) out.push_back(problem.message());
    if (!dbf()) return out;
    Result<std::vector<std::string>> unmatched =
        enginetest::UnmatchedTags(folder_->path(), layout_.files);
    if (!unmatched) return {unmatched.error().message()};
    for (const std::string& tag : *unmatched) out.push_back("tag " + tag + " does not match");
    return out;
  }

  // ctx_ and ann_ name the same user. session_ copies ann_, and members are initialized in the
  // order of declaration, so ann_ has to stay above it.
  const Context ctx_ = enginetest::DatedContext(enginetest::User("ann"));
  const auth::Principal ann_ = enginetest::User("ann");
  const app::Session session_{
      .ID = "s1", .Principal = ann_, .BusinessDate = *value::NewDate(2024, 3, 5)};
  // Time moves only when a test calls Advance, so a deletion can be compared with Now() for
  // equality.
  std::shared_ptr<enginetest::Clock> clock_ = std::make_shared<enginetest::Clock>();
  std::shared_ptr<enginetest::Authorizer> rights_ = enginetest::AllowAll();
  // hooks_ and policies_ live as long as the fixture and are shared with a hooked engine, so a
  // test may set or clear their functions after Start.
  std::shared_ptr<enginetest::RecordingSaveHooks> hooks_ =
      std::make_shared<enginetest::RecordingSaveHooks>();
  std::shared_ptr<enginetest::RecordingPolicies> policies_ =
      std::make_shared<enginetest::RecordingPolicies>();
  // A command that does nothing, in place until a test assigns its own.
  enginetest::ScriptedCommand::ExecuteFunc command_ = [](const Context&, work::Unit&,
                                                         const work::Request&) {
    return Result<work::Result>(work::Result{});
  };
  bool hooked_ = false;

  Store store_;
  Layout layout_;
  dict::Dictionary dictionary_;
  // The order of these three members matters, as they are destroyed in reverse: first the engine,
  // which points to the store, then the store, which has files open in the folder, and the folder
  // last.
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<Engine> engine_;
  // The rows as seed stored them. They are not refreshed, so their Version is the starting point
  // for checks such as `Version + 1`.
  record::Record gadget_, head_, line1_, line2_;

 private:
  void makeTables() {
    const std::string& dir = folder_->path();
    if (!store_.legacy) {
      Status made = enginetest::CreateTables(dir, layout_.files);
      ASSERT_TRUE(made) << made.error().message();
      return;
    }
    // The files are copied into the test's folder, so the shared test data stays unchanged however
    // much a test writes.
    for (const DbfTable& table : layout_.files) {
      for (const char* extension : {".DBF", ".CDX"}) {
        std::filesystem::copy_file(
            store::zarerid::testing::TestData("workspace/" + table.file + extension),
            dir + "/" + table.file + extension);
      }
    }
    // The span holds exactly one tag, the one over LINE_OF that legacy() appended last; the others
    // are in the copied CDX file already.
    Status added = enginetest::AddTags(dir, "CO_LINES", {&layout_.files[1].tags.back(), 1});
    ASSERT_TRUE(added) << added.error().message();
  }

  void seed() {
    record::Record widget;
    // The ASSERT inside leaves only the lambda, hence the ASSERT_NO_FATAL_FAILURE around each
    // call. Every row is committed in a transaction of its own.
    auto put = [&](std::string_view entity, const record::ValueMap& values, record::Record& out) {
      Result<record::Record> row = insert(entity, values);
      ASSERT_TRUE(row) << row.error().message();
      out = *std::move(row);
    };
    ASSERT_NO_FATAL_FAILURE(put("ITEM", {{"CODE", text("ZZ1")}, {"NAME", text("Widget")}}, widget));
    ASSERT_NO_FATAL_FAILURE(
        put("ITEM", {{"CODE", text("ZZ2")}, {"NAME", text("Gadget")}}, gadget_));
    ASSERT_NO_FATAL_FAILURE(
        put("HEAD", {{"CODE", text("H1")}, {"NAME", text("First")}, {"NOTE", text("one")}}, head_));
    // This line goes in before the one for ZZ2, and the tests rely on it: in a loaded draft the
    // line at index 0 is line1_ and the one at index 1 is line2_.
    ASSERT_NO_FATAL_FAILURE(
        put("LINE", {{"HEAD", text("H1")}, {"ITEM", text("ZZ1")}, {"QTY", integer(1)}}, line1_));
    ASSERT_NO_FATAL_FAILURE(
        put("LINE", {{"HEAD", text("H1")}, {"ITEM", text("ZZ2")}, {"QTY", integer(2)}}, line2_));
  }
};

std::string storeName(const ::testing::TestParamInfo<Store>& info) { return info.param.name; }

class StoresTest : public ScenarioTest, public ::testing::WithParamInterface<Store> {
 protected:
  // A fatal failure in SetUp keeps the test's body from running, so the bodies can take an open
  // store and seeded rows for granted.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(GetParam())); }
  // Runs after every scenario, so each of them also proves that its writes left indexes and tables
  // in agreement; a scenario need not call sound() itself.
  void TearDown() override { EXPECT_THAT(sound(), IsEmpty()); }
};

TEST_P(StoresTest, SavesANewRecordWithItsLines) {
  Result<record::Draft> fresh = engine().NewDraftSession(ctx_, session_, "HEAD");
  ASSERT_TRUE(fresh) << fresh.error().message();
  record::Draft d = *std::move(fresh);
  d.Values = record::ValueMap{{"CODE", text("H2")}, {"NAME", text("Second")}};
  // ZZ2 comes before ZZ1 on purpose: the loaded lines must keep the order of entry, which a sort
  // by item would turn round.
  linesIn(d) = {line("ZZ2", 3), line("ZZ1", 4)};
  Result<record::ID> id = engine().Save(ctx_, ann_, &d);
  ASSERT_TRUE(id) << id.error().message();

  const record::Draft saved = load({.Entity = "HEAD", .ID = *id});
  EXPECT_EQ(saved.Values->at("NAME").String(), "Second");
  EXPECT_THAT(linesOf(saved), ElementsAre("ZZ2 3 Gadget", "ZZ1 4 Widget"));
  // line() gave no HEAD, so the value found here was set by the save from the new head's CODE.
  for (const record::Line& l : *saved.Lines->at("HEAD_LINES")) {
    EXPECT_EQ(l.Values->at("HEAD").String(), "H2");
  }
}

TEST_P(StoresTest, UpdatesARecordAddingChangingAndRemovingLines) {
  record::Draft d = load(head_);
  (*d.Values)["NOTE"] = text("two");
  // One save carries all three kinds of change: the first line goes from 1 to 5, the second is
  // marked for removal, and a third without ID is added.
  linesIn(d)[0].Values->insert_or_assign("QTY", integer(5));
  linesIn(d)[1].Remove = true;
  linesIn(d).push_back(line("ZZ1", 7));
  Status saved = save(d);
  ASSERT_TRUE(saved) << saved.error().message();

  const record::Draft now = load(head_);
  EXPECT_EQ(now.Values->at("NOTE").String(), "two");
  // The head's version goes up by exactly one however many lines change with it, and so does that
  // of the changed line.
  EXPECT_EQ(stored(head_).Version, head_.Version + 1);
  EXPECT_THAT(linesOf(now), ElementsAre("ZZ1 5 Widget", "ZZ1 7 Widget"));
  EXPECT_EQ(stored(line1_).Version, line1_.Version + 1);
  // LINE is deleted softly, so the removed line is gone from the draft but can still be read, with
  // its DeletedAt set.
  EXPECT_TRUE(stored(line2_).DeletedAt);
}

TEST_P(StoresTest, HookedSaveWritesOnceForTheSameSaveSentTwice) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  // The hook changes the draft and not the store. NOTE must then be written together with NAME, in
  // the same single update.
  hooks_->before = [](const Context&, work::Unit&,
                      record::Draft& d) -> Result<std::optional<app::Replacement>> {
    (*d.Values)["NOTE"] = text("hooked");
    return std::optional<app::Replacement>{};
  };
  // Loaded once, outside the loop, because the second pass must send the same draft, with the
  // version from before the first save.
  record::Draft d = load(head_);
  (*d.Values)["NAME"] = text("Renamed");
  for (int run = 0; run < 2; ++run) {
    Result<CommandExecution> saved = saveSession(d, "s-1");
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->Result.Outcome, "done");
    EXPECT_EQ(saved->Result.Data.at("save_action"), "edit");
  }
  // Both passes returned "done", yet the hooks ran once: the second answer came from the record of
  // the operation and not from a second save. The version below, up by one and not two, confirms
  // it.
  EXPECT_EQ(hooks_->before_calls, 1);
  EXPECT_EQ(hooks_->after_calls, 1);
  EXPECT_EQ(hooks_->written, head_.ID);
  const record::Record now = stored(head_);
  EXPECT_EQ(now.Version, head_.Version + 1);
  EXPECT_EQ(now.Values->at("NAME").String(), "Renamed");
  EXPECT_EQ(now.Values->at("NOTE").String(), "hooked");

  // Asks for the outcome by the operation's ID alone, as a caller would that never received the
  // answer.
  Result<work::Result> recovered = engine().RecoverSave(ctx_, ann_, "HEAD", {.ID = "s-1"});
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->Data.at("save_action"), "edit");
}

TEST_P(StoresTest, DurableCommandRunsOnceAndIsReplayedFromItsRecord) {
  command_ = [](const Context& ctx, work::Unit& unit,
                const work::Request& request) -> Result<work::Result> {
    TY_ASSIGN_OR_RETURN(record::Record head, unit.W().Get(ctx, "HEAD", *request.Record->ID));
    // The version comes from the read just above in the same unit. A second run would therefore
    // not conflict but write again, and only the version check further down would reveal it.
    TY_TRY(unit.W().Update(ctx, "HEAD", *head.ID, head.Version,
                           {{"NOTE", text(request.Args.at("note"))}}));
    return work::Result{.Message = "noted"};
  };
  for (int run = 0; run < 2; ++run) {
    Result<CommandExecution> ran = command("c-1", "by command");
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->Result.Outcome, "done");
    EXPECT_EQ(ran->Result.Message, "noted");
  }
  const record::Record now = stored(head_);
  EXPECT_EQ(now.Version, head_.Version + 1);
  EXPECT_EQ(now.Values->at("NOTE").String(), "by command");

  Result<work::Result> recovered = engine().RecoverCommand(
      ctx_, ann_, {.Principal = "ann", .Command = "head.note", .ID = "c-1"});
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->Message, "noted");
  // Another request under the same identity is refused.
  Result<CommandExecution> reused = command("c-1", "other");
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Is(store::ErrOperationReuse)) << reused.error().message();
}

TEST_P(StoresTest, AcceptedReportRunsOnceAndIsSealed) {
  constexpr std::string_view body =
      R"({"id":"HEADS","table":"HEAD","title":"Heads","columns":[{"id":"NAME",)"
      R"("title":"Name","expression":"NAME"}],"layout":{"kind":"table","orientation":"portrait"}})";
  // `Writes` is true, so Materialize must be given a unit, which the function below checks and the
  // recorded call "Materialize unit" shows.
  auto reports = std::make_shared<enginetest::ScriptedReports>();
  reports->reports = {{.ID = "HEADS",
                       .Title = "Heads",
                       .Entity = "HEAD",
                       .Writes = true,
                       .Body = std::vector<std::uint8_t>(body.begin(), body.end())}};
  // Captures locals and the fixture by reference, so it may be called only while this test's body
  // is running.
  reports->materialize = [&](const app::Run&, store::Reader& reader,
                             work::Unit* unit) -> Result<app::Result> {
    EXPECT_NE(unit, nullptr);
    TY_ASSIGN_OR_RETURN(record::Record head, reader.Get(ctx_, "HEAD", *head_.ID));
    return app::Result{
        .Columns = {"NAME"}, .Rows = {{head.Values->at("NAME")}}, .Types = {value::Text}};
  };
  // A second engine over the same store, made for this test because the fixture's engine has no
  // reporting.
  Result<std::unique_ptr<Engine>> made =
      New(db_.get(), dictionary_, rights_, clock_.get(), {WithReporting(reports)});
  ASSERT_TRUE(made) << made.error().message();
  const Engine& reporting = **made;
  // The request carries a hash of the definition, computed from the same object that the scripted
  // reports hand out, so both sides speak of one definition.
  const ReportRequest request{.Op = {.ID = "r-1"},
                              .ID = "HEADS",
                              .ActualDate = session_.BusinessDate,
                              .DefinitionHash = *app::ReportDefinitionHash(reports->reports[0])};
  // The request is stored before anything runs; running, cancelling and recovering below all refer
  // to it.
  auto receipt = reporting.PersistAcceptedReportRequest(ctx_, session_, request);
  ASSERT_TRUE(receipt) << receipt.error().message();
  std::vector<std::string> rendered;
  const ReportRenderer render = [&](const Context&, const app::ReportDefinition&,
                                    const app::Result& rows, const ReportRenderContext&) {
    rendered.push_back(rows.Rows.at(0).at(0).String());
    return Status{};
  };
  // The renderer is called on both passes and gets "First" each time, but Prepare, Materialize and
  // Finished are recorded once. The second pass thus renders the rows kept from the first.
  for (int run = 0; run < 2; ++run) {
    ReportExecution out;
    Status ran = reporting.RunAcceptedReport(ctx_, session_, receipt->get(), {}, render, out);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(out.Result.Outcome, "done");
  }
  EXPECT_THAT(rendered, ElementsAre("First", "First"));
  EXPECT_THAT(reports->Calls(), ElementsAre("Prepare", "Materialize unit", "Finished completed"));
  // Cancelling after completion is no error and changes nothing: the answer is the outcome already
  // recorded, "done".
  auto cancelled = reporting.CancelAcceptedReport(ctx_, session_, receipt->get());
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->Result.Outcome, "done");
  // The equal fingerprints show that report ID and operation ID lead back to the request that was
  // accepted.
  auto recovered = reporting.RecoverAcceptedReportRequest(ctx_, session_, "HEADS", "r-1");
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ((*recovered)->Request().Op.Fingerprint, (*receipt)->Request().Op.Fingerprint);
}

TEST_P(StoresTest, DeletesAndRestoresARecordWithTheLinesDeletedWithIt) {
  // line2_ is deleted alone and earlier, so that the restore has a line it must leave deleted.
  Result<std::unique_ptr<store::Tx>> tx = begin(store::TxMode::Write);
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->SoftDelete(ctx_, "LINE", *line2_.ID, line2_.Version));
  ASSERT_TRUE((*tx)->Commit());
  // Without this hour both deletions would carry the same time, and the time is what the checks
  // below use to tell the line deleted with the head from the one deleted before it.
  clock_->Advance(std::chrono::hours(1));

  Status deleted = engine().Delete(ctx_, ann_, "HEAD", *head_.ID, head_.Version);
  ASSERT_TRUE(deleted) << deleted.error().message();
  const record::Record head = stored(head_);
  ASSERT_TRUE(head.DeletedAt);
  EXPECT_EQ(*head.DeletedAt, clock_->Now());
  EXPECT_EQ(stored(line1_).DeletedAt, head.DeletedAt);
  ASSERT_TRUE(stored(line2_).DeletedAt);
  EXPECT_NE(stored(line2_).DeletedAt, head.DeletedAt);

  clock_->Advance(std::chrono::hours(1));
  // Takes the version from the row read after the deletion, since head_ still holds the one from
  // before it.
  Status restored = engine().Restore(ctx_, ann_, "HEAD", *head_.ID, head.Version);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_FALSE(stored(head_).DeletedAt);
  EXPECT_FALSE(stored(line1_).DeletedAt);
  // The line deleted on its own keeps its mark, so the restored head shows ZZ1 only and not both
  // lines.
  EXPECT_TRUE(stored(line2_).DeletedAt);
  EXPECT_THAT(linesOf(load(head_)), ElementsAre("ZZ1 1 Widget"));
}

TEST_P(StoresTest, LineEnteredThroughItsHandleIsSaved) {
  const record::Draft d = load(head_);
  // The index -1 stands for no existing line: the draft has two lines, and the applied one below
  // has three.
  Result<LineStart> started =
      engine().BeginLine(ctx_, session_, &d, "main", "HEAD_LINES", -1, nullptr);
  ASSERT_TRUE(started) << started.error().message();
  // Refers into `started`, which has to stay in scope for all the steps and for Apply.
  const LineEntry& entry = *started->Line;
  entry::State state = started->State;
  // Each step works on the state that the previous one returned. A refused step ends the lambda
  // before the assignment, so `state` is never replaced by a failure.
  auto step = [&](const entry::Intent& intent) {
    Result<entry::State> next = entry.Step(ctx_, session_, &state, intent);
    ASSERT_TRUE(next) << next.error().message();
    state = *std::move(next);
  };
  ASSERT_EQ(state.Active, "ITEM");
  ASSERT_NO_FATAL_FAILURE(step({.Kind = entry::IntentKind::Input, .Value = "ZZ2"}));
  ASSERT_NO_FATAL_FAILURE(step({.Kind = entry::IntentKind::Next}));
  ASSERT_NO_FATAL_FAILURE(step({.Kind = entry::IntentKind::Input, .Value = "6"}));
  // Leaving the last field asks whether to save the line.
  ASSERT_NO_FATAL_FAILURE(step({.Kind = entry::IntentKind::Next}));
  ASSERT_TRUE(state.Pending && state.Pending->Decision);
  // The answer repeats the ID, the facts and the revision of the pending question, which tie it to
  // that question and not merely to the button "save".
  ASSERT_NO_FATAL_FAILURE(step({.Kind = entry::IntentKind::Answer,
                                .Answer = work::Answer{.DecisionID = state.Pending->Decision->ID,
                                                       .Button = "save",
                                                       .Facts = state.Pending->Decision->Facts,
                                                       .Revision = state.Pending->Revision}}));
  ASSERT_TRUE(state.Ready && state.Done);
  // Apply gives a new draft and leaves `d` as it was; the store gets the line only with the save
  // that follows. The item's name is shown already at this point.
  Result<record::Draft> applied = entry.Apply(ctx_, session_, &d, &state);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_THAT(linesOf(*applied), ElementsAre("ZZ1 1 Widget", "ZZ2 2 Gadget", "ZZ2 6 Gadget"));
  Status saved = save(*applied);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_THAT(linesOf(load(head_)), ElementsAre("ZZ1 1 Widget", "ZZ2 2 Gadget", "ZZ2 6 Gadget"));
}

TEST_P(StoresTest, LinesNameRecordsOfAnotherEntity) {
  // Renames the item around the engine. The line is not touched, so the new name in the draft can
  // only come from following LINE_ITEM while loading.
  ASSERT_TRUE(update(gadget_, {{"NAME", text("Gizmo")}}));
  record::Draft d = load(head_);
  EXPECT_THAT(linesOf(d), ElementsAre("ZZ1 1 Widget", "ZZ2 2 Gizmo"));
  // Only the item is exchanged. The line keeps its QTY of 1, and after the save its name follows
  // the new item.
  linesIn(d)[0].Values->insert_or_assign("ITEM", text("ZZ2"));
  Status saved = save(d);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_THAT(linesOf(load(head_)), ElementsAre("ZZ2 1 Gizmo", "ZZ2 2 Gizmo"));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoresTest, ::testing::ValuesIn(kStores), storeName);

// A DBF workspace whose Begin waits for the active snapshot, with a caller
// that holds one itself.
class HeldSnapshotTest : public ScenarioTest, public ::testing::WithParamInterface<Store> {
 protected:
  // Seeding works although Begin waits in these stores, because each transaction there ends before
  // the next begins.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(GetParam())); }
};

// Waiting would never end: the snapshot is the caller's, which can end it
// only once the load has returned. The deadline only stops a load that
// does wait, which then fails the test.
TEST_P(HeldSnapshotTest, LoadRefusesInsteadOfWaitingForTheCallersOwnSnapshot) {
  Result<std::unique_ptr<store::Tx>> held = begin(store::TxMode::ReadSnapshot);
  ASSERT_TRUE(held) << held.error().message();
  auto [guarded, cancel] = WithTimeout(ctx_, std::chrono::seconds(10));
  Result<record::Draft> loaded = engine().Load(guarded, ann_, "HEAD", *head_.ID);
  // Called before the assertions, since a failing ASSERT leaves the test at once and would skip
  // it.
  cancel();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Is(store::ErrMaintenance)) << loaded.error().message();
  ASSERT_TRUE((*held)->Rollback());
  // Once the snapshot is given back the same load succeeds, so the refusal was due to the snapshot
  // and left nothing behind.
  EXPECT_THAT(linesOf(load(head_)), ElementsAre("ZZ1 1 Widget", "ZZ2 2 Gadget"));
}

// The in-memory store is left out, as `queue` is a setting of the DBF driver.
INSTANTIATE_TEST_SUITE_P(
    QueuedStores, HeldSnapshotTest,
    ::testing::Values(Store{.name = "exclusive", .access = "exclusive-workspace", .queue = true},
                      Store{.name = "shared", .access = "shared-workspace", .queue = true}),
    storeName);

// One way for a unit to fail after it wrote: `arrange` sets the failure up
// and gives the unit to run, which checks that the caller gets the failure
// as the engine defines it. With `hooked` the engine saves and deletes
// HEAD through the hooks.
class FailureTest;
struct Failure {
  std::string name{};
  bool hooked = false;
  // Two stages, because the test records the store between them: what `arrange` writes itself
  // belongs to the state before, and only what the returned function leaves behind counts as a
  // difference.
  std::function<std::function<void()>(FailureTest&)> arrange{};
};

void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class FailureTest : public ScenarioTest,
                    public ::testing::WithParamInterface<std::tuple<Store, Failure>> {
 public:
  // A member, because the lambdas inside reach protected members of the fixture such as hooks_ and
  // load(); public, because the instantiation at the end calls it from outside the class.
  static std::vector<Failure> Failures();

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Open(std::get<0>(GetParam())));
    // Replaces the engine that Open made; the store and the seeded rows stay.
    ASSERT_NO_FATAL_FAILURE(Start(std::get<1>(GetParam()).hooked));
  }

  // What the store and a DBF workspace hold.
  struct Held {
    // The rows show what a reader sees, while the image shows the files themselves, including
    // index entries that no search key of the dictionary reads.
    std::vector<std::string> rows{};
    enginetest::WorkspaceImage files{};
  };
  Held held() {
    // For the in-memory store the image stays empty on both sides, so comparing the images finds
    // no difference and the rows decide.
    Held out{.rows = rows(), .files = {}};
    if (dbf()) {
      Result<enginetest::WorkspaceImage> files =
          enginetest::Capture(folder_->path(), layout_.files);
      EXPECT_TRUE(files) << files.error().message();
      if (files) out.files = *std::move(files);
    }
    return out;
  }

  // A hook's or command's write of its own: the item ZZ2 renamed.
  static Status renameGadget(const Context& ctx, work::Unit& unit) {
    // Finds the item by its code because it has no access to the fixture's rows, being called with
    // only the unit. The write goes through the unit, so it must vanish with it; if it did not,
    // rows() would show the name "Renamed".
    TY_ASSIGN_OR_RETURN(
        store::Page page,
        unit.W().Select(
            ctx,
            {.Entity = "ITEM",
             .Fields = {},
             .Where =
                 store::Filter{.All = true,
                               .Conditions = {{.Field = "CODE", .Op = "=", .Value = text("ZZ2")}},
                               .Groups = {}},
             .Key = "BYCODE",
             .From = store::Position::First,
             .At = {},
             .Limit = 1,
             .MaxExamined = 0,
             .Deleted = store::DeletedScope::ActiveOnly}));
    if (page.Rows.empty()) return std::unexpected(Error::New("no gadget"));
    const record::Record& gadget = page.Rows.front();
    return unit.W().Update(ctx, "ITEM", *gadget.ID, gadget.Version, {{"NAME", text("Renamed")}});
  }
  // A BeforeWrite that writes and lets the save go on.
  static enginetest::RecordingSaveHooks::BeforeFunc writingHook() {
    // The empty optional means that the hook offers no replacement, so the save goes on with the
    // draft's own record after the rename.
    return [](const Context& ctx, work::Unit& unit,
              record::Draft&) -> Result<std::optional<app::Replacement>> {
      TY_TRY(renameGadget(ctx, unit));
      return std::optional<app::Replacement>{};
    };
  }
  // One object for all uses, returned by reference, so the units that ask it later do not depend
  // on a temporary.
  static const work::Decision& question() {
    static const work::Decision decision{.ID = "sure", .Buttons = {{.ID = "yes"}, {.ID = "no"}}};
    return decision;
  }
};

std::vector<Failure> FailureTest::Failures() {
  // Tells an error of the type Invalid from any other: As gives null when the error is something
  // else, and its message is then printed.
  auto expectInvalid = [](const Status& status) {
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().As<Invalid>(), nullptr) << status.error().message();
  };
  // The call itself must succeed here; that the unit did not go through is told by the outcome
  // alone.
  auto expectOutcome = [](const Result<CommandExecution>& run, const std::string& want) {
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->Result.Outcome, want);
  };
  // The command writes, then ends as `end` makes it, with `outcome`.
  auto writingCommand = [expectOutcome](
                            std::string name, std::string outcome,
                            std::function<Result<work::Result>(const Context&, work::Unit&)> end) {
    // The lambdas copy the helpers, the outcome and `end`, since they run long after Failures()
    // has returned. Only the test is held by reference, and it is alive while they run.
    return Failure{
        .name = std::move(name),
        .hooked = false,
        .arrange = [expectOutcome, outcome, end](FailureTest& t) -> std::function<void()> {
          t.command_ = [end](const Context& ctx, work::Unit& unit,
                             const work::Request&) -> Result<work::Result> {
            TY_TRY(renameGadget(ctx, unit));
            return end(ctx, unit);
          };
          return [&t, expectOutcome, outcome] { expectOutcome(t.command("f-1", "x"), outcome); };
        }};
  };
  return {
      {.name = "StaleLineAfterAHookWrote",
       .hooked = true,
       .arrange =
           [](FailureTest& t) {
             t.hooks_->before = writingHook();
             // Loaded before the update two lines below, so the draft keeps the line's old
             // version. The draft wants QTY 9, the store then holds 8, and the save has to report
             // a conflict instead of overwriting.
             record::Draft d = t.load(t.head_);
             t.linesIn(d)[1].Values->insert_or_assign("QTY", integer(9));
             // Part of the arrangement and not of the unit: the 8 is in the recorded state and
             // must still be there afterwards.
             EXPECT_TRUE(t.update(t.line2_, {{"QTY", integer(8)}}));
             return [&t, d] {
               Status saved = statusOf(t.saveSession(d, "f-1"));
               ASSERT_FALSE(saved);
               EXPECT_NE(saved.error().As<record::Conflict>(), nullptr) << saved.error().message();
             };
           }},
      {.name = "RefusedLineRelationAfterTheNewRecord",
       .hooked = false,
       .arrange =
           [expectInvalid](FailureTest& t) {
             record::Draft d;
             d.Entity = "HEAD";
             d.Values = record::ValueMap{{"CODE", text("H2")}, {"NAME", text("Second")}};
             // The first line is valid, so it is the second that gets the save refused; neither
             // the head H2 nor the line for ZZ1 may remain.
             linesIn(d) = {line("ZZ1", 1), line("NOPE", 2)};
             return [&t, d, expectInvalid] { expectInvalid(t.save(d)); };
           }},
      {.name = "RefusedLineRelationAfterAHookWrote",
       .hooked = true,
       .arrange =
           [expectInvalid](FailureTest& t) {
             t.hooks_->before = writingHook();
             record::Draft d = t.load(t.head_);
             // The head and its two lines are unchanged, so the new line is what fails, after the
             // hook has renamed the item.
             t.linesIn(d).push_back(line("NOPE", 1));
             return [&t, d, expectInvalid] { expectInvalid(statusOf(t.saveSession(d, "f-1"))); };
           }},
      {.name = "FailureAfterRetire",
       .hooked = true,
       .arrange =
           [expectInvalid](FailureTest& t) {
             // The ID is copied into the hook and from there into Retire, because both run when
             // the arranging function has already returned.
             t.hooks_->before = [id = *t.head_.ID](
                                    const Context&, work::Unit&,
                                    record::Draft& d) -> Result<std::optional<app::Replacement>> {
               // Without its ID and with another CODE, the draft stands for a new record H9 that
               // takes the place of H1, which Retire deletes. The line naming NOPE then makes the
               // save fail, so H1 has to be found active again and no H9 stored.
               d.Values->erase("ID");
               (*d.Values)["CODE"] = text("H9");
               linesIn(d)[0].Values->insert_or_assign("ITEM", text("NOPE"));
               return std::optional<app::Replacement>(
                   app::Replacement{.Retire = [id](const Context& ctx, work::Unit& unit) -> Status {
                     // Reads the version inside the unit, so that the deletion fits the row as it
                     // stands at that moment.
                     TY_ASSIGN_OR_RETURN(record::Record old, unit.W().Get(ctx, "HEAD", id));
                     return unit.W().SoftDelete(ctx, "HEAD", id, old.Version);
                   }});
             };
             record::Draft d = t.load(t.head_);
             return [&t, d, expectInvalid] { expectInvalid(statusOf(t.saveSession(d, "f-1"))); };
           }},
      {.name = "AfterWriteFailing",
       .hooked = true,
       .arrange =
           [](FailureTest& t) {
             // Fails at the last step, when the draft has been written. NOTE is changed below so
             // that there is a write to take back.
             t.hooks_->after = [](const Context&, work::Unit&, record::Draft&,
                                  const record::ID&) -> Status {
               return std::unexpected(Error::New("after says no"));
             };
             record::Draft d = t.load(t.head_);
             (*d.Values)["NOTE"] = text("changed");
             return [&t, d] {
               Status saved = statusOf(t.saveSession(d, "f-1"));
               ASSERT_FALSE(saved);
               // The message must arrive just as the hook gave it.
               EXPECT_EQ(saved.error().message(), "after says no");
             };
           }},
      {.name = "SaveHookQuestionAfterItsWrite",
       .hooked = true,
       .arrange =
           [expectOutcome](FailureTest& t) {
             t.hooks_->before = [](const Context& ctx, work::Unit& unit,
                                   record::Draft&) -> Result<std::optional<app::Replacement>> {
               TY_TRY(renameGadget(ctx, unit));
               // saveSession sends no answers, so the question remains open and the save stops
               // here, with the rename already done in the unit.
               TY_TRY(unit.Require(ctx, question()));
               return std::optional<app::Replacement>{};
             };
             record::Draft d = t.load(t.head_);
             return [&t, d, expectOutcome] {
               // An open question is no error but an outcome. The rename must be undone all the
               // same, since the hook will run again when the answer is sent.
               expectOutcome(t.saveSession(d, "f-1"), "decision_required");
             };
           }},
      writingCommand("CommandQuestionAfterItsWrite", "decision_required",
                     [](const Context& ctx, work::Unit& unit) -> Result<work::Result> {
                       TY_TRY(unit.Require(ctx, question()));
                       return work::Result{};
                     }),
      writingCommand("CommandOutcomeOtherThanDone", "held",
                     [](const Context&, work::Unit&) -> Result<work::Result> {
                       // The function returns a result and no error, and still its write may not
                       // stay, because the outcome is not "done".
                       return work::Result{.Outcome = "held"};
                     }),
      {.name = "DeletePolicyFailingAfterItsWrite",
       .hooked = true,
       .arrange =
           [](FailureTest& t) {
             // The policy's write must go together with the deletion it refuses: the item keeps
             // its name and the head stays active.
             t.policies_->on_delete = [](const Context& ctx, work::Unit& unit,
                                         const record::Record&) -> Status {
               TY_TRY(renameGadget(ctx, unit));
               return std::unexpected(Error::New("policy says no"));
             };
             return [&t] {
               Status deleted =
                   t.engine().Delete(t.ctx_, t.ann_, "HEAD", *t.head_.ID, t.head_.Version);
               ASSERT_FALSE(deleted);
               EXPECT_EQ(deleted.error().message(), "policy says no");
             };
           }},
  };
}

// Gives names such as "legacy_shared_AfterWriteFailing", which are unique because no two stores
// and no two failures share a name.
std::string failureName(const ::testing::TestParamInfo<std::tuple<Store, Failure>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

TEST_P(FailureTest, LeavesTheStoreAsItWas) {
  // Arranged before the first record is taken, for the reason given at Failure: a change that
  // `arrange` makes on purpose would otherwise count as a difference.
  const std::function<void()> fail = std::get<1>(GetParam()).arrange(*this);
  const Held before = held();
  ASSERT_NO_FATAL_FAILURE(fail());
  const Held after = held();
  EXPECT_EQ(after.rows, before.rows);
  // Compares records and index entries, which catches a tag entry left over from an undone write
  // even when every row reads as before.
  EXPECT_THAT(enginetest::Differences(before.files, after.files), IsEmpty());
  EXPECT_THAT(sound(), IsEmpty());

  // The next save goes through, with no maintenance in between.
  hooks_->before = {};
  // The hooks would make this save fail as well, so they are cleared. The delete policy and the
  // command can stay, as saving a changed NOTE calls neither.
  hooks_->after = {};
  record::Draft d = load(head_);
  (*d.Values)["NOTE"] = text("next");
  // A new operation ID, because "f-1" belongs to the request that failed.
  Status saved = save(d, "next-1");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(stored(head_).Values->at("NOTE").String(), "next");
  EXPECT_THAT(sound(), IsEmpty());
}

// Every failure runs on every store of kStores: 5 stores and 9 failures give 45 tests.
INSTANTIATE_TEST_SUITE_P(Stores, FailureTest,
                         ::testing::Combine(::testing::ValuesIn(kStores),
                                            ::testing::ValuesIn(FailureTest::Failures())),
                         failureName);

}  // namespace
}  // namespace tessaly::engine
