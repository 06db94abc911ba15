// The reader against the tables of a real legacy workspace, read in place
// beside the xbase layer's reading of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quillstone/dbf/reader.h"
#include "xbase/codepage.h"
#include "xbase/table.h"
#include "xbase/work_area.h"

namespace quillstone::dbf {
namespace {

using tessaly::Result;

const std::string kWorkspace = TY_WORKSPACE;

// TIME_GRP.DBF is a text file under a table's name.
std::vector<std::string> tableFiles() {
  // Only names ending in exactly ".DBF" count, in upper case. directory_iterator gives no fixed
  // order, so the sort keeps the order of the checks the same from run to run.
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(kWorkspace)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".DBF" && name != "TIME_GRP.DBF") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// When the text is empty or all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so
// everything is erased. "AB  " finds index 1 and is cut from 2.
std::string trimmedRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(WorkspaceTest, ReadsEveryTableAsTheTableLayerDoes) {
  const std::vector<std::string> files = tableFiles();
  // Without this floor, an empty or wrong directory would pass with nothing compared.
  ASSERT_GE(files.size(), 20u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string path = kWorkspace + "/" + file;
    Result<Reader> reader = Reader::Open(path, "cp1252");
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    auto table =
        xbase::Table::Open(xbase::Env::Default(), path, {.shared = true, .read_only = true});
    ASSERT_TRUE(table.has_value()) << table.error().message();
    const std::vector<xbase::Field>& fields = (*table)->fields();
    ASSERT_EQ(reader->header().Rows, (*table)->record_count());
    ASSERT_EQ(reader->header().Fields.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field& got = reader->header().Fields[i];
      EXPECT_EQ(got.Name, fields[i].name);
      EXPECT_EQ(got.Type, fields[i].type);
      EXPECT_EQ(got.Width, fields[i].length);
      EXPECT_EQ(got.Decimals, fields[i].decimals);
      EXPECT_EQ(got.Offset, fields[i].offset);
    }
    // The reader only moves forward with Next while the table is read by record number, so the two
    // stay in step as long as the reader gives deleted records too.
    for (std::uint32_t recno = 1; recno <= (*table)->record_count(); ++recno) {
      Result<Row> row = reader->Next();
      ASSERT_TRUE(row.has_value()) << row.error().message();
      Result<std::string> raw = (*table)->Read(recno);
      ASSERT_TRUE(raw.has_value()) << raw.error().message();
      ASSERT_EQ(row->Number, recno);
      EXPECT_EQ(row->Raw, *raw) << recno;
      // The first byte of a raw record is its deletion flag.
      EXPECT_EQ(row->Deleted, (*raw)[0] == '*') << recno;
      for (const xbase::Field& field : fields) {
        // Decoded values are compared for character fields only; the other types are covered by
        // the comparison of the raw bytes.
        if (field.type != 'C') continue;
        Result<xbase::Value> value = xbase::DecodeField(field, *raw);
        ASSERT_TRUE(value.has_value()) << value.error().message();
        // The table layer hands out the field's stored bytes, so they are decoded and cut here to
        // match the reader's text, which has no trailing blanks.
        EXPECT_EQ(row->Values[field.name], trimmedRight(xbase::DecodeCp1252(value->bytes())))
            << recno << " " << field.name;
      }
    }
    EXPECT_TRUE(reader->Next().error().Is(ErrEnd));
  }
}

TEST(WorkspaceTest, RefusesWhatIsNotCp1252OrNotATable) {
  Result<Reader> orders = Reader::Open(kWorkspace + "/ORDERS.DBF", "auto");
  ASSERT_TRUE(orders.has_value()) << orders.error().message();
  EXPECT_EQ(orders->header().Codepage, 0);
  EXPECT_EQ(orders->encoding(), "ascii");
  Result<Row> row;
  std::int64_t number = 0;
  // The count goes up before each read, so after the loop `number` is the record that failed: 1 if
  // the first read fails.
  do {
    ++number;
    row = orders->Next();
  } while (row.has_value());
  const std::string message = row.error().message();
  const std::string_view reason =
      ": non-ASCII data has no recognized codepage; select cp1252, cp437, or cp850 explicitly";
  // The field's name stands between the two checked parts and is left open.
  EXPECT_TRUE(message.starts_with(fmt::format("record {} field ", number))) << message;
  EXPECT_TRUE(message.ends_with(reason)) << message;
  // The record that failed holds an accented letter.
  Result<Reader> cp1252 = Reader::Open(kWorkspace + "/ORDERS.DBF", "cp1252");
  ASSERT_TRUE(cp1252.has_value()) << cp1252.error().message();
  Result<Row> accented = cp1252->At(number);
  ASSERT_TRUE(accented.has_value()) << accented.error().message();
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there and never
  // reach 0x80.
  EXPECT_TRUE(std::any_of(accented->Raw.begin(), accented->Raw.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));

  Result<Reader> text = Reader::Open(kWorkspace + "/TIME_GRP.DBF", "cp1252");
  ASSERT_FALSE(text.has_value());
  // 0x54 is the letter T in ASCII: the signature check meets plain text.
  EXPECT_EQ(text.error().message(), "unsupported DBF signature 0x54");
}

}  // namespace
}  // namespace quillstone::dbf
