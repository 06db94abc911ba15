#include "xbase/order.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"
#include "xbase/cdx/test_fixtures.h"
#include "xbase/session.h"
#include "xbase/test_util.h"

namespace xbase {
namespace {

namespace cdxtest = cdx::cdxtest;
using cdx::Entry;
using testing::ReadBytes;
using testing::TempDir;
using testing::Texts;

constexpr OpenOptions kExclusive{.shared = false, .read_only = false};
constexpr OpenOptions kShared{.shared = true, .read_only = false};
constexpr OpenOptions kReadOnly{.shared = true, .read_only = true};

// The index fixtures live with the index layer's tests.
std::string cdxFixture(const std::string& name) { return "../cdx/testdata/" + name; }

Value timeGroup() { return Texts({"08:00", "10:00", "12:00", "13:00", "15:00"}); }

// The record numbers of the controlling order from the top down, and from
// the bottom up (reversed again).
std::vector<std::uint32_t> walk(WorkArea& area) {
  std::vector<std::uint32_t> recnos;
  EXPECT_TRUE(area.GoTop());
  while (!area.Eof()) {
    recnos.push_back(area.RecNo());
    Status skipped = area.Skip();
    EXPECT_TRUE(skipped) << skipped.error().message();
    if (!skipped) break;
  }
  return recnos;
}

std::vector<std::uint32_t> walkBack(WorkArea& area) {
  std::vector<std::uint32_t> recnos;
  EXPECT_TRUE(area.GoBottom());
  while (!area.Eof() && !area.Bof()) {
    recnos.insert(recnos.begin(), area.RecNo());
    Status skipped = area.Skip(-1);
    EXPECT_TRUE(skipped) << skipped.error().message();
    if (!skipped) break;
  }
  return recnos;
}

// The controlling order's entries as the area walks it: each record and
// the key it has.
std::vector<Entry> entriesOf(WorkArea& area) {
  std::vector<Entry> entries;
  EXPECT_TRUE(area.GoTop());
  while (!area.Eof()) {
    Result<Value> key = area.OrdKeyVal();
    EXPECT_TRUE(key) << key.error().message();
    entries.push_back({area.Controlling()->SeekKey(*key).value(), area.RecNo()});
    EXPECT_TRUE(area.Skip());
  }
  return entries;
}

// Every tag's entries as the index file at `path` holds them.
std::map<std::string, std::vector<Entry>> tagsInFile(const std::string& path,
                                                     const cdxtest::Listing& listing) {
  std::map<std::string, std::vector<Entry>> tags;
  Result<std::unique_ptr<cdx::Bag>> bag =
      cdx::Bag::Open(std::make_unique<cdx::MemFile>(ReadBytes(path)), cdxtest::OptionsFor(listing));
  EXPECT_TRUE(bag) << bag.error().message();
  if (!bag) return tags;
  for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
    cdx::Tag& tag = (*bag)->tag(i);
    Result<std::vector<Entry>> entries = cdxtest::ReadAll(tag);
    EXPECT_TRUE(entries) << entries.error().message();
    if (entries) tags[tag.name()] = *std::move(entries);
  }
  return tags;
}

// A session over copies of a fixture's table and index.
class FixtureSession {
 public:
  FixtureSession(const std::string& name, OpenOptions options) {
    dbf_ = dir_.Copy(name + ".dbf");
    cdx_ = dir_.Copy(cdxFixture(name + ".cdx"));
    session_.variables().Set("TIME_GROUP", timeGroup());
    Open(options);
  }

  void Open(OpenOptions options) {
    Status used = session_.UseArea(dbf_, "T", options);
    ASSERT_TRUE(used) << used.error().message();
    Status added = area().OrdListAdd(cdx_);
    ASSERT_TRUE(added) << added.error().message();
  }
  void Close() { ASSERT_TRUE(session_.CloseArea()); }

  Session& session() { return session_; }
  WorkArea& area() { return *session_.Current(); }
  const std::string& cdx() const { return cdx_; }
  const std::string& dbf() const { return dbf_; }

 private:
  TempDir dir_;
  std::string dbf_;
  std::string cdx_;
  Session session_;
};

class OrderFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OrderFixtureTest, EveryTagReadsInItsListedOrder) {
  cdxtest::Listing listing = cdxtest::ReadListing(GetParam());
  FixtureSession fixture(GetParam(), kReadOnly);
  WorkArea& area = fixture.area();
  ASSERT_EQ(area.OrdCount(), static_cast<int>(listing.tags.size()));
  for (std::size_t i = 0; i < listing.tags.size(); ++i) {
    const cdxtest::ListedTag& tag = listing.tags[i];
    SCOPED_TRACE(tag.name);
    EXPECT_EQ(area.OrdNumber(tag.name), static_cast<int>(i + 1));
    ASSERT_TRUE(area.OrdSetFocus(tag.name));
    Order& order = *area.Controlling();
    EXPECT_EQ(order.name(), tag.name);
    EXPECT_EQ(order.key(), tag.expression);
    EXPECT_EQ(order.for_condition(), tag.for_expression);
    EXPECT_EQ(order.unique(), tag.unique);
    EXPECT_EQ(order.descending(), tag.descending);
    if (listing.types.contains(tag.name)) {
      EXPECT_EQ(order.key_type(), listing.types[tag.name]);
    }
    EXPECT_EQ(order.KeyCount().value(), tag.key_count);

    const std::vector<Entry>& listed = listing.entries[tag.name];
    ASSERT_EQ(entriesOf(area), listed);
    std::vector<std::uint32_t> recnos;
    for (const Entry& entry : listed) recnos.push_back(entry.recno);
    EXPECT_EQ(walkBack(area), recnos);

    // A seek lands on the first record of its key in the order.
    for (std::size_t k = 0; k < listed.size(); ++k) {
      if (k > 0 && listed[k - 1].key == listed[k].key) continue;
      Result<bool> found = area.Seek(order.ValueOf(listed[k].key));
      ASSERT_TRUE(found) << found.error().message();
      ASSERT_TRUE(*found) << k;
      ASSERT_EQ(area.RecNo(), listed[k].recno) << k;
    }
  }
}

TEST_P(OrderFixtureTest, OurReindexRebuildsEveryTagAsTheRuntimeBuiltIt) {
  cdxtest::Listing listing = cdxtest::ReadListing(GetParam());
  FixtureSession fixture(GetParam(), kExclusive);
  Status reindexed = fixture.area().Reindex();
  ASSERT_TRUE(reindexed) << reindexed.error().message();
  fixture.Close();
  std::map<std::string, std::vector<Entry>> rebuilt = tagsInFile(fixture.cdx(), listing);
  ASSERT_EQ(rebuilt.size(), listing.tags.size());
  for (const cdxtest::ListedTag& tag : listing.tags) {
    EXPECT_EQ(rebuilt[tag.name], listing.entries[tag.name]) << tag.name;
  }
}

