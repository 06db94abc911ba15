/*
 * Checks notes in four stages: what addNotes and openNotes put into a definition, the defaults of
 * a new note, the JSON reports, and the named SQL statements with their migration. The report
 * tests patch a workspace copy on disk, open it, write notes through writeNotes in a committed
 * unit and read them back with loadNotesReport. The SQL tests take Statements and Migrations from
 * the same kind of declared definition and run them on a small SQLite database filled by hand.
 * Several orders can share one list through qs_note_owner, and many expected values depend on
 * that.
 */
#include "quillstone/tessalyqs/notes/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/application/layers.h"
#include "quillstone/tessalyqs/notes/notes_test_util.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Context;
using namespace testing;  // NOLINT(google-build-using-namespace)

// A reader for hooks that read nothing.
struct NoReader : tessaly::store::Reader {
  tessaly::Result<tessaly::record::Record> Get(const Context&, std::string_view,
                                               const tessaly::record::ID&) override {
    // Fails instead of answering with an empty record, so a hook that starts to read gets an error
    // rather than plausible blank data.
    return std::unexpected(tessaly::Error::New("no reads"));
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context&, std::string_view, const std::vector<value::Value>&) override {
    return std::unexpected(tessaly::Error::New("no reads"));
  }
  tessaly::Result<tessaly::store::Page> Select(const Context&,
                                               const tessaly::store::Select&) override {
    return std::unexpected(tessaly::Error::New("no reads"));
  }
};

// ---- Declaration

