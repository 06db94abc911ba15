/*
 * Exercises the PERSON and SOURCES behaviours at three levels. The fixture opens an engine over
 * both files and drives whole saves through it, while its entry helper calls Valid directly with a
 * hand-built evaluation, so a patch is returned but not applied to the draft. The geometry test
 * needs only the behaviour objects, and the last tests run the two counting statements as SQL on
 * SQLite. Many tests loop over both files, since one class serves them and only the configuration
 * differs.
 */
#include "quillstone/tessalyqs/reference/personnel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace engine = tessaly::engine;
namespace entry = tessaly::entry;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using testing::problemsOf;
using testing::textValue;

// The SYSTEM row that setProfile changes. The default session reads its country from it, as
// CountryPictures shows.
constexpr std::int64_t kMary = 2;

// Holds one behaviour of each file beside the engine they are hooked into, so a test can go
// through the engine or call the behaviour itself.
class PartyFilesTest : public testing::ReferenceWorkspace {
 protected:
  // Each ASSERT guards the dereference after it. The engine gets its entities from the conversions
  // but its statements from Statements(), whose SQL names PERSON and SOURCES and not the storage
  // tables. The hooks are keyed by entity name, and open comes last because it takes the finished
  // setup.
  void SetUp() override {
    auto person = NewPersonnel();
    ASSERT_TRUE(person) << person.error().message();
    auto source = NewSources();
    ASSERT_TRUE(source) << source.error().message();
    person_ = *person;
    source_ = *source;
    auto people = person_->Conversion(4);
    ASSERT_TRUE(people) << people.error().message();
    auto sources = source_->Conversion(2);
    ASSERT_TRUE(sources) << sources.error().message();
    testing::ReferenceSetup setup{.Entities = {people->Entity, sources->Entity},
                                  .Hooks = {{"PERSON", person_}, {"SOURCES", source_}}};
    for (auto& s : person_->Statements()) setup.Statements.push_back(s);
    for (auto& s : source_->Statements()) setup.Statements.push_back(s);
    open(std::move(setup));
  }

  // A name other than PERSON answers the SOURCES behaviour, so a misspelt entity in a test would
  // go unnoticed here.
  const PartyFileBehavior& behavior(std::string_view entity) const {
    return entity == "PERSON" ? *person_ : *source_;
  }

  // A new draft of `entity` from the engine, with `values` set.
  Draft fresh(std::string_view entity, const std::map<std::string, std::string>& values) {
    // Going through the engine means the draft starts with the defaults a real new record has. The
    // given values are then written straight into it, without field entry, so save tests can hold
    // values that entry would have refused.
    auto draft = engine_->NewDraftSession(Context::Background(), session(), entity);
    EXPECT_TRUE(draft) << draft.error().message();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and an empty draft handed back.
    if (!draft) return {};
    for (const auto& [field, text] : values) (*draft->Values)[field] = textValue(text);
    return *draft;
  }

  // The draft of the stored record of `entity` named `name`.
  Draft stored(std::string_view entity, std::string_view name) {
    // Takes the first live record of that name. Where several share it, as in DuplicateNameAtSave,
    // any of them serves, since they are alike for the test.
    for (const auto& record : records(entity)) {
      if (!record.DeletedAt && valueOf(record, "ACCT_NAME").String() == name) {
        auto draft = engine_->Load(Context::Background(), session().Principal, entity, *record.ID);
        EXPECT_TRUE(draft) << draft.error().message();
        return draft ? *draft : Draft{};
      }
    }
    ADD_FAILURE() << "no " << name;
    return {};
  }

  tessaly::Result<engine::CommandExecution> save(const Draft& draft,
                                                 std::vector<tessaly::work::Answer> answers = {}) {
    // Each call gets its own operation ID, "save-1", "save-2" and so on, so saving the same draft
    // again counts as a new operation and not as a repeat of the last one.
    return engine_->SaveSession(Context::Background(), session(),
                                {.Op = {.ID = "save-" + std::to_string(++saves_)},
                                 .Draft = draft,
                                 .Answers = std::move(answers)});
  }
  // Saves a new record of `entity` named `name` and gives its ACCT_ID.
  std::string saveNew(std::string_view entity, std::map<std::string, std::string> values) {
    auto run = save(fresh(entity, values));
    EXPECT_TRUE(run) << run.error().message();
    if (!run) return "";
    EXPECT_EQ(run->Result.Outcome, "done");
    // Finds the new record by name and returns the first match, deleted ones included. The number
    // is the right one only while the name is unique within its file.
    for (const auto& record : records(entity)) {
      if (valueOf(record, "ACCT_NAME").String() == values["ACCT_NAME"]) {
        return valueOf(record, "ACCT_ID").String();
      }
    }
    return "";
  }

