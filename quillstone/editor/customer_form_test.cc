/*
 * Runs the customer form's field rules against in-memory reads and checks what comes back. A test
 * builds a form for a profile, fills the fake tables, and leaves one field through a helper that
 * assembles the entry state, calls that field's hook and returns the decision. The tests then
 * compare the decision's patches, message, jump, question or lookup. The form keeps no entry state
 * between calls, so a test passes earlier values, the entry text and approvals in again each time.
 * The last tests cover capitalisation, the save policy and the billing key layout directly.
 */
#include "quillstone/editor/customer_form.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/names.h"
#include "quillstone/store/store.h"

namespace quillstone::editor {
namespace {

using Text = std::optional<std::string>;

// Built on the first call and then shared by all the tests. It supplies both the CUSTOMER
// description the form is built from and the canonical column values, so the two come from one
// catalog.
const store::Store& legacyStore() {
  static const store::Store store(*schema::Load());
  return store;
}

// The reads over a few fixed customers, sources and people.
class FakeTables final : public CustomerTables {
 public:
  // Whole billing keys, phone part first and name after it, because the duplicate read compares by
  // prefix.
  std::vector<std::string> billingKeys;                       // of the live customers
  // Keyed by the phone exactly as the rule passes it, which is the laid-out form such as
  // (212)555-7777; a row stored under bare digits would not be found.
  std::map<std::string, std::vector<store::Record>> billing;  // by phone
  // The kind is not part of the key, so a source and a person typed with the same text would share
  // one entry.
  std::map<std::string, ReferenceMatch> references;           // by typed text
  std::map<std::pair<std::string, std::int64_t>, store::Record> records;

  tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view column,
      const std::optional<std::string>& raw) override {
    // Goes to the real store, so padding, money and length results, including the "maximum 5
    // characters" text, are not invented by the fake.
    return legacyStore().CanonicalValue(table, column, raw);
  }
  tessaly::Result<bool> CustomerFormDuplicate(std::string_view key) override {
    for (const std::string& stored : billingKeys) {
      // A prefix test: the key (212)555-1234 matches a stored (212)555-1234ACME. An empty key
      // would match the first stored key.
      if (stored.starts_with(key)) return true;
    }
    return false;
  }
  tessaly::Result<std::vector<store::Record>> CustomerFormBillingMatches(
      std::string_view phone, std::string_view) override {
    const auto found = billing.find(std::string(phone));
    // An unknown phone gives an empty list, not an error. The name is ignored, so a test decides
    // between none, one and two matches purely by phone.
    return found == billing.end() ? std::vector<store::Record>{} : found->second;
  }
  tessaly::Result<ReferenceMatch> CustomerReferenceMatch(std::string_view,
                                                         std::string_view text) override {
    const auto found = references.find(std::string(text));
    // The default match holds no record and is not unique, which is the state that leads to the
    // missing-reference question.
    return found == references.end() ? ReferenceMatch{} : found->second;
  }
  tessaly::Result<store::Record> Get(std::string_view table, std::int64_t id) override {
    const auto found = records.find({std::string(table), id});
    if (found == records.end()) return std::unexpected(tessaly::Error(store::ErrNotFound));
    return found->second;
  }
};

// The area code completes seven-digit phones: 5551234 is laid out as (212)555-1234.
const Values kUS{{"COUNTRY", "U.S."}, {"AREA_CODE", "212"}};

struct Form {
  // Must stay declared above the definition. Members are initialised in declaration order, and the
  // definition's initialiser hands this pointer to the hooks. Because the pointer is shared, rows
  // a test adds after building the form are still seen by the hooks.
  std::shared_ptr<FakeTables> tables = std::make_shared<FakeTables>();
  entry::Definition definition;

  explicit Form(const Values& profile)
      : definition(CustomerFields(profile, *legacyStore().Catalog().Table("CUSTOMER"), tables)) {}