struct Declared {
  tessaly::Definition definition;
  // Number of migrations in the definition before addNotes ran, so a test can tell how many the
  // notes added.
  std::size_t migrationsBefore = 0;
  dict::Dictionary& dictionary() { return dictionaryOf(definition); }
  // Points into the dictionary held by this Declared, so the result must not outlive it or a
  // change to the entity list. Null when no entity has the name.
  const dict::Entity* entity(std::string_view name) {
    for (const auto& e : dictionary().entities) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  bool relation(std::string_view name) {
    return std::ranges::any_of(dictionary().relations,
                               [&](const dict::Relation& r) { return r.name == name; });
  }
  // Looks a file up by the entity it shows, not by a name of its own, and returns the first match
  // or null.
  const dict::File* file(std::string_view entity) {
    for (const auto& f : dictionary().files) {
      if (f.entity == entity) return &f;
    }
    return nullptr;
  }
  // True only when entity, key and label match in one entry. A window of the same entity under
  // another key or label counts as absent.
  bool window(std::string_view entity) {
    return std::ranges::any_of(definition.Windows, [&](const auto& w) {
      return w.Entity == entity && w.Key == "Alt+R" && w.Label == "Reports";
    });
  }
  bool statement(std::string_view name) {
    return std::ranges::any_of(definition.Statements,
                               [&](const auto& s) { return s.Name == name; });
  }
};

// Turns a status into text for EXPECT_EQ against an empty string, so that a failing test prints
// the error message and not just a false value.
std::string failure(const tessaly::Status& status) {
  return status ? "" : status.error().message();
}

Declared declare(bool contracts) {
  // The layer the notes are declared on.
  auto definition = contractModuleDefinition({.Currency = "$"}, contracts);
  EXPECT_TRUE(definition) << definition.error().message();
  // Must be read before addNotes appends its migration and before the definition is moved into the
  // result.
  const std::size_t before = definition->Migrations.size();
  auto done = addNotes(*definition, contracts);
  EXPECT_TRUE(done) << done.error().message();
  return Declared{.definition = std::move(*definition), .migrationsBefore = before};
}

// Declares the notes twice, without and with contracts, and lets the flag itself be the expected
// value wherever the two declarations should differ.
TEST(NotesDeclarationTest, ContractNotesOnlyWithTheContractsOption) {
  for (bool contracts : {false, true}) {
    SCOPED_TRACE(contracts ? "with contracts" : "without contracts");
    Declared d = declare(contracts);
    const dict::Entity* notes = d.entity("NOTES011");
    ASSERT_NE(notes, nullptr);
    // The entity is present in both cases; without contracts it is merely not exposed. Leaving it
    // out would fail the null check above.
    EXPECT_EQ(notes->exposure, contracts ? "read" : "none");
    EXPECT_EQ(d.relation("contract_notes"), contracts);
    EXPECT_EQ(d.window("CONTRACT"), contracts);
    EXPECT_EQ(d.statement("qs.notes.print.CONTRACT"), contracts);
    const dict::File* contract = d.file("CONTRACT");
    // Accepts two ways of having no contract notes: no CONTRACT file at all, or a file whose notes
    // are unset.
    EXPECT_EQ(contract != nullptr && contract->notes.has_value(), contracts);
    // The conversion is declared either way.
    EXPECT_TRUE(d.statement("qs.notes.attach.NOTES011"));
    EXPECT_TRUE(d.statement("qs.notes.history.NOTES011"));
    EXPECT_EQ(notes->table, "qs_ty_notes011");
    // One migration is added whatever the option, so the version number stays the same for both.
    // The assertion also keeps back() below from reading an empty list.
    ASSERT_EQ(d.definition.Migrations.size(), d.migrationsBefore + 1);
    EXPECT_EQ(d.definition.Migrations.back().Version, 17);
    EXPECT_EQ(d.definition.Migrations.back().Name, "QS F4 Notes and shared Order collections");
    EXPECT_TRUE(d.definition.Migrations.back().Up);
  }
}

TEST(NotesDeclarationTest, ParentsRelationsAndKeys) {
  Declared d = declare(true);
  EXPECT_TRUE(d.window("ORDERS"));
  // Customers have notes through customer_notes, but neither a Reports window nor a print
  // statement.
  EXPECT_FALSE(d.window("CUSTOMER"));
  EXPECT_FALSE(d.statement("qs.notes.print.CUSTOMER"));
  for (const std::string_view name : {"qs.notes.siblings", "qs.notes.new_order", "qs.notes.count",
                                      "qs.notes.calls.ORDERS", "qs.notes.move.NOTES008"}) {
    EXPECT_TRUE(d.statement(name)) << name;
  }
  // Orders reach their notes through their own qs_note_owner, because several orders may share a
  // list; customers and contracts use their id. With order 2 holding owner 1, for example, the
  // relation leads to the notes whose qs_note_owner is 1.
  const std::pair<std::string_view, std::vector<std::string>> relations[] = {
      {"orders_notes", {"qs_note_owner"}}, {"customer_notes", {"id"}}, {"contract_notes", {"id"}}};
  for (const auto& [name, from_keys] : relations) {
    auto found = std::ranges::find(d.dictionary().relations, name, &dict::Relation::name);
    ASSERT_NE(found, d.dictionary().relations.end()) << name;
    EXPECT_EQ(found->from_keys, from_keys);
    EXPECT_EQ(found->to_keys, std::vector<std::string>{"qs_note_owner"});
    EXPECT_TRUE(found->many);
    EXPECT_EQ(found->missing, "blank");
  }
  for (const std::string_view name : {"NOTES001", "NOTES008", "NOTES011"}) {
    SCOPED_TRACE(name);
    const dict::Entity* notes = d.entity(name);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(notes->search_keys.size(), 1u);
    // This key defines list order: owner first, then position, with id deciding between equal
    // positions. The fixture's notesOf selects by it, so append and the checks on the last line
    // depend on this order.
    const dict::SearchKey& key = notes->search_keys[0];
    EXPECT_EQ(key.name, "by_owner");
    ASSERT_EQ(key.parts.size(), 2u);
    EXPECT_EQ(key.parts[0].field, "qs_note_owner");
    EXPECT_EQ(key.parts[1].field, "qs_note_position");
    EXPECT_EQ(key.tie_breaker, std::vector<std::string>{"id"});
    EXPECT_EQ(key.nulls, "last");
    EXPECT_TRUE(key.indexed);
    auto note = std::ranges::find(notes->fields, "NOTE", &dict::Field::name);
    ASSERT_NE(note, notes->fields.end());
    EXPECT_EQ(note->label, "Note");
    EXPECT_EQ(note->picture, "@!S60");
  }
  const dict::File* orders = d.file("ORDERS");
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->notes_text, "NOTE");
  ASSERT_TRUE(orders->notes);
  EXPECT_EQ(orders->notes->relation, "orders_notes");
  EXPECT_EQ(orders->notes->columns,
            (std::vector<std::string>{"NOTE_DATE", "NOTE_TIME", "NOTE", "USER_NAME"}));
  auto owner = std::ranges::find(d.entity("ORDERS")->fields, "qs_note_owner", &dict::Field::name);
  ASSERT_NE(owner, d.entity("ORDERS")->fields.end());
  EXPECT_EQ(owner->blank, "null");
}

