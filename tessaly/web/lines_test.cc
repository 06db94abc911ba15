/*
 * Exercises the child rows of an order draft over the web routes: opening, stepping, accepting,
 * removing and leaving a row, with the refusals in between. A test stores an order, brings its
 * draft to the rows, opens one with a begin request and sends steps to it. Replies are compared as
 * status and JSON text, and last_ holds the state they report; a line member there means a row is
 * open. Hook fakes and changed dictionaries go in before the requests that depend on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/held.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Text;

class LinesTest : public webtest::EntryTest {
 protected:
  // The items of the held draft's rows, "-" marking a removed one.
  std::string items() {
    // Reads the parent draft in last_, so text typed into a row that is still open does not show
    // here until the row is accepted.
    std::string out;
    for (const json& l : last_["draft"]["lines"]["ORDER_LINES"]) {
      if (!out.empty()) out += ",";
      // A null ITEM would make get<std::string>() throw, so such a row is written as the word
      // null.
      out += l["values"]["ITEM"].is_string() ? l["values"]["ITEM"].get<std::string>() : "null";
      if (l.value("remove", false)) out += "-";
    }
    return out;
  }

  // Order A1 with one row, in entry at NOTE, where "late" is typed when
  // the first row is asked for.
  std::string rowFromNote() {
    order("A1", {"BOLT"});
    const std::string d = open("ORDER", R"(["A1"])");
    // These are EXPECTs because the fatal ASSERT macros need a function returning void; a failure
    // here is recorded and the test goes on.
    EXPECT_TRUE(begin(d).starts_with("200 "));
    EXPECT_TRUE(act(d, {{"action", "jump"}, {"field", "NOTE"}}).starts_with("200 "));
    // The text belongs to NOTE, the parent's active field, not to the row: the server has to
    // finish NOTE with it before it can open row 0.
    EXPECT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}, {"text", "late"}})
                    .starts_with("200 "));
    return d;
  }

  engine::enginetest::HookLog log_;
};

// The fixture's dictionary with the order's main form showing its lines as
// cards, behind the header fields and before the quick entry.
dict::Dictionary cardsOnMain() {
  dict::Dictionary d = webtest::Dictionary();
  // The result of find is dereferenced unchecked, so the fixture's dictionary must contain ORDER.
  dict::Entity& order = *std::ranges::find(d.entities, "ORDER", &dict::Entity::name);
  for (dict::Form& form : order.forms) {
    if (form.name != "main") continue;
    for (dict::Screen& screen : form.screens) {
      for (dict::Region& region : screen.regions) {
        // Regions without lines are left as they are; setting the presentation is what makes a row
        // of the main form open as a composed card.
        if (region.lines) region.lines->presentation = "tabs";
      }
    }
  }
  return d;
}

TEST_F(LinesTest, RowRequestsAreRefusedWithoutAUsableRow) {
  const std::string d = atRows({"BOLT", "NUT"});
  // One text covers three bodies below: a missing index, a null text, and a remove request that
  // does not say true or false.
  const std::string required =
      R"(400 {"error":"relation, index, active text, revision and serial are required"})";
  const std::string busy = R"(409 {"error":"Finish the current row interaction first."})";
  // With two rows the valid indexes are 0 and 1, so 2 is one past the end. -2 is refused as well,
  // while -1 asks for a new row, as a later test does.
  struct Case {
    std::string route;
    json body;
    std::string want;
  } cases[] = {
      {"begin",
       {{"relation", "ORDER_LINES"}, {"index", 0}, {"direction", 0}},
       R"(400 {"error":"Invalid row traversal direction."})"},
      {"begin",
       {{"relation", "ORDER_LINES"}, {"index", -2}},
       R"(400 {"error":"Invalid row index."})"},
      {"begin",
       {{"relation", "ORDER_LINES"}, {"index", 2}},
       R"(400 {"error":"Invalid row index."})"},
      {"begin",
       {{"relation", "ORDER_NOTES"}, {"index", 0}},
       R"(400 {"error":"Unknown form collection."})"},
      {"begin", {{"relation", "ORDER_LINES"}}, required},
      {"begin", {{"relation", "ORDER_LINES"}, {"index", 0}, {"text", nullptr}}, required},
      {"remove", {{"relation", "ORDER_LINES"}, {"index", 0}}, required},
  };
  // The cases share one draft, and a refused request must leave no row open, or the begin after
  // this loop would be answered 409.
  for (const Case& c : cases) EXPECT_EQ(row(d, c.route, c.body), c.want) << c.body;

  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 1}}).starts_with("200 "));
  ASSERT_TRUE(last_.contains("line"));
  EXPECT_EQ(last_["line"]["index"], 1);
  // The row opened from this form is not composed, so it has to be finished before another request
  // for a row; an open card gives way instead.
  EXPECT_FALSE(last_["line"]["composed"]);
  EXPECT_FALSE(last_["line"]["ordered"]);
  EXPECT_EQ(last_["line"]["draft"]["values"]["ITEM"], "NUT");
  // The row's own draft names the parent draft by its id.
  EXPECT_EQ(last_["line"]["draft"]["draft"], d);
  EXPECT_EQ(row(d, "remove", {{"relation", "ORDER_LINES"}, {"index", 0}, {"remove", true}}), busy);
  EXPECT_EQ(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}), busy);
  // The header takes nothing but a cancel while the row is open.
  EXPECT_EQ(act(d, {{"action", "next"}}), R"(409 {"error":"Finish the child row first."})");
}

// Asks a question once in the Valid of `field`; accepts when answered.
void askOn(engine::enginetest::FieldEntryFake& fake, std::string field) {
  // The lambda outlives this call, so it holds its own copy of the field name. Resume is set when
  // the hook runs again after the answer; without that test the same question would come back each
  // time.
  fake.valid = [field](record::Draft&, const entry::Eval& eval) -> Result<entry::Result> {
    entry::Result out{.Accept = true};
    if (eval.Field == field && !eval.Resume) {
      out.Decision = work::Decision{.ID = "sure",
                                    .Title = "Sure?",
                                    .Question = "Really?",
                                    .Severity = work::Severity(1),
                                    .Buttons = {{"yes", "Yes"}, {"no", "No"}},
                                    .Default = "yes",
                                    .Cancel = "no"};
    }
    return out;
  };
}

TEST_F(LinesTest, ARowWaitsForTheParentsQuestion) {
  // Has to be in place before rowFromNote, whose last request already runs the Valid of NOTE.
  askOn(*fields_, "NOTE");
  const std::string d = rowFromNote();
  // The begin was answered 200 although no row opened: the question came first, and the request
  // for the row is kept.
  EXPECT_FALSE(last_.contains("line"));
  ASSERT_TRUE(last_["entry"].contains("question"));
  EXPECT_EQ(act(d, {{"action", "next"}}), R"(409 {"error":"Answer the current question first."})");
  EXPECT_EQ(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}),
            R"(409 {"error":"Finish the current entry step first."})");
  // Answering is enough to open the row; no second begin is sent. NOTE has by then taken the text
  // that came with the first one.
  ASSERT_TRUE(act(d, {{"action", "answer"}, {"answer", {{"id", "sure"}, {"button", "yes"}}}})
                  .starts_with("200 "));
  ASSERT_TRUE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["line"]["draft"]["values"]["ITEM"], "BOLT");
  EXPECT_EQ(last_["draft"]["values"]["NOTE"], "late");
}

TEST_F(LinesTest, ARejectedRowChangeReopensTheRow) {
  // The returned result leaves Accept unset, which the parent treats as turning the change down.
  auto lines = std::make_shared<engine::enginetest::LineItemsFake>(
      log_, [](record::Draft&, std::string_view, std::int64_t) -> Result<entry::Result> {
        return entry::Result{};
      });
  hooks_->LineItems = lines;
  const std::string d = atRows({"BOLT", "NUT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(rowStep(d, {{"action", "input"}, {"text", "WASHER"}}).starts_with("200 "));
  // Steps through the row's fields until the save question appears. The bound of ten turns makes a
  // row that does not ask fail at the assertion below instead of looping on.
  for (int i = 0; i < 10 && last_.contains("line") && !last_["line"]["entry"].contains("question");
       ++i) {
    ASSERT_TRUE(rowStep(d, {{"action", "next"}}).starts_with("200 "));
  }
  ASSERT_TRUE(last_["line"]["entry"].contains("question")) << last_.dump();
  const std::string saved =
      rowStep(d, {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}});
  // A change the hook turns down is still a 200 reply; the refusal is told in the row's state.
  ASSERT_TRUE(saved.starts_with("200 ")) << saved;
  EXPECT_EQ(log_.Hooks(), (std::vector<std::string>{"LineChanged"}));
  ASSERT_TRUE(last_.contains("line")) << last_.dump();
  const json& entry = last_["line"]["entry"];
  EXPECT_FALSE(entry["ready"]);
  // Issues are keyed by field name, and this one is set on the field the row stands on.
  EXPECT_EQ(entry["issues"][entry["active"].get<std::string>()],
            "This row change was not accepted.");
  // The row keeps the typed WASHER so the user can correct it, while the parent's rows stay
  // BOLT,NUT.
  EXPECT_EQ(last_["line"]["draft"]["values"]["ITEM"], "WASHER");
  EXPECT_EQ(items(), "BOLT,NUT");
}

TEST_F(LinesTest, ARemovalIsProposedToTheParent) {
  auto lines = std::make_shared<engine::enginetest::LineItemsFake>(log_);
  hooks_->LineItems = lines;
  const std::string d = atRows({"BOLT", "NUT"});
  ASSERT_TRUE(row(d, "remove", {{"relation", "ORDER_LINES"}, {"index", 1}, {"remove", true}})
                  .starts_with("200 "));
  // The hook is run for a removal without any row being opened.
  EXPECT_EQ(log_.Hooks(), (std::vector<std::string>{"LineChanged"}));
  EXPECT_FALSE(last_.contains("line"));
  // A removed row stays in its place with a mark, so index 1 still means NUT and the next request
  // can bring it back.
  EXPECT_EQ(items(), "BOLT,NUT-");
  ASSERT_TRUE(row(d, "remove", {{"relation", "ORDER_LINES"}, {"index", 1}, {"remove", false}})
                  .starts_with("200 "));
  EXPECT_EQ(items(), "BOLT,NUT");
}

TEST_F(LinesTest, ACardIsAcceptedBeforeTheNextOneOpens) {
  // The form named lines shows the rows as cards, hence composed below.
  const std::string d = atRows({"BOLT", "NUT"}, "lines");
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "))
      << last_.dump();
  ASSERT_TRUE(last_.contains("line"));
  EXPECT_TRUE(last_["line"]["composed"]);
  const std::string navigation =
      R"(409 {"error":"Parent navigation requires an active composition row."})";
  // The after member tells where the parent goes once the card is accepted. It is refused on next,
  // and with accept its action and target are checked before the card is touched.
  struct Case {
    json body;
    std::string want;
  } cases[] = {
      {{{"action", "next"}, {"after", {{"action", "next"}}}}, navigation},
      {{{"action", "accept"}, {"after", {{"action", "jump"}}}},
       R"(400 {"error":"A parent field is required."})"},
      {{{"action", "accept"}, {"after", {{"action", "jump"}, {"field", "NOSUCH"}}}},
       R"(400 {"error":"Unknown parent field."})"},
      {{{"action", "accept"}, {"after", {{"action", "page"}}}},
       R"(400 {"error":"A parent page is required."})"},
      {{{"action", "accept"}, {"after", {{"action", "fly"}}}},
       R"(400 {"error":"Invalid parent navigation."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rowStep(d, c.body), c.want) << c.body;
  // No refused body may leave a parent move behind, or a later accept would carry it out.
  EXPECT_FALSE(peer().Held(d)->lineAfterPending);

  ASSERT_TRUE(
      rowStep(d, {{"action", "input"}, {"text", "WASHER"}, {"edited", true}}).starts_with("200 "));
  // Card 0 is still open with WASHER typed. Beginning row 1 accepts it first, so the rows become
  // WASHER,NUT and the card of NUT opens.
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 1}}).starts_with("200 "))
      << last_.dump();
  ASSERT_TRUE(last_.contains("line"));
  EXPECT_EQ(last_["line"]["index"], 1);
  EXPECT_EQ(last_["line"]["draft"]["values"]["ITEM"], "NUT");
  EXPECT_EQ(items(), "WASHER,NUT");
}

TEST_F(LinesTest, BackingOutOfACardLeavesForTheParentsPreviousField) {
  // The dictionary has to be served before atRows makes the draft that uses it.
  serve({.dictionary = cardsOnMain()});
  const std::string d = atRows({"BOLT", "NUT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(last_["line"]["composed"]) << last_.dump();
  const std::string back = rowStep(d, {{"action", "previous"}});
  ASSERT_TRUE(back.starts_with("200 ")) << back;
  EXPECT_FALSE(last_.contains("line")) << last_.dump();
  // NOTE is the field before the cards on the main form. Leaving backwards from the card's first
  // field changes no row.
  EXPECT_EQ(last_["entry"]["active"], "NOTE");
  EXPECT_EQ(items(), "BOLT,NUT");
}

TEST_F(LinesTest, BackingOutOfACardStaysWhenTheCollectionIsTheFirstField) {
  // On this form nothing precedes the cards, so the step back has nowhere to go and the same card
  // stays open.
  const std::string d = atRows({"BOLT"}, "lines");
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(rowStep(d, {{"action", "previous"}}).starts_with("200 "));
  ASSERT_TRUE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["line"]["index"], 0);
  // The collection counts as a field of the parent, named by its relation behind the prefix
  // $lines.
  EXPECT_EQ(last_["entry"]["active"], "$lines.ORDER_LINES");
}

TEST_F(LinesTest, LastFieldOnACardAcceptsItAndMovesTheParentToItsLastField) {
  serve({.dictionary = cardsOnMain()});
  const std::string d = atRows({"BOLT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  // One request does three things: it puts WASHER in the card's field, accepts the card into the
  // parent and moves the parent to QTY3, its last field.
  const std::string moved =
      rowStep(d, {{"action", "last-field"}, {"text", "WASHER"}, {"edited", true}});
  ASSERT_TRUE(moved.starts_with("200 ")) << moved;
  EXPECT_FALSE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["entry"]["active"], "QTY3");
  EXPECT_EQ(items(), "WASHER");
}

TEST_F(LinesTest, ACardBeginStopsWhereTheParentsHooksSendIt) {
  serve({.dictionary = cardsOnMain()});
  // Accepts each field but sends the focus from NOTE to DUE, which is not where the requested card
  // is.
  fields_->valid = [](record::Draft&, const entry::Eval& eval) -> Result<entry::Result> {
    return entry::Result{.Accept = true, .Focus = eval.Field == "NOTE" ? "DUE" : ""};
  };
  const std::string d = rowFromNote();
  EXPECT_FALSE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(last_["entry"]["active"], "DUE");
  EXPECT_EQ(last_["draft"]["values"]["NOTE"], "late");
  // The request for the card is dropped once the hook has redirected the entry; if it stayed
  // pending, the card could open at some later step.
  EXPECT_FALSE(peer().Held(d)->lineRequestPending);
}

TEST_F(LinesTest, ARequestedCardThatMatchesTwoRowsIsNotOpened) {
  const std::string d = atRows({"BOLT"}, "lines");
  // The first turn opens a new card and types WASHER. The second begin accepts that card as row 1
  // and opens another new one, again given WASHER but not yet accepted.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", -1}}).starts_with("200 "))
        << last_.dump();
    ASSERT_TRUE(
        rowStep(d, {{"action", "input"}, {"text", "WASHER"}, {"edited", true}}).starts_with("200 "))
        << last_.dump();
  }
  // Accepting the open card makes a second row like the requested one.
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 1}}).starts_with("200 "))
      << last_.dump();
  // Rows 1 and 2 are now alike, so the server cannot tell which was meant by index 1. It opens
  // neither and puts the issue on the collection.
  EXPECT_FALSE(last_.contains("line")) << last_.dump();
  EXPECT_EQ(items(), "BOLT,WASHER,WASHER");
  EXPECT_EQ(last_["entry"]["issues"]["$lines.ORDER_LINES"],
            "The requested row changed; select the card again.");
}

}  // namespace
}  // namespace tessaly::web
