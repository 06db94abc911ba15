/*
 * Replaces a group of workspace files as one unit, and holds the reads, writes, copies and digests
 * this rests on. publish hashes and flushes the staged copies, writes the decision, runs preflight
 * and commits by one move, then hands over to install; recover starts from the decision on disk
 * and goes through the same preflight and install. Progress is not recorded: a target whose digest
 * equals After counts as done, so an interrupted install can be run again. openMode runs recover
 * once it holds the workspace lock, so a workspace it returns has no decision half installed.
 */
#include "tessaly/store/zarerid/journal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/changelog.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/results.h"
#include "tessaly/store/zarerid/rollback.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::string_view kPending = "pending.json";
constexpr std::string_view kState = "state.json";

// The default target of writePoint, so that callers can call through the pointer without a null
// test.
void noWritePoint(std::string_view) {}

}  // namespace

// A write may take fewer bytes than asked for, so the view is shortened by what went out and the
// loop goes on: of 10 bytes with 4 written, 6 remain. Empty input succeeds without a system call.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file is closed even when `done` already holds an error, so callers return through here on
// both paths. A failed close fails the whole operation, since some file systems report a lost
// write only then.
Status withClose(Status done, openFile& file) {
  Status closed = file.Close();
  std::vector<Error> errors;
  if (!done) errors.push_back(done.error());
  if (!closed) errors.push_back(closed.error());
  return Join(std::move(errors));
}

namespace {

// What lstat says of `path`: whether it exists, and its mode.
struct examined {
  bool exists = false;
  mode_t mode = 0;
};

// A symbolic link is reported as itself and not followed, so the S_ISREG and S_ISDIR tests of the
// callers refuse it. ENOENT alone means absence; with another errno, such as EACCES, the state of
// the path is unknown and the caller gets the error.
Result<examined> examine(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return examined{.exists = true, .mode = status.st_mode};
  if (errno == ENOENT) return examined{};
  return std::unexpected(pathError("lstat", path, errno));
}

// The name comes out of a decision read from disk and is joined to the private directory's path.
// Allowing nothing but digits after the prefix leaves no room for "/" or "..": "unit-7" passes,
// "unit-" and "unit-7a" do not.
bool stageName(std::string_view name) {
  constexpr std::string_view prefix = "unit-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool deviceName(std::string_view name) {
  // Cutting at the first dot covers names with several extensions: "NUL.tar.gz" gives "NUL". The
  // blanks before the dot go next, so "CON .txt" gives "CON " and then "CON".
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (xbase::EqualIgnoringCase(stem, device)) return true;
  }
  // The length test comes first because stem[3] needs four characters. It also lets "COM10"
  // through as an ordinary name, while "LPT0" passes because its digit is out of range.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return xbase::EqualIgnoringCase(stem.substr(0, 3), "COM") ||
         xbase::EqualIgnoringCase(stem.substr(0, 3), "LPT");
}

// Changes ASCII letters only, whatever the locale; preflight uses the result as its key for
// finding duplicates.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The path of the file named `name` in `folder` whatever its letter case;
// the name as given when there is none yet.
Result<std::string> present(const std::string& folder, std::string_view name) {
  std::string path = folder + "/" + std::string(name);
  // An existing file keeps its spelling: "ORDERS.DBF" yields the path of "orders.dbf" when that is
  // on disk, so a move replaces that file instead of adding a second one beside it.
  Result<std::string> found = resolveFile(path);
  if (found) return *found;
  if (found.error().Is(ErrNotExist)) return path;
  return std::unexpected(found.error());
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(pathError("remove", path, errno));
  return {};
}

}  // namespace