// Opening follows declaring: declare has already run addNotes when openNotes attaches the save
// command, the hooks and the guard.
TEST(NotesDeclarationTest, OpenedNotesRefuseDirectEdits) {
  Declared d = declare(true);
  tessaly::FixedClock clock;
  ASSERT_TRUE(openNotes(d.definition, clock));
  // The exposure allows create, change and delete, yet the guard checked below cancels each of
  // them. The two have to be read together.
  EXPECT_EQ(d.entity("NOTES001")->exposure, "crud");
  EXPECT_EQ(d.file("CUSTOMER")->notes_save, "qs.notes.save");
  // A cast to a reference throws std::bad_cast when App is of another type, so the test stops here
  // instead of going on with a null pointer.
  auto& custom = dynamic_cast<app::Custom&>(*d.definition.App);
  ASSERT_EQ(custom.RegisteredCommands.size(), 1u);
  EXPECT_EQ(custom.RegisteredCommands[0]->Name(), "qs.notes.save");
  auto customer = std::dynamic_pointer_cast<const app::EntityOverrides>(custom.Entity("CUSTOMER"));
  ASSERT_NE(customer, nullptr);
  // The pointer cast tells whether the customer's save hook is a withNewNotes; it does not run the
  // hook.
  EXPECT_NE(std::dynamic_pointer_cast<const withNewNotes>(customer->SaveHooks), nullptr);

  auto guard = std::dynamic_pointer_cast<const app::EditGuard>(custom.Entity("NOTES001"));
  ASSERT_NE(guard, nullptr);
  NoReader reader;
  for (tessaly::auth::Action action : {"add", "edit", "delete"}) {
    // The refusal arrives as a successful result whose outcome is Cancel, not as an error.
    // NoReader shows that the decision needs no stored data.
    auto verdict = guard->Guard(Context::Background(), {}, reader, action, nullptr);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->Outcome, app::Outcome::Cancel);
    EXPECT_EQ(verdict->Message, kNotesEditedDirectly);
  }
}

// ---- Defaults

TEST(NoteDefaultsTest, TimeInTheSessionsZoneAndTheBusinessDate) {
  tessaly::FixedClock clock;
  // Five past seven in the evening in New York, already the next day in UTC.
  clock.at = onBusinessDay(24, 5);
  // The clock stands at 2026-12-29 00:05 UTC, since 24 hours and 5 minutes are added to midnight
  // of the 28th. New York is five hours behind in winter, which gives 19:05 on the 28th.
  const noteDefaults defaults(clock);
  app::Session session{.BusinessDate = value::ParseDate("2026-12-28").value(),
                       .TimeZone = "America/New_York"};
  NoReader reader;
  tessaly::record::Draft draft;
  ASSERT_TRUE(defaults.Defaults(Context::Background(), session, reader, draft));
  EXPECT_EQ(draft.Values->at("NOTE_TIME").String(), "19:05");
  // The UTC date is the 29th by now, so a default taken straight from the clock's day would fail
  // here.
  EXPECT_EQ(draft.Values->at("NOTE_DATE").String(), "2026-12-28");

  session.TimeZone = "Nowhere/Atlantis";
  // A fresh draft, as the first one already holds a NOTE_TIME and could not show that an unknown
  // zone leaves the field unset.
  tessaly::record::Draft other;
  EXPECT_FALSE(defaults.Defaults(Context::Background(), session, reader, other));
  EXPECT_FALSE(other.Values->contains("NOTE_TIME"));
}

// ---- Reports

