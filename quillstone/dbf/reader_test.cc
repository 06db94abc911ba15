/*
 * Builds small DBF files byte by byte in a temporary directory and checks what Reader makes of
 * them. A test takes the layout of people(), changes a header value or adds records made by
 * person(), and opens the result through the fixture, which writes the bytes to disk first. Dbf
 * works out counts and lengths from its contents unless a test sets them, so a header can be made
 * to disagree with its file in one chosen place. The tests compare whole error messages, so a
 * change of wording in the reader shows up here.
 */
#include "quillstone/dbf/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/temp_dir.h"

namespace quillstone::dbf {
namespace {

using tessaly::Result;

// One field as it goes into a 32-byte descriptor. The name may have any case, and nothing here
// checks the type or width, so that wrong ones can be written too.
struct Descriptor {
  std::string name;
  char type;
  int width;
  int decimals = 0;
};

// A DBF file written byte by byte: the header from the descriptors, then
// the records as given (each with its deletion flag). Counts and lengths
// follow from the rest unless set.
struct Dbf {
  std::uint8_t signature = 0x03;
  std::uint8_t mark = 0;
  std::vector<Descriptor> fields = {};
  std::vector<std::string> records = {};
  // An optional left empty means the value is derived in Bytes; one that holds 0 is written as 0,
  // as the case with record length 0 needs.
  std::optional<std::uint32_t> rows = {};
  std::optional<std::uint16_t> header_length = {};
  std::optional<std::uint16_t> record_length = {};
  bool terminator = true;

  std::string Bytes() const {
    std::string header(32, '\0');
    for (const Descriptor& field : fields) {
      std::string descriptor(32, '\0');
      // At most 11 bytes of the name are copied. The rest of the descriptor is NUL already, which
      // ends a shorter name.
      std::memcpy(descriptor.data(), field.name.data(),
                  std::min<std::size_t>(field.name.size(), 11));
      descriptor[11] = field.type;
      // Character fields spread their width over both bytes, the others put the decimals in the
      // second: C 300 gives 44 and 1, N 6.2 gives 6 and 2.
      const int low = field.type == 'C' ? field.width & 0xFF : field.width;
      const int high = field.type == 'C' ? field.width >> 8 : field.decimals;
      descriptor[16] = static_cast<char>(low);
      descriptor[17] = static_cast<char>(high);
      header += descriptor;
    }
    if (terminator) header += '\x0D';
    // Starts at 1 for the deletion flag, so people() comes to 1 + 10 + 6 + 3 + 8 + 1 = 29.
    int width = 1;
    for (const Descriptor& field : fields) width += field.width;
    put(header, 0, signature, 1);
    // By default each entry of `records` counts as one, even an unfinished one, so a test with a
    // partial record sets `rows` itself.
    put(header, 4, rows.value_or(static_cast<std::uint32_t>(records.size())), 4);
    // Taken once the descriptors and terminator are in place: 32 + 5 * 32 + 1 = 193 for people().
    // Left out, the terminator makes it 192.
    put(header, 8, header_length.value_or(static_cast<std::uint16_t>(header.size())), 2);
    put(header, 10, record_length.value_or(static_cast<std::uint16_t>(width)), 2);
    put(header, 29, mark, 1);
    std::string out = header;
    for (const std::string& record : records) out += record;
    return out;
  }

 private:
  static void put(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    // Least significant byte first, the order in which the reader's le16 and le32 take them.
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  }
};

// NAME C 10, AMT N 6.2, QTY N 3, DAY D 8, OK L 1.
Dbf people() {
  // The first name is in lower case, so tests that expect NAME also show that the reader folds it.
  return Dbf{
      .fields = {
          {"name", 'C', 10}, {"AMT", 'N', 6, 2}, {"QTY", 'N', 3}, {"DAY", 'D', 8}, {"OK", 'L', 1}}};
}

// A record of people(): the flag, then each field's bytes as they stand.
std::string person(std::string name, std::string amount, std::string quantity, std::string day,
                   std::string ok, char flag = ' ') {
  // Nothing is padded or cut: the arguments must be 10, 6, 3, 8 and 1 bytes long, or the records
  // after this one are read from the wrong offsets.
  return flag + name + amount + quantity + day + ok;
}

class ReaderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const std::string& name = "TABLE.DBF") {
    // The stream is a temporary, flushed and closed at the end of this statement, so the bytes are
    // in the file before the path is returned. An existing file is emptied and refilled in place,
    // not replaced, so a reader that has it open sees the new bytes.
    std::ofstream(dir_.File(name), std::ios::binary | std::ios::trunc) << bytes;
    return dir_.File(name);
  }
  // The default names an encoding, so the mark plays no part unless a test passes an empty name or
  // "auto".
  Result<Reader> Open(const Dbf& dbf, std::string_view encoding = "cp1252") {
    return Reader::Open(Write(dbf.Bytes()), encoding);
  }
  tessaly::TempDir dir_{"dbf-reader"};
};

