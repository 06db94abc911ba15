// The product host's route table: the session probe, the product routes
// and the runs of maintenance and restore with their progress.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "quillstone/qshost/internal.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"

namespace quillstone::qshost {
namespace {

namespace http = tessaly::web::http;
namespace json = tessaly::json;
namespace fs = std::filesystem;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// These five texts are JSON but leave through plain(), so the client gets them as text/plain; the
// route tests compare the type and body of most of them exactly.
constexpr std::string_view kChangePassword = R"({"error":"Change your password first"})";
constexpr std::string_view kJSONRequired = R"({"error":"JSON required"})";
constexpr std::string_view kInvalidRequest = R"({"error":"The request body is not valid JSON."})";
constexpr std::string_view kFolderUnavailable = R"({"error":"Folder selection unavailable"})";
constexpr std::string_view kCannotList = R"({"error":"Cannot list backups"})";
constexpr std::string_view kAdministration = "Use the desktop for workspace administration";
constexpr std::string_view kNotFound = "404 page not found";

// Plain text, without a length that an earlier step may have set.
void plain(http::ResponseWriter& w, int status, std::string_view text) {
  // PlainError also replaces the application/json type that service() sets before it knows the
  // outcome.
  w.Header().Del("Content-Length");
  http::PlainError(w, status, text);
}

// A JSON answer: `text` and a line feed.
void answerJSON(http::ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

// {"error": text} and, for a validation error, its "fields".
std::string errorObject(const Error& err) {
  // A value off its range gives, for example, {"error":"Review the highlighted
  // fields","fields":{"JOB_LINES":"Enter a number from 6 to 99"}}; an error of another kind gives
  // just the "error" member.
  json::Writer out;
  out.BeginObject().Key("error").String(err.message());
  if (const auto* invalid = err.As<store::ValidationError>()) {
    out.Key("fields").BeginObject();
    for (const auto& [field, message] : invalid->Fields) out.Key(field).String(message);
    out.EndObject();
  }
  out.EndObject();
  return std::move(out).Take();
}

// A tree that cannot be written becomes "{}", so the caller still sends a JSON object.
std::string treeText(const nlohmann::json& tree) {
  json::Writer out;
  if (!json::WriteTree(out, tree)) return "{}";
  return std::move(out).Take();
}

// Adds the members of the JSON object `text` to `into`, replacing those of
// the same name; false when `text` is not an object.
bool merge(nlohmann::json& into, std::string_view text) {
  // The text is parsed and checked before the loop, so a false result leaves `into` as it was.
  // Merging {"b":3} into {"a":1,"b":2} gives {"a":1,"b":3}.
  Result<nlohmann::json> tree = json::Parse(text);
  if (!tree || !tree->is_object()) return false;
  for (auto& [name, member] : tree->items()) into[name] = std::move(member);
  return true;
}

// Whether server mode refuses the path: the workspace restore and its
// preferences, everything of maintenance, and backups but the exit check.
// A record's own restore ("/api/restore/" and its draft, the Undelete
// command) is no administration and is served in both modes.
bool administration(std::string_view path) {
  // The prefix "/api/maintenance" takes in the progress path too, and "/api/backup/" takes in
  // exit-choice, which is refused although exit-check passes.
  return path == kRestorePath || path == "/api/restore/preferences" ||
         path.starts_with("/api/maintenance") ||
         (path.starts_with("/api/backup/") && path != "/api/backup/exit-check");
}

// The digest covers the whole Cookie header, so two requests match only when they send the same
// header byte for byte. The progress record keeps this digest and not the cookie itself.
std::string cookieDigest(const http::Request& r) { return tessaly::Sha256Hex(r.headers.Get("Cookie")); }

// The names of the folders a run keeps its progress and upload in.
constexpr std::string_view kProgressPrefix = "qs-progress-";

// A folder of the system's temporary folder, removed with what it holds.
// While it lives its own lock (flock on the folder) tells a starting
// program that a running one uses it.
class progressFolder {
 public:
  // There is no exception for a failure: path() stays empty, and run() must test it before it uses
  // the folder.
  progressFolder() {
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec) return;
    // A start's sweep may take the folder between its making and its lock:
    // then the lock is held on a folder gone, and another is made.
    for (int attempt = 0; attempt < 3 && path_.empty(); ++attempt) {
      // mkdtemp writes the unique name over the six X in place. The prefix must stay the one that
      // removeProgressLeftovers() looks for, or leftovers would no longer be found.
      std::string pattern = (temporary / (std::string(kProgressPrefix) + "XXXXXX")).string();
      if (::mkdtemp(pattern.data()) == nullptr) return;
      // An flock belongs to the open file, and a child program that inherited the descriptor would
      // keep the lock after this process ends. O_CLOEXEC prevents that.
      const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        ::rmdir(pattern.c_str());
        return;
      }
      struct stat held {};
      struct stat named {};
      // This flock waits while a sweep holds the folder. If the sweep has removed it by then, the
      // lock is won on a folder without a name: stat() fails or finds another inode, and the loop
      // tries again.
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
          ::stat(pattern.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        // The descriptor stays open for the life of the object, since closing it would give up the
        // lock.
        fd_ = fd;
        path_ = pattern;
      } else {
        ::close(fd);
      }
    }
  }
  ~progressFolder() {
    // The folder goes while the lock is still held, and closing then releases the lock. The error
    // code keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would remove the same folder and close the same descriptor a second time.
  progressFolder(const progressFolder&) = delete;
  progressFolder& operator=(const progressFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  // Set together with fd_, and only once the lock is held on the folder that still bears this
  // name.
  std::string path_;
  int fd_ = -1;
};

// The handler keeps the view and not a copy, so the bytes must outlive the route table.
std::shared_ptr<const http::Handler> module(std::string_view bytes) {
  return std::make_shared<server::HandlerFunc>([bytes](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/javascript; charset=utf-8");
    w.Header().Set("Cache-Control", "no-store");
    (void)w.Write(bytes);
  });
}

std::optional<std::string_view> moduleBytes(std::string_view name) {
  // The sign-in module comes from the framework's files, the others from the product's own; an
  // unknown name gives nullopt, which the constructor turns into a 404 route.
  if (name == "login.mjs") return server::File(name);
  for (const tessaly::EmbeddedFile& file : Modules()) {
    if (file.name == name) return file.bytes;
  }
  return std::nullopt;
}

}  // namespace

// Clears what runs left behind when their program ended without running destructors. The system
// drops an flock when its process ends, so a folder whose lock can be had belongs to no living
// run. Failures are passed over, as the sweep is no condition for starting.
void removeProgressLeftovers() {
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return;
  fs::directory_iterator entries(temporary, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : entries) {
    if (!entry.path().filename().string().starts_with(kProgressPrefix)) continue;
    // With these flags a symbolic link or a plain file that bears the prefix fails to open and is
    // skipped, so the sweep does not follow it elsewhere.
    const int fd =
        ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    // Only this user's folders that no running program holds.
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // LOCK_NB skips a folder in use at once instead of waiting for its run to end. The removal
      // happens under the lock, and progressFolder's comparison of inodes relies on that.
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
    ::close(fd);
  }
}

routeTable::routeTable(const ZareridHost& host, std::shared_ptr<const http::Handler> runtime)
    : host_(host), runtime_(std::move(runtime)) {
  // The database is read once, here. Without one, admin_ stays null and request() and run() answer
  // that the workspace is not open, while the routes are still registered.
  if (tessaly::store::DB* db = host_.db_.load()) {
    signin_ = std::make_unique<tessaly::signin::Service>(*db, tessaly::SystemClock());
    admin_ = std::make_unique<tessalyqs::ZareridWorkspace>(
        db, host_.Dir,
        [service = signin_.get()](std::string_view user, std::string_view password,
                                  std::string_view rights) {
          // The callback holds a plain pointer to the service, so signin_ must be made before
          // admin_ and must live as long as admin_ can call it.
          return service->PrepareUser(user, password, rights);
        },
        tessalyqs::zareridTrialOpen, host_.Clock ? *host_.Clock : tessaly::SystemClock());
  }
  // Turns a const member function into a handler. The handler captures `this`, so the table must
  // stay at its address while requests are served.
  const auto bound = [this](void (routeTable::*method)(http::ResponseWriter&, http::Request&)
                                const) -> std::shared_ptr<const http::Handler> {
    return std::make_shared<server::HandlerFunc>(
        [this, method](http::ResponseWriter& w, http::Request& r) { (this->*method)(w, r); });
  };
  for (std::string_view name : {"application.mjs", "stationery.mjs", "login.mjs"}) {
    const std::optional<std::string_view> bytes = moduleBytes(name);
    table_.Handle("GET", std::string("/assets/") + std::string(name),
                  bytes ? module(*bytes)
                        : std::make_shared<server::HandlerFunc>(
                              [](http::ResponseWriter& w, http::Request&) {
                                plain(w, 404, kNotFound);
                              }));
  }
  server::WorkspaceServices services{.LoginHint = std::string(
      host_.Remote ? ZareridHost::kRemoteLoginHint : ZareridHost::kLoginHint)};
  // The embedded page parses, or the build is broken; a page that does not
  // leaves "/" to the framework.
  (void)services.LoginRoutes(table_, runtime_, [this](const http::Request& r) {
    // A request without a Cookie header is settled without asking the runtime. A user who still
    // has to change the password has an empty `user` and so gets the sign-in page again.
    return r.headers.Has("Cookie") && !session(r).user.empty();
  });
  // Progress does not pass through service(): it probes no session and relies on the cookie digest
  // of the run instead.
  table_.Handle("GET", kProgressPath, bound(&routeTable::progress));
  // One handler serves the whole list below, and service() tells the routes apart by the path.
  const std::shared_ptr<const http::Handler> product = bound(&routeTable::service);
  // A method and path that the table does not find go to the runtime. A new path here must begin
  // with "/api/", because service() cuts off that many characters.
  for (const auto& [method, path] : std::initializer_list<std::pair<const char*, const char*>>{
           {"POST", "/api/backup/folder"},
           {"POST", "/api/restore/apply"},
           {"GET", "/api/restore/preferences"},
           {"PUT", "/api/restore/preferences"},
           {"POST", "/api/maintenance"},
           {"GET", "/api/me"},
           {"GET", "/api/preferences/personal"},
           {"PUT", "/api/preferences/personal"},
           {"GET", "/api/preferences/company"},
           {"PUT", "/api/preferences/company"},
           {"GET", "/api/preferences/global"},
           {"PUT", "/api/preferences/global"},
           {"GET", "/api/preferences/security"},
           {"PUT", "/api/preferences/security"},
           {"GET", "/api/backup/preferences"},
           {"PUT", "/api/backup/preferences"},
           {"POST", "/api/backup/exit-choice"},
           {"POST", "/api/backup/exit-check"},
           {"POST", "/api/backup/create"},
       }) {
    table_.Handle(method, path, product);
  }
}

void routeTable::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // The server mode's refusal comes before the session probe, so even a request without a cookie
  // gets this 403 and not a 401.
  if (host_.Remote && administration(r.raw_path)) {
    plain(w, 403, kAdministration);
    return;
  }
  if (const http::Handler* h = table_.Find(r.method, r.raw_path)) {
    h->ServeHTTP(w, r);
    return;
  }
  runtime_->ServeHTTP(w, r);
}

std::optional<std::uint64_t> routeTable::StreamedBody(std::string_view method,
                                                      std::string_view path) const {
  // The upload of a restore is the one body with its own limit; service() leaves that body unread
  // for the same path.
  if (method == "POST" && path == kRestorePath) return kUploadLimit;
  return std::nullopt;
}

// Asks the runtime who is signed in by an inner GET of /api/me whose answer is recorded and not
// sent. The result has three forms: a profile with a user, a profile with an empty user, or no
// profile and a status of 401 or 503.
sessionAnswer routeTable::session(const http::Request& r) const {
  http::Request probe;
  probe.ctx = r.ctx;
  probe.method = "GET";
  probe.raw_path = "/api/me";
  probe.headers = r.headers;
  // The probe has no body. If the outer request announced 20 bytes, the copied headers would
  // announce 20 bytes that are not there.
  probe.headers.Del("Content-Length");
  probe.headers.Del("Transfer-Encoding");
  probe.peer = r.peer;
  probe.tls = r.tls;
  http::Recorder recorded;
  // The runtime is called directly. Through ServeHTTP the path would lead to service(), which
  // calls session() again without end.
  runtime_->ServeHTTP(recorded, probe);
  if (recorded.status() == 200) {
    Result<nlohmann::json> tree = json::Parse(recorded.body());
    if (tree && tree->is_object()) {
      sessionAnswer answer{.profile = std::move(*tree), .status = 200};
      const nlohmann::json& profile = *answer.profile;
      const auto user = profile.find("user");
      const auto must_change = profile.find("must_change");
      // A "must_change" that is absent or no boolean counts as false.
      const bool changing = must_change != profile.end() && must_change->is_boolean() &&
                            must_change->get<bool>();
      if (user != profile.end() && user->is_string() && !changing) {
        answer.user = user->get<std::string>();
      }
      return answer;
    }
  }
  // Anything but a clear 401 becomes 503, such as a 500 or a 200 whose body is no JSON object, so
  // that a fault is not taken for an ended session.
  return {.status = recorded.status() == 401 ? 401 : 503};
}

// Answers the refusal of a probe that found no usable session; false when
// the request may go on.
static bool refuseSession(http::ResponseWriter& w, const http::Request& r,
                          const sessionAnswer& probe) {
  if (!probe.profile) {
    answerJSON(w, probe.status,
               probe.status == 401 ? R"({"code":"session_expired","error":"Sign in first"})"
                                   : R"({"error":"Unable to check the session. Try again."})");
    return true;
  }
  if (probe.user.empty()) {
    // While the password change is pending, /api/me alone is still answered, with the framework's
    // profile as it is and nothing merged in.
    if (r.raw_path == "/api/me") {
      answerJSON(w, 200, treeText(*probe.profile));
    } else {
      plain(w, 403, kChangePassword);
    }
    return true;
  }
  return false;
}

// All four conditions must hold, and the type must match exactly. The caller cannot tell which one
// failed: each leads to the same 422.
bool routeTable::confirmed(const http::Request& r) const {
  return host_.live_.load() != nullptr && host_.reload_ &&
         r.headers.Get("X-QS-Confirm") == "restore" &&
         r.headers.Get("Content-Type") == "application/zip";
}

// On false the answer has been written and the caller must add nothing; on true only the two
// headers are set. The session is checked before the confirmation, so a signed-out user gets 401
// and not 422.
bool routeTable::admitRestore(http::ResponseWriter& w, http::Request& r) const {
  if (host_.Remote) {
    plain(w, 403, kAdministration);
    return false;
  }
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Content-Type", "application/json");
  if (refuseSession(w, r, session(r))) return false;
  if (!confirmed(r)) {
    answerJSON(w, 422, R"({"error":"confirm the restore first"})");
    return false;
  }
  return true;
}

Result<std::string> routeTable::request(const tessaly::Context& ctx, std::string_view user,
                                        std::string_view kind, std::string_view part,
                                        std::string_view code,
                                        std::optional<std::string_view> body) const {
  if (!admin_) return std::unexpected(Error::New("the workspace is not open"));
  return admin_->Request(ctx, user, kind, part, code, body);
}

void routeTable::service(http::ResponseWriter& w, http::Request& r) const {
  // Set before the first possible refusal, so that the 401 and 403 answers are kept out of caches
  // too.
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Content-Type", "application/json");
  sessionAnswer probe = session(r);
  if (refuseSession(w, r, probe)) return;

  std::optional<std::string_view> body;
  // The restore's upload is a ZIP and not JSON; run() hands the whole request to restoreZIP
  // instead.
  if (r.method != "GET" && r.method != "HEAD" && r.raw_path != kRestorePath) {
    // The comparison is exact: "application/json; charset=utf-8" is refused with 415.
    if (r.headers.Get("Content-Type") != "application/json") {
      plain(w, 415, kJSONRequired);
      return;
    }
    // With a limit of 65,536 bytes a body of 65,537 gets 413. Other read errors, an empty body and
    // broken JSON share the 400 below.
    Result<std::string_view> read = r.Body(kBodyLimit);
    if (!read && read.error().Is(http::ErrBodyTooLarge)) {
      plain(w, 413, treeText(nlohmann::json{{"error", http::TooLargeBody(kBodyLimit)}}));
      return;
    }
    if (!read || !json::Parse(*read)) {
      plain(w, 400, kInvalidRequest);
      return;
    }
    // The text is known to be JSON here but not to be an object; it goes on as text.
    body = *read;
  }

  // "/api/restore/apply" gives "restore/apply". The view points into r.raw_path, which must stay
  // unchanged while `kind` is in use.
  const std::string_view kind = std::string_view(r.raw_path).substr(std::string_view("/api/").size());
  if (kind == "backup/folder") {
    backupFolder(w, r, std::move(*probe.profile), probe.user);
    return;
  }
  if (kind == "maintenance" || kind == "restore/apply") {
    run(w, r, kind, probe.user, body.value_or(""));
    return;
  }
  // The query's "kind" is not the local `kind`. For /api/preferences/company?kind=header&company=7
  // the call gets "preferences/company", "header" and "7".
  Result<std::string> answer =
      request(r.ctx, probe.user, kind, r.Query("kind"), r.Query("company"), body);
  if (!answer) {
    // Whatever is neither forbidden nor a conflict becomes 422, from refused fields to a workspace
    // that is not open.
    const int status = answer.error().Is(store::ErrForbidden)  ? 403
                       : answer.error().Is(store::ErrConflict) ? 409
                                                               : 422;
    answerJSON(w, status, errorObject(answer.error()));
    return;
  }
  if (kind == "restore/preferences") {
    // Both GET and PUT of the restore preferences pass here, so a saved answer lists the backups
    // as a read one does.
    Result<std::string> sources = restoreSources(host_.Dir, *answer);
    if (!sources) {
      plain(w, 500, kCannotList);
      return;
    }
    w.WriteHeader(200);
    (void)w.Write(*sources);
    return;
  }
  if (kind == "me") {
    nlohmann::json profile = std::move(*probe.profile);
    if (!merge(profile, *answer)) {
      plain(w, 500, "{}");
      return;
    }
    // In server mode the shell offers no workspace administration, and
    // after Exit it says that the program has stopped.
    profile["server_mode"] = host_.Remote;
    // These members are set after the merge, so neither the framework's profile nor the
    // workspace's can replace them.
    profile["application_module"] = true;
    profile["storage"] = "zarerid";
    answerJSON(w, 200, treeText(profile));
    return;
  }
  // The workspace's text is sent as it came, without the line feed that answerJSON adds.
  w.WriteHeader(200);
  (void)w.Write(*answer);
}

void routeTable::backupFolder(http::ResponseWriter& w, const http::Request& r,
                              nlohmann::json profile, std::string_view user) const {
  const auto flag = [&](const char* name) {
    const auto found = profile.find(name);
    return found != profile.end() && found->is_boolean() && found->get<bool>();
  };
  Result<std::string> own = request(r.ctx, user, "me", "", "", std::nullopt);
  // The order of the tests matters: `own` is checked before it is read, and merge() must have run
  // before flag() looks for the workspace's members. Every refusal here comes before the dialog
  // opens.
  if (!host_.ChooseBackupFolder || !own || !merge(profile, *own) || !flag("supervisor") ||
      flag("tutorial")) {
    plain(w, 403, kFolderUnavailable);
    return;
  }
  const FolderChoice choice = host_.ChooseBackupFolder();
  // A dialog that could not be shown is no cancel: the user must learn
  // that no folder can be chosen here.
  if (choice.outcome == FolderChoice::Outcome::Failed) {
    plain(w, 403, kFolderUnavailable);
    return;
  }
  // A cancelled dialog is a success with {"path":""}.
  json::Writer out;
  out.BeginObject()
      .Key("path")
      .String(choice.outcome == FolderChoice::Outcome::Chosen ? choice.folder : "")
      .EndObject();
  answerJSON(w, 200, out.text());
}

void routeTable::run(http::ResponseWriter& w, http::Request& r, std::string_view kind,
                     std::string_view user, std::string_view body) const {
  const progressFolder folder;
  if (folder.path().empty()) {
    plain(w, 500, "{}");
    return;
  }
  const std::string file = folder.path() + "/progress.json";
  {
    // The lock covers just the claim. Held for the whole run, it would make progress() wait until
    // there was nothing left to report.
    std::lock_guard lock(progress_.mu);
    // A file name in the record means that a run is on. The second run returns before `clear`
    // exists, so it removes its own folder and leaves the first run's record alone.
    if (!progress_.file.empty()) {
      plain(w, 409, "{}");
      return;
    }
    progress_.file = file;
    progress_.session = cookieDigest(r);
    // A browser that asks before the first notice gets this state.
    progress_.state = R"({"phase":"Preparing backup"})";
  }
  // Cleared before the folder goes, whatever the outcome.
  struct idle {
    progressRecord& record;
    ~idle() {
      std::lock_guard lock(record.mu);
      // The session digest may stay, since progress() looks at the file name first.
      record.file.clear();
      record.state.clear();
    }
  } const clear{progress_};

  const tessaly::store::zarerid::notifyFunc notify = [this, &file](std::string_view phase,
                                                                   std::int64_t done,
                                                                   std::int64_t total) {
    json::Writer out;
    out.BeginObject().Key("done").Int(done).Key("phase").String(phase).Key("total").Int(total);
    out.EndObject();
    std::lock_guard lock(progress_.mu);
    std::error_code ignored;
    // progress() prefers a readable file to the state, so an older file would hide this notice.
    // Both change under one lock, and no reader sees the one without the other.
    fs::remove(file, ignored);
    progress_.state = std::move(out).Take();
  };
  std::vector<std::string> found;
  // `found` is handed to the restore alone, so maintenance leaves it empty and its answer has no
  // "found" member.
  Result<std::string> archive =
      kind == "maintenance"
          ? (admin_ ? admin_->Maintain(r.ctx, user, body, notify, file)
                    : std::unexpected(Error::New("the workspace is not open")))
          : restoreZIP(r, user, file, notify, found);
  if (!archive) {
    json::Writer out;
    out.BeginObject().Key("error").String(archive.error().message()).EndObject();
    // A conflict has no status of its own here: what is not forbidden becomes 422.
    answerJSON(w, archive.error().Is(store::ErrForbidden) ? 403 : 422, out.text());
    return;
  }
  json::Writer out;
  out.BeginObject().Key("archive").String(*archive);
  // What the restore's check of the tables found beside its refusals.
  if (!found.empty()) {
    out.Key("found").BeginArray();
    for (const std::string& line : found) out.String(line);
    out.EndArray();
  }
  out.EndObject();
  answerJSON(w, 200, out.text());
}

void routeTable::progress(http::ResponseWriter& w, http::Request& r) const {
  w.Header().Set("Cache-Control", "no-store");
  std::lock_guard lock(progress_.mu);
  // Another browser gets the same 404 as when no run is on, so it does not learn of the run.
  if (progress_.file.empty() || cookieDigest(r) != progress_.session) {
    plain(w, 404, kNotFound);
    return;
  }
  std::ifstream in(progress_.file, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // A file caught half written, such as {"phase":"Co, does not parse, and the last good state is
    // sent. A good text replaces the state and serves as the fallback for the next request.
    if (json::Parse(text.str())) progress_.state = text.str();
  }
  w.Header().Set("Content-Type", "application/json");
  (void)w.Write(progress_.state);
}

}  // namespace quillstone::qshost
