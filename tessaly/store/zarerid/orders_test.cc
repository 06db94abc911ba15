// Reads in the orders of CDX tags, key bounds and temporary orders, on the
// JOBS fixture: 2,500 records and eleven tags written by a real xBase
// runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/cdx/bag.h"
#include "xbase/names.h"
#include "xbase/order.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::FreshOrder;
using testing::ReadBytes;

struct TagSpec {
  std::string name;
  std::string expression;
  std::string filter = "";
  bool unique = false;
};

// The tags of JOBS.cdx as the runtime wrote them, but for the descending
// JB_QTYD.
const std::vector<TagSpec> kJobsTags = {
    {"JB_ORDER", "WORK_ORDER"},
    {"JB_NAME", "L_NAME + F_NAME + DTOS(WORK_DATE)"},
    {"JB_NAMED", "L_NAME + F_NAME + STR(DESCEND(WORK_DATE))"},
    {"JB_SLOT", "dtos(WORK_DATE) + str(ascan(TIME_GROUP,WORK_TIME),1) + SCHEDULER"},
    {"JB_COMP", "if(empty(COMPANY),L_NAME + ' ' + F_NAME + '    ',COMPANY) + DTOS(WORK_DATE)"},
    {"JB_OPEN", "SCHEDULER + IF(.NOT. POSTED, '99999999', DTOS(DUE_DATE))",
     "(.NOT. POSTED) .OR. ((.NOT. VOIDED) .AND. (BALANCE <> 0.00))"},
    {"JB_TECH", "SCHEDULER", "", true},
    {"JB_BAL", "BALANCE"},
    {"JB_DATE", "WORK_DATE"},
    {"JB_UPPER", "UPPER(L_NAME)"},
};
const TagSpec kDescending = {"JB_QTYD", "QTY"};

constexpr std::string_view kVariables =
    R"j({"TIME_GROUP":["08:00","10:00","12:00","13:00","15:00"]})j";

void writeTag(json::Writer& out, const TagSpec& tag) {
  out.Key(tag.name);
  writeIndex(out, Index{.Tag = tag.name,
                        .Expression = tag.expression,
                        .Filter = tag.filter,
                        .Unique = tag.unique});
}