// Changes fields of one record of a closed workspace table and drops its
// index file, so that the driver builds its orders afresh.
void patch(const std::string& folder, std::string_view table, std::uint32_t recno,
           const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string path = folder + "/" + std::string(table) + ".DBF";
  // Opened unshared, so this has to happen while nothing else holds the table, which is why SetUp
  // patches before it opens the workspace.
  auto opened = xbase::Table::Open(xbase::Env::Default(), path, {.shared = false});
  ASSERT_TRUE(opened) << opened.error().message();
  auto bytes = (*opened)->Read(recno);
  ASSERT_TRUE(bytes);
  // The record is edited as raw bytes laid out by the table's own field list; fields not named
  // keep the bytes that were read.
  RawRecord record((*opened)->fields(), *bytes);
  for (const auto& [name, text] : fields) record.Set(name, text);
  ASSERT_TRUE((*opened)->Write(recno, record.bytes()));
  ASSERT_TRUE((*opened)->Close());
  // Comes after Close, when the changed record has been written. Removing a file that does not
  // exist is no error, so a table without an index passes too.
  std::filesystem::remove(folder + "/" + std::string(table) + ".CDX");
}

class NotesReportTest : public NotesWorkspace {
 public:
  void SetUp() override {
    // The fixture hands clock_ to openNotes and also stamps each unit of work from clock_.at, so
    // the time is fixed before either happens.
    clock_.at = onBusinessDay(10, 0);
    // Order 81 joins the list that orders 18 and 21 share.
    patch(copy_.path(), "ORDERS", 81, {{"WORK_ORDER", "10018"}, {"NOTE_LINK", "16"}});
    openNotesWorkspace();
  }

  // Builds the draft from the order as stored right now, so its version is current. Errors of
  // loadNotesReport pass through unchanged, while text that is not JSON makes parse throw and
  // fails the test.
  tessaly::Result<nlohmann::json> report(std::int64_t order, std::string_view query) {
    tessaly::record::Draft draft;
    draft.Entity = "ORDERS";
    draft.Base = get("ORDERS", order);
    TY_ASSIGN_OR_RETURN(std::string text,
                        loadNotesReport(Context::Background(), session(), &draft, false, query));
    return nlohmann::json::parse(text);
  }
  // Appends lines to the notes of an order through the notes command's
  // write path.
  void append(std::int64_t order, std::vector<tessaly::record::Line> more, bool touch = true) {
    const tessaly::record::Record job = get("ORDERS", order);
    // The whole list is handed to writeNotes: the stored notes with their base records, then the
    // new lines at the end. Since notes are found by owner, appending through order 21 also
    // extends what orders 18 and 81 show.
    std::vector<tessaly::record::Line> lines =
        linesOf(notesOf("NOTES001", job.Values->at("qs_note_owner")));
    for (auto& line : more) lines.push_back(std::move(line));
    // inUnit commits when writeNotes succeeds and rolls back otherwise, so a later report reads
    // the lines from the store.
    ASSERT_EQ(failure(inUnit([&](RecordingUnit& unit) {
                return writeNotes(Context::Background(), unit, job, lines, touch, false);
              })),
              "");
  }
  // Keeps the order of the rows and any repeats, so comparing the result checks both sorting and
  // that a shared list is not reported twice.
  static std::vector<std::int64_t> parents(const nlohmann::json& got) {
    std::vector<std::int64_t> out;
    for (const auto& row : got["rows"]) out.push_back(row["parent"]["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(NotesReportTest, OptionsAndPrintedNotes) {
  auto options = report(16, R"({"kind":"options"})");
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ((*options)["title"], "");
  EXPECT_EQ((*options)["rows"], nlohmann::json::array());
  ASSERT_EQ((*options)["options"].size(), 3u);
  // One day before the business date of 2026-12-28 that the session carries.
  EXPECT_EQ((*options)["options"][1]["from"], "2026-12-27");
  EXPECT_EQ((*options)["parent"]["number"], "10016");
  EXPECT_EQ((*options)["parent"]["name"], "SPRINGFIELD ELKS LODGE #158 #9");

  auto printed = report(16, R"({"kind":"notes"})");
  ASSERT_TRUE(printed) << printed.error().message();
  std::vector<std::int64_t> ids;
  for (const auto& row : (*printed)["rows"]) ids.push_back(row["id"].get<std::int64_t>());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 10, 11, 12}));
  EXPECT_EQ((*printed)["rows"][0]["parent"]["id"], 16);
  EXPECT_EQ((*printed)["title"], "Print Notes");
}

