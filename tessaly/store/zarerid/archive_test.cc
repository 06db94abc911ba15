// ZIP archives: their layout byte for byte where it is promised, the
// read-back check, the metadata limit, and the files gathered from a
// workspace folder.
#include "tessaly/store/zarerid/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/restore_archive.h"
#include "tessaly/store/zarerid/test_util.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::ReadBytes;

// Reads from the highest byte down, so that the bytes 50 4b 03 04 give 0x04034b50. The caller
// keeps at + width within `bytes`, since indexing a view past its end is undefined, and a width of
// at most 8 is what the result can hold.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Creates the parent folders first, because an ofstream makes none and ".tessaly/state.json" lies
// in a subfolder. A file already there is cut and rewritten, which lets a test reuse one path.
void writeBytes(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The DOS time (low half) and date (high half) of a header, as a broken-down
// local time.
std::tm dosTime(std::uint64_t stamp) {
  // Seconds are stored in steps of two, months from 1 and years from 1980, while tm counts months
  // from 0 and years from 1900; hence the * 2, - 1 and + 80. The stamp 0x5b9fbf7d gives 29 * 2 =
  // 58 seconds, 59 minutes, 23 hours, day 31, tm_mon 11 and tm_year 45 + 80 = 125: 2025-12-31
  // 23:59:58.
  std::tm time{};
  time.tm_sec = static_cast<int>(stamp & 0x1f) * 2;
  time.tm_min = static_cast<int>(stamp >> 5 & 0x3f);
  time.tm_hour = static_cast<int>(stamp >> 11 & 0x1f);
  time.tm_mday = static_cast<int>(stamp >> 16 & 0x1f);
  time.tm_mon = static_cast<int>(stamp >> 21 & 0x0f) - 1;
  time.tm_year = static_cast<int>(stamp >> 25) + 80;
  return time;
}

// Times are compared as this text, not as whole structures: localtime_r also fills the weekday,
// the day of the year and the daylight flag, which dosTime leaves at zero. A mismatch is readable
// in the test's output as well.
std::string shownTime(const std::tm& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.tm_year + 1900, time.tm_mon + 1,
                     time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
}

// The seconds of the extended timestamp field in an extra block, or -1.
std::int64_t extendedTime(std::string_view extra) {
  // An extra block is a chain of fields, each a two-byte identifier, a two-byte length and that
  // many bytes; fewer than 4 bytes left cannot hold another field's head.
  while (extra.size() >= 4) {
    const std::size_t length = little(extra, 2, 2);
    // The field needs a flags byte and four bytes of time, so at least 5; bit 0 of the flags says
    // that the modification time is among the times that follow.
    if (little(extra, 0, 2) == 0x5455 && length >= 5 && (extra[4] & 1) != 0) {
      // The time is a signed 32-bit number: without the narrowing cast, one before 1970 would come
      // out as a large positive value.
      return static_cast<std::int32_t>(little(extra, 5, 4));
    }
    // A length that claims more than is left would take remove_prefix past the end, which is
    // undefined; with the minimum the view becomes empty and the loop ends.
    extra.remove_prefix(std::min(extra.size(), 4 + length));
  }
  return -1;
}

std::string randomBytes(std::size_t size) {
  // The seed is fixed, so each run gets the same bytes and a failure repeats. Such bytes hardly
  // compress, unlike the run of one letter in ORDERS.DBF.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// One local header as the archive holds it.
struct localHeader {
  // Where the header's signature stands in the archive; the test finds the method at offset + 8
  // and the DOS stamp at offset + 10.
  std::size_t offset = 0;
  std::string name{};
  std::string extra{};
  std::size_t data = 0;  // where its compressed data starts
  std::size_t compressed = 0;
};

// The local headers in file order, read without libzip.
std::vector<localHeader> localHeaders(std::string_view zip) {
  std::vector<localHeader> headers;
  std::size_t at = 0;
  // The fixed part of a local header takes 30 bytes. The walk ends at the first record with
  // another signature, which after the last entry is the central directory. It steps by the sizes
  // in the headers, so it depends on their being filled in there and not in a descriptor behind
  // the data.
  while (at + 30 <= zip.size() && little(zip, at, 4) == 0x04034b50) {
    const std::size_t name = little(zip, at + 26, 2);
    const std::size_t extra = little(zip, at + 28, 2);
    localHeader header{.offset = at,
                       .name = std::string(zip.substr(at + 30, name)),
                       .extra = std::string(zip.substr(at + 30 + name, extra)),
                       .data = at + 30 + name + extra,
                       .compressed = little(zip, at + 18, 4)};
    // The next header follows the data directly. With the 19 characters of ".tessaly/state.json"
    // and, say, 9 bytes of extra, the first entry's data starts at 30 + 19 + 9 = 58, and the next
    // header at 58 plus its compressed length.
    at = header.data + header.compressed;
    headers.push_back(std::move(header));
  }
  return headers;
}

// Sources lie in one folder and archives in another, so that a test can look for leftovers in the
// second. The sources cover an empty file, one that compresses well, one of 196625 bytes that
// hardly does, and one in a subfolder.
struct ArchiveTest : ::testing::Test {
  ArchiveTest() {
    files = {
        {"ORDERS.DBF", std::string(5000, 'a') + "orders"},
        {"ORDERS.CDX", ""},
        {"BIG.DBF", randomBytes(3 * 65536 + 17)},
        {".tessaly/state.json", R"({"Format":1})"},
        {"README", "notes"},
    };
    for (const auto& [name, bytes] : files) {
      writeBytes(folder.File(name), bytes);
      entries.emplace(name, folder.File(name));
    }
  }

  std::string archivePath() const { return out.File("backup.zip"); }

  Folder folder;
  Folder out;
  // The bytes each source was written with; `entries` gives the same names with their paths, so
  // the two must be kept in step.
  std::map<std::string, std::string> files;
  archiveEntries entries;
};

// writePoint is a plain function pointer, to which a lambda that captures does not convert; the
// recorder therefore reaches the test's vector through this pointer. It points at a local
// variable, so writePoint has to be put back before that variable ends.
std::vector<std::string>* recordedPoints = nullptr;

// Looks at one archive in three ways: its local headers, then its central directory, both from the
// raw bytes, and last through libzip. A wrong date or method in just one of the two sets of
// headers is thus found too.
TEST_F(ArchiveTest, WritesSortedDeflatedEntriesDatedAsTheirSources) {
  // Odd and even seconds (DOS times have a two-second step), days of
  // several months and years.
  const std::map<std::string, std::time_t> modified = {
      {".tessaly/state.json", 1767225599},  // 2025-12-31 23:59:59 UTC
      {"BIG.DBF", 1709294400},              // 2024-03-01 12:00:00 UTC
      {"ORDERS.CDX", 1000000000},
      {"ORDERS.DBF", 1800000001},
      {"README", 315532800 + 86400 * 40},   // 1980-02-10
  };
  for (const auto& [name, seconds] : modified) {
    // utimensat takes the access time first and the modification time second. The files are dated
    // after the fixture wrote them, since a later write would date them anew.
    const struct timespec times[2] = {{.tv_sec = seconds, .tv_nsec = 0},
                                      {.tv_sec = seconds, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.File(name).c_str(), times, 0), 0) << name;
  }
  const auto expectDated = [&](const std::string& name, std::uint64_t stamp,
                               std::string_view extra, std::string_view where) {
    std::tm local{};
    const std::time_t seconds = modified.at(name);
    ::localtime_r(&seconds, &local);
    // The DOS stamp drops the odd second and the extended timestamp keeps it: 1800000001 falls on
    // second 1 of its minute, so the first shows second 0 while the second is still 1800000001.
    // The first is local time, the second counts from 1970 in UTC and needs no conversion.
    local.tm_sec -= local.tm_sec % 2;
    EXPECT_EQ(shownTime(dosTime(stamp)), shownTime(local)) << name << " " << where;
    EXPECT_EQ(extendedTime(extra), seconds) << name << " " << where;
  };
  std::vector<std::string> points;
  recordedPoints = &points;
  void (*const saved)(std::string_view) = writePoint;
  writePoint = [](std::string_view point) { recordedPoints->emplace_back(point); };
  std::vector<std::string> progress;
  Status written = writeArchive(Context::Background(), archivePath(), entries,
                                [&](std::string_view text, std::int64_t i, std::int64_t n) {
                                  progress.push_back(fmt::format("{} {}/{}", text, i, n));
                                });
  // Put back before the first assertion that can leave the test, so that a failed write does not
  // leave the recorder in place for later tests.
  writePoint = saved;
  ASSERT_TRUE(written) << written.error().message();

  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Backing up .tessaly/state.json 0/5",
                          "Backing up BIG.DBF 1/5",
                          "Backing up ORDERS.CDX 2/5",
                          "Backing up ORDERS.DBF 3/5",
                          "Backing up README 4/5",
                          "Checking .tessaly/state.json 0/5",
                          "Checking BIG.DBF 1/5",
                          "Checking ORDERS.CDX 2/5",
                          "Checking ORDERS.DBF 3/5",
                          "Checking README 4/5",
                      }));
  // One "archive:entry" for each of the five files. Points and progress are recorded in separate
  // lists, so their order relative to one another is not checked.
  EXPECT_EQ(points, (std::vector<std::string>{"archive:created", "archive:entry", "archive:entry",
                                              "archive:entry", "archive:entry", "archive:entry",
                                              "archive:closed", "archive:moved"}));

  struct stat status {};
  ASSERT_EQ(::stat(archivePath().c_str(), &status), 0);
  // The mask drops the file type but keeps the set-ID and sticky bits, so one of those would fail
  // the comparison too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(std::filesystem::directory_iterator(out.path())->path(), archivePath())
      << "nothing beside the archive";

  const std::string zip = ReadBytes(archivePath());
  std::vector<std::string> names;
  for (const localHeader& header : localHeaders(zip)) {
    // Collected in file order and not sorted here: the comparison below therefore checks the order
    // in which the entries were written.
    names.push_back(header.name);
    // Holds for the empty ORDERS.CDX too, which must not fall back to being stored.
    EXPECT_EQ(little(zip, header.offset + 8, 2), 8u) << header.name << ": Deflate";
    expectDated(header.name, little(zip, header.offset + 10, 4), header.extra, "local header");
  }
  EXPECT_EQ(names, (std::vector<std::string>{".tessaly/state.json", "BIG.DBF", "ORDERS.CDX",
                                             "ORDERS.DBF", "README"}));

  // The end record closes the file: no archive comment.
  const std::string_view end = std::string_view(zip).substr(zip.size() - 22);
  // The end record takes 22 bytes without a comment, so finding its signature exactly 22 bytes
  // before the end already rules a comment out; the length field is then checked to agree.
  ASSERT_EQ(little(end, 0, 4), 0x06054b50u);
  EXPECT_EQ(little(end, 20, 2), 0u);
  // The end record gives the offset of the central directory, whose headers have a fixed part of
  // 46 bytes followed by name, extra block and comment.
  std::size_t at = little(end, 16, 4);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(little(zip, at, 4), 0x02014b50u);
    EXPECT_EQ(little(zip, at + 10, 2), 8u);
    const std::size_t name = little(zip, at + 28, 2);
    expectDated(std::string(zip.substr(at + 46, name)), little(zip, at + 12, 4),
                std::string_view(zip).substr(at + 46 + name, little(zip, at + 30, 2)),
                "directory");
    EXPECT_EQ(little(zip, at + 32, 2), 0u) << "no entry comment";
    // The upper 16 bits of the external attributes carry the Unix mode, file type included.
    EXPECT_TRUE(S_ISREG(little(zip, at + 38, 4) >> 16)) << "a regular file";
    at += 46 + little(zip, at + 28, 2) + little(zip, at + 30, 2) + little(zip, at + 32, 2);
  }

  // Another reader inflates the sources.
  int code = 0;
  zip_t* archive = zip_open(archivePath().c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const auto& [name, bytes] : files) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, name.c_str(), 0, &stat), 0) << name;
    // libzip takes the time from the DOS stamp, so an odd second is lost here as well: 1767225599
    // comes back as 1767225598.
    EXPECT_EQ(stat.mtime, modified.at(name) - modified.at(name) % 2) << name;
    zip_file_t* entry = zip_fopen(archive, name.c_str(), 0);
    ASSERT_NE(entry, nullptr) << name;
    // One byte more than the source has, so that an entry that inflates to too much shows as a
    // difference and is not cut to a match.
    std::string read(bytes.size() + 1, '\0');
    const zip_int64_t n = zip_fread(entry, read.data(), read.size());
    read.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(read, bytes) << name;
    zip_fclose(entry);
  }
  zip_discard(archive);
}

