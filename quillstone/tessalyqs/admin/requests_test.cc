/*
 * Sends admin requests as named users against a copy of a workspace and compares the JSON answers,
 * the refusals and the stored rows. A request without a body reads and one with a body saves, and
 * both give their answer as JSON text. Tests that save in sequence carry a version or context from
 * one answer into the next, so their statements depend on order: a refused save must leave that
 * token usable, and an accepted one makes it stale. Where an answer alone would not prove the
 * effect, the tests read the table or bucket directly, and a few run the natives themselves with
 * no admin request in between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quillstone/tessalyqs/admin/admin_test_util.h"
#include "quillstone/tessalyqs/admin/preferences.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "quillstone/tessalyqs/workspace/natives.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;
using testing::integer;
using testing::text;
using testing::WorkspaceCopy;

const tessaly::Context kCtx = tessaly::Context::Background();

using testing::failure;

// Wraps the admin service for the tests below. `get` and `put` hand back the unopened result, so a
// test can check a refusal, while `json` and `field` record a test failure themselves and return a
// plain value.
class RequestTest : public testing::AdministeredTest {
 public:

  // The missing body (`std::nullopt`) is what makes this a read; `part` and `code` narrow it, as
  // with "header" and "01" for a company's texts.
  tessaly::Result<std::string> get(std::string_view user, std::string_view kind,
                                   std::string_view part = "", std::string_view code = "") {
    return admin_->Request(kCtx, user, kind, part, code, std::nullopt);
  }
  // `part` and `code` stay empty for a save, so whatever selects the record, such as a company and
  // its kind, has to be inside `body`.
  tessaly::Result<std::string> put(std::string_view user, std::string_view kind,
                                   const nlohmann::json& body) {
    const std::string text = body.dump();
    return admin_->Request(kCtx, user, kind, "", "", text);
  }
  // An error is recorded without stopping the test and comes back as a JSON null. The message may
  // call `error()` because gtest evaluates the streamed part only when the expectation fails.
  nlohmann::json json(std::string_view user, std::string_view kind, std::string_view part = "",
                      std::string_view code = "") {
    auto answer = get(user, kind, part, code);
    EXPECT_TRUE(answer) << kind << ": " << answer.error().message();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }
  // Reads the row through a store transaction of its own and not through `admin_`, so it shows
  // what was really stored. If the row is missing, the expectation fails and the text is empty.
  std::string field(std::string_view entity, std::int64_t id, std::string_view name) {
    std::string out;
    EXPECT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(auto record, tx.Get(kCtx, entity, {integer(id)}));
      out = textOf(record, name);
      return {};
    }));
    return out;
  }

};

TEST_F(RequestTest, ProfileAndPersonalPreferences) {
  // Compared as raw text, so the order of the members is checked along with their values.
  EXPECT_EQ(*get("supervisor", "me"), R"({"supervisor":true,"date_picture":"@D","tutorial":false})");
  EXPECT_EQ(*get("MARY", "me"), R"({"supervisor":false,"date_picture":"@D","tutorial":false})");
  EXPECT_EQ(failure(get("NOBODY", "me")), "not authorized");
  EXPECT_EQ(failure(get("OLDTECH", "me")), "not authorized") << "a deleted row is no profile";
  EXPECT_EQ(failure(get("MARY", "preferences/unknown")), "invalid record");

  nlohmann::json mine = json("Mary", "preferences/personal");
  EXPECT_EQ(mine["profile_id"], 2);
  // The security list has this user as MARY; the answer keeps the spelling the request was made
  // with.
  EXPECT_EQ(mine["user_name"], "Mary");
  EXPECT_EQ(mine["values"]["JOB_LINES"], "12");
  EXPECT_EQ(mine["values"].size(), 22u);
  // Only two of the 22 values are sent. Both are stored in a normal form: "boston" becomes
  // "BOSTON" and "7" becomes "07".
  const nlohmann::json save = {{"profile_id", 2},
                               {"version", mine["version"]},
                               {"values", {{"CITY", "boston"}, {"DEF_COMP", "7"}}}};
  auto saved = put("Mary", "preferences/personal", save);
  ASSERT_TRUE(saved) << saved.error().message();
  const nlohmann::json after = nlohmann::json::parse(*saved);
  EXPECT_EQ(after["values"]["CITY"], "BOSTON");
  EXPECT_EQ(after["values"]["DEF_COMP"], "07");
  EXPECT_EQ(after["version"], mine["version"].get<int>() + 1);
  // The same version again is stale, and nothing changes.
  EXPECT_EQ(failure(put("Mary", "preferences/personal",
                        {{"profile_id", 2},
                         {"version", mine["version"]},
                         {"values", {{"CITY", "Salem"}}}})),
            "the record changed; reload it before saving");
  EXPECT_EQ(field("SYSTEM", 2, "CITY"), "BOSTON");
  // Uses the current version, so the refusal can only come from the value: 3 lies below the range
  // 6 to 99. The error is a `ValidationError` with its message under the field's name.
  auto refused = put("Mary", "preferences/personal",
                     {{"profile_id", 2}, {"version", after["version"]}, {"values", {{"JOB_LINES", "3"}}}});
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().As<store::ValidationError>(), nullptr);
  EXPECT_EQ(refused.error().As<store::ValidationError>()->Fields.at("JOB_LINES"),
            "Enter a number from 6 to 99");
  // A bare string is well-formed JSON, so this reaches the check that the body is an object.
  EXPECT_EQ(failure(put("Mary", "preferences/personal", nlohmann::json("not an object"))),
            "invalid record");
}

TEST_F(RequestTest, CompanyTexts) {
  nlohmann::json header = json("MARY", "preferences/company", "header", "01");
  EXPECT_EQ(header["record_id"], 1);
  EXPECT_EQ(header["values"]["COMPANY"], "SPARKLE CARPET & UPHOLSTERY CARE, INC.");
  EXPECT_FALSE(header.contains("select_company"));
  // A company code of 7 is refused here, although a DEF_COMP of 7 is accepted and saved as 07.
  EXPECT_EQ(failure(get("MARY", "preferences/company", "header", "7")), "invalid record");
  EXPECT_EQ(failure(get("MARY", "preferences/company", "letterhead", "01")), "invalid record");
  // Company 00 is a row whose company is blank; without one it is new.
  nlohmann::json none = json("MARY", "preferences/company", "footer", "");
  // An empty code reads as company "00". The record number 0 says that no row exists yet, and
  // sending 0 back in the save below inserts one.
  EXPECT_EQ(none["company_id"], "00");
  EXPECT_EQ(none["record_id"], 0);
  auto inserted = put("MARY", "preferences/company",
                      {{"kind", "footer"},
                       {"company_id", "00"},
                       {"record_id", 0},
                       {"version", 0},
                       {"values", {{"FOOTER1", "Thank you"}}}});
  ASSERT_TRUE(inserted) << inserted.error().message();
  const nlohmann::json made = nlohmann::json::parse(*inserted);
  EXPECT_EQ(made["kind"], "footer");
  EXPECT_EQ(made["values"]["FOOTER1"], "Thank you");
  EXPECT_EQ(field("COMPLOGO", made["record_id"], "COMPANY_ID"), "00");
  // Blanks the new row's COMPANY_ID directly in the table, to get the form of company 00 in which
  // the column is empty. The read that follows must still find the same record under "00".
  ASSERT_TRUE(write([&](tessaly::store::Tx& tx) {
    return tx.Update(kCtx, "COMPLOGO", {integer(made["record_id"])}, made["version"],
                     {{"COMPANY_ID", text("")}});
  }));
  EXPECT_EQ(json("MARY", "preferences/company", "footer", "00")["record_id"], made["record_id"]);
  // Record number and version are right, which leaves the field as the reason for the refusal:
  // FOOTER1 belongs to the footer, and the kind sent is header.
  EXPECT_EQ(failure(put("MARY", "preferences/company",
                        {{"kind", "header"},
                         {"company_id", "01"},
                         {"record_id", 1},
                         {"version", header["version"]},
                         {"values", {{"FOOTER1", "not a header field"}}}})),
            "invalid record");
}

TEST_F(RequestTest, GlobalCounters) {
  nlohmann::json global = json("MARY", "preferences/global");
  EXPECT_EQ(global["numbering_mode"], "shared");
  EXPECT_EQ(global["calendar"]["slots"].size(), 5u);
  ASSERT_EQ(global["counters"].size(), 7u);
  EXPECT_EQ(global["counters"][2]["name"], "ITEM NO");
  // `next` is one more than the stored VALUE: the save of 42 below leaves 41 in the row.
  EXPECT_EQ(global["counters"][2]["next"], 34);
  EXPECT_EQ(global["counters"][1]["id"], 3) << "the live ORDER NO row";
  // The context stands in for a version across all the counters: a save has to send back the one
  // it read, and it changes once a counter does.
  const std::string context = global["context"];
  EXPECT_EQ(context.size(), 64u);

  // Names one counter of the seven; a save need not list the others.
  auto counters = [](int next) {
    return nlohmann::json::array(
        {{{"name", "ITEM NO"}, {"minimum", 1}, {"maximum", 99999}, {"next", next}}});
  };
  // One label is sent where the calendar has five slots. The refusal covers the whole save,
  // counter included, so the same context is still good for the next one.
  EXPECT_EQ(failure(put("MARY", "preferences/global",
                        {{"context", context}, {"labels", {"08-10"}}, {"counters", counters(42)}})),
            "invalid record");
  auto saved = put("MARY", "preferences/global", {{"context", context}, {"counters", counters(42)}});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(field("COUNTERS", 4, "VALUE"), "41");
  const nlohmann::json fresh = nlohmann::json::parse(*saved);
  EXPECT_EQ(fresh["counters"][2]["next"], 42);
  EXPECT_NE(fresh["context"], context);
  // A context from before the change is stale.
  EXPECT_EQ(failure(put("MARY", "preferences/global", {{"context", context}, {"counters", counters(50)}})),
            "the record changed; reload it before saving");
  ASSERT_TRUE(put("MARY", "preferences/global", {{"context", fresh["context"]}, {"counters", counters(42)}}));
  EXPECT_EQ(field("COUNTERS", 4, "VALUE"), "41") << "next 42 unchanged writes VALUE 41 again";
  // Reads the context afresh so that it cannot be what fails. A next number of 0 is below the
  // minimum of 1, and the error's key joins the counter's name and the member: "ITEM NO/NEXT".
  auto out_of_range =
      put("MARY", "preferences/global",
          {{"context", json("MARY", "preferences/global")["context"]}, {"counters", counters(0)}});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().As<store::ValidationError>()->Fields.at("ITEM NO/NEXT"),
            "Out of your range");
}

TEST_F(RequestTest, SecurityRows) {
  EXPECT_EQ(failure(get("MARY", "preferences/security")), "not authorized");
  nlohmann::json users = json("SUPERVISOR", "preferences/security");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1]["values"]["USER_NAME"], "MARY");
  EXPECT_EQ(users[1]["values"].size(), 15u);

  // Builds the body of a new user: id 0 and version 0 ask for an insert. The name is set last and
  // so replaces any USER_NAME in `values`.
  auto user = [](std::string name, nlohmann::json values = nlohmann::json::object()) {
    values["USER_NAME"] = name;
    return nlohmann::json{{"id", 0}, {"version", 0}, {"values", values}};
  };
  // Each body is wrong in one way only. A taken name gives the same message as a stale version,
  // not "invalid record", because it conflicts with an existing row.
  struct Case {
    std::string name;
    nlohmann::json body;
    std::string error;
  } refusals[] = {
      {"named like MARY in another case", user("mary"), "the record changed; reload it before saving"},
      {"a leading blank", user(" BOB"), "invalid record"},
      {"a trailing blank", user("BOB "), "invalid record"},
      {"the tutorial user", user("Student"), "invalid record"},
      {"no name", user(""), "invalid record"},
      {"a field outside security", user("BOB", {{"CITY", "X"}}), "invalid record"},
      {"passwords that differ",
       [&] {
         auto body = user("BOB");
         body["initialPassword"] = "a long password";
         body["confirm"] = "another password";
         return body;
       }(),
       "invalid record"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(put("SUPERVISOR", "preferences/security", c.body)), c.error);
  }
  EXPECT_EQ(json("SUPERVISOR", "preferences/security").size(), 3u) << "nothing was added";

  // A renamed user is refused.
  nlohmann::json mary = users[1];
  // The id and version are those just read, so the changed name alone causes the refusal.
  mary["values"]["USER_NAME"] = "MARIE";
  EXPECT_EQ(failure(put("SUPERVISOR", "preferences/security", mary)), "not authorized");

  // A supervisor's level sets every right.
  auto made = put("SUPERVISOR", "preferences/security",
                  user("BOB", {{"LEVEL", "99"}, {"REGISTER", "false"}}));
  ASSERT_TRUE(made) << made.error().message();
  const nlohmann::json bob = nlohmann::json::parse(*made);
  // REGISTER was sent as "false"; level 99 overrides it.
  EXPECT_EQ(bob["values"]["REGISTER"], "true");
  EXPECT_EQ(bob["values"]["LEVEL"], "99");
  // A user made here without a password gets an entry without a hash: no
  // one signs in as BOB, nor claims the name with a blank legacy password,
  // until a supervisor sets a password.
  const auto credentials = bucket(kCredentialsBucket);
  // BOB's is the only entry, so the refused saves above left none behind. Its key is the name in
  // lower case.
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0][0].String(), "bob");
  EXPECT_EQ(credentials[0][1].String(), R"({"Hash":"","Temporary":true})");
  nlohmann::json again = bob;
  // Replaces all the values with two, leaving LEVEL out, while id and version stay those of the
  // saved row. A field that is not sent keeps its stored value.
  again["values"] = {{"USER_NAME", "BOB"}, {"DEL_REC", "false"}};
  auto kept = put("SUPERVISOR", "preferences/security", again);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(nlohmann::json::parse(*kept)["values"]["LEVEL"], "99") << "the stored level is kept";
}

TEST_F(RequestTest, SecurityPasswords) {
  // Sends the same text as password and confirmation, so a mismatch never gets in the way of what
  // is tested. An empty text stands for no password.
  auto body = [](std::string name, std::string password) {
    return nlohmann::json{{"id", 0},
                          {"version", 0},
                          {"values", {{"USER_NAME", name}}},
                          {"initialPassword", password},
                          {"confirm", password}};
  };
  // Refused before any transaction: one held here would make it wait.
  {
    // "ninechars" has 9 characters, one short of the limit, and must be refused while this write
    // transaction is still open. The rollback has to come before the next save, which needs to
    // write.
    auto held = db_->Begin(kCtx, tessaly::store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(held);
    EXPECT_EQ(failure(put("SUPERVISOR", "preferences/security", body("CAROL", "ninechars"))),
              "signin: a password needs at least 10 characters");
    (void)(*held)->Rollback();
  }
  auto made = put("SUPERVISOR", "preferences/security", body("CAROL", "first pass 1"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(nlohmann::json::parse(*made)["values"]["USER_NAME"], "CAROL");
  // The name is matched without regard to case, and a password set by a supervisor must be changed
  // after signing in.
  auto in = service_->SignIn(kCtx, "carol", "first pass 1", "a");
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_TRUE(in->session.must_change);
  // A stored credential takes the name even without a SYSTEM row.
  removeUser(nlohmann::json::parse(*made)["id"]);
  EXPECT_EQ(failure(put("SUPERVISOR", "preferences/security", body("Carol", ""))),
            "the record changed; reload it before saving");
}

// Calls `securityList` through a read native of its own. The admin request needs a live supervisor
// to ask, and the case tested here is that no live user is left.
class SecurityListTest : public RequestTest {
 public:
  void SetUp() override {
    // Assigned before the base `SetUp` runs, so the native is in place while the fixture sets
    // itself up.
    bind_ = [](tessaly::store::zarerid::Statements& out) {
      out.Reads["test.security_list"] =
          [](const tessaly::Context& ctx, tessaly::store::zarerid::Reader& reader,
             const std::vector<tessaly::value::Value>&) -> tessaly::Result<testing::Rows> {
        // Id 0 asks for the whole list; another number would ask for one record and give a
        // conflict if there were none.
        TY_ASSIGN_OR_RETURN(const std::string list, securityList(ctx, reader, 0));
        return testing::Rows{{text(list)}};
      };
    };
    RequestTest::SetUp();
  }
};

TEST_F(SecurityListTest, NoLiveUsersGiveAnEmptyList) {
  for (std::int64_t id : {1, 2, 3}) removeUser(id);
  auto list = rows("test.security_list", {});
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->at(0).at(0).String(), "[]");
}

TEST_F(RequestTest, BackupReminderAndRestoreSettings) {
  nlohmann::json prefs = json("MARY", "backup/preferences");
  // With no entry stored, the state is the zero reminder at version 0, with "default_dir" added.
  EXPECT_EQ(prefs["state"], nlohmann::json::parse(
                                R"({"full_dir":"","version":0,"ask":false,"last_full":"","last_fast":"","default_dir":""})"));
  EXPECT_EQ(prefs["workspace"], copy_.path());
  EXPECT_EQ(prefs["fast_directory"], copy_.path());
  EXPECT_EQ(prefs["directory"], copy_.File(".tessaly/backups"));

  // The first save takes the version from 0 to 1, so sending 0 again is stale and `ask` stays
  // true.
  ASSERT_TRUE(put("MARY", "backup/preferences", {{"version", 0}, {"ask", true}}));
  EXPECT_EQ(failure(put("MARY", "backup/preferences", {{"version", 0}, {"ask", false}})),
            "the record changed; reload it before saving");
  EXPECT_EQ(json("MARY", "backup/preferences")["state"]["ask"], true);
  // Version 1 is current and MARY may save `ask`, so it is the folder that needs a supervisor.
  EXPECT_EQ(failure(put("MARY", "backup/preferences", {{"version", 1}, {"full_dir", "/tmp"}})),
            "not authorized");
  // Version 0 is right here although MARY's reminder is at 1: each user's reminder counts its own
  // versions.
  EXPECT_EQ(failure(put("SUPERVISOR", "backup/preferences", {{"version", 0}, {"full_dir", "rel"}})),
            "Choose an absolute backup folder path");

  // The exit check never writes, whatever it is sent.
  auto check = admin_->Request(kCtx, "MARY", "backup/exit-check", "", "", R"({"version":1,"dont_remind":true})");
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_EQ(nlohmann::json::parse(*check)["prompt"], true);
  EXPECT_FALSE(nlohmann::json::parse(*check)["state"].contains("default_dir"));
  EXPECT_EQ(json("MARY", "backup/preferences")["state"]["version"], 1);

  // Unlike the check, the choice is written: `dont_remind` turns `ask` off and the version goes
  // from 1 to 2.
  auto choice = put("MARY", "backup/exit-choice", {{"version", 1}, {"dont_remind", true}});
  ASSERT_TRUE(choice) << choice.error().message();
  EXPECT_EQ(nlohmann::json::parse(*choice)["ask"], false);
  EXPECT_EQ(nlohmann::json::parse(*choice)["version"], 2);
  EXPECT_EQ(failure(put("MARY", "backup/create", {{"version", 2}, {"kind", "weekly"}})), "invalid record");

  // Restore settings are a supervisor's.
  EXPECT_EQ(failure(get("MARY", "restore/preferences")), "not authorized");
  EXPECT_EQ(*get("SUPERVISOR", "restore/preferences"), R"({"source":"","files":"*.DBF","default_dir":""})");
  // "choose" is tolerated when read from a stored entry but refused in a save.
  EXPECT_EQ(failure(put("SUPERVISOR", "restore/preferences", {{"source", "choose"}, {"files", "all"}})),
            "invalid record");
  EXPECT_EQ(failure(put("SUPERVISOR", "restore/preferences", {{"source", "/no/such/folder"}, {"files", "all"}})),
            "Backup folder unavailable. Connect the drive or choose another folder: /no/such/folder");
  EXPECT_EQ(failure(put("SUPERVISOR", "restore/preferences", {{"source", ""}, {"files", "some"}})),
            "invalid record");
  // Written straight to the bucket, since a save would refuse "choose". The supervisor's earlier
  // saves were all refused, so there is no personal entry and the read falls back to this one.
  ASSERT_TRUE(exec("test.annotate", {text(kRestoreBucket), text("settings"),
                                     text(R"({"source":"choose","files":"all"})")}));
  EXPECT_EQ(*get("SUPERVISOR", "restore/preferences"), R"({"source":"","files":"all","default_dir":""})")
      << "the workspace's settings, a stored choose read as empty";
  // Creates the supervisor's own entry, which from now on hides the workspace's settings.
  ASSERT_TRUE(put("SUPERVISOR", "restore/preferences", {{"source", "workspace"}, {"files", "*.DBF"}}));
  EXPECT_EQ(*get("SUPERVISOR", "restore/preferences"), R"({"source":"workspace","files":"*.DBF","default_dir":""})");
  EXPECT_EQ(json("SUPERVISOR", "backup/preferences")["state"]["default_dir"], "workspace");
  EXPECT_EQ(json("MARY", "backup/preferences")["state"]["default_dir"], "")
      << "only a supervisor's restore source";
}

TEST_F(RequestTest, MaintenanceLinesAreClampedAndASupervisors) {
  // Runs the read native directly with its five arguments: user, kind, part, code and id. The
  // answer is the bare number as text.
  auto lines = [&](std::string_view user) -> tessaly::Result<std::string> {
    TY_ASSIGN_OR_RETURN(auto found, rows(kPreferencesStatement, {text(user), text("maintenance"),
                                                               text(""), text(""), integer(0)}));
    return found.at(0).at(0).String();
  };
  EXPECT_EQ(*lines("SUPERVISOR"), "12");
  EXPECT_EQ(failure(lines("MARY")), "not authorized");
  // Puts 3 into the row directly, because a preference save refuses a number below 6. The read
  // then raises it to 6, while the 12 above was in range and came back unchanged.
  ASSERT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(auto row, tx.Get(kCtx, "SYSTEM", {integer(1)}));
    return tx.Update(kCtx, "SYSTEM", {integer(1)}, row.Version, {{"JOB_LINES", integer(3)}});
  }));
  EXPECT_EQ(*lines("SUPERVISOR"), "6");
  // Two arguments where the read takes five, then one where the save takes three.
  EXPECT_EQ(failure(rows(kPreferencesStatement, {text("SUPERVISOR"), text("me")})), "invalid record");
  EXPECT_EQ(failure(exec(kPreferencesSaveStatement, {text("SUPERVISOR")})), "invalid record");
}

}  // namespace
}  // namespace quillstone::tessalyqs
