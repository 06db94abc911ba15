/*
 * Drives the display routes with a scripted hook and checks both the answers and the server's held
 * state behind them. Each test sets the script, sends a body built by body() and reads the parsed
 * answer from command_; tests of a running entry call begin first and take revision, serial and
 * page from last_. The call log or a list filled by the script shows whether the hook ran at all,
 * which an answer alone could not prove.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/web/command_testing.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/webtest/fakes.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Text;

// Answers are compared as status, space and body in one string. This one refuses an event id
// already registered for a different display.
const std::string kOtherState = R"(409 {"error":"Display event belongs to another form state."})";

// ORDER (forms "main" of two screens and "lines") has the post-display
// hook `display_`; order A1 is held idle as `draft_`.
class PostDisplayTest : public webtest::CommandTest {
 protected:
  // The key goes in as a JSON array of texts, one for each key field. No entry is begun here, so
  // draft_ takes the idle modes until a test calls begin.
  void SetUp() override {
    CommandTest::SetUp();
    hooks_->PostDisplay = display_;
    order("A1");
    draft_ = open("ORDER", R"(["A1"])");
  }

  // A fresh event id.
  std::string event() { return fmt::format("{:032x}", ++events_); }
  // A display of `draft` on the first screen of "main" in `mode`, with
  // `change` applied to the body.
  json body(const std::string& mode, const std::function<void(json&)>& change = {}) {
    // Revision 0 is that of the freshly opened draft, and the serial is left out, which is allowed
    // while no entry runs. The change is applied last, so it can overwrite or erase what was set
    // here.
    json b{{"event", event()}, {"form", "main"}, {"page", 0}, {"mode", mode}, {"revision", 0}};
    if (change) change(b);
    return b;
  }
  std::string display(const std::string& draft, const json& b) {
    return post("/api/display/" + draft, b.dump());
  }
  // Read from the server's own held draft and not from an answer, so it also shows that a failed
  // run left the draft alone.
  std::int64_t serialOf(const std::string& draft) { return peer().Held(draft)->serial; }

  // Must stay above display_, whose initializer uses it: members are initialized in the order they
  // are declared.
  webtest::CallLog log_;
  std::shared_ptr<webtest::PostDisplayFake> display_ =
      std::make_shared<webtest::PostDisplayFake>(log_);
  std::string draft_;
  // Raised before use and padded to 32 digits, so the first event is 31 zeros and a 1, and no two
  // calls of body() in a test share an id unless it is overwritten.
  int events_ = 0;
};

// A repeat must give the very same text while the call log stays at one; equal text alone could
// also come from a second run of the same script.
TEST_F(PostDisplayTest, ABeginSentAgainReadsTheRunBackOnlyForTheSameDisplay) {
  // Builds the message from the run, so "IDLE main" proves that mode and form reached the hook.
  display_->script = [](app::DisplayRun& run) -> Result<app::DisplayResult> {
    return app::DisplayResult{.Message = run.Mode + " " + run.Form};
  };
  const json first = body("IDLE");
  const std::string answered = display(draft_, first);
  command(answered);
  EXPECT_EQ(command_["invocation"], first["event"]);
  EXPECT_EQ(command_["post_display"], true);
  EXPECT_EQ(command_["display_changed"], false);
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["result"]["message"], "IDLE main");
  EXPECT_FALSE(command_.contains("fingerprint"));
  EXPECT_EQ(serialOf(draft_), 0);
  EXPECT_EQ(display(draft_, first), answered);
  EXPECT_EQ(log_.Calls().size(), 1u);

  // Each change keeps the event id and alters one coordinate. Page 1 is a real screen of "main"
  // and FIRST a real mode, so the refusal comes from the comparison with the run and not from a
  // later check. Serial 4 differs from the 0 the run started at.
  const std::vector<std::function<void(json&)>> changes = {
      [](json& b) { b["form"] = "lines"; },
      [](json& b) { b["page"] = 1; },
      [](json& b) { b["mode"] = "FIRST"; },
      [](json& b) { b["serial"] = 4; },
  };
  for (const auto& change : changes) {
    json b = first;
    change(b);
    EXPECT_EQ(display(draft_, b), kOtherState) << b.dump();
  }
  // Same event, form, page and mode, but the file route has no parent draft while the run has
  // draft_, so it is another display.
  EXPECT_EQ(
      post("/api/display-file/ORDER",
           json{{"event", first["event"]}, {"form", "main"}, {"page", 0}, {"mode", "IDLE"}}.dump()),
      kOtherState);
  // None of the five refusals reached the hook.
  EXPECT_EQ(log_.Calls().size(), 1u);

  // Upper-case digits name an event too.
  const json upper = body("NEXT", [](json& b) { b["event"] = "ABCDEF0123456789ABCDEF0123456789"; });
  // The id comes back in the case it was sent in, not lowered.
  command(display(draft_, upper));
  EXPECT_EQ(command_["invocation"], "ABCDEF0123456789ABCDEF0123456789");
}

// Memory changed by the hook has to land in two places, the held draft and the draft inside its
// entry; if they differed, the next step of the entry would work on old memory.
TEST_F(PostDisplayTest, AChangedMemoryGoesIntoTheRunningEntry) {
  ASSERT_TRUE(begin(draft_).starts_with("200 "));
  // Both are read before the display is sent, since the run itself moves the serial on.
  const std::int64_t serial = last_["entry"]["serial"];
  const std::int64_t revision = last_["draft"]["revision"];
  display_->script = [](app::DisplayRun& run) -> Result<app::DisplayResult> {
    record::SetWorking(*run.Draft, "SEEN", Text("yes"));
    return app::DisplayResult{};
  };
  const auto at = [&](json& b) {
    b["revision"] = revision;
    b["serial"] = serial;
    b["page"] = last_["entry"]["page"];
  };
  // EDIT fits because order A1 is stored and now in entry.
  command(display(draft_, body("EDIT", at)));
  EXPECT_EQ(command_["display_changed"], true);
  EXPECT_EQ(command_["complete"], true);
  const std::shared_ptr<held> h = peer().Held(draft_);
  ASSERT_TRUE(h->entry);
  // One changing run raises the serial by exactly one.
  EXPECT_EQ(h->serial, serial + 1);
  ASSERT_TRUE(h->entry->Draft->Working);
  EXPECT_EQ(h->entry->Draft->Working->at("SEEN"), Text("yes"));
  EXPECT_EQ(h->d.Working->at("SEEN"), Text("yes"));
  // The run follows the held draft, so it is read back at its new state.
  command(get("/api/command/" + invocation()));
  EXPECT_EQ(command_["display_changed"], true);

  // A hook that leaves the memory as it was changes nothing.
  display_->script = [](app::DisplayRun&) -> Result<app::DisplayResult> {
    return app::DisplayResult{};
  };
  // The first run raised the serial, so this display sends the held draft's present revision and
  // serial in place of those at() sets; the old serial would be refused with 409.
  command(display(draft_, body("EDIT", [&](json& b) {
                    at(b);
                    b["revision"] = h->d.Revision;
                    b["serial"] = h->serial;
                  })));
  EXPECT_EQ(command_["display_changed"], false);
  // Still the value after the first run: an unchanged draft leaves the serial alone.
  EXPECT_EQ(h->serial, serial + 1);
}

// The script runs twice, once to ask and once with the answer, and notes each time what it finds
// in the draft.
TEST_F(PostDisplayTest, AQuestionIsAnsweredOnTheDraftTheHookLastChanged) {
  ASSERT_TRUE(begin(draft_).starts_with("200 "));
  std::vector<std::string> seen;
  display_->script = [&](app::DisplayRun& run) -> Result<app::DisplayResult> {
    // Looked at before the script sets the mark, so it tells what the draft held on arrival.
    const bool marked = run.Draft->Working && run.Draft->Working->contains("SEEN");
    seen.push_back(marked ? "marked" : "plain");
    if (run.Answers.empty()) {
      // Changes memory and asks in the same call, so the change has to be kept while the question
      // is still open.
      record::SetWorking(*run.Draft, "SEEN", Text("yes"));
      return app::DisplayResult{.Decision = webtest::YesNo("more")};
    }
    // The answer carries the scope set in kDisplay, by which answers of this kind of run are told
    // apart.
    EXPECT_EQ(run.Answers[0].Scope, "post_display");
    EXPECT_EQ(run.Answers[0].Revision, run.Draft->Revision);
    return app::DisplayResult{.Message = "answered"};
  };
  command(display(draft_, body("EDIT", [&](json& b) {
                    b["revision"] = last_["draft"]["revision"];
                    b["serial"] = last_["entry"]["serial"];
                    b["page"] = last_["entry"]["page"];
                  })));
  // Not complete, yet already changed: the memory is stored before anyone answers.
  EXPECT_EQ(command_["complete"], false);
  EXPECT_EQ(command_["display_changed"], true);
  ASSERT_TRUE(press("yes").starts_with("200 ")) << command_.dump();
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["result"]["message"], "answered");
  // Two times "plain" would mean that the second call was given the draft from before the first.
  EXPECT_EQ(seen, (std::vector<std::string>{"plain", "marked"}));
}

TEST_F(PostDisplayTest, AHookMayNotChangeWhichRecordIsShown) {
  display_->script = [](app::DisplayRun& run) -> Result<app::DisplayResult> {
    // Without its base the draft no longer compares equal to the one handed out, so it goes to
    // ApplyMemory, which refuses it.
    run.Draft->Base.reset();
    return app::DisplayResult{};
  };
  const std::string got = display(draft_, body("IDLE"));
  ASSERT_TRUE(got.starts_with("422 ")) << got;
  // Skips the four characters "422 " to reach the JSON.
  command_ = json::parse(got.substr(4));
  EXPECT_EQ(command_["error"], "application memory changed backing identity");
  // The failed run stays registered under its id and is read back with the general text of
  // kDisplay, while the begin itself answered with the precise error.
  command(get("/api/command/" + invocation()));
  EXPECT_EQ(command_["result"]["outcome"], "failed");
  EXPECT_EQ(command_["result"]["message"],
            "The application's post-display callback failed. Review its result before displaying "
            "the form again.");
  // The refusal came before the serial was raised.
  EXPECT_EQ(serialOf(draft_), 0);
}

// Each row spoils one thing and expects the message of the check that catches it, so the order of
// checks in beginPostDisplay matters here. The hook runs once, for the valid display at the end.
TEST_F(PostDisplayTest, TheModeAndScreenMustFitTheForm) {
  const std::string fresh = this->fresh("ORDER");
  const std::string customer = this->customer();
  const std::string adding = R"(409 {"error":"The form is not adding a record."})";
  const std::string editing = R"(409 {"error":"The form is not editing a record."})";
  const std::string screen = R"(400 {"error":"Unknown displayed form screen."})";
  const std::string coordinates =
      R"(400 {"error":"Current display coordinates and event identity are required."})";
  struct test {
    std::string name;
    std::string draft;
    json body;
    std::string want;
  };
  // These rows run with no entry. Page 2 is the first past the end, as the screens of "main" are 0
  // and 1; ADD and EDIT both fail for want of an entry.
  std::vector<test> tests = {
      {"ADD on a stored record", draft_, body("ADD"), adding},
      {"EDIT outside entry", draft_, body("EDIT"), editing},
      {"an unknown mode", draft_, body("BOGUS"), R"(400 {"error":"Unknown display mode."})"},
      {"a page past the screens", draft_, body("IDLE", [](json& b) { b["page"] = 2; }), screen},
      {"a page before the first", draft_, body("IDLE", [](json& b) { b["page"] = -1; }), screen},
      {"an unknown form", draft_, body("IDLE", [](json& b) { b["form"] = "nope"; }), screen},
      {"a short event", draft_, body("IDLE", [](json& b) { b["event"] = "abc"; }), coordinates},
      {"no revision", draft_, body("IDLE", [](json& b) { b.erase("revision"); }), coordinates},
      {"an unknown member", draft_, body("IDLE", [](json& b) { b["x"] = 1; }), coordinates},
      {"an event not hexadecimal", draft_,
       body("IDLE", [](json& b) { b["event"] = std::string(32, 'g'); }),
       R"(400 {"error":"Invalid display event identity."})"},
      {"another revision", draft_, body("IDLE", [](json& b) { b["revision"] = 3; }),
       R"(409 {"error":"The displayed form changed."})"},
      {"no hook", customer, body("IDLE"),
       R"(404 {"error":"This file has no post-display callback."})"},
  };
  for (const test& t : tests) EXPECT_EQ(display(t.draft, t.body), t.want) << t.name;

  // A new record in entry.
  last_ = json();
  // The new record has no base, so in this entry ADD is the mode that fits.
  ASSERT_TRUE(begin(fresh).starts_with("200 "));
  const auto in_entry = [&](json& b) {
    b["revision"] = last_["draft"]["revision"];
    b["serial"] = last_["entry"]["serial"];
    b["page"] = last_["entry"]["page"];
  };
  // Each body first takes the right coordinates from in_entry and then spoils at most one thing,
  // so the earlier checks pass and the one named in the row answers.
  tests = {
      {"EDIT on a new record", fresh, body("EDIT", in_entry), editing},
      {"a browse mode in entry", fresh, body("IDLE", in_entry),
       R"(409 {"error":"Use the current READ mode for its display event."})"},
      {"no serial in entry", fresh,
       body("ADD",
            [&](json& b) {
              in_entry(b);
              b.erase("serial");
            }),
       R"(400 {"error":"Current READ serial is required."})"},
      {"another screen in entry", fresh,
       body("ADD",
            [&](json& b) {
              in_entry(b);
              b["form"] = "lines";
              b["page"] = 0;
            }),
       R"(409 {"error":"The active READ has another form screen."})"},
  };
  for (const test& t : tests) EXPECT_EQ(display(t.draft, t.body), t.want) << t.name;
  // The same coordinates unspoilt are accepted, which shows that the refusals above came from the
  // spoilt part.
  EXPECT_TRUE(display(fresh, body("ADD", in_entry)).starts_with("200 "));
  EXPECT_EQ(log_.Calls().size(), 1u);
}

// A file display belongs to no draft: the hook gets the entity's name and no draft, and the client
// may send no record coordinates.
TEST_F(PostDisplayTest, AFileWithoutARecordIsShownEmpty) {
  // Keeps copies, because the run handed to the script belongs to the caller.
  std::vector<app::DisplayRun> runs;
  display_->script = [&](app::DisplayRun& run) -> Result<app::DisplayResult> {
    runs.push_back(run);
    return app::DisplayResult{};
  };
  // Takes out the revision that body() puts in, since a file display with one is refused; a change
  // can put it back.
  const auto file = [&](const std::string& entity, const std::string& mode,
                        const std::function<void(json&)>& change = {}) {
    json b = body(mode);
    b.erase("revision");
    if (change) change(b);
    return post("/api/display-file/" + entity, b.dump());
  };
  command(file("ORDER", "IDLE"));
  EXPECT_EQ(command_["complete"], true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Empty);
  EXPECT_FALSE(runs[0].Draft.has_value());
  EXPECT_EQ(runs[0].Entity, "ORDER");
  // Both modes need a running entry, which a file shown without a record does not have.
  EXPECT_EQ(file("ORDER", "ADD"), R"(409 {"error":"The form is not adding a record."})");
  EXPECT_EQ(file("ORDER", "EDIT"), R"(409 {"error":"The form is not editing a record."})");
  // Refused before the hook is looked up, which would have answered with its own message.
  EXPECT_EQ(file("CUSTOMER", "IDLE"), R"(404 {"error":"Unknown UI file."})");
  const std::string coordinates =
      R"(400 {"error":"An unpositioned file has no record coordinates."})";
  // Zero counts as sent: the server tests whether the member is there, not its value.
  EXPECT_EQ(file("ORDER", "IDLE", [](json& b) { b["serial"] = 0; }), coordinates);
  EXPECT_EQ(file("ORDER", "IDLE", [](json& b) { b["revision"] = 0; }), coordinates);
  // Only the first display ran the hook.
  EXPECT_EQ(runs.size(), 1u);
}

}  // namespace
}  // namespace tessaly::web
