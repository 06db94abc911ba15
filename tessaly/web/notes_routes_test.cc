// The Notes window over loopback: its status, opening over a parked form,
// rows entered on the reader through the wrapped line routes, and closing
// with and without storing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/held.h"
#include "tessaly/web/notes.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Text;

// Tests talk to one held form at a time through `last_`. The helpers take revision and serial from
// it, so a test that stepped aside must put the matching answer back before calling them again.
class NotesTest : public webtest::EntryTest {
 protected:
  std::string notes(const std::string& draft, const std::string& route, const json& body) {
    return post("/api/notes/" + draft + "/" + route, body.dump());
  }
  // Opens the window on the parent's coordinates as its status gives them;
  // a success becomes `last_`.
  std::string openNotes(const std::string& draft, json extra = json::object()) {
    // The status is asked for afresh, so this works whatever `last_` holds.
    const json status = ok(get("/api/notes/" + draft));
    extra["revision"] = status["revision"];
    extra["serial"] = status["serial"];
    // A row's revision goes along only when the parent has a row open: the route refuses one
    // without an active row, and refuses a missing one while a row is open.
    if (status["parent"].contains("line")) {
      extra["line_revision"] = status["parent"]["line"]["draft"]["revision"];
    }
    return keep(notes(draft, "open", extra));
  }
  // Closes the window open in `last_`; a success becomes `last_`.
  std::string closeNotes(const std::string& draft, bool save) {
    // Both coordinates must be the window's own, so `last_` has to hold an answer of the window
    // here, not one of the parent form.
    return keep(notes(draft, "close",
                      {{"revision", last_["draft"]["revision"]},
                       {"serial", last_["entry"]["serial"]},
                       {"save", save}}));
  }
  // Enters `text` as note `index` (-1: a new one) on the open window in
  // `last_` and saves the row into the window.
  void enterNote(const std::string& draft, int index, const std::string& text) {
    // Points the shared row helpers at the notes routes; the last line of this method points them
    // back at the form's.
    routes_ = "/api/notes/";
    ASSERT_TRUE(row(draft, "begin", {{"relation", "ORDER_NOTES"}, {"index", index}, {"text", ""}})
                    .starts_with("200 "))
        << last_.dump();
    ASSERT_TRUE(last_.contains("line")) << last_.dump();
    // The input step below names no field and goes to the active one, so the new text lands in
    // TEXT only if the row starts there.
    ASSERT_EQ(last_["line"]["entry"]["active"], "TEXT");
    ASSERT_TRUE(rowStep(draft, {{"action", "input"}, {"text", text}}).starts_with("200 "))
        << last_.dump();
    // Steps forward until the row puts its question. The limit of ten turns a row that never asks
    // into a failed answer below instead of an endless loop.
    for (int i = 0; i < 10 && !last_["line"]["entry"].contains("question"); ++i) {
      ASSERT_TRUE(rowStep(draft, {{"action", "next"}}).starts_with("200 ")) << last_.dump();
    }
    ASSERT_TRUE(rowStep(draft, {{"action", "answer"},
                                {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}})
                    .starts_with("200 "))
        << last_.dump();
    // The row leaves the answer once the window has taken it. Nothing is stored by this; that is
    // up to the close.
    ASSERT_FALSE(last_.contains("line")) << last_.dump();
    routes_ = "/api/entry/";
  }
  // The texts of the notes stored for order A1.
  std::vector<std::string> stored() {
    // Reads through the engine and not the web routes, so it tells what is stored apart from what
    // a draft merely holds. A failed load fails the test and gives an empty list.
    const Result<engine::RelatedCollection> c = bed_->engine.engine->LoadRelatedCollection(
        Context::Background(), webtest::Principal("ann"), "ORDER", {Text("A1")}, "ORDER_NOTES");
    EXPECT_TRUE(c) << c.error().message();
    std::vector<std::string> texts;
    if (c) {
      for (const record::Line& l : c->Rows) texts.push_back(l.Values->at("TEXT").String());
    }
    return texts;
  }
  // The texts of the parent's notes rows in `answer`.
  static std::vector<std::string> shown(const json& answer) {
    std::vector<std::string> texts;
    const json& lines = answer["draft"]["lines"];
    // A relation that is absent and one that is null both count as no rows.
    if (!lines.contains("ORDER_NOTES") || lines["ORDER_NOTES"].is_null()) return texts;
    for (const json& l : lines["ORDER_NOTES"]) texts.push_back(l["values"]["TEXT"]);
    return texts;
  }