  const entry::Field& field(std::string_view name) const {
    for (const entry::Field& f : definition.Fields) {
      if (f.Name == name) return f;
    }
    ADD_FAILURE() << name;
    // A misspelt name has already marked the test as failed; the first field is returned just so
    // the reference is valid and the test can run on.
    return definition.Fields.front();
  }
};

// One step leaving `field` with `typed`, the field the calling one.
struct Step {
  Values values{};
  // The values as stored in the record. A choice field equal to its stored value is let through
  // even when the form does not offer it.
  Values original{};
  // The text the field held when it was entered: a backward exit restores it, and a phone still
  // equal to it is not checked for duplicates.
  Text entry{};
  // An answered question takes two entries: its code holds the key that was asked about, and the
  // code with "_choice" appended holds the answer.
  std::map<std::string, std::string> approved{};
  std::string action = "next";
  std::int64_t direction = 1;
  // Non-empty means the clerk entered the value in this step, so it is checked even if it equals
  // the stored one.
  std::string edit{};  // the input edit the step carries
};

tessaly::Result<entry::Decision> leave(const Form& form, std::string_view field, Text typed,
                                       Step step = {},
                                       const entry::Selection* selection = nullptr) {
  entry::State state{.CallingField = std::string(field),
                     .Values = step.values,
                     .Original = step.original,
                     .EntryValue = step.entry,
                     .Approved = step.approved};
  // Set after the step's values are copied in, so the typed text wins over a value of the same
  // name there. A null is stored as a null value, not left out.
  state.Values[std::string(field)] = typed;
  // Holds a pointer to the local state, so the hook has to run before this function returns.
  const entry::Evaluation eval{.State = &state,
                               .Field = std::string(field),
                               .Direction = step.direction,
                               .Intent = {.InputEdit = step.edit, .Action = step.action}};
  const entry::Field& rules = form.field(field);
  // With a selection the lookup hook runs in place of validation, as when the user picks a row
  // from a list.
  return selection ? rules.ResolveLookup(eval, *selection) : rules.Validate(eval);
}

store::Record record(std::int64_t id, std::int64_t version, store::Values values) {
  return store::Record{.ID = id, .Version = version, .Values = std::move(values)};
}

TEST(CustomerFieldsTest, EntrySettingsByCountry) {
  const Form us(kUS);
  EXPECT_EQ(us.definition.Fields.size(), 37u);
  EXPECT_EQ(us.field("PHONE").InputPicture, "@K (999)999-9999");
  EXPECT_FALSE(us.field("PHONE").UppercaseInput);
  ASSERT_TRUE(us.field("PHONE").InputSkip);
  // The value contains just the three digits of the area code, and the expected skip is 3: it
  // counts digits, not characters, since "(212)" is five characters long.
  EXPECT_EQ(us.field("PHONE").InputSkip(entry::State{.Values = {{"PHONE", "(212)   -"}}}), 3);
  EXPECT_EQ(us.field("BILL_PHONE").InputPicture, "@K (999)999-9999");
  EXPECT_FALSE(us.field("BILL_PHONE").InputSkip);
  EXPECT_EQ(us.field("ZIP").InputPicture, "@K 99999-9999");
  EXPECT_FALSE(us.field("ZIP").UppercaseInput);
  EXPECT_EQ(us.field("STATE").InputMaxLength, 2);
  EXPECT_FALSE(us.field("MAIL_AS").UppercaseInput);
  EXPECT_TRUE(us.field("COMPANY").UppercaseInput);
  EXPECT_FALSE(us.field("NEXT_DATE").UppercaseInput);
  EXPECT_EQ(us.field("AVG_TOTAL").NumericPicture, "9,999,999.99");
  EXPECT_FALSE(us.field("BILL_TO").When(entry::State{}));
  EXPECT_FALSE(us.field("CREDIT_BAL").When(entry::State{}));
  // Here the hook itself is tested for being absent. The two lines above call theirs and check
  // that it answers false for an empty state.
  EXPECT_FALSE(us.field("CITY").When);

  // Lower case and a trailing blank on purpose: the country has to be recognised regardless of
  // both. The length 7 is that of a laid-out code such as K1A 0B1.
  const Form canada(Values{{"COUNTRY", "canada "}});
  EXPECT_EQ(canada.field("ZIP").InputPicture, "@K !9! 9!9");
  EXPECT_EQ(canada.field("ZIP").InputMaxLength, 7);
  EXPECT_TRUE(canada.field("ZIP").UppercaseInput);

  const Form uk(Values{{"COUNTRY", "U.K."}});
  EXPECT_EQ(uk.field("STATE").InputPicture, "@K !!!");
  EXPECT_EQ(uk.field("STATE").InputMaxLength, 3);
  // Without a picture the phone is free text, which is why it is upper-cased here and not under
  // the U.S. mask.
  EXPECT_EQ(uk.field("PHONE").InputPicture, "");
  EXPECT_TRUE(uk.field("PHONE").UppercaseInput);
  EXPECT_EQ(uk.field("ZIP").InputMaxLength, 10);
}

TEST(CustomerFieldsTest, FieldRules) {
  const Values canada{{"COUNTRY", "CANADA"}};
  const Values uk{{"COUNTRY", "U.K."}};
  // A picture error gives a message and no patches, while a refused choice still patches the
  // upper-cased text beside its message. Job numbers show the column limit: 7 is padded to 00007,
  // 123456 is too long to pad and gets the column's own error, and blanks become an empty value
  // instead of 00000.
  const struct {
    const char* name;
    Values profile;
    const char* field;
    Text typed;
    // The full expected set: an extra patch fails the case just as a missing one does.
    Values patches;
    std::string message{};
    std::string jump{};
  } cases[] = {
      {"work phone upper-cased", kUS, "WORK_PHONE", "x", {{"WORK_PHONE", "X"}}},
      {"emptied billing phone",
       kUS,
       "BILL_PHONE",
       "(   )   -",
       {{"BILL_PHONE", "(   )   -"},
        {"_CUSTOMER_BILL_REF", Text()},
        {"_CUSTOMER_BILL_RESOLVED", Text()}}},
      {"eight digits kept", kUS, "BILL_PHONE", "555-12345", {{"BILL_PHONE", "555-12345"}}, "", ""},
      {"letters in a masked phone",
       kUS,
       "PHONE",
       "555 ABC 1234",
       {},
       "Use digits for this phone picture."},
      {"no country: no mask, upper case",
       {},
       "PHONE",
       "ask bob",
       {{"PHONE", "ASK BOB"}, {"_CUSTOMER_CHECKED_PHONE", "ASK BOB"}}},
      {"canadian code laid out", canada, "ZIP", "k1a0b1", {{"ZIP", "K1A 0B1"}}},
      {"canadian letters at digit places",
       canada,
       "ZIP",
       "KIA OBI",
       {},
       "Use the postal-code picture A1A 1A1."},
      {"nine digits", kUS, "ZIP", "123456789", {{"ZIP", "12345-6789"}}},
      {"short extension kept", kUS, "ZIP", "12345-67", {{"ZIP", "12345-67"}}},
      {"letter in a digit code",
       kUS,
       "ZIP",
       "1234A",
       {},
       "Use digits for this postal-code picture."},
      {"british code upper-cased", uk, "ZIP", "sw1a 1aa", {{"ZIP", "SW1A 1AA"}}},
      {"job number padded", kUS, "MASTER_JOB", "7", {{"MASTER_JOB", "00007"}}},
      {"long job number to the column", kUS, "MASTER_JOB", "123456", {}, "maximum 5 characters"},
      {"blank job number stays blank", kUS, "MASTER_JOB", "   ", {{"MASTER_JOB", ""}}},
      {"blank money", kUS, "LAST_TOTAL", " ", {{"LAST_TOTAL", "0.00"}}},
      {"blank count", kUS, "TIMES", Text(), {{"TIMES", "0"}}},
      {"next type", kUS, "NEXT_TYPE", "x", {{"NEXT_TYPE", "X"}}, "Choose Mail, Call, or Other."},
      {"mail name keeps its case", kUS, "MAIL_AS", "Mr. Smith", {{"MAIL_AS", "Mr. Smith"}}},
      {"billing account",
       kUS,
       "SITE_BILL",
       "b",
       {{"SITE_BILL", "B"},
        {"BILL_PHONE", "(   )   -"},
        {"BILL_TO", ""},
        {"_CUSTOMER_BILL_REF", Text()}},
       "",
       "MASTER_JOB"},
      {"site only", kUS, "SITE_BILL", "S", {{"SITE_BILL", "S"}}},
      {"site bill refused",
       kUS,
       "SITE_BILL",
       "x",
       {{"SITE_BILL", "X"}},
       "Choose Site, Billing, or Both."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Form form(c.profile);
    const auto got = leave(form, c.field, c.typed);
    // Refused input is still a successful result carrying a message; an error here would mean the
    // rule itself could not finish. A failed assertion ends the whole test, so later cases would
    // not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Patches, c.patches);
    EXPECT_EQ(got->Message, c.message);
    EXPECT_EQ(got->Jump, c.jump);
  }
}

TEST(CustomerFieldsTest, AStoredValueTheChoicesLackStays) {
  // An earlier release stored "J" and "E" for the next action, which the
  // form does not offer: the record keeps them through any other change,
  // and only a value the clerk picks is checked.
  const struct {
    const char* name;
    const char* field;
    Text stored;
    Text now;
    Step step;
    std::string message;
  } cases[] = {
      {"kept next action", "NEXT_TYPE", "J", "J", {}, ""},
      {"kept while saving", "NEXT_TYPE", "E", "E", {.action = "save"}, ""},
      {"kept site or billing", "SITE_BILL", "X", "X", {}, ""},
      {"picked", "NEXT_TYPE", "M", "J", {}, "Choose Mail, Call, or Other."},
      {"typed again", "NEXT_TYPE", "J", "J", {.edit = "1"}, "Choose Mail, Call, or Other."},
      {"picked site or billing", "SITE_BILL", "S", "X", {}, "Choose Site, Billing, or Both."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Step step = c.step;
    // The stored value is what separates the cases: J over a stored J passes, J over a stored M is
    // refused, and J over J with an input edit is refused as well.
    step.original = {{c.field, c.stored}};
    const auto got = leave(Form(kUS), c.field, c.now, step);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Message, c.message);
    // The value stays in the patches even when a message refuses it, so the clerk sees what was
    // entered.
    EXPECT_EQ(got->Patches.at(c.field), c.now);
  }
}

TEST(CustomerFieldsTest, PhoneLayoutAndBackwardExit) {
  const Form form(kUS);
  auto got = leave(form, "PHONE", "5551234");
  ASSERT_TRUE(got.has_value());
  // For the phone field the checked key is the laid-out phone itself. It is recorded for the save
  // policy to compare later.
  EXPECT_EQ(got->Patches,
            (Values{{"PHONE", "(212)555-1234"}, {"_CUSTOMER_CHECKED_PHONE", "(212)555-1234"}}));
  // This text would fail the phone picture going forward. Backwards it is replaced by the entry
  // text unchecked, and no checked key is recorded.
  got = leave(form, "PHONE", "anything at all", {.entry = "(212)555-0000", .direction = -1});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Patches, (Values{{"PHONE", "(212)555-0000"}}));

  // Both, during a save: cleared without moving on.
  got = leave(form, "SITE_BILL", "2", {.action = "save"});
  ASSERT_TRUE(got.has_value());
  // The same kind of choice left with "next" jumps to MASTER_JOB; a save must not move the user,
  // but the billing phone is still cleared.
  EXPECT_EQ(got->Jump, "");
  EXPECT_EQ(got->Patches.at("BILL_PHONE"), "(   )   -");
}

TEST(CustomerFieldsTest, DuplicatesAskedByKey) {
  Form form(kUS);
  // The phone fills its 13 places exactly, so the key is (212)555-1234ACME and the bare phone is a
  // prefix of it.
  form.tables->billingKeys = {store::CustomerBillingKey("(212)555-1234", "ACME")};
  auto got = leave(form, "PHONE", "(212)555-1234");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Question.has_value());
  EXPECT_EQ(got->Question->Code, "customer_duplicate_PHONE");
  EXPECT_EQ(got->Question->Key, "(212)555-1234");
  EXPECT_EQ(got->Question->Title, "Already have this entry\xE2\x80\xA6");
  EXPECT_EQ(got->Question->Options.front().Label, "Yes \xE2\x80\x94 accept as new");