  // Imitates leaving a form field forwards after a value was assigned. The draft is passed by
  // reference, so an approval that Valid puts in its working memory is still there at the next
  // call.
  tessaly::Result<entry::Result> valid(std::string_view entity, Draft& draft,
                                       std::string field, std::optional<tessaly::work::Answer> answer = {}) {
    entry::Eval eval{.Field = std::move(field),
                     .EntryValue = textValue(""),
                     .Handler = std::string(behavior(entity) .EntryHandlers().front()),
                     .Phase = entry::Phase::Depart,
                     .Direction = entry::Direction::Forward,
                     .Assigned = true};
    // An answer reaches Valid as a resumed evaluation; without one, Resume stays empty and the
    // rules run as on a first visit.
    if (answer) eval.Resume = entry::ResumeInput{.Answer = std::move(answer)};
    return behavior(entity).Valid(Context::Background(), session(), tables_.get(), draft, eval);
  }

  void setProfile(tessaly::record::ValueMap values) {
    // Reads the row first because Update wants its current version.
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(auto row, w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      values);
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  std::shared_ptr<const PersonnelBehavior> person_;
  std::shared_ptr<const SourcesBehavior> source_;
  int saves_ = 0;
};

// The first source gets 000001 although two people were saved before it, and the counters end at 2
// and 1. The second person has no CLASS, so the test also shows that a blank function passes a
// save.
TEST_F(PartyFilesTest, NewRecordsAreNumberedFromTheirOwnCounters) {
  EXPECT_EQ(saveNew("PERSON", {{"ACCT_NAME", "TOM BAKER"}, {"CLASS", "T"}}), "000001");
  EXPECT_EQ(saveNew("PERSON", {{"ACCT_NAME", "LUIS PENA"}}), "000002");
  EXPECT_EQ(saveNew("SOURCES", {{"ACCT_NAME", "YELLOW PAGES"}, {"VENDOR", "AT&T"}}), "000001");
  std::vector<std::string> counters;
  for (const auto& row : records("COUNTERS")) {
    counters.push_back(valueOf(row, "NAME").String() + "=" + valueOf(row, "VALUE").String());
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"EMPLOYEE NO=2", "SOURCE NO=1"}));
}

