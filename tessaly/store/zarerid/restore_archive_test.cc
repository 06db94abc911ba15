// The restore's reading of an archive, from ZIP files made byte by byte
// here: members may declare sizes their data does not have, so that the
// limits can be reached without writing gigabytes.
#include "tessaly/store/zarerid/restore_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <optional>

#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::ReadBytes;

// 64 bits wide so that sums of several GiB do not wrap. Single sizes up to 2 GiB + 1 still fit the
// four-byte size fields that craft writes.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Puts a Unix mode where regularFile looks for it, in the upper 16 bits of the external
// attributes.
constexpr std::uint32_t unixMode(std::uint32_t mode) { return mode << 16; }
constexpr std::uint32_t kUnixFile = unixMode(S_IFREG | 0644);

// One entry for craft to write. The defaults describe an ordinary stored Unix file, so a case
// names only the fields in which its member differs.
struct member {
  std::string name{};
  std::string data{};
  // Written to the headers without touching the data, which is how a member can claim 2 GiB while
  // its file stays tiny.
  std::optional<std::uint64_t> size{};  // declared; the data's own by default
  // The general purpose flags; bit 0 marks the member as encrypted, although its data is not.
  std::uint16_t flags = 0;
  std::uint8_t system = 3;  // Unix
  std::uint32_t attributes = kUnixFile;
  // Flips the lowest bit of the checksum, so that the length is right and only the CRC comparison
  // fails.
  bool bad_crc = false;
  bool deflate = false;  // one stored Deflate block instead of method 0
};

// The CRC-32 of ZIP, worked out bit by bit without a table. Empty input gives 0, as the start
// value is inverted at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The subtraction makes a mask: a low bit of 1 gives 0xffffffff and applies the polynomial, a
    // low bit of 0 gives 0 and leaves a plain shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Appends the low `width` bytes of the value, lowest first, as ZIP stores its numbers: 20 in two
// bytes becomes 14 00. Higher bytes are dropped without notice, so the caller must pick a width
// that holds the value.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A ZIP file of stored members, its sizes as declared.
std::string craft(const std::vector<member>& members) {
  // The local entries and the central directory grow side by side, since each directory record
  // needs the offset of its local header; the directory is appended once the entries are complete.
  std::string zip, directory;
  for (const member& m : members) {
    const std::uint64_t size = m.size.value_or(m.data.size());
    // Computed from the real data even when the declared size differs, so those cases fail on the
    // length and not because of a wrong checksum.
    const std::uint32_t crc = crc32(m.data) ^ (m.bad_crc ? 1u : 0u);
    std::string stored = m.data;
    if (m.deflate) {
      // A Deflate block without compression: a byte marking the last block, the length, its
      // complement, then the bytes. "orders" becomes 01 06 00 f9 ff and the six letters, 11 bytes
      // in all. The two-byte length limits the data to 65,535 bytes.
      stored = "\x01";
      put(stored, m.data.size(), 2);
      put(stored, ~m.data.size() & 0xffff, 2);
      stored += m.data;
    }
    // Taken before the local header is written, because the directory has to point at the header's
    // first byte.
    const std::size_t offset = zip.size();
    put(zip, 0x04034b50, 4);
    put(zip, 20, 2);
    put(zip, m.flags, 2);
    put(zip, m.deflate ? 8 : 0, 2);
    put(zip, 0, 4);  // time and date
    put(zip, crc, 4);
    // The compressed size is the true number of bytes that follow, so the next header is found
    // where it belongs; only the uncompressed size after it is the declared one.
    put(zip, stored.size(), 4);
    put(zip, size, 4);
    put(zip, m.name.size(), 2);
    put(zip, 0, 2);
    zip += m.name;
    zip += stored;
    // The directory record repeats the values of the local header; readMembers gets its names,
    // sizes and attributes from here.
    put(directory, 0x02014b50, 4);
    // The high byte is the system the member was made on, which decides how regularFile reads the
    // attributes; the low byte is the ZIP version. Unix gives 3 << 8 | 20, or 0x0314.
    put(directory, std::uint16_t{m.system} << 8 | 20, 2);
    put(directory, 20, 2);
    put(directory, m.flags, 2);
    put(directory, m.deflate ? 8 : 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, stored.size(), 4);
    put(directory, size, 4);
    put(directory, m.name.size(), 2);
    put(directory, 0, 6);  // extra, comment, disk
    put(directory, 0, 2);  // internal attributes
    put(directory, m.attributes, 4);
    put(directory, offset, 4);
    directory += m.name;
  }
  // The directory's offset, taken before it is appended, for the end record below.
  const std::size_t at = zip.size();
  zip += directory;
  put(zip, 0x06054b50, 4);
  put(zip, 0, 4);
  // The number of entries on this disk and then in the whole archive, which are the same in a
  // single file.
  put(zip, members.size(), 2);
  put(zip, members.size(), 2);
  put(zip, directory.size(), 4);
  put(zip, at, 4);
  put(zip, 0, 2);
  return zip;
}

