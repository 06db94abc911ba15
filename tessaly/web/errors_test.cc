/*
 * Runs one table of errors through classify and compares the status and the exact JSON of each
 * answer, then checks separately the one error that nothing explains. The time zone is fixed for
 * the whole test because the conflict answer prints a local time. A recording logger replaces the
 * default one, which shows that explained errors log nothing and that an unexplained one logs a
 * single line with the reference its answer gives.
 */
#include "tessaly/engine/errors.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "tessaly/base/log.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/store.h"
#include "tessaly/web/internal.h"

namespace tessaly::web {
namespace {

// Keeps the message texts alone. Level and attributes are dropped, so the test cannot tell at
// which level something was logged.
class Recorder : public log::Logger {
 public:
  void Log(log::Level, std::string_view message, std::span<const log::Attr>) override {
    lines.emplace_back(message);
  }
  std::vector<std::string> lines;
};

// Runs with the local time zone set for the test, restored afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The value is copied into saved_ because the setenv that follows may invalidate the pointer
    // getenv returned.
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // localtime_r is not required to read TZ again by itself, so the change is made known here and
    // once more after the restore.
    tzset();
  }
  ~ZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was not set is removed again. Setting it to an empty string would leave a
      // different environment behind.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The cases cover payloads, wrapped kinds and bare kinds. An empty body in a case means that only
// its status is compared in the loop.
TEST(ClassifyTest, MapsEveryErrorToItsAnswer) {
  const ZoneScope zone("America/New_York");
  // New York is five hours behind UTC on this date, before its summer time begins, so the conflict
  // case expects 09:07 for 14:07. The seconds are not shown.
  const Instant changed = ParseRFC3339("2024-03-05T14:07:09Z").value();
  work::Decision decision;
  decision.ID = "qs.confirm";
  decision.Question = "Sure?";
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string body;
  } cases[] = {
      {"failure", fail(418, "Teapot."), 418, R"({"error":"Teapot."})"},
      {"failure wrapped with ErrNotFound",
       Errorf("{}: {}", fail(409, "Busy frame."), store::ErrNotFound), 409,
       R"({"error":"Busy frame."})"},
      {"invalid",
       MakeError(
           engine::Invalid{{{"", -1, "NAME", "is required"}, {"ITEMS", 2, "QTY", "too big"}}}),
       422,
       R"({"error":"Please correct the highlighted fields.","problems":[{"Relation":"","Line":-1,"Field":"NAME","Message":"is required"},{"Relation":"ITEMS","Line":2,"Field":"QTY","Message":"too big"}]})"},
      {"conflict", MakeError(record::Conflict{.ChangedBy = "bob", .ChangedAt = changed}), 409,
       R"({"error":"bob changed this record at Mar 5 09:07 since you opened it. Reopen it to see the changes; your edits were not saved."})"},
      {"input with detail", Errorf("{}: no such page", engine::ErrInput), 422,
       R"({"error":"no such page"})"},
      {"bare input", engine::ErrInput, 422, R"({"error":"engine: invalid input"})"},
      {"stale", Errorf("step: {}", entry::ErrStale), 409,
       R"({"error":"The entry state changed. Use its current revision and sequence."})"},
      {"intent", Errorf("{}: save", entry::ErrIntent), 400,
       R"({"error":"entry: invalid transition: save"})"},
      {"state", engine::ErrState, 409,
       R"({"error":"This record was deleted or restored meanwhile. Reopen it."})"},
      {"guard refused", engine::MakeGuardRefused("Closed orders stay closed."), 403,
       R"({"error":"Closed orders stay closed.","guard_refused":true})"},
      {"empty guard refused", engine::MakeGuardRefused(""), 403,
       R"({"error":"This action is not available for this record.","guard_refused":true})"},
      {"guard question", engine::MakeGuardQuestion(engine::GuardQuestion(decision)), 409,
       ""},  // its question is checked below
      {"denied", Errorf("{}: view ORDER", engine::ErrDenied), 403,
       R"({"error":"You do not have the right to do that."})"},
      {"unknown", store::ErrUnknown, 404, R"({"error":"Not found."})"},
      {"not found", store::ErrNotFound, 404, R"({"error":"That record no longer exists."})"},
      {"operation reuse", store::ErrOperationReuse, 409,
       R"({"error":"This operation ID belongs to different inputs. Start a new action."})"},
      {"unique", store::ErrUnique, 409, R"({"error":"Another record already has that value."})"},
      {"too broad", store::ErrTooBroad, 422,
       R"({"error":"That search is too broad; type more of it."})"},
      {"retry", store::ErrRetry, 503, R"({"error":"The database was busy; please save again."})"},
      {"record busy", store::ErrRecordBusy, 409,
       R"({"error":"This record is in use or changed. Reopen it and try again."})"},
      {"maintenance", store::ErrMaintenance, 503,
       R"({"error":"The application is being updated; try again in a minute."})"},
  };
  // Installed before the first classify, so that a log line from any case in the table would be
  // caught.
  auto recorder = std::make_shared<Recorder>();
  const std::shared_ptr<log::Logger> previous = log::SetDefault(recorder);
  for (const Case& c : cases) {
    const failure f = classify(c.err);
    EXPECT_EQ(f.status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(f.JSON(), c.body) << c.name;
    }
  }
  // Index 11 is the guard question, counting from 0. A case inserted above it moves it, and this
  // number has to follow.
  const failure question = classify(cases[11].err);
  EXPECT_EQ(question.body.at("error"), R"("Confirm the pending action before continuing.")");
  // Only the start of the encoded decision is compared, so members written after its ID do not
  // matter here.
  EXPECT_TRUE(question.body.at("guard_question").starts_with(R"({"ID":"qs.confirm")"))
      << question.body.at("guard_question");
  EXPECT_TRUE(recorder->lines.empty());

  // Anything else is logged once with the reference the answer gives.
  const failure unexpected = classify(Error::New("disk\nweb: error 00000000: forged"));
  // Put back before the ASSERT checks below, since one that fails leaves the test at once and
  // would leave the recorder installed.
  log::SetDefault(previous);
  EXPECT_EQ(unexpected.status, 500);
  const std::string& text = unexpected.message;
  // Has to be an ASSERT: with a text shorter than ten characters, the subtraction below would wrap
  // around.
  ASSERT_TRUE(text.starts_with("The action could not be completed (reference ")) << text;
  // The text ends in eight digits followed by ")." so the reference starts ten characters from the
  // end.
  const std::string reference = text.substr(text.size() - 10, 8);
  EXPECT_EQ(text, "The action could not be completed (reference " + reference + ").");
  EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(recorder->lines.size(), 1u);
  // The error's text is logged quoted, its newline written as \n. The part after the newline
  // therefore stays inside the one line and cannot pass for an entry of its own.
  EXPECT_EQ(recorder->lines[0],
            "web: error " + reference + ": \"disk\\nweb: error 00000000: forged\"");
}

}  // namespace
}  // namespace tessaly::web