// Follows one name through the whole dialogue at entry: question, refusal, acceptance, second
// visit. It then checks two names that must raise no question.
TEST_F(PartyFilesTest, DuplicateNameAtEntry) {
  for (std::string_view entity : {"PERSON", "SOURCES"}) {
    SCOPED_TRACE(entity);
    std::map<std::string, std::string> jane = {{"ACCT_NAME", "JANE"}};
    // Without a vendor the save of a source would be refused before the name is looked at.
    if (entity == "SOURCES") jane["VENDOR"] = "V";
    saveNew(entity, jane);
    // The key joins the entity and the name without its trailing blanks, so the "JANE  " typed
    // below still yields PERSON/JANE.
    const std::string key = std::string(entity) + "/JANE";
    const std::string question =
        entity == "PERSON" ? "qs.personnel.duplicate" : "qs.sources.duplicate";
    const std::string approval = entity == "PERSON" ? "qs.personnel.approved_duplicate"
                                                    : "qs.sources.approved_duplicate";

    Draft draft = fresh(entity, {{"ACCT_NAME", "JANE  "}});
    auto asked = valid(entity, draft, "ACCT_NAME");
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_TRUE(asked->Decision);
    EXPECT_EQ(asked->Decision->ID, question);
    EXPECT_EQ(asked->Decision->Title, "Already have this entry…");
    EXPECT_EQ(asked->Decision->Question, "Accept this as another record?");
    ASSERT_EQ(asked->Decision->Buttons.size(), 2u);
    EXPECT_EQ(asked->Decision->Buttons[0].Label, "Yes — accept as new");
    EXPECT_EQ(asked->Decision->Buttons[1].Label, "No — change name");
    EXPECT_EQ(asked->Decision->Default, "review");
    EXPECT_EQ(asked->Decision->Cancel, "review");
    EXPECT_EQ(asked->Decision->Facts, key);

    // Declining is an ordinary result with a message, not an error. The draft gets no approval
    // from it, so the following call starts from the same state.
    auto review = valid(entity, draft, "ACCT_NAME",
                        tessaly::work::Answer{.DecisionID = question, .Button = "review", .Facts = key});
    ASSERT_TRUE(review);
    EXPECT_FALSE(review->Accept);
    EXPECT_EQ(review->Message, "Choose another name or explicitly accept the duplicate.");

    // Acceptance does two things: the patch carries the trimmed name, and the key is kept in the
    // draft's working memory.
    auto accept = valid(entity, draft, "ACCT_NAME",
                        tessaly::work::Answer{.DecisionID = question, .Button = "accept", .Facts = key});
    ASSERT_TRUE(accept);
    EXPECT_TRUE(accept->Accept) << accept->Message;
    EXPECT_FALSE(accept->Decision);
    EXPECT_EQ(accept->Patch.at("ACCT_NAME").String(), "JANE");
    ASSERT_TRUE(draft.Working);
    EXPECT_EQ(draft.Working->at(approval).String(), key);
    // The draft still holds "JANE  ", because the helper applies no patch. Only the approval in
    // its working memory keeps the question away, and it matches since the key ignores the blanks.
    auto again = valid(entity, draft, "ACCT_NAME");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Accept) << "an approved name is not asked again";

    // The record's own name, and a deleted record's name, are no duplicates.
    Draft own = stored(entity, "JANE");
    // One live JANE is stored at this point, and it is this very record. The count leaves out the
    // record's own id, so nothing else is found.
    auto mine = valid(entity, own, "ACCT_NAME");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->Accept);
    EXPECT_FALSE(mine->Decision);
    // Writes the record directly, bypassing the save checks; that is why a source without a vendor
    // can be inserted here. Once soft-deleted, it no longer holds the name GONE.
    auto deleted = inWrite([&](store::Writer& w) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(auto id, w.Insert(Context::Background(), entity,
                                            {{"ACCT_NAME", textValue("GONE")}}));
      return w.SoftDelete(Context::Background(), entity, id, 1);
    });
    ASSERT_TRUE(deleted) << deleted.error().message();
    Draft gone = fresh(entity, {{"ACCT_NAME", "GONE"}});
    auto free = valid(entity, gone, "ACCT_NAME");
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->Accept);
    EXPECT_FALSE(free->Decision);
  }
}

// Drives the same question through whole saves, where it appears as an outcome of the command and
// not as a result of field entry.
TEST_F(PartyFilesTest, DuplicateNameAtSave) {
  saveNew("PERSON", {{"ACCT_NAME", "JANE"}});
  saveNew("SOURCES", {{"ACCT_NAME", "BOB"}, {"VENDOR", "V"}});
  // BOB took 000001, so a JANE saved without a question gets 000002 although PERSON already has
  // one.
  EXPECT_EQ(saveNew("SOURCES", {{"ACCT_NAME", "JANE"}, {"VENDOR", "V"}}), "000002")
      << "a person of the same name is no duplicate source";

  // The draft is const and saved three times, so nothing is remembered in it; each outcome depends
  // only on the answers sent along.
  const Draft draft = fresh("PERSON", {{"ACCT_NAME", "JANE"}});
  auto asked = save(draft);
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_EQ(asked->Result.Outcome, "decision_required");
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "qs.personnel.duplicate");
  EXPECT_EQ(asked->Decision->Facts, "PERSON/JANE");
  // Returns the scope, facts and revision of the question that was asked, tying the answer to that
  // run. The answers in the entry test needed only the decision, the button and the facts.
  auto answer = [&](std::string button) {
    return tessaly::work::Answer{.Scope = asked->Scope,
                                 .DecisionID = asked->Decision->ID,
                                 .Button = std::move(button),
                                 .Facts = asked->Decision->Facts,
                                 .Revision = asked->Revision};
  };
  auto declined = save(draft, {answer("review")});
  ASSERT_TRUE(declined) << declined.error().message();
  EXPECT_EQ(declined->Result.Outcome, "cancelled");
  auto accepted = save(draft, {answer("accept")});
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->Result.Outcome, "done");

  Draft approved = fresh("PERSON", {{"ACCT_NAME", "JANE"}});
  // Puts in place by hand what validField stores after an acceptance, showing that the approval
  // alone spares the user a second question at save.
  tessaly::record::SetWorking(approved, "qs.personnel.approved_duplicate", textValue("PERSON/JANE"));
  auto direct = save(approved);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->Result.Outcome, "done") << "the approval from entry is not asked again";

  // Three live people named JANE exist by now: the first, the accepted one and the directly
  // approved one. Editing one of them finds the other two, yet there is no question because the
  // name itself was not changed.
  Draft edited = stored("PERSON", "JANE");
  (*edited.Values)["POSITION"] = textValue("HELPER");
  auto unchanged = save(edited);
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(unchanged->Result.Outcome, "done") << "an unchanged name is never asked about";
}

