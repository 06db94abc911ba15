#include "tessaly/store/zarerid/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/cdx/coding.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::id;

const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));

value::Value text(std::string_view t) { return value::NewText(t).value(); }

const store::OperationKey kSave{.Principal = "ann", .Command = "save", .ID = "1"};

// ITEMS and PARTS, each with an index of a plain and a unique tag on CODE,
// and an earlier commit.
class RollbackTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    writeTable("ITEMS", {" B01", " A01", " B01", " C01"});
    writeTable("PARTS", {" P02", " P01"});
    open();
    auto tx = begin();
    ASSERT_TRUE(tx->Update(ctx_, "items", id(2), 1, {{"code", text("A02")}}));
    ASSERT_TRUE(tx->Commit());
  }

  void TearDown() override {
    if (db_ != nullptr) (void)db_->Close();
  }

  void writeTable(const std::string& name, const std::vector<std::string>& records) {
    testing::WriteTable(folder_.File(name + ".DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        records);
    const std::string bag = folder_.File(name + ".CDX");
    testing::CreateTags(folder_.File(name + ".DBF"),
                        {{.bag = bag, .tag = "CODE", .key = "CODE"},
                         {.bag = bag, .tag = "ONCE", .key = "CODE", .unique = true}});
  }

  static dict::Dictionary dictionary() {
    return {
        .format = 1,
        .app = "test",
        .entities = {testing::CodeEntity("items", "ITEMS"), testing::CodeEntity("parts", "PARTS")}};
  }

  void open() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close());
    }
    auto opened = testing::OpenDatabase(ctx_, GetParam(), folder_.path(), dictionary());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  std::unique_ptr<store::Tx> begin() {
    return testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = kNow});
  }

  // Both tables and their indexes.
  std::vector<testing::TableState> states() const {
    std::vector<testing::TableState> out;
    for (const char* name : {"ITEMS", "PARTS"}) {
      out.push_back(testing::StateOf(folder_.File(std::string(name) + ".DBF"),
                                     folder_.File(std::string(name) + ".CDX")));
    }
    return out;
  }

  // Changes records of both tables in every way a unit can: a record
  // changed twice, a key that moves to another record of a unique tag, a
  // deletion, and appends, one of them a key no record held.
  void changeEverything(store::Tx& tx) {
    auto version = [&](std::int64_t n) { return tx.Get(ctx_, "items", id(n)).value().Version; };
    ASSERT_TRUE(tx.Update(ctx_, "items", id(1), version(1), {{"code", text("Z01")}}));
    ASSERT_TRUE(tx.Update(ctx_, "items", id(1), version(1), {{"code", text("Z02")}}));
    ASSERT_TRUE(tx.Update(ctx_, "items", id(2), version(2), {{"code", text("B01")}}));
    ASSERT_TRUE(tx.SoftDelete(ctx_, "items", id(4), version(4)));
    ASSERT_TRUE(tx.Insert(ctx_, "items", {{"code", text("A00")}}));
    ASSERT_TRUE(tx.Insert(ctx_, "items", {{"code", text("B01")}}));
    ASSERT_TRUE(tx.Insert(ctx_, "parts", {{"code", text("P00")}}));
    auto& effects = dynamic_cast<store::EffectsTx&>(tx);
    ASSERT_TRUE(effects.ClaimOperation(ctx_, kSave, "f"));
  }

  // The bytes of the saved metadata.
  std::string metadataBytes() const {
    const char* name = GetParam() == "shared-workspace" ? "STATE.DBF" : "state.json";
    std::ifstream in(folder_.File(std::string(".tessaly/") + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool exists(const std::string& name) const { return testing::HasPrivate(folder_.path(), name); }

  // The change counter of the tag directory of the index file `name`.
  std::uint32_t counter(const std::string& name) const {
    const std::string bytes = testing::ReadBytes(folder_.File(name));
    return bytes.size() < 12 ? 0 : xbase::cdx::GetBE32(bytes.data() + 8);
  }

  // The table and index files of PARTS, byte for byte.
  std::map<std::string, std::string> partsFiles() const {
    std::map<std::string, std::string> out;
    for (const char* file : {"PARTS.DBF", "PARTS.CDX"}) {
      out[file] = testing::ReadBytes(folder_.File(file));
    }
    return out;
  }

  // Closes the database and puts `files` back as they were read.
  void closeWith(const std::map<std::string, std::string>& files) {
    ASSERT_TRUE(db_->Close());
    db_.reset();
    for (const auto& [file, bytes] : files) {
      std::ofstream(folder_.File(file), std::ios::binary | std::ios::trunc) << bytes;
    }
  }

  // Leaves `journal` and the save-in-progress marker, as a unit that died
  // leaves them.
  void leaveJournal(const std::string& journal) {
    const std::string dir = folder_.File(".tessaly");
    std::ofstream(dir + "/rollback-journal", std::ios::binary) << journal;
    std::ofstream(dir + "/save-in-progress").flush();
  }

  // Reads `tx` with `read`, then ends it: a rollback leaves the tables as
  // `before` and no journal; after a commit the workspace, opened again,
  // checks clean and `read` reads it again in a new unit.
  void endAndReadAgain(std::unique_ptr<store::Tx> tx, bool commit,
                       const std::vector<testing::TableState>& before,
                       const std::function<void(store::Tx&)>& read) {
    read(*tx);
    if (!commit) {
      ASSERT_TRUE(tx->Rollback());
      EXPECT_EQ(states(), before);
      EXPECT_FALSE(exists("rollback-journal"));
      return;
    }
    ASSERT_TRUE(tx->Commit());
    open();
    EXPECT_TRUE(db_->Check(ctx_, dictionary()).value().empty());
    tx = begin();
    read(*tx);
    ASSERT_TRUE(tx->Rollback());
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
};

TEST_P(RollbackTest, AUnitThatDoesNotCommitLeavesTheTablesAsTheyWere) {
  const struct {
    std::string name;
    std::function<Status(std::unique_ptr<store::Tx>&)> end;
    // The error the end gives; none for a clean rollback.
    const ErrorKind* error;
  } ends[] = {
      {"rollback", [](auto& tx) { return tx->Rollback(); }, nullptr},
      // The claimed operation is not complete, so the commit's last check
      // refuses it after every table write.
      {"failed commit", [](auto& tx) { return tx->Commit(); }, &ErrIncompleteClaim},
      {"close", [this](auto&) { return db_->Close(); }, nullptr},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    if (db_ == nullptr) open();
    const std::vector<testing::TableState> before = states();
    const std::string saved = metadataBytes();
    // PARTS grows by one committed record each round.
    const auto parts = std::ssize(testing::ReadRecords(ctx_, *db_, "parts").value());
    const std::uint32_t unwritten = counter("ITEMS.CDX");
    auto tx = begin();
    ASSERT_NO_FATAL_FAILURE(changeEverything(*tx));
    EXPECT_EQ(tx->Get(ctx_, "items", id(1)).value().Values->at("code"), text("Z02"));
    const std::uint32_t written = counter("ITEMS.CDX");
    Status ended = end.end(tx);
    if (end.error == nullptr) {
      EXPECT_TRUE(ended) << ended.error().message();
    } else {
      ASSERT_FALSE(ended);
      EXPECT_TRUE(ended.error().Is(*end.error)) << ended.error().message();
      EXPECT_FALSE(ended.error().Is(ErrPartialWrite)) << ended.error().message();
    }
    EXPECT_EQ(states(), before);
    EXPECT_EQ(metadataBytes(), saved);
    EXPECT_FALSE(exists("save-in-progress"));
    EXPECT_FALSE(exists("rollback-journal"));
    // The index's change counter moves on past what the unit raised it
    // to, which a reader elsewhere may have read its pages under: the next
    // unit's raise gives a value no one has seen.
    ASSERT_NE(written, unwritten);
    EXPECT_NE(counter("ITEMS.CDX"), unwritten);
    EXPECT_NE(counter("ITEMS.CDX") + 1, written);
    if (end.name == "close") {
      db_.reset();
      open();
    }
    EXPECT_FALSE(db_->maintenance);
    EXPECT_TRUE(db_->Check(ctx_, dictionary()).value().empty());
    // The next unit finds every record as it was and appends where the
    // rolled-back appends stood.
    tx = begin();
    record::Record two = tx->Get(ctx_, "items", id(2)).value();
    EXPECT_EQ(two.Values->at("code"), text("A02"));
    ASSERT_TRUE(tx->Update(ctx_, "items", id(2), two.Version, {}));
    EXPECT_EQ(tx->Insert(ctx_, "parts", {{"code", text("P03")}}).value(), id(parts + 1));
    ASSERT_TRUE(tx->Commit());
  }
}

// A journal that another process left, with PARTS and its index as they
// stood when that process died after changing part 1 and appending a part;
// then changed as each case says before the workspace opens again.
TEST_P(RollbackTest, AJournalThatCannotBeAppliedLeavesTheWorkspaceInMaintenance) {
  const std::string dir = folder_.File(".tessaly");
  const std::vector<xbase::Field> code = {{.name = "CODE", .type = 'C', .length = 3}};
  const struct {
    std::string name;
    std::function<void(std::string& journal)> change;
    // What the open says; empty when it settles the journal.
    std::string refusal;
    // What PARTS.DBF holds once the open has settled the journal, of what
    // it held before the unit and what the change left; null when it is as
    // before the unit, with every tag following.
    std::function<std::string(const std::string& before, const std::string& changed)> left{};
  } cases[] = {
      {"intact", [](std::string&) {}, ""},
      {"cut short while a line was written",
       [](std::string& journal) { journal += journal.substr(0, 40); }, ""},
      {"a damaged line", [](std::string& journal) { journal[journal.find('\n') + 70] ^= 1; },
       "rollback-journal line 2: its checksum does not match"},
      {"no header", [](std::string& journal) { journal.erase(0, journal.find('\n') + 1); },
       "line 1: not the header of a journal of format 1 or 2"},
      // Another program cut the table: what the unit changed below the cut
      // is put back, and the cut is the other program's.
      {"a table cut short since",
       [&](std::string&) { std::filesystem::resize_file(folder_.File("PARTS.DBF"), 40); }, "",
       [](const std::string& before, const std::string&) { return before.substr(0, 40); }},
      // What the unit wrote went with the file it wrote: the file under the
      // name now is the other program's, left as it is.
      {"a table another program put in its place since",
       [&](std::string&) { testing::WriteTable(folder_.File("PARTS.DBF"), code, {" Q01"}); }, "",
       [](const std::string&, const std::string& changed) { return changed; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (db_ == nullptr) open();
    const std::vector<testing::TableState> before = states();
    const std::map<std::string, std::string> unchanged = partsFiles();
    auto tx = begin();
    ASSERT_TRUE(tx->Update(ctx_, "parts", id(1), 1, {{"code", text("X")}}));
    ASSERT_TRUE(tx->Insert(ctx_, "parts", {}));
    std::string journal = testing::ReadBytes(dir + "/rollback-journal");
    const std::map<std::string, std::string> written = partsFiles();
    ASSERT_TRUE(tx->Rollback());
    ASSERT_NO_FATAL_FAILURE(closeWith(written));
    ASSERT_NE(states(), before);
    c.change(journal);
    const std::string other = testing::ReadBytes(folder_.File("PARTS.DBF"));
    leaveJournal(journal);

    auto opened = testing::OpenDatabase(ctx_, GetParam(), folder_.path(), dictionary());
    if (c.refusal.empty()) {
      ASSERT_TRUE(opened) << opened.error().message();
      db_ = std::move(*opened);
      if (!c.left) {
        EXPECT_EQ(states(), before);
      } else {
        // The index the unit wrote is put back as it was all the same.
        EXPECT_EQ(testing::StateOf(folder_.File("ITEMS.DBF"), folder_.File("ITEMS.CDX")),
                  before.front());
        EXPECT_EQ(testing::ReadBytes(folder_.File("PARTS.DBF")),
                  c.left(unchanged.at("PARTS.DBF"), other));
        // Its directory's change counter moves on rather than back.
        const auto counterless = [](std::string bytes) { return bytes.replace(8, 4, "----"); };
        EXPECT_EQ(counterless(testing::ReadBytes(folder_.File("PARTS.CDX"))),
                  counterless(unchanged.at("PARTS.CDX")));
        (void)db_->Close();
        db_.reset();
        std::filesystem::remove(folder_.File("PARTS.CDX"));
        writeTable("PARTS", {" P02", " P01"});
      }
      EXPECT_FALSE(exists("save-in-progress"));
      EXPECT_FALSE(exists("rollback-journal"));
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().Is(ErrPartialWrite)) << opened.error().message();
    EXPECT_NE(opened.error().message().find(c.refusal), std::string::npos)
        << opened.error().message();
    EXPECT_TRUE(exists("save-in-progress"));
    EXPECT_TRUE(exists("rollback-journal"));
    std::filesystem::remove(dir + "/save-in-progress");
    std::filesystem::remove(dir + "/rollback-journal");
    std::filesystem::remove(folder_.File("PARTS.CDX"));
    writeTable("PARTS", {" P02", " P01"});
  }
}

// A journal of the earlier form, which kept records rather than bytes,
// left by a unit of an earlier release that died after changing part 1
// and appending a part: the open rolls its records back through the
// tables, every tag following.
TEST_P(RollbackTest, AJournalOfRecordsIsRolledBackThroughTheTables) {
  const std::vector<testing::TableState> before = states();
  const std::string table = testing::ReadBytes(folder_.File("PARTS.DBF"));
  auto tx = begin();
  ASSERT_TRUE(tx->Update(ctx_, "parts", id(1), 1, {{"code", text("X")}}));
  ASSERT_TRUE(tx->Insert(ctx_, "parts", {{"code", text("P00")}}));
  const std::string journal = testing::ReadBytes(folder_.File(".tessaly/rollback-journal"));
  const std::map<std::string, std::string> written = partsFiles();
  ASSERT_TRUE(tx->Rollback());
  ASSERT_NO_FATAL_FAILURE(closeWith(written));
  ASSERT_NE(states(), before);

  // The origin is the same in either form; record 1 as it was.
  const nlohmann::json header = nlohmann::json::parse(journal.substr(65, journal.find('\n') - 65));
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(table[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(table[at + 1])) << 8;
  };
  const std::string one = table.substr(le16(8), le16(10));
  auto line = [](const nlohmann::json& entry) {
    const std::string text = entry.dump();
    return Sha256Hex(text) + " " + text + "\n";
  };
  leaveJournal(
      line({{"format", 1}, {"origin", header.at("origin")}}) +
      line({{"table", "PARTS.DBF"},
            {"count", 2},
            {"record", 1},
            {"image", HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(one.data()),
                                          one.size()))}}) +
      line({{"table", "PARTS.DBF"}, {"count", 2}, {"append", 3}}));
  open();
  EXPECT_EQ(states(), before);
  EXPECT_FALSE(exists("save-in-progress"));
  EXPECT_FALSE(exists("rollback-journal"));
  EXPECT_TRUE(db_->Check(ctx_, dictionary()).value().empty());
}

// The write points one call of UpdateMany or InsertMany passes, in order.
std::vector<std::string>* passedPoints = nullptr;

// The journal notes and table changes that `write` makes, in order.
std::vector<std::string> journalPoints(const std::function<void()>& write) {
  std::vector<std::string> points;
  passedPoints = &points;
  void (*const saved)(std::string_view) = writePoint;
  writePoint = [](std::string_view point) {
    if (point == "save:journaled" || point == "save:changed") passedPoints->emplace_back(point);
  };
  write();
  writePoint = saved;
  return points;
}

// Many records changed in one call are journaled with one flush for the
// table and one for its index and written with one request, a record
// changed twice in the call in a second such write that needs no journal; they read back changed, a commit keeps them with every tag
// following, and a rollback puts every one back. A stale version refuses
// the call before anything is written.
TEST_P(RollbackTest, ManyUpdatesOfOneCallAreWrittenTogetherAndUndoneTogether) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<testing::TableState> before = states();
    auto tx = begin();
    auto& bulk = dynamic_cast<store::BulkUpdater&>(*tx);
    const std::int64_t v1 = tx->Get(ctx_, "items", id(1)).value().Version;
    const std::int64_t v2 = tx->Get(ctx_, "items", id(2)).value().Version;
    const std::int64_t v3 = tx->Get(ctx_, "items", id(3)).value().Version;

    const store::RecordUpdate stale[] = {{.ID = id(1), .Expected = v1, .Values = {}},
                                         {.ID = id(3), .Expected = v3 + 5, .Values = {}}};
    Status refused = bulk.UpdateMany(ctx_, "items", stale);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().As<record::Conflict>(), nullptr) << refused.error().message();
    EXPECT_EQ(states(), before);

    // Record 2's A02 moves to record 3, whose B01 record 2 takes, through
    // the unique tag; record 1 changes twice.
    const store::RecordUpdate changes[] = {
        {.ID = id(1), .Expected = v1, .Values = {{"code", text("Y01")}}},
        {.ID = id(2), .Expected = v2, .Values = {{"code", text("B01")}}},
        {.ID = id(3), .Expected = v3, .Values = {{"code", text("A02")}}},
        {.ID = id(1), .Expected = v1 + 1, .Values = {{"code", text("Y02")}}},
    };
    Status done;
    const std::vector<std::string> points =
        journalPoints([&] { done = bulk.UpdateMany(ctx_, "items", changes); });
    ASSERT_TRUE(done) << done.error().message();
    // The table's bytes and then its index's reach the journal with a
    // flush each; record 1's are in the journal already when it changes
    // again, and so are the index pages its second key changes.
    EXPECT_EQ(points, (std::vector<std::string>{"save:journaled", "save:journaled",
                                                "save:changed", "save:changed"}));
    const std::map<std::int64_t, std::pair<std::string, std::int64_t>> wanted = {
        {1, {"Y02", v1 + 2}}, {2, {"B01", v2 + 1}}, {3, {"A02", v3 + 1}}};
    endAndReadAgain(std::move(tx), commit, before, [&](store::Tx& t) {
      for (const auto& [n, want] : wanted) {
        const record::Record r = t.Get(ctx_, "items", id(n)).value();
        EXPECT_EQ(r.Values->at("code"), text(want.first)) << n;
        EXPECT_EQ(r.Version, want.second) << n;
      }
    });
  }
}