TEST_F(ArchiveTest, FailuresLeaveNoArchive) {
  // 12 bytes for the fixture's metadata: a limit of 11 must refuse it, and the write at the end of
  // the test, with a limit of 12, must succeed.
  const std::int64_t state_size = static_cast<std::int64_t>(files[".tessaly/state.json"].size());
  const struct {
    std::string_view name;
    std::int64_t limit;
    std::function<void(archiveEntries&)> change;
    bool cancelled;
    const ErrorKind* kind;
  } cases[] = {
      {"metadata above the limit", state_size - 1, nullptr, false, &ErrMetadataTooLarge},
      {"a source that is missing", kMetadataLimit,
       [&](archiveEntries& e) { e["GONE.DBF"] = folder.File("GONE.DBF"); }, false, &ErrNotExist},
      {"a source that is a link", kMetadataLimit,
       [&](archiveEntries& e) {
         ::symlink(folder.File("README").c_str(), folder.File("LINK").c_str());
         e["LINK"] = folder.File("LINK");
       },
       false, &ErrPermission},
      {"a context that ended", kMetadataLimit, nullptr, true, &ErrCanceled},
  };
  for (const auto& c : cases) {
    // Each case changes a copy, so a path added for one does not reach the next, nor the write at
    // the end that has to succeed.
    archiveEntries changed = entries;
    if (c.change) c.change(changed);
    auto [ctx, cancel] = WithCancel(Context::Background());
    if (c.cancelled) cancel();
    metadataLimit = c.limit;
    Status written = writeArchive(ctx, archivePath(), changed, nullptr);
    // The limit is a global: it goes back before any assertion can leave the test with it lowered.
    metadataLimit = kMetadataLimit;
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(written.error().Is(*c.kind)) << c.name << ": " << written.error().message();
    // Comparing addresses works because an inline constexpr variable is one object throughout the
    // program.
    if (c.kind == &ErrMetadataTooLarge) {
      EXPECT_EQ(written.error().message(),
                fmt::format("backup metadata too large: the workspace metadata is {} bytes, more "
                            "than the {} bytes a restore takes; lower the driver's "
                            "operation_days so that fewer operation results are kept, or pack "
                            "the largest tables, then back up again",
                            state_size, state_size - 1));
    }
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << c.name;
  }
  metadataLimit = state_size;
  Status written = writeArchive(Context::Background(), archivePath(), entries, nullptr);
  metadataLimit = kMetadataLimit;
  EXPECT_TRUE(written) << "metadata at the limit: " << written.error().message();
}

