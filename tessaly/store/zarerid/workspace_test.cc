// The legacy workspace: every table of the manifest fixture opens through
// the request module with all its fields as declared columns and with its
// tags, and its CDX file holds exactly the fixture's tags, in creation
// order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/module.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/cdx/bag.h"
#include "xbase/functions.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::ReadBytes;
using testing::TestData;

// The calendar's slot labels of the workspace's TIME_GRP.DBF.
const std::vector<std::string> kTimeGroup = {"08-10", "10-12", "12-02", "02-04", "04-06"};

// The product's key functions that the workspace's tags call, as the
// product defines them, for the keys the tables hold.
xbase::Value text(std::string bytes) { return xbase::Value::Character(std::move(bytes)); }

// Checks the count before the types, so a key function that passes this test may index its
// arguments and call bytes() on each without further checks.
bool textArgs(const xbase::Call& call, std::size_t count) {
  if (call.args.size() != count) return false;
  for (const xbase::Value& arg : call.args) {
    if (!arg.IsCharacter()) return false;
  }
  return true;
}

// Moves the numbers of a street address behind its words.
Result<xbase::Value> smartStreet(const xbase::Call& call) {
  // A wrong count or a non-character argument becomes an ArgumentError here, before args[0] is
  // read.
  if (!textArgs(call, 1)) return std::unexpected(xbase::ArgumentError(call));
  const std::string& street = call.args[0].bytes();
  std::string words;
  std::string numbers;
  std::size_t start = 0;
  // The bound is inclusive because start is set one past each space: after the last piece it
  // becomes size + 1, which ends the loop. An empty street makes one pass with an empty piece.
  while (start <= street.size()) {
    std::size_t end = street.find(' ', start);
    if (end == std::string::npos) end = street.size();
    std::string piece = street.substr(start, end - start);
    start = end + 1;
    // Leading, trailing and doubled spaces yield empty pieces. Skipping them also guarantees that
    // piece[0] below exists.
    if (xbase::TrimLeft(piece).empty()) continue;
    // A piece counts as a number when it begins with '#', contains a slash, backslash or hyphen,
    // or comes back unchanged from Val and Str. "123" does; "12A" has the value 12, comes back as
    // "12" and so stays with the words. Both groups keep their original order.
    bool number = piece[0] == '#' || piece.find_first_of("/\\-") != std::string::npos ||
                  piece == xbase::TrimLeft(xbase::Str(xbase::Val(piece)));
    (number ? numbers : words) += piece + " ";
  }
  // "123 MAIN ST" gives the words "MAIN ST " and the numbers "123 ", hence "MAIN ST 123". The
  // joined text is never longer than the input, since pieces are parted by single spaces, so the
  // resize only pads. The key thus keeps the width of its argument, as an index key must.
  std::string out(xbase::TrimRight(words + numbers));
  out.resize(street.size(), ' ');
  return text(out);
}

// The start hour of a slot label on a 24-hour clock.
double slotHour(const std::string& work_time, const xbase::Value* labels) {
  // An empty label, or one made of asterisks alone, has no slot and sorts as hour 0, ahead of the
  // real hours.
  if (work_time.find_first_not_of('*') == std::string::npos) return 0;
  double hour = 0;
  double previous = -1;
  if (labels != nullptr && labels->IsArray()) {
    for (const xbase::Value& label : labels->elements()) {
      const std::string& bytes = label.bytes();
      hour = xbase::Val(bytes.substr(0, bytes.find('-'))).value;
      // Labels carry 12-hour times in day order, so an hour smaller than the one before it has
      // passed noon. The labels "08-10", "10-12", "12-02", "02-04", "04-06" give 8, 10, 12, 14,
      // 16: "04-06" is compared with the adjusted 14, not with 2, which is why previous is stored
      // after the addition.
      if (previous >= 0 && hour < previous) hour += 12;
      previous = hour;
      // The comparison is exact, padding included. A label that is not in the list leaves the loop
      // with the last label's hour.
      if (bytes == work_time) break;
    }
  }
  // The hour is still 0 when there are no labels to search, and 8 stands in for it.
  return hour == 0 ? 8 : hour;
}