TEST_F(ReaderTest, RefusesWhatTheHeaderDoesNotHoldTogether) {
  struct Case {
    const char* name;
    std::function<void(Dbf&)> change;
    std::string want;
  };
  // Each change is made to a table of 193 bytes without records, and the derived lengths follow
  // it, so a date of width 10 gives a record length of 31 that agrees and fails for its width
  // alone. One declared record would need 193 + 29 = 222 bytes. A header length of 48 leaves 16
  // bytes for the first descriptor. Lengths of 30 and 20 miss the true 29 on either side.
  const Case cases[] = {
      {"visual foxpro", [](Dbf& d) { d.signature = 0x30; }, "unsupported DBF signature 0x30"},
      {"header of 32 bytes", [](Dbf& d) { d = Dbf{.terminator = false}; },
       "invalid DBF header lengths"},
      {"record length 0", [](Dbf& d) { d.record_length = 0; }, "invalid DBF header lengths"},
      {"header beyond the file", [](Dbf& d) { d.header_length = 4096; },
       "invalid DBF header lengths"},
      {"more records than the file", [](Dbf& d) { d.rows = 1; },
       "header declares 1 records but the file is truncated"},
      {"truncated descriptor", [](Dbf& d) { d.header_length = 32 + 16; },
       "truncated field descriptor"},
      {"empty name", [](Dbf& d) { d.fields[2].name = ""; }, "invalid or duplicate field \"\""},
      {"name of NULs", [](Dbf& d) { d.fields[2].name = std::string(3, '\0'); },
       "invalid or duplicate field \"\""},
      {"duplicate name", [](Dbf& d) { d.fields[2].name = "Name"; },
       "invalid or duplicate field \"NAME\""},
      {"wide date", [](Dbf& d) { d.fields[3].width = 10; },
       "field DAY has invalid D physical width 10"},
      {"wide logical", [](Dbf& d) { d.fields[4].width = 2; },
       "field OK has invalid L physical width 2"},
      {"memo", [](Dbf& d) { d.fields[2].type = 'M'; },
       "field QTY has unsupported type M; this importer targets current core C/N/D/L fields"},
      {"float", [](Dbf& d) { d.fields[2].type = 'F'; },
       "field QTY has unsupported type F; this importer targets current core C/N/D/L fields"},
      {"nine decimals", [](Dbf& d) { d.fields[1].decimals = 9; }, "invalid field AMT"},
      {"numeric of width 0", [](Dbf& d) { d.fields[2].width = 0; }, "invalid field QTY"},
      {"character of width 0", [](Dbf& d) { d.fields[0].width = 0; }, "invalid field NAME"},
      {"record length too long", [](Dbf& d) { d.record_length = 30; },
       "DBF field lengths do not agree with the record header"},
      {"record length too short", [](Dbf& d) { d.record_length = 20; },
       "DBF field lengths do not agree with the record header"},
      {"no terminator", [](Dbf& d) { d.terminator = false; },
       "DBF field lengths do not agree with the record header"},
  };
  for (const Case& c : cases) {
    // A fresh table for each case, so that no change carries over to the next.
    Dbf dbf = people();
    c.change(dbf);
    Result<Reader> got = Open(dbf);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST_F(ReaderTest, RefusesWhatIsNoTableFile) {
  // A directory opens for reading, so the refusal comes from the check of the file's kind and not
  // from open.
  Result<Reader> got = Reader::Open(dir_.path(), "cp1252");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "not a regular file");

  // Three bytes are fewer than the 32 of the fixed header, so the first read meets the end of the
  // file.
  got = Reader::Open(Write(std::string("\x03\x7c\x06", 3)), "cp1252");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "truncated DBF header: unexpected EOF");
  // The kind of the inner error is still found after the header message has been put around it.
  EXPECT_TRUE(got.error().Is(ErrUnexpectedEOF));

  got = Reader::Open(dir_.File("MISSING.DBF"), "cp1252");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "open " + dir_.File("MISSING.DBF") + ": No such file or directory");

  // The header is valid here, so the check of the encoding, the last step of Open, is reached.
  got = Open(people(), "latin1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unknown encoding \"latin1\"");
}

