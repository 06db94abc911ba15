// Selects of the legacy workspace's chained lines by their owner, through
// a read snapshot of the driver.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/filter_test_util.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::All;
using testing::Cond;
using testing::Folder;
using testing::kLegacyChains;
using testing::legacyChain;
using testing::legacyChained;
using testing::Text;

value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// The active lines of every owner with a live parent, in chain order, as
// the chain index of the snapshot has them.
std::map<std::int64_t, std::vector<std::int64_t>> ownersLines(const chainIndex& index) {
  std::map<std::int64_t, std::vector<std::int64_t>> out;
  for (const auto& [owner, range] : index.ranges) {
    if ((index.scopeOf(owner) & chainIndex::kLiveParent) == 0) continue;
    std::vector<std::int64_t>& lines = out[owner];
    for (std::size_t i = range.first; i < range.second; ++i) {
      std::int64_t n = index.order[i];
      if (!index.removed.contains(n) && !index.frozen.contains(n)) lines.push_back(n);
    }
  }
  return out;
}

// For every chain, every owner's select by the chain's key gives exactly
// the owner's lines in position order, and examines no other line: the
// further condition is tested on every line read, so a budget of the
// owner's line count is enough and one less is not.
TEST(LegacySelectTest, AnOwnersSelectReadsOnlyItsLines) {
  Folder folder;
  const std::string dir = folder.Copy("workspace");
  auto [dictionary, driver] = legacyChained();
  Result<std::unique_ptr<database>> db =
      testing::OpenDatabase(Context::Background(), "exclusive-readonly", dir, dictionary, driver);
  ASSERT_TRUE(db) << db.error().message();
  Result<std::unique_ptr<store::Tx>> tx =
      (*db)->Begin(Context::Background(), store::TxMode::ReadSnapshot, {});
  ASSERT_TRUE(tx) << tx.error().message();
  auto& snap = dynamic_cast<snapshot&>(**tx);
  database& owner_db = **db;

  for (const legacyChain& c : kLegacyChains) {
    SCOPED_TRACE(c.relation);
    std::map<std::int64_t, std::vector<std::int64_t>> want;
    {
      std::lock_guard lock(owner_db.mu);
      Status built = ensureLinks(snap, Context::Background(), c.child);
      ASSERT_TRUE(built) << built.error().message();
      want = ownersLines(*snap.areas->at(c.child).chains.at(c.key));
    }
    ASSERT_FALSE(want.empty());
    std::size_t longest = 0;
    for (const auto& [owner, lines] : want) {
      SCOPED_TRACE(owner);
      longest = std::max(longest, lines.size());
      store::Select s{.Entity = c.child,
                      .Where = All({Cond(c.owner, "=", integer(owner)),
                                    Cond(c.childIdentity, "!=", Text("#"))}),
                      .Key = c.key,
                      .From = store::Position::First,
                      .Limit = static_cast<std::int64_t>(lines.size()) + 1,
                      .MaxExamined = std::max<std::int64_t>(std::ssize(lines), 1)};
      Result<store::Page> page = (*tx)->Select(Context::Background(), s);
      ASSERT_TRUE(page) << page.error().message();
      std::vector<std::int64_t> got;
      for (std::size_t i = 0; i < page->Rows.size(); ++i) {
        got.push_back(*page->Rows[i].ID->front().Integer());
        EXPECT_EQ(page->Cursors[i],
                  (store::Cursor{integer(owner), integer(static_cast<std::int64_t>(i)),
                                 integer(got.back())}));
      }
      ASSERT_EQ(got, lines);
      EXPECT_FALSE(page->HasNext);
      if (lines.size() < 2) continue;
      s.MaxExamined = std::ssize(lines) - 1;
      Result<store::Page> spent = (*tx)->Select(Context::Background(), s);
      ASSERT_FALSE(spent);
      EXPECT_TRUE(spent.error().Is(ErrTooBroad)) << spent.error().message();
    }
    // The workspace has owners of several lines for each chain.
    EXPECT_GE(longest, 2u);
  }
  ASSERT_TRUE((*tx)->Rollback());
  ASSERT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace tessaly::store::zarerid