// Rows inserted in one call are noted in the journal with one flush for
// the table and one for its index and appended with one request; they read back, a commit keeps them with
// every tag following, and a rollback truncates every one.
TEST_P(RollbackTest, ManyInsertsOfOneCallAreWrittenTogetherAndUndoneTogether) {
  const std::vector<std::string> codes = {"A00", "B01", "Q09"};
  std::vector<record::ValueMap> rows;
  for (const std::string& code : codes) rows.push_back({{"code", text(code)}});
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<testing::TableState> before = states();
    auto tx = begin();
    Result<std::vector<record::ID>> ids;
    const std::vector<std::string> points = journalPoints(
        [&] { ids = dynamic_cast<store::BulkInserter&>(*tx).InsertMany(ctx_, "items", rows); });
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(points,
              (std::vector<std::string>{"save:journaled", "save:journaled", "save:changed"}));
    EXPECT_EQ(*ids, (std::vector<record::ID>{id(5), id(6), id(7)}));
    endAndReadAgain(std::move(tx), commit, before, [&](store::Tx& t) {
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const record::Record r = t.Get(ctx_, "items", (*ids)[i]).value();
        EXPECT_EQ(r.Values->at("code"), text(codes[i])) << i;
        EXPECT_EQ(r.Version, 1) << i;
      }
    });
  }
}