// The check finds nothing to say of the tags the runtime wrote, and names
// each tag that a record written behind the index's back leaves stale.
TEST_P(OrderFixtureTest, TheCheckPassesTheRuntimesTagsAndNamesStaleOnes) {
  FixtureSession fixture(GetParam(), kReadOnly);
  Result<std::vector<std::string>> checked = fixture.area().CheckOrders();
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(*checked, std::vector<std::string>{});
  fixture.Close();

  // Every byte of the first record's fields shifted: each tag keyed on a
  // field no longer holds that record where its key now stands.
  {
    Result<std::unique_ptr<Table>> table = Table::Open(Env::Default(), fixture.dbf(), kExclusive);
    ASSERT_TRUE(table) << table.error().message();
    if ((*table)->record_count() == 0) return;
    std::string record = (*table)->Read(1).value();
    for (std::size_t i = 1; i < record.size(); ++i) {
      if (record[i] >= 'A' && record[i] < 'Z') ++record[i];
      if (record[i] >= '0' && record[i] < '9') ++record[i];
    }
    ASSERT_TRUE((*table)->Write(1, record));
    ASSERT_TRUE((*table)->Close());
  }
  fixture.Open(kReadOnly);
  checked = fixture.area().CheckOrders();
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_FALSE(checked->empty());
  for (const std::string& line : *checked) {
    EXPECT_NE(line.find(" expected"), std::string::npos) << line;
  }
  fixture.Close();

  fixture.Open(kExclusive);
  ASSERT_TRUE(fixture.area().Reindex());
  checked = fixture.area().CheckOrders();
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(*checked, std::vector<std::string>{});
}

// The header count of a DBF file, and the whole records after its header.
std::pair<std::uint32_t, std::uint64_t> countsOf(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  auto le = [&](std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {static_cast<std::uint32_t>(le(4, 4)), (bytes.size() - le(8, 2)) / le(10, 2)};
}

// A header three records behind the file, as an append stopped before its
// count or a copy taken during another program's append leaves it: the
// three records count, as the runtime counts them and as its index holds
// them, and neither a new record nor an edit writes over them; the save
// brings the header up, and the check is clean.
TEST(LaggingHeaderTest, RecordsPastTheCountAreKeptAndCounted) {
  for (OpenOptions options : {kExclusive, kShared}) {
    for (bool append : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "shared " << options.shared << " append " << append);
      FixtureSession fixture("JOBS", kReadOnly);
      fixture.Close();
      std::string bytes = ReadBytes(fixture.dbf());
      const std::string tail = bytes.substr(418 + 2497 * 117);
      bytes[4] = static_cast<char>(2497 & 0xFF);
      bytes[5] = static_cast<char>(2497 >> 8);
      testing::WriteBytes(fixture.dbf(), bytes);
      fixture.Open(options);
      WorkArea& area = fixture.area();
      ASSERT_EQ(area.LastRec().value(), 2500u);
      Result<std::vector<std::string>> checked = area.CheckOrders();
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(*checked, std::vector<std::string>{});

      if (append) {
        ASSERT_TRUE(area.Append());
        ASSERT_EQ(area.RecNo(), 2501u);
        ASSERT_TRUE(area.FieldPut(2, Value::Character("NEWCOMER")));
      } else {
        ASSERT_TRUE(area.GoTo(1));
        if (options.shared) {
          ASSERT_TRUE(area.RLock(1).value());
        }
        ASSERT_TRUE(area.FieldPut(2, Value::Character("EDITED")));
      }
      ASSERT_TRUE(area.Flush());
      checked = area.CheckOrders();
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(*checked, std::vector<std::string>{});
      fixture.Close();

      const std::uint32_t count = append ? 2501 : 2500;
      EXPECT_EQ(countsOf(fixture.dbf()), (std::pair<std::uint32_t, std::uint64_t>{count, count}));
      EXPECT_EQ(ReadBytes(fixture.dbf()).substr(418 + 2497 * 117, 3 * 117), tail.substr(0, 3 * 117));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OrderFixtureTest,
                         ::testing::Values("JOBS", "JOBS1", "JOBS0", "CODES"));

// Random changes of the key fields of JOBS, each drawn from a few values
// so that keys repeat and the unique tag changes hands.
class JobsChanger {
 public:
  explicit JobsChanger(WorkArea& area, bool lock) : area_(area), lock_(lock), random_(20240305) {}

  Status Change() {
    std::uint32_t count = area_.LastRec().value();
    int what = pick(8);
    if (what < 2) {
      TY_TRY(area_.Append(false));
      return putFields(6);
    }
    TY_TRY(area_.GoTo(1 + static_cast<std::uint32_t>(pick(static_cast<int>(count)))));
    if (lock_) TY_TRY(area_.RLock(area_.RecNo()));
    if (what == 6) return area_.Delete();
    if (what == 7) return area_.Recall();
    return putFields(1 + pick(3));
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  Status putFields(int fields) {
    static const char* kNames[] = {"ADAMS", "BAKER", "", "ZIMMER", "ADAMSON", "MILLER"};
    static const char* kSchedulers[] = {"SUE", "RAJ", "LI", "", "TOM", "ANA", "ZED"};
    static const char* kTimes[] = {"08:00", "10:00", "12:00", "13:00", "15:00", "09:30", ""};
    for (int i = 0; i < fields; ++i) {
      Value value;
      int field = 1 + pick(12);
      switch (field) {
        case 1:
          value = Value::Character(std::to_string(10000 + pick(90000)));
          break;
        case 2:
        case 3:
        case 4:
          value = Value::Character(kNames[pick(6)]);
          break;
        case 5:
        case 11:
          value = Value::OfDate(pick(10) == 0 ? Date{}
                                              : DateFromCivil(2024, 1 + pick(12), 1 + pick(28)));
          break;
        case 6:
          value = Value::Character(kTimes[pick(7)]);
          break;
        case 7:
          value = Value::Character(kSchedulers[pick(7)]);
          break;
        case 8:
          value = Value::Numeric(pick(3) == 0 ? 0 : (pick(200000) - 50000) / 100.0);
          break;
        case 9:
        case 10:
          value = Value::Logical(pick(2) == 0);
          break;
        default:
          value = Value::Numeric(pick(1000) - 100);
      }
      TY_TRY(area_.FieldPut(field, value));
    }
    return {};
  }

  WorkArea& area_;
  bool lock_;
  std::mt19937 random_;
};

// The records each tag should hold, worked out from the records alone:
// those of its FOR condition, and in a unique tag the lowest of each key.
std::map<std::string, std::set<std::uint32_t>> expectedHolders(Session& session,
                                                               const cdxtest::Listing& listing) {
  std::map<std::string, std::set<std::uint32_t>> holders;
  WorkArea& area = *session.Current();
  std::uint32_t count = area.LastRec().value();
  for (const cdxtest::ListedTag& tag : listing.tags) {
    Expression key = session.Compile(tag.expression).value();
    std::optional<Expression> condition;
    if (!tag.for_expression.empty()) condition = session.Compile(tag.for_expression).value();
    std::set<std::string> seen;  // the keys of a unique tag, which are all texts
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
      EXPECT_TRUE(area.GoTo(recno));
      if (condition && !session.Eval(*condition).value().logical()) continue;
      Value value = session.Eval(key).value();
      if (tag.unique && !seen.insert(value.bytes()).second) continue;
      holders[tag.name].insert(recno);
    }
  }
  return holders;
}

struct Run {
  OpenOptions options;
  int changes = 0;
};

// The shared run takes the index lock for every change, and takes fewer.
class MaintenanceTest : public ::testing::TestWithParam<Run> {};

TEST_P(MaintenanceTest, RandomChangesKeepEveryTagAsARebuildMakesIt) {
  cdxtest::Listing listing = cdxtest::ReadListing("JOBS");
  FixtureSession fixture("JOBS", GetParam().options);
  JobsChanger changer(fixture.area(), GetParam().options.shared);
  for (int i = 0; i < GetParam().changes; ++i) {
    Status changed = changer.Change();
    ASSERT_TRUE(changed) << i << ": " << changed.error().message();
  }
  ASSERT_TRUE(fixture.area().Flush());
  std::map<std::string, std::set<std::uint32_t>> holders =
      expectedHolders(fixture.session(), listing);
  fixture.Close();
  std::map<std::string, std::vector<Entry>> maintained = tagsInFile(fixture.cdx(), listing);

  fixture.Open(kExclusive);
  Status reindexed = fixture.area().Reindex();
  ASSERT_TRUE(reindexed) << reindexed.error().message();
  fixture.Close();
  std::map<std::string, std::vector<Entry>> rebuilt = tagsInFile(fixture.cdx(), listing);

  for (const cdxtest::ListedTag& tag : listing.tags) {
    SCOPED_TRACE(tag.name);
    const std::vector<Entry>& entries = maintained[tag.name];
    EXPECT_TRUE(entries == rebuilt[tag.name]);
    std::set<std::uint32_t> recnos;
    for (const Entry& entry : entries) recnos.insert(entry.recno);
    EXPECT_EQ(entries.size(), holders[tag.name].size());
    EXPECT_TRUE(recnos == holders[tag.name]);
  }
}

INSTANTIATE_TEST_SUITE_P(Opens, MaintenanceTest,
                         ::testing::Values(Run{kExclusive, 10000}, Run{kShared, 2000}),
                         [](const auto& info) {
                           return info.param.options.shared ? "Shared" : "Exclusive";
                         });

// A small table of names in a directory of its own, open in a session.
class Names {
 public:
  static constexpr int kName = 1;
  static constexpr int kAmount = 2;
  static constexpr int kDate = 3;
  static constexpr int kOk = 4;

  explicit Names(std::vector<std::string> names, OpenOptions options = kExclusive,
                 Functions functions = Functions::Standard())
      : session_(Env::Default(), std::move(functions)) {
    const std::vector<Field> fields = {
        {"NAME", 'C', 6, 0, 0}, {"AMT", 'N', 7, 2, 0}, {"D", 'D', 8, 0, 0}, {"OK", 'L', 1, 0, 0}};
    path_ = dir_.File("T.DBF");
    EXPECT_TRUE(session_.Create(path_, fields));
    EXPECT_TRUE(session_.UseArea(path_, "T", kExclusive));
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(area().Append());
      EXPECT_TRUE(area().FieldPut(kName, Value::Character(names[i])));
      EXPECT_TRUE(area().FieldPut(kAmount, Value::Numeric(10.0 * static_cast<double>(i % 3))));
      EXPECT_TRUE(area().FieldPut(kDate, Value::OfDate(DateFromCivil(2024, 3, 1 + i % 4))));
      EXPECT_TRUE(area().FieldPut(kOk, Value::Logical(i % 2 == 0)));
    }
    if (options.shared || options.read_only) {
      EXPECT_TRUE(session_.CloseArea());
      EXPECT_TRUE(session_.UseArea(path_, "T", options));
    }
  }

  // Adds an order to the table's own bag file, or a temporary one.
  Status Create(std::string tag, std::string key, std::string condition = "", bool unique = false,
                bool descending = false, bool temporary = false) {
    return area().OrdCreate(OrderSpec{.bag = dir_.File("T.CDX"),
                                      .tag = std::move(tag),
                                      .key = std::move(key),
                                      .for_condition = std::move(condition),
                                      .unique = unique,
                                      .descending = descending,
                                      .temporary = temporary});
  }

  Status Put(std::uint32_t recno, int field, Value value) {
    TY_TRY(area().GoTo(recno));
    return area().FieldPut(field, value);
  }

  WorkArea& area() { return *session_.Current(); }
  Session& session() { return session_; }
  const TempDir& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  Session session_;
};

using Recnos = std::vector<std::uint32_t>;

TEST(OrderMaintenanceTest, ForTagGainsAndLosesRecordsAsTheirConditionChanges) {
  Names t({"ANN", "BOB", "CID"});  // OK: true, false, true
  ASSERT_TRUE(t.Create("ACTIVE", "NAME", "OK .AND. .NOT. DELETED()"));
  WorkArea& area = t.area();
  EXPECT_EQ(walk(area), (Recnos{1, 3}));

  ASSERT_TRUE(t.Put(2, Names::kOk, Value::Logical(true)));
  EXPECT_EQ(walk(area), (Recnos{1, 2, 3}));
  ASSERT_TRUE(area.GoTo(1));
  ASSERT_TRUE(area.Delete());
  EXPECT_EQ(walk(area), (Recnos{2, 3}));
  ASSERT_TRUE(area.GoTo(1));
  EXPECT_TRUE(area.OrdKeyVal().value().IsNil());  // left out of the order
  ASSERT_TRUE(area.Recall());
  EXPECT_EQ(walk(area), (Recnos{1, 2, 3}));
  ASSERT_TRUE(t.Put(3, Names::kOk, Value::Logical(false)));
  EXPECT_FALSE(area.Seek(Value::Character("CID")).value());
  EXPECT_TRUE(area.Eof());
  ASSERT_TRUE(area.Append());
  ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character("AB")));
  ASSERT_TRUE(area.FieldPut(Names::kOk, Value::Logical(true)));
  EXPECT_EQ(walk(area), (Recnos{4, 1, 2}));
  EXPECT_EQ(area.Controlling()->KeyCount().value(), 3u);

  // The file holds what the area saw.
  ASSERT_TRUE(area.OrdListClear());
  ASSERT_TRUE(area.OrdListAdd(t.dir().File("T.CDX")));
  ASSERT_TRUE(area.OrdSetFocus("active"));
  EXPECT_EQ(walk(area), (Recnos{4, 1, 2}));
}

