#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using testing::LiveHost;
namespace http = tessaly::web::http;

// The whole body is compared, so the order of the members and the closing line feed that
// answerJSON adds count as well.
constexpr std::string_view kSignInFirst = "{\"code\":\"session_expired\",\"error\":\"Sign in first\"}\n";

// What a row of the route tables expects of an answer; an empty text is
// not checked, "-" means the header must be absent.
struct expected {
  // The status has no "not checked" form: each row must state it.
  int status;
  std::string type, cache, nosniff, body;
  // Last and defaulted, so that a row of five values asks for the exact body.
  bool contains = false;  // the body need only contain `body`
};

void check(const http::ClientResponse& got, const expected& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.status, want.status);
  const auto header = [&](std::string_view name, const std::string& value) {
    // For "-" the header must read as empty text, which is how Get answers for a header that was
    // not sent.
    if (value.empty()) return;
    EXPECT_EQ(got.headers.Get(name), value == "-" ? "" : value) << name;
  };
  header("Content-Type", want.type);
  header("Cache-Control", want.cache);
  header("X-Content-Type-Options", want.nosniff);
  if (want.contains) {
    EXPECT_NE(got.body.find(want.body), std::string::npos) << got.body;
  } else if (!want.body.empty()) {
    EXPECT_EQ(got.body, want.body);
  }
}

// The type tells which way a refusal took: plain() sends this one, answerJSON() the one below,
// even when both bodies are JSON.
const std::string kPlain = "text/plain; charset=utf-8";
const std::string kJSON = "application/json";