// A process that died while it appended a batch, its journal flushed with
// the whole batch and only the first rows in the table, leaves none of
// the batch once the workspace opens again.
TEST_P(RollbackTest, AnInterruptedBatchOfInsertsIsTruncatedWhole) {
  const std::vector<testing::TableState> before = states();
  auto insertCodes = [&](std::size_t count) {
    std::vector<record::ValueMap> rows;
    for (std::size_t i = 0; i < count; ++i)
      rows.push_back({{"code", text("N" + std::to_string(i))}});
    auto tx = begin();
    EXPECT_TRUE(dynamic_cast<store::BulkInserter&>(*tx).InsertMany(ctx_, "parts", rows));
    return tx;
  };
  // The table and its index as the first two rows of a batch left them.
  auto tx = insertCodes(2);
  const std::map<std::string, std::string> written = partsFiles();
  ASSERT_TRUE(tx->Rollback());
  // The journal of the whole batch, flushed before any of it was written.
  tx = insertCodes(5);
  const std::string journal = testing::ReadBytes(folder_.File(".tessaly/rollback-journal"));
  ASSERT_TRUE(tx->Rollback());
  ASSERT_NO_FATAL_FAILURE(closeWith(written));
  ASSERT_NE(states(), before);
  leaveJournal(journal);

  open();
  EXPECT_EQ(states(), before);
  EXPECT_FALSE(exists("save-in-progress"));
  EXPECT_FALSE(exists("rollback-journal"));
  EXPECT_TRUE(db_->Check(ctx_, dictionary()).value().empty());
}