std::string open(const std::string& dbf, const std::string& cdx, const std::vector<TagSpec>& tags,
                 bool temporary) {
  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String("TY1");
  out.Key("variables").Raw(kVariables);
  out.Key("dbf").String(dbf).Key("cdx").String(cdx).Key("temporary").Bool(temporary);
  out.Key("tags").BeginObject();
  for (const TagSpec& tag : tags) writeTag(out, tag);
  out.EndObject();
  out.Key("columns").BeginArray();
  writeColumn(out, {.Name = "WORK_ORDER", .Type = "C", .Width = 5});
  writeColumn(out, {.Name = "L_NAME", .Type = "C", .Width = 15});
  out.EndArray().Key("writable").Bool(false).Key("shared").Bool(true).EndObject();
  return std::move(out).Take();
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::string read(std::string_view tag, std::int64_t at, std::int64_t step, std::int64_t limit,
                 std::string_view bounds = "") {
  return fmt::format(
      R"j({{"op":"read","alias":"TY1","variables":{},"tag":"{}","at":{},"step":{},"limit":{}{}}})j",
      kVariables, tag, at, step, limit, bounds);
}

std::string refresh(const std::vector<TagSpec>& tags) {
  json::Writer out;
  out.BeginObject().Key("op").String("refresh").Key("alias").String("TY1");
  out.Key("variables").Raw(kVariables).Key("tags").BeginObject();
  for (const TagSpec& tag : tags) writeTag(out, tag);
  out.EndObject().EndObject();
  return std::move(out).Take();
}

reply ask(Module& module, const std::string& request) {
  Result<reply> decoded = decodeReply(module.TYREAD(request));
  EXPECT_TRUE(decoded) << decoded.error().message();
  return decoded ? *decoded : reply{};
}

std::vector<std::int64_t> ids(const reply& r) {
  std::vector<std::int64_t> out;
  for (const row& each : r.Rows) out.push_back(each.ID);
  return out;
}

// Every record of an order through the protocol, 100 at a time, forwards
// or backwards.
std::vector<std::int64_t> readAll(Module& module, std::string_view tag, int step,
                                  std::string_view bounds = "") {
  std::vector<std::int64_t> out;
  for (std::int64_t at = 0;;) {
    reply r = ask(module, read(tag, at, step, 100, bounds));
    EXPECT_EQ(r.Error, "") << tag;
    for (const row& each : r.Rows) out.push_back(each.ID);
    if (r.Rows.size() < 100 || !r.Error.empty()) return out;
    at = r.Rows.back().ID;
  }
}

// The entries of a tag of JOBS.cdx in its order, read by the index layer
// itself.
std::vector<xbase::cdx::Entry> entries(const std::string& cdx, std::string_view tag) {
  xbase::cdx::BagOptions options;
  options.key_type = [](const xbase::cdx::TagSpec& spec) -> Result<xbase::cdx::KeyType> {
    if (spec.name == "JB_BAL" || spec.name == "JB_QTYD") return xbase::cdx::KeyType::kNumeric;
    if (spec.name == "JB_DATE") return xbase::cdx::KeyType::kDate;
    return xbase::cdx::KeyType::kCharacter;
  };
  auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(ReadBytes(cdx)), options);
  EXPECT_TRUE(bag) << bag.error().message();
  std::vector<xbase::cdx::Entry> out;
  std::unique_ptr<xbase::cdx::Cursor> cursor = (*bag)->FindTag(tag)->NewCursor();
  EXPECT_TRUE(cursor->Top());
  while (cursor->Valid()) {
    out.push_back({std::string(cursor->key()), cursor->recno()});
    if (!cursor->Next()) break;
  }
  return out;
}

class JobsTest : public ::testing::Test {
 protected:
  JobsTest() : dbf(dir.Copy("JOBS.dbf")), cdx(dir.Copy("JOBS.cdx")) {}

  Folder dir;
  std::string dbf;
  std::string cdx;
  Module module;
};

TEST_F(JobsTest, EveryTagMatchesInItsOwnAndLowerCaseForms) {
  EXPECT_EQ(testing::WithoutFiles(module.TYREAD(open(dbf, cdx, kJobsTags, false))),
            R"j({"error":"","count":2500,"widths":[5,15]})j");
  ASSERT_EQ(ask(module, R"j({"op":"close","alias":"TY1","variables":{}})j").Error, "");

  std::vector<TagSpec> lower = kJobsTags;
  for (TagSpec& tag : lower) {
    for (char& c : tag.expression) c = static_cast<char>(std::tolower(c));
    for (char& c : tag.filter) c = static_cast<char>(std::tolower(c));
  }
  EXPECT_EQ(ask(module, open(dbf, cdx, lower, false)).Error, "");
}

TEST_F(JobsTest, ATagOfAnotherDefinitionIsMissing) {
  struct Case {
    std::string name;
    TagSpec tag;
  };
  const std::vector<Case> cases = {
      {"another expression", {"JB_NAME", "L_NAME + F_NAME"}},
      {"another filter", {"JB_OPEN", "SCHEDULER + IF(.NOT. POSTED, '99999999', DTOS(DUE_DATE))"}},
      {"not unique", {"JB_TECH", "SCHEDULER"}},
      {"unique", {"JB_ORDER", "WORK_ORDER", "", true}},
      {"descending", kDescending},
      {"a literal in other letters",
       {"JB_COMP",
        "if(empty(COMPANY),L_NAME + ' ' + F_NAME + '    ',"
        "COMPANY) + DTOS(WORK_DATE) + 'x'"}},
      {"no such tag", {"JB_NONE", "WORK_ORDER"}},
  };
  for (const Case& c : cases) {
    std::string got = module.TYREAD(open(dbf, cdx, {c.tag}, false));
    EXPECT_EQ(got, R"j({"error":"Missing or incompatible CDX tag: )j" + c.tag.name + "\"}")
        << c.name;
    module.TYREAD(R"j({"op":"close","alias":"TY1","variables":{}})j");
  }
}

