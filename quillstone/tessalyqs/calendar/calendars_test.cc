// Calendar creation on a copy of the legacy workspace through the DBF
// driver, which runs one writing transaction at a time.
#include "quillstone/tessalyqs/calendar/calendars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/schedule_entry.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

// Runs creations against a real workspace copy. Because createCalendar begins its own transaction,
// a test prepares data in the fixture's transaction, ends it, and only then creates; calendars()
// and events() open short transactions to look at the result.
class CalendarsTest : public NativesTest {
 public:
  void SetUp() override {
    open(calendarStatements(),
         [this](tessaly::store::zarerid::Statements& out) { zareridBoard(out, clock_); });
    // Sessions carry these tables, through which createCalendar begins its transactions on the
    // same database that the fixture uses.
    tables_ = tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{}; });
  }

  // A session of `user` allowed to add calendars, or not.
  tessaly::app::Session session(std::string user, bool may_add = true) const {
    tessaly::app::Session out{.Tables = tables_, .BusinessDate = date("2031-03-11")};
    out.Principal.user_id = std::move(user);
    // Both kinds of user may add to ROUTES, so a refusal shows that the right on SCHEDULE itself
    // is what counts.
    out.Principal.roles = {may_add ? "add:SCHEDULE" : "view:SCHEDULE", "add:ROUTES"};
    return out;
  }

  // Sets the legacy workspace's one "Calendar" counter, commits and ends
  // the fixture's transaction so that the creations can begin theirs.
  void counterAt(std::int64_t current, std::int64_t minimum, std::int64_t maximum) {
    const Rows counter = query("qs.calendar.counter", {}).value();
    // A failed ASSERT in a helper ends just the helper, not the calling test, so the test goes on
    // with its counter unset.
    ASSERT_EQ(counter.size(), 1u);
    update("COUNTERS", *counter[0][0].Integer(),
           {{"VALUE", integer(current)},
            {"MIN_VALUE", integer(minimum)},
            {"MAX_VALUE", integer(maximum)},
            {"HEX", boolean(false)}});
    release();
  }
  // The driver runs one writing transaction at a time, so the fixture must commit and let go of
  // its own before a creation can begin. Call begin() before using tx_ again.
  void release() {
    ASSERT_TRUE(tx_->Commit());
    tx_.reset();
  }

  tessaly::Status create(std::string_view name, std::string_view symbol, bool automatic,
                         bool may_add = true) {
    return createCalendar(tessaly::Context::Background(), name, symbol, automatic,
                          session("ann", may_add));
  }

  // The calendars of SCHEDULE by name, with their symbols and dates.
  Rows calendars() {
    // Needs the fixture's transaction to be released already. It opens a new one, reads and rolls
    // back, so looking at the calendars changes nothing and leaves the way free for the next
    // creation.
    begin();
    Rows out;
    // The query result is held in the loop's own initialiser, so it lives as long as the rows
    // being walked. Name and symbol come from the SCHEDULE record, the date from the fourth column
    // of the row.
    for (const Rows help = query("qs.calendar.help", {}).value(); const auto& row : help) {
      const tessaly::record::Record record = get("SCHEDULE", *row[0].Integer());
      out.push_back({record.Values->at("SCHEDULER"), record.Values->at("SCHD_CHR"), row[3]});
    }
    (void)tx_->Rollback();
    tx_.reset();
    return out;
  }
  Rows events() {
    begin();
    Rows out = bucket("calendar_events");
    (void)tx_->Rollback();
    tx_.reset();
    return out;
  }

  // Stands still at nine o'clock on 2031-03-11, the same day as the sessions' business date.
  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2031y / 3 / 11} + 9h)};
  std::shared_ptr<tessaly::store::Tables> tables_;
};