TEST(OrderMaintenanceTest, UniqueTagKeepsTheLowestRecordOfEachKey) {
  Names t({"A", "B", "A", "A"});
  ASSERT_TRUE(t.Create("ONCE", "NAME", "", true));
  WorkArea& area = t.area();
  EXPECT_EQ(walk(area), (Recnos{1, 2}));

  struct Step {
    std::uint32_t recno;  // 0: append
    const char* name;
    Recnos held;  // in key order
  };
  const Step steps[] = {
      {1, "C", {3, 2, 1}},                                // A passes to record 3
      {3, "B", {4, 2, 1}},                                // A passes to 4; B stays with the lower 2
      {2, "D", {4, 3, 1, 2}},                             // B passes to 3
      {0, "A", {4, 3, 1, 2}},                             // a higher record takes nothing
      {4, "E", {5, 3, 1, 2, 4}}, {5, "E", {3, 1, 2, 4}},  // A is nobody's any more; E stays with 4
      {3, "A", {3, 1, 2, 4}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.recno << " " << step.name);
    if (step.recno == 0) {
      ASSERT_TRUE(area.Append());
    } else {
      ASSERT_TRUE(area.GoTo(step.recno));
    }
    ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character(step.name)));
    EXPECT_EQ(walk(area), step.held);
  }
  ASSERT_TRUE(area.GoTo(3));
  ASSERT_TRUE(area.Delete());  // deleted records keep their keys
  EXPECT_EQ(walk(area), steps[6].held);
  ASSERT_TRUE(area.Reindex());
  EXPECT_EQ(walk(area), steps[6].held);
  ASSERT_TRUE(area.Append());  // a blank record, with the lowest key
  EXPECT_EQ(walk(area), (Recnos{6, 3, 1, 2, 4}));
}

// The walk of every order of the area, by tag name.
std::map<std::string, Recnos> walks(WorkArea& area) {
  std::map<std::string, Recnos> out;
  for (int i = 1; i <= area.OrdCount(); ++i) {
    EXPECT_TRUE(area.OrdSetFocus(i));
    out[area.Controlling()->name()] = walk(area);
  }
  return out;
}