// UpdateMany checks and writes each record as Update after Update does:
// the same table, versions, stamps and deletions, a deleted record's
// deletion kept; and a record another writer changed since the caller
// read it refuses the call before anything is written.
TEST_P(RollbackTest, ManyUpdatesWriteWhatSingleUpdatesWrite) {
  {
    auto tx = begin();
    ASSERT_TRUE(tx->SoftDelete(ctx_, "items", id(4), 1));
    ASSERT_TRUE(tx->Commit());
  }
  std::map<std::int64_t, std::int64_t> read;
  {
    auto tx = testing::BeginOrNull(*db_, TxMode::ReadSnapshot, {});
    for (std::int64_t n = 1; n <= 4; ++n) read[n] = tx->Get(ctx_, "items", id(n)).value().Version;
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto other = testing::BeginOrNull(
        *db_, TxMode::Write, {.Actor = "bob", .Now = kNow + std::chrono::minutes(1)});
    ASSERT_TRUE(other->Update(ctx_, "items", id(3), read[3], {{"code", text("C03")}}));
    ASSERT_TRUE(other->Commit());
  }
  const std::vector<testing::TableState> before = states();
  {
    auto tx = begin();
    const store::RecordUpdate stale[] = {
        {.ID = id(1), .Expected = read[1], .Values = {{"code", text("X01")}}},
        {.ID = id(3), .Expected = read[3], .Values = {{"code", text("X03")}}}};
    Status refused = dynamic_cast<store::BulkUpdater&>(*tx).UpdateMany(ctx_, "items", stale);
    ASSERT_FALSE(refused);
    const auto* conflict = refused.error().As<record::Conflict>();
    ASSERT_NE(conflict, nullptr) << refused.error().message();
    EXPECT_EQ(conflict->Expected, read[3]);
    EXPECT_EQ(conflict->Found, read[3] + 1);
    EXPECT_EQ(conflict->ChangedBy, "bob");
    EXPECT_EQ(states(), before);
    ASSERT_TRUE(tx->Rollback());
  }
  // Record 1 twice, the deleted record 4, and record 3 as it stands now.
  const std::vector<store::RecordUpdate> changes = {
      {.ID = id(1), .Expected = read[1], .Values = {{"code", text("Y01")}}},
      {.ID = id(4), .Expected = read[4], .Values = {{"code", text("Y04")}}},
      {.ID = id(3), .Expected = read[3] + 1, .Values = {{"code", text("Y03")}}},
      {.ID = id(1), .Expected = read[1] + 1, .Values = {{"code", text("Y11")}}},
  };
  // What each way leaves: the table's bytes and every record as the unit
  // reads it.
  const auto written = [&](bool many) {
    auto tx = begin();
    if (many) {
      Status done = dynamic_cast<store::BulkUpdater&>(*tx).UpdateMany(ctx_, "items", changes);
      EXPECT_TRUE(done) << done.error().message();
    } else {
      for (const store::RecordUpdate& u : changes) {
        EXPECT_TRUE(tx->Update(ctx_, "items", u.ID, u.Expected, u.Values));
      }
    }
    std::vector<std::string> records;
    for (std::int64_t n = 1; n <= 4; ++n) {
      records.push_back(tx->Get(ctx_, "items", id(n)).value().ToJSON().value());
    }
    // Without its index: an exclusive unit holds the table open alone.
    std::string table = testing::StateOf(folder_.File("ITEMS.DBF")).bytes;
    EXPECT_TRUE(tx->Rollback());
    EXPECT_EQ(states(), before);
    return std::pair{std::move(table), records};
  };
  const auto one_by_one = written(false);
  const auto many = written(true);
  EXPECT_EQ(many.first, one_by_one.first);
  EXPECT_EQ(many.second, one_by_one.second);
  EXPECT_NE(many.first, before.front().bytes);
  EXPECT_NE(many.second[3].find("\"DeletedAt\":\""), std::string::npos) << many.second[3];
}

INSTANTIATE_TEST_SUITE_P(Access, RollbackTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"),
                         [](const auto& info) {
                           return info.param.substr(0, info.param.find('-'));
                         });

}  // namespace
}  // namespace tessaly::store::zarerid