Result<std::string> readAll(const std::string& path) {
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_RDONLY));
  std::string out;
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) return std::unexpected(pathError("stat", path, errno));
  // Read in place into room for the whole file and one byte more, which
  // finds the end in the same room; a file that grew meanwhile gets more.
  // Nothing read is filled or copied twice.
  std::size_t room = static_cast<std::size_t>(status.st_size) + 1;
  // For a file of 100 bytes the room is 101: the first read can take all 100, and the next asks
  // for the one byte left and gets 0, the end.
  ReserveLarge(out, room);
  for (std::size_t used = 0;;) {
    // Must come before the read: with no room left, read would be asked for 0 bytes and its 0
    // would pass for the end of the file. A file that grew to fill 101 bytes gets 101 + 8192 =
    // 8293.
    if (used == room) room = used + std::max<std::size_t>(used / 2, 8192);
    ssize_t n = 0;
    int error = 0;
    // The string's length is `used` at this point, so the bytes read so far are kept, and the
    // value returned by the lambda becomes the new length. A failed read counts as 0 bytes, which
    // leaves the text intact for the retry after EINTR.
    out.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = ::read(file.fd(), data + used, room - used);
      // Saved at once, because code that runs between the read and the tests below may change
      // errno.
      error = errno;
      return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("read", path, error));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  TY_TRY(file.Close());
  return out;
}

namespace {

Status mendFailure(std::string_view name, std::string_view what) {
  return std::unexpected(Errorf("{}: {} {}", ErrMaintenance, what, name));
}

}  // namespace

void (*writePoint)(std::string_view point) = noWritePoint;

Status image::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Name", Name));
  TY_TRY(json::WriteMember(out, "Before", Before));
  TY_TRY(json::WriteMember(out, "After", After));
  out.EndObject();
  return {};
}

Result<image> image::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  image out;
  TY_ASSIGN_OR_RETURN(const bool found, json::ReadObject(tree, where));
  // An image with empty fields cannot slip through: preflight wants an After of 64 characters.
  if (!found) return out;
  TY_TRY(json::ReadMember(tree, "Name", out.Name));
  TY_TRY(json::ReadMember(tree, "Before", out.Before));
  TY_TRY(json::ReadMember(tree, "After", out.After));
  return out;
}

Status decision::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Stage", Stage));
  TY_TRY(json::WriteMember(out, "Files", Files));
  out.EndObject();
  return {};
}

Result<decision> decision::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  decision out;
  TY_ASSIGN_OR_RETURN(const bool found, json::ReadObject(tree, where));
  // The empty decision returned here is refused by preflight, whose stage name check fails on
  // empty text.
  if (!found) return out;
  TY_TRY(json::ReadMember(tree, "Stage", out.Stage));
  TY_TRY(json::ReadMember(tree, "Files", out.Files));
  return out;
}

Status writeFile(const std::string& path, std::string_view bytes) {
  // O_EXCL turns an existing file or link at `path` into an error, so nothing is truncated or
  // written through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  openFile file(fd);
  Status written = writeAll(fd, bytes, path);
  // This makes the content durable but not the file's name in its folder; publish syncs the stage
  // directory afterwards for that.
  if (written && ::fsync(fd) != 0) written = std::unexpected(pathError("sync", path, errno));
  return withClose(std::move(written), file);
}

Status replaceFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                   const std::string& destination, std::string_view bytes,
                   std::string_view point) {
  TY_ASSIGN_OR_RETURN(const std::string temp, createTemp(dir, prefix, suffix));
  // The lambda gathers the failure exits after createTemp into one result, so that a single unlink
  // below covers them all.
  Status replaced = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(temp, O_WRONLY | O_TRUNC));
    Status written = writeAll(file.fd(), bytes, temp);
    if (written && ::fsync(file.fd()) != 0) {
      written = std::unexpected(pathError("sync", temp, errno));
    }
    // The file is flushed and closed before the move, so `destination` never names content that is
    // still being written.
    TY_TRY(withClose(std::move(written), file));
    if (!point.empty()) writePoint(point);
    return moveFile(temp, destination, true);
  }();
  // After a successful move the temporary name is gone. An error of the unlink is dropped so that
  // the caller sees the one that stopped the replacement.
  if (!replaced) (void)::unlink(temp.c_str());
  return replaced;
}

Status cloneFile(const std::string& source, const std::string& destination) {
  TY_ASSIGN_OR_RETURN(openFile in, openGuard(source, O_RDONLY));
  struct stat status {};
  if (::fstat(in.fd(), &status) != 0) {
    return std::unexpected(pathError("stat", source, errno));
  }
  // The mask drops the set-user-ID, set-group-ID and sticky bits. As with other files created by
  // open, the process umask applies too.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  status.st_mode & 0777);
  if (fd < 0) return std::unexpected(pathError("open", destination, errno));
  openFile out(fd);
  Status copied;
  char buffer[65536];
  // Ends at the end of the source or at the first failed read or write, which `copied` then
  // carries to the caller. After a failure the part written so far stays at `destination`.
  while (copied) {
    ssize_t n = ::read(in.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = std::unexpected(pathError("read", source, errno));
    } else if (n == 0) {
      break;
    } else {
      copied = writeAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)), destination);
    }
  }
  return withClose(std::move(copied), out);
}