  const std::map<std::string, std::string> accepted{{"customer_duplicate_PHONE", "(212)555-1234"},
                                                    {"customer_duplicate_PHONE_choice", "accept"}};
  // The approval counts because its key equals the present one. The question is dropped and the
  // key is recorded as checked.
  got = leave(form, "PHONE", "(212)555-1234", {.approved = accepted});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->Question.has_value());
  EXPECT_EQ(got->Patches.at("_CUSTOMER_CHECKED_PHONE"), "(212)555-1234");

  std::map<std::string, std::string> reviewed = accepted;
  reviewed["customer_duplicate_PHONE_choice"] = "review";
  got = leave(form, "PHONE", "(212)555-1234", {.approved = reviewed});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Message, "Change this entry or explicitly accept the duplicate.");

  // A changed entry is asked about again: the approval was for the old key.
  form.tables->billingKeys.push_back("(212)555-9999");
  got = leave(form, "PHONE", "(212)555-9999", {.approved = accepted});
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Question.has_value());
  EXPECT_EQ(got->Question->Key, "(212)555-9999");

  // The same text as on entry, or a jump, is not checked.
  got = leave(form, "PHONE", "(212)555-9999", {.entry = "(212)555-9999"});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->Question.has_value());
  // No entry text is given here, so the action alone is what prevents the check.
  got = leave(form, "PHONE", "(212)555-9999", {.action = "jump"});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->Question.has_value());
}

