// Record locks between processes: a second process, started afresh (so that
// none of this process's threads lives on in it), takes requests through
// its own bridge.
#include <gtest/gtest.h>

#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

// Alias and path go into the JSON unescaped, so neither may hold a quote or a backslash. With
// "columns" empty the reply lists no widths, which kOpened counts on.
std::string open(const std::string& alias, const std::string& dbf) {
  return R"j({"op":"open","alias":")j" + alias + R"j(","variables":{},"dbf":")j" + dbf +
         R"j(","cdx":"","temporary":false,"tags":{},"columns":[],"writable":true,)j"
         R"j("shared":true})j";
}

std::string onRecord(const std::string& op, int record) {
  return R"j({"op":")j" + op + R"j(","alias":"TY1","variables":{},"record":)j" +
         std::to_string(record) + "}";
}

TEST(ProcessTest, ARecordLockedByOneProcessIsBusyForAnother) {
  testing::Folder dir;
  std::string dbf = dir.File("PEOPLE.DBF");
  // Each record is five characters, the deletion mark (a space for none) and the four of NAME;
  // there are three records, hence the count of 3 in kOpened.
  testing::WriteTable(dbf, {{.name = "NAME", .type = 'C', .length = 4}},
                      {" Ann ", " Bob ", " Cid "});
  Module module;
  testing::Peer peer(TY_ZARERID_PEER);
  constexpr std::string_view kOpened = R"j({"error":"","count":3,"widths":[]})j";
  constexpr std::string_view kBusy = R"j({"error":"","busy":true})j";
  constexpr std::string_view kFree = R"j({"error":"","busy":false})j";
  constexpr std::string_view kOk = R"j({"error":""})j";

  ASSERT_EQ(testing::WithoutFiles(module.TYREAD(open("TY1", dbf))), kOpened);
  ASSERT_EQ(testing::WithoutFiles(peer.Ask(open("TY1", dbf))), kOpened);
  ASSERT_EQ(module.TYREAD(onRecord("lock", 2)), kFree);
  EXPECT_EQ(peer.Ask(onRecord("lock", 2)), kBusy);
  EXPECT_EQ(peer.Ask(onRecord("lock", 1)), kFree);  // only that record
  ASSERT_EQ(module.TYREAD(onRecord("unlock", 2)), kOk);
  EXPECT_EQ(peer.Ask(onRecord("lock", 2)), kFree);
  // The peer gives record 2 back but still holds record 1 from above, so the check of closing uses
  // record 3, which neither side has locked yet.
  ASSERT_EQ(peer.Ask(onRecord("unlock", 2)), kOk);

  // Closing the area releases its locks.
  ASSERT_EQ(module.TYREAD(onRecord("lock", 3)), kFree);
  EXPECT_EQ(peer.Ask(onRecord("lock", 3)), kBusy);
  ASSERT_EQ(module.TYREAD(R"j({"op":"close","alias":"TY1","variables":{}})j"), kOk);
  // The peer was refused this very record just before, and no unlock was sent in between, so it is
  // the close that freed it.
  EXPECT_EQ(peer.Ask(onRecord("lock", 3)), kFree);
}

}  // namespace
}  // namespace tessaly::store::zarerid
