/*
 * Drives a receipt draft through field evaluations and review rounds against an in-memory
 * register, checking the patches, jumps, messages, lookups and questions that come back. The
 * fixture plays the form: leave() evaluates one field, apply() writes a decision's patches into
 * state.Values, answer() records the reply to a question, and reviewWith() reviews a given amount.
 * Order matters, because the review works from the customer context and the plan that earlier
 * decisions patched into the form. Allocation contexts come from the real store rule, so the
 * expected balances follow from the orders each test seeds.
 */
#include "quillstone/editor/receipt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "quillstone/orders/money.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/values.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

using entry::Decision;
using entry::Evaluation;
using entry::State;
using store::Record;
using tessaly::Context;

// Loaded on the first call and kept for the life of the process, so the runtime schema is read
// once for the whole test binary.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

// The cash register's reads over records held in memory; the allocation
// context is built by the real rule over the customer's orders.
class fakeRegister final : public RegisterTables {
 public:
  // Both maps are looked up by key, not by Record.ID, so a test that seeds a record keeps the two
  // equal. Iteration by ascending id makes the order of matches predictable.
  std::map<std::int64_t, Record> customers;
  std::map<std::int64_t, Record> orders;
  // These default choices raise no company question in the review; CompanyQuestionFirst swaps in
  // choices that do.
  store::OrderSaveChoicesContext company = store::BuildOrderSaveChoices("ann", 1, 1, "", "shared");
  // Holds the job number as the draft asked for it, after any padding, whether or not it was
  // found.
  std::vector<std::string> jobs_asked;
  // Written before the blank check, so an unchanged size proves that no billing query ran at all.
  std::vector<std::pair<std::string, std::optional<std::string>>> phones_asked;
  // Tells a context that was built again from one reused out of the form.
  int contexts_built = 0;

  tessaly::Result<std::optional<std::string>> CanonicalValue(
      std::string_view table, std::string_view field,
      const std::optional<std::string>& raw) override {
    const schema::Field* column = catalog().Table(table)->Field(field);
    if (column == nullptr) return std::unexpected(tessaly::Error(store::ErrInvalid));
    return store::CanonicalFieldValue(*column, raw);
  }
  // Table, column and flag are ignored: the text must equal the stored WORK_ORDER exactly. Orders
  // are seeded with five digits, so "00042" finds order 42 and a bare "42" would not.
  tessaly::Result<std::vector<Record>> DirectReferenceMatches(const Context&, std::string_view,
                                                              std::string_view,
                                                              std::string_view text,
                                                              bool) override {
    jobs_asked.emplace_back(text);
    std::vector<Record> found;
    for (const auto& [id, order] : orders) {
      if (store::Text(order.Values, "WORK_ORDER") == text) found.push_back(order);
    }
    return found;
  }
  // A table name other than CUSTOMER reads the orders, which is enough for the two kinds of record
  // the draft selects.
  tessaly::Result<Record> Get(const Context&, std::string_view table, std::int64_t id) override {
    auto& records = table == "CUSTOMER" ? customers : orders;
    auto found = records.find(id);
    if (found == records.end()) return std::unexpected(tessaly::Error(store::ErrNotFound));
    return found->second;
  }
  // Orders belong to a customer by phone and name together; no customer id is stored on them. The
  // customer must be seeded, since at() throws on an unknown id.
  tessaly::Result<store::ReceiptAllocationContext> ReceiptAllocationContext(
      const Context&, std::string_view actor, std::int64_t customer,
      std::string_view today) override {
    ++contexts_built;
    const Record& billed = customers.at(customer);
    std::vector<Record> all;
    for (const auto& [id, order] : orders) {
      if (store::Text(order.Values, "BILL_PHONE") == store::Text(billed.Values, "PHONE") &&
          store::Text(order.Values, "BILL_TO") == store::Text(billed.Values, "ACCT_NAME")) {
        all.push_back(order);
      }
    }
    return store::BuildReceiptReview(actor, today, billed, company, all);
  }
  // An absent name accepts any customer under the phone, while a given name must match exactly.
  // Several records can therefore come back.
  tessaly::Result<std::vector<Record>> ReceiptBillingMatches(
      const Context&, std::string_view phone, const std::optional<std::string>& name) override {
    phones_asked.emplace_back(phone, name);
    std::vector<Record> found;
    if (tessaly::unicode::TrimSpace(phone).empty()) return found;
    for (const auto& [id, customer] : customers) {
      if (store::Text(customer.Values, "PHONE") == phone &&
          (!name || store::Text(customer.Values, "ACCT_NAME") == *name)) {
        found.push_back(customer);
      }
    }
    return found;
  }
};

// Customer 7 and the seeded orders share this phone, which together with the name ties them to
// each other.
constexpr std::string_view kPhone = "(415)555-0101";

// Version 3 is what a valid selection of this customer has to quote. The empty CITY is deliberate
// test data: it shows how the address line is joined when a part is blank.
Record acme() {
  return Record{.ID = 7,
                .Version = 3,
                .Values = {{"PHONE", std::string(kPhone)},
                           {"ACCT_NAME", "ACME"},
                           {"SITE_BILL", "B"},
                           {"STREET", "1 Main"},
                           {"CITY", ""},
                           {"STATE", "NY"},
                           {"WORK_DATE", "2026-03-01"}}};
}