TEST(CustomerFieldsTest, LastNameCheckedOnlyWithoutACompany) {
  const Form form(kUS);
  const Values person{{"PHONE", "(212)555-1234"}, {"SALUTATION", "MR"}, {"F_NAME", "JOHN"}};
  auto got = leave(form, "L_NAME", "smith", {.values = person});
  ASSERT_TRUE(got.has_value());
  // The key is built from the upper-cased name: the 13-character phone, then salutation, first and
  // last name joined by blanks.
  EXPECT_EQ(got->Patches.at("_CUSTOMER_CHECKED_L_NAME"), "(212)555-1234MR JOHN SMITH");

  Values company = person;
  company["COMPANY"] = "ACME";
  got = leave(form, "L_NAME", "smith", {.values = company});
  ASSERT_TRUE(got.has_value());
  // With a company present the last name is just upper-cased: no key is recorded and no question
  // asked.
  EXPECT_EQ(got->Patches, (Values{{"L_NAME", "SMITH"}}));
}

TEST(CustomerFieldsTest, BillingAccount) {
  Form form(kUS);
  const store::Record acme = record(5, 2, {{"PHONE", "(212)555-7777"}, {"ACCT_NAME", "ACME"}});
  form.tables->billing["(212)555-7777"] = {acme};
  // Two matches make the phone ambiguous, so the rule has to open a lookup instead of filling in
  // an account.
  form.tables->billing["(212)555-8888"] = {acme, record(6, 1, {})};
  auto got = leave(form, "BILL_PHONE", "2125557777");
  ASSERT_TRUE(got.has_value());
  // One match fills in the account name and keeps the id and version, so a later save can refer to
  // exactly the record that was seen.
  EXPECT_EQ(got->Patches, (Values{{"BILL_PHONE", "(212)555-7777"},
                                  {"BILL_TO", "ACME"},
                                  {"_CUSTOMER_BILL_RESOLVED", "(212)555-7777"},
                                  {"_CUSTOMER_BILL_REF", R"({"id":5,"version":2})"}}));

  got = leave(form, "BILL_PHONE", "2125558888");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Lookup.has_value());
  EXPECT_EQ(got->Lookup->Field, "BILL_PHONE");

  // A chosen account that changed since it was listed.
  form.tables->records[{"CUSTOMER", 5}] = acme;
  // The record stands at version 2 and the selection carries 1, so it must be refused as a
  // conflict and not silently use the newer data.
  const entry::Selection stale{.ID = 5, .Version = 1};
  got = leave(form, "BILL_PHONE", "2125558888", {}, &stale);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(store::ErrConflict));
}