// With the restore's limits lowered to the fixture's size, an archive one
// byte or file beyond any of them is refused before anything is written,
// saying what is too large; one at every limit is written and the restore
// takes it.
TEST_F(ArchiveTest, AnArchiveTheRestoreWouldRefuseIsNotWritten) {
  // For the fixture the largest is BIG.DBF with 196625 bytes, and the total 5006 + 0 + 196625 + 12
  // + 5 = 201648.
  std::uint64_t largest = 0, total = 0;
  for (const auto& [name, bytes] : files) {
    largest = std::max<std::uint64_t>(largest, bytes.size());
    total += bytes.size();
  }
  const std::string largest_name =
      std::ranges::max_element(files, {}, [](const auto& f) { return f.second.size(); })->first;
  const restoreLimits at{.members = files.size(), .memberSize = largest, .totalSize = total};
  const std::string make_room =
      "; lower the driver's operation_days so that fewer operation results are kept, or pack the "
      "largest tables, then back up again";
  // Each case lowers one limit by one and leaves the others at exactly the fixture's size, so that
  // no other limit can be the reason for the refusal.
  const struct {
    std::string_view name;
    restoreLimits limits;
    std::string message;
  } cases[] = {
      {"a file above the limit of one",
       {.members = at.members, .memberSize = largest - 1, .totalSize = at.totalSize},
       fmt::format("backup exceeds restore limits: {} is {} bytes, more than the {} bytes a "
                   "restore takes of one file{}",
                   largest_name, largest, largest - 1, make_room)},
      {"all above the limit in all",
       {.members = at.members, .memberSize = at.memberSize, .totalSize = total - 1},
       fmt::format("backup exceeds restore limits: the backup would hold {} bytes, more than the "
                   "{} bytes a restore takes in all{}",
                   total, total - 1, make_room)},
      {"one file too many",
       {.members = at.members - 1, .memberSize = at.memberSize, .totalSize = at.totalSize},
       fmt::format("backup exceeds restore limits: the backup would hold {} files, more than the "
                   "{} a restore takes; remove files the backup carries from the workspace "
                   "folder, then back up again",
                   files.size(), files.size() - 1)},
  };
  for (const auto& c : cases) {
    restoreLimit = c.limits;
    Status written = writeArchive(Context::Background(), archivePath(), entries, nullptr);
    // The empty braces bring back the defaults of restoreLimits, the limits a restore has in
    // normal use.
    restoreLimit = {};
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(written.error().Is(ErrBackupTooLarge)) << c.name;
    EXPECT_EQ(written.error().message(), c.message) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << c.name;
  }

  restoreLimit = at;
  Status written = writeArchive(Context::Background(), archivePath(), entries, nullptr);
  int code = 0;
  zip_t* archive = written ? zip_open(archivePath().c_str(), ZIP_RDONLY, &code) : nullptr;
  // Read while the lowered limits are still in force, so that the restore's side is held to the
  // same bounds as the writer's. The handle is discarded and the limits are put back before the
  // assertions, which may leave the test.
  Result<memberMap> members =
      archive != nullptr ? readMembers(archive) : std::unexpected(Error::New("not opened"));
  if (archive != nullptr) zip_discard(archive);
  restoreLimit = {};
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(members) << members.error().message();
  EXPECT_EQ(members->size(), files.size());
}