TEST(OrderMaintenanceTest, TruncatingTakesTheDroppedRecordsOutOfEveryTag) {
  for (OpenOptions options : {kExclusive, kShared}) {
    SCOPED_TRACE(options.shared ? "shared" : "exclusive");
    Names t({"A", "B", "A"}, options);
    ASSERT_TRUE(t.Create("NAME", "NAME"));
    ASSERT_TRUE(t.Create("ONCE", "NAME", "", true));
    ASSERT_TRUE(t.Create("ACTIVE", "NAME", "OK"));
    WorkArea& area = t.area();
    ASSERT_TRUE(area.Flush());
    const std::string before = ReadBytes(t.path());
    const std::map<std::string, Recnos> tags = walks(area);

    // A new key held by a dropped record, a key a kept record holds, and
    // a dropped record that holds a key before another dropped one.
    for (const char* name : {"C", "A", "D", "D"}) {
      ASSERT_TRUE(area.Append(false));
      ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character(name)));
      ASSERT_TRUE(area.FieldPut(Names::kOk, Value::Logical(true)));
    }
    ASSERT_TRUE(area.Truncate(3));
    ASSERT_TRUE(area.Flush());
    EXPECT_TRUE(area.Eof());
    EXPECT_EQ(area.LastRec().value(), 3u);
    EXPECT_EQ(walks(area), tags);
    std::string after = ReadBytes(t.path());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(4), before.substr(4));  // all but the update date
    if (options.shared) {
      EXPECT_TRUE(area.table().locks().empty());
    }

    ASSERT_TRUE(area.Append());  // the next append takes the first free number
    EXPECT_EQ(area.RecNo(), 4u);
    EXPECT_TRUE(area.Truncate(5).error().Is(ErrNoRecord));
  }
}

// PEAR APPLE PLUM FIG PEACH KIWI PAPAYA, by name: APPLE(2) FIG(4) KIWI(6)
// PAPAYA(7) PEACH(5) PEAR(1) PLUM(3).
std::vector<std::string> fruit() {
  return {"PEAR", "APPLE", "PLUM", "FIG", "PEACH", "KIWI", "PAPAYA"};
}

TEST(OrderNavigationTest, SkipsWithinTheScopeAndStopsAtItsEnds) {
  Names t(fruit());
  ASSERT_TRUE(t.Create("NAME", "NAME"));
  WorkArea& area = t.area();
  EXPECT_EQ(walk(area), (Recnos{2, 4, 6, 7, 5, 1, 3}));
  EXPECT_EQ(walkBack(area), (Recnos{2, 4, 6, 7, 5, 1, 3}));
  ASSERT_TRUE(area.Skip(3));
  EXPECT_EQ(area.RecNo(), 7u);
  ASSERT_TRUE(area.Skip(-10));
  EXPECT_EQ(area.RecNo(), 2u);
  EXPECT_TRUE(area.Bof());
  ASSERT_TRUE(area.Skip(10));
  EXPECT_TRUE(area.Eof());
  EXPECT_EQ(area.RecNo(), 8u);

  area.OrdScope("PE", "PE");
  EXPECT_EQ(walk(area), (Recnos{5, 1}));
  EXPECT_EQ(walkBack(area), (Recnos{5, 1}));
  ASSERT_TRUE(area.GoBottom());
  ASSERT_TRUE(area.Skip());
  EXPECT_TRUE(area.Eof());
  ASSERT_TRUE(area.Skip(-1));  // from the end of file: the bottom
  EXPECT_EQ(area.RecNo(), 1u);
  ASSERT_TRUE(area.Skip(-2));
  EXPECT_EQ(area.RecNo(), 5u);
  EXPECT_TRUE(area.Bof());

  EXPECT_TRUE(area.Seek(Value::Character("PEA")).value());
  EXPECT_EQ(area.RecNo(), 5u);
  EXPECT_FALSE(area.Seek(Value::Character("PL")).value());  // outside the scope
  EXPECT_TRUE(area.Eof());
  EXPECT_FALSE(area.Bof());

  area.OrdScope("G", "");
  EXPECT_EQ(walk(area), (Recnos{6, 7, 5, 1, 3}));
  area.OrdScope("Q", "Q");
  for (bool top : {true, false}) {
    ASSERT_TRUE(top ? area.GoTop() : area.GoBottom());
    EXPECT_TRUE(area.Eof());
    EXPECT_TRUE(area.Bof());
  }
  area.OrdScope("", "");
  EXPECT_EQ(walk(area).size(), 7u);
}

TEST(OrderNavigationTest, ASkipFromARecordTheOrderLeavesOutStartsWhereItsKeyWouldStand) {
  Names t(fruit());
  ASSERT_TRUE(t.Create("NOFIG", "NAME", "NAME <> 'FIG'"));
  WorkArea& area = t.area();
  area.OrdScope("F", "PE");
  EXPECT_EQ(walk(area), (Recnos{6, 7, 5, 1}));
  struct Case {
    std::uint32_t from;
    std::int64_t skip;
    std::uint32_t to;  // 8: the end of file
    bool bof;
  };
  const Case cases[] = {
      {4, 1, 6, false},                     // FIG: not in the order
      {4, -1, 6, true},                     // nothing before it within the scope: the top, with Bof
      {2, 1, 6, false},                     // APPLE: before the scope
      {2, -1, 6, true}, {3, -1, 1, false},  // PLUM: after the scope
      {3, 1, 8, false}, {3, -2, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " " << c.skip);
    ASSERT_TRUE(area.GoTo(c.from));
    ASSERT_TRUE(area.Skip(c.skip));
    EXPECT_EQ(area.RecNo(), c.to);
    EXPECT_EQ(area.Bof(), c.bof);
  }
  ASSERT_TRUE(area.GoTo(4));
  EXPECT_TRUE(area.OrdKeyVal().value().IsNil());
  ASSERT_TRUE(area.GoTo(2));  // outside the scope: it still has its key
  EXPECT_EQ(area.OrdKeyVal().value().bytes(), "APPLE ");
}

TEST(OrderNavigationTest, DescendingOrderReadsBackwardsAndKeepsByteScopes) {
  Names t(fruit());
  ASSERT_TRUE(t.Create("DOWN", "NAME", "", false, true));
  WorkArea& area = t.area();
  EXPECT_TRUE(area.Controlling()->descending());
  EXPECT_EQ(walk(area), (Recnos{3, 1, 5, 7, 6, 4, 2}));
  area.OrdScope("PE", "PE");
  EXPECT_EQ(walk(area), (Recnos{1, 5}));
  EXPECT_TRUE(area.Seek(Value::Character("PEA")).value());
  EXPECT_EQ(area.RecNo(), 1u);  // PEAR comes before PEACH
}

