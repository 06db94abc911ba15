// Another xBase program's edit between two requests of the request
// module: a real runtime changed one customer's last name in place,
// raising only the index file's own change counter. The next read sees
// it, and the next change keeps the index whole.
#include <gtest/gtest.h>

#include <fstream>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::ReadBytes;
using testing::TestData;

// The tag of L_NAME + F_NAME, 15 bytes each, of CUSTOMER.CDX, and that of
// the product's street key.
constexpr std::string_view kNameTag = "CU_08_03";
constexpr std::string_view kStreetTag = "CU_08_05";

// The product's street key stands in as the street itself: its tag then
// differs from the records from the start, and the check of every other
// tag is what counts.
xbase::Functions functions() {
  xbase::Functions out = xbase::Functions::Standard();
  out.Register("SMART_STREET",
               [](const xbase::Call& call) -> Result<xbase::Value> { return call.args[0]; });
  return out;
}

std::string request(std::string_view op, std::string_view rest = "") {
  std::string text = fmt::format(R"j({{"op":"{}","alias":"TY1","variables":{{}})j", op);
  if (!rest.empty()) text += "," + std::string(rest);
  return text + "}";
}

std::string openCustomers(const std::string& dbf, const std::string& cdx) {
  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String("TY1");
  out.Key("variables").BeginObject().EndObject();
  out.Key("dbf").String(dbf).Key("cdx").String(cdx).Key("temporary").Bool(false);
  out.Key("tags").BeginObject().Key(kNameTag);
  writeIndex(out, Index{.Tag = std::string(kNameTag), .Expression = "L_NAME + F_NAME"});
  out.EndObject();
  out.Key("columns").BeginArray();
  writeColumn(out, {.Name = "L_NAME", .Type = "C", .Width = 15});
  out.EndArray().Key("writable").Bool(true).Key("shared").Bool(true).EndObject();
  return std::move(out).Take();
}

reply ask(Module& module, const std::string& text) {
  Result<reply> decoded = decodeReply(module.TYREAD(text));
  EXPECT_TRUE(decoded) << decoded.error().message();
  if (!decoded) return {};
  EXPECT_EQ(decoded->Error, "") << text;
  return *decoded;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// The records the name tag holds under keys that start with `prefix`, in
// its order, as a read between its bounds finds them.
std::vector<std::int64_t> under(Module& module, std::string_view prefix) {
  reply r = ask(module, request("read", fmt::format(R"j("tag":"{}","at":0,"step":1,"limit":400,)j"
                                                    R"j("low":"{}","high":"{}")j",
                                                    kNameTag, hex(prefix), hex(prefix))));
  std::vector<std::int64_t> out;
  for (const row& each : r.Rows) out.push_back(each.ID);
  return out;
}

// Writes `bytes` over the file at `path` from its start, keeping the file
// (its inode) as the other program's writes do.
void overwriteInPlace(const std::string& path, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

TEST(ForeignEditTest, AnEditBetweenTwoRequestsIsSeenAndTheNextChangeKeepsTheIndexWhole) {
  Folder dir;
  const std::string dbf = dir.File("CUSTOMER.DBF");
  const std::string cdx = dir.File("CUSTOMER.CDX");
  std::ofstream(dbf, std::ios::binary) << ReadBytes(TestData("foreign-edit/before/CUSTOMER.DBF"));
  std::ofstream(cdx, std::ios::binary) << ReadBytes(TestData("foreign-edit/before/CUSTOMER.CDX"));
  {
    Module module(functions());
    ask(module, openCustomers(dbf, cdx));
    // The whole tag is read, so its pages are cached. The key goes on
    // with F_NAME.
    EXPECT_EQ(under(module, "").size(), 300u);
    EXPECT_EQ(under(module, "MARTINEZ"), (std::vector<std::int64_t>{298, 70, 188, 84, 7, 275}));

    overwriteInPlace(dbf, ReadBytes(TestData("foreign-edit/after/CUSTOMER.DBF")));
    overwriteInPlace(cdx, ReadBytes(TestData("foreign-edit/after/CUSTOMER.CDX")));

    EXPECT_EQ(under(module, "MARTINEZ"), (std::vector<std::int64_t>{298, 70, 188, 84, 275}));
    EXPECT_EQ(under(module, "RT0000"), std::vector<std::int64_t>{7});

    // Record 6's key moves into the leaf the other program rewrote.
    ask(module, request("lock", R"j("record":6)j"));
    ask(module,
        request("change", fmt::format(R"j("action":"update","record":6,"patches":[[1,"{}"]])j",
                                      "525430303031202020202020202020")));
    ask(module, request("unlock", R"j("record":6)j"));
    EXPECT_EQ(under(module, "RT0001"), std::vector<std::int64_t>{6});
    ask(module, request("close"));
  }

  xbase::Session session(xbase::Env::Default(), functions());
  ASSERT_TRUE(session.UseArea(dbf, "CUSTOMER", {.shared = true, .read_only = true}));
  ASSERT_TRUE(session.Current()->OrdListAdd(cdx));
  Result<std::vector<std::string>> lines = session.Current()->CheckOrders();
  ASSERT_TRUE(lines) << lines.error().message();
  for (const std::string& line : *lines) {
    if (line.find(kStreetTag) == std::string::npos) ADD_FAILURE() << line;
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