TEST_F(JobsTest, ReadsFollowEachTagsOrderBothWays) {
  ASSERT_EQ(ask(module, open(dbf, cdx, kJobsTags, false)).Error, "");
  for (const TagSpec& tag : kJobsTags) {
    SCOPED_TRACE(tag.name);
    std::vector<std::int64_t> want;
    for (const xbase::cdx::Entry& entry : entries(cdx, tag.name)) want.push_back(entry.recno);
    EXPECT_EQ(readAll(module, tag.name, 1), want);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(readAll(module, tag.name, -1), want);
  }
}

TEST_F(JobsTest, StepsFromARecordInTagOrder) {
  ASSERT_EQ(ask(module, open(dbf, cdx, kJobsTags, false)).Error, "");
  std::vector<xbase::cdx::Entry> order = entries(cdx, "JB_NAME");
  std::int64_t third = order[2].recno;
  EXPECT_EQ(ids(ask(module, read("JB_NAME", third, 0, 5))), std::vector<std::int64_t>{third});
  EXPECT_EQ(ids(ask(module, read("JB_NAME", third, 1, 2))),
            (std::vector<std::int64_t>{order[3].recno, order[4].recno}));
  EXPECT_EQ(ids(ask(module, read("JB_NAME", third, -1, 5))),
            (std::vector<std::int64_t>{order[1].recno, order[0].recno}));
  EXPECT_EQ(ids(ask(module, read("JB_NAME", third, 2, 2))),
            (std::vector<std::int64_t>{order[4].recno, order[6].recno}));
}

TEST_F(JobsTest, KeyBoundsLimitTheRead) {
  ASSERT_EQ(ask(module, open(dbf, cdx, kJobsTags, false)).Error, "");
  const std::string low = "SMITH";
  const std::string high = "WHITE";
  std::vector<std::int64_t> inside;
  std::int64_t beyond = 0;  // a record whose key sorts after the high bound
  for (const xbase::cdx::Entry& entry : entries(cdx, "JB_NAME")) {
    std::string prefix = entry.key.substr(0, low.size());
    if (prefix >= low && entry.key.substr(0, high.size()) <= high) inside.push_back(entry.recno);
    if (entry.key.substr(0, high.size()) > high && beyond == 0) beyond = entry.recno;
  }
  ASSERT_FALSE(inside.empty());
  ASSERT_NE(beyond, 0);
  std::string bounds = fmt::format(R"j(,"low":"{}","high":"{}")j", hex(low), hex(high));
  EXPECT_EQ(readAll(module, "JB_NAME", 1, bounds), inside);

  // Backwards from beyond the upper bound: from the last record inside it,
  // that record included.
  reply back = ask(module, read("JB_NAME", beyond, -1, 2, bounds));
  EXPECT_EQ(ids(back),
            (std::vector<std::int64_t>{inside[inside.size() - 1], inside[inside.size() - 2]}));

  // Only a low bound; and the bounds are gone with the request.
  std::vector<xbase::cdx::Entry> order = entries(cdx, "JB_NAME");
  auto from_high = std::count_if(order.begin(), order.end(), [&](const xbase::cdx::Entry& e) {
    return e.key.substr(0, high.size()) >= high;
  });
  std::string low_only = fmt::format(R"j(,"low":"{}")j", hex(high));
  EXPECT_EQ(readAll(module, "JB_NAME", 1, low_only).size(), static_cast<std::size_t>(from_high));
  EXPECT_EQ(readAll(module, "JB_NAME", 1).size(), 2500u);
}

