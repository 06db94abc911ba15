#include "tessaly/store/zarerid/results.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

namespace fs = std::filesystem;
using testing::Folder;
using testing::ReadBytes;

const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));

Instant day(int n) { return kNow + std::chrono::hours(24 * n); }

store::OperationKey key(std::string id) {
  return {.Principal = "ann", .Command = "report", .ID = std::move(id)};
}

// Bytes of every value, so that nothing but their length makes a result
// large.
std::string largeResult(char seed) {
  std::string bytes(kResultSpill + 1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

// The result files of the private directory `dir`.
std::set<std::string> resultFilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("result-")) names.insert(name);
  }
  return names;
}

class ResultsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" I01"});
    open();
  }

  void TearDown() override {
    if (db_ != nullptr) (void)db_->Close();
  }

  void open() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close());
    }
    db_.reset();
    Driver driver;
    driver.OperationDays = 30;
    auto opened =
        testing::OpenDatabase(ctx_, GetParam(), folder_.path(), testing::itemsDictionary(), driver);
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  // Completes each operation of `results` in one unit of day `n`.
  void complete(int n, const std::map<std::string, std::string>& results) {
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = day(n)});
    ASSERT_NE(tx, nullptr);
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    for (const auto& [id, bytes] : results) {
      ASSERT_FALSE(effects.ClaimOperation(ctx_, key(id), "f").value().Done) << id;
      ASSERT_TRUE(effects.CompleteOperation(ctx_, key(id), bytes)) << id;
    }
    ASSERT_TRUE(tx->Commit());
  }

  // The result of `id` as a unit of day `n` reads it.
  Result<std::string> read(const std::string& id, int n = 0) {
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = day(n)});
    if (tx == nullptr) return std::unexpected(Error::New("no unit"));
    Result<std::string> bytes = dynamic_cast<store::EffectsTx&>(*tx).ReadOperation(ctx_, key(id));
    EXPECT_TRUE(tx->Rollback());
    return bytes;
  }

  std::string privateDir() const { return folder_.File(".tessaly"); }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
};

INSTANTIATE_TEST_SUITE_P(Access, ResultsTest,
                         ::testing::Values("exclusive-workspace", "shared-workspace"));

// A result of many megabytes, which several threads compress, is still
// one whole frame with its size and checksum, the same each time it is
// packed (equal results share a file), and reads back whole.
TEST_P(ResultsTest, AResultOfManyMegabytesIsOneFrameThatReadsBack) {
  std::string huge;
  while (huge.size() < (std::size_t{20} << 20)) {
    huge += "[\"" + std::to_string(huge.size() * 2654435761u % 100003) + "\",\"ORDER\"],";
  }
  const std::string packed = packResult(huge).value();
  EXPECT_EQ(packResult(huge).value(), packed);
  EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), huge.size());
  EXPECT_EQ(ZSTD_findFrameCompressedSize(packed.data(), packed.size()), packed.size());
  EXPECT_NE(static_cast<unsigned char>(packed[4]) & 0x04, 0);
  complete(0, {{"huge", huge}});
  EXPECT_EQ(resultFilesIn(privateDir()),
            std::set<std::string>{resultName(Sha256Hex(packed))});
  open();
  EXPECT_EQ(read("huge"), huge);
}