// A posted invoice with nothing paid yet, as BALANCE equals WORK_TOTAL. Interest is held apart
// from the balance, so 80.00 with 5.00 of interest is 85.00 to settle. Id 1 gives job "00001" and
// invoice "I00001". The default due date lies before the fixture's business date of 2026-03-10.
Record invoiceOf(std::int64_t id, std::string balance, std::string interest,
                 std::string due = "2026-03-01") {
  return Record{.ID = id,
                .Version = 2,
                .Values = {{"POSTED", "true"},
                           {"WORK_ORDER", fmt::format("{:05d}", id)},
                           {"INVOICE_NO", fmt::format("I{:05d}", id)},
                           {"WORK_DATE", "2026-02-01"},
                           {"STREET", "1 Main"},
                           {"BALANCE", balance},
                           {"INTEREST", interest},
                           {"INT_PAID", "0.00"},
                           {"WORK_TOTAL", balance},
                           {"DUE_DATE", due},
                           {"BILL_PHONE", std::string(kPhone)},
                           {"BILL_TO", "ACME"}}};
}

// An unposted order with no invoice number, interest or due date. The review offers it as a
// prepayment rather than as an invoice.
Record jobOf(std::int64_t id, std::string total) {
  return Record{.ID = id,
                .Version = 1,
                .Values = {{"POSTED", "false"},
                           {"WORK_ORDER", fmt::format("{:05d}", id)},
                           {"WORK_DATE", "2026-03-12"},
                           {"WORK_TOTAL", total},
                           {"BALANCE", total},
                           {"BILL_PHONE", std::string(kPhone)},
                           {"BILL_TO", "ACME"}}};
}

// The time is fixed at 09:30, which is where the expected LAST_TIME comes from. The day can be
// moved apart from the draft's business date, as AllocationDisplay does.
store::ZonedTime clockAt(int day) {
  return store::ZonedTime{
      .At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / day)) +
            std::chrono::hours(9) + std::chrono::minutes(30)};
}

// GoogleTest builds a new fixture for each test, so tables, draft and state start clean every
// time, while inside one test they carry over from step to step. The tables sit in a shared_ptr
// because definition() is handed the pointer itself; the other calls take a reference.
struct receiptFixture : ::testing::Test {
  std::shared_ptr<fakeRegister> tables = std::make_shared<fakeRegister>();
  receiptDraft draft{.actor = "ann", .today = "2026-03-10", .clock = clockAt(10)};
  State state;

  void SetUp() override { tables->customers[7] = acme(); }

  // The evaluation points at the fixture's state instead of copying it. CallingField has to be set
  // first, because the field string is moved from in the return.
  Evaluation at(std::string field, std::string action = "next", int direction = 1) {
    state.CallingField = field;
    return Evaluation{.State = &state,
                      .Field = std::move(field),
                      .Direction = direction,
                      .Intent = {.Action = std::move(action)}};
  }
  // The null selection stands for a value that was typed. Tests that pick a record from a lookup
  // call draft.field themselves.
  Decision leave(const std::string& field, std::string action = "next", int direction = 1) {
    auto decision = draft.field(Context::Background(), *tables, at(field, std::move(action), direction), nullptr);
    // The streamed error is evaluated only when the expectation fails, so error() is not touched
    // on a good result. A failure still yields an empty Decision, and the test runs on.
    EXPECT_TRUE(decision) << decision.error().message();
    return decision.value_or(Decision{});
  }
  // What the cash register does with a decision: patches land in the form,
  // an absent value clearing the key.
  void apply(const Decision& decision) {
    for (const auto& [key, value] : decision.Patches) {
      // Only keys with a leading underscore are erased by an absent value. An ordinary field keeps
      // its key and stores the absent value, so contains() stays true for it.
      if (value || key.starts_with("_")) {
        if (value) {
          state.Values[key] = value;
        } else {
          state.Values.erase(key);
        }
      } else {
        state.Values[key] = value;
      }
    }
  }
  // The question's own Key is stored with the choice, which ties the answer to that one asking.
  // The details hold what was entered in the question's inputs, such as TARGET and APPLY.
  void answer(const entry::Question& question, std::string choice, entry::Values details = {}) {
    state.Approved[question.Code] = question.Key;
    state.Approved[question.Code + "_choice"] = std::move(choice);
    state.Details[question.Code] = std::move(details);
  }
  // Resolves the customer by phone in a new visit.
  void resolveCustomer() {
    // Raising the focus count is what makes this a new visit. Without it a phone that is already
    // resolved would return no patches and the stored context would stay.
    ++state.CallingFocus;
    state.Values["CUST_ID"] = std::string(kPhone);
    apply(leave("CUST_ID"));
  }
  // The amount goes into the form but the decision does not: the caller applies it when the plan
  // should move on. Leaving it out lets a test try several answers from the same starting point.
  Decision reviewWith(std::string amount) {
    state.Values["AMOUNT"] = std::move(amount);
    auto decision = draft.review(at("_RECEIPT_REVIEW"));
    EXPECT_TRUE(decision) << decision.error().message();
    return decision.value_or(Decision{});
  }
};