TEST_F(JobsTest, TemporaryOrdersServeTagsThatDoNotMatch) {
  const TagSpec by_name = {"JB_NAME", "L_NAME + F_NAME"};
  const TagSpec by_upper = {"JB_UPPER", "UPPER(F_NAME)"};
  std::vector<TagSpec> tags = kJobsTags;
  tags[1] = by_name;
  tags[9] = by_upper;
  ASSERT_EQ(ask(module, open(dbf, cdx, tags, true)).Error, "");
  xbase::WorkArea& area = *module.session().Area("TY1");
  EXPECT_EQ(area.OrdCount(), 11);  // the file's tags; no temporary order yet

  EXPECT_EQ(readAll(module, "JB_NAME", 1), FreshOrder(dbf, by_name.expression));
  EXPECT_NE(area.OrdNumber("TY00000012"), 0);
  EXPECT_EQ(readAll(module, "JB_UPPER", 1), FreshOrder(dbf, by_upper.expression));
  EXPECT_NE(area.OrdNumber("TY00000013"), 0);
  // A tag that matched is read in its own order.
  EXPECT_EQ(readAll(module, "JB_ORDER", 1).front(), entries(cdx, "JB_ORDER").front().recno);

  // Refresh drops the temporary orders and keeps the file's tags; the next
  // reads build them again under names that do not clash.
  ASSERT_EQ(ask(module, refresh(tags)).Error, "");
  EXPECT_EQ(area.OrdNumber("TY00000012"), 0);
  EXPECT_EQ(area.OrdNumber("TY00000013"), 0);
  EXPECT_NE(area.OrdNumber("JB_NAME"), 0);
  EXPECT_EQ(readAll(module, "JB_UPPER", 1), FreshOrder(dbf, by_upper.expression));
  EXPECT_NE(area.OrdNumber("TY00000012"), 0);
  EXPECT_EQ(readAll(module, "JB_NAME", 1), FreshOrder(dbf, by_name.expression));
  EXPECT_NE(area.OrdNumber("TY00000013"), 0);
  EXPECT_EQ(area.OrdCount(), 13);
}

TEST_F(JobsTest, WithoutAnIndexFileEveryTagIsTemporary) {
  ASSERT_EQ(ask(module, open(dbf, "", {kDescending, kJobsTags[0]}, true)).Error, "");
  std::vector<std::int64_t> want;
  for (const xbase::cdx::Entry& entry : entries(cdx, "JB_ORDER")) want.push_back(entry.recno);
  EXPECT_EQ(readAll(module, "JB_ORDER", 1), want);
  EXPECT_EQ(readAll(module, "JB_QTYD", 1), FreshOrder(dbf, "QTY"));
}

TEST_F(JobsTest, PointersReadTheirFieldsWithinBounds) {
  ASSERT_EQ(ask(module, open(dbf, cdx, kJobsTags, false)).Error, "");
  std::string request = fmt::format(
      R"j({{"op":"pointers","alias":"TY1","variables":{},"tag":"JB_ORDER","at":0,"step":-1,)j"
      R"j("limit":3,"fields":[1],"low":"{}","high":"{}"}})j",
      kVariables, hex("00100"), hex("00199"));
  reply r = ask(module, request);
  ASSERT_EQ(r.Rows.size(), 3u);
  std::vector<std::string> orders;
  for (const row& each : r.Rows) orders.push_back(each.Values.at(0));
  EXPECT_TRUE(std::is_sorted(orders.rbegin(), orders.rend()));
  EXPECT_LE(orders.front(), "00199");
  EXPECT_GE(orders.back(), "00100");
}

// An order that is gone is not read in another order's place.
TEST_F(JobsTest, AnOrderThatIsGoneIsNoLongerAvailable) {
  std::vector<TagSpec> tags = {{"JB_NAME", "L_NAME + F_NAME"}};
  ASSERT_EQ(ask(module, open(dbf, cdx, tags, true)).Error, "");
  ASSERT_EQ(ask(module, read("JB_NAME", 0, 1, 1)).Error, "");
  // A refresh without the tag's description destroys its temporary order
  // and then fails.
  EXPECT_NE(ask(module, refresh({})).Error, "");
  EXPECT_EQ(ask(module, read("JB_NAME", 0, 1, 1)).Error, "Order no longer available");
}