TEST_P(ResultsTest, ALargeResultLivesInItsFileUntilItsOperationGoes) {
  const std::string big = largeResult('a');
  complete(0, {{"big", big}, {"small", "tiny"}});
  const std::string packed = packResult(big).value();
  const std::string file = resultName(Sha256Hex(packed));
  EXPECT_EQ(resultFilesIn(privateDir()), std::set<std::string>{file});
  EXPECT_EQ(ReadBytes(privateDir() + "/" + file), packed);
  EXPECT_LT(packed.size(), big.size() / 10);
  // The change log and the document name the file and hold no bytes of it.
  for (const auto& entry : fs::directory_iterator(privateDir())) {
    if (!entry.path().filename().string().starts_with("result-")) {
      EXPECT_LT(entry.file_size(), kResultSpill) << entry.path();
    }
  }

  // Read back by another opening, and given again to a claim of its key.
  open();
  EXPECT_EQ(read("big"), big);
  EXPECT_EQ(read("small"), "tiny");
  {
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = day(0)});
    Result<store::Claim> again =
        dynamic_cast<store::EffectsTx&>(*tx).ClaimOperation(ctx_, key("big"), "f");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->Done);
    EXPECT_EQ(again->Stored, big);
    ASSERT_TRUE(tx->Rollback());
  }

  // An equal result shares the file; a damaged file is refused, not read.
  complete(1, {{"copy", big}});
  EXPECT_EQ(resultFilesIn(privateDir()), std::set<std::string>{file});
  {
    std::fstream f(privateDir() + "/" + file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(packed.size() / 2));
    f.put('#');
  }
  Result<std::string> damaged = read("big");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Is(ErrSchema)) << damaged.error().message();
  // An equal result kept later finds the file of its name damaged, of the
  // right size, and writes it again rather than name it.
  complete(1, {{"again", big}});
  EXPECT_EQ(ReadBytes(privateDir() + "/" + file), packed);
  EXPECT_EQ(read("big", 1), big);

  // A fold drops the operations past their days, and with them the files
  // nothing names any more, a stopped unit's among them.
  const std::string other = largeResult('b');
  complete(20, {{"other", other}});
  // Between folds too: the log's record names the file.
  const std::string other_file = resultName(Sha256Hex(packResult(other).value()));
  EXPECT_TRUE(fs::exists(privateDir() + "/" + other_file));
  EXPECT_LT(fs::file_size(privateDir() + "/state.log"), kResultSpill);
  const std::string stray = resultName(std::string(64, 'c'));
  std::ofstream(privateDir() + "/" + stray) << "left by a unit that stopped";
  db_->foldFloor = -1;
  complete(32, {{"last", "x"}});
  EXPECT_EQ(resultFilesIn(privateDir()), std::set<std::string>{other_file});
  EXPECT_FALSE(read("big", 32));
  EXPECT_EQ(read("other", 32), other);
}

TEST_P(ResultsTest, ABackupCarriesTheResultFilesItsMetadataNames) {
  const std::string big = largeResult('a');
  complete(0, {{"big", big}});
  const std::string file = resultName(Sha256Hex(packResult(big).value()));
  std::ofstream(privateDir() + "/" + resultName(std::string(64, 'c'))) << "named by nothing";

  const std::string copy = folder_.File("copy");
  Status made = db_->Backup().Create(ctx_, copy);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(resultFilesIn(copy + "/.tessaly"), std::set<std::string>{file});
  Status verified = db_->Backup().Verify(ctx_, copy);
  ASSERT_TRUE(verified) << verified.error().message();

  std::ofstream(copy + "/.tessaly/" + file, std::ios::app) << "#";
  Status spoilt = db_->Backup().Verify(ctx_, copy);
  ASSERT_FALSE(spoilt);
  EXPECT_NE(spoilt.error().message().find("backup checksum .tessaly/" + file), std::string::npos)
      << spoilt.error().message();
}