TEST(ProductRoutes, AnswerEachRouteAndRefusalInTheDesktop) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  // SUPERVISOR may open the folder dialog and MARY may not, so the rows can tell a refusal for
  // rights from one for a bad request.
  const std::string mary = live.SignIn("MARY", "kitten7");
  ASSERT_FALSE(supervisor.empty());
  ASSERT_FALSE(mary.empty());
  struct row {
    std::string name, method, path, cookie, body, type;
    expected want;
  };
  // The frame {"x":""} has 8 characters, so 65,529 letters make 65,537 bytes, one more than the
  // limit of 65,536. The text is valid JSON, and its size alone can be the reason for the 413.
  const std::string big = "{\"x\":\"" + std::string(65'537 - 8, 'a') + "\"}";
  ASSERT_EQ(big.size(), 65'537u);
  // The rows share one host. Where Cache-Control is "-", the answer did not come from service(),
  // which sets no-store before anything else: a DELETE of /api/me and the path //api/me both go to
  // the framework. The unconfirmed restore has the right type but lacks the X-QS-Confirm header.
  const row rows[] = {
      {"no session", "GET", "/api/me", "", "", "", {401, kJSON, "no-store", "nosniff", std::string(kSignInFirst)}},
      {"no session, preferences", "PUT", "/api/preferences/personal", "", "{}", kJSON,
       {401, kJSON, "no-store", "nosniff", std::string(kSignInFirst)}},
      {"a stale cookie", "GET", "/api/backup/preferences", "qs_session=stale", "", "",
       {401, kJSON, "no-store", "nosniff", std::string(kSignInFirst)}},
      {"sign-in page", "GET", "/", "", "", "",
       {200, "text/html; charset=utf-8", "no-store", "", "Use your QS password.", true}},
      {"the application for a signed-in user", "GET", "/", mary, "", "",
       {200, "text/html; charset=utf-8", "", "", "/assets/app.mjs", true}},
      {"product module", "GET", "/assets/application.mjs", "", "", "",
       {200, "text/javascript; charset=utf-8", "no-store", "", "administration screens", true}},
      {"sign-in module", "GET", "/assets/login.mjs", "", "", "",
       {200, "text/javascript; charset=utf-8", "no-store", "", "tessalyRequestClose", true}},
      {"a shell module, from the framework", "GET", "/assets/dom.mjs", "", "", "", {200, "", "", "", ""}},
      {"style sheet", "GET", "/style.css", "", "", "", {200, "text/css; charset=utf-8", "", "", ""}},
      {"splash", "GET", "/login-splash.png", "", "", "", {200, "image/png", "", "", "PNG", true}},
      {"charset refused", "PUT", "/api/preferences/personal", mary, "{}", "application/json; charset=utf-8",
       {415, kPlain, "no-store", "nosniff", "{\"error\":\"JSON required\"}\n"}},
      {"empty body", "POST", "/api/backup/exit-check", mary, "", kJSON,
       {400, kPlain, "no-store", "nosniff", "{\"error\":\"The request body is not valid JSON.\"}\n"}},
      {"broken body", "POST", "/api/backup/exit-check", mary, "{\"a\":", kJSON,
       {400, kPlain, "no-store", "nosniff", "{\"error\":\"The request body is not valid JSON.\"}\n"}},
      {"body past the limit", "POST", "/api/backup/exit-check", mary, big, kJSON,
       {413, kPlain, "no-store", "nosniff",
        "{\"error\":\"The request body is larger than the 65536 bytes this route takes.\"}\n"}},
      {"exit check passed on", "POST", "/api/backup/exit-check", mary, "{}", kJSON,
       {200, kJSON, "no-store", "", ""}},
      {"workspace refusal", "GET", "/api/preferences/security", mary, "", "",
       {403, kJSON, "no-store", "", "{\"error\":\"not authorized\"}\n"}},
      {"unknown company", "GET", "/api/preferences/company?kind=header&company=7", mary, "", "",
       {422, kJSON, "no-store", "", "{\"error\":\"invalid record\"}\n"}},
      {"no run to follow", "GET", "/api/maintenance/progress", mary, "", "",
       {404, kPlain, "no-store", "nosniff", "404 page not found\n"}},
      {"the chooser for a supervisor", "POST", "/api/backup/folder", supervisor, "{}", kJSON,
       {200, kJSON, "no-store", "", "{\"path\":\"/chosen/folder\"}\n"}},
      {"no chooser for others", "POST", "/api/backup/folder", mary, "{}", kJSON,
       {403, kPlain, "no-store", "nosniff", "{\"error\":\"Folder selection unavailable\"}\n"}},
      {"a product path with another method", "DELETE", "/api/me", mary, "", "", {405, "", "-", "", ""}},
      {"HEAD of a product GET route", "HEAD", "/api/me", mary, "", "", {200, kJSON, "no-store", "", ""}},
      {"an unclean path is the framework's", "GET", "//api/me", mary, "", "", {404, "", "-", "", ""}},
      {"maintenance refused for rights", "POST", "/api/maintenance", mary,
       R"({"confirmed":true,"indexes":true})", kJSON,
       {403, kJSON, "no-store", "", "{\"error\":\"not authorized\"}\n"}},
      {"an unconfirmed restore", "POST", "/api/restore/apply", mary, "", "application/zip",
       {422, kJSON, "no-store", "", "{\"error\":\"confirm the restore first\"}\n"}},
  };
  for (const row& r : rows) {
    http::ClientRequest request{.method = r.method, .target = r.path, .body = r.body};
    // An empty cookie or type sets no header at all, which is not the same as sending an empty
    // one.
    if (!r.cookie.empty()) request.headers.Set("Cookie", r.cookie);
    if (!r.type.empty()) request.headers.Set("Content-Type", r.type);
    check(live.Do(request), r.want, r.name);
  }
  // MARY's request must be refused before the dialog is called; a count of 2 would mean that the
  // rights were checked too late.
  EXPECT_EQ(live.chooser().latch.calls(), 1) << "only the supervisor's request opened the dialog";
}

TEST(ProductRoutes, TheProfileMergesTheWorkspaceIntoTheFrameworksInNameOrder) {
  LiveHost live(false);
  const std::string mary = live.SignIn("MARY", "kitten7");
  const http::ClientResponse got = live.Call("GET", "/api/me", mary);
  ASSERT_EQ(got.status, 200) << got.body;
  ASSERT_TRUE(got.body.ends_with("}\n"));
  // ordered_json keeps the members as they stand in the text. The ordinary json type sorts them
  // itself, and the check of the order below would then pass for an unsorted answer too.
  const auto profile = nlohmann::ordered_json::parse(got.body);
  std::vector<std::string> names;
  for (const auto& [name, value] : profile.items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << got.body;
  // A member that the merge dropped would show here; "user" and "must_change" are the two that
  // session() itself reads.
  for (const char* name : {"user", "must_change", "passkeys", "manage_users", "supervisor", "tutorial"}) {
    EXPECT_TRUE(profile.contains(name)) << name << " in " << got.body;
  }
  // service() adds this member and the storage after the merge, so they show that the product's
  // route answered and not the framework's.
  EXPECT_EQ(profile["application_module"], true);
  EXPECT_EQ(profile["storage"], "zarerid");
  EXPECT_EQ(profile["supervisor"], false);
  EXPECT_EQ(profile["server_mode"], false);
}

TEST(ProductRoutes, AUserWhoMustChangeThePasswordGetsOnlyTheProfile) {
  LiveHost live(false);
  // A password set by another user is a temporary one: the sign-in works, but the profile then
  // says "must_change".
  ASSERT_TRUE(live.runtime().SetUser(tessaly::Context::Background(), "SUPERVISOR", "MARY",
                                     "temporary pw", ""));
  // Signed in as the sign-in page does, the password not changed yet.
  const http::ClientResponse in =
      live.Call("POST", "/api/signin", "", R"({"User":"MARY","Password":"temporary pw"})");
  const std::string set = in.headers.Get("Set-Cookie");
  // Keeps the name and value and drops the attributes: "qs_session=abc; Path=/" becomes
  // "qs_session=abc". Without a header the text is empty, and the assertion below stops the test.
  const std::string mary = set.substr(0, set.find(';'));
  ASSERT_FALSE(mary.empty()) << in.body;
  const http::ClientResponse me = live.Call("GET", "/api/me", mary);
  EXPECT_EQ(me.status, 200);
  const auto profile = nlohmann::json::parse(me.body);
  EXPECT_EQ(profile["must_change"], true);
  // refuseSession() sends the framework's profile as it is, so a member that the product adds must
  // not be there.
  EXPECT_FALSE(profile.contains("application_module")) << me.body;
  check(live.Call("GET", "/api/preferences/personal", mary),
        {403, kPlain, "no-store", "nosniff", "{\"error\":\"Change your password first\"}\n"},
        "preferences");
  // The cookie is valid, yet "/" must show the sign-in page, because session() leaves the user
  // empty until the password is changed.
  check(live.Call("GET", "/", mary), {200, "", "", "", "Sign in to your workspace", true}, "page");
}

TEST(ProductRoutes, PreferencesRoundTripWithConflictsAndFieldErrors) {
  LiveHost live(false);
  const std::string mary = live.SignIn("MARY", "kitten7");
  const http::ClientResponse read = live.Call("GET", "/api/preferences/personal", mary);
  ASSERT_EQ(read.status, 200) << read.body;
  const auto mine = nlohmann::json::parse(read.body);
  // Saves under the profile first read, with a version chosen by the caller, so that one step can
  // send an old version and another the current one.
  const auto save = [&](const nlohmann::json& values, const nlohmann::json& version) {
    return live.Call("PUT", "/api/preferences/personal", mary,
                     nlohmann::json{{"profile_id", mine["profile_id"]}, {"version", version}, {"values", values}}
                         .dump());
  };
  const http::ClientResponse saved = save({{"CITY", "boston"}}, mine["version"]);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto after = nlohmann::json::parse(saved.body);
  // The store turns the city into capitals, and the answer must show the stored form and not the
  // one sent.
  EXPECT_EQ(after["values"]["CITY"], "BOSTON");
  // The answer to a save equals a fresh read, version included, so the page can go on from it
  // without reading again.
  EXPECT_EQ(nlohmann::json::parse(live.Call("GET", "/api/preferences/personal", mary).body), after);
  // The first save has moved the version on, so the one from the first read is stale and gives
  // 409.
  check(save({{"CITY", "Salem"}}, mine["version"]),
        {409, kJSON, "no-store", "", "{\"error\":\"the record changed; reload it before saving\"}\n"},
        "stale");
  // The version is current here, so the refusal can come only from the value: 3 lies below the
  // range of 6 to 99.
  check(save({{"JOB_LINES", "3"}}, after["version"]),
        {422, kJSON, "no-store", "",
         "{\"error\":\"Review the highlighted fields\",\"fields\":{\"JOB_LINES\":\"Enter a number from 6 to 99\"}}\n"},
        "invalid");
}

TEST(ProductRoutes, TheFolderChooserAnswersChosenCancelledAndFailed) {
  // A cancelled dialog is a 200 with an empty path, while a failed one is a 403, so the page can
  // tell the two apart.
  struct {
    FolderChoice::Outcome outcome;
    expected want;
  } cases[] = {
      {FolderChoice::Outcome::Chosen, {200, kJSON, "no-store", "", "{\"path\":\"/chosen/folder\"}\n"}},
      {FolderChoice::Outcome::Cancelled, {200, kJSON, "no-store", "", "{\"path\":\"\"}\n"}},
      {FolderChoice::Outcome::Failed,
       {403, kPlain, "no-store", "nosniff", "{\"error\":\"Folder selection unavailable\"}\n"}},
  };
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  for (const auto& c : cases) {
    // The answer is set before each call on the same host; only the chosen case carries a folder.
    live.chooser().answer = {.outcome = c.outcome,
                             .folder = c.outcome == FolderChoice::Outcome::Chosen ? "/chosen/folder" : ""};
    // The number of the outcome names the case in a failure's trace.
    check(live.Call("POST", "/api/backup/folder", supervisor, "{}"), c.want,
          std::to_string(static_cast<int>(c.outcome)));
  }

  // Only the student signs in to a tutorial, and is its supervisor.
  LiveHost tutorial(false, "TUTORIAL");
  // The student's name must be stored before the sign-in below, which is made under that name.
  ASSERT_TRUE(tutorial.Write([](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_TRY(tx.Insert(tessaly::Context::Background(), "SYSTEM",
                     {{"USER_NAME", tessaly::value::NewText("student").value()}}));
    return {};
  }));
  const std::string teacher = tutorial.SignIn("STUDENT", "", "a long secret");
  ASSERT_FALSE(teacher.empty());
  check(tutorial.Call("POST", "/api/backup/folder", teacher, "{}"),
        {403, kPlain, "no-store", "nosniff", "{\"error\":\"Folder selection unavailable\"}\n"}, "tutorial");
  // The refusal has to come from the profile's flags before the dialog is called.
  EXPECT_EQ(tutorial.chooser().latch.calls(), 0);
}

TEST(ProductRoutes, ServerModeRefusesAdministrationButServesTheRest) {
  LiveHost live(true);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(supervisor.empty());
  // The cache field is left unchecked: ServeHTTP gives this refusal itself, before service() could
  // set no-store.
  const expected refused{403, kPlain, "", "nosniff", "Use the desktop for workspace administration\n"};
  // Reading the progress or the preferences is refused like the changes, since administration()
  // looks at the path and not at the method.
  for (const auto& [method, path] : std::initializer_list<std::pair<const char*, const char*>>{
           {"GET", "/api/maintenance/progress"},
           {"POST", "/api/maintenance"},
           {"POST", "/api/backup/create"},
           {"POST", "/api/backup/folder"},
           {"GET", "/api/backup/preferences"},
           {"POST", "/api/restore/apply"},
           {"GET", "/api/restore/preferences"},
       }) {
    // The supervisor has a valid session and full rights on the desktop, so the refusal can come
    // only from the mode.
    check(live.Call(method, path, supervisor, "{}"), refused, path);
  }
  // Without a cookie the answer is still this 403 and not a 401, as the mode is checked before the
  // session.
  check(live.Call("POST", "/api/restore/apply", "", ""), refused, "restore without a session");
  // This is the one path below /api/backup/ that administration() lets through.
  check(live.Call("POST", "/api/backup/exit-check", supervisor, "{}"), {200, kJSON, "no-store", "", ""},
        "exit check");
  check(live.Call("GET", "/api/preferences/personal", supervisor), {200, kJSON, "no-store", "", ""},
        "preferences");
  check(live.Call("GET", "/api/me", supervisor), {200, kJSON, "no-store", "", "\"application_module\":true", true},
        "profile");
  // A row can look for one piece of text, so the profile is fetched a second time for the other
  // member.
  check(live.Call("GET", "/api/me", supervisor), {200, kJSON, "no-store", "", "\"server_mode\":true", true},
        "server mode");
}

// A record's Delete and Undelete are no workspace administration: served
// in server mode as on the desktop.
TEST(ProductRoutes, ServerModeDeletesAndUndeletesARecord) {
  using nlohmann::json;
  LiveHost live(true);
  testing::Clerk supervisor(live, "SUPERVISOR", "master");
  // The deleted record comes back held by a draft of its own.
  std::string d = supervisor.Open("CUSTOMER", json::array({"1"}));
  // The order matters: Undelete works on the draft that the answer to Delete names.
  for (const char* route : {"delete", "restore"}) {
    SCOPED_TRACE(route);
    const std::string said =
        supervisor.Post("/api/" + std::string(route) + "/" + d, json::object());
    ASSERT_TRUE(said.starts_with("200 ")) << said;
    // Post answers with the status, a space and the body, so "200 {...}" loses its first 4
    // characters before it is parsed.
    const json answer = json::parse(said.substr(4));
    // A "deleted_at" that is absent and one that is null both mean a record that is not deleted.
    const bool deleted = answer.contains("deleted_at") && !answer["deleted_at"].is_null();
    EXPECT_EQ(deleted, std::string_view(route) == "delete") << said.substr(0, 300);
    // Carries the new draft into the next round. Without a "draft" member the path would end in an
    // empty name, and the next request would fail.
    d = answer.value("draft", "");
  }
}

// A Delete or Undelete that the record's rules refuse answers a 4xx with
// the rule's reason, whether the record was so when the user opened it or
// became so meanwhile, and leaves the record as it was.
TEST(ProductRoutes, ADeleteOrUndeleteRefusedAnswersTheReason) {
  using nlohmann::json;
  namespace value = tessaly::value;
  using tessaly::record::ID;
  // Changes the stored record directly and not through the clerk's draft, as another user's save
  // would.
  const auto set = [](LiveHost& live, std::string_view entity, std::int64_t recno,
                      const tessaly::record::ValueMap& values) {
    const tessaly::Status done = live.Change(entity, ID{value::NewInteger(recno)}, values);
    EXPECT_TRUE(done) << done.error().message();
  };
  const auto deletedAt = [](LiveHost& live, std::string_view entity, std::int64_t recno) {
    const auto row = live.Stored(entity, ID{value::NewInteger(recno)});
    EXPECT_TRUE(row) << row.error().message();
    // A record that cannot be read counts as not deleted, but the check above has failed the test
    // by then.
    return row && row->DeletedAt.has_value();
  };
  // Only the start is compared, because the rest of the message varies with the time of the
  // change.
  const std::string changed = "test changed this record at ";
  // `before` is stored before the clerk opens the record and `meanwhile` after it. The same state
  // can thus give two answers: an order already posted when opened is refused with 403 and its
  // rule, while one posted after that gives 409 and names the change.
  const struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* route;
    std::string_view entity;
    std::int64_t recno;
    tessaly::record::ValueMap before, meanwhile;
    int status;
    std::string reason;  // the answer's text, or its start
  } cases[] = {
      {"a posted order", "SUPERVISOR", "master", "delete", "ORDERS", 10, {}, {}, 403,
       "Use the invoice commands in the Edit menu for a posted document."},
      {"an order holding a prepayment", "SUPERVISOR", "master", "delete", "ORDERS", 12,
       {{"BALANCE", value::NewDecimal(-500, 2).value()}}, {}, 403,
       "This job holds a prepayment. Apply or refund the receipt before deleting the job."},
      {"an order posted meanwhile", "SUPERVISOR", "master", "delete", "ORDERS", 12, {},
       {{"POSTED", value::NewBool(true)}}, 409, changed},
      {"a deleted order changed meanwhile", "SUPERVISOR", "master", "restore", "ORDERS", 12, {},
       {{"COMMENTS", value::NewText("CALLED").value()}}, 409, changed},
      {"a posted contract, for a user who may not delete invoices", "MARY", "kitten7", "delete",
       "CONTRACT", 1, {{"POSTED", value::NewBool(true)}}, {}, 403,
       "You are not authorized to delete a posted Contract."},
      {"a contract changed meanwhile", "SUPERVISOR", "master", "delete", "CONTRACT", 1, {},
       {{"COMMENTS", value::NewText("CALLED").value()}}, 409, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host, so a record changed or deleted in one does not reach the next.
    LiveHost live(true);
    if (!c.before.empty()) set(live, c.entity, c.recno, c.before);
    testing::Clerk clerk(live, c.user, c.password);
    // The draft is taken now, so it knows the changes in `before` but not those in `meanwhile`.
    std::string d = clerk.Open(std::string(c.entity), json::array({std::to_string(c.recno)}));
    const bool restoring = std::string_view(c.route) == "restore";
    // An Undelete needs a deleted record, so a Delete goes first and must succeed; its answer
    // names the draft to restore from.
    if (restoring) {
      const std::string deleted = clerk.Post("/api/delete/" + d, json::object());
      ASSERT_TRUE(deleted.starts_with("200 ")) << deleted;
      d = json::parse(deleted.substr(4)).value("draft", "");
    }
    // The draft is open and, for an Undelete, the record already deleted, so this change makes the
    // draft stale.
    if (!c.meanwhile.empty()) set(live, c.entity, c.recno, c.meanwhile);
    const std::string said = clerk.Post("/api/" + std::string(c.route) + "/" + d, json::object());
    // The space after the number makes the status match as a whole, and an unexpected answer stops
    // the test before it is parsed.
    ASSERT_TRUE(said.starts_with(std::to_string(c.status) + " ")) << said;
    EXPECT_TRUE(json::parse(said.substr(4)).value("error", "").starts_with(c.reason)) << said;
    // A refusal leaves the record as it was: after a refused Delete it is not deleted, after a
    // refused Undelete it still is. Both are what `restoring` says.
    EXPECT_EQ(deletedAt(live, c.entity, c.recno), restoring);
  }
}

TEST(ProductRoutes, ASecondRunAnswers409WhileTheFirstHoldsItsProgress) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  // The same user signs in a second time and gets another cookie, so its digest differs from that
  // of the browser that starts the run.
  const std::string other = live.SignIn("SUPERVISOR", "master");
  const std::string body = R"({"confirmed":true,"indexes":true})";
  // The first run stops inside the administration, past its progress.
  live.clock().latch.Hold();
  // The call does not return while the clock is held, so it needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return live.Call("POST", "/api/maintenance", supervisor, body); });
  // Waits until the run has reached the clock. By then it has claimed the progress record, and the
  // checks below do not depend on timing.
  live.clock().latch.WaitForCall();
  // This is the state that run() sets at its start. It has no line feed, since progress() writes
  // the state as it stands.
  const expected running{200, kJSON, "no-store", "", "{\"phase\":\"Preparing backup\"}"};
  check(live.Call("GET", "/api/maintenance/progress", supervisor), running, "running");
  check(live.Call("POST", "/api/maintenance", supervisor, body), {409, kPlain, "no-store", "nosniff", "{}\n"},
        "second run");
  check(live.Call("GET", "/api/maintenance/progress", other), {404, kPlain, "", "nosniff", "404 page not found\n"},
        "another browser");
  // The refused second run must not have cleared or replaced the first one's record.
  check(live.Call("GET", "/api/maintenance/progress", supervisor), running, "untouched");
  // The release must come before first.get(), which would otherwise wait for a run that cannot go
  // on.
  live.clock().latch.Release();
  const http::ClientResponse done = first.get();
  ASSERT_EQ(done.status, 200) << done.body;
  // The run's own folder is removed when it ends, so the archive must lie elsewhere to be found
  // here.
  EXPECT_TRUE(std::filesystem::is_regular_file(nlohmann::json::parse(done.body)["archive"].get<std::string>()));
  // The record has been cleared, so even the cookie that started the run gets the 404.
  check(live.Call("GET", "/api/maintenance/progress", supervisor), {404, kPlain, "", "", ""}, "over");
}

}  // namespace
}  // namespace quillstone::qshost