// A short number made of digits is padded to five places before the search; one with a letter or
// with six digits is searched as typed. A miss opens the order lookup, seeded with the text that
// was searched.
TEST_F(receiptFixture, JobNumbersAndLookups) {
  tables->orders[42] = jobOf(42, "50.00");
  const struct {
    std::string typed;
    std::string asked;
    bool found;
  } cases[] = {{"42", "00042", true}, {"A42", "A42", false}, {"123456", "123456", false}};
  for (const auto& c : cases) {
    // Each case starts from an empty form, or the customer resolved by the "42" case would still
    // be there for the next ones.
    state = State{};
    state.Values["WORK_ORDER"] = c.typed;
    const Decision decision = leave("WORK_ORDER");
    EXPECT_EQ(tables->jobs_asked.back(), c.asked);
    if (c.found) {
      EXPECT_EQ(decision.Jump, "RECE_DATE");
      EXPECT_EQ(orders::TextOf(decision.Patches, "WORK_ORDER"), "00042");
      EXPECT_EQ(orders::TextOf(decision.Patches, "CUST_NAME"), "ACME");
    } else {
      ASSERT_TRUE(decision.Lookup);
      EXPECT_EQ(decision.Lookup->Kind, "order");
      EXPECT_EQ(decision.Lookup->Column, 1);
      EXPECT_EQ(decision.Lookup->Seed, c.asked);
    }
  }
  // On a save the job is resolved without the jump.
  state = State{};
  state.Values["WORK_ORDER"] = "42";
  EXPECT_EQ(leave("WORK_ORDER", "save").Jump, "");

  // A job whose billing record is not one customer.
  tables->orders[43] = jobOf(43, "10.00");
  // Customer 7 has this phone but not this name, so no customer matches the pair and the job
  // cannot be billed.
  tables->orders[43].Values["BILL_TO"] = "NOBODY";
  state.Values["WORK_ORDER"] = "00043";
  EXPECT_EQ(leave("WORK_ORDER").Message,
            "The job's billing record is missing or ambiguous. Choose its billing customer by "
            "phone or Help.");

  state = State{};
  // A blank job number is passed over without patches, whereas a blank phone opens the customer
  // lookup with an empty seed.
  EXPECT_TRUE(leave("WORK_ORDER").Patches.empty());
  const Decision blank_phone = leave("CUST_ID");
  ASSERT_TRUE(blank_phone.Lookup);
  EXPECT_EQ(blank_phone.Lookup->Kind, "customer_bill");
  EXPECT_EQ(blank_phone.Lookup->Column, 2);
  EXPECT_EQ(blank_phone.Lookup->Seed, "");

  state.Values["CUST_ID"] = "(415)555-0199";
  // EntryValue is what the field held on arrival. Leaving backwards puts it back in place of the
  // typed phone and must not query the register, hence the comparison of sizes.
  state.EntryValue = "(415)555-0101";
  const std::size_t asked = tables->phones_asked.size();
  const Decision back = leave("CUST_ID", "previous", -1);
  EXPECT_EQ(back.Patches, (entry::Values{{"CUST_ID", "(415)555-0101"}}));
  EXPECT_EQ(tables->phones_asked.size(), asked);

  // The backward decision was not applied, so the form still holds the typed phone, and that is
  // what seeds the lookup.
  const Decision help = leave("CUST_ID", "help");
  ASSERT_TRUE(help.Lookup);
  EXPECT_EQ(help.Lookup->Seed, "(415)555-0199");
}