Result<std::string> digest(const std::string& path, bool flush) {
  TY_ASSIGN_OR_RETURN(examined found, examine(path));
  // Empty text stands for "no file" here as in image::Before, so the two compare directly. An
  // existing file of zero bytes cannot be confused with it, since that has a digest of 64
  // characters.
  if (!found.exists) return std::string();
  if (!S_ISREG(found.mode)) {
    return std::unexpected(Errorf("{}: {} is not a regular file", ErrSchema, path));
  }
  TY_ASSIGN_OR_RETURN(openFile file, openDigest(path, flush));
  if (flush && ::fsync(file.fd()) != 0) {
    return std::unexpected(pathError("sync", path, errno));
  }
  // The context is owned by the pointer, so the early returns below free it as well.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (hash == nullptr || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error::New("sha256: cannot start"));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("read", path, errno));
    if (n == 0) break;
    EVP_DigestUpdate(hash.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(hash.get(), sum, &size);
  TY_TRY(file.Close());
  std::string out;
  // Two digits for each byte keep the leading zero: 10 gives "0a". The 32 bytes of SHA-256 thus
  // always make the 64 characters that preflight expects.
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

bool validAsset(std::string_view name) {
  if (name.empty() || name.front() == '.' || name == "..") return false;
  // The length 4 is given because the last character of the set is a NUL, at which a view made
  // from the literal alone would stop.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !deviceName(name);
}

Result<std::string> target(const workspace& ws, std::string_view name) {
  // Tested before the assets, so a listed asset with one of these names still resolves to the
  // private directory.
  if (name == kState || name == kLogFile || name == kEventsFile || isResultName(name)) {
    return ws.privateDir + "/" + std::string(name);
  }
  if (validAsset(name)) {
    // A well-formed name is not enough: it must equal a listed asset, letter case included. An
    // unlisted one can still pass below as a table file.
    for (const std::string& asset : ws.assets) {
      if (asset == name) return present(ws.root, name);
    }
  }
  // The last dot counts, so the stem of "A.B.DBF" is "A.B". The extension must be upper case in
  // the decision, although the file found on disk may be spelled otherwise: "orders.dbf" is
  // refused as a name yet found for "ORDERS.DBF".
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot);
    if ((extension == ".DBF" || extension == ".CDX") && isIdentifier(name.substr(0, dot))) {
      return present(ws.root, name);
    }
  }
  return std::unexpected(Errorf("{}: {} is not a workspace file", ErrSchema, Quote(name)));
}

Status preflight(const workspace& ws, const decision& d) {
  // The order of the tests matters, as back() needs a list that is not empty. With state.json
  // last, a crash during the install leaves the old state in place until all the other files have
  // been replaced.
  if (!stageName(d.Stage) || d.Files.empty() || d.Files.back().Name != kState) {
    return std::unexpected(Errorf("{}: malformed pending unit", ErrSchema));
  }
  std::string stage = ws.privateDir + "/" + d.Stage;
  TY_ASSIGN_OR_RETURN(examined found, examine(stage));
  if (!found.exists || !S_ISDIR(found.mode)) {
    return std::unexpected(Errorf("{}: stage {} is not a directory", ErrSchema, d.Stage));
  }
  std::set<std::string> seen;
  for (const image& file : d.Files) {
    TY_ASSIGN_OR_RETURN(std::string path, target(ws, file.Name));
    // Names are compared in upper case because present ignores case: "ORDERS.CDX" and "orders.CDX"
    // would lead to the same file, and the second move would undo the first.
    if (!seen.insert(upper(file.Name)).second || file.After.size() != 64) {
      return std::unexpected(Errorf("{}: bad image {}", ErrSchema, file.Name));
    }
    TY_ASSIGN_OR_RETURN(std::string now, digest(path, false));
    // Already installed by an earlier run. Its copy was moved away by that, so the copy must not
    // be asked for.
    if (now == file.After) continue;
    // A target at neither digest was changed by someone else, and installing would destroy that
    // change.
    if (now != file.Before) return mendFailure(file.Name, "changed outside the pending unit");
    TY_ASSIGN_OR_RETURN(std::string copy, digest(stage + "/" + file.Name, false));
    if (copy != file.After) return mendFailure(file.Name, "missing or damaged image");
  }
  return {};
}