// Each case puts forbidden values straight into a draft and expects the save to fail with exactly
// one problem. A refused save writes nothing, so all cases can share the records TOM and ADS.
TEST_F(PartyFilesTest, SaveChecks) {
  saveNew("PERSON", {{"ACCT_NAME", "TOM"}});
  saveNew("SOURCES", {{"ACCT_NAME", "ADS"}, {"VENDOR", "V"}});
  // One refused save. The values overwrite those of the stored record or of a fresh draft, and
  // problem is the full text, with the field name in front. "Both blank" lacks name and vendor but
  // expects only the name's message, since the check stops at the first. The position in "too
  // long" has 20 characters against a maximum of 15. "New account" fails because 7 is not the
  // default a new record must still hold.
  struct Case {
    std::string name;
    std::string entity;
    std::string stored;  // the record edited; a new one when empty
    std::map<std::string, value::Value> values;
    std::string problem;
  } cases[] = {
      {"balance", "PERSON", "TOM", {{"BALANCE", *value::NewDecimal(100, 2)}},
       "BALANCE: This value is maintained by its owning operation."},
      {"last date", "PERSON", "TOM", {{"LAST_DATE", *value::ParseDate("2026-01-02")}},
       "LAST_DATE: This value is maintained by its owning operation."},
      {"account", "PERSON", "TOM", {{"ACCT_ID", textValue("000009")}},
       "ACCT_ID: This value is maintained by its owning operation."},
      {"new account", "PERSON", "", {{"ACCT_NAME", textValue("NEW")}, {"ACCT_ID", textValue("7")}},
       "ACCT_ID: This value is maintained by its owning operation."},
      {"gl account", "SOURCES", "ADS", {{"GL_ACCT", textValue("6100")}},
       "GL_ACCT: This value is maintained by its owning operation."},
      {"class", "PERSON", "TOM", {{"CLASS", textValue("X")}}, "CLASS: Choose Tech, Agent, or Other."},
      {"blank name", "PERSON", "TOM", {{"ACCT_NAME", textValue(" ")}}, "ACCT_NAME: Enter a name."},
      {"blank vendor", "SOURCES", "", {{"ACCT_NAME", textValue("RADIO")}}, "VENDOR: Enter a vendor."},
      {"both blank", "SOURCES", "", {}, "ACCT_NAME: Enter a name."},
      {"too long", "PERSON", "TOM", {{"POSITION", textValue("A VERY LONG POSITION")}},
       "POSITION: maximum 15 characters"},
      {"record order", "PERSON", "TOM", {{"qs_physical_tie", value::NewInteger(77)}},
       "qs_physical_tie: Record order is maintained by the application."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = c.stored.empty() ? fresh(c.entity, {}) : stored(c.entity, c.stored);
    for (const auto& [field, v] : c.values) (*draft.Values)[field] = v;
    auto run = save(draft);
    ASSERT_FALSE(run) << run->Result.Outcome;
    // Compares the whole list, so a second problem reported beside the expected one would fail the
    // case too.
    EXPECT_EQ(problemsOf(run.error()), std::vector<std::string>{c.problem});
  }
  // The counterpart of the refusals: PUB_DATE has a writable rule, so the same route through the
  // checks lets a changed date pass. A check that guarded too many fields would show up here.
  Draft changed = stored("SOURCES", "ADS");
  (*changed.Values)["PUB_DATE"] = *value::ParseDate("2026-03-01");
  auto run = save(changed);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->Result.Outcome, "done") << "the activation date is the user's";
}