TEST_F(receiptFixture, CustomerResolved) {
  tables->orders[1] = invoiceOf(1, "80.00", "5.00");
  // Leftovers of an earlier receipt. Resolving a customer has to reset the amount and drop the
  // plan, which was made for other targets.
  state.Values = {{"AMOUNT", "50.00"},
                  {"_RECEIPT_APPLICATIONS", "{\"Key\":\"old\"}"},
                  {"_RECEIPT_APPLY_TARGET", "1"}};
  ++state.CallingFocus;
  state.Values["CUST_ID"] = std::string(kPhone);
  const Decision decision = leave("CUST_ID");
  EXPECT_EQ(decision.Jump, "");
  const entry::Values& v = decision.Patches;
  EXPECT_EQ(orders::TextOf(v, "AMOUNT"), "0.00");
  // The key must be present with an absent value. If it were simply missing from the patches,
  // apply() would leave the old plan in the form.
  EXPECT_TRUE(v.contains("_RECEIPT_APPLICATIONS") && !v.at("_RECEIPT_APPLICATIONS"));
  EXPECT_TRUE(v.contains("_RECEIPT_APPLY_TARGET") && !v.at("_RECEIPT_APPLY_TARGET"));
  // The empty city still gets its separator.
  EXPECT_EQ(orders::TextOf(v, "CUSTOMER_ADDRESS"), "1 Main, , NY");
  // 80.00 of balance plus 5.00 of interest. C_BAL and C_BAL_DUE below leave the interest out.
  EXPECT_EQ(orders::TextOf(v, "CUSTOMER_BALANCE"), "85.00");
  EXPECT_EQ(orders::TextOf(v, "C_BAL"), "80.00");
  EXPECT_EQ(orders::TextOf(v, "C_BAL_DUE"), "80.00");
  EXPECT_EQ(orders::TextOf(v, "RECE_DATE"), "2026-03-01");
  EXPECT_EQ(orders::TextOf(v, "_RECEIPT_CUSTOMER"), "7");
  EXPECT_EQ(orders::TextOf(v, "_RESOLVED_CUST_ID"), kPhone);
  EXPECT_EQ(orders::TextOf(v, "_RECEIPT_LOOKUP_VISIT_CUST_ID"), "1");
  // The context travels through the form as JSON text, and the review depends on finding it there.
  auto context = store::ReceiptAllocationContext::FromJSON(orders::TextOf(v, "_RECEIPT_CONTEXT"));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->Targets.size(), 1u);
  apply(decision);

  // Within the same visit the stored context and its fingerprint stay.
  const std::string fingerprint = context->Fingerprint;
  // The order changes behind the form's back. Within the visit this must go unnoticed, so the
  // build count stays at 1.
  tables->orders[1].Version = 9;
  EXPECT_TRUE(leave("CUST_ID").Patches.empty());
  EXPECT_EQ(tables->contexts_built, 1);
  // A new visit reads the customer afresh.
  ++state.CallingFocus;
  const Decision fresh = leave("CUST_ID");
  EXPECT_EQ(tables->contexts_built, 2);
  // Only the order's version moved, from 2 to 9, and that alone has to change the fingerprint.
  EXPECT_NE(store::ReceiptAllocationContext::FromJSON(orders::TextOf(fresh.Patches, "_RECEIPT_CONTEXT"))
                ->Fingerprint,
            fingerprint);

  // A phone typed beside the name shown is looked up with that name.
  state.Values["CUST_ID"] = "(415)555-0199";
  tables->customers[8] = acme();
  // The record is a copy of customer 7, so its ID has to be set along with the map key. Phone and
  // name change as well: the typed phone now exists, but not together with the name the form
  // shows, so the pair finds nobody and the lookup opens.
  tables->customers[8].ID = 8;
  tables->customers[8].Values["PHONE"] = "(415)555-0199";
  tables->customers[8].Values["ACCT_NAME"] = "OTHER";
  const Decision pair = leave("CUST_ID");
  EXPECT_EQ(tables->phones_asked.back(),
            (std::pair<std::string, std::optional<std::string>>("(415)555-0199", "ACME")));
  ASSERT_TRUE(pair.Lookup);

  // A customer with nothing open leaves the earlier one resolved.
  const entry::Selection other{.ID = 8, .Version = 3};
  const Decision none = draft.field(Context::Background(), *tables, at("CUST_ID"), &other).value();
  EXPECT_EQ(none.Message, "This customer has no open invoice or job.");
  // With no patches the form keeps the context of the customer resolved before.
  EXPECT_TRUE(none.Patches.empty());
}

// A selection is checked before it is used: a manual one is invalid even with the right id and
// version, and version 2 against the stored 3 is a conflict.
TEST_F(receiptFixture, SelectedRecords) {
  tables->orders[1] = invoiceOf(1, "80.00", "5.00");
  const entry::Selection manual{.Manual = true, .ID = 7, .Version = 3};
  const entry::Selection stale{.ID = 7, .Version = 2};
  const entry::Selection good{.ID = 7, .Version = 3};
  ++state.CallingFocus;
  EXPECT_TRUE(draft.field(Context::Background(), *tables, at("CUST_ID"), &manual).error().Is(store::ErrInvalid));
  EXPECT_TRUE(draft.field(Context::Background(), *tables, at("CUST_ID"), &stale).error().Is(store::ErrConflict));
  auto picked = draft.field(Context::Background(), *tables, at("CUST_ID"), &good);
  ASSERT_TRUE(picked);
  // Nothing was typed in CUST_ID here, so the phone can only come from the selected record.
  EXPECT_EQ(orders::TextOf(picked->Patches, "CUST_ID"), kPhone);
  // Version 2 is what invoiceOf gives its records. A job picked from the lookup ends at RECE_DATE,
  // just as a typed number does.
  const entry::Selection job{.ID = 1, .Version = 2};
  auto through_job = draft.field(Context::Background(), *tables, at("WORK_ORDER"), &job);
  ASSERT_TRUE(through_job);
  EXPECT_EQ(orders::TextOf(through_job->Patches, "WORK_ORDER"), "00001");
  EXPECT_EQ(through_job->Jump, "RECE_DATE");
}