TEST(OrderKeysTest, KeysOfEveryTypeComeFromTheirExpressions) {
  Names t({"A", "B", "C", "D"});  // AMT 0 10 20 0, D 1st 2nd 3rd 4th of March, OK T F T F
  WorkArea& area = t.area();
  struct Case {
    const char* key;
    cdx::KeyType type;
    std::size_t length;
    Recnos order;
    Value seek;
    std::uint32_t found;
  };
  const Case cases[] = {
      {"AMT", cdx::KeyType::kNumeric, 8, {1, 4, 2, 3}, Value::Numeric(10), 2},
      {"-AMT", cdx::KeyType::kNumeric, 8, {3, 2, 1, 4}, Value::Numeric(-20), 3},
      {"D", cdx::KeyType::kDate, 8, {1, 2, 3, 4}, Value::OfDate(DateFromCivil(2024, 3, 3)), 3},
      {"OK", cdx::KeyType::kLogical, 1, {2, 4, 1, 3}, Value::Logical(true), 1},
      {"NAME + DTOS(D)", cdx::KeyType::kCharacter, 14, {1, 2, 3, 4}, Value::Character("C"), 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(t.Create("K" + std::to_string(++n), c.key));
    Order& order = *area.Controlling();
    EXPECT_EQ(order.key_type(), c.type);
    EXPECT_EQ(order.key_length(), c.length);
    EXPECT_EQ(walk(area), c.order);
    Result<bool> found = area.Seek(c.seek);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(*found);
    EXPECT_EQ(area.RecNo(), c.found);
    Result<Value> key = area.OrdKeyVal();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type(), c.seek.type());
  }
  ASSERT_TRUE(area.GoTo(2));
  ASSERT_TRUE(area.OrdSetFocus("K1"));
  EXPECT_EQ(area.OrdKeyVal().value().numeric(), 10);
  ASSERT_TRUE(area.OrdSetFocus("K3"));
  EXPECT_EQ(area.OrdKeyVal().value().date(), DateFromCivil(2024, 3, 2));

  EXPECT_TRUE(area.Seek(Value::Character("1")).error().Is(ErrInvalid));  // a date order
  ASSERT_TRUE(area.OrdSetFocus(0));
  EXPECT_TRUE(area.OrdKeyVal().value().IsNil());
  EXPECT_TRUE(area.Seek(Value::Character("A")).error().Is(ErrInvalid));
  EXPECT_FALSE(area.OrdSetFocus("K9"));
  EXPECT_FALSE(area.OrdSetFocus(9));
  EXPECT_EQ(area.Controlling(), nullptr);
}

TEST(OrderBagTest, CreatesABagOfTagsThatOpensAgainWithItsTable) {
  Names t(fruit());
  ASSERT_TRUE(t.Create("BYNAME", "NAME"));
  ASSERT_TRUE(t.Create("BYAMT", "AMT", "OK", false, true));
  ASSERT_TRUE(t.Create("ONEDAY", "DTOS(D)", "", true));
  WorkArea& area = t.area();
  EXPECT_EQ(area.OrdCount(), 3);
  EXPECT_EQ(area.OrderAt(1)->name(), "BYNAME");  // ORDCREATE leaves every bag open
  EXPECT_TRUE(t.Create("byname", "AMT").error().Is(ErrInvalid));
  ASSERT_TRUE(t.session().CloseArea());

  ASSERT_TRUE(t.session().UseArea(t.path(), "T", kReadOnly));
  WorkArea& again = t.area();
  EXPECT_TRUE(again.OrdListAdd(t.dir().File("t.cdx")));  // found whatever the case
  EXPECT_TRUE(again.OrdListAdd(t.dir().File("T.CDX")));  // attached already
  ASSERT_EQ(again.OrdCount(), 3);
  EXPECT_EQ(again.Controlling(), nullptr);
  Order& amount = *again.OrderAt(2);
  EXPECT_EQ(amount.name(), "BYAMT");
  EXPECT_EQ(amount.for_condition(), "OK");
  EXPECT_TRUE(amount.descending());
  EXPECT_EQ(amount.key_type(), cdx::KeyType::kNumeric);
  EXPECT_TRUE(again.OrderAt(3)->unique());
  ASSERT_TRUE(again.OrdSetFocus(2));
  EXPECT_EQ(walk(again), (Recnos{3, 5, 7, 1}));  // AMT 20 10 0 0; equal keys backwards
  ASSERT_TRUE(again.OrdSetFocus("ONEDAY"));
  EXPECT_EQ(walk(again), (Recnos{1, 2, 3, 4}));
  EXPECT_TRUE(t.Create("MORE", "NAME").error().Is(ErrReadOnly));
  EXPECT_TRUE(again.Reindex().error().Is(ErrReadOnly));

  ASSERT_TRUE(again.OrdListClear());
  EXPECT_EQ(again.OrdCount(), 0);
  EXPECT_EQ(walk(again), (Recnos{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(again.OrdListAdd(t.dir().File("NONE.CDX")).error().Is(ErrNotExist));
}

TEST(OrderBagTest, RefusesWhatCannotBeAnOrder) {
  Names t(fruit());
  struct Case {
    const char* tag;
    const char* key;
    const char* condition;
    const ErrorKind& kind;
  };
  const Case cases[] = {
      {"BAD", "NAME +", "", ErrExpression},       {"BAD", "NOSUCH", "", ErrExpression},
      {"BAD", "NAME", "OK .AND.", ErrExpression}, {"BAD", "{", "", ErrExpression},
      {"BAD", "TRIM(NAME)", "", ErrInvalid},  // an empty key for a blank record
      {"BAD", "NAME", "NAME", ErrInvalid},    // a FOR condition that is not logical
      {"TOO_LONG_NAME", "NAME", "", ErrInvalid},  {"1ST", "NAME", "", ErrInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Status created = t.Create(c.tag, c.key, c.condition, false, false, true);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().Is(c.kind)) << created.error().message();
  }
  EXPECT_EQ(t.area().OrdCount(), 0);

  // A record whose key fails leaves the bag file without the tag.
  Status failed = t.Create("DIVIDED", "IF(OK, 1 / AMT, 0)");  // record 1: OK, AMT 0
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrExpression)) << failed.error().message();
  EXPECT_EQ(t.area().OrdCount(), 0);  // the new bag file, attached, holds no tag
  ASSERT_TRUE(t.Create("TY1", "NAME", "", false, false, true));
  ASSERT_TRUE(t.area().OrdDestroy("TY1"));
  ASSERT_TRUE(t.Create("FINE", "NAME"));
  ASSERT_TRUE(t.area().OrdListClear());
  ASSERT_TRUE(t.area().OrdListAdd(t.dir().File("T.CDX")));
  ASSERT_EQ(t.area().OrdCount(), 1);
  EXPECT_EQ(t.area().OrderAt(1)->name(), "FINE");
  ASSERT_TRUE(t.area().OrdListClear());

  std::string damaged = t.dir().File("BAD.CDX");
  testing::WriteBytes(damaged, std::string(1024, 'x'));
  Status added = t.area().OrdListAdd(damaged);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(cdx::ErrCorrupt)) << added.error().message();
  EXPECT_EQ(t.area().OrdCount(), 0);
}

// REVERSED(text): the bytes of the text backwards; a key function that the
// session reopening the table has not registered yet.
Result<Value> reversed(const Call& call) {
  if (call.args.size() != 1 || !call.args[0].IsCharacter()) {
    return std::unexpected(ArgumentError(call));
  }
  std::string bytes = call.args[0].bytes();
  return Value::Character(std::string(bytes.rbegin(), bytes.rend()));
}