// A legacy tag's key may be stored wrapped in SHOW_PROGRESS: it is the
// same order as the bare expression.
TEST(OrdersTest, AKeyWrappedInShowProgressMatchesTheBareExpression) {
  Folder dir;
  std::string dbf = dir.Copy("JOBS.dbf");
  {
    xbase::Functions functions = xbase::Functions::Standard();
    functions.Register("SHOW_PROGRESS", [](const xbase::Call& call) -> Result<xbase::Value> {
      return call.args.front();
    });
    xbase::Session session(xbase::Env::Default(), functions);
    ASSERT_TRUE(session.UseArea(dbf, "J", {.shared = false}));
    ASSERT_TRUE(session.Current()->OrdCreate(
        {.bag = dir.File("WRAPPED.CDX"), .tag = "BYUPPER", .key = "SHOW_PROGRESS(UPPER(L_NAME))"}));
  }
  Module module;
  EXPECT_EQ(ask(module, open(dbf, dir.File("WRAPPED.CDX"), {{"BYUPPER", "upper( l_name )"}}, false))
                .Error,
            "");
}

// A tag that cannot find its own top key again, or that is empty over a
// table with records, is unusable: the open fails, or a temporary order
// serves it. The open reads both keys of the round trip from the index, so
// what it catches is an index that disagrees with itself: here the root's
// first entry, which holds the greatest key below it, is lowered beneath
// the top key, and a seek for that key no longer reaches the first leaf.
TEST(OrdersTest, StaleTagsAreUnusable) {
  Folder dir;
  std::string dbf = dir.Copy("JOBS.dbf");
  std::string stale = dir.File("STALE.CDX");
  {
    xbase::Session session;
    ASSERT_TRUE(session.UseArea(dbf, "J", {.shared = false}));
    ASSERT_TRUE(
        session.Current()->OrdCreate({.bag = stale, .tag = "BYORDER", .key = "WORK_ORDER"}));
  }
  {
    std::uint32_t header = 0;
    {
      auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(ReadBytes(stale)), {});
      ASSERT_TRUE(bag) << bag.error().message();
      header = (*bag)->FindTag("BYORDER")->header_offset();
    }
    std::string bytes = ReadBytes(stale);
    auto at = [&](std::size_t offset) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset]));
    };
    std::uint32_t root =
        at(header) | at(header + 1) << 8 | at(header + 2) << 16 | at(header + 3) << 24;
    ASSERT_EQ(at(root) & 2, 0u) << "the tag's root is a leaf";
    bytes.replace(root + 12, 5, "     ");
    std::ofstream(stale, std::ios::binary | std::ios::trunc) << bytes;
  }
  Module module;
  TagSpec by_order = {"BYORDER", "WORK_ORDER"};
  EXPECT_EQ(ask(module, open(dbf, stale, {by_order}, false)).Error, "CDX seek failed: BYORDER");
  module.TYREAD(R"j({"op":"close","alias":"TY1","variables":{}})j");
  ASSERT_EQ(ask(module, open(dbf, stale, {by_order}, true)).Error, "");
  EXPECT_EQ(readAll(module, "BYORDER", 1), FreshOrder(dbf, "WORK_ORDER"));
  module.TYREAD(R"j({"op":"close","alias":"TY1","variables":{}})j");

  // An index made over an empty table, beside the full one.
  Folder empty;
  std::string empty_dbf = empty.File("JOBS.DBF");
  testing::WriteTable(empty_dbf,
                      {{.name = "WORK_ORDER", .type = 'C', .length = 5},
                       {.name = "L_NAME", .type = 'C', .length = 15}},
                      {});
  {
    xbase::Session session;
    ASSERT_TRUE(session.UseArea(empty_dbf, "J", {.shared = false}));
    ASSERT_TRUE(session.Current()->OrdCreate(
        {.bag = empty.File("EMPTY.CDX"), .tag = "BYORDER", .key = "WORK_ORDER"}));
  }
  EXPECT_EQ(ask(module, open(dbf, empty.File("EMPTY.CDX"), {by_order}, false)).Error,
            "Empty index on nonempty DBF: BYORDER");
}