TEST_F(receiptFixture, EnteredFields) {
  state.Values = {{"AMOUNT", "100.00"}, {"CHECK_AMN", "60.00"}, {"CASH_AMN", "50"}};
  // The difference is the amount less what was tendered: 100.00 - (60.00 + 50.00) = -10.00, so
  // excess tender shows as negative. REMAINDER is the full 100.00 because nothing has been applied
  // yet.
  const Decision cash = leave("CASH_AMN");
  EXPECT_EQ(orders::TextOf(cash.Patches, "CASH_AMN"), "50.00");
  EXPECT_EQ(orders::TextOf(cash.Patches, "OVER_SHORT"), "-10.00");
  EXPECT_EQ(orders::TextOf(cash.Patches, "REMAINDER"), "100.00");

  state.Values["EXPLAIN"] = "voucher no 5";
  EXPECT_EQ(orders::TextOf(leave("EXPLAIN").Patches, "EXPLAIN"), "VOUCHER NO 5");
  // Twelve characters, one over the limit.
  state.Values["CHECK_NO"] = "123456789012";
  EXPECT_EQ(leave("CHECK_NO").Message, "maximum 11 characters");
  state.Values["CHECK_NO"] = "";
  state.Values["CRED_AMN"] = "1.001";
  EXPECT_EQ(leave("CRED_AMN").Message, "\"1.001\" exceeds 2 decimal places");

  const entry::Definition definition = draft.definition(Context::Background(), tables);
  ASSERT_EQ(definition.Fields.size(), 23u);
  // The review has to come last, since it works on the customer and amount that the fields before
  // it settle.
  EXPECT_EQ(definition.Fields.back().Name, "_RECEIPT_REVIEW");
  EXPECT_TRUE(definition.Fields.back().SaveOnly);
  // Returns a copy of the field. The name must exist in the definition, as the search result is
  // dereferenced directly.
  auto get = [&](std::string_view name) {
    return *std::ranges::find_if(definition.Fields,
                                 [&](const entry::Field& f) { return f.Name == name; });
  };
  EXPECT_EQ(get("AMOUNT").NumericPicture, "999,999.99");
  EXPECT_TRUE(get("EXPLAIN").UppercaseInput);
  EXPECT_TRUE(get("WORK_ORDER").ResolveLookup);
  EXPECT_FALSE(get("CUST_NAME").When(state));
  // The check fields open only for a nonzero check amount: an absent amount and "0.00" both keep
  // them closed, while "5.00" opens them.
  State blank_check;
  EXPECT_FALSE(get("CHECK_NO").When(blank_check));
  blank_check.Values["CHECK_AMN"] = "0.00";
  EXPECT_FALSE(get("CHECK_DATE").When(blank_check));
  blank_check.Values["CHECK_AMN"] = "5.00";
  EXPECT_TRUE(get("CHECK_NO").When(blank_check));

  // The date defaults, on arrival and when the date is left blank.
  State dateless;
  Evaluation arrive{.State = &dateless, .Field = "RECE_DATE", .Intent = {.Action = "next"}};
  EXPECT_EQ(get("RECE_DATE").Prepare(arrive)->Patches,
            (entry::Values{{"RECE_DATE", "2026-03-10"},
                           {"LAST_DATE", "2026-03-10"},
                           {"LAST_TIME", "09:30"}}));
  // Passing over the date on a jump to another field must not fill it in.
  arrive.Intent = {.Action = "jump", .Target = "AMOUNT"};
  EXPECT_TRUE(get("RECE_DATE").Prepare(arrive)->Patches.empty());
  state.Values["CRED_AMN"] = "";
  state.Values["RECE_DATE"] = "";
  EXPECT_EQ(orders::TextOf(leave("RECE_DATE").Patches, "LAST_TIME"), "09:30");
}

// With a single target the review asks only when the amount is more than that target can take.
TEST_F(receiptFixture, ReviewOfOneInvoice) {
  tables->orders[1] = invoiceOf(1, "80.00", "5.00");
  resolveCustomer();
  // 85.00 settles balance and interest exactly and 50.00 is a part payment. Both fit the one
  // invoice, so they are applied without a question.
  for (const char* amount : {"85.00", "50.00"}) {
    const Decision applied = reviewWith(amount);
    EXPECT_FALSE(applied.Question) << amount;
    EXPECT_EQ(orders::TextOf(applied.Patches, "REMAINDER"), "0.00");
    EXPECT_NE(orders::TextOf(applied.Patches, "_RECEIPT_APPLICATIONS").find("\"order_id\":1"),
              std::string_view::npos);
  }

  // 15.00 more than the invoice can take. The input proposes 85.00, the smaller of the receipt and
  // what is open.
  Decision asked = reviewWith("100.00");
  ASSERT_TRUE(asked.Question);
  const entry::Question& question = *asked.Question;
  EXPECT_EQ(question.Code, "receipt_apply");
  ASSERT_EQ(question.Inputs.size(), 2u);
  EXPECT_EQ(question.Inputs[0].Value, "1");
  ASSERT_EQ(question.Inputs[0].Choices.size(), 1u);
  EXPECT_EQ(question.Inputs[0].Choices[0].Label,
            "Job 00001 \u00b7 Invoice I00001 \u00b7 2026-02-01 \u00b7 85.00");
  EXPECT_EQ(question.Inputs[1].Value, "85.00");
  EXPECT_EQ(question.Inputs[1].MaxAbs, 99999999);
  EXPECT_EQ(question.CancelChoice, "review");
  // Thirteen is the length of "/0/2026-03-10", so the key is checked by its ending and the rest of
  // it is left open.
  EXPECT_EQ(question.Key.substr(question.Key.size() - 13), "/0/2026-03-10");
  EXPECT_EQ(orders::TextOf(asked.Patches, "COMPANY_ID"), "");

  apply(asked);
  // 85.00 of the 100.00 goes to the only invoice. The last 15.00 has no target left, so the review
  // ends in a message instead of another question.
  answer(question, "apply", {{"TARGET", "1"}, {"APPLY", "85.00"}});
  const Decision rest = reviewWith("100.00");
  EXPECT_EQ(rest.Message, "No eligible invoice or job remains for this receipt. Review the amount.");
  EXPECT_EQ(orders::TextOf(rest.Patches, "REMAINDER"), "15.00");
  EXPECT_EQ(orders::TextOf(rest.Patches, "_RECEIPT_APPLY_TARGET"), "1");

  // Zero and refunds complete at once.
  for (const char* amount : {"0.00", "-20.00"}) {
    // Neither amount has anything to apply, so the whole of it, sign included, stays as the
    // remainder.
    const Decision done = reviewWith(amount);
    EXPECT_FALSE(done.Question);
    EXPECT_TRUE(done.Message.empty());
    EXPECT_EQ(orders::TextOf(done.Patches, "REMAINDER"), amount);
  }
  // Without the stored context there is no customer to plan for, and the review sends the user
  // back to CUST_ID.
  state.Values.erase("_RECEIPT_CONTEXT");
  const Decision none = reviewWith("5.00");
  EXPECT_EQ(none.Message, "Choose a billing customer first.");
  EXPECT_EQ(none.Jump, "CUST_ID");
}