TEST_F(ReaderTest, DescribesTheHeader) {
  Dbf dbf = people();
  dbf.signature = 0xF5;
  dbf.mark = 3;
  // A width above 255 needs both bytes of the descriptor. It brings the record length to 29 + 300
  // = 329.
  dbf.fields.push_back({"NOTE", 'C', 300});
  // The x stands in the last of the 300 bytes, so it appears in the value only if the field is
  // read to its full width. It also keeps the blanks before it from being cut as trailing ones.
  dbf.records = {person("Smith     ", " 12.50", "  7", "20250307", "T") + std::string(299, ' ') +
                 "x"};
  // With no encoding named, mark 3 selects cp1252.
  Result<Reader> reader = Open(dbf, "");
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  const Header& header = reader->header();
  // The fixed part and six descriptors of 32 bytes each, then the terminator: 225 bytes, the
  // header_length below.
  EXPECT_EQ(reader->raw_header(), dbf.Bytes().substr(0, 32 * 7 + 1));
  EXPECT_EQ(header.ToJSON(),
            R"({"version":245,"codepage_mark":3,"rows":1,"header_length":225,"record_length":329,)"
            R"("fields":[{"name":"NAME","type":"C","width":10,"decimals":0,"offset":1},)"
            R"({"name":"AMT","type":"N","width":6,"decimals":2,"offset":11},)"
            R"({"name":"QTY","type":"N","width":3,"decimals":0,"offset":17},)"
            R"({"name":"DAY","type":"D","width":8,"decimals":0,"offset":20},)"
            R"({"name":"OK","type":"L","width":1,"decimals":0,"offset":28},)"
            R"({"name":"NOTE","type":"C","width":300,"decimals":0,"offset":29}]})");
  Result<Row> row = reader->Next();
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(row->Values["NOTE"], std::string(299, ' ') + "x");
}

TEST_F(ReaderTest, ReadsEachFieldAsItsCanonicalText) {
  using Values = std::map<std::string, std::optional<std::string>>;
  struct Case {
    std::string record;
    Values want;
    std::vector<std::string> overflows = {};
  };
  const std::nullopt_t none = std::nullopt;
  // The rows cover blank fields, NULs mixed with trailing blanks, signs, a bare decimal point,
  // lower-case markers and a leap day. "12.300" fits two decimals because the digit beyond them is
  // zero. The name with NULs is given its length, or the string would end at the first one.
  const Case cases[] = {
      {person("Smith     ", " 12.50", "  7", "20250307", "T"),
       {{"NAME", "Smith"}, {"AMT", "12.50"}, {"QTY", "7"}, {"DAY", "2025-03-07"}, {"OK", "true"}}},
      {person("          ", "      ", "   ", "        ", " "),
       {{"NAME", ""}, {"AMT", none}, {"QTY", none}, {"DAY", none}, {"OK", none}}},
      {person(std::string("  ab\0\0 \0\0\0", 10), "  12.5", "-7 ", "00000000", "t"),
       {{"NAME", "  ab"}, {"AMT", "12.50"}, {"QTY", "-7"}, {"DAY", none}, {"OK", "true"}}},
      {person("Ren\xe9      ", "12.300", "+07", "20240229", "y"),
       {{"NAME", "René"}, {"AMT", "12.30"}, {"QTY", "7"}, {"DAY", "2024-02-29"}, {"OK", "true"}}},
      {person("a         ", "   -.5", "***", "20251231", "F"),
       {{"NAME", "a"}, {"AMT", "-0.50"}, {"QTY", "0"}, {"DAY", "2025-12-31"}, {"OK", "false"}},
       {"QTY"}},
      {person("a         ", "******", "***", "20251231", "n"),
       {{"NAME", "a"}, {"AMT", "0.00"}, {"QTY", "0"}, {"DAY", "2025-12-31"}, {"OK", "false"}},
       {"AMT", "QTY"}},
      {person("a         ", "    5.", "  0", "20251231", "?"),
       {{"NAME", "a"}, {"AMT", "5.00"}, {"QTY", "0"}, {"DAY", "2025-12-31"}, {"OK", none}}},
  };
  Dbf dbf = people();
  for (const Case& c : cases) dbf.records.push_back(c.record);
  // A deleted record is handed out like the others, with its values decoded and Deleted set; it is
  // not skipped.
  dbf.records.push_back(person("gone      ", "  1.00", "  1", "20250101", "N", '*'));
  Result<Reader> reader = Open(dbf);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  for (const Case& c : cases) {
    Result<Row> row = reader->Next();
    ASSERT_TRUE(row.has_value()) << row.error().message();
    EXPECT_EQ(row->Raw, c.record);
    EXPECT_FALSE(row->Deleted) << row->Number;
    EXPECT_EQ(row->Values, c.want) << row->Number;
    EXPECT_EQ(row->NumericOverflows, c.overflows) << row->Number;
  }
  Result<Row> deleted = reader->Next();
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  EXPECT_TRUE(deleted->Deleted);
  // Numbers start at 1, so after the seven cases this is record 8.
  EXPECT_EQ(deleted->Number, static_cast<std::int64_t>(std::size(cases)) + 1);
  EXPECT_EQ(deleted->Values["NAME"], "gone");
  Result<Row> end = reader->Next();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(ErrEnd));
}