TEST(UnregisteredKeyTest, ATagThatCannotComputeItsKeysReadsButRefusesWritesUntilItCan) {
  Functions functions = Functions::Standard();
  functions.Register("REVERSED", reversed);
  Names t(fruit(), kExclusive, functions);
  t.session().variables().Set("PREFIX", Value::Character("X"));
  ASSERT_TRUE(t.Create("BACKWARD", "REVERSED(NAME)"));
  ASSERT_TRUE(t.Create("SHORT", "NAME", "REVERSED(NAME) = '  '"));  // four letters or fewer
  ASSERT_TRUE(t.Create("PREFIXED", "PREFIX + NAME"));
  ASSERT_TRUE(t.Create("PLAIN", "NAME"));
  ASSERT_TRUE(t.session().CloseArea());

  Session session;  // without REVERSED and PREFIX
  ASSERT_TRUE(session.UseArea(t.path(), "T", kExclusive));
  WorkArea& area = *session.Current();
  Status added = area.OrdListAdd(t.dir().File("T.CDX"));
  ASSERT_TRUE(added) << added.error().message();
  ASSERT_EQ(area.OrdCount(), 4);
  EXPECT_EQ(area.OrderAt(1)->key_type(), cdx::KeyType::kCharacter);
  EXPECT_EQ(area.OrderAt(1)->key_length(), 6u);
  EXPECT_EQ(area.OrderAt(3)->key_length(), 7u);

  // Reads in the stored order, with the keys the index holds.
  ASSERT_TRUE(area.OrdSetFocus("BACKWARD"));
  const Recnos backward = {4, 6, 3, 1, 2, 5, 7};  // "   GIF" "  IWIK" ... "AYAPAP"
  EXPECT_EQ(walk(area), backward);
  EXPECT_EQ(walkBack(area), backward);
  EXPECT_EQ(area.Controlling()->KeyCount().value(), 7u);
  ASSERT_TRUE(area.GoTop());
  EXPECT_EQ(area.IndexKey().bytes(), "   GIF");
  ASSERT_TRUE(area.Seek(Value::Character("  M")).value());
  EXPECT_EQ(area.RecNo(), 3u);
  EXPECT_EQ(area.IndexKey().bytes(), "  MULP");
  ASSERT_TRUE(area.GoTo(3));
  EXPECT_TRUE(area.IndexKey().IsNil());  // not reached through the order
  ASSERT_TRUE(area.OrdSetFocus("SHORT"));
  EXPECT_EQ(walk(area), (Recnos{4, 6, 1, 3}));

  // Computing a key fails, naming the tag and what it lacks.
  struct Failure {
    const char* order;
    const char* named;
  };
  for (const Failure& f : {Failure{"BACKWARD", "Undefined function REVERSED"},
                           Failure{"SHORT", "Undefined function REVERSED"},
                           Failure{"PREFIXED", "Variable does not exist PREFIX"}}) {
    SCOPED_TRACE(f.order);
    ASSERT_TRUE(area.OrdSetFocus(f.order));
    ASSERT_TRUE(area.GoTop());
    Result<Value> key = area.OrdKeyVal();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().Is(ErrExpression));
    EXPECT_NE(key.error().message().find(std::string("tag ") + f.order), std::string::npos)
        << key.error().message();
    EXPECT_NE(key.error().message().find(f.named), std::string::npos) << key.error().message();
  }

  // Every write fails before the table or the index changes.
  const std::string dbf_bytes = ReadBytes(t.path());
  const std::string cdx_bytes = ReadBytes(t.dir().File("T.CDX"));
  auto refusesEveryWrite = [&](const char* named) {
    SCOPED_TRACE(named);
    ASSERT_TRUE(area.GoTo(2));
    std::string record(area.Record());
    const Status writes[] = {
        area.FieldPut(Names::kName, Value::Character("ZUCCHI")),
        area.PutRecord(record),
        area.Delete(),
        area.Recall(),
        area.Append(),
    };
    for (const Status& written : writes) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().Is(ErrExpression));
      EXPECT_NE(written.error().message().find(named), std::string::npos)
          << written.error().message();
    }
    EXPECT_EQ(area.LastRec().value(), 7u);
    ASSERT_TRUE(area.Flush());
    EXPECT_EQ(ReadBytes(t.path()), dbf_bytes);
    EXPECT_EQ(ReadBytes(t.dir().File("T.CDX")), cdx_bytes);
  };
  refusesEveryWrite("Undefined function REVERSED");
  session.RegisterFunction("Reversed", reversed);
  refusesEveryWrite("Variable does not exist PREFIX");

  // With both, the same area writes and keeps every tag as a rebuild
  // makes it.
  session.variables().Set("PREFIX", Value::Character("X"));
  ASSERT_TRUE(area.GoTo(2));
  EXPECT_EQ(area.OrdKeyVal().value().bytes(), "XAPPLE ");
  ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character("ZUCCHI")));
  // The keys are computed again when the buffer is written: a variable
  // gone by then fails the write with the files as they were.
  session.variables().Clear();
  Status appended = area.Append();
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().message().find("Variable does not exist PREFIX"), std::string::npos)
      << appended.error().message();
  EXPECT_EQ(ReadBytes(t.path()), dbf_bytes);
  EXPECT_EQ(ReadBytes(t.dir().File("T.CDX")), cdx_bytes);
  session.variables().Set("PREFIX", Value::Character("X"));
  ASSERT_TRUE(area.Append());
  ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character("BANANA")));
  ASSERT_TRUE(area.OrdSetFocus("BACKWARD"));
  EXPECT_EQ(walk(area), (Recnos{4, 6, 3, 1, 5, 8, 7, 2}));  // ... "ANANAB" "AYAPAP" "IHCCUZ"
  std::vector<std::vector<Entry>> maintained;
  for (int number = 1; number <= 4; ++number) {
    ASSERT_TRUE(area.OrdSetFocus(number));
    maintained.push_back(entriesOf(area));
  }
  ASSERT_TRUE(area.Reindex());
  for (int number = 1; number <= 4; ++number) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(area.OrdSetFocus(number));
    EXPECT_TRUE(entriesOf(area) == maintained[static_cast<std::size_t>(number - 1)]);
  }
}

TEST(TemporaryOrderTest, LivesInMemoryWhileTheAreaIsOpen) {
  Names t(fruit(), kReadOnly);
  WorkArea& area = t.area();
  ASSERT_TRUE(t.Create("TY00000001", "NAME", "", false, false, true));
  ASSERT_TRUE(t.Create("TY00000002", "UPPER(NAME)", "NAME >= 'P'", true, false, true));
  EXPECT_EQ(area.OrdCount(), 2);
  EXPECT_EQ(area.Controlling(), area.OrderAt(2));
  Order& second = *area.Controlling();
  EXPECT_TRUE(second.temporary());
  EXPECT_EQ(second.key(), "UPPER(NAME)");
  EXPECT_EQ(second.for_condition(), "NAME >= 'P'");
  EXPECT_TRUE(second.unique());
  EXPECT_EQ(walk(area), (Recnos{7, 5, 1, 3}));

  ASSERT_TRUE(area.OrdDestroy("ty00000001"));
  EXPECT_EQ(area.OrdCount(), 1);
  EXPECT_EQ(area.OrdNumber("TY00000001"), 0);
  EXPECT_EQ(area.OrdNumber("TY00000002"), 1);
  EXPECT_EQ(area.Controlling(), area.OrderAt(1));
  EXPECT_TRUE(area.OrdDestroy("TY00000001").error().Is(ErrInvalid));
  ASSERT_TRUE(area.OrdDestroy("TY00000002"));
  EXPECT_EQ(area.Controlling(), nullptr);
  EXPECT_EQ(testing::ReadBytes(t.dir().File("T.CDX")), "");  // no file was written
}

TEST(TemporaryOrderTest, IsMaintainedLikeAnyOrder) {
  Names t(fruit());
  WorkArea& area = t.area();
  ASSERT_TRUE(t.Create("T_NAME", "NAME"));
  ASSERT_TRUE(t.Create("TY00000002", "NAME", "", false, false, true));
  ASSERT_TRUE(area.Append());
  ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character("BANANA")));
  ASSERT_TRUE(t.Put(1, Names::kName, Value::Character("ZUCCHI")));
  const Recnos order = {2, 8, 4, 6, 7, 5, 3, 1};
  EXPECT_EQ(walk(area), order);
  ASSERT_TRUE(area.OrdSetFocus("T_NAME"));
  EXPECT_EQ(walk(area), order);
  EXPECT_TRUE(area.OrdDestroy("T_NAME").error().Is(ErrUnsupported));
  ASSERT_TRUE(t.session().CloseArea());
  ASSERT_TRUE(t.session().UseArea(t.path(), "T", kExclusive));
  ASSERT_TRUE(t.area().OrdListAdd(t.dir().File("T.CDX")));
  EXPECT_EQ(t.area().OrdCount(), 1);
}