// At entry a wrong function is a message inside a successful result, whereas the save in
// SaveChecks fails with the same text as a problem. Blank is accepted, as in the form's list.
TEST_F(PartyFilesTest, ClassAtEntry) {
  Draft draft = fresh("PERSON", {{"CLASS", "X"}});
  auto refused = valid("PERSON", draft, "CLASS");
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->Message, "Choose Tech, Agent, or Other.");
  (*draft.Values)["CLASS"] = textValue("");
  auto blank = valid("PERSON", draft, "CLASS");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->Accept) << blank->Message;
}

TEST_F(PartyFilesTest, SearchByAccountNumber) {
  // Typed is optional to keep a null apart from an empty text; both must be accepted. A number
  // shorter than six digits is padded, 12 becoming 000012, and seven digits are too many.
  struct Case {
    std::string entity;
    std::optional<std::string> typed;
    std::string patched;
    std::string message;
  } cases[] = {
      {"PERSON", "12", "000012", ""},
      {"SOURCES", "42", "000042", ""},
      {"PERSON", "", "", ""},
      {"PERSON", std::nullopt, "", ""},
      {"PERSON", "1234567", "", "Enter an account number within its field width."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.value_or("null"));
    // Builds the kind of draft validSearch insists on: temporary, and with the entity name
    // "$search." plus the file's.
    Draft search = tessaly::record::NewTemporaryDraft(
        "$search." + c.entity, "s1",
        {{"by_ACCT_ID", c.typed ? textValue(*c.typed) : value::Null(value::Text)}});
    const PartyFileBehavior& file = behavior(c.entity);
    // The search handler is the second entry of the list; the first belongs to the form.
    const entry::Eval eval{.Field = "by_ACCT_ID", .Handler = file.EntryHandlers()[1]};
    auto when = file.When(Context::Background(), session(), search, eval);
    ASSERT_TRUE(when);
    EXPECT_TRUE(*when);
    auto result = file.Valid(Context::Background(), session(), tables_.get(), search, eval);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, c.message);
    EXPECT_EQ(result->Accept, c.message.empty());
    auto patched = result->Patch.find("by_ACCT_ID");
    // A missing patch and a blank one both read as an empty string here, so the blank cases do not
    // say which of the two was returned.
    EXPECT_EQ(patched == result->Patch.end() ? "" : patched->second.String(), c.patched);
  }
  // The search handler and key are right but the draft is an ordinary form draft. That is a wiring
  // fault, so Valid returns an error instead of a message to the user.
  Draft form = fresh("PERSON", {});
  auto other = person_->Valid(Context::Background(), session(), tables_.get(), form,
                              {.Field = "by_ACCT_ID", .Handler = "personnel-search"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "invalid Personnel Search reader");
}

// Covers the ways a picture is found: by the user's country, for a user without a profile, for a
// field that has no country picture, and without a reader.
TEST_F(PartyFilesTest, CountryPictures) {
  setProfile({{"COUNTRY", textValue("CANADA")}});
  auto zip = person_->Picture(Context::Background(), session(), tables_.get(), "ZIP");
  ASSERT_TRUE(zip) << zip.error().message();
  EXPECT_EQ(*zip, "@K !9! 9!9");
  // Asks the other behaviour under the same profile, showing that the country reaches both files.
  auto phone = source_->Picture(Context::Background(), session(), tables_.get(), "PHONE");
  ASSERT_TRUE(phone);
  EXPECT_EQ(*phone, "@K (999)999-9999");
  // A user without a profile gets the same neutral "@K!" that the entity declares, and no error.
  auto unprofiled = person_->Picture(Context::Background(), session("NOBODY"), tables_.get(), "PHONE");
  ASSERT_TRUE(unprofiled);
  EXPECT_EQ(*unprofiled, "@K!");
  auto other = person_->Picture(Context::Background(), session(), tables_.get(), "CITY");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "");
  // ZIP needs the profile, so a null reader is refused; a field such as CITY would have been
  // answered before the reader is looked at.
  auto unread = person_->Picture(Context::Background(), session(), nullptr, "ZIP");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "Personnel PICTURE requires its engine read scope");
}

