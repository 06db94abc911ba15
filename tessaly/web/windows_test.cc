// Function windows: the declaration check, and the module and load routes
// over loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tessaly/web/internal.h"
#include "tessaly/web/notes.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using webtest::Bed;

// What one loader call was given.
struct loaderCall {
  std::string user, date, company, form, query;
  bool draft = false;
  // Stays -1 when the loader was given no draft.
  std::int64_t revision = -1;
  bool in_entry = false;
};

// A loader that records its calls and answers {"rows": N}, N counting them.
class recordingLoader {
 public:
  // The returned function keeps `this`, so the recorder must outlive every window that holds the
  // function.
  std::function<Result<std::string>(const Context&, const app::Session&, const record::Draft*, bool,
                                    std::string_view)>
  Load() {
    return [this](const Context&, const app::Session& s, const record::Draft* d, bool in_entry,
                  std::string_view query) -> Result<std::string> {
      // The loader runs on the server's side while the test reads the calls from its own thread.
      const std::lock_guard lock(mu_);
      calls_.push_back({s.Principal.user_id, s.BusinessDate.String(), s.Company, s.Form,
                        std::string(query), d != nullptr, d ? d->Revision : -1, in_entry});
      // Counted after the push and under the same lock, so the first call answers {"rows":1}.
      // Windows that share one recorder share the count.
      return R"({"rows":)" + std::to_string(calls_.size()) + "}";
    };
  }
  // Hands out a copy, so a test can go through it without the lock while further loads are
  // recorded.
  std::vector<loaderCall> Calls() const {
    const std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<loaderCall> calls_;
};

// Fills in a label, a module and a loader, so that whether the declaration passes depends on the
// arguments alone. Tests that need a missing part clear it afterwards.
FunctionWindow Window(std::string entity, std::string key, std::string shortcut = {},
                      bool standalone = false) {
  return {.Entity = std::move(entity),
          .Key = std::move(key),
          .Label = "Window",
          .Shortcut = std::move(shortcut),
          .Module = "export default {};",
          .Load = [](const Context&, const app::Session&, const record::Draft*, bool,
                     std::string_view) -> Result<std::string> { return std::string("null"); },
          .Standalone = standalone};
}

TEST(ValidateWindowsTest, RefusesTheFirstWindowThatBreaksARule) {
  dict::Dictionary d = webtest::Dictionary();
  // Gives the dictionary a second file, one without notes. The case of one key on two entities
  // needs it to pass, and the Alt+R case on CUSTOMER needs it to fail for the lack of notes and
  // not for an unknown file.
  d.files.push_back({.entity = "CUSTOMER", .title = "Customers"});
  FunctionWindow unlabelled = Window("ORDER", "F6");
  unlabelled.Label.clear();
  FunctionWindow without_loader = Window("ORDER", "F7");
  without_loader.Load = nullptr;
  // Each refused case breaks one rule, and `error` is the entity and key that end the message. In
  // the case of one key twice, F8 and the first F9 pass and the second F9 is reported, although
  // their shortcuts differ: the shortcut does not count towards a duplicate.
  const struct {
    std::string name;
    std::vector<FunctionWindow> windows;
    std::string error;  // empty: accepted
  } cases[] = {
      {"one key on two entities", {Window("ORDER", "F9"), Window("CUSTOMER", "F9")}, ""},
      {"every function key",
       {Window("ORDER", "F6"), Window("ORDER", "F7"), Window("ORDER", "F8"), Window("ORDER", "F9"),
        Window("ORDER", "F11"), Window("ORDER", "F12")},
       ""},
      {"notes reports", {Window("ORDER", "Alt+R")}, ""},
      {"one key twice on one entity",
       {Window("ORDER", "F8"), Window("ORDER", "F9", "calendar"), Window("ORDER", "F9")},
       "ORDER F9"},
      {"F10", {Window("ORDER", "F10")}, "ORDER F10"},
      {"Alt+S", {Window("ORDER", "Alt+S")}, "ORDER Alt+S"},
      {"notes reports with a shortcut", {Window("ORDER", "Alt+R", "reports")}, "ORDER Alt+R"},
      {"standalone notes reports", {Window("ORDER", "Alt+R", "", true)}, "ORDER Alt+R"},
      {"notes reports of a file without notes", {Window("CUSTOMER", "Alt+R")}, "CUSTOMER Alt+R"},
      {"entity not in the files menu", {Window("LINE", "F9")}, "LINE F9"},
      {"no label", {unlabelled}, "ORDER F6"},
      {"no loader", {without_loader}, "ORDER F7"},
  };
  for (const auto& c : cases) {
    const Status status = ValidateWindows(c.windows, d);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on an accepted status.
      EXPECT_TRUE(status) << c.name << ": " << status.error().message();
    } else {
      // ASSERT leaves the test here if the windows were accepted, since the next line reads
      // error().
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(), "invalid or duplicate function window " + c.error)
          << c.name;
    }
  }
}