// Covers the two sources of a symbol: names that take the next counter value, and names with a
// given symbol, one of them empty.
TEST_F(CalendarsTest, CreatesCalendarsWithGivenAndAutomaticSymbols) {
  counterAt(64, 65, 99999);
  const Rows before = calendars();
  // The blanks and the small letters go: "  north " is stored as "NORTH". From 64 the counter
  // moves to 65, so the symbol is "A", and the next automatic one is "B".
  ASSERT_TRUE(create("  north ", "", true));
  ASSERT_TRUE(create("crew 2", "", true));
  ASSERT_TRUE(create("Éclair", "é", false));
  ASSERT_TRUE(create("empty", "", false));

  Rows made;
  // The workspace copy has calendars of its own, so the rows present before are taken out and the
  // four new ones remain.
  for (const auto& row : calendars()) {
    if (std::ranges::find(before, row) == before.end()) made.push_back(row);
  }
  // The rows come by name, not in the order of creation. NORTH was made first and has "A", yet it
  // follows CREW 2 with "B".
  EXPECT_EQ(made, (Rows{{text("CREW 2"), text("B"), text("2031-03-11")},
                        {text("EMPTY"), text(""), text("2031-03-11")},
                        {text("NORTH"), text("A"), text("2031-03-11")},
                        {text("ÉCLAIR"), text("é"), text("2031-03-11")}}));

  std::vector<std::string> details;
  for (const auto& row : events()) {
    const std::string entry = row[1].String();
    const std::size_t at = entry.find("\"Action\"");
    // Cuts off whatever precedes the action, so the comparison covers just the action and its
    // details.
    details.push_back(entry.substr(at));
  }
  // Four definitions and two counter draws make six events. For an automatic symbol the draw is
  // logged before the definition, so NORTH has entries 0 and 1, CREW 2 has 2 and 3.
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(details[0], R"("Action":"calendar_symbol","Details":"{\"value\":65}"}})");
  EXPECT_EQ(
      details[1],
      R"("Action":"calendar_definition_symbol","Details":"{\"name\":\"NORTH\",\"symbol\":\"A\"}"}})");
  EXPECT_EQ(
      details[3],
      R"("Action":"calendar_definition_symbol","Details":"{\"name\":\"CREW 2\",\"symbol\":\"B\"}"}})");
}