TEST_F(ArchiveTest, AnExistingFileIsLeftAlone) {
  writeBytes(archivePath(), "mine");
  Status written = writeArchive(Context::Background(), archivePath(), entries, nullptr);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(ErrExist)) << written.error().message();
  EXPECT_EQ(ReadBytes(archivePath()), "mine");
}

TEST_F(ArchiveTest, ReadingBackFindsEveryDifference) {
  ASSERT_TRUE(writeArchive(Context::Background(), archivePath(), entries, nullptr));
  const std::string zip = ReadBytes(archivePath());
  const std::string copy = out.File("copy.zip");
  // Flips one bit in the middle of an entry's compressed data. Headers and directory stay as they
  // were, so the archive still opens and the difference has to be found in the entry itself. A
  // name that is not in the archive would give back an unchanged copy.
  const auto damaged = [&](std::string_view name) {
    std::string bytes = zip;
    for (const localHeader& header : localHeaders(zip)) {
      if (header.name == name) bytes[header.data + header.compressed / 2] ^= 0x01;
    }
    return bytes;
  };
  const struct {
    std::string_view name;
    std::string archive;
    std::function<void(archiveEntries&)> change;
    std::string_view message;
    // An entry whose bytes read back differ from its source's as they
    // stand now: the source changed while it was copied, and a backup
    // tried again copies it anew.
    bool differs = false;
  } cases[] = {
      {"a changed byte in an entry", damaged("BIG.DBF"), nullptr, "backup BIG.DBF: ", true},
      {"a changed byte in a short entry", damaged("ORDERS.DBF"), nullptr, "backup ORDERS.DBF: "},
      {"a source of other bytes", zip,
       [&](archiveEntries& e) { e["README"] = folder.File("ORDERS.DBF"); }, "backup README: ",
       true},
      {"a longer source", zip, [&](archiveEntries& e) { e["ORDERS.CDX"] = folder.File("README"); },
       "backup ORDERS.CDX: ", true},
      {"an entry more than written", zip,
       [&](archiveEntries& e) { e["MORE.DBF"] = folder.File("README"); }, "holds 5 entries, not 6"},
      {"an entry not written", zip,
       [&](archiveEntries& e) {
         // One name goes and another comes, so the count stays at five and the check has to notice
         // the names.
         e.erase("README");
         e["OTHER"] = folder.File("README");
       },
       "backup README: "},
  };
  for (const auto& c : cases) {
    writeBytes(copy, c.archive);
    archiveEntries changed = entries;
    if (c.change) c.change(changed);
    Status same = checkArchive(Context::Background(), copy, changed, nullptr);
    ASSERT_FALSE(same) << c.name;
    // A retry can help when the source changed while it was copied, but not when the archive
    // itself is malformed, so the kind of the error is checked and not just the failure.
    EXPECT_TRUE(same.error().Is(c.differs ? ErrCopyChanged : ErrSchema))
        << c.name << ": " << same.error().message();
    EXPECT_NE(same.error().message().find(c.message), std::string::npos)
        << c.name << ": " << same.error().message();
  }
}