Status install(const workspace& ws, const decision& d, guardMap* guards) {
  std::string stage = ws.privateDir + "/" + d.Stage;
  for (const image& file : d.Files) {
    TY_ASSIGN_OR_RETURN(std::string path, target(ws, file.Name));
    TY_ASSIGN_OR_RETURN(std::string now, digest(path, false));
    // This is what makes a second run possible: after a crash with two of three files moved, only
    // the third is moved now.
    if (now == file.After) continue;
    // preflight made the same test, but the digest is taken afresh here, so a change since then is
    // caught before it is overwritten.
    if (now != file.Before) {
      return std::unexpected(
          Errorf("{}: {} changed outside the pending unit", ErrMaintenance, file.Name));
    }
    if (guards != nullptr) {
      if (auto held = guards->find(path); held != guards->end()) {
        // The handle leaves the map before it is closed, so the map keeps no entry for it even
        // when Close fails. The lookup works only if the key is spelled as target spells the path.
        std::unique_ptr<xbase::GuardHandle> guard = std::move(held->second);
        guards->erase(held);
        TY_TRY(guard->Close());
      }
    }
    TY_TRY(moveFile(stage + "/" + file.Name, path, true));
    writePoint("install:moved");
  }
  // Removed only when every target is at After; until then its presence makes the next writable
  // open resume. The removal is synced before the stage is cleared, or a crash could bring back a
  // decision whose stage is gone, which preflight refuses.
  TY_TRY(removeFile(ws.privateDir + "/" + std::string(kPending)));
  TY_TRY(syncPath(ws.privateDir));
  writePoint("install:removed");
  // The unit is complete by now, so failures to tidy up are ignored. The last remove deletes the
  // stage only if it is empty, and other files in it keep it there.
  std::error_code ignored;
  for (const image& file : d.Files) std::filesystem::remove(stage + "/" + file.Name, ignored);
  std::filesystem::remove(stage + "/" + std::string(kPending), ignored);
  std::filesystem::remove(stage, ignored);
  return {};
}

published publish(const workspace& ws, const std::string& stage, std::vector<image> images,
                  guardMap* guards) {
  auto failed = [](Error err) {
    return published{.decided = false, .status = std::unexpected(err)};
  };
  // After is taken from the staged copy itself and overwrites whatever the caller put there.
  // Flushing first means the digest describes content that a crash after the commit cannot lose.
  for (image& file : images) {
    std::string copy = stage + "/" + file.Name;
    Result<std::string> sum = digest(copy, true);
    if (!sum) return failed(sum.error());
    // digest reports a missing file as empty text and not as an error, so it has to be caught
    // here.
    if (sum->empty()) return failed(Errorf("{}: staged copy {} is missing", ErrSchema, file.Name));
    file.After = std::move(*sum);
  }
  writePoint("publish:flushed");
  decision d{.Stage = std::filesystem::path(stage).filename().string(), .Files = std::move(images)};
  json::Writer out;
  if (Status encoded = d.WriteJSON(out); !encoded) return failed(encoded.error());
  std::string staged = stage + "/" + std::string(kPending);
  if (Status written = writeFile(staged, out.text()); !written) return failed(written.error());
  // The copies' names must be on disk before the commit point, or a crash
  // after it could find the decision without its copies.
  if (Status synced = syncPath(stage); !synced) return failed(synced.error());
  writePoint("publish:written");
  // Confirms that the Before digests, which the caller took earlier, still hold. It is the last
  // full check at which refusing leaves the targets unchanged.
  if (Status checked = preflight(ws, d); !checked) return failed(checked.error());
  std::string pending = ws.privateDir + "/" + std::string(kPending);
  Result<examined> found = examine(pending);
  // When the path cannot be examined, a decision is assumed to be there, as in decisionPending.
  if (!found || found->exists) {
    return failed(Errorf("{}: another unit is pending", ErrMaintenance));
  }
  if (Status moved = moveFile(staged, pending, false); !moved) return failed(moved.error());
  writePoint("publish:committed");
  // decided is true whatever install returns: the decision is on disk, and recover goes on from
  // it.
  return published{.decided = true, .status = install(ws, d, guards)};
}