TEST_F(CalendarsTest, RefusalsWriteNothing) {
  const std::string invalid = "invalid record";
  // An order alone makes its calendar known. No SCHEDULE row is written for "oldcrew ", but
  // creating "OldCrew" below is still a conflict.
  insert("ORDERS", {{"SCHEDULER", text("oldcrew ")}, {"WORK_DATE", date("2020-01-02")}});
  commit();
  // The next value would be 127, which is no printable character, so the automatic case at the end
  // of the table must fail.
  counterAt(126, 65, 99999);
  const Rows before = calendars();
  // Each case breaks one rule. The NUL symbol is built with an explicit length, since a plain
  // literal would end at the NUL and be taken as an empty, permitted symbol.
  struct Case {
    std::string name, symbol;
    bool automatic, may_add;
    std::string error;
  } cases[] = {
      {"north", "N", false, false, "engine: not allowed"},
      {" global! ", "G", false, true,
       "invalid record: enter a nonempty route name other than global!"},
      {"123456789", "N", false, true, "invalid record: route: maximum 8 characters"},
      {"north", "NO", false, true, "invalid record: calendar symbol must be a single character"},
      {"north", std::string("\0", 1), false, true,
       "invalid record: calendar symbol must be a single character"},
      {"OldCrew", "O", false, true, "the record changed; reload it before saving"},
      {"north", "", true, true,
       "invalid record: automatic calendar symbol is not printable; enter a symbol or review "
       "Number settings (the Calendar counter runs from 65 to 99999; 65 to 90 give A to Z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.symbol);
    const tessaly::Status got = create(c.name, c.symbol, c.automatic, c.may_add);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // The messages alone would not show a partial write, so calendars and events are compared after
  // all refusals.
  EXPECT_EQ(calendars(), before);
  EXPECT_EQ(events(), Rows{});
}

TEST_F(CalendarsTest, CounterStates) {
  // Without a counter one is made, and the first symbol is A.
  const Rows legacy = query("qs.calendar.counter", {}).value();
  // Deletes the workspace's one counter, so that the first automatic creation has to make a new
  // one.
  softDelete("COUNTERS", *legacy[0][0].Integer());
  release();
  ASSERT_TRUE(create("first", "", true));
  ASSERT_TRUE(create("second", "", true));
  begin();
  const Rows fresh = query("qs.calendar.counter", {}).value();
  ASSERT_EQ(fresh.size(), 1u);
  // The key is skipped, as it depends on the workspace. Version 3 is the insert followed by two
  // updates, and value 66 is the "B" just drawn for the second calendar.
  EXPECT_EQ(std::vector(fresh[0].begin() + 1, fresh[0].end()),
            (std::vector{integer(3), integer(66), integer(65), integer(99999), integer(0)}));

  // At its maximum the counter wraps to the minimum.
  update("COUNTERS", *fresh[0][0].Integer(), {{"VALUE", integer(90)}, {"MAX_VALUE", integer(90)}});
  release();
  // The counter now stands at 90 with 90 as its maximum, so the next draw goes back to 65. THIRD
  // gets "A" like FIRST: symbols need not be unique.
  ASSERT_TRUE(create("third", "", true));

  // A second counter of that name stops automatic symbols.
  begin();
  // Written in capitals on purpose: it counts as a counter of the same name as "Calendar".
  insert("COUNTERS", {{"NAME", text("CALENDAR")}});
  release();
  const tessaly::Status twice = create("fourth", "", true);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "Multiple Calendar counters. Enter a symbol or review Number settings.");
  // The same name now succeeds, because a given symbol never reads the counter. It also shows that
  // the refused attempt left no calendar behind.
  ASSERT_TRUE(create("fourth", "4", false));

  Rows symbols;
  for (const auto& row : calendars()) {
    // Keeps the calendars opened on the session's date, which picks out those made here.
    if (row[2] == text("2031-03-11")) symbols.push_back({row[0], row[1]});
  }
  EXPECT_EQ(symbols, (Rows{{text("FIRST"), text("A")},
                           {text("FOURTH"), text("4")},
                           {text("SECOND"), text("B")},
                           {text("THIRD"), text("A")}}));
}

TEST_F(CalendarsTest, TheSecondOfTwoUsersCreatingOneNameMeetsTheConflict) {
  // Neither thread could begin its transaction while the fixture still holds one.
  release();
  // Each thread writes to an element of its own, so no lock is needed. Both are joined at the end
  // of the inner block, before the results are read.
  std::vector<tessaly::Status> got(2);
  {
    std::jthread first([&] {
      got[0] = createCalendar(tessaly::Context::Background(), "Mobile", "M", false, session("ann"));
    });
    std::jthread second([&] {
      got[1] =
          createCalendar(tessaly::Context::Background(), "MOBILE ", "N", false, session("bob"));
    });
  }
  // Exactly one creation may succeed, but either thread can be first, so the loser is looked up
  // before its error is checked.
  ASSERT_NE(got[0].has_value(), got[1].has_value());
  const tessaly::Status& lost = got[0] ? got[1] : got[0];
  EXPECT_TRUE(lost.error().Is(quillstone::store::ErrConflict)) << lost.error().message();
  // Entering the name again finds it known.
  begin();
  const auto known = calendarNames(tessaly::Context::Background(), *tx_).value();
  // "Mobile" and "MOBILE " have the same canonical form, so this name is there whichever user won.
  EXPECT_NE(std::ranges::find(known, std::string("MOBILE"), &tessaly::dict::Choice::value),
            known.end());
}

// The answer to `decision` for NORTH on the session's business date, given
// from `dialog` (none for a button question).
tessaly::entry::Eval answered(std::string decision, std::string button, bool cancelled = false,
                              std::string dialog = "", tessaly::record::ValueMap values = {},
                              std::string facts = "NORTH/2031-03-11") {
  // The default facts are the ones validateCalendarName builds for "north" on the session's date.
  // A test passes other facts to show an answer that no longer fits.
  tessaly::work::Answer answer{.DecisionID = std::move(decision),
                               .Cancelled = cancelled,
                               .Button = std::move(button),
                               .Values = std::move(values),
                               .Facts = std::move(facts)};
  return {.Field = "SCHEDULER",
          .Resume = tessaly::entry::ResumeInput{.Answer = std::move(answer),
                                                .Dialog = std::move(dialog)}};
}

std::vector<std::string> buttonsOf(const tessaly::work::Decision& decision) {
  std::vector<std::string> out;
  for (const auto& button : decision.Buttons) out.push_back(button.ID);
  return out;
}

// Walks through the dialogue by hand: each call passes the answer to the question before it, as
// validateCalendarName keeps nothing between calls.
TEST_F(CalendarsTest, EnteringACalendarName) {
  insert("ORDERS", {{"SCHEDULER", text("oldcrew ")}, {"WORK_DATE", date("2020-01-02")}});
  commit();
  counterAt(64, 65, 99999);
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  // Reads through the tables, not through a fixture transaction, so that the creation further down
  // can begin its own.
  auto valid = [&](std::string_view input, const tessaly::entry::Eval& eval, bool may_add = true) {
    return validateCalendarName(tessaly::Context::Background(), session("ann", may_add), *tables_,
                                draft, input, eval);
  };
  // No answer to resume from, as when the user has just typed the name.
  const tessaly::entry::Eval arrival{.Field = "SCHEDULER"};
  auto scheduler = [](const tessaly::entry::Result& r) {
    auto found = r.Patch.find("SCHEDULER");
    // "-" stands for a result without a patch, which differs from a patch that sets an empty name.
    return found == r.Patch.end() ? std::string("-") : found->second.String();
  };

  // Names that need no question, and names refused at the field.
  struct Plain {
    std::string input;
    bool accept;
    std::string scheduler, message;
  } plain[] = {
      {"  oldcrew ", true, "OLDCREW", ""},
      {"   ", true, "", ""},
      {"123456789", false, "-", "invalid record: route: maximum 8 characters"},
      {"global!", false, "-", "invalid record: enter a nonempty route name other than global!"},
  };
  for (const Plain& c : plain) {
    SCOPED_TRACE(c.input);
    auto got = valid(c.input, arrival);
    ASSERT_TRUE(got) << got.error().message();
    // The blank input is accepted with an empty name, while the refused ones must leave SCHEDULER
    // out of the patch and carry the reason as their message.
    EXPECT_EQ(got->Accept, c.accept);
    EXPECT_EQ(scheduler(*got), c.scheduler);
    EXPECT_EQ(got->Message, c.message);
    EXPECT_FALSE(got->Decision);
  }

  // An unknown name asks; only a user who may add calendars is offered it.
  auto asked = valid("north", arrival);
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_FALSE(asked->Accept);
  EXPECT_EQ(asked->Decision->ID, "qs.calendar.missing");
  EXPECT_EQ(asked->Decision->Question, "Choose an existing calendar or define NORTH.");
  EXPECT_EQ(asked->Decision->Facts, "NORTH/2031-03-11");
  EXPECT_EQ(buttonsOf(*asked->Decision), (std::vector<std::string>{"select", "cancel", "add"}));
  EXPECT_TRUE(asked->Decision->Validate());
  // Without the right the question stays the same and just the "add" button is missing.
  EXPECT_EQ(buttonsOf(*valid("north", arrival, false)->Decision),
            (std::vector<std::string>{"select", "cancel"}));
  // An answer given for another name is no answer.
  EXPECT_EQ(valid("north", answered("qs.calendar.missing", "add", false, "", {}, "SOUTH/2031-03-11"))
                ->Decision->ID,
            "qs.calendar.missing");

  auto cancelled = valid("north", answered("qs.calendar.missing", "cancel"));
  ASSERT_TRUE(cancelled);
  // Cancelling is neither acceptance nor refusal: no message and no further question, so the user
  // is back at the field.
  EXPECT_FALSE(cancelled->Accept || cancelled->Decision || !cancelled->Message.empty());

  auto listed = valid("north", answered("qs.calendar.missing", "select"));
  ASSERT_TRUE(listed && listed->Decision && listed->Decision->Dialog);
  EXPECT_EQ(listed->Decision->ID, "qs_calendar_list");
  EXPECT_TRUE(listed->Decision->Validate());
  // The list opens on a known name, which must not be empty because the dialog's field is
  // required.
  ASSERT_TRUE(listed->Decision->Dialog->Initial);
  EXPECT_FALSE(listed->Decision->Dialog->Initial->at("NAME").String().empty());

  // From the list: a known name, one no longer known, another dialog.
  auto picked = valid("north", answered("qs_calendar_list", "", false, "qs_calendar_list",
                                        {{"NAME", text("oldcrew")}}));
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->Accept);
  EXPECT_EQ(scheduler(*picked), "OLDCREW");
  EXPECT_EQ(valid("north", answered("qs_calendar_list", "", false, "qs_calendar_list",
                                    {{"NAME", text("GONE")}}))
                ->Message,
            "That calendar is no longer available.");
  const auto foreign = valid("north", answered("qs_calendar_list", "", false, "qs_calendar_symbol",
                                               {{"NAME", text("oldcrew")}}));
  // An answer whose dialog does not match its decision is returned as an error, not shown as a
  // message at the field, since the user cannot mend it by typing.
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(quillstone::store::ErrInvalid));

  auto defined = valid("north", answered("qs.calendar.missing", "add"));
  ASSERT_TRUE(defined && defined->Decision && defined->Decision->Dialog);
  EXPECT_EQ(defined->Decision->ID, "qs_calendar_symbol");
  EXPECT_EQ(defined->Decision->Title, "Define calendar NORTH");
  EXPECT_EQ(defined->Decision->Dialog->AcceptLabel, "Create calendar");
  EXPECT_EQ(defined->Decision->Dialog->CancelLabel, "Use automatic symbol");
  EXPECT_TRUE(defined->Decision->Validate());

  // A symbol of two characters shows at the field; Escape in the symbol
  // dialog creates the calendar with the next counter symbol.
  EXPECT_EQ(valid("north", answered("qs_calendar_symbol", "", false, "qs_calendar_symbol",
                                    {{"SYMBOL", text("NO")}}))
                ->Message,
            "invalid record: calendar symbol must be a single character");
  // The refused "NO" never reached the counter, so this draw still goes from 64 to 65 and gives
  // "A".
  auto created = valid("north", answered("qs_calendar_symbol", "", true, "qs_calendar_symbol"));
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->Accept);
  EXPECT_EQ(scheduler(*created), "NORTH");
  const Rows after = calendars();
  EXPECT_NE(std::ranges::find(after, std::vector{text("NORTH"), text("A"), text("2031-03-11")}),
            after.end());
  // The same input that led to a question before is now accepted at once, since the calendar has
  // been committed.
  EXPECT_TRUE(valid("north", arrival)->Accept);

  // A temporary route of the staged booking is taken without a question.
  ASSERT_TRUE(rememberBooking(draft, {.BookingPolicy = {.TemporaryRoutes = {"Temp1"}}}));
  // The typed spelling differs from the staged "Temp1" in case; the result is the canonical
  // "TEMP1", and no calendar has to exist for it.
  auto temporary = valid("temp1", arrival);
  ASSERT_TRUE(temporary);
  EXPECT_TRUE(temporary->Accept);
  EXPECT_EQ(scheduler(*temporary), "TEMP1");
}