TEST(CustomerFieldsTest, AgentMustBeOfTheAgentClass) {
  Form form(kUS);
  form.tables->records[{"PERSON", 3}] = record(3, 1, {{"ACCT_NAME", "TOM"}, {"CLASS", "T"}});
  form.tables->records[{"PERSON", 4}] = record(4, 1, {{"ACCT_NAME", "ANN"}, {"CLASS", "A"}});
  // Id and version both match the stored record, which leaves the class T as the reason for the
  // refusal.
  const entry::Selection tech{.ID = 3, .Version = 1};
  auto got = leave(form, "AGENT", "tom", {}, &tech);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(store::ErrInvalid));

  const entry::Selection agent{.ID = 4, .Version = 1};
  got = leave(form, "AGENT", "an", {}, &agent);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Patches.at("AGENT"), "ANN");
  // The resolved name is kept beside the reference, and the typed "an" gives way to the record's
  // full name.
  EXPECT_EQ(got->Patches.at("_CUSTOMER_RESOLVED_AGENT"), "ANN");
  EXPECT_TRUE(got->Patches.contains("_PARTY_REF_AGENT"));

  // No unique match: the missing-reference question.
  got = leave(form, "AGENT", "nobody");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Question.has_value());
  EXPECT_EQ(got->Question->Code, "reference_missing_AGENT");
}