// A workspace whose document `md` was written by an earlier release, with
// the result files `files` (name to bytes) beside it.
class EarlierResultsTest : public ::testing::Test {
 protected:
  void open(const metadata& md, const std::map<std::string, std::string>& files) {
    testing::WriteTable(folder_.File("ITEMS.DBF"), {{.name = "CODE", .type = 'C', .length = 3}},
                        {" I01"});
    fs::create_directory(folder_.File(".tessaly"));
    fs::permissions(folder_.File(".tessaly"), fs::perms::owner_all);
    std::ofstream(folder_.File(".tessaly/state.json")) << encodeState(md).value();
    for (const auto& [name, bytes] : files) {
      std::ofstream(folder_.File(".tessaly/" + name), std::ios::binary) << bytes;
    }
    auto opened = testing::OpenDatabase(ctx_, "exclusive-workspace", folder_.path(),
                                        testing::itemsDictionary());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = std::move(*opened);
  }

  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // Commits a unit that folds the document.
  void fold() {
    db_->foldFloor = -1;
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = kNow});
    ASSERT_NE(tx, nullptr);
    auto& effects = dynamic_cast<store::EffectsTx&>(*tx);
    ASSERT_FALSE(effects.ClaimOperation(ctx_, key("new"), "f").value().Done);
    ASSERT_TRUE(effects.CompleteOperation(ctx_, key("new"), "n"));
    ASSERT_TRUE(tx->Commit());
  }

  Result<std::string> read(const std::string& id) {
    auto tx = testing::BeginOrNull(*db_, TxMode::Write, {.Actor = "ann", .Now = kNow});
    if (tx == nullptr) return std::unexpected(Error::New("no unit"));
    Result<std::string> bytes = dynamic_cast<store::EffectsTx&>(*tx).ReadOperation(ctx_, key(id));
    EXPECT_TRUE(tx->Rollback());
    return bytes;
  }

  static operation done(std::optional<std::string> result, std::optional<std::string> file = {},
                        std::optional<std::string> coding = {},
                        std::optional<std::int64_t> size = {}) {
    return {.Fingerprint = "f",
            .Result = std::move(result),
            .ResultFile = std::move(file),
            .ResultCoding = std::move(coding),
            .ResultSize = size,
            .Complete = true,
            .Completed = stampTime::FromInstant(kNow)};
  }

  const Context ctx_ = Context::Background();
  Folder folder_;
  std::unique_ptr<database> db_;
};

// Results held in the document, and files of plain bytes, are read as they
// are and moved to compressed files by the first fold; a damaged plain file
// stays, refused, and does not stop the fold.
TEST_F(EarlierResultsTest, TheFoldMovesEarlierResultsIntoCompressedFiles) {
  const std::string held = largeResult('e'), plain = largeResult('p');
  const std::string plain_file = resultName(Sha256Hex(plain));
  const std::string spoilt_file = resultName(Sha256Hex(largeResult('s')));
  metadata md;
  (*md.Operations)[operationID(key("held"))] = done(held);
  (*md.Operations)[operationID(key("plain"))] = done(std::nullopt, Sha256Hex(plain));
  (*md.Operations)[operationID(key("spoilt"))] =
      done(std::nullopt, Sha256Hex(largeResult('s')));
  open(md, {{plain_file, plain}, {spoilt_file, largeResult('s') + "#"}});
  ASSERT_EQ(read("plain"), plain);

  fold();
  EXPECT_EQ(resultFilesIn(folder_.File(".tessaly")),
            (std::set<std::string>{resultName(Sha256Hex(packResult(held).value())),
                                   resultName(Sha256Hex(packResult(plain).value())), spoilt_file}));
  EXPECT_LT(fs::file_size(folder_.File(".tessaly/state.json")), kResultSpill);
  EXPECT_EQ(read("held"), held);
  EXPECT_EQ(read("plain"), plain);
  Result<std::string> spoilt = read("spoilt");
  ASSERT_FALSE(spoilt);
  EXPECT_TRUE(spoilt.error().Is(ErrSchema)) << spoilt.error().message();
}

// The frame `packed` declaring `size` bytes, its blocks as they are: the
// content size field of its header, four bytes for a result of this
// size, written over.
std::string declaring(std::string packed, std::uint32_t size) {
  const auto descriptor = static_cast<unsigned char>(packed[4]);
  EXPECT_EQ(descriptor >> 6, 2) << "a four-byte content size";
  const std::size_t at = 5 + ((descriptor & 0x20) != 0 ? 0 : 1) + (descriptor & 0x03);
  for (int i = 0; i < 4; ++i) packed[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), size);
  return packed;
}