// Spreads 100.00 over invoices of 50.00 and 50.00 and a job of 200.00, applying each decision so
// that the next round continues from the plan in the form.
TEST_F(receiptFixture, ReviewAcrossTargets) {
  tables->orders[1] = invoiceOf(1, "50.00", "0.00");
  tables->orders[2] = invoiceOf(2, "50.00", "0.00");
  tables->orders[3] = jobOf(3, "200.00");
  resolveCustomer();
  Decision first = reviewWith("100.00");
  ASSERT_TRUE(first.Question);
  EXPECT_EQ(first.Question->Inputs[0].Value, "1");
  EXPECT_EQ(first.Question->Inputs[0].Choices.size(), 3u);
  EXPECT_EQ(first.Question->Message,
            "Enter amount to apply. PgDn: next \u00b7 PgUp: previous \u00b7 Search / Esc: choose "
            "job or invoice. Nothing is applied until Save.");

  // 30.00 on the second target re-asks at 70.00 from there.
  apply(first);
  answer(*first.Question, "apply", {{"TARGET", "2"}, {"APPLY", "30.00"}});
  Decision second = reviewWith("100.00");
  ASSERT_TRUE(second.Question);
  // 100.00 - 30.00 leaves 70.00 on the receipt, and 50.00 - 30.00 leaves 20.00 on invoice 2, so
  // 20.00 is proposed. Target 3 comes second among the choices, because the list runs on from the
  // target just used instead of starting at 1.
  EXPECT_EQ(orders::TextOf(second.Patches, "REMAINDER"), "70.00");
  EXPECT_EQ(second.Question->Inputs[0].Value, "2");
  EXPECT_EQ(second.Question->Inputs[1].Value, "20.00");
  EXPECT_EQ(second.Question->Inputs[0].Choices[1].Value, "3");

  // Refusals of an answer keep the question.
  apply(second);
  const std::string second_key = second.Question->Key;
  // The limits are tried one cent over: 70.01 exceeds the receipt, while 20.01 fits the receipt
  // but exceeds invoice 2. Zero reads as a number but gets its own message, as it would apply
  // nothing.
  for (const auto& [apply_text, message] : std::vector<std::pair<std::string, std::string>>{
           {"70.01", "Enter a nonnegative amount no greater than the remaining receipt."},
           {"-1.00", "Enter a nonnegative amount no greater than the remaining receipt."},
           {"abc", "Enter a nonnegative amount no greater than the remaining receipt."},
           {"0.00", "No amount was applied. Enter an amount or select another invoice / job."},
           {"20.01", "payment exceeds the available invoice balance"}}) {
    answer(*second.Question, "apply", {{"TARGET", "2"}, {"APPLY", apply_text}});
    const Decision refused = reviewWith("100.00");
    ASSERT_TRUE(refused.Question) << apply_text;
    EXPECT_EQ(refused.Question->Message, message) << apply_text;
    // A refused answer changes nothing in the plan, so the same question stands under the same key
    // and can be answered again.
    EXPECT_EQ(refused.Question->Key, second_key);
  }

  // The second invoice spent, the order starts at the next target that
  // can take more; the spent one leaves the choices, the job stays.
  answer(*second.Question, "apply", {{"TARGET", "2"}, {"APPLY", "20.00"}});
  Decision third = reviewWith("100.00");
  ASSERT_TRUE(third.Question);
  EXPECT_EQ(third.Question->Inputs[0].Value, "3");
  // 50.00 is left on the receipt and the job could take 200.00, so the smaller is proposed. The
  // amount in the label below is capped in the same way.
  EXPECT_EQ(third.Question->Inputs[1].Value, "50.00");
  ASSERT_EQ(third.Question->Inputs[0].Choices.size(), 2u);
  EXPECT_EQ(third.Question->Inputs[0].Choices[0].Label,
            "Job 00003 \u00b7 Prepayment \u00b7 2026-03-12 \u00b7 50.00");

  // The plan in the form is what the save plans again.
  apply(third);
  answer(*third.Question, "apply", {{"TARGET", "3"}, {"APPLY", "50.00"}});
  const Decision done = reviewWith("100.00");
  EXPECT_FALSE(done.Question);
  EXPECT_EQ(orders::TextOf(done.Patches, "REMAINDER"), "0.00");
  apply(done);
  state.Values["CASH_AMN"] = "100.00";
  const store::ReceiptDraftPolicy policy = draft.commit(state.Values, "op-1");
  EXPECT_EQ(policy.CustomerID, 7);
  EXPECT_EQ(policy.Today, "2026-03-10");
  EXPECT_EQ(policy.Operation, "op-1");
  // The two payments on invoice 2, 30.00 and 20.00, stay separate entries, followed by 50.00 on
  // job 3. Together they make the 100.00, and invoice 1 gets nothing.
  ASSERT_EQ(policy.Applications.size(), 3u);
  EXPECT_EQ(policy.Applications[2], (store::ReceiptApplication{.OrderID = 3, .Version = 1,
                                                               .Amount = "50.00"}));
  // The form also holds the customer's display values and the underscore keys; none of them goes
  // into the receipt record.
  EXPECT_EQ(policy.Receipt.size(), 3u);  // RECE_DATE, AMOUNT, CASH_AMN
  // Built again from the tables rather than read out of the form, so the plan is tested against
  // current records.
  auto context = tables->ReceiptAllocationContext(Context::Background(), "ann", 7, "2026-03-10");
  auto plan = store::PlanReceipt(*catalog().Table("REGISTER"), *context, policy);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Effects.size(), 3u);

  // Another amount discards the plan.
  const Decision changed = reviewWith("90.00");
  ASSERT_TRUE(changed.Question);
  // The remainder is back at the full new amount, which shows that none of the old applications
  // were kept.
  EXPECT_EQ(orders::TextOf(changed.Patches, "REMAINDER"), "90.00");
}