// A record that does not read fails alone: the next one reads after it.
TEST_F(ReaderTest, RefusesARecordAndGoesOn) {
  struct Case {
    std::string record;
    const char* encoding;
    std::string want;
  };
  // The bad record comes first in its file, so each message says record 1. "12.345" has a nonzero
  // digit beyond the two decimals, and " **" is not asterisks throughout, so it fails as a number
  // instead of reading as zero. The byte 0xE9 fails as ASCII, and fails as UTF-8 because nothing
  // follows it once the blanks are cut.
  const Case cases[] = {
      {person("Smith     ", " 12.50", "  7", "20250307", "T", 'x'), "cp1252",
       "record 1: invalid deletion marker 0x78"},
      {person("Smith     ", " 12.50", "  7", "20250230", "T"), "cp1252",
       "record 1 field DAY: invalid date"},
      {person("Smith     ", " 12.50", "  7", "2025037 ", "T"), "cp1252",
       "record 1 field DAY: invalid date"},
      {person("Smith     ", " 12.50", "  7", "00000101", "T"), "cp1252",
       "record 1 field DAY: invalid date"},
      {person("Smith     ", " 12.50", "  7", "20250307", "X"), "cp1252",
       "record 1 field OK: unknown logical marker"},
      {person("Ren\xe9      ", " 12.50", "  7", "20250307", "T"), "ascii",
       "record 1 field NAME: non-ASCII data has no recognized codepage; select cp1252, cp437, or "
       "cp850 explicitly"},
      {person("Ren\x81      ", " 12.50", "  7", "20250307", "T"), "cp1252",
       "record 1 field NAME: undefined byte in cp1252; select the original codepage"},
      {person("Ren\xe9      ", " 12.50", "  7", "20250307", "T"), "utf8",
       "record 1 field NAME: invalid UTF-8"},
      {person("Smith     ", "12.345", "  7", "20250307", "T"), "cp1252",
       "record 1 field AMT: \"12.345\" exceeds 2 decimal places"},
      {person("Smith     ", " 1 2.5", "  7", "20250307", "T"), "cp1252",
       "record 1 field AMT: invalid decimal \"1 2.5\""},
      {person("Smith     ", " 12.50", " **", "20250307", "T"), "cp1252",
       "record 1 field QTY: invalid decimal \"**\""},
  };
  for (const Case& c : cases) {
    Dbf dbf = people();
    // The second record is plain ASCII, so it reads in each of the encodings used above.
    dbf.records = {c.record, person("Jones     ", "  1.00", "  2", "20250101", "F")};
    Result<Reader> reader = Open(dbf, c.encoding);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    Result<Row> bad = reader->Next();
    ASSERT_FALSE(bad.has_value()) << c.want;
    EXPECT_EQ(bad.error().message(), c.want);
    Result<Row> next = reader->Next();
    ASSERT_TRUE(next.has_value()) << c.want << ": " << next.error().message();
    // Number 2 shows that the failed record was counted and passed over.
    EXPECT_EQ(next->Number, 2);
    EXPECT_EQ(next->Values["NAME"], "Jones");
  }
}

TEST_F(ReaderTest, TakesTheEncodingFromTheMarkUnlessNamed) {
  struct Case {
    std::uint8_t signature;
    std::uint8_t mark;
    const char* encoding;
    const char* want;
  };
  // The table has no records, since the encoding is settled in Open. The last three cases name an
  // encoding that differs from what their mark would select. The three accepted signatures each
  // appear at least once.
  const Case cases[] = {
      {0x03, 1, "", "cp437"},     {0x03, 2, "auto", "cp850"},  {0x83, 3, "", "cp1252"},
      {0x03, 0x57, "", "cp1252"}, {0xF5, 0, "", "ascii"},      {0x03, 0x64, "auto", "ascii"},
      {0x03, 1, "utf8", "utf8"},  {0x03, 3, "ascii", "ascii"}, {0x03, 0, "cp850", "cp850"},
  };
  for (const Case& c : cases) {
    Dbf dbf = people();
    dbf.signature = c.signature;
    dbf.mark = c.mark;
    Result<Reader> reader = Open(dbf, c.encoding);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    // As an int, the mark prints as a number in a failure message and not as a character.
    EXPECT_EQ(reader->encoding(), c.want) << int{c.mark} << " " << c.encoding;
  }
}