TEST_F(NotesReportTest, RefusedRequests) {
  // The last two periods meet without overlapping. Calls start on the business date, so a From of
  // 2026-12-27 is a day too early; outstanding ends the day before, so a To of 2026-12-28 is a day
  // too late.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"kind":"notes","from":"2026-12-28"})", "invalid record"},
      {R"({"kind":"weekly"})", "invalid record"},
      {R"({"kind":"calls","from":"2026-12-27"})",
       "Choose dates between 2026-12-28 and 2099-01-01, with From no later than To."},
      {R"({"kind":"outstanding","to":"2026-12-28"})",
       "Choose dates between 1980-01-01 and 2026-12-27, with From no later than To."},
      {R"(["calls"])", "engine: invalid input: json: the query is not an object"},
  };
  for (const auto& [query, message] : refused) {
    SCOPED_TRACE(query);
    auto got = report(16, query);
    ASSERT_FALSE(got);
    // The reason the user is answered: the product's refusal, or the
    // engine's input error.
    const std::optional<tessaly::web::Refusal> answered = ProductRefusal(got.error());
    EXPECT_EQ(answered ? answered->Problems.at(0).Message : got.error().message(), message);
  }
  auto calls = report(16, R"({"kind":"calls","from":"2026-12-27"})");
  ASSERT_FALSE(calls);
  // As gives null for an error of another type, so this also checks that the refusal is a
  // validation error. Its message is filed under period, not under from or to.
  const auto* problems = calls.error().As<store::ValidationError>();
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->Fields.at("period"),
            "Choose dates between 2026-12-28 and 2099-01-01, with From no later than To.");
}

TEST_F(NotesReportTest, CallbackRemindersOfTheLastLine) {
  // A reminder is a last line with a date but no note text. This one is due at 23:00 while the
  // clock says 10:00, and it is still listed for that day.
  append(16, {newLine("", "2026-12-28", "23:00")});
  // The shared list of orders 18, 21 and 81 ends with a reminder as well.
  append(21, {newLine("CALL MONDAY"), newLine("", "2026-12-30", "09:00")});
  // A blank undated last line is no reminder. Saved without editing, the
  // line is stored as it is.
  append(12, {newLine("", "", "")}, false);
  // Makes sure the blank line really was stored last. Otherwise order 12 could be missing from the
  // report simply because its line had been dropped.
  ASSERT_EQ(texts(notesOf("NOTES001", get("ORDERS", 12).Values->at("qs_note_owner"))).back(), "");

  auto calls = report(16, R"({"kind":"calls","to":"2026-12-31"})");
  ASSERT_TRUE(calls) << calls.error().message();
  EXPECT_EQ((*calls)["from"], "2026-12-28");
  // The list shared by 18, 21 and 81 appears once, under the lowest order number, although its
  // lines were added through 21. Order 12 is absent, as its last line has no date.
  EXPECT_EQ(parents(*calls), (std::vector<std::int64_t>{16, 18}));
  const auto& first = (*calls)["rows"][0];
  EXPECT_EQ(first["date"], "2026-12-28");
  // Note 12 was the last line of order 16 before the reminder was appended, so last_note is the
  // line just ahead of the reminder.
  EXPECT_EQ(first["last_note"], get("NOTES001", 12).Values->at("NOTE").String());
  EXPECT_EQ(first["parent"]["number"], "10016");
  EXPECT_EQ((*calls)["rows"][1]["last_note"], "CALL MONDAY");

  // A further line after the reminder takes the job off the list.
  append(16, {newLine("CALLED BACK")});
  calls = report(16, R"({"kind":"calls","to":"2026-12-31"})");
  ASSERT_TRUE(calls) << calls.error().message();
  EXPECT_EQ(parents(*calls), (std::vector<std::int64_t>{18}));

  // Without a To the period ends on the business date. Order 18's reminder is for 2026-12-30 and
  // falls outside it, and order 16 is no longer waiting for a call, so no rows remain.
  auto today = report(16, R"({"kind":"calls"})");
  ASSERT_TRUE(today);
  EXPECT_EQ((*today)["to"], "2026-12-28");
  EXPECT_EQ((*today)["rows"], nlohmann::json::array());
}