// Gives `n` members counting ORDERS.DBF, so the loop starts at 1: many(2048) adds F1.TXT to
// F2047.TXT. The added ones are empty, which leaves the member count as the only limit they can
// reach.
std::vector<member> many(std::size_t n) {
  std::vector<member> out{{.name = "ORDERS.DBF", .data = "orders"}};
  for (std::size_t i = 1; i < n; ++i) out.push_back({.name = "F" + std::to_string(i) + ".TXT"});
  return out;
}

// Runs the three steps of a restore's reading on each crafted archive, for a workspace with the
// single table ORDERS, and compares the error or the extracted files and the progress calls.
TEST(RestoreArchiveTest, ReadsChoosesAndExtracts) {
  const member orders{.name = "ORDERS.DBF", .data = "orders"};
  struct restoreCase {
    std::string name;
    std::vector<member> members;
    std::string error{};  // empty for success
    // The extracted files and their contents.
    std::map<std::string, std::string> files{};
    // Stands for the database's list of backup files. A name here that the archive lacks, such as
    // FOOTER.BMP, is no error.
    std::vector<std::string> backup_files{};
    bool dbf_only = false;
    // Replaces metadataLimit for the case, so that two bytes of metadata are enough to reach it.
    std::int64_t limit = kMetadataLimit;
  };
  // The large cases sit right at the limits. ORDERS.DBF adds 6 bytes, so three members of 2 GiB
  // and one of 2 GiB - 6 make exactly 8 GiB and pass, while 2 GiB - 5 is one byte too many. Their
  // missing data does no harm, because they are not among the wanted members and are never
  // extracted.
  const std::vector<restoreCase> cases = {
      {"2,048 members", many(2048), "", {{"ORDERS.DBF", "orders"}}},
      {"2,049 members", many(2049), "backup exceeds restore limits"},
      {"a name in another case",
       {{.name = "orders.dbf", .data = "a"}, orders},
       R"(unsupported or duplicate ZIP member "ORDERS.DBF")"},
      {"a folder part", {{.name = "sub/ORDERS.DBF"}}, R"(invalid ZIP member "sub/ORDERS.DBF")"},
      {"a parent step", {{.name = "../ORDERS.DBF"}}, R"(invalid ZIP member "../ORDERS.DBF")"},
      {"a backslash", {{.name = "A\\B.DBF"}}, R"(invalid ZIP member "A\\B.DBF")"},
      {"a top-level metadata", {{.name = "state.JSON"}}, R"(invalid ZIP member "state.JSON")"},
      {"the metadata in any case",
       {orders, {.name = ".TESSALY/STATE.JSON", .data = "{}"}},
       "",
       {{"ORDERS.DBF", "orders"}, {"state.json", "{}"}}},
      {"an encrypted member",
       {orders, {.name = "X.TXT", .flags = 1}},
       R"(unsupported or duplicate ZIP member "X.TXT")"},
      {"a link",
       {orders, {.name = "X.TXT", .attributes = unixMode(S_IFLNK | 0777)}},
       R"(unsupported or duplicate ZIP member "X.TXT")"},
      {"a Unix folder",
       {orders, {.name = "X", .attributes = unixMode(S_IFDIR | 0755)}},
       R"(unsupported or duplicate ZIP member "X")"},
      {"an MS-DOS folder",
       {orders, {.name = "X", .system = 0, .attributes = 0x10}},
       R"(unsupported or duplicate ZIP member "X")"},
      {"an MS-DOS file",
       {orders, {.name = "X.TXT", .system = 0, .attributes = 0x20}},
       "",
       {{"ORDERS.DBF", "orders"}}},
      {"a member of 2 GiB",
       {orders, {.name = "X.TXT", .size = 2 * kGiB}},
       "",
       {{"ORDERS.DBF", "orders"}}},
      {"a member above 2 GiB",
       {orders, {.name = "X.TXT", .size = 2 * kGiB + 1}},
       R"(unsupported or duplicate ZIP member "X.TXT")"},
      {"8 GiB in all",
       {orders,
        {.name = "A.TXT", .size = 2 * kGiB},
        {.name = "B.TXT", .size = 2 * kGiB},
        {.name = "C.TXT", .size = 2 * kGiB},
        {.name = "D.TXT", .size = 2 * kGiB - 6}},
       "",
       {{"ORDERS.DBF", "orders"}}},
      {"above 8 GiB in all",
       {orders,
        {.name = "A.TXT", .size = 2 * kGiB},
        {.name = "B.TXT", .size = 2 * kGiB},
        {.name = "C.TXT", .size = 2 * kGiB},
        {.name = "D.TXT", .size = 2 * kGiB - 5}},
       "backup exceeds restore limits"},
      {"a missing DBF", {{.name = "CUSTOMER.DBF"}}, "incomplete backup: missing ORDERS.DBF"},
      {"CDX members ignored",
       {orders, {.name = "ORDERS.CDX", .data = "index"}},
       "",
       {{"ORDERS.DBF", "orders"}}},
      {"backup files",
       {orders, {.name = "schedule.ini", .data = "ini"}, {.name = "TIME_GRP.DBF", .data = "t"}},
       "",
       {{"ORDERS.DBF", "orders"}, {"SCHEDULE.INI", "ini"}, {"TIME_GRP.DBF", "t"}},
       {"SCHEDULE.INI", "TIME_GRP.DBF", "FOOTER.BMP"}},
      {"DBF backup files only",
       {orders, {.name = "schedule.ini", .data = "ini"}, {.name = "TIME_GRP.DBF", .data = "t"}},
       "",
       {{"ORDERS.DBF", "orders"}, {"TIME_GRP.DBF", "t"}},
       {"SCHEDULE.INI", "TIME_GRP.DBF"},
       true},
      {"a declared size above the data",
       {{.name = "ORDERS.DBF", .data = "orders", .size = 7, .deflate = true}},
       "reading ORDERS.DBF: unexpected EOF"},
      {"a declared size below the data",
       {{.name = "ORDERS.DBF", .data = "orders", .size = 5, .deflate = true}},
       "reading ORDERS.DBF: unexpected EOF"},
      {"a failing checksum",
       {{.name = "ORDERS.DBF", .data = "orders", .bad_crc = true, .deflate = true}},
       "reading ORDERS.DBF: CRC error"},
      {"a metadata at the limit",
       {orders, {.name = ".tessaly/state.json", .data = "{}"}},
       "",
       {{"ORDERS.DBF", "orders"}, {"state.json", "{}"}},
       {},
       false,
       2},
      {"a metadata above the limit",
       {orders, {.name = ".tessaly/state.json", .data = "{} "}},
       "backup metadata too large",
       {},
       {},
       false,
       2},
  };
  for (const restoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const std::string path = folder.File("backup.zip");
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before zip_open reads it.
    std::ofstream(path, std::ios::binary) << craft(c.members);
    int code = 0;
    zip_t* source = zip_open(path.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(source, nullptr) << code;
    const std::string stage = folder.File("stage");
    // extractMember creates files but no directories, so the stage must exist beforehand.
    ASSERT_EQ(::mkdir(stage.c_str(), 0700), 0);
    // A global that extractMembers reads. It is reset below before the next assertion that could
    // leave the test, so a failing case does not pass its limit on to other tests.
    metadataLimit = c.limit;
    std::vector<std::string> read;
    // The TY_ macros return from the function around them; inside a lambda that ends the three
    // steps with their Status and not the test itself.
    const Status done = [&]() -> Status {
      TY_ASSIGN_OR_RETURN(const memberMap members, readMembers(source));
      TY_ASSIGN_OR_RETURN(const auto wanted,
                          chooseMembers(members, {"ORDERS"}, c.backup_files, c.dbf_only));
      return extractMembers(Context::Background(), source, wanted, stage,
                            [&](std::string_view text, std::int64_t i, std::int64_t n) {
                              EXPECT_EQ(n, static_cast<std::int64_t>(wanted.size()));
                              // `read` holds one text for each earlier call, so its size is the
                              // position expected now, starting at 0.
                              EXPECT_EQ(i, static_cast<std::int64_t>(read.size()));
                              read.emplace_back(text);
                            });
    }();
    metadataLimit = kMetadataLimit;
    // Closes the archive without writing anything. It has to stay open until here, since the
    // extraction reads through it.
    zip_discard(source);
    if (!c.error.empty()) {
      ASSERT_FALSE(done);
      // Only the start is compared, so a case may give just the part of the message it is about.
      EXPECT_TRUE(done.error().message().starts_with(c.error)) << done.error().message();
      // Checked in both directions: the size error must have its kind, and no other failure may
      // have it.
      EXPECT_EQ(done.error().Is(ErrMetadataTooLarge), c.error == "backup metadata too large");
      continue;
    }
    ASSERT_TRUE(done) << done.error().message();
    std::vector<std::string> want_read;
    // The map yields the names in ascending order, upper case before lower, which is also the
    // order extractMembers works in, so the texts can be compared as a list.
    for (const auto& [name, bytes] : c.files) {
      want_read.push_back("Reading " + name);
      EXPECT_EQ(ReadBytes(stage + "/" + name), bytes) << name;
      struct stat status {};
      ASSERT_EQ(::stat((stage + "/" + name).c_str(), &status), 0);
      // The archive's own mode, 0644 by default, must not reach the extracted file.
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(read, want_read);
  }
}

// Checks which annotation sets remain when archived metadata meets that of the current workspace,
// and that what is not an annotation comes through unchanged.
TEST(RestoreArchiveTest, RestoredMetadata) {
  using sets = std::map<std::string, std::map<std::string, std::string>>;
  metadata current;
  // "mine" is in both workspaces with different contents and in no `keep` list, so the archive's
  // {"k":"v"} must win; "qs.restore" differs too, but is taken from here when kept.
  current.Annotations = sets{{"qs.restore", {{"new", "y"}}}, {"mine", {{"now", "1"}}}};
  const std::string archived =
      R"({"Annotations":{"mine":{"k":"v"},"qs.restore":{"old":"x"},"signin.sessions":{"s":"1"}},)"
      R"("Sequences":{"stock_events":7}})";
  struct metadataCase {
    std::string name;
    // Without a value no file is written and `extracted` is false, as for an archive that holds no
    // metadata.
    std::optional<std::string> state;  // the extracted "state.json"
    std::vector<std::string> keep;
    std::optional<sets> annotations{};
    std::string error{};
  };
  // In "kept but not current", "signin.sessions" is both dropped and kept; as the current
  // workspace has no such set, it must be gone from the result.
  const std::vector<metadataCase> cases = {
      {"none in the archive", std::nullopt, {"qs.restore"}, sets{{"qs.restore", {{"new", "y"}}}}},
      {"none to keep", std::nullopt, {"absent"}, std::nullopt},
      {"dropped and kept",
       archived,
       {"qs.restore"},
       sets{{"mine", {{"k", "v"}}}, {"qs.restore", {{"new", "y"}}}}},
      {"kept but not current",
       archived,
       {"absent", "qs.restore", "signin.sessions"},
       sets{{"mine", {{"k", "v"}}}, {"qs.restore", {{"new", "y"}}}}},
      {"not JSON", "{", {}, {}, "invalid backup metadata"},
      {"no Removed table", R"({"Removed":null})", {}, {}, "invalid backup metadata"},
      {"another format", R"({"Format":2})", {}, {}, "invalid backup metadata"},
  };
  for (const metadataCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const std::string stage = folder.File("");
    if (c.state) std::ofstream(stage + "/state.json") << *c.state;
    Status done = restoreMetadata(stage, c.state.has_value(), current, {"signin.sessions"}, c.keep);
    if (!c.error.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(done) << done.error().message();
    // The rewritten file is decoded again, so the checks cover what was stored and not just what
    // was held in memory.
    Result<metadata> restored = decodeMetadata(ReadBytes(stage + "/state.json"));
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->Annotations, c.annotations);
    // The sequence must survive from the archive as 7. With fresh metadata the key is absent, and
    // operator[] then yields 0.
    EXPECT_EQ((*restored->Sequences)["stock_events"], c.state ? 7 : 0);
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