// A temporary order reads from the keys it was built from until its first
// change writes its tree: before its changes and after them it reads as
// the same order stored in the bag, forwards, backwards and by seeks.
TEST(TemporaryOrderTest, ReadsAsTheSameOrderStoredBeforeAndAfterItsChanges) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    Names t(fruit());
    WorkArea& area = t.area();
    ASSERT_TRUE(t.Create("T_NAME", "NAME", "NAME >= 'G'", false, descending));
    ASSERT_TRUE(t.Create("TY00000002", "NAME", "NAME >= 'G'", false, descending, true));
    const auto reads = [&](const char* tag) {
      EXPECT_TRUE(area.OrdSetFocus(tag));
      Recnos out = walk(area);
      const Recnos back = walkBack(area);
      out.insert(out.end(), back.begin(), back.end());
      for (const char* sought : {"P", "PEACH", "PEB", "A", "Z", "KIWI"}) {
        Result<bool> found = area.Seek(Value::Character(sought));
        out.push_back(found && *found ? 1 : 0);
        out.push_back(area.Eof() ? 0 : area.RecNo());
      }
      return out;
    };
    EXPECT_EQ(reads("TY00000002"), reads("T_NAME"));
    ASSERT_TRUE(t.Put(1, Names::kName, Value::Character("MANGO")));  // PEAR
    ASSERT_TRUE(t.Put(3, Names::kName, Value::Character("APRICOT")));  // PLUM leaves
    ASSERT_TRUE(area.Append());
    ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character("LIME")));
    EXPECT_EQ(reads("TY00000002"), reads("T_NAME"));
    Result<std::vector<std::string>> problems = area.CheckOrders();
    ASSERT_TRUE(problems) << problems.error().message();
    EXPECT_TRUE(problems->empty()) << problems->front();
  }
}

// Another open rewrites records that a temporary order holds, moves one
// into its FOR condition and one out, and appends one; told which records
// those are, the order takes them in and reads as a rebuild would, the
// record that the order's own area rewrote before included. An order that
// cannot be brought up so says it, for its caller to build it afresh.
TEST(TemporaryOrderTest, TakesInTheRecordsAnotherOpenWrote) {
  struct Case {
    std::string name;
    bool unique;
    Recnos told;
    bool patched;
  };
  const std::vector<Case> cases = {
      {"every record told", false, {8, 1, 6, 2}, true},
      {"an appended record untold", false, {1, 2, 6}, false},
      {"a unique order", true, {1, 2, 6, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Names t(fruit(), kShared);
    WorkArea& a = t.area();
    ASSERT_TRUE(t.Create("TY00000001", "NAME", "NAME >= 'G'", c.unique, false, true));
    const auto put = [](WorkArea& area, std::uint32_t recno, const char* name) {
      ASSERT_TRUE(area.GoTo(recno));
      ASSERT_TRUE(area.RLock(recno).value());
      ASSERT_TRUE(area.FieldPut(Names::kName, Value::Character(name)));
      ASSERT_TRUE(area.RUnlock(recno));
    };
    put(a, 6, "MANGO");  // KIWI, by the order's own area
    Session other;
    ASSERT_TRUE(other.UseArea(t.path(), "T", kShared));
    WorkArea& b = *other.Current();
    put(b, 6, "BANANA");  // leaves the condition
    put(b, 2, "QUINCE");  // APPLE, joins it
    put(b, 1, "GRAPE");   // PEAR, moves
    ASSERT_TRUE(b.Append(false));
    ASSERT_TRUE(b.FieldPut(Names::kName, Value::Character("LIME")));
    ASSERT_TRUE(b.Flush());

    Result<bool> patched = a.OrdPatchRecords("TY00000001", c.told);
    ASSERT_TRUE(patched) << patched.error().message();
    EXPECT_EQ(*patched, c.patched);
    if (!c.patched) continue;
    ASSERT_TRUE(a.OrdSetFocus("TY00000001"));
    EXPECT_EQ(walk(a), (Recnos{1, 8, 7, 5, 3, 2}));
    Result<std::vector<std::string>> problems = a.CheckOrders();
    ASSERT_TRUE(problems) << problems.error().message();
    EXPECT_TRUE(problems->empty()) << problems->front();
  }
}

// A temporary order whose key folds terms of a stored tag's key, with the
// tag's FOR condition, is made from the tag's keys, evaluating its key for
// no record, and reads as the order built from every record does: folding
// moves lower-case and accented names (a single such letter among
// capitals too), blank and deleted records keep their entries, the FOR
// condition its records; records another open rewrites and appends
// afterwards are taken in as before. Where the keys cannot be told from
// the tag's, or the tag lacks a record, every record is read.
TEST(TemporaryOrderTest, FoldedFromAStoredTagReadsAsBuiltFromEveryRecord) {
  struct Case {
    std::string name;
    std::string stored_key;
    std::string stored_for;
    bool unique;
    std::string key;
    std::string condition;
    bool from_tag;
    bool untagged = false;  // a record appended where the tag did not see it
  };
  const std::vector<Case> cases = {
      {"the tag's key folded", "NAME+STR(AMT)", "OK", false, "FOLD(NAME)+STR(AMT)", "OK", true},
      {"no FOR condition", "NAME+DTOS(D)", "", false, "FOLD(NAME)+DTOS(D)", "", true},
      {"another FOR condition", "NAME+STR(AMT)", "OK", false, "FOLD(NAME)+STR(AMT)", "!OK", false},
      {"a unique tag", "NAME+STR(AMT)", "", true, "FOLD(NAME)+STR(AMT)", "", false},
      {"letters left alone", "NAME+NAME", "", false, "FOLD(NAME)+NAME", "", false},
      {"a record the tag lacks", "NAME+STR(AMT)", "", false, "FOLD(NAME)+STR(AMT)", "", false,
       true},
  };
  const std::vector<std::string> names = {"pear",     "APPLE", "",     "kiwi",    "Fig",
                                          "\351clat", "apple", "PEAR", "\351TAT", "aPRIL"};
  const OrderSpec temporary{.tag = "TY00000001", .temporary = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    Functions functions = Functions::Standard();
    testing::RegisterUpperFold(functions, "FOLD", &calls);
    Names t(names, kExclusive, functions);
    ASSERT_TRUE(t.area().GoTo(3));
    ASSERT_TRUE(t.area().Delete());
    ASSERT_TRUE(t.Create("JOB", c.stored_key, c.stored_for, c.unique));
    ASSERT_TRUE(t.session().CloseArea());
    if (c.untagged) {
      ASSERT_TRUE(t.session().UseArea(t.path(), "T", kExclusive));
      ASSERT_TRUE(t.area().Append());
      ASSERT_TRUE(t.area().FieldPut(Names::kName, Value::Character("lime")));
      ASSERT_TRUE(t.session().CloseArea());
    }
    ASSERT_TRUE(t.session().UseArea(t.path(), "T", kShared));
    WorkArea& a = t.area();
    ASSERT_TRUE(a.OrdListAdd(t.dir().File("T.CDX")));
    OrderSpec spec = temporary;
    spec.key = c.key;
    spec.for_condition = c.condition;

    calls = 0;
    ASSERT_TRUE(a.OrdCreate(spec));
    // One call for a blank record, which gives the key's length.
    EXPECT_EQ(calls == 1, c.from_tag) << calls << " calls";
    Session evaluated(Env::Default(), functions);
    ASSERT_TRUE(evaluated.UseArea(t.path(), "E", kShared));
    ASSERT_TRUE(evaluated.Current()->OrdCreate(spec));
    const std::vector<Entry> expected = entriesOf(*evaluated.Current());
    EXPECT_EQ(entriesOf(a), expected);
    EXPECT_EQ(walkBack(a), walk(*evaluated.Current()));
    if (c.untagged) continue;  // the stored tag fails the check below

    Session other(Env::Default(), functions);
    ASSERT_TRUE(other.UseArea(t.path(), "T", kShared));
    WorkArea& b = *other.Current();
    ASSERT_TRUE(b.OrdListAdd(t.dir().File("T.CDX")));
    for (const auto& [recno, name] : {std::pair{1u, "zed"}, std::pair{7u, "Apple"}}) {
      ASSERT_TRUE(b.GoTo(recno));
      ASSERT_TRUE(b.RLock(recno).value());
      ASSERT_TRUE(b.FieldPut(Names::kName, Value::Character(name)));
      ASSERT_TRUE(b.RUnlock(recno));
    }
    ASSERT_TRUE(b.Append(false));
    ASSERT_TRUE(b.FieldPut(Names::kName, Value::Character("bean")));
    ASSERT_TRUE(b.FieldPut(Names::kOk, Value::Logical(true)));
    ASSERT_TRUE(b.Flush());
    const Recnos told = {1, 7, static_cast<std::uint32_t>(names.size() + 1)};
    Result<bool> patched = a.OrdPatchRecords("TY00000001", told);
    ASSERT_TRUE(patched) << patched.error().message();
    EXPECT_TRUE(*patched);
    Result<std::vector<std::string>> problems = a.CheckOrders();
    ASSERT_TRUE(problems) << problems.error().message();
    EXPECT_TRUE(problems->empty()) << problems->front();
  }
}

// The change counter of an index file's tag directory, which every change
// of any of its tags raises.
std::uint32_t directoryCounter(const std::string& path) {
  std::string header = ReadBytes(path).substr(cdx::kDirectoryOffset + cdx::kHeaderCounter, 4);
  return cdx::GetBE32(header.data());
}

TEST(SharedOrderTest, AReaderSeesAnotherOpensChangesThroughItsOrder) {
  TempDir dir;
  std::string dbf = dir.Copy("JOBS.dbf");
  std::string cdx = dir.Copy(cdxFixture("JOBS.cdx"));
  Session writer;
  Session reader;
  for (Session* session : {&writer, &reader}) {
    session->variables().Set("TIME_GROUP", timeGroup());
    ASSERT_TRUE(session->UseArea(dbf, "JOBS", kShared));
    ASSERT_TRUE(session->Current()->OrdListAdd(cdx));
    ASSERT_TRUE(session->Current()->OrdSetFocus("JB_NAME"));
  }
  WorkArea& r = *reader.Current();
  WorkArea& w = *writer.Current();
  EXPECT_EQ(walk(r).size(), 2500u);  // every page of the tag is cached now
  EXPECT_FALSE(r.Seek(Value::Character("AAAA")).value());
  std::uint32_t counter = directoryCounter(cdx);

  ASSERT_TRUE(w.GoTo(7));
  ASSERT_TRUE(w.RLock(7).value());
  ASSERT_TRUE(w.FieldPut(2, Value::Character("AAAA")));
  ASSERT_TRUE(w.Append(false));
  ASSERT_TRUE(w.FieldPut(2, Value::Character("AAAAA")));
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(directoryCounter(cdx), counter + 2);  // once for each record written

  EXPECT_EQ(walk(r).size(), 2501u);
  EXPECT_TRUE(r.Seek(Value::Character("AAAA")).value());
  EXPECT_EQ(r.RecNo(), 7u);
  ASSERT_TRUE(r.Skip());
  EXPECT_EQ(r.RecNo(), 2501u);
}

// An index file that counts the writes made without the index's write lock.
class WatchedIndex final : public File {
 public:
  WatchedIndex(std::unique_ptr<File> file, int* unlocked_writes, int* writes)
      : file_(std::move(file)), unlocked_writes_(unlocked_writes), writes_(writes) {}

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    return file_->ReadAt(offset, out, size);
  }
  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    ++*writes_;
    if (!write_locked_) ++*unlocked_writes_;
    return file_->WriteAt(offset, data);
  }
  Result<std::uint64_t> Size() override { return file_->Size(); }
  Status Sync() override { return file_->Sync(); }
  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override {
    TY_ASSIGN_OR_RETURN(bool locked, file_->TryLock(offset, length, mode));
    if (locked && offset == cdx::kLockIndex) write_locked_ = mode == LockMode::kExclusive;
    return locked;
  }
  Status Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (offset == cdx::kLockIndex) write_locked_ = false;
    return file_->Unlock(offset, length);
  }
  Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<File> file_;
  int* unlocked_writes_;
  int* writes_;
  bool write_locked_ = false;
};