// The hour of a job: its best time when it has one, else its slot's.
Result<xbase::Value> jobTimeIndex(const xbase::Call& call) {
  if (!textArgs(call, 2)) return std::unexpected(xbase::ArgumentError(call));
  // TIME_GROUP comes from the request's variables, which writeVariables supplies. Without it
  // slotHour falls back to its default.
  std::optional<xbase::Value> labels = call.scope.Lookup("TIME_GROUP");
  double slot = slotHour(call.args[0].bytes(), labels ? &*labels : nullptr);
  std::string best = call.args[1].bytes();
  std::string bare = best;
  // A time field left blank may still hold its colon, so colons are dropped before testing for
  // blanks.
  std::erase(bare, ':');
  double hour = slot;
  if (!xbase::TrimLeft(bare).empty()) {
    // The part before the colon counts as hours and the part after it as minutes; a time without a
    // colon is read as minutes alone.
    std::size_t colon = best.find(':');
    std::string before = colon == std::string::npos ? "" : best.substr(0, colon);
    std::string after = colon == std::string::npos ? best : best.substr(colon + 1);
    hour = xbase::Val(before).value + xbase::Round(xbase::Val(after).value / 60, 2);
    // The best time is on a 12-hour clock too and is moved to the afternoon when it falls before
    // its slot. With slot "02-04" (14), "02:30" gives 2 + 0.5 = 2.5, below 14, hence 14.5.
    if (hour < slot) hour += 12;
  }
  // The fixed width of 4 makes character order equal numeric order: " 8.0" sorts before "14.5".
  return text(xbase::Str(hour, 4, 1));
}

// Needed by a module that opens tables with their tags, whose expressions call these two functions
// beyond the standard set.
xbase::Functions legacyFunctions() {
  xbase::Functions functions = xbase::Functions::Standard();
  functions.Register("SMART_STREET", smartStreet);
  functions.Register("JOBTIMEINDEX", jobTimeIndex);
  return functions;
}

// Callers keep the result in a local variable, because the items() they loop over only refers to
// the parsed object and would outlive a temporary.
nlohmann::json manifest() { return nlohmann::json::parse(ReadBytes(TestData("manifest.json"))); }

// Writes one member into an object that the caller has already begun and will end.
void writeVariables(json::Writer& out) {
  out.Key("variables").BeginObject().Key("TIME_GROUP").BeginArray();
  for (const std::string& label : kTimeGroup) out.String(label);
  out.EndArray().EndObject();
}

// The "open" of a table of `folder` with all its fields and, when `tags` is
// given, its CDX file and those tags.
std::string openRequest(const std::string& folder, const std::string& table,
                        const nlohmann::json& fields, const nlohmann::json* tags = nullptr,
                        bool temporary = false) {
  json::Writer out;
  out.BeginObject().Key("op").String("open").Key("alias").String(table);
  writeVariables(out);
  out.Key("dbf").String(folder + "/" + table + ".DBF");
  // Without tags the request names no CDX file and its "tags" object stays empty, so the table
  // opens on its records alone.
  out.Key("cdx").String(tags != nullptr ? folder + "/" + table + ".CDX" : "");
  out.Key("temporary").Bool(temporary).Key("tags").BeginObject();
  if (tags != nullptr) {
    for (const nlohmann::json& tag : *tags) {
      out.Key(tag["Tag"].get<std::string>());
      writeIndex(out, Index{.Tag = tag["Tag"].get<std::string>(),
                            .Expression = tag["Expression"].get<std::string>(),
                            .Filter = tag["Filter"].get<std::string>(),
                            .Unique = tag["Unique"].get<bool>()});
    }
  }
  out.EndObject();
  out.Key("columns").BeginArray();
  // A manifest field is an array in the order name, type, width, scale.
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
  // Fixes the size of the fixture, so that a short or empty manifest cannot let the loop pass
  // without checking anything.
  ASSERT_EQ(tables.size(), 20u);
  for (const auto& [table, spec] : tables.items()) {
    SCOPED_TRACE(table);
    reply opened =
        decodeReply(module.TYREAD(openRequest(TestData("workspace"), table, spec["fields"])))
            .value();
    ASSERT_EQ(opened.Error, "");
    EXPECT_EQ(opened.Widths.size(), spec["fields"].size());

    reply structure = decodeReply(module.TYREAD(R"j({"op":"structure","alias":")j" + table +
                                                R"j(","variables":{}})j"))
                          .value();
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(structure.Columns.size(), spec["fields"].size());
    for (std::size_t i = 0; i < structure.Columns.size(); ++i) {
      const nlohmann::json& field = spec["fields"][i];
      EXPECT_EQ(structure.Columns[i].Name, field[0]);
      EXPECT_EQ(structure.Columns[i].Type, field[1]);
      EXPECT_EQ(structure.Columns[i].Width, field[2]);
      EXPECT_EQ(structure.Columns[i].Scale, field[3]);
    }

    // An empty tag reads without an index. The limit has to exceed the largest fixture table, or
    // the rows could fall short of the count that the open reported.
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
    // A table without tags must have no CDX file at all, and the lookup must fail for that very
    // reason rather than for some other error.
    if (spec["tags"].empty()) {
      ASSERT_FALSE(cdx);
      EXPECT_TRUE(cdx.error().Is(ErrNotExist));
      continue;
    }
    ASSERT_TRUE(cdx) << cdx.error().message();
    // The bag works on a copy of the bytes in memory, which keeps the fixture file out of its
    // reach.
    auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(ReadBytes(*cdx)), {});
    ASSERT_TRUE(bag) << bag.error().message();
    ASSERT_EQ((*bag)->tag_count(), spec["tags"].size());
    // Comparing by position, not by name, is what checks the creation order.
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

