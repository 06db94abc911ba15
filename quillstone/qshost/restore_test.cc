/*
 * Exercises the restore from file names up to whole requests. The plain tests call
 * removeProgressLeftovers, plainBackupName and restoreSources on temporary folders; the others
 * drive a LiveHost through its HTTP routes. Those sign in, make a real backup, often alter its
 * bytes through changedZip, and post it with restoreRequest. A successful restore ends the
 * sessions open before it, so a test must sign in again before its next request, and a 401 on an
 * old cookie serves as proof that a restore ran, just as a 200 proves that none did.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "quillstone/qshost/host_test_util.h"
#include "quillstone/qshost/internal.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/temp_dir.h"

namespace quillstone::qshost {
namespace {

using testing::LiveHost;
namespace http = tessaly::web::http;
namespace fs = std::filesystem;

// Binary mode keeps the bytes exact; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A full backup made through the product route; gives its path.
std::string backup(LiveHost& live, const std::string& cookie) {
  // The create request has to carry the version of the current preferences state, so that is
  // fetched first.
  const auto prefs = nlohmann::json::parse(live.Call("GET", "/api/backup/preferences", cookie).body);
  const nlohmann::json body = {{"kind", "full"}, {"version", prefs["state"]["version"]}};
  const http::ClientResponse made = live.Call("POST", "/api/backup/create", cookie, body.dump());
  // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
  // caller sees an empty path.
  EXPECT_EQ(made.status, 200) << made.body;
  return made.status == 200 ? nlohmann::json::parse(made.body)["path"].get<std::string>() : "";
}

// `query` carries its own question mark. An empty cookie sends no Cookie header, which makes the
// request that of a stranger, and `confirm` decides whether the confirming header goes along.
http::ClientRequest restoreRequest(std::string query, const std::string& cookie, std::string body,
                                   std::string type = "application/zip", bool confirm = true) {
  http::ClientRequest request{.method = "POST", .target = "/api/restore/apply" + query,
                              .body = std::move(body)};
  if (!cookie.empty()) request.headers.Set("Cookie", cookie);
  request.headers.Set("Content-Type", std::move(type));
  if (confirm) request.headers.Set("X-QS-Confirm", "restore");
  return request;
}

std::string errorOf(const http::ClientResponse& answer) {
  // Parsing without exceptions turns a plain text answer into a value that is no object, and the
  // body is then given as it came.
  auto tree = nlohmann::json::parse(answer.body, nullptr, false);
  return tree.is_object() && tree.contains("error") ? tree["error"].get<std::string>() : answer.body;
}

// A killed program leaves its progress folder, an uploaded archive in it;
// the next start removes it, and keeps the folder a running program holds
// and everything else of the temporary folder.
TEST(ProgressLeftovers, AStartRemovesTheFoldersOfKilledRunsOnly) {
  tessaly::TempDir temporary("progress-leftovers");
  const char* before = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate what getenv returned; afterwards `before` is only
  // compared with null, to tell an unset variable from an empty one.
  const std::string kept_tmpdir = before == nullptr ? "" : before;
  ASSERT_EQ(::setenv("TMPDIR", temporary.path().c_str(), 1), 0);
  const fs::path root = temporary.path();
  // Nobody holds a lock on this folder, which marks its run as ended; the nested file shows that
  // the removal goes all the way down.
  fs::create_directories(root / "qs-progress-dead01" / "upload");
  std::ofstream(root / "qs-progress-dead01" / "upload" / "backup.zip") << "PK";
  fs::create_directories(root / "qs-progress-live01");
  fs::create_directories(root / "other-folder");
  const int held = ::open((root / "qs-progress-live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so this lock also conflicts with one tried through
  // another open in the same process. That lets the test stand in for a second running program.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The descriptor must stay open across this call, since closing it would give up the lock.
  removeProgressLeftovers();
  ::close(held);
  // The environment is put back before the checks, for the tests that run later in this process.
  if (before == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  }
  EXPECT_FALSE(fs::exists(root / "qs-progress-dead01"));
  EXPECT_TRUE(fs::exists(root / "qs-progress-live01"));
  EXPECT_TRUE(fs::exists(root / "other-folder"));
}

TEST(BackupNames, OnlyAPlainZipFileNameIsAccepted) {
  // Near misses of the device rule: "console" is longer than CON, COM10 has two digits and LPT0
  // has a digit outside 1 to 9.
  for (const char* name : {"20260101-120000.000000000.zip", "Mon.ZIP", "a.b.zip", "console.zip",
                           "COM10.zip", "LPT0.zip"}) {
    EXPECT_TRUE(plainBackupName(name)) << name;
  }
  // Each name breaks one rule: nothing there, a wrong ending, a separator or drive colon, or a
  // device name in some case, with a second extension or with a trailing space.
  for (const char* name : {"", "..", "backup", "backup.zip.txt", "a/b.zip", "a\\b.zip", "C:b.zip",
                           "NUL.zip", "nul.tar.zip", "CON .zip", "com1.zip", "Lpt9.ZIP", "aux.zip"}) {
    EXPECT_FALSE(plainBackupName(name)) << name;
  }
  // The length 7 carries the NUL into the string; without it the name would be just "a" and would
  // fail for its missing ending instead.
  EXPECT_FALSE(plainBackupName(std::string("a\0b.zip", 7)));
}

TEST(RestoreSources, ListEachSourcesZipFilesAndTheFoldersThatCannotBeListed) {
  tessalyqs::testing::Folder dir;
  fs::create_directories(dir.File(".tessaly/backups"));
  for (const char* name : {"b.zip", "A.ZIP", "notes.txt"}) dir.Write(std::string(".tessaly/backups/") + name, "x");
  // A folder and a link that both end in .zip lie beside W.zip, and only W.zip may be listed for
  // the workspace.
  fs::create_directory(dir.File("folder.zip"));
  fs::create_symlink(dir.File(".tessaly/backups/b.zip"), dir.File("link.zip"));
  dir.Write("W.zip", "x");
  // The kinds recorded beside the backups; a gone archive's is not listed.
  dir.Write(".tessaly/backups/.kinds.json", R"({"b.zip":"full","gone.zip":"restore"})");

  // This absolute path does not exist, so it must appear under its hashed key as both selected and
  // unavailable.
  const std::string elsewhere = dir.File("missing");
  const std::string key = "folder-" + tessaly::Sha256Hex(elsewhere);
  const std::string settings = "{\"default_dir\":\"\",\"source\":\"" + elsewhere + "\"}";
  // The added newline stands for the end of a stored file and must be trimmed before the text is
  // placed in the answer.
  auto sources = restoreSources(dir.path(), settings + "\n");
  ASSERT_TRUE(sources) << sources.error().message();
  // Both sides are compared as parsed trees, so the order of members is free while the order
  // within each archive list still counts.
  EXPECT_EQ(nlohmann::json::parse(*sources),
            nlohmann::json::parse(
                R"({"archives":{"backups":["A.ZIP","b.zip"],"workspace":["W.zip"]},"folders":{"backups":")" +
                dir.File(".tessaly/backups") + R"(",")" + key + R"(":")" + elsewhere + R"(","workspace":")" +
                dir.path() + R"("},"kinds":{"backups":{"b.zip":"full"}},"selected":")" + key +
                R"(","settings":)" + settings +
                R"(,"unavailable":{")" + key + R"(":true}})"));

  // No backups folder yet: nothing listed, nothing unavailable.
  tessalyqs::testing::Folder fresh;
  // With no source given, default_dir decides, and being no absolute path it is kept as the key
  // itself.
  auto empty = restoreSources(fresh.path(), R"({"default_dir":"workspace"})");
  ASSERT_TRUE(empty);
  const auto tree = nlohmann::json::parse(*empty);
  EXPECT_EQ(tree["selected"], "workspace");
  EXPECT_TRUE(tree["unavailable"].empty());
  EXPECT_TRUE(tree["archives"].empty());
  EXPECT_TRUE(tree["kinds"].empty());
  // Preferences that are an array, and a source that is a number, must fail rather than fall back
  // to the defaults.
  EXPECT_FALSE(restoreSources(fresh.path(), "[1]"));
  EXPECT_FALSE(restoreSources(fresh.path(), R"({"source":7})"));
}

TEST(RestoreUpload, ReplacesTheWorkspaceEndsEverySessionAndServesABackupByName) {
  LiveHost live(false);
  const std::string before = live.SignIn("SUPERVISOR", "master");
  const std::string made = backup(live, before);
  ASSERT_FALSE(made.empty());

  // An empty query means no name, so the posted bytes are what gets restored.
  const http::ClientResponse uploaded = live.Do(restoreRequest("", before, readFile(made)));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  const std::string safety = nlohmann::json::parse(uploaded.body)["archive"];
  EXPECT_TRUE(fs::is_regular_file(safety)) << safety;
  EXPECT_EQ(live.Call("GET", "/api/me", before).status, 401) << "the restore ended the session";
  // Chromium sends the POST again when the connection drops: the session
  // it carries ended, so nothing is restored twice.
  EXPECT_EQ(live.Do(restoreRequest("", before, readFile(made))).status, 401);

  const std::string after = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(live.Call("GET", "/api/me", after).status, 200);
  // The backup is still in the backups folder after the restore, so its bare file name is enough
  // to choose it.
  const std::string name = fs::path(made).filename().string();
  const http::ClientResponse named = live.Do(restoreRequest("?name=" + name + "&source=backups", after, ""));
  EXPECT_EQ(named.status, 200) << named.body;
  // The second restore ended the session in `after` as well, hence a third sign-in to show that
  // the reopened host answers.
  const std::string again = live.SignIn("SUPERVISOR", "master");
  EXPECT_EQ(live.Call("GET", "/api/preferences/personal", again).status, 200);
}

// `zip` as `change` leaves it, opened for changes from a file of its own.
std::string changedZip(const std::string& zip, const std::function<void(zip_t*)>& change) {
  tessalyqs::testing::Folder dir;
  const std::string path = dir.File("changed.zip");
  std::ofstream(path, std::ios::binary) << zip;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), 0, &code);
  EXPECT_NE(archive, nullptr) << code;
  // The failure is already recorded; the input comes back unchanged so that the caller can go on.
  if (archive == nullptr) return zip;
  // Sources added here are read only when the archive is closed, so the buffers behind them must
  // outlive this function's zip_close.
  change(archive);
  // zip_close writes the changes to the file, which is why the result is read only afterwards.
  EXPECT_EQ(zip_close(archive), 0);
  return readFile(path);
}

// `zip` with one more member of `size` bytes that do not compress, which
// a restore passes over: a backup as large as a real workspace's.
std::string padded(const std::string& zip, std::size_t size) {
  std::string bytes(size, '\0');
  // The start value must not be zero, or the shifts below would give zero for ever. Being fixed,
  // it gives the same bytes in each run.
  std::uint64_t state = 88172645463325252u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return changedZip(zip, [&](zip_t* archive) {
    // The last argument 0 leaves the buffer with the caller; `bytes` lives until changedZip has
    // closed the archive.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, "PADDING.BIN", source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << zip_strerror(archive);
    // Stored without compression, the member adds its full size to the archive.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  });
}

TEST(RestoreUpload, ABackupOfSeveralMegabytesIsStreamedToTheRestore) {
  LiveHost live(false);
  const std::string before = live.SignIn("SUPERVISOR", "master");
  // 6 << 20 is 6291456 bytes, which alone would fill the 65536-byte buffer of storeUpload 96
  // times.
  const std::string zip = padded(readFile(backup(live, before)), std::size_t{6} << 20);
  ASSERT_GT(zip.size(), std::size_t{6} << 20);
  const http::ClientResponse uploaded = live.Do(restoreRequest("", before, zip));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  EXPECT_TRUE(fs::is_regular_file(nlohmann::json::parse(uploaded.body)["archive"].get<std::string>()));
  EXPECT_EQ(live.Call("GET", "/api/me", before).status, 401) << "the restore ended the session";
  EXPECT_EQ(live.Call("GET", "/api/me", live.SignIn("SUPERVISOR", "master")).status, 200);
}

TEST(RestoreUpload, RefusesWithoutChangingAnything) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  const std::string made = backup(live, supervisor);
  const std::string zip = readFile(made);
  const std::string backups = live.dir() + "/.tessaly/backups";
  // The link leads to a complete backup, so only its being a link can cause the refusal.
  fs::create_symlink(made, backups + "/link.zip");
  const std::string name = fs::path(made).filename().string();
  // Each request should fail for one reason, told apart by its message. The names are
  // percent-encoded where needed: a%2Fb.zip arrives as a/b.zip and C%3A as the prefix "C:". The
  // truncated case loses the directory that a ZIP keeps at its end.
  struct {
    std::string what;
    http::ClientRequest request;
    std::string error;
  } cases[] = {
      {"no confirmation", restoreRequest("", supervisor, zip, "application/zip", false),
       "confirm the restore first"},
      {"a parameter", restoreRequest("", supervisor, zip, "application/zip; x=1"), "confirm the restore first"},
      {"parent", restoreRequest("?name=..&source=backups", supervisor, ""), "invalid backup name"},
      {"device", restoreRequest("?name=NUL.zip&source=backups", supervisor, ""), "invalid backup name"},
      {"folder part", restoreRequest("?name=a%2Fb.zip&source=backups", supervisor, ""), "invalid backup name"},
      {"drive", restoreRequest("?name=C%3A" + name + "&source=backups", supervisor, ""), "invalid backup name"},
      {"unknown source", restoreRequest("?name=" + name + "&source=folder-00", supervisor, ""),
       "Restore source changed. Reopen Restore and select the ZIP again."},
      {"a link", restoreRequest("?name=link.zip&source=backups", supervisor, ""), "backup unavailable"},
      {"missing", restoreRequest("?name=gone.zip&source=backups", supervisor, ""), "backup unavailable"},
      {"truncated", restoreRequest("", supervisor, zip.substr(0, zip.size() / 2)),
       "choose a complete Quillstone ZIP backup"},
      {"not a ZIP", restoreRequest("", supervisor, "PK not really"), "choose a complete Quillstone ZIP backup"},
  };
  // The cases share one host and one session; a restore that slipped through would end that
  // session and show in the later cases and in the check after the loop.
  for (const auto& c : cases) {
    const http::ClientResponse got = live.Do(c.request);
    EXPECT_EQ(got.status, 422) << c.what << ": " << got.body;
    EXPECT_EQ(errorOf(got), c.error) << c.what;
  }
  EXPECT_EQ(live.Call("GET", "/api/me", supervisor).status, 200) << "no restore ran";
  const std::string mary = live.SignIn("MARY", "kitten7");
  // This request is complete and confirmed, so the 403 rests on who sends it.
  const http::ClientResponse refused = live.Do(restoreRequest("", mary, zip));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(live.Call("GET", "/api/me", mary).status, 200);
}

// `zip` with its member `name` replaced by `bytes`, or taken out without.
std::string edited(const std::string& zip, const std::string& name,
                   const std::optional<std::string>& bytes) {
  return changedZip(zip, [&](zip_t* archive) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    // Inside the lambda this returns from the lambda alone; the archive is then closed unchanged.
    ASSERT_GE(index, 0) << name;
    if (bytes) {
      // Points into the caller's string without copying, so that string must live until changedZip
      // returns.
      zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
      EXPECT_EQ(zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0), 0)
          << zip_strerror(archive);
    } else {
      EXPECT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(index)), 0) << zip_strerror(archive);
    }
  });
}

// The member `name` of `zip`.
std::string member(const std::string& zip, const std::string& name) {
  zip_error_t error;
  zip_error_init(&error);
  // Reads straight from `zip`, without a file of its own; the archive takes over the source once
  // it is open, and zip_discard then frees both.
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return "";
  zip_stat_t stat;
  std::string bytes;
  // A missing member leaves the result empty, just like a member without content, so an empty
  // result can serve as a check that a member is gone.
  if (zip_stat(archive, name.c_str(), 0, &stat) == 0) {
    // The size is the uncompressed one, so a single read has to deliver the whole member.
    bytes.resize(stat.size);
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
  }
  zip_discard(archive);
  return bytes;
}

// A user made in the user administration, with an initial password or
// none; gives the answer's status.
int addUser(LiveHost& live, const std::string& cookie, const std::string& name,
            const std::string& password) {
  nlohmann::json body = {{"id", 0}, {"version", 0}, {"values", {{"USER_NAME", name}}}};
  // Without a password both fields are left out of the request, not sent as empty strings.
  if (!password.empty()) {
    body["initialPassword"] = password;
    body["confirm"] = password;
  }
  const http::ClientResponse made =
      live.Call("PUT", "/api/preferences/security", cookie, body.dump());
  EXPECT_EQ(made.status, 200) << made.body;
  return made.status;
}

// A ZIP of the data folder alone, without the workspace's metadata, as
// one made for the earlier release is: the restore keeps the accounts it
// brings none of, and no account made here can be claimed by a blank
// password, while the earlier release's users without one still choose
// theirs.
TEST(RestoreUpload, AnArchiveWithoutMetadataKeepsTheAccounts) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  // One account with a password and one without: after the restore neither may be open to a blank
  // sign-in.
  ASSERT_EQ(addUser(live, supervisor, "CLERK1", "clerk one's pw"), 200);
  ASSERT_EQ(addUser(live, supervisor, "CLERK2", ""), 200);
  // Signs in with an empty password; a `fresh` that is not empty is sent as the new password, the
  // way a first password is chosen.
  const auto blank = [&](const std::string& user, const std::string& fresh) {
    nlohmann::json body = {{"User", user}, {"Password", ""}};
    if (!fresh.empty()) body["NewPassword"] = fresh;
    return live.Call("POST", "/api/signin", "", body.dump());
  };
  for (const char* user : {"CLERK1", "CLERK2"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(blank(user, "").status, 401) << "an account made here is never claimed";
    EXPECT_EQ(blank(user, "a password of mine").status, 401);
  }
  // The empty braces make an empty optional, so edited deletes the member instead of replacing it.
  const std::string zip = edited(readFile(backup(live, supervisor)), ".tessaly/state.json", {});
  ASSERT_TRUE(member(zip, ".tessaly/state.json").empty());
  const http::ClientResponse restored = live.Do(restoreRequest("", supervisor, zip));
  ASSERT_EQ(restored.status, 200) << restored.body;

  // The archive must not bring the old password back: "master" is refused, and the sign-in below
  // needs the changed one.
  EXPECT_EQ(live.Call("POST", "/api/signin", "", R"({"User":"SUPERVISOR","Password":"master"})").status,
            401)
      << "the earlier release's password was changed and stays so";
  const std::string again = live.SignIn("SUPERVISOR", testing::ChangedPassword("master"));
  EXPECT_EQ(live.Call("GET", "/api/me", again).status, 200);
  // The password set before the restore still opens the account.
  EXPECT_EQ(live.Call("POST", "/api/signin", "",
                      R"({"User":"CLERK1","Password":"clerk one's pw"})")
                .status,
            200);
  for (const char* user : {"CLERK1", "CLERK2"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(blank(user, "").status, 401);
    EXPECT_EQ(blank(user, "a password of mine").status, 401);
  }
  // The contrast to the two clerks: this user has no password yet, so the blank sign-in is
  // accepted and the answer asks for a first one.
  const http::ClientResponse frontdesk = blank("FRONTDESK", "");
  EXPECT_EQ(frontdesk.status, 200) << frontdesk.body;
  EXPECT_NE(frontdesk.body.find(R"("first_password":true)"), std::string::npos) << frontdesk.body;
}

// The header count (at 4) and the whole records of DBF bytes.
std::pair<std::uint32_t, std::size_t> countsOf(const std::string& dbf) {
  // Reads a little-endian number from its highest byte down: 41 and 1 give 1 * 256 + 41 = 297. The
  // cast to unsigned char keeps bytes above 127 from turning negative.
  const auto le = [&](std::size_t at, int size) {
    std::size_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(dbf[at + i]);
    return value;
  };
  // The header length stands at 8 and the record length at 10. The division drops what does not
  // fill a record: with 1634 and 609, a file of 184335 bytes gives 182701 / 609 = 300, and the one
  // byte left over does not count.
  return {static_cast<std::uint32_t>(le(4, 4)), (dbf.size() - le(8, 2)) / le(10, 2)};
}

// A backup whose CUSTOMER.DBF header counts three records fewer than the
// file holds, as a copy taken during another program's append leaves it:
// the restore says what it found and restores all the records, and the
// next save appends after the last of them and brings the count up.
TEST(RestoreUpload, ATableWhoseHeaderLagsItsFileIsRestoredWhole) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  const std::string zip = readFile(backup(live, supervisor));
  std::string customers = member(zip, "CUSTOMER.DBF");
  // Shows that header and file agree at first, so the bytes changed below are the only cause of
  // the difference.
  ASSERT_EQ(countsOf(customers), (std::pair<std::uint32_t, std::size_t>{300, 300}));
  // Writes 297 in little-endian order, 41 and then 1. The two higher bytes of the count are
  // already zero, because it was 300.
  customers[4] = static_cast<char>(297 & 0xFF);
  customers[5] = static_cast<char>(297 >> 8);
  const http::ClientResponse restored =
      live.Do(restoreRequest("", supervisor, edited(zip, "CUSTOMER.DBF", customers)));
  ASSERT_EQ(restored.status, 200) << restored.body;
  const nlohmann::json answer = nlohmann::json::parse(restored.body);
  ASSERT_TRUE(answer.contains("found")) << restored.body;
  // The restore succeeds and still reports the table, so the answer must carry exactly this one
  // line.
  EXPECT_EQ(answer["found"], nlohmann::json::array({"CUSTOMER.DBF: its header counted 297 records, "
                                                    "the file holds 300; all 300 were restored"}));

  // An append placed by the old count of 297 would land on record 298; the checks below tell that
  // apart from one placed after record 300.
  ASSERT_TRUE(live.Write([](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_TRY(tx.Insert(tessaly::Context::Background(), "CUSTOMER",
                     {{"PHONE", tessaly::value::NewText("(217)555-0101").value()},
                      {"ACCT_NAME", tessaly::value::NewText("MR. JOHN ROE").value()}}));
    return {};
  }));
  const std::string after = readFile(live.dir() + "/CUSTOMER.DBF");
  // Both numbers must be 301: the header was brought up to the file, and the file grew by one
  // record.
  EXPECT_EQ(countsOf(after), (std::pair<std::uint32_t, std::size_t>{301, 301}));
  // Skips 297 records of 609 bytes after the first 1634, which is offset 182507; the 1827 bytes
  // from there are records 298 to 300, those the lagging header left out.
  const std::size_t last_three = 1634 + 297 * 609;
  EXPECT_EQ(after.substr(last_three, 3 * 609), customers.substr(last_three, 3 * 609))
      << "no record the file held was written over";
  // The new record is also found under 301, so the store numbers it after the restored ones.
  tessaly::Result<tessaly::record::Record> added = live.Stored("CUSTOMER", {tessaly::value::NewInteger(301)});
  ASSERT_TRUE(added) << added.error().message();
}

// An edit begun in another user's session holds every restore back until
// that form is closed.
TEST(RestoreUpload, WaitsForAnEditHeldOpenInAnySession) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  const std::string mary = live.SignIn("MARY", "kitten7");
  const std::string zip = readFile(backup(live, supervisor));
  // A new draft alone is not yet the state under test; the begin request below opens the edit, and
  // it needs the draft's revision.
  const http::ClientResponse created = live.Call("POST", "/api/new/CUSTOMER", mary, "{}");
  ASSERT_EQ(created.status, 200) << created.body;
  const auto draft = nlohmann::json::parse(created.body);
  const std::string id = draft["draft"];
  const nlohmann::json begin = {{"form", "customer"}, {"revision", draft["revision"]}};
  const http::ClientResponse begun = live.Call("POST", "/api/entry/" + id + "/begin", mary, begin.dump());
  ASSERT_EQ(begun.status, 200) << begun.body;

  // The ZIP, the session and the confirmation are the same as in the later request that succeeds,
  // so the open edit is the only difference.
  const http::ClientResponse refused = live.Do(restoreRequest("", supervisor, zip));
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_EQ(errorOf(refused), "save or cancel unfinished edits and commands first");
  EXPECT_EQ(live.Call("GET", "/api/me", supervisor).status, 200) << "no restore ran";
  EXPECT_EQ(live.Call("GET", "/api/entry/" + id, mary).status, 200) << "the edit is still hers";

  // Closing the form gives up the edit, and with nothing unfinished left the same restore goes
  // through.
  ASSERT_EQ(live.Call("POST", "/api/close/" + id, mary, "{}").status, 200);
  const http::ClientResponse restored = live.Do(restoreRequest("", supervisor, zip));
  EXPECT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(live.Call("GET", "/api/me", mary).status, 401) << "the restore ended her session";
}

TEST(RestoreUpload, AReopenThatFailsNamesTheSafetyBackupAndClosesTheApplication) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  const std::string made = backup(live, supervisor);
  // Set after the backup is made and before the restore, so that the restore itself runs and only
  // the reopen after it fails.
  live.FailReopen();
  const http::ClientResponse got = live.Do(restoreRequest("", supervisor, readFile(made)));
  EXPECT_EQ(got.status, 422);
  const std::string error = errorOf(got);
  // The message is built in restoreZIP from the safety backup's path and the reopen's own error,
  // so the test checks its start and end and leaves the generated file name open.
  EXPECT_TRUE(error.starts_with("restore installed. Reopen Quillstone. Safety backup " + live.dir() +
                                "/.tessaly/backups/"))
      << error;
  EXPECT_TRUE(error.ends_with(".zip. the test refused the reopen")) << error;
  // With no reopened application behind the host, the two routes answer 503 in their own ways, one
  // in plain text and one as a JSON error.
  const http::ClientResponse framework = live.Call("GET", "/api/windows", supervisor);
  EXPECT_EQ(framework.status, 503);
  EXPECT_EQ(framework.body, "Application is closed.\n");
  const http::ClientResponse me = live.Call("GET", "/api/me", supervisor);
  EXPECT_EQ(me.status, 503);
  EXPECT_EQ(errorOf(me), "Unable to check the session. Try again.");
}

// Whether `answer` is ready within `wait`.
template <class T>
bool readyWithin(std::future<T>& answer, std::chrono::milliseconds wait) {
  // A deferred future would never report ready, so the futures passed here must be started with
  // std::launch::async.
  return answer.wait_for(wait) == std::future_status::ready;
}

TEST(RequestGate, ARestoreWaitsForSlowRequestsAndLaterRequestsWaitForIt) {
  LiveHost live(false);
  const std::string slow = live.SignIn("SUPERVISOR", "master");
  // A separate session for the restores, so that the slow request and the restores do not share a
  // cookie.
  const std::string restorer = live.SignIn("SUPERVISOR", "master");
  const std::string later = live.SignIn("MARY", "kitten7");
  const std::string zip = readFile(backup(live, slow));
  live.chooser().latch.Hold();
  // The held latch keeps this request unfinished inside the host until Release. The checks up to
  // there are EXPECTs: an ASSERT would return with the latch held, and the future's destructor
  // would wait for a request that cannot end.
  auto folder = std::async(std::launch::async, [&] { return live.Call("POST", "/api/backup/folder", slow, "{}"); });
  // Without this wait the restores could start before the slow request is in progress, and would
  // have nothing to wait for.
  live.chooser().latch.WaitForCall();

  // An unconfirmed stranger is answered beside the slow request and holds
  // nobody back.
  EXPECT_EQ(live.Do(restoreRequest("", "", zip)).status, 401);
  EXPECT_EQ(live.Call("GET", "/api/me", later).status, 200);

  // Two restores with the same session, as a browser that sends the POST
  // again: both wait, one restores, the other finds its session ended.
  auto first = std::async(std::launch::async, [&] { return live.Do(restoreRequest("", restorer, zip)); });
  auto second = std::async(std::launch::async, [&] { return live.Do(restoreRequest("", restorer, zip)); });
  // Gives both restores time to reach the gate before the next request is sent; a request that
  // came first would be answered at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto waiting = std::async(std::launch::async, [&] { return live.Call("GET", "/api/me", later); });
  EXPECT_FALSE(readyWithin(first, std::chrono::milliseconds(200)));
  // A wait of zero only looks: the 200 milliseconds spent on the line before were this request's
  // time to finish as well.
  EXPECT_FALSE(readyWithin(waiting, std::chrono::milliseconds(0))) << "a later request waits for the restore";
  // The progress route takes no part of the gate.
  EXPECT_EQ(live.Call("GET", "/api/maintenance/progress", restorer).status, 404);

  // Must come before the first get, since each request waiting here depends on the slow one
  // finishing.
  live.chooser().latch.Release();
  EXPECT_EQ(folder.get().status, 200);
  const int a = first.get().status, b = second.get().status;
  // Which of the two restores enters first is left to the threads, so either order passes, but two
  // successes or two refusals do not.
  EXPECT_TRUE((a == 200 && b == 401) || (a == 401 && b == 200)) << a << " " << b;
  EXPECT_EQ(waiting.get().status, 401) << "it ran after the restore ended its session";
}

}  // namespace
}  // namespace quillstone::qshost