TEST(AddFolderFiles, TakesRegularFilesThatExist) {
  Folder folder;
  writeBytes(folder.File("NOTES.TXT"), "n");
  writeBytes(folder.File(".tessaly/state.json"), "{}");
  std::filesystem::create_directory(folder.File("SUB"));
  ::symlink(folder.File("NOTES.TXT").c_str(), folder.File("LINK.TXT").c_str());

  archiveEntries entries;
  ASSERT_TRUE(
      addFolderFiles(folder.path(), {"NOTES.TXT", "MISSING.TXT", ".tessaly/state.json"}, entries));
  EXPECT_EQ(entries, (archiveEntries{{".tessaly/state.json", folder.File(".tessaly/state.json")},
                                     {"NOTES.TXT", folder.File("NOTES.TXT")}}));

  // "LINK.TXT" leads to a regular file and is refused all the same. "A..B" climbs nowhere and does
  // not exist, yet it is an error and not left out like MISSING.TXT: the test on the name comes
  // before the one for existence.
  for (const std::string name : {"SUB", "LINK.TXT", "../NOTES.TXT", "A..B"}) {
    archiveEntries none;
    Status added = addFolderFiles(folder.path(), {name}, none);
    ASSERT_FALSE(added) << name;
    EXPECT_TRUE(added.error().Is(ErrSchema)) << name << ": " << added.error().message();
    EXPECT_TRUE(none.empty()) << name;
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