// Serves three windows on ORDER whose ids follow the order of the list: 0 is the calendar, 1 the
// standalone planner and 2 the Notes reports. The targets in the tests depend on that order, and
// the three share loader_, so "rows" counts the loads of all of them.
class WindowRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FunctionWindow calendar = Window("ORDER", "F9", "calendar");
    calendar.Load = loader_.Load();
    FunctionWindow planner = Window("ORDER", "F8", "", true);
    planner.Module = "export const planner = 1;";
    planner.Load = loader_.Load();
    FunctionWindow reports = Window("ORDER", "Alt+R");
    reports.Load = loader_.Load();
    webtest::BedOptions options;
    options.options = {
        WithFunctionWindows({calendar, planner, reports}),
        WithEntrySession([](const Context&, const auth::Principal& p) -> Result<app::Session> {
          return app::Session{.Principal = p,
                              .BusinessDate = value::NewDate(2024, 3, 5).value(),
                              .Company = "ACME"};
        })};
    bed_ = Bed::Build(std::move(options)).value();
    // The transport must be running before Connect is called.
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  // A held order of "ann" at revision 3, its entry session on `form`.
  std::string holdOrder(std::string form = "main") {
    // The draft has no Base, so it stands for a new record until a test sets one.
    record::Draft d;
    d.Entity = "ORDER";
    d.Revision = 3;
    const std::string id =
        bed_->peer().hold(Context::Background(), webtest::Principal("ann"), d).value().id;
    // Held gives the registry's own object and not a copy, so the form set here is the one a later
    // load passes on.
    bed_->peer().Held(id)->session.Form = std::move(form);
    return id;
  }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }

  // Declared before bed_ so that it is destroyed after it: the windows of the server hold the
  // address of this recorder.
  recordingLoader loader_;
  std::unique_ptr<Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

TEST_F(WindowRoutesTest, ServesEachModuleUncached) {
  const auto first = client_->Get("/assets/window/0.mjs");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "export default {};");
  EXPECT_EQ(first->headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(first->headers.Get("Cache-Control"), "no-store");
  // The module needs no sign-in.
  client_->user.clear();
  EXPECT_EQ(webtest::Said(client_->Get("/assets/window/1.mjs")), "200 export const planner = 1;");
  // Three windows take the ids 0 to 2, so 3 is the first without a route.
  EXPECT_EQ(client_->Get("/assets/window/3.mjs")->status, 404);
}

TEST_F(WindowRoutesTest, OnlyAStandaloneWindowLoadsWithoutARecord) {
  // The calendar is not standalone, so its path without a draft was never registered and the
  // answer is a plain 404.
  EXPECT_EQ(client_->Post("/api/window/0", "{}")->status, 404);
  // One row shows that the refused post above did not reach the loader.
  EXPECT_EQ(post("/api/window/1", R"({"query":{"month":"2024-03"}})"), R"(200 {"rows":1})");
  const std::vector<loaderCall> calls = loader_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, "ann");
  EXPECT_EQ(calls[0].date, "2024-03-05");
  EXPECT_EQ(calls[0].company, "ACME");
  EXPECT_FALSE(calls[0].draft);
  EXPECT_FALSE(calls[0].in_entry);
  EXPECT_EQ(calls[0].query, R"({"month":"2024-03"})");

  // Denied only after a load has succeeded, so the 403 comes from the view right and not from the
  // way the request is made.
  bed_->engine.authorizer->Deny("ann", "view", "ORDER", "");
  EXPECT_EQ(post("/api/window/1", "{}"), R"(403 {"error":"File access denied."})");
}