Status recover(const workspace& ws) {
  std::string pending = ws.privateDir + "/" + std::string(kPending);
  TY_ASSIGN_OR_RETURN(examined found, examine(pending));
  if (!found.exists) return {};
  if (!S_ISREG(found.mode)) {
    return std::unexpected(Errorf("{}: {} is not a regular file", ErrSchema, pending));
  }
  TY_ASSIGN_OR_RETURN(std::string text, readAll(pending));
  TY_ASSIGN_OR_RETURN(decision d, json::FromText<decision>(text));
  // Checks all the files before the first one is moved. A refusal leaves "pending.json" in place,
  // so later opens meet it again.
  TY_TRY(preflight(ws, d));
  writePoint("recover:checked");
  // No guards are passed, as openMode gets here before the tables are bound.
  return install(ws, d, nullptr);
}

bool decisionPending(const std::string& dir) {
  Result<examined> found = examine(dir + "/" + std::string(kPending));
  return !found || found->exists;
}

Result<std::unique_ptr<workspace>> openMode(const std::string& dir, bool shared,
                                            std::vector<std::string> assets, const Timer& timer) {
  std::error_code failed;
  std::filesystem::path root = std::filesystem::absolute(dir, failed);
  if (failed) return std::unexpected(Error::New(fmt::format("abs {}: {}", dir, failed.message())));
  auto ws = std::make_unique<workspace>();
  ws->root = root.lexically_normal().string();
  // Normalizing keeps a slash at the end: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The size
  // test preserves the root folder "/".
  if (ws->root.size() > 1 && ws->root.back() == '/') ws->root.pop_back();
  ws->privateDir = ws->root + "/.tessaly";
  ws->assets = std::move(assets);
  // Only the address is kept, so the timer must outlive the workspace.
  ws->timer = &timer;
  // An existing entry is accepted here whatever its kind; the check below then insists on a real
  // directory, not a link.
  if (::mkdir(ws->privateDir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(pathError("mkdir", ws->privateDir, errno));
  }
  TY_ASSIGN_OR_RETURN(examined found, examine(ws->privateDir));
  if (!S_ISDIR(found.mode) || (!shared && !privateDirectory(ws->privateDir))) {
    return std::unexpected(Error::New("zarerid: expected a private .tessaly directory"));
  }
  ws->shared = shared;
  Result<openFile> lock = shared ? sharedWorkspace(ws->privateDir) : lockWorkspace(ws->privateDir);
  // ErrMaintenance is joined in so that callers can test for it with Is, with the lock's own error
  // kept beside it.
  if (!lock) return std::unexpected(Join({Error(ErrMaintenance), lock.error()}).error());
  ws->lock = std::move(*lock);
  if (shared) {
    if (Status admitted = ws->admit(); !admitted) {
      (void)ws->close();
      return std::unexpected(admitted.error());
    }
  }
  // Runs under the lock and, when shared, after admission, since it may move files over the
  // tables.
  Status ready = recover(*ws);
  if (ready) {
    // A marker with a rollback journal is settled once the tables are
    // bound; one without cannot be.
    Result<examined> marker = examine(markerPath(ws->privateDir));
    // A marker that cannot be examined is treated as a partial write, because its absence is not
    // proven.
    if (!marker) {
      ready = std::unexpected(Join({partialWrite(), marker.error()}).error());
    } else if (marker->exists && !present(journalPath(ws->privateDir))) {
      ready = std::unexpected(partialWrite());
    }
  }
  // Called whether or not the recovery succeeded, and before the close that follows a failure.
  if (shared) ws->leave();
  if (!ready) {
    (void)ws->close();
    return std::unexpected(ready.error());
  }
  return ws;
}

}  // namespace tessaly::store::zarerid