// Needs no fixture, since geometry and layout are served from the behaviour alone, without engine
// or store.
TEST(PartyFileGeometryTest, ControlsOfTheForms) {
  // Each row gives the control's name, its kind, four numbers of its position and size, the field
  // it belongs to and the caption. The 16 fields appear twice, once as a label and once as an
  // input, and the blanks inside the captions are part of the expected text.
  const std::vector<testing::ExpectedControl> personnel = {
      {"person-LTEXT-16", "label", {175, 120, 73, 8}, "CLASS", "Function                  :"},
      {"person-LTEXT-17", "label", {175, 140, 72, 8}, "MIN_LABOR", "Minimum Per Job      :"},
      {"person-LTEXT-18", "label", {175, 160, 72, 8}, "MIN_COMM", "Minimum Commission :"},
      {"person-LTEXT-19", "label", {15, 5, 33, 8}, "ACCT_ID", "I.D. #    :"},
      {"person-LTEXT-20", "label", {15, 29, 33, 8}, "PHONE", "Phone # :"},
      {"person-LTEXT-21", "label", {164, 5, 31, 8}, "ACCT_NAME", "Name    :"},
      {"person-LTEXT-22", "label", {164, 29, 32, 8}, "S_S_NUMBER", "S.S. #   :"},
      {"person-LTEXT-23", "label", {15, 52, 31, 8}, "STREET", "Street    :"},
      {"person-LTEXT-24", "label", {153, 77, 24, 8}, "STATE", "State :"},
      {"person-LTEXT-25", "label", {15, 77, 31, 8}, "CITY", "City       :"},
      {"person-LTEXT-26", "label", {203, 77, 36, 8}, "ZIP", "Zip Code :"},
      {"person-LTEXT-27", "label", {15, 120, 45, 8}, "POSITION", "Position       :"},
      {"person-LTEXT-28", "label", {14, 140, 46, 8}, "LABOR_RATE", "Per Hour      :"},
      {"person-LTEXT-29", "label", {15, 160, 46, 8}, "COMM_RATE", "Comm. %      :"},
      {"person-LTEXT-30", "label", {15, 200, 45, 8}, "DESCRIPT", "Notes          :"},
      {"person-LTEXT-31", "label", {15, 180, 48, 8}, "ADDON_RATE", "Addon Extra :"},
      {"person-EDITTEXT-0", "field", {50, 4, 65, 10}, "ACCT_ID", ""},
      {"person-EDITTEXT-1", "field", {200, 4, 108, 10}, "ACCT_NAME", ""},
      {"person-EDITTEXT-2", "field", {50, 28, 65, 10}, "PHONE", ""},
      {"person-EDITTEXT-3", "field", {200, 28, 108, 10}, "S_S_NUMBER", ""},
      {"person-EDITTEXT-4", "field", {50, 51, 258, 10}, "STREET", ""},
      {"person-EDITTEXT-5", "field", {50, 76, 91, 10}, "CITY", ""},
      {"person-EDITTEXT-6", "field", {179, 76, 20, 10}, "STATE", ""},
      {"person-EDITTEXT-7", "field", {241, 76, 66, 10}, "ZIP", ""},
      {"person-EDITTEXT-8", "field", {65, 120, 65, 10}, "POSITION", ""},
      {"person-COMBOBOX-9", "field", {253, 120, 52, 10}, "CLASS", ""},
      {"person-EDITTEXT-10", "field", {65, 140, 65, 10}, "LABOR_RATE", ""},
      {"person-EDITTEXT-11", "field", {253, 140, 52, 10}, "MIN_LABOR", ""},
      {"person-EDITTEXT-12", "field", {65, 160, 65, 10}, "COMM_RATE", ""},
      {"person-EDITTEXT-13", "field", {253, 160, 52, 10}, "MIN_COMM", ""},
      {"person-EDITTEXT-14", "field", {65, 180, 65, 10}, "ADDON_RATE", ""},
      {"person-EDITTEXT-15", "field", {65, 200, 212, 10}, "DESCRIPT", ""},
  };
  // The same shape for the other form: 16 captions and 16 inputs. The input names are numbers
  // here, and 104 is not among them.
  const std::vector<testing::ExpectedControl> sources = {
      {"caption-ACCT_ID", "label", {17, 9, 33, 8}, "ACCT_ID", "I.D. #    :"},
      {"caption-VENDOR", "label", {17, 31, 34, 8}, "VENDOR", "Vendor  :"},
      {"caption-CONTACT", "label", {17, 53, 36, 8}, "CONTACT", "Contact :"},
      {"caption-STREET", "label", {17, 75, 37, 8}, "STREET", "Street    :"},
      {"caption-STATE", "label", {17, 97, 34, 8}, "STATE", "State     :"},
      {"caption-ACCT_NAME", "label", {170, 9, 30, 8}, "ACCT_NAME", "Name    :"},
      {"caption-PHONE", "label", {170, 53, 34, 8}, "PHONE", "Phone # :"},
      {"caption-CITY", "label", {170, 75, 37, 8}, "CITY", "City        :"},
      {"caption-ZIP", "label", {170, 97, 35, 8}, "ZIP", "Zip Code :"},
      {"caption-COST", "label", {17, 138, 33, 8}, "COST", "Cost      :"},
      {"caption-COPIES", "label", {17, 162, 36, 8}, "COPIES", "Copies   :"},
      {"caption-COMM_RATE", "label", {17, 185, 35, 8}, "COMM_RATE", "Comm. % :"},
      {"caption-DESCRIPT", "label", {17, 209, 37, 8}, "DESCRIPT", "Notes      :"},
      {"caption-OVERHEAD", "label", {170, 138, 39, 8}, "OVERHEAD", "Overhead  :"},
      {"caption-PUB_DATE", "label", {170, 162, 57, 8}, "PUB_DATE", "Activation Date  :"},
      {"caption-MIN_COMM", "label", {170, 185, 74, 8}, "MIN_COMM", "Minimum Commission :"},
      {"101", "field", {59, 8, 65, 10}, "ACCT_ID", ""},
      {"102", "field", {210, 8, 96, 10}, "ACCT_NAME", ""},
      {"103", "field", {59, 30, 65, 10}, "VENDOR", ""},
      {"105", "field", {59, 52, 65, 10}, "CONTACT", ""},
      {"106", "field", {210, 52, 96, 10}, "PHONE", ""},
      {"107", "field", {59, 74, 65, 10}, "STREET", ""},
      {"108", "field", {210, 74, 96, 10}, "CITY", ""},
      {"109", "field", {59, 96, 65, 10}, "STATE", ""},
      {"110", "field", {210, 96, 96, 10}, "ZIP", ""},
      {"111", "field", {59, 137, 65, 10}, "COST", ""},
      {"112", "field", {211, 137, 95, 10}, "OVERHEAD", ""},
      {"113", "field", {59, 161, 65, 10}, "COPIES", ""},
      {"114", "field", {230, 162, 76, 10}, "PUB_DATE", ""},
      {"115", "field", {59, 184, 65, 10}, "COMM_RATE", ""},
      {"116", "field", {246, 184, 60, 10}, "MIN_COMM", ""},
      {"117", "field", {59, 208, 247, 10}, "DESCRIPT", ""},
  };
  // Both makers have the same type, because PersonnelBehavior and SourcesBehavior are aliases of
  // one class; that is what lets them stand in one list.
  for (auto [make, form, expected] :
       {std::tuple{&NewPersonnel, "personnel", &personnel}, std::tuple{&NewSources, "sources", &sources}}) {
    SCOPED_TRACE(form);
    auto behavior = make();
    ASSERT_TRUE(behavior) << behavior.error().message();
    auto geometry = (*behavior)->Geometry();
    ASSERT_TRUE(geometry) << geometry.error().message();
    testing::expectGeometry(*geometry, *expected);
    const std::string entity = std::string(form) == "personnel" ? "PERSON" : "SOURCES";
    // An empty session will do, as Layout does not look at it. The result must equal the mapped
    // geometry, and an unknown form name must give a JSON null.
    auto layout = (*behavior)->Layout(Context::Background(), {}, entity, form);
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(*layout, *tessaly::layout::Map(*geometry));
    auto none = (*behavior)->Layout(Context::Background(), {}, entity, "other");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
  }
}