TEST_F(WindowRoutesTest, LoadsWithTheHeldDraftAtItsRevision) {
  const std::string id = holdOrder("lines");
  // Has the same revision and user as the order, so only its entity can cause the 409 of the first
  // case.
  record::Draft customer;
  customer.Entity = "CUSTOMER";
  customer.Revision = 3;
  const std::string other =
      bed_->peer().hold(Context::Background(), webtest::Principal("ann"), customer).value().id;
  // An unknown draft answers 410, while a bad body answers 400 before the draft is looked up. The
  // last case also shows that the member name "Revision" is accepted in that spelling and that an
  // extra member does no harm.
  const struct {
    std::string target, body, said;
  } cases[] = {
      {"/api/window/0/" + other, R"({"revision":3})",
       R"(409 {"error":"Return to the current form and reopen the window."})"},
      {"/api/window/0/0123", R"({"revision":3})",
       R"(410 {"error":"This edit session expired. Reopen the record."})"},
      {"/api/window/0/" + id, "", R"(400 {"error":"Missing window request."})"},
      {"/api/window/0/" + id, "[1]", R"(400 {"error":"Missing window request."})"},
      {"/api/window/0/" + id, "{}", R"(400 {"error":"Missing window revision."})"},
      {"/api/window/0/" + id, R"({"revision":2})",
       R"(409 {"error":"Return to the current form and reopen the window."})"},
      {"/api/window/0/" + id, R"({"Revision":3,"extra":true,"query":[1,"a"]})",
       R"(200 {"rows":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.target, c.body), c.said) << c.body;
  const std::vector<loaderCall> calls = loader_.Calls();
  // Of the seven posts only the last was accepted; the six refused ones must not have called the
  // loader.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].draft);
  EXPECT_EQ(calls[0].revision, 3);
  EXPECT_EQ(calls[0].form, "lines");
  EXPECT_FALSE(calls[0].in_entry);
  EXPECT_EQ(calls[0].query, R"([1,"a"])");
}

// Drives one held draft through its entry states by writing them straight into the registry's
// object, then loads the calendar after each change.
TEST_F(WindowRoutesTest, DuringEntryOnlyAnOfferedShortcutOpensTheWindow) {
  const std::string id = holdOrder();
  const std::shared_ptr<held> h = bed_->peer().Held(id);
  const auto load = [&] { return post("/api/window/0/" + id, R"({"revision":3})"); };
  const std::string unavailable = R"(409 {"error":"Window unavailable at the current field."})";
  EXPECT_EQ(load(), R"(200 {"rows":1})");  // outside entry
  const struct {
    std::string name;
    std::vector<entry::ShortcutInfo> shortcuts;
    bool pending, done;
    std::string said;
  } cases[] = {
      {"offered", {{.Name = "other"}, {.Name = "calendar"}}, false, false, R"(200 {"rows":2})"},
      {"not offered", {{.Name = "other"}}, false, false, unavailable},
      {"waiting", {{.Name = "calendar"}}, true, false, unavailable},
      {"done", {{.Name = "calendar"}}, false, true, unavailable},
  };
  for (const auto& c : cases) {
    {
      // The server locks the same draft to answer, so the block has to end before load() posts;
      // otherwise the request would wait for this lock and the test for the request.
      const std::lock_guard lock(h->mu);
      // Each case starts from an empty state, so the Pending set by "waiting" does not carry over
      // into "done".
      h->entry = entry::State{};
      h->entry->Shortcuts = c.shortcuts;
      if (c.pending) h->entry->Pending = entry::Pending{};
      h->entry->Done = c.done;
    }
    EXPECT_EQ(load(), c.said) << c.name;
  }
  // The refused cases recorded nothing, so the last call is still the one of "offered".
  EXPECT_TRUE(loader_.Calls().back().in_entry);
  // An open child row takes the form away from the window, offered or not.
  {
    const std::lock_guard lock(h->mu);
    h->entry = entry::State{};
    // The shortcut is offered and the state is neither pending nor done, which leaves the child
    // row as the only ground for refusal.
    h->entry->Shortcuts = {{.Name = "calendar"}};
    h->line = std::make_shared<heldLine>();
    record::Draft row;
    row.Entity = "LINE";
    h->line->state.Draft = std::make_shared<const record::Draft>(row);
  }
  EXPECT_EQ(load(), R"(409 {"error":"Return to the current form and reopen the window."})");
}

TEST_F(WindowRoutesTest, NotesReportsNeedTheNotesWindowOpenOnAStoredRecord) {
  const std::string id = holdOrder();
  const std::shared_ptr<held> h = bed_->peer().Held(id);
  const auto load = [&] { return post("/api/window/2/" + id, R"({"revision":3})"); };
  const std::string closed = R"(403 {"error":"Open Notes to view reports."})";
  // Nothing has opened the Notes yet, so the right revision alone is not enough.
  EXPECT_EQ(load(), closed);

  // Puts the draft into the state of open Notes by hand, with fresh notes on each call. Base is
  // set but never cleared again, so the case of a new record has to come before the stored ones.
  const auto open = [&](std::vector<std::string> columns, bool stored) {
    const std::lock_guard lock(h->mu);
    h->notes = std::make_shared<heldNotes>();
    h->notes->h = std::make_shared<held>();
    h->notes->h->d.Entity = "ORDER";
    h->notes->columns = std::move(columns);
    h->parked = true;
    if (stored) h->d.Base = record::Record{.Entity = "ORDER"};
  };
  // All three declared columns are there, so only the missing Base can refuse this load.
  open({"NOTENO", "TEXT", "WRITER"}, false);
  EXPECT_EQ(load(), closed);  // a new record has no reports
  open({"NOTENO", "TEXT"}, true);
  EXPECT_EQ(load(), closed);  // a column the user may not see
  // With Base and all three columns in place the load passes, although the form is parked. One row
  // confirms that the three refusals before it did not reach the loader.
  open({"NOTENO", "TEXT", "WRITER"}, true);
  EXPECT_EQ(load(), R"(200 {"rows":1})");
  // The parked form refuses every other window.
  EXPECT_EQ(post("/api/window/0/" + id, R"({"revision":3})"),
            R"(409 {"error":"This form is parked in another session."})");
}

}  // namespace
}  // namespace tessaly::web
