// The legacy workspace: every table of the manifest fixture opens through
// the request module with all its fields as declared columns, and its CDX
// file holds exactly the fixture's tags, in creation order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/cdx/bag.h"

namespace tessaly::store::zarerid {
namespace {

using testing::ReadBytes;
using testing::TestData;

nlohmann::json manifest() { return nlohmann::json::parse(ReadBytes(TestData("manifest.json"))); }

std::string openRequest(const std::string& table, const nlohmann::json& fields) {
  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String(table);
  out.Key("variables").BeginObject().EndObject();
  out.Key("dbf").String(TestData("workspace/" + table + ".DBF")).Key("cdx").String("");
  out.Key("temporary").Bool(false).Key("tags").BeginObject().EndObject();
  out.Key("columns").BeginArray();
  for (const nlohmann::json& field : fields) {
    writeColumn(out, column{.Name = field[0].get<std::string>(),
                            .Type = field[1].get<std::string>(),
                            .Width = field[2].get<int>(),
                            .Scale = field[3].get<int>()});
  }
  out.EndArray().Key("writable").Bool(false).Key("shared").Bool(true).EndObject();
  return std::move(out).Take();
}

TEST(WorkspaceTest, EveryTableOpensWithItsDeclaredFields) {
  Module module;
  nlohmann::json tables = manifest();
  ASSERT_EQ(tables.size(), 20u);
  for (const auto& [table, spec] : tables.items()) {
    SCOPED_TRACE(table);
    reply opened = decodeReply(module.TYREAD(openRequest(table, spec["fields"]))).value();
    ASSERT_EQ(opened.Error, "");
    EXPECT_EQ(opened.Widths.size(), spec["fields"].size());

    reply structure = decodeReply(module.TYREAD(R"j({"op":"structure","alias":")j" + table +
                                                R"j(","variables":{}})j"))
                          .value();
    ASSERT_EQ(structure.Columns.size(), spec["fields"].size());
    for (std::size_t i = 0; i < structure.Columns.size(); ++i) {
      const nlohmann::json& field = spec["fields"][i];
      EXPECT_EQ(structure.Columns[i].Name, field[0]);
      EXPECT_EQ(structure.Columns[i].Type, field[1]);
      EXPECT_EQ(structure.Columns[i].Width, field[2]);
      EXPECT_EQ(structure.Columns[i].Scale, field[3]);
    }

    reply rows = decodeReply(module.TYREAD(R"j({"op":"read","alias":")j" + table +
                                           R"j(","variables":{},"tag":"","at":0,"step":1,)j"
                                           R"j("limit":100000})j"))
                     .value();
    ASSERT_EQ(rows.Error, "");
    EXPECT_EQ(static_cast<std::int64_t>(rows.Rows.size()), opened.Count);
  }
}

TEST(WorkspaceTest, TheIndexFilesHoldTheManifestsTags) {
  nlohmann::json tables = manifest();
  for (const auto& [table, spec] : tables.items()) {
    SCOPED_TRACE(table);
    Result<std::string> cdx = resolveFile(TestData("workspace/" + table + ".CDX"));
    if (spec["tags"].empty()) {
      ASSERT_FALSE(cdx);
      EXPECT_TRUE(cdx.error().Is(ErrNotExist));
      continue;
    }
    ASSERT_TRUE(cdx) << cdx.error().message();
    auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(ReadBytes(*cdx)), {});
    ASSERT_TRUE(bag) << bag.error().message();
    ASSERT_EQ((*bag)->tag_count(), spec["tags"].size());
    for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
      const xbase::cdx::TagSpec& tag = (*bag)->tag(i).spec();
      const nlohmann::json& want = spec["tags"][i];
      EXPECT_EQ(tag.name, want["Tag"]);
      EXPECT_EQ(tag.key_expression, want["Expression"]);
      EXPECT_EQ(tag.for_expression, want["Filter"]);
      EXPECT_EQ(tag.unique, want["Unique"]);
      EXPECT_FALSE(tag.descending);
    }
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
