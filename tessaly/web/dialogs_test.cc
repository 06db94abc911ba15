/*
 * Runs the dialog Help routes against a served test bed whose hooks decide, by the text typed,
 * which dialog, question or Help list opens. The fixture keeps the server's answer in last_, and
 * its helpers read revisions, serial and depth from there to build the next scope or step, so a
 * helper must be called after the answer it is to follow. The tests spoil members of a good scope
 * or pick and check the refusal, take and cancel selections, and reach into a nested dialog.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/entry/testing.h"
#include "tessaly/web/entry_testing.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Text;

dict::Lookup listOf(std::string entity, std::string field, std::string key) {
  return dict::Lookup{.entity = std::move(entity),
                      .columns = {{.field = field, .key = std::move(key)}},
                      .returns = field};
}

// A nested box carries NESTED in its Working values, which the FROM check in SetUp reads to stop
// nesting further.
work::Decision box(std::string dialog, bool nested = false) {
  work::DialogRef ref{.Name = std::move(dialog)};
  if (nested) ref.Working = record::ValueMap{{"NESTED", Text("1")}};
  return work::Decision{.ID = "box", .Dialog = std::move(ref)};
}

// The order's CUSTNO opens the dialog its text names ("period" or
// "hidden", whose CUSTNO lists an entity the web API does not expose). In
// a dialog, CUSTNO "ASK" asks yes or no and "NEW" opens the customers'
// Help; the period dialog's FROM opens a nested period dialog while
// `nest_` is set.
class DialogsTest : public webtest::EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    webtest::BedOptions options;
    // A copy of the first dialog stripped to CUSTNO, so the fields.front() below is that field and
    // the dialog opens right on it.
    dict::Dialog hidden = options.dictionary.dialogs.front();
    hidden.name = "hidden";
    hidden.groups.clear();
    std::erase_if(hidden.fields, [](const dict::Field& f) { return f.name != "CUSTNO"; });
    hidden.fields.front().lookup = listOf("SECRET", "CODE", "BYCODE");
    options.dictionary.dialogs.push_back(std::move(hidden));
    options.engine_options.push_back(engine::WithDialogs(
        [this](std::string_view) -> std::shared_ptr<const app::Hook> { return dialogHooks_; }));
    // The base SetUp already made a bed and a client; the client goes first, since it is connected
    // to the bed that the next line replaces.
    client_.reset();
    bed_ = webtest::Bed::Build(std::move(options)).value();
    bed_->SetBehavior("ORDER", hooks_);
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());

    fields_->valid = [](record::Draft& d, const entry::Eval& eval) -> Result<entry::Result> {
      entry::Result out{.Accept = true};
      // A resumed check only accepts. Without that, closing the dialog would find the same text in
      // CUSTNO and open it again.
      if (eval.Field != "CUSTNO" || eval.Resume) return out;
      const std::string text = (*d.Values)["CUSTNO"].String();
      if (text == "period" || text == "hidden") out.Decision = box(text);
      return out;
    };
    dialogFields_->valid = [this](record::Draft& d,
                                  const entry::Eval& eval) -> Result<entry::Result> {
      entry::Result out{.Accept = true};
      if (eval.Resume) return out;
      // The outer period dialog has no NESTED and opens one more; the inner one has it and goes
      // on. Without this test each FROM would open another dialog.
      if (eval.Field == "FROM" && nest_ && !(d.Working && d.Working->contains("NESTED"))) {
        out.Decision = box("period", true);
      }
      if (eval.Field != "CUSTNO") return out;
      const std::string text = (*d.Values)["CUSTNO"].String();
      if (text == "ASK") {
        out.Decision = entry::testing::Question("sure");
      }
      if (text == "NEW") {
        out = entry::Result{.Lookup = "CUSTOMER", .LookupNew = true};
      }
      return out;
    };
    dialogHooks_->FieldEntry = dialogFields_;
    // NEW is a customer as well as the text that asks for the Help list, so picking that row asks
    // for another list; the last test depends on it.
    for (const char* no : {"C1", "C2", "NEW"}) {
      ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}}));
    }
  }

  // Order A1 in entry with the dialog `name` open on its CUSTNO.
  std::string inDialog(const std::string& name = "period") {
    order("A1");
    const std::string d = open("ORDER", R"(["A1"])");
    // EXPECT rather than ASSERT here: a fatal assertion needs a void function, and this one
    // returns the draft's id.
    EXPECT_TRUE(begin(d).starts_with("200 "));
    EXPECT_TRUE(act(d, {{"action", "jump"}, {"field", "CUSTNO"}}).starts_with("200 "));
    EXPECT_TRUE(act(d, {{"action", "input"}, {"text", name}}).starts_with("200 "));
    return d;
  }

  // The dialog open `depth` levels below the held entry of `last_` (or
  // below its open row's).
  json& dialog(int depth) {
    // Depth 2 reads entry.question.dialog.entry.question.dialog. Depth must be at least 1, or open
    // stays null, and the dialogs must be there, because operator[] on a mutable json would add
    // the missing members to last_.
    json* entry = last_.contains("line") ? &last_["line"]["entry"] : &last_["entry"];
    json* open = nullptr;
    for (int i = 0; i < depth; ++i) {
      open = &(*entry)["question"]["dialog"];
      entry = &(*open)["entry"];
    }
    return *open;
  }
  std::int64_t dialogRevision(int depth) { return dialog(depth)["draft"]["revision"]; }

  // A step of the dialog `depth` levels down, built on `last_`.
  std::string dialogStep(const std::string& d, int depth, json inner) {
    // Builds the step from the inside out, each layer with the revision of its own dialog. At
    // depth 2 the inner step gets the revision of dialog 2, the loop wraps it once with that of
    // dialog 1, and act sends the layer for the entry itself.
    inner["revision"] = dialogRevision(depth);
    for (int level = depth - 1; level >= 1; --level) {
      inner = {{"action", "dialog"}, {"revision", dialogRevision(level)}, {"dialog", inner}};
    }
    return act(d, {{"action", "dialog"}, {"dialog", inner}});
  }
  // Steps the dialog `depth` levels down to its CUSTNO.
  void toCustomer(const std::string& d, int depth) {
    for (int i = 0; i < 4 && dialog(depth)["entry"]["active"] != "CUSTNO"; ++i) {
      ASSERT_TRUE(dialogStep(d, depth, {{"action", "next"}}).starts_with("200 ")) << last_.dump();
    }
    ASSERT_EQ(dialog(depth)["entry"]["active"], "CUSTNO");
  }

  // The scope of `last_` at `depth`, as query parameters and as members.
  json scope(int depth) {
    json out = {{"revision", last_["draft"]["revision"]},
                {"serial", last_["entry"]["serial"]},
                {"depth", depth},
                {"dialog_revision", dialogRevision(depth)}};
    // Sent only with an open row, as the server answers 409 to a line_revision without one.
    if (last_.contains("line")) out["line_revision"] = last_["line"]["draft"]["revision"];
    return out;
  }
  // Text goes in bare and unescaped, other values as their JSON, so a depth of 1 and a serial of 7
  // give depth=1&serial=7.
  static std::string query(const json& members) {
    std::string out;
    for (const auto& [name, v] : members.items()) {
      out +=
          (out.empty() ? "" : "&") + name + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
    }
    return out;
  }
  std::string help(const std::string& d, const std::string& q) {
    return get("/api/entry/" + d + "/dialog/help?" + q);
  }
  std::string select(const std::string& d, json body) {
    return keep(post("/api/entry/" + d + "/dialog/select", body.dump()));
  }
  // A pick of customer `no` at `depth`, built on `last_`.
  json pick(const std::string& no, int depth) {
    json body = scope(depth);
    body["value"] = no;
    body["id"] = json::array({no});
    body["version"] = 1;
    return body;
  }

  std::shared_ptr<engine::enginetest::FieldEntryFake> dialogFields_ =
      std::make_shared<engine::enginetest::FieldEntryFake>();
  std::shared_ptr<app::EntityOverrides> dialogHooks_ = std::make_shared<app::EntityOverrides>();
  bool nest_ = false;
};

TEST_F(DialogsTest, AHelpReadIsPinnedToTheDeepestDialog) {
  const std::string d = inDialog();
  const std::string required = R"(400 {"error":"Dialog scope and revisions are required."})";
  const std::string moved = R"(409 {"error":"The active dialog moved or changed."})";
  EXPECT_EQ(help(d, query(scope(1))), R"(404 {"error":"This field has no Help."})");
  toCustomer(d, 1);
  const json here = scope(1);
  const auto with = [&here](const std::string& name, const json& v) {
    json out = here;
    if (v.is_null()) {
      out.erase(name);
    } else {
      out[name] = v;
    }
    return query(out);
  };
  // Depth 17 is outside the permitted range and gets 400; depth 2 is inside it but deeper than the
  // one open dialog and gets 409. The last case has a good scope, so its refusal comes from the
  // Help position.
  struct Case {
    std::string query;
    std::string want;
  } cases[] = {
      {with("depth", 0), required},
      {with("depth", 17), required},
      {with("depth", "x"), required},
      {with("dialog_revision", nullptr), required},
      {with("serial", here["serial"].get<std::int64_t>() - 1),
       R"(409 {"error":"The form moved or changed."})"},
      {with("line_revision", 1), R"(409 {"error":"The child row was already closed."})"},
      {with("depth", 2), moved},
      {with("dialog_revision", here["dialog_revision"].get<std::int64_t>() + 1), moved},
      {with("from", "sideways"), R"(400 {"error":"bad Help position"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(help(d, c.query), c.want) << c.query;
  const json page = ok(help(d, query(here)));
  std::vector<std::string> listed;
  for (const json& row : page["rows"]) listed.push_back(row["values"]["CUSTNO"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"C1", "C2", "NEW"}));
  EXPECT_FALSE(page.contains("can_zoom"));

  // A dialog waiting for its yes or no lists nothing.
  ASSERT_TRUE(dialogStep(d, 1, {{"action", "input"}, {"text", "ASK"}}).starts_with("200 "));
  ASSERT_TRUE(dialog(1)["entry"].contains("question"));
  // The scope is read anew after the input, so its numbers are current and the open question alone
  // is the reason for the 409.
  EXPECT_EQ(help(d, query(scope(1))), moved);
}

TEST_F(DialogsTest, ASelectionIsCheckedBeforeItIsStepped) {
  const std::string d = inDialog();
  toCustomer(d, 1);
  const std::string unreadable = R"(400 {"error":"Selection and dialog scope required."})";
  const std::string cancel = R"(400 {"error":"Cancel only the active pending selection."})";
  // Starts from a good pick of C2; a value of - drops the member, since null is itself a value
  // under test.
  const auto with = [this](const json& changes) {
    json body = pick("C2", 1);
    for (const auto& [name, v] : changes.items()) {
      if (v == "-") {
        body.erase(name);
      } else {
        body[name] = v;
      }
    }
    return body;
  };
  // The second cancel is bare and still fails, as no Help list is pending yet.
  struct Case {
    json body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {with({{"other", 1}}), unreadable},
      {with({{"value", "-"}}), unreadable},
      {with({{"depth", "-"}}), R"(400 {"error":"Dialog scope and revisions are required."})"},
      {with({{"value", 2}}), R"(400 {"error":"Selected value must be text or null."})"},
      {with({{"id", json::array()}}),
       R"(400 {"error":"Selection identity and version required."})"},
      {with({{"version", "-"}}), R"(400 {"error":"Selection identity and version required."})"},
      {with({{"cancelled", true}}), cancel},
      {with({{"cancelled", true}, {"value", "-"}, {"id", "-"}, {"version", "-"}}), cancel},
      // A null passes to the engine, which finds the row's value changed.
      {with({{"value", nullptr}}), "422 "},
  };
  const std::int64_t before = last_["entry"]["serial"];
  for (const Case& c : cases) {
    const std::string got = select(d, c.body);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body << " " << got;
  }
  EXPECT_EQ(ok(get("/api/entry/" + d))["entry"]["serial"], before);

  ASSERT_TRUE(select(d, pick("C2", 1)).starts_with("200 ")) << last_.dump();
  EXPECT_EQ(last_["entry"]["serial"], before + 1);
  EXPECT_EQ(dialog(1)["draft"]["values"]["CUSTNO"], "C2");
  EXPECT_EQ(dialog(1)["entry"]["active"], "CUSTNO");

  // A pending Help list is given up by a bare cancel only.
  ASSERT_TRUE(dialogStep(d, 1, {{"action", "input"}, {"text", "NEW"}}).starts_with("200 "));
  ASSERT_EQ(dialog(1)["entry"]["lookup"], "CUSTOMER");
  json refused = scope(1);
  refused["cancelled"] = true;
  refused["id"] = json::array({"C1"});
  EXPECT_EQ(select(d, refused), cancel);
  json bare = scope(1);
  bare["cancelled"] = true;
  bare["id"] = json::array();
  ASSERT_TRUE(select(d, bare).starts_with("200 ")) << last_.dump();
  EXPECT_FALSE(dialog(1)["entry"].contains("lookup"));
}

TEST_F(DialogsTest, ANestedDialogIsReachedThroughEveryLevel) {
  nest_ = true;
  const std::string d = inDialog();
  ASSERT_TRUE(dialogStep(d, 1, {{"action", "next"}}).starts_with("200 "));
  ASSERT_EQ(dialog(2)["name"], "period");
  toCustomer(d, 2);
  // Two dialogs are open, so the walk counts 2 levels and depth 1 no longer matches.
  EXPECT_EQ(help(d, query(scope(1))), R"(409 {"error":"The active dialog moved or changed."})");
  ASSERT_TRUE(help(d, query(scope(2))).starts_with("200 "));
  ASSERT_TRUE(select(d, pick("C2", 2)).starts_with("200 ")) << last_.dump();
  EXPECT_EQ(dialog(2)["draft"]["values"]["CUSTNO"], "C2");
  // The pick must land in the inner dialog and leave the outer draft alone; both are named period,
  // so only the depth tells them apart.
  EXPECT_EQ(dialog(1)["draft"]["values"]["CUSTNO"], "");
}

TEST_F(DialogsTest, AHiddenLookupEntityIsUnknown) {
  const std::string d = inDialog("hidden");
  ASSERT_EQ(dialog(1)["entry"]["active"], "CUSTNO");
  // CUSTNO has a lookup here and the scope is good, so both answers come from the entity being
  // hidden and not from the field or the dialog.
  const std::string unknown = R"(404 {"error":"unknown entity SECRET"})";
  EXPECT_EQ(help(d, query(scope(1)) + "&from=after&at=%5B%22A%22%5D"), unknown);
  EXPECT_EQ(select(d, pick("C2", 1)), unknown);
}

TEST_F(DialogsTest, ASelectionLeavingAHelpListBehindAStagedRowChangeIsRefused) {
  engine::enginetest::HookLog log;
  // This hook puts the period dialog on the entry itself once the changed row is saved, so the
  // dialog is open while the row is already closed.
  hooks_->LineItems = std::make_shared<engine::enginetest::LineItemsFake>(
      log, [](record::Draft&, std::string_view, std::int64_t) -> Result<entry::Result> {
        return entry::Result{.Decision = box("period")};
      });
  const std::string d = atRows({"BOLT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(rowStep(d, {{"action", "input"}, {"text", "WASHER"}}).starts_with("200 "));
  // Steps on until the row asks its save question. The test for line comes first, as reading it
  // after the row closed would add an empty member.
  for (int i = 0; i < 10 && last_.contains("line") && !last_["line"]["entry"].contains("question");
       ++i) {
    ASSERT_TRUE(rowStep(d, {{"action", "next"}}).starts_with("200 "));
  }
  ASSERT_TRUE(
      rowStep(d, {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}})
          .starts_with("200 "))
      << last_.dump();
  ASSERT_FALSE(last_.contains("line")) << last_.dump();
  ASSERT_EQ(dialog(1)["name"], "period") << last_.dump();
  toCustomer(d, 1);
  const json before = last_;
  // Picking NEW puts that text in CUSTNO, and the dialog's hook then asks for a Help list; with
  // the row change waiting behind the dialog, that outcome is refused.
  EXPECT_EQ(
      select(d, pick("NEW", 1)),
      R"(501 {"error":"This selection is unavailable. Choose another answer or cancel the dialog."})");
  // Compares the whole answer, not just the serial: the refused selection must leave the draft and
  // the dialog as they were.
  EXPECT_EQ(ok(get("/api/entry/" + d)), before);
}

}  // namespace
}  // namespace tessaly::web