TEST_F(NotesReportTest, AParentChangedSinceTheWindowOpened) {
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Base = get("ORDERS", 16);
  // The update passes no field values, so the conflict below comes from the stored version having
  // moved past the draft's base, not from different contents.
  ASSERT_TRUE(
      tables_->Update(Context::Background(), "ORDERS", *draft.Base->ID, draft.Base->Version, {}));
  auto got =
      loadNotesReport(Context::Background(), session(), &draft, false, R"({"kind":"options"})");
  ASSERT_FALSE(got);
  // Even the options request, which returns no rows, is refused for an outdated parent.
  EXPECT_TRUE(got.error().Is(store::ErrConflict));
}

// ---- The statements on an SQL store

TEST(NotesStatementsTest, SQLTexts) {
  // The definition supplies the statements under test; the tables below are made by hand and do
  // not come from its migrations.
  Declared d = declare(true);
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db);
  // Orders 1 and 2 share 1's list, order 3 keeps its own, order 4 is
  // deleted; note 5 is history of list 1.
  ASSERT_EQ(failure((*db)->Script(R"SQL(
    CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY,version INTEGER,deleted_at TEXT,
      qs_note_owner INTEGER,WORK_ORDER TEXT,COMPANY TEXT,F_NAME TEXT,L_NAME TEXT,PHONE TEXT);
    CREATE TABLE qs_ty_notes001(id INTEGER PRIMARY KEY,version INTEGER,deleted_at TEXT,
      qs_note_owner INTEGER,qs_note_position INTEGER,NOTE_DATE TEXT,NOTE_TIME TEXT,NOTE TEXT,
      LAST_DATE TEXT);
    INSERT INTO qs_ty_orders VALUES(1,1,NULL,1,'10001','ACME','','',''),
      (2,1,NULL,1,'10001','ACME','','',''),(3,1,NULL,3,'10003','','ANN','LEE','555'),
      (4,1,'x',4,'10004','','','',''),(6,1,NULL,NULL,'10006','','','','');
    INSERT INTO qs_ty_notes001 VALUES(1,1,NULL,1,0,'2026-12-01','09:00','FIRST',''),
      (2,1,NULL,1,1,'2026-12-28','10:00','  ','2026-12-27'),
      (3,1,NULL,3,0,'2026-12-02','09:00','ASK',''),(4,1,NULL,3,1,'2026-12-29','08:00',NULL,''),
      (7,1,NULL,3,2,'2026-12-01','08:00','DONE',''),(5,1,'x',1,0,'2026-11-01','08:00','OLD',''),
      (8,1,NULL,4,0,'2026-12-28','08:00','','');
  )SQL")),
            "");
  const auto writer = (*db)->Writer(d.definition.Statements);
  const Context ctx = Context::Background();
  // Runs a named statement and turns its rows into text. On failure it records the error and
  // returns no rows, so the comparison fails as well.
  auto rows = [&](std::string_view name, std::vector<value::Value> args) {
    std::vector<std::vector<std::string>> out;
    auto got = writer->Query(ctx, name, args);
    EXPECT_TRUE(got) << got.error().message();
    if (!got) return out;
    while ((*got)->Next()) {
      std::vector<std::string> row;
      // Spells out NULL, so that a null column cannot be mistaken for an empty text.
      for (const value::Value& v : (*got)->Values())
        row.push_back(v.IsNull() ? "NULL" : v.String());
      out.push_back(std::move(row));
    }
    EXPECT_TRUE((*got)->Close());
    return out;
  };
  using Rows = std::vector<std::vector<std::string>>;
  // Orders 1 and 2 both have owner 1; the order asked about is left out, which leaves 2.
  EXPECT_EQ(rows("qs.notes.siblings", {integerValue(1), integerValue(1)}), (Rows{{"2"}}));
  // Takes an order's id, not the list's owner: order 2 leads to list 1. Note 2 holds two spaces
  // and comes back empty, and the deleted note 5 does not appear.
  EXPECT_EQ(rows("qs.notes.print.ORDERS", {integerValue(2)}),
            (Rows{{"1", "1", "2026-12-01", "09:00", "FIRST", ""},
                  {"2", "1", "2026-12-28", "10:00", "", "2026-12-27"}}));
  // Order 3's blank line is not its last; the list shared by 1 and 2 is
  // reported once, under 1; the deleted order's list not at all.
  EXPECT_EQ(rows("qs.notes.calls.ORDERS", {textOf("2026-12-28"), textOf("2099-01-01")}),
            (Rows{{"2", "1", "2026-12-28", "10:00", "", "2026-12-27", "FIRST", "1", "1", "10001",
                   "ACME", "", "", ""}}));
  // Order 6 starts with a NULL qs_note_owner. The first run changes its row and the second finds
  // nothing left to change, so repeating the statement has no further effect.
  EXPECT_EQ(writer->Exec(ctx, "qs.notes.new_order", {integerValue(6)}).value(), 1);
  EXPECT_EQ(writer->Exec(ctx, "qs.notes.new_order", {integerValue(6)}).value(), 0);
  EXPECT_EQ(writer
                ->Exec(ctx, "qs.notes.move.NOTES001",
                       {integerValue(1), integerValue(7), integerValue(3), integerValue(1)})
                .value(),
            1);
  // When no row matches, the statement succeeds with a count of 0 instead of failing, so a caller
  // has to look at the count.
  EXPECT_EQ(writer
                ->Exec(ctx, "qs.notes.move.NOTES001",
                       {integerValue(0), integerValue(7), integerValue(3), integerValue(2)})
                .value(),
            0);
  // List 1 has live notes at positions 0 and 1. Its history note 5 also stood at 0 and moves to 2,
  // behind the live ones; a second run finds it there already.
  EXPECT_EQ(
      writer->Exec(ctx, "qs.notes.history.NOTES001", {integerValue(2), integerValue(1)}).value(),
      1);
  EXPECT_EQ(
      writer->Exec(ctx, "qs.notes.history.NOTES001", {integerValue(2), integerValue(1)}).value(),
      0);
  EXPECT_EQ((*db)->Rows("SELECT qs_note_position FROM qs_ty_notes001 WHERE id=5").value(),
            (Rows{{"2"}}));
}