// Runs `statement` with `args` on SQLite over the earlier store's table
// `table` holding `rows` ("(id, <column>, deleted_at)" tuples) and answers
// the count it gives; -1 when a step failed.
std::int64_t countOnSQLite(const tessaly::store::Statement& statement, const char* table,
                           const char* column, std::string_view rows,
                           std::vector<tessaly::value::Value> args) {
  const auto legacy = schema::LoadRuntime();
  EXPECT_TRUE(legacy.has_value());
  auto db = conversion::sqlitetest::Database::Open();
  EXPECT_TRUE(db.has_value());
  // Both results are dereferenced below, so a failure already recorded above ends the count here.
  // The -1 can never equal an expected count, and the calling test fails as well.
  if (!legacy || !db) return -1;
  // The span makes a list of one out of the single table, so the new database holds only what the
  // statement under test needs.
  EXPECT_TRUE(conversion::sqlitetest::CreateEarlierStore(**db, std::span(legacy->Table(table), 1)));
  const auto inserted = (*db)->Script(
      fmt::format("INSERT INTO \"{}\" (id, {}, deleted_at) VALUES {};", table, column, rows));
  EXPECT_TRUE(inserted.has_value()) << inserted.error().message();
  // The writer knows just this one statement, which is then run by its configured name, as the
  // behaviour does it.
  const auto writer = (*db)->Writer({statement});
  auto got = writer->Query(Context::Background(), statement.Name, args);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  if (!got || !(*got)->Next()) return -1;
  const std::int64_t count = *(*got)->Values().at(0).Integer();
  EXPECT_TRUE((*got)->Close().has_value());
  return count;
}