// A tag whose key calls a function the module does not have yet: the open
// and reads in its stored order take the keys from the index; a request
// that must compute a key fails, and a write fails before it changes a
// file, until the function is registered.
TEST(OrdersTest, ATagOfAFunctionNotRegisteredYetOpens) {
  Folder dir;
  std::string dbf = dir.File("CODES.DBF");
  std::string cdx = dir.File("CODES.CDX");
  testing::WriteTable(
      dbf, {{.name = "CODE", .type = 'C', .length = 3}, {.name = "NAME", .type = 'C', .length = 5}},
      {" 001delta", " 002alpha", " 003Carla", " 004bravo"});
  xbase::Function folded = [](const xbase::Call& call) -> Result<xbase::Value> {
    return xbase::Value::Character(xbase::AsciiUpper(call.args.front().bytes()));
  };
  {
    xbase::Session session;
    session.RegisterFunction("TYFOLD", folded);
    ASSERT_TRUE(session.UseArea(dbf, "C", {.shared = false}));
    ASSERT_TRUE(session.Current()->OrdCreate({.bag = cdx, .tag = "BYNAME", .key = "TYFOLD(NAME)"}));
  }
  const std::string dbf_bytes = ReadBytes(dbf);
  const std::string cdx_bytes = ReadBytes(cdx);

  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String("TY1");
  out.Key("variables").BeginObject().EndObject();
  out.Key("dbf").String(dbf).Key("cdx").String(cdx).Key("temporary").Bool(false);
  out.Key("tags").BeginObject();
  writeTag(out, {"BYNAME", "tyfold(name)"});
  out.EndObject().Key("columns").BeginArray();
  writeColumn(out, {.Name = "CODE", .Type = "C", .Width = 3});
  writeColumn(out, {.Name = "NAME", .Type = "C", .Width = 5});
  out.EndArray().Key("writable").Bool(true).Key("shared").Bool(false).EndObject();
  const std::string open_codes = std::move(out).Take();
  const std::string close_codes = R"j({"op":"close","alias":"TY1","variables":{}})j";
  const std::string change_4 =
      R"j({"op":"change","alias":"TY1","variables":{},"action":"update","record":4,)j"
      R"j("patches":[[2,"7a756c7520"]]})j";
  constexpr std::string_view kOpened = R"j({"error":"","count":4,"widths":[3,5]})j";

  Module module;
  ASSERT_EQ(testing::WithoutFiles(module.TYREAD(open_codes)), kOpened);
  EXPECT_EQ(ids(ask(module, read("BYNAME", 0, 1, 9))), (std::vector<std::int64_t>{2, 4, 3, 1}));
  // A step from a record reached by its number places it in the order.
  EXPECT_EQ(module.TYREAD(read("BYNAME", 2, 1, 9)), R"j({"error":"Undefined function TYFOLD"})j");
  EXPECT_EQ(ask(module, change_4).Error, "RDD rejected record");
  ASSERT_EQ(ask(module, close_codes).Error, "");
  EXPECT_EQ(ReadBytes(dbf), dbf_bytes);
  EXPECT_EQ(ReadBytes(cdx), cdx_bytes);

  ASSERT_EQ(testing::WithoutFiles(module.TYREAD(open_codes)), kOpened);
  module.session().RegisterFunction("TYFOLD", folded);
  EXPECT_EQ(ids(ask(module, read("BYNAME", 2, 1, 9))), (std::vector<std::int64_t>{4, 3, 1}));
  EXPECT_EQ(ask(module, change_4).Error, "");
  EXPECT_EQ(ids(ask(module, read("BYNAME", 0, 1, 9))), (std::vector<std::int64_t>{2, 3, 1, 4}));
}

}  // namespace
}  // namespace tessaly::store::zarerid