// A GetBox of SCHEDULER whose Valid is the order's schedule entry, as the
// order form's field entry hands it over.
class calendarNameGet final : public forwardingFieldEntry {
 public:
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override {
    // validateOrderSchedule takes the reader by reference, so a null reader must not get that far.
    // Other fields keep the forwarded behaviour.
    if (eval.Field != "SCHEDULER" || reader == nullptr) {
      return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
    }
    return validateOrderSchedule(ctx, session, *reader, draft, eval);
  }
};

// The entry runtime runs the Valid step outside any transaction of its
// own, so the creation's transaction on the DBF driver commits at once.
TEST_F(CalendarsTest, CreatedFromAValidStepOfTheEntryRuntime) {
  // Also ends the fixture's transaction, without which the creation inside the Valid step could
  // not begin one.
  counterAt(64, 65, 99999);
  tessaly::dict::Dictionary dictionary = dictionaryOf(ws_.Definition);
  // The entities are dropped and the dialogs replaced, because this test drives a single field in
  // a dialog of its own beside the two calendar dialogs.
  dictionary.files.clear();
  tessaly::app::Custom declared;
  declareCalendarDialogs(declared);
  dictionary.dialogs = declared.Definition.dialogs;
  dictionary.dialogs.push_back({.name = "qs_test_calendar",
                                .title = "Calendar",
                                .fields = {{.name = "SCHEDULER",
                                            .label = "Calendar",
                                            .type = tessaly::value::Text,
                                            .width = 8,
                                            .blank = "empty"}}});
  // The lookup given to the engine captures this pointer and the declared dialogs by reference.
  // Both stand before the engine, so they outlive it.
  auto overrides = std::make_shared<tessaly::app::EntityOverrides>();
  overrides->FieldEntry = std::make_shared<calendarNameGet>();
  auto engine = tessaly::engine::New(
      db_.get(), dictionary, std::make_shared<const FileRights>(), &clock_,
      {tessaly::engine::WithDialogs([&](std::string_view name) -> std::shared_ptr<const tessaly::app::Hook> {
        if (name == "qs_test_calendar") return overrides;
        return declared.Dialog(name);
      })});
  ASSERT_TRUE(engine) << engine.error().message();
  const tessaly::Context ctx = tessaly::Context::Background();
  const tessaly::app::Session s = session("ann");
  const tessaly::work::DialogRef ref{.Name = "qs_test_calendar"};
  auto built = (*engine)->DialogRuntime(ctx, s, &ref);
  ASSERT_TRUE(built) << built.error().message();
  const auto runtime = built->Runtime;
  // From here each step returns a new state that must be fed into the next one.
  auto state = runtime->Begin(ctx, *built->Draft, "qs_test_calendar");
  ASSERT_TRUE(state) << state.error().message();

  state = runtime->Step(ctx, *state, {.Kind = tessaly::entry::IntentKind::Input, .Value = "north"});
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->Pending && state->Pending->Decision);
  EXPECT_EQ(state->Pending->Decision->ID, "qs.calendar.missing");
  // Copied out because the state it comes from is overwritten by the next step. Facts and revision
  // together tie the answer to the question that is pending.
  const std::string facts = state->Pending->Decision->Facts;

  state = runtime->Step(ctx, *state,
                        {.Kind = tessaly::entry::IntentKind::Answer,
                         .Answer = tessaly::work::Answer{
                             .DecisionID = "qs.calendar.missing",
                             .Button = "add",
                             .Facts = facts,
                             .Revision = state->Pending->Revision}});
  // Pressing "add" creates nothing yet; it must lead to the symbol question.
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->Pending && state->Pending->Decision);
  EXPECT_EQ(state->Pending->Decision->ID, "qs_calendar_symbol");

  // Escape in the symbol dialog.
  state = runtime->Step(
      ctx, *state,
      {.Kind = tessaly::entry::IntentKind::DialogStep,
       .Dialog = std::make_shared<const tessaly::entry::Intent>(
           tessaly::entry::Intent{.Kind = tessaly::entry::IntentKind::Cancel})});
  // The cancel was wrapped in a dialog step, so it applied to the symbol dialog and not to the
  // outer one. It therefore means an automatic symbol, and the creation has run by now.
  ASSERT_TRUE(state) << state.error().message();
  // Nothing is pending any more: the name was accepted and patched into the draft.
  EXPECT_FALSE(state->Pending);
  EXPECT_EQ(state->Draft->Values->at("SCHEDULER").String(), "NORTH");
  const Rows after = calendars();
  EXPECT_NE(std::ranges::find(after, std::vector{text("NORTH"), text("A"), text("2031-03-11")}),
            after.end());
}