class WatchingEnv final : public testing::ForwardingEnv {
 public:
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, ForwardingEnv::OpenFile(path, options));
    if (!path.ends_with(".cdx")) return file;
    return std::make_unique<WatchedIndex>(std::move(file), &unlocked_writes, &writes);
  }

  int unlocked_writes = 0;
  int writes = 0;
};

TEST(SharedOrderTest, AWriterHoldsTheIndexLockForEveryWriteOfTheIndex) {
  TempDir dir;
  std::string dbf = dir.Copy("JOBS.dbf");
  std::string cdx = dir.Copy(cdxFixture("JOBS.cdx"));
  WatchingEnv env;
  Session session(env);
  session.variables().Set("TIME_GROUP", timeGroup());
  ASSERT_TRUE(session.UseArea(dbf, "JOBS", kShared));
  WorkArea& area = *session.Current();
  ASSERT_TRUE(area.OrdListAdd(cdx));
  for (std::uint32_t recno : {3u, 900u, 2500u}) {
    ASSERT_TRUE(area.GoTo(recno));
    ASSERT_TRUE(area.RLock(recno).value());
    ASSERT_TRUE(area.FieldPut(2, Value::Character("WATCHED")));
    ASSERT_TRUE(area.Delete());
  }
  ASSERT_TRUE(area.Append(false));
  ASSERT_TRUE(area.Reindex());
  ASSERT_TRUE(session.CloseAll());
  EXPECT_GT(env.writes, 0);
  EXPECT_EQ(env.unlocked_writes, 0);
}

TEST(SharedOrderTest, LockingTheCurrentRecordReadsItAgainSoItsOldKeysLeaveTheIndex) {
  Names t(fruit(), kShared);
  ASSERT_TRUE(t.Create("NAME", "NAME"));
  Session other;
  ASSERT_TRUE(other.UseArea(t.path(), "T", kShared));
  WorkArea& b = *other.Current();
  ASSERT_TRUE(b.OrdListAdd(t.dir().File("T.CDX")));

  WorkArea& a = t.area();
  ASSERT_TRUE(a.GoTo(2));  // APPLE, read before the other open changes it
  ASSERT_TRUE(b.GoTo(2));
  ASSERT_TRUE(b.RLock(2).value());
  ASSERT_TRUE(b.FieldPut(Names::kName, Value::Character("QUINCE")));
  ASSERT_TRUE(b.RUnlock(2));

  ASSERT_TRUE(a.RLock(2).value());
  EXPECT_EQ(a.FieldGet(Names::kName).value().bytes(), "QUINCE");
  ASSERT_TRUE(a.FieldPut(Names::kName, Value::Character("BANANA")));
  ASSERT_TRUE(a.Flush());
  EXPECT_EQ(walk(a), (Recnos{2, 4, 6, 7, 5, 1, 3}));
  ASSERT_TRUE(a.Seek(Value::Character("BANANA")).value());
  EXPECT_FALSE(a.Seek(Value::Character("QUINCE")).value());
  EXPECT_EQ(a.Controlling()->KeyCount().value(), 7u);
}

}  // namespace
}  // namespace xbase
