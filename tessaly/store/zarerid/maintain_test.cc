#include "tessaly/store/zarerid/maintain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

// Record length 100 after a header of 70 bytes: record 41 straddles the
// reader's first page boundary.
constexpr int kHeader = 70;
constexpr int kRecord = 100;

std::string record(char fill, bool deleted = false) {
  std::string r(kRecord, fill);
  r[0] = deleted ? '*' : ' ';
  return r;
}

void writeDbf(const std::string& path, const std::vector<std::string>& records,
              int record_length = kRecord) {
  std::string header(kHeader, '\0');
  header[8] = static_cast<char>(kHeader & 0xff);
  header[9] = static_cast<char>(kHeader >> 8);
  header[10] = static_cast<char>(record_length & 0xff);
  header[11] = static_cast<char>(record_length >> 8);
  std::ofstream out(path, std::ios::binary);
  out << header;
  for (const std::string& r : records) out << r;
}

class MarkChangesTest : public ::testing::Test {
 protected:
  MarkChangesTest() : snap_(db_) {
    snap_.unit = std::make_shared<zarerid::unit>();
    snap_.unit->stamp = {.Actor = "maint", .Now = Instant(std::chrono::seconds(1'700'000'000))};
  }

  area makeArea(const std::string& name, std::int64_t count) {
    auto b = std::make_shared<binding>(*keycodec::Bind(dict::Dictionary{}, {}));
    b->dbf = folder_.File(name);
    return area{.binding = b, .count = count, .stamps = &stamps_};
  }

  testing::Folder folder_;
  database db_;
  snapshot snap_;
  std::map<std::int64_t, rowStamp> stamps_;
};

TEST_F(MarkChangesTest, StampsWhatTheRepairChangedOrAdded) {
  std::vector<std::string> live(50, record('a'));
  live[0] = record('d', true);
  std::vector<std::string> staged = live;
  staged[1] = record('b');              // changed, stamped before
  staged[2] = record('c');              // changed, never stamped
  staged[40][60] = 'x';                 // changed beyond the first page
  staged[3] = record('a', true);        // marked deleted
  staged.push_back(record('n'));        // appended, no stamp
  staged.push_back(record('m', true));  // appended over a stamp, deleted
  writeDbf(folder_.File("LIVE.DBF"), live);
  writeDbf(folder_.File("STAGE.DBF"), staged);

  stampTime old_time = stampTime::FromInstant(Instant(std::chrono::seconds(1'600'000'000)));
  rowStamp deleted{.Version = 3, .UpdatedAt = old_time, .UpdatedBy = "x", .DeletedAt = old_time};
  rowStamp kept{.Version = 7, .UpdatedAt = old_time, .UpdatedBy = "x"};
  stamps_ = {{1, deleted},
             {2, {.Version = 5, .UpdatedAt = old_time, .UpdatedBy = "x"}},
             {10, kept},
             {52, {.Version = 4, .UpdatedAt = old_time, .UpdatedBy = "x"}}};

  area a = makeArea("LIVE.DBF", 50);
  area b = makeArea("STAGE.DBF", 52);
  ASSERT_TRUE(markChanges(snap_, Context::Background(), a, b));

  stampTime now = stampTime::FromInstant(snap_.unit->stamp.Now);
  auto fresh = [&](std::int64_t version, bool gone) {
    return rowStamp{.Version = version,
                    .UpdatedAt = now,
                    .UpdatedBy = "maint",
                    .DeletedAt = gone ? std::optional(now) : std::nullopt};
  };
  std::map<std::int64_t, rowStamp> want = {
      {1, deleted}, {2, fresh(6, false)},  {3, fresh(2, false)},  {4, fresh(2, true)},
      {10, kept},   {41, fresh(2, false)}, {51, fresh(1, false)}, {52, fresh(5, true)},
  };
  EXPECT_EQ(stamps_, want);
}

TEST_F(MarkChangesTest, Refusals) {
  std::vector<std::string> three(3, record('a'));
  struct Case {
    std::string name;
    int live_length;
    int staged_length;
    std::int64_t staged_count;  // records the staged area claims
    bool cancelled;
    const ErrorKind* want;
  };
  std::vector<Case> cases = {
      {"zero record length", 0, 0, 3, false, &ErrSchema},
      {"record lengths differ", kRecord, kRecord - 1, 3, false, &ErrSchema},
      {"staged file shorter than its count", kRecord, kRecord, 4, false, &ErrSchema},
      {"context ended", kRecord, kRecord, 3, true, &ErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeDbf(folder_.File("LIVE.DBF"), three, c.live_length);
    writeDbf(folder_.File("STAGE.DBF"), three, c.staged_length);
    auto [ctx, cancel_ctx] = WithCancel(Context::Background());
    if (c.cancelled) cancel_ctx();
    area a = makeArea("LIVE.DBF", 3);
    area b = makeArea("STAGE.DBF", c.staged_count);
    Status got = markChanges(snap_, ctx, a, b);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.want)) << got.error().message();
    EXPECT_TRUE(stamps_.empty());
  }
  area missing = makeArea("NONE.DBF", 3);
  area b = makeArea("STAGE.DBF", 3);
  Status got = markChanges(snap_, Context::Background(), missing, b);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotExist)) << got.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