TEST_F(ReaderTest, ReadsByNumber) {
  Dbf dbf = people();
  for (const char* name : {"One       ", "Two       ", "Three     "}) {
    dbf.records.push_back(person(name, "  1.00", "  1", "20250101", "T"));
  }
  Result<Reader> reader = Open(dbf);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  // The numbers just outside 1..3 at both ends, and a negative one.
  for (std::int64_t outside : {0, 4, -1}) {
    Result<Row> got = reader->At(outside);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), fmt::format("record number {} is outside 1..3", outside));
  }
  Result<Row> row = reader->At(2);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(row->Number, 2);
  EXPECT_EQ(row->Values["NAME"], "Two");
  // Next goes on from record 2, where At left off, and At(1) below goes back again.
  row = reader->Next();
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(row->Values["NAME"], "Three");
  row = reader->At(1);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(row->Values["NAME"], "One");
  ASSERT_TRUE(reader->At(3).has_value());
  // Reaching the end does not move the position, so a second call gives the same error.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(reader->Next().error().Is(ErrEnd));
}

// A header that counts fewer records than the file holds, as an append
// stopped before its count leaves it: the whole records past the count are
// read, a part of one is not, and the header's own count is told.
TEST_F(ReaderTest, ReadsTheWholeRecordsPastALaggingCount) {
  Dbf dbf = people();
  for (const char* name : {"One       ", "Two       ", "Three     "}) {
    dbf.records.push_back(person(name, "  1.00", "  1", "20250101", "T"));
  }
  // Set by hand, as the derived count would be 4 and the reader would refuse a file with three
  // whole records.
  dbf.rows = 1;
  // Four bytes, the flag and three of the name: 3 * 29 + 4 = 91 bytes follow the header, and 91 /
  // 29 gives 3.
  dbf.records.push_back(" Fou");  // a record begun and not finished
  Result<Reader> reader = Open(dbf);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(reader->header().Rows, 3);
  EXPECT_EQ(reader->header().HeaderRows, 1);
  Result<Row> row = reader->At(3);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(row->Values["NAME"], "Three");
  EXPECT_TRUE(reader->Next().error().Is(ErrEnd));
}

// A file cut short after it was opened fails the read, and the same
// record is read once the file holds it again.
TEST_F(ReaderTest, ReadsARecordAgainAfterAShortRead) {
  Dbf dbf = people();
  dbf.records = {person("Smith     ", " 12.50", "  7", "20250307", "T")};
  const std::string path = Write(dbf.Bytes());
  Result<Reader> reader = Reader::Open(path, "cp1252");
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  // One byte less, so the reader gets 28 of the record's 29 bytes and then the end of the file.
  // Its count of records dates from Open and is still 1, so Next tries the read and does not
  // report ErrEnd.
  std::filesystem::resize_file(path, dbf.Bytes().size() - 1);
  Result<Row> row = reader->Next();
  ASSERT_FALSE(row.has_value());
  EXPECT_TRUE(row.error().Is(ErrUnexpectedEOF)) << row.error().message();
  // This refills the same file, which the open reader still holds; a new file under the same name
  // would not reach it.
  Write(dbf.Bytes());
  row = reader->Next();
  ASSERT_TRUE(row.has_value()) << row.error().message();
  // Number 1 shows that the short read left the position where it was.
  EXPECT_EQ(row->Number, 1);
}

TEST_F(ReaderTest, ClosesOnce) {
  Dbf dbf = people();
  // The record is needed for the last check: without one, Next would give ErrEnd before it tried
  // to read the closed file.
  dbf.records = {person("Smith     ", " 12.50", "  7", "20250307", "T")};
  Result<Reader> reader = Open(dbf);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  ASSERT_TRUE(reader->Close().has_value());
  tessaly::Status again = reader->Close();
  ASSERT_FALSE(again.has_value());
  // The reader's text is never translated; strerror gives the same one in the C locale, in which a
  // program starts.
  EXPECT_EQ(again.error().message(), std::strerror(EINVAL));
  EXPECT_FALSE(reader->Next().has_value());
}

}  // namespace
}  // namespace quillstone::dbf