// Both invoices are open, so only the way the customer was found decides which target is proposed
// first.
TEST_F(receiptFixture, ReviewOffersTheTypedJobFirst) {
  tables->orders[1] = invoiceOf(1, "50.00", "0.00");
  tables->orders[2] = invoiceOf(2, "70.00", "0.00");
  ++state.CallingFocus;
  state.Values["WORK_ORDER"] = "2";
  apply(leave("WORK_ORDER"));
  const Decision asked = reviewWith("100.00");
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Inputs[0].Value, "2");
  // Invoice 2 is open for 70.00, less than the 100.00 received.
  EXPECT_EQ(asked.Question->Inputs[1].Value, "70.00");
  // Found by its phone, the receipt starts at the customer's first document.
  resolveCustomer();
  const Decision by_phone = reviewWith("100.00");
  ASSERT_TRUE(by_phone.Question);
  EXPECT_EQ(by_phone.Question->Inputs[0].Value, "1");
}

// 60.00 is more than either invoice takes alone, so the review has to ask. Choosing "review" there
// drops the plan, returns to AMOUNT and counts up the round.
TEST_F(receiptFixture, ReviewChoiceStartsOver) {
  tables->orders[1] = invoiceOf(1, "50.00", "0.00");
  tables->orders[2] = invoiceOf(2, "50.00", "0.00");
  resolveCustomer();
  const Decision asked = reviewWith("60.00");
  ASSERT_TRUE(asked.Question);
  apply(asked);
  answer(*asked.Question, "review");
  const Decision back = reviewWith("60.00");
  EXPECT_EQ(back.Jump, "AMOUNT");
  EXPECT_TRUE(back.Patches.contains("_RECEIPT_APPLICATIONS") &&
              !back.Patches.at("_RECEIPT_APPLICATIONS"));
  EXPECT_EQ(orders::TextOf(back.Patches, "_RECEIPT_REVIEW_ROUND"), "1");
  apply(back);
  const Decision again = reviewWith("60.00");
  ASSERT_TRUE(again.Question);
  // The amount and targets are the same as before and the old answer is still in state.Approved.
  // Under an unchanged key it would answer the new question as well.
  EXPECT_NE(again.Question->Key, asked.Question->Key);
}

// The company has to be settled before anything is allocated, so this question comes alone, with
// no patches. The configured "4" is shown as "04".
TEST_F(receiptFixture, CompanyQuestionFirst) {
  tables->company = store::BuildOrderSaveChoices("ann", 1, 1, "4", "company");
  tables->orders[1] = invoiceOf(1, "80.00", "0.00");
  resolveCustomer();
  const Decision asked = reviewWith("80.00");
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Code, "receipt_company");
  EXPECT_EQ(asked.Question->Inputs[0].Value, "04");
  EXPECT_EQ(asked.Question->CancelChoice, "defaults");
  EXPECT_TRUE(asked.Patches.empty());
  // A different company is entered on purpose: "defaults" must ignore the 09 and take 04, while
  // "select" below takes the 09.
  answer(*asked.Question, "defaults", {{"COMPANY", "09"}});
  const Decision defaulted = reviewWith("80.00");
  EXPECT_EQ(orders::TextOf(defaulted.Patches, "COMPANY_ID"), "04");
  // 80.00 settles the one invoice exactly, so no allocation question follows the company.
  EXPECT_EQ(orders::TextOf(defaulted.Patches, "REMAINDER"), "0.00");
  answer(*asked.Question, "select", {{"COMPANY", "09"}});
  EXPECT_EQ(orders::TextOf(reviewWith("80.00").Patches, "COMPANY_ID"), "09");
}

