// Another xBase program's edit of a table we hold open: a real runtime
// changed one customer's last name in place, raising only the index
// file's own change counter. What we cached of the index before must not
// be trusted after it, neither to read nor to write.
#include <gtest/gtest.h>

#include <fstream>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"
#include "xbase/functions.h"
#include "xbase/session.h"
#include "xbase/test_util.h"

namespace xbase {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::TestData;

constexpr OpenOptions kShared{.shared = true, .read_only = false};
// The tag of L_NAME + F_NAME, 15 bytes each, and that of the product's
// street key.
constexpr const char* kNameTag = "CU_08_03";
constexpr const char* kStreetTag = "CU_08_05";

// Writes `bytes` over the file at `path` from its start, keeping the file
// (its inode) as the other program's writes do.
void overwriteInPlace(const std::string& path, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

// The records the controlling order holds under keys that start with
// `prefix`, in its order.
std::vector<std::uint32_t> recordsUnder(WorkArea& area, const std::string& prefix) {
  std::vector<std::uint32_t> out;
  Result<bool> found = area.Seek(Value::Character(prefix));
  EXPECT_TRUE(found) << found.error().message();
  while (found && *found && !area.Eof()) {
    Result<Value> key = area.OrdKeyVal();
    if (!key || !key->bytes().starts_with(prefix)) break;
    out.push_back(area.RecNo());
    if (!area.Skip()) break;
  }
  return out;
}

TEST(ForeignEditTest, ChangesMadeUnderOurCachedPagesAreSeenAndKeepTheIndexWhole) {
  TempDir dir;
  const std::string dbf = dir.File("CUSTOMER.DBF");
  const std::string index = dir.File("CUSTOMER.CDX");
  testing::WriteBytes(dbf, ReadBytes(TestData("foreign-edit/before/CUSTOMER.DBF")));
  testing::WriteBytes(index, ReadBytes(TestData("foreign-edit/before/CUSTOMER.CDX")));
  // The product's street key stands in as the street itself: its tag
  // then differs from the records from the start, and the check of every
  // other tag is what counts.
  Functions functions = Functions::Standard();
  functions.Register("SMART_STREET",
                     [](const Call& call) -> Result<Value> { return call.args[0]; });
  Session session(Env::Default(), functions);
  ASSERT_TRUE(session.UseArea(dbf, "CUSTOMER", kShared));
  WorkArea& area = *session.Current();
  ASSERT_TRUE(area.OrdListAdd(index));
  ASSERT_TRUE(area.OrdSetFocus(kNameTag));
  auto problems = [&] {
    Result<std::vector<std::string>> lines = area.CheckOrders();
    EXPECT_TRUE(lines) << lines.error().message();
    std::vector<std::string> out;
    for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
      if (line.find(kStreetTag) == std::string::npos) out.push_back(line);
    }
    return out;
  };
  ASSERT_EQ(problems(), std::vector<std::string>{});
  // Every page of the tag is cached now. The key goes on with F_NAME.
  EXPECT_EQ(recordsUnder(area, "MARTINEZ"), (std::vector<std::uint32_t>{298, 70, 188, 84, 7, 275}));
  EXPECT_EQ(recordsUnder(area, "RT0000"), std::vector<std::uint32_t>{});

  overwriteInPlace(dbf, ReadBytes(TestData("foreign-edit/after/CUSTOMER.DBF")));
  overwriteInPlace(index, ReadBytes(TestData("foreign-edit/after/CUSTOMER.CDX")));

  EXPECT_EQ(recordsUnder(area, "RT0000"), std::vector<std::uint32_t>{7});
  EXPECT_EQ(recordsUnder(area, "MARTINEZ"), (std::vector<std::uint32_t>{298, 70, 188, 84, 275}));

  // Record 6's key moves into the leaf the other program rewrote.
  const int last_name = area.FieldPos("L_NAME");
  ASSERT_TRUE(area.GoTo(6));
  ASSERT_TRUE(area.RLock(6).value());
  ASSERT_TRUE(area.FieldPut(last_name, Value::Character("RT0001")));
  ASSERT_TRUE(area.Flush());
  ASSERT_TRUE(area.UnlockAll());

  EXPECT_EQ(problems(), std::vector<std::string>{});
  // The change raised the file's own counter as the runtime does, from
  // the 1 the other program left.
  EXPECT_EQ(cdx::GetBE32(ReadBytes(index).data() + cdx::kHeaderCounter), 2u);
  EXPECT_EQ(recordsUnder(area, "RT000"), (std::vector<std::uint32_t>{7, 6}));
  std::string previous;
  std::size_t keys = 0;
  ASSERT_TRUE(area.GoTop());
  for (; !area.Eof(); ++keys) {
    std::string key = area.OrdKeyVal().value().bytes();
    EXPECT_LE(previous, key) << "record " << area.RecNo();
    previous = std::move(key);
    ASSERT_TRUE(area.Skip());
  }
  EXPECT_EQ(keys, 300u);
}

}  // namespace
}  // namespace xbase