// The alias is pasted in unescaped, so it must be a plain name without quotes or backslashes.
std::string close(const std::string& table) {
  return R"j({"op":"close","alias":")j" + table + R"j(","variables":{}})j";
}

// Every tag matches its manifest entry, also written in lower case, and
// finds its own top key again.
TEST(WorkspaceTest, EveryTableOpensWithItsTags) {
  Module module(legacyFunctions());
  nlohmann::json tables = manifest();
  for (const auto& [table, spec] : tables.items()) {
    if (spec["tags"].empty()) continue;
    SCOPED_TRACE(table);
    std::string folder = TestData("workspace");
    reply opened =
        decodeReply(module.TYREAD(openRequest(folder, table, spec["fields"], &spec["tags"])))
            .value();
    EXPECT_EQ(opened.Error, "");
    // Frees the alias, which the lower-case open below uses again.
    module.TYREAD(close(table));

    // A copy is changed, and only its expressions and filters; the tag names keep their case.
    nlohmann::json lower = spec["tags"];
    for (nlohmann::json& tag : lower) {
      for (const char* member : {"Expression", "Filter"}) {
        std::string expression = tag[member].get<std::string>();
        for (char& c : expression) c = static_cast<char>(std::tolower(c));
        tag[member] = expression;
      }
    }
    reply lowered =
        decodeReply(module.TYREAD(openRequest(folder, table, spec["fields"], &lower))).value();
    EXPECT_EQ(lowered.Error, "");
    module.TYREAD(close(table));
  }
}

TEST(WorkspaceTest, ATagOfAnotherExpressionIsMissingOrTemporary) {
  // Works on copies in a folder of its own, as the second open asks for temporary tags.
  Folder folder;
  folder.Copy("workspace/ORDERS.DBF");
  folder.Copy("workspace/ORDERS.CDX");
  nlohmann::json tables = manifest();
  const nlohmann::json& orders = tables["ORDERS"];
  nlohmann::json tags = orders["tags"];
  // The position is tied to the manifest's order: entry 11 has to be the tag that the error text
  // below names.
  tags[11]["Expression"] = "INVOICE_NO + PO_NO";  // OR_01_12
  Module module(legacyFunctions());
  reply refused =
      decodeReply(module.TYREAD(openRequest(folder.path(), "ORDERS", orders["fields"], &tags)))
          .value();
  EXPECT_EQ(refused.Error, "Missing or incompatible CDX tag: OR_01_12");
  module.TYREAD(close("ORDERS"));

  // The same mismatched tags are accepted once temporary ones are allowed.
  reply opened = decodeReply(module.TYREAD(openRequest(folder.path(), "ORDERS", orders["fields"],
                                                       &tags, /*temporary=*/true)))
                     .value();
  ASSERT_EQ(opened.Error, "");
  std::vector<std::int64_t> read;
  // Reads in batches of 64, each continuing from the last record number of the one before. A batch
  // that is not full ends the loop: 130 records come as 64, 64 and 2, and 128 as 64, 64 and an
  // empty one. back() is thus only reached on a full batch.
  for (std::int64_t at = 0;;) {
    reply batch = decodeReply(module.TYREAD(R"j({"op":"read","alias":"ORDERS","variables":{},)j"
                                            R"j("tag":"OR_01_12","step":1,"limit":64,"at":)j" +
                                            std::to_string(at) + "}"))
                      .value();
    ASSERT_EQ(batch.Error, "");
    for (const row& r : batch.Rows) read.push_back(r.ID);
    if (batch.Rows.size() < 64) break;
    at = batch.Rows.back().ID;
  }
  // The expected order is worked out from the table and the changed expression, so using the
  // stored tag's old order would show here.
  EXPECT_EQ(read, testing::FreshOrder(folder.File("ORDERS.DBF"), "INVOICE_NO + PO_NO"));
  // Looks into the work area itself: a nonzero number means that an order of this exact name
  // exists there.
  EXPECT_NE(module.session().Area("ORDERS")->OrdNumber("TY00000018"), 0);
}

}  // namespace
}  // namespace tessaly::store::zarerid