// The customer has only an unposted job, so a payment would be a prepayment and has to be
// confirmed as soon as the customer is resolved.
TEST_F(receiptFixture, PrepaymentQuestion) {
  tables->orders[3] = jobOf(3, "200.00");
  ++state.CallingFocus;
  // Done by hand instead of through resolveCustomer(), because the decision itself is examined
  // before it is applied.
  state.Values["CUST_ID"] = std::string(kPhone);
  const Decision asked = leave("CUST_ID");
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Code, "receipt_prepayment");
  EXPECT_EQ(asked.Question->Options[1].Label, "No \u2014 review customer");
  // The customer's values come with the question, so the form can show who is being asked about.
  EXPECT_EQ(orders::TextOf(asked.Patches, "CUST_NAME"), "ACME");
  apply(asked);
  answer(*asked.Question, "review");
  const Decision declined = leave("CUST_ID");
  EXPECT_EQ(declined.Message, "Choose another billing customer or confirm the prepayment.");
  EXPECT_EQ(orders::TextOf(declined.Patches, "_RECEIPT_PREPAY_ROUND"), "1");
  // Storing the raised round makes the next evaluation ask afresh; the refusal recorded above
  // belongs to the earlier question.
  apply(declined);
  const Decision again = leave("CUST_ID");
  ASSERT_TRUE(again.Question);
  answer(*again.Question, "apply");
  const Decision confirmed = leave("CUST_ID");
  EXPECT_FALSE(confirmed.Question);
  EXPECT_TRUE(confirmed.Message.empty());
}

TEST_F(receiptFixture, AllocationDisplay) {
  // Invoice 1 is due; invoice 2 falls due after the business date but
  // before the clock's date, so its card says past due while its payment
  // does not lower the balance due.
  tables->orders[1] = invoiceOf(1, "100.00", "0.00", "2026-03-01");
  tables->orders[2] = invoiceOf(2, "60.00", "10.00", "2026-03-11");
  // An invoice without a due date, which counts as due.
  tables->orders[4] = invoiceOf(4, "20.00", "0.00", "");
  tables->orders[3] = jobOf(3, "75.00");
  draft.clock = clockAt(12);
  const store::ReceiptAllocationContext context =
      *tables->ReceiptAllocationContext(Context::Background(), "ann", 7, "2026-03-10");
  // A working copy of the targets. Its balances can be lowered as planned payments would do, while
  // the context keeps the original figures for comparison.
  std::map<std::int64_t, Record> targets;
  for (const Record& target : context.Targets) targets.emplace(target.ID, target);

  // Collects the rows by label, so the comparison does not depend on their order.
  auto summary = [&](const allocationView& view) {
    std::map<std::string, std::string> rows;
    for (const auto& row : view.Summary) rows[row.Label] = row.Value;
    return rows;
  };
  // The last argument is in cents: 500 shows as 5.00 available. The open balance is 100.00 + 70.00
  // + 20.00 = 190.00, without the job's 75.00. The balance due leaves out only invoice 2's
  // principal of 60.00, which gives 130.00.
  auto before = draft.allocationDisplay(context, targets, 500);
  ASSERT_TRUE(before);
  EXPECT_EQ(summary(*before), (std::map<std::string, std::string>{{"Available", "5.00"},
                                                                   {"Balance due", "130.00"},
                                                                   {"Customer ID", std::string(kPhone)},
                                                                   {"Customer name", "ACME"},
                                                                   {"Open balance", "190.00"}}));

  // As if 40.00 had gone to invoice 2, covering its interest and 30.00 of principal, and 100.00 to
  // invoice 1. That leaves 30.00 + 20.00 open, of which only invoice 4's 20.00 is due.
  targets[2].Values["BALANCE"] = "30.00";
  targets[2].Values["INTEREST"] = "0.00";
  targets[1].Values["BALANCE"] = "0.00";
  auto after = draft.allocationDisplay(context, targets, 500);
  ASSERT_TRUE(after);
  EXPECT_EQ(summary(*after)["Open balance"], "50.00");
  EXPECT_EQ(summary(*after)["Balance due"], "20.00");
  const entry::SelectionDisplay& cards = after->Selection;
  EXPECT_TRUE(cards.PageNavigation);
  EXPECT_EQ(cards.Input, "TARGET");
  EXPECT_EQ(cards.Before, "APPLY");
  // A spent invoice keeps its card, with nothing open and nothing proposed, but it drops out of
  // the references checked at the end.
  EXPECT_EQ(cards.Rows.at("1")[5].Value, "0.00");
  EXPECT_EQ(orders::TextOf(cards.Defaults.at("1"), "APPLY"), "0.00");
  EXPECT_EQ(cards.Rows.at("2")[4].Value, "2026-03-11  PAST DUE!");
  EXPECT_EQ(cards.Rows.at("2")[5].Value, "30.00");
  // The date part is empty, yet the two separating spaces remain.
  EXPECT_EQ(cards.Rows.at("4")[4].Value, "  PAST DUE!");
  // 30.00 is open but only 5.00 is available, so the proposal is capped at 5.00.
  EXPECT_EQ(orders::TextOf(cards.Defaults.at("2"), "APPLY"), "5.00");
  EXPECT_EQ(cards.Rows.at("3")[3].Value, "*** PRE PAYMENT ***");
  EXPECT_EQ(cards.Rows.at("3")[4].Value, "NOT INVOICED YET!");
  EXPECT_EQ(cards.Rows.at("3")[5].Value, "75.00");
  EXPECT_EQ(orders::TextOf(cards.Defaults.at("3"), "APPLY"), "5.00");
  std::vector<std::string> referenced;
  for (const auto& reference : cards.References) referenced.push_back(reference.Value);
  EXPECT_EQ(referenced, (std::vector<std::string>{"2", "3", "4"}));
}

}  // namespace
}  // namespace quillstone::editor