// The occupancy and name statements of a party file, in that order.
template <class Make>
std::vector<tessaly::store::Statement> statementsOf(Make make) {
  auto behavior = make();
  EXPECT_TRUE(behavior) << behavior.error().message();
  // A behaviour that could not be built gives an empty list, and the size check in each test stops
  // it before it indexes the list.
  return behavior ? (*behavior)->Statements() : std::vector<tessaly::store::Statement>{};
}

// The name count's SQL text on SQLite over the earlier store's table: it
// leaves out the record itself and deleted records, ignores trailing
// blanks and tells case apart.
TEST(PartyFileStatementsTest, NameCountOnSQLite) {
  for (auto [make, table] :
       {std::pair{&NewPersonnel, "PERSON"}, std::pair{&NewSources, "SOURCES"}}) {
    SCOPED_TRACE(table);
    const std::vector<tessaly::store::Statement> statements = statementsOf(make);
    ASSERT_EQ(statements.size(), 2u);
    // The id stands for the record being edited. For id 1, SMITH counts row 2 only: row 1 is
    // itself, row 3 is deleted and row 4 differs in case. For id 9, which is not in the table,
    // rows 1 and 2 both count. Smith with id 4 finds only itself and gives 0.
    const struct {
      std::int64_t id;
      const char* name;
      std::int64_t want;
    } cases[] = {{1, "SMITH", 1}, {9, "SMITH", 2}, {4, "Smith", 0}, {9, "JONES", 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Index 1 is the name count. Its arguments follow the placeholders: first the id to leave
      // out, then the name. Any non-null deleted_at, here 'x', marks a row as deleted.
      EXPECT_EQ(countOnSQLite(statements[1], table, "ACCT_NAME",
                              "(1, 'SMITH', NULL), (2, 'SMITH   ', NULL), (3, 'SMITH', 'x'), "
                              "(4, 'Smith', NULL)",
                              {tessaly::value::NewInteger(c.id), *tessaly::value::NewText(c.name)}),
                c.want);
    }
  }
}

// The occupancy count's SQL text on SQLite: a number held by a live or a
// deleted record is taken, and only the same text counts.
TEST(PartyFileStatementsTest, OccupancyCountOnSQLite) {
  for (auto [make, table] :
       {std::pair{&NewPersonnel, "PERSON"}, std::pair{&NewSources, "SOURCES"}}) {
    SCOPED_TRACE(table);
    const std::vector<tessaly::store::Statement> statements = statementsOf(make);
    ASSERT_EQ(statements.size(), 2u);
    // 000043 is held only by a deleted row and still counts 1; 000045 is held by a live and a
    // deleted row and counts 2. The bare 42 gives 0, because the comparison is between texts and
    // not between numbers, so a number must be padded before it is checked.
    const struct {
      const char* number;
      std::int64_t want;
    } cases[] = {{"000042", 1}, {"000043", 1}, {"000044", 0}, {"42", 0}, {"000045", 2}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.number);
      // Index 0 is the occupancy count, which takes the number as its only argument.
      EXPECT_EQ(countOnSQLite(statements[0], table, "ACCT_ID",
                              "(1, '000042', NULL), (2, '000043', 'x'), (3, '000045', NULL), "
                              "(4, '000045', 'x')",
                              {*tessaly::value::NewText(c.number)}),
                c.want);
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