// Chooses "select" when there is nothing to select. The session has no tables, and none are
// needed, because this path ends before any creation.
TEST(CalendarNameEntryTest, NoCalendarsAtAll) {
  calendar::testing::FakeReader reader;
  reader.Answers("qs.calendar.names", {});
  tessaly::app::Session session{.BusinessDate = tessaly::value::ParseDate("2031-03-11").value()};
  session.Principal.roles = {"add:SCHEDULE"};
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  auto got = validateCalendarName(tessaly::Context::Background(), session, reader, draft, "north",
                                  answered("qs.calendar.missing", "select"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->Accept);
  EXPECT_EQ(got->Message, "No calendars are defined yet.");
}

// Checks the declarations and the hook without a workspace, with scripted names in place of a
// store.
TEST(CalendarDialogsTest, DeclaredWithTheListEntry) {
  tessaly::app::Custom application;
  declareCalendarDialogs(application);
  const auto& dialogs = application.Definition.dialogs;
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].name, "qs_calendar_list");
  EXPECT_EQ(dialogs[0].fields.at(0).picture, "@K COMBOBOX");
  EXPECT_TRUE(dialogs[0].fields.at(0).required);
  EXPECT_EQ(dialogs[1].name, "qs_calendar_symbol");
  EXPECT_EQ(dialogs[1].fields.at(0).width, 1);
  EXPECT_FALSE(dialogs[1].fields.at(0).required);

  // The list's Prepare offers the known names as its choices.
  const auto entry = std::dynamic_pointer_cast<const tessaly::app::FieldEntry>(
      application.Dialog("qs_calendar_list"));
  ASSERT_TRUE(entry);
  // The symbol dialog is declared without a hook, so looking one up gives nothing.
  EXPECT_FALSE(application.Dialog("qs_calendar_symbol"));
  calendar::testing::FakeReader reader;
  reader.Answers("qs.calendar.names", {{text("ALPHA")}, {text("BETA")}});
  tessaly::record::Draft draft = tessaly::record::NewTemporaryDraft("qs_calendar_list", "s1", {});
  // An empty session is enough here, as the names come from the reader alone.
  auto prepared = entry->Prepare(tessaly::Context::Background(), tessaly::app::Session{}, &reader,
                                 draft, {.Field = "NAME"});
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_TRUE(prepared->Items);
  ASSERT_EQ(prepared->Items->size(), 2u);
  // Both value and label are checked, since one text is copied and then moved to fill them.
  EXPECT_EQ((*prepared->Items)[1].value, "BETA");
  EXPECT_EQ((*prepared->Items)[1].label, "BETA");
}

}  // namespace
}  // namespace quillstone::tessalyqs