// A frame of `size` bytes, all zeros, as blocks that each repeat one byte
// 128 KiB times: a few bytes of file that its blocks say hold gigabytes.
// Its checksum is not that of the bytes; a reader learns that only once
// it has made room for them.
std::string repeatingFrame(std::uint32_t size) {
  std::string frame = "\x28\xb5\x2f\xfd";
  // A four-byte content size, one segment, the checksum flag.
  frame += static_cast<char>(0xa4);
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((size >> (8 * i)) & 0xff);
  constexpr std::uint32_t kBlock = 128 << 10;
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t n = std::min(left, kBlock);
    left -= n;
    const std::uint32_t header = (n << 3) | (1 << 1) | (left == 0 ? 1 : 0);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xff);
    frame += '\0';
  }
  return frame + std::string(4, '\0');
}

// A compressed file that has its digest but not a whole frame of the result
// is refused, never expanded into other bytes; so is a frame that declares
// more than its blocks can hold, another size than its record gives, or
// more than any result may hold, before anything is made for what it
// declares.
TEST_F(EarlierResultsTest, AFrameThatIsNotWholeIsRefused) {
  const std::string packed = packResult(largeResult('z')).value();
  std::string unchecked(ZSTD_compressBound(kResultSpill), '\0');
  unchecked.resize(
      ZSTD_compress(unchecked.data(), unchecked.size(), largeResult('z').data(), kResultSpill, 3));
  const auto size = static_cast<std::int64_t>(largeResult('z').size());
  const struct {
    std::string name, bytes, coding;
    std::optional<std::int64_t> size;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() - 4), "zstd", {}},
      {"bytes after the frame", packed + "x", "zstd", {}},
      {"frame without checksum", unchecked, "zstd", {}},
      {"plain text", std::string(kResultSpill, 'x'), "zstd", {}},
      {"unknown coding", packed, "lz4", {}},
      {"gigabytes declared", declaring(packed, 0xfff00000u), "zstd", {}},
      {"gigabytes declared and recorded", declaring(packed, 0xfff00000u), "zstd", 0xfff00000},
      {"another size than recorded", packed, "zstd", size - 1},
      {"gigabytes in its blocks and recorded", repeatingFrame(0x80000000u), "zstd", 0x80000000},
  };
  metadata md;
  std::map<std::string, std::string> files;
  for (const auto& c : cases) {
    (*md.Operations)[operationID(key(c.name))] =
        done(std::nullopt, Sha256Hex(c.bytes), c.coding, c.size);
    files[resultName(Sha256Hex(c.bytes))] = c.bytes;
  }
  (*md.Operations)[operationID(key("recorded"))] =
      done(std::nullopt, Sha256Hex(packed), "zstd", size);
  open(md, files);
  for (const auto& c : cases) {
    Result<std::string> got = read(c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(ErrSchema)) << c.name << ": " << got.error().message();
    if (c.name.starts_with("gigabytes")) {
      EXPECT_NE(got.error().message().find("declares"), std::string::npos)
          << c.name << ": refused only once expanded: " << got.error().message();
    }
  }
  EXPECT_EQ(read("recorded"), largeResult('z'));
}

// A result file larger than any result, plain or compressed, as a crafted
// backup may carry, is refused before a byte of it is read.
TEST_F(EarlierResultsTest, AFileLargerThanAnyResultIsRefusedUnread) {
  const struct {
    std::string name;
    std::optional<std::string> coding;
    std::size_t size;
  } cases[] = {
      {"plain", std::nullopt, kMostResult + 1},
      {"compressed", "zstd", ZSTD_compressBound(kMostResult) + 1},
  };
  metadata md;
  for (const auto& c : cases) {
    (*md.Operations)[operationID(key(c.name))] = done(std::nullopt, Sha256Hex(c.name), c.coding);
  }
  open(md, {});
  for (const auto& c : cases) {
    // Sparse: it takes no room on the disk.
    const std::string path = folder_.File(".tessaly/" + resultName(Sha256Hex(c.name)));
    std::ofstream{path};
    fs::resize_file(path, c.size);
    Result<std::string> got = read(c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(ErrSchema)) << c.name << ": " << got.error().message();
    EXPECT_NE(got.error().message().find("more than any result"), std::string::npos)
        << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