  // The names of the suspension hooks in the order they ran, filled by the SuspensionFake a test
  // installs.
  engine::enginetest::HookLog log_;
};

TEST_F(NotesTest, OpenRefusesWhatTheFormIsNotReadyFor) {
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  const std::string customer = open("CUSTOMER", R"(["C1"])");
  const std::string coordinates = R"(400 {"error":"Form coordinates are required."})";
  const std::string invalid = R"(400 {"error":"Invalid report reader request."})";
  // The freshly opened form stands at revision 0 and serial 0. So {1, 0} is refused as moved,
  // while {0, 0} passes that check and reaches the later ones, such as the missing record of the
  // customer form.
  const struct {
    std::string draft, body, want;
  } cases[] = {
      {d, "", invalid},
      {d, "null", coordinates},
      {d, R"({"revision":0})", coordinates},
      {d, R"({"revision":0,"serial":0,"extra":1})", invalid},
      {d, R"({"revision":"0","serial":0})", invalid},
      {d, R"({"revision":0,"serial":0} {})", R"(400 {"error":"Send one report reader request."})"},
      {d, R"({"revision":1,"serial":0})", R"(409 {"error":"The form moved or changed."})"},
      {d, R"({"revision":0,"serial":0,"line_revision":0})",
       R"(409 {"error":"There is no active row."})"},
      {customer, R"({"revision":0,"serial":0})",
       R"(409 {"error":"Choose or add a record before opening Notes."})"},
      {"0123", R"({"revision":0,"serial":0})",
       R"(410 {"error":"This edit session expired. Reopen the record."})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("/api/notes/" + c.draft + "/open", c.body), c.want) << c.body;
  }
  // Every route run on the reader wants the window open.
  for (const std::string route : {"line/begin", "line", "line/remove", "select", "dialog/select"}) {
    EXPECT_EQ(notes(d, route, json::object()), R"(409 {"error":"The Notes window is not open."})")
        << route;
  }
  // These two are fetched with GET, and they are refused just like the posted routes.
  for (const std::string& route : {"help/NOTE/TEXT?draft=" + d, std::string("dialog/help")}) {
    EXPECT_EQ(get("/api/notes/" + d + "/" + route),
              R"(409 {"error":"The Notes window is not open."})")
        << route;
  }

  // A note row open on the form itself.
  const std::shared_ptr<held> h = peer().Held(d);
  {
    // The row is planted straight into the held form, under its mutex because requests share that
    // state. The inner scope frees the mutex before the next request is sent.
    const std::lock_guard lock(h->mu);
    record::Draft note;
    note.Entity = "NOTE";
    note.Revision = 4;
    h->line = std::make_shared<heldLine>();
    h->line->relation = "ORDER_NOTES";
    h->line->state.Draft = std::make_shared<const record::Draft>(note);
  }
  // Leaving out the row's revision counts as a mismatch. Only with the planted revision, 4, does
  // the request get as far as the refusal about the open note.
  EXPECT_EQ(notes(d, "open", {{"revision", 0}, {"serial", 0}}),
            R"(409 {"error":"The row moved or changed."})");
  EXPECT_EQ(notes(d, "open", {{"revision", 0}, {"serial", 0}, {"line_revision", 4}}),
            R"(409 {"error":"Keep or cancel the current note before opening Notes."})");
  {
    const std::lock_guard lock(h->mu);
    // With the row gone, the refusal that follows can come only from the denied right.
    h->line.reset();
  }

  // Without the right to view the notes, or any of their columns.
  bed_->engine.authorizer->Deny("ann", "view", "NOTE", "NOTENO");
  // One denied column, NOTENO, is enough to refuse the whole window. The coordinates are the ones
  // that passed above.
  EXPECT_EQ(notes(d, "open", {{"revision", 0}, {"serial", 0}}),
            R"(403 {"error":"Notes are not available for this user."})");
  // None of the refused opens may leave the form parked.
  EXPECT_FALSE(peer().Held(d)->parked);
}

TEST_F(NotesTest, AnOpenWindowParksTheFormUntilItCloses) {
  hooks_->Suspension = std::make_shared<engine::enginetest::SuspensionFake>(log_);
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  // Kept to compare with the status now and with the form after the window has closed.
  const json parent = last_;
  const json status = ok(get("/api/notes/" + d));
  EXPECT_TRUE(status["available"]);
  EXPECT_EQ(status["parent"], parent);
  EXPECT_EQ(status["serial"], parent["entry"]["serial"]);

  const std::string opened = openNotes(d);
  ASSERT_TRUE(opened.starts_with("200 ")) << opened;
  EXPECT_EQ(last_["notes"], json({{"relation", "ORDER_NOTES"},
                                  {"saved", false},
                                  {"columns", {"NOTENO", "TEXT", "WRITER"}}}));
  EXPECT_EQ(last_["draft"]["draft"], d);
  EXPECT_EQ(last_["entry"]["form"], "$tessaly.notes");
  EXPECT_EQ(last_["entry"]["active"], "$lines.ORDER_NOTES");
  // While the window is open, the status route answers with the window itself and no longer with
  // the parent's status.
  EXPECT_EQ(ok(get("/api/notes/" + d)), last_);
  // Opened again on the parent's old coordinates: the same window, not a
  // second suspension.
  EXPECT_EQ(notes(d, "open", {{"revision", status["revision"]}, {"serial", status["serial"]}}),
            opened);
  EXPECT_EQ(log_.Hooks(), (std::vector<std::string>{"Suspend"}));

  // The parent's answer is put back so that the step is refused for the parking and not for the
  // window's coordinates.
  last_ = parent;
  EXPECT_EQ(act(d, {{"action", "next"}}),
            R"(409 {"error":"This form is parked in another session."})");
  // Skips the four characters of "200 " to get back to the JSON of the window.
  last_ = json::parse(opened.substr(4));
  const std::int64_t reader_serial = last_["entry"]["serial"];
  EXPECT_EQ(notes(d, "close", {{"revision", 0}, {"serial", reader_serial + 1}}),
            R"(409 {"error":"The Notes window moved or changed."})");
  // A missing revision is answered like a stale one here, with 409, where open answers 400.
  EXPECT_EQ(notes(d, "close", {{"serial", reader_serial}}),
            R"(409 {"error":"The Notes window moved or changed."})");
  ASSERT_TRUE(closeNotes(d, false).starts_with("200 "));
  EXPECT_EQ(log_.Hooks(), (std::vector<std::string>{"Suspend", "Resume"}));
  // The serial after a close lies above both the window's and the parent's earlier one, so an
  // answer kept from before the close can't pass as current.
  EXPECT_GT(last_["entry"]["serial"].get<std::int64_t>(), reader_serial);
  EXPECT_GT(last_["entry"]["serial"].get<std::int64_t>(),
            parent["entry"]["serial"].get<std::int64_t>());
  EXPECT_EQ(last_["entry"]["active"], parent["entry"]["active"]);
  EXPECT_FALSE(peer().Held(d)->parked);
  // A close repeated after a lost answer finds the form as it is.
  const json closed = last_;
  // Coordinates 0 and 0 are stale by now, but with no window open they aren't held against the
  // caller.
  EXPECT_EQ(ok(notes(d, "close", {{"revision", 0}, {"serial", 0}})), closed);
  EXPECT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
}

TEST_F(NotesTest, AnOpenRowIsSuspendedAndResumedWithTheWindow) {
  const std::string d = atRows({"BOLT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(rowStep(d, {{"action", "jump"}, {"field", "QTY"}}).starts_with("200 "));
  const json parent = last_;
  // One above the row's true revision: the form's own coordinates are right, so the row alone
  // causes the refusal.
  EXPECT_EQ(notes(d, "open",
                  {{"revision", parent["draft"]["revision"]},
                   {"serial", parent["entry"]["serial"]},
                   {"line_revision", parent["line"]["draft"]["revision"].get<int>() + 1}}),
            R"(409 {"error":"The row moved or changed."})");
  // The text still being typed in QTY travels with the open request. It comes back as the buffer
  // after the close, so an unfinished edit survives the window.
  ASSERT_TRUE(openNotes(d, {{"text", "7"}, {"edited", true}}).starts_with("200 ")) << last_.dump();
  // The parent's row must not show up as a row of the window.
  EXPECT_FALSE(last_.contains("line"));
  ASSERT_TRUE(closeNotes(d, false).starts_with("200 ")) << last_.dump();
  ASSERT_TRUE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["line"]["index"], 0);
  EXPECT_EQ(last_["line"]["entry"]["active"], "QTY");
  EXPECT_EQ(last_["line"]["entry"]["buffer"], "7");
  EXPECT_EQ(last_["line"]["draft"]["values"]["ITEM"], "BOLT");
}

TEST_F(NotesTest, ANewRecordTakesTheNotesIntoItsDraftAndStoresNothing) {
  order("A1");
  const std::string d = fresh("ORDER");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  ASSERT_TRUE(act(d, {{"action", "input"}, {"text", "A1"}}).starts_with("200 "));
  // Taken after the key was typed, so that the comparisons below count only what the window does.
  const std::int64_t revision = last_["draft"]["revision"];
  ASSERT_TRUE(openNotes(d).starts_with("200 ")) << last_.dump();
  enterNote(d, -1, "call back");
  ASSERT_TRUE(closeNotes(d, true).starts_with("200 ")) << last_.dump();
  // A saving close raises the parent's revision by one, however many steps were made inside the
  // window.
  EXPECT_EQ(last_["draft"]["revision"], revision + 1);
  EXPECT_EQ(shown(last_), std::vector<std::string>{"call back"});
  EXPECT_TRUE(stored().empty());

  // Closed without saving, added rows go nowhere.
  ASSERT_TRUE(openNotes(d).starts_with("200 "));
  enterNote(d, -1, "forget me");
  ASSERT_TRUE(closeNotes(d, false).starts_with("200 "));
  EXPECT_EQ(shown(last_), std::vector<std::string>{"call back"});
  // The discarded window left no trace: still one above the starting revision, as after the first
  // close.
  EXPECT_EQ(last_["draft"]["revision"], revision + 1);
  EXPECT_TRUE(stored().empty());
}

// Order A1 with one stored note, served with the notes command `command`,
// or with none and a form that shows the notes.
class StoredNotesTest : public NotesTest {
 protected:
  // The two setups differ in who stores the notes: with a command the close runs it, and with null
  // the command name is cleared so that the close stores the rows without one.
  void serveWith(std::shared_ptr<engine::enginetest::ScriptedCommand> command) {
    webtest::BedOptions options;
    if (command) {
      options.engine_options = {engine::WithCommands({command})};
    } else {
      options.dictionary.files[0].notes_save.clear();
      // The order's second form shows the notes too, so that its drafts
      // hold them.
      dict::Entity& order =
          *std::ranges::find(options.dictionary.entities, "ORDER", &dict::Entity::name);
      dict::Region notes;
      notes.title = "Notes";
      notes.lines = dict::Lines{};
      notes.lines->relation = "ORDER_NOTES";
      notes.lines->columns = {"NOTENO", "TEXT"};
      std::ranges::find(order.forms, "lines", &dict::Form::name)
          ->screens[0]
          .regions.push_back(std::move(notes));
    }
    // The options must be complete before this call takes them, and the records are inserted after
    // it because they belong to the bed it serves.
    serve(std::move(options));
    order("A1");
    // This note is row 0 of the window, which the tests below edit by that index.
    ASSERT_TRUE(bed_->engine.Insert(
        "NOTE", {{"ORDNO", Text("A1")}, {"NOTENO", webtest::Int(1)}, {"TEXT", Text("old")}}));
  }
};

TEST_F(StoredNotesTest, TheNotesCommandStoresAWindowOnce) {
  std::vector<work::Request> requests;
  auto command = std::make_shared<engine::enginetest::ScriptedCommand>(
      "order.notes.save",
      [&requests](const Context&, work::Unit&, const work::Request& r) -> Result<work::Result> {
        // Each request is copied, so it can be examined after the close has returned.
        requests.push_back(r);
        return work::Result{};
      });
  serveWith(command);
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(openNotes(d).starts_with("200 "));
  enterNote(d, 0, "call back");
  ASSERT_TRUE(closeNotes(d, true).starts_with("200 ")) << last_.dump();
  EXPECT_TRUE(last_["closed"]);
  EXPECT_EQ(last_["draft"]["draft"], d);
  ASSERT_EQ(requests.size(), 1u);
  const work::Request& sent = requests[0];
  EXPECT_EQ(sent.Op.Command, "order.notes.save");
  EXPECT_EQ(sent.Op.Principal, "ann");
  EXPECT_EQ(sent.Op.ID.size(), 26u);
  // The ID is 26 characters long, all from the base32 alphabet.
  EXPECT_EQ(sent.Op.ID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_EQ(sent.Entity, "ORDER");
  ASSERT_TRUE(sent.Record);
  EXPECT_EQ(sent.Record->ID, record::ID{Text("A1")});
  ASSERT_TRUE(sent.Lines.contains("ORDER_NOTES"));
  // Editing row 0 replaces the old note, so one row is sent and not two.
  ASSERT_EQ(sent.Lines.at("ORDER_NOTES")->size(), 1u);
  EXPECT_EQ(sent.Lines.at("ORDER_NOTES")->at(0).Values->at("TEXT").String(), "call back");
  const json closed = last_;
  // A repeated close gets the first answer again, even with stale coordinates, and the command
  // isn't run a second time.
  EXPECT_EQ(ok(notes(d, "close", {{"revision", 0}, {"serial", 0}, {"save", true}})), closed);
  EXPECT_EQ(command->executed, 1);
}

TEST_F(StoredNotesTest, ANotesCommandThatAsksLeavesTheWindowOpen) {
  auto command = std::make_shared<engine::enginetest::ScriptedCommand>(
      "order.notes.save", nullptr,
      [](const Context&, store::Reader&,
         const work::Request&) -> Result<std::vector<work::Decision>> {
        // An open question stops the save: the close is refused, the command's execution count
        // stays at 0, and the form stays parked under its window.
        return std::vector<work::Decision>{
            {.ID = "sure", .Title = "Sure?", .Buttons = {{"yes", "Yes"}, {"no", "No"}}}};
      });
  serveWith(command);
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(openNotes(d).starts_with("200 "));
  enterNote(d, 0, "call back");
  EXPECT_EQ(closeNotes(d, true), R"(409 {"error":"Notes were not saved."})");
  const json status = ok(get("/api/notes/" + d));
  EXPECT_FALSE(status["notes"]["saved"]);
  EXPECT_EQ(command->executed, 0);
  EXPECT_TRUE(peer().Held(d)->parked);
}

TEST_F(StoredNotesTest, AStoredCloseWhoseResumeFailedCompletesWithoutStoringAgain) {
  serveWith(nullptr);
  // Counts the resumes still to refuse. The first finds 1 and fails, leaving 0; the next finds 0
  // and passes. Suspending never touches the count, because `resuming` is tested first.
  auto refusals = std::make_shared<int>(1);
  hooks_->Suspension = std::make_shared<engine::enginetest::SuspensionFake>(
      log_, [refusals](record::Draft&, bool resuming) -> Status {
        if (resuming && (*refusals)-- > 0) return std::unexpected(Error::New("not now"));
        return {};
      });
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  ASSERT_TRUE(openNotes(d).starts_with("200 "));
  enterNote(d, 0, "call back");
  // The failed close gives no new answer to work from, so the window's coordinates are kept for
  // the retry.
  const json window = last_;
  const std::string failed = closeNotes(d, true);
  EXPECT_EQ(failed.substr(0, 4), "500 ") << failed;
  // The notes are stored before the form is resumed, so they are there although the close failed.
  EXPECT_EQ(stored(), std::vector<std::string>{"call back"});
  const json status = ok(get("/api/notes/" + d));
  EXPECT_TRUE(status["notes"]["saved"]);
  // Once stored, the window takes no more rows; returning to the form is what remains.
  EXPECT_EQ(notes(d, "line/begin", {{"relation", "ORDER_NOTES"}, {"index", -1}}),
            R"(409 {"error":"Notes are already saved. Return to the form."})");

  last_ = window;
  // The retry passes `save` as false, yet the notes stay stored and the parent's draft shows them:
  // what is saved no longer hangs on the flag.
  ASSERT_TRUE(closeNotes(d, false).starts_with("200 ")) << last_.dump();
  EXPECT_EQ(stored(), std::vector<std::string>{"call back"});
  EXPECT_EQ(shown(last_), std::vector<std::string>{"call back"});
  EXPECT_FALSE(peer().Held(d)->parked);
}

}  // namespace
}  // namespace tessaly::web