TEST(CustomerFieldsTest, MailName) {
  const Form form(kUS);
  const entry::Field& mail = form.field("MAIL_AS");
  const struct {
    Values values;
    Text want;
  } cases[] = {
      {{{"SALUTATION", "MR"}, {"F_NAME", "JOHN"}, {"L_NAME", "MCDONALD"}}, "Mr. John McDonald"},
      {{{"F_NAME", "BARTHOLOMEW"}, {"L_NAME", "VANDERSTRAATEN-MONTGOMERY SMITH"}},
       "Bartholomew Vanderstraaten-Montgomery Smith"},
      {{{"MAIL_AS", "kept"}, {"L_NAME", "X"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    entry::State state{.Values = c.values};
    // The mail name is proposed by the Prepare hook, before anything is typed, so the helper that
    // leaves a field is not used.
    const auto got = mail.Prepare({.State = &state, .Field = "MAIL_AS"});
    ASSERT_TRUE(got.has_value());
    if (c.want) {
      EXPECT_EQ(got->Patches.at("MAIL_AS"), c.want);
    } else {
      // A mail name that is already filled in is not rebuilt from the name fields.
      EXPECT_TRUE(got->Patches.empty());
    }
  }
  // 15 letters, a blank and 34 letters make 50 characters, five over the limit. The long name in
  // the table above comes to 43 and stays whole.
  entry::State state{
      .Values = {{"F_NAME", "ABCDEFGHIJKLMNO"}, {"L_NAME", "PQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVW"}}};
  const auto cut = mail.Prepare({.State = &state, .Field = "MAIL_AS"});
  ASSERT_TRUE(cut.has_value());
  // size() counts bytes, which equals characters here because the name is plain ASCII.
  EXPECT_EQ(cut->Patches.at("MAIL_AS")->size(), 45u);
}

TEST(CustomerCapitalizeTest, Examples) {
  // Single letters and known abbreviations get a point, while III keeps its capitals without one.
  // A letter after a hyphen is capitalised but one after a point is not, as in O.k-D. Blanks at
  // the ends are dropped and runs of them become one.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"MR JOHN MCDONALD", "Mr. John McDonald"},
      {"J R SMITH III", "J. R. Smith III"},
      {"ACME HEATING INC", "Acme Heating Inc."},
      {"12 MAIN ST", "12 Main St."},
      {"SMITH-JONES", "Smith-Jones"},
      {"o.k-d", "O.k-D"},
      {"  21ST  AVE  ", "21st. Ave."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(customerCapitalize(c.text, U' '), c.want);
  }
}

TEST(CustomerPolicyTest, GathersWhatIsStillCurrent) {
  // One stale and one current entry of several kinds. The checked phone key ends in 0000 while the
  // phone ends in 1234, and the agent reference names BOB while the field holds ANN, so both must
  // drop out; the company key and the RADIO reference still fit.
  const entry::State state{
      .Values = {{"PHONE", "(212)555-1234"},
                 {"COMPANY", "ACME"},
                 {"SOURCE", "RADIO"},
                 {"AGENT", "ANN"},
                 {"_CUSTOMER_CHECKED_PHONE", "(212)555-0000"},
                 {"_CUSTOMER_CHECKED_COMPANY", store::CustomerBillingKey("(212)555-1234", "ACME")},
                 {"_CUSTOMER_BILL_REF", R"({"id":5,"version":2})"},
                 {"_PARTY_REF_SOURCE", R"({"Field":"SOURCE","Name":"RADIO","ID":8,"Version":1})"},
                 {"_PARTY_REF_AGENT", R"({"Field":"AGENT","Name":"BOB","ID":9,"Version":1})"}},
      .Approved = {{"customer_duplicate_COMPANY", "older key"},
                   {"customer_duplicate_COMPANY_choice", "accept"},
                   {"customer_duplicate_PHONE", "x"},
                   {"customer_duplicate_PHONE_choice", "review"}}};
  const store::CustomerFormPolicy policy = CustomerPolicy(state);
  EXPECT_EQ(policy.CheckedKeys,
            (std::map<std::string, std::string>{
                {"COMPANY", store::CustomerBillingKey("(212)555-1234", "ACME")}}));
  // The accepted key is passed on as it was approved, without comparing it to the current one. The
  // phone's answer was "review", so it is left out.
  EXPECT_EQ(policy.DuplicateKeys, (std::map<std::string, std::string>{{"COMPANY", "older key"}}));
  EXPECT_EQ(policy.Billing, (store::CustomerRef{.ID = 5, .Version = 2}));
  ASSERT_EQ(policy.Parties.size(), 1u);
  EXPECT_EQ(policy.Parties[0].ID, 8);
}

TEST(CustomerKeysTest, Layout) {
  // The phone part is padded to 13 places: seven digits and six blanks, then the name.
  EXPECT_EQ(store::CustomerBillingKey("5551234", "ACME"), "5551234      ACME");
  // With no name the trailing blanks go too; otherwise the key could not serve as a prefix of a
  // longer phone.
  EXPECT_EQ(store::CustomerBillingKey("5551234", ""), "5551234");
  // Width is counted in characters: é takes two bytes in UTF-8 but one place, so two blanks
  // follow.
  EXPECT_EQ(store::padCustomer("é", 3), "é  ");
  EXPECT_EQ(store::padCustomer("abcd", 3), "abc");
  EXPECT_EQ(store::CustomerFormKey({{"PHONE", "555 "}}, "PHONE"), "555");
  // A field that takes no part in the duplicate check has an empty key.
  EXPECT_EQ(store::CustomerFormKey({{"PHONE", "555"}}, "CITY"), "");
}

}  // namespace
}  // namespace quillstone::editor