TEST(NotesStatementsTest, MigrationAttachesEveryNoteLink) {
  struct Case {
    std::string name;
    std::string links;
    // Part of the message the migration must fail with; empty when it must succeed.
    std::string error;
  };
  // In the second case one link names note 9 of NOTES008, which no table holds. None of the single
  // membership can be attached, so the migration fails with 0 of 1 instead of dropping the link
  // silently.
  const Case cases[] = {
      {"no links", "", ""},
      {"a link to a note that was not copied",
       "INSERT INTO record_links VALUES('CUSTOMER',5,'NOTES008',9,'notes',0);",
       "attached 0 of 1 Notes memberships"},
  };
  auto catalog = schema::LoadRuntime();
  ASSERT_TRUE(catalog);
  std::vector<schema::Table> earlier;
  for (const char* name : {"ORDERS", "NOTES001", "NOTES008", "NOTES011"}) {
    earlier.push_back(*catalog->Table(name));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Definition and database are made anew for each case, so the link of one case cannot reach
    // another.
    Declared d = declare(true);
    auto db = conversion::sqlitetest::Database::Open();
    ASSERT_TRUE(db);
    ASSERT_EQ(failure(conversion::sqlitetest::CreateEarlierStore(**db, earlier)), "");
    // Adds the tables CreateEarlierStore was not asked for. The case's links are appended last
    // because they insert into record_links, which must exist by then.
    ASSERT_EQ(failure((*db)->Script(
                  "CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY,WORK_ORDER TEXT);"
                  "CREATE TABLE note_collections(order_id INTEGER,collection_id INTEGER);"
                  "CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table TEXT,"
                  "child_id INTEGER,relation TEXT,position INTEGER);" +
                  c.links)),
              "");
    // The notes migration is the last one declared, so back() runs it alone on the prepared store.
    const auto migrated = (*db)->Migrate(Context::Background(), d.definition.Migrations.back(),
                                         d.definition.Statements);
    EXPECT_THAT(failure(migrated), ::testing::HasSubstr(c.error));
    // Needed beside the substring check, because an empty substring matches any message and would
    // let an unexpected failure pass.
    EXPECT_EQ(c.error.empty(), migrated.has_value());
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
