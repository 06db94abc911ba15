// The postal GETs of the order header entered through the entry runtime,
// whose VALID is the header's and whose GetBoxes are the city choice and
// postal defaults dialogs with their own field entries.
#include "quillstone/tessalyqs/orders/postal_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// Texts expected word for word. kChanged and kReview come back as a message on a refused field,
// while kStale is compared with the text of a failed call, so the two kinds are checked in
// different ways.
constexpr std::string_view kChanged =
    "Postal definitions or tax defaults changed. Review the postal code and city again.";
constexpr std::string_view kReview = "Review the city and postal defaults before continuing.";
constexpr std::string_view kStale = "postal definitions changed; review the postal code again";

// Each test builds a draft, calls begin to place a runtime on one field, then types. A decision
// the header raises is left pending in state_, where answer, fillDialog or cancelDialog resolves
// it. The session, the tables and the reader share the test's transaction, so what an answer
// writes is visible to the next read without a commit.
class PostalEntryTest : public HeaderTest {
 public:
  // The statements have to be complete before open receives them. rejoin follows open because it
  // needs the transaction, and the profile is committed last so that a rollback in a test returns
  // to it.
  void SetUp() override {
    auto declared = OrderCustomerReadStatements();
    ASSERT_TRUE(declared) << declared.error().message();
    declared->push_back(reads("qs.order.profile_owner", {value::Integer}));
    declared->push_back(reads(std::string(kPostalDefinitionsStatement), {value::Integer}));
    declared->push_back(OrderTaxPostalStatement());
    open(*declared);
    rejoin();
    // The role is what lets a "yes" add a city to a postal code. AssociationRefusalsWriteNothing
    // clears the roles to get the refusal.
    session_.Principal = {.user_id = std::string(kUser), .roles = {"add:ZIP"}};
    session_.BusinessDate = date("2024-03-01");
    finance_ = std::make_shared<FakeFinance>();
    auto header = jobHeaderFields("AREA1", "ORDERS", "OR_LINES", {.Finance = finance_});
    ASSERT_TRUE(header) << header.error().message();
    header_ = *header;
    // These are the defaults used when no postal record supplies rates. money(625) shows up as
    // 6.2500 in the definition dialog.
    profile({{"COUNTRY", text("U.S.")},
             {"CITY", text("HOMETOWN")},
             {"STATE", text("IL")},
             {"TAX_RATE", money(625)},
             {"TAX_RATE2", money(100)}});
    commit();
  }
  // The session's table access and the entry's reader join the test's
  // transaction.
  void rejoin() {
    tables_ = tessaly::store::JoinTables(*tx_);
    // The deleter does nothing because tables_ stays the owner. The session's pointer is therefore
    // valid only as long as the object in tables_, and must be set again whenever tables_ is
    // replaced.
    session_.Tables =
        std::shared_ptr<tessaly::store::Tables>(tables_.get(), [](tessaly::store::Tables*) {});
    // A plain pointer into the transaction, which has to be renewed together with tx_.
    reader_ = tx_.get();
  }
  // Hides the base method so that the session and the reader are joined again after each commit.
  // Calling the base version directly would leave them on what was joined before.
  void commit() {
    NativesTest::commit();
    rejoin();
  }
  void rollback() {
    NativesTest::rollback();
    rejoin();
  }

  // A ZIP record; rates in ten-thousandths.
  std::int64_t zip(std::string_view code, std::string_view city, std::string_view district,
                   std::int64_t first = 0, std::int64_t second = 0, bool over = false,
                   std::string_view route = "", std::string_view company = "") {
    // Returns the new record's ID, which the tests use as the PICK value. The rates are whole
    // numbers at scale 4, so 71250 is 7.125 and 5000 is 0.5.
    return insert("ZIP", {{"ZIP", text(code)},
                          {"CITY", text(city)},
                          {"STATE", text("IL")},
                          {"DISTRICT", text(district)},
                          {"ROUTE", text(route)},
                          {"COMPANY_ID", text(company)},
                          {"TAX1", value::NewDecimal(first, 4).value()},
                          {"TAX2", value::NewDecimal(second, 4).value()},
                          {"TAXOVERTAX", boolean(over)}});
  }
  std::size_t zips(std::string_view code) {
    // Reads through reader_, so uncommitted records count as well. A failed read is reported by
    // the expectation below, so the 0 it returns cannot pass for an empty file.
    auto ids = customerReadIDs(Context::Background(), *reader_, kPostalDefinitionsStatement, 4097,
                               {text(code)});
    EXPECT_TRUE(ids) << ids.error().message();
    return ids ? ids->size() : 0;
  }

  // Entry of the header's postal GETs from `from` on, over `draft`.
  void begin(record::Draft draft, std::string_view from) {
    // The hooks capture the fixture and look up header_, session_ and reader_ when they are
    // called. A change to the session or a rejoin after begin therefore takes effect in the
    // running entry.
    entry::Hooks hooks;
    hooks.Valid = [this](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
      return header_->Valid(ctx, session_, reader_, d, eval);
    };
    hooks.Dialog = [this](const Context& ctx, work::DialogRef ref) { return bind(ctx, ref); };
    // The list is in entry order. STATE stands between CITY and BILL_TO, and BILL_STATE between
    // BILL_CITY and AREA1, so a cursor found on BILL_TO or AREA1 has gone past the next field in
    // the list.
    start({"ZIP", "CITY", "STATE", "BILL_TO", "BILL_ZIP", "BILL_CITY", "BILL_STATE", "AREA1"}, from,
          std::move(hooks), draft);
  }
  // The GetBoxes of the postal entry over their field entries.
  tessaly::Result<entry::DialogEntry> bind(const Context&, const work::DialogRef& ref) {
    // Names and kinds of the dialog's fields. The same list later gives the runtime its fields and
    // ParseInput its types, so the two cannot disagree.
    std::vector<std::pair<std::string, value::Kind>> fields;
    std::shared_ptr<const tessaly::app::FieldEntry> owner;
    // Only the city dialog is told by name; a reference with another name is bound as the
    // definition dialog.
    if (ref.Name == kPostalCityDialog) {
      // Written out by hand here. PostalDialogsTest holds the declared dialog to the same four
      // names in the same order.
      fields = {{"KEY", value::Text},
                {"CONTEXT", value::Text},
                {"ALLOW_ADD", value::Bool},
                {"PICK", value::Integer}};
      owner = std::make_shared<OrderPostalCityDialog>();
    } else {
      // Taken from the declaration, so a field added there reaches this runtime without a change
      // here.
      TY_ASSIGN_OR_RETURN(const tessaly::dict::Dialog dialog, OrderPostalDefinitionDialog());
      for (const tessaly::dict::Field& f : dialog.fields) fields.emplace_back(f.name, f.type);
      owner = std::make_shared<OrderPostalDefinitionEntry>();
    }
    entry::Hooks hooks;
    // Accepts whatever choices are offered. The tests check the lists themselves through items().
    hooks.ValidateItems = [](const Context&, const std::string&,
                             const std::vector<tessaly::dict::Choice>&) -> tessaly::Status {
      return {};
    };
    // Copies the field list, since the hook runs after bind has returned and its locals are gone.
    hooks.ParseInput = [fields](const Context&, const std::string& name, const std::string& typed,
                                const entry::ParseContext&) -> tessaly::Result<value::Value> {
      for (const auto& [field, kind] : fields) {
        if (field != name) continue;
        // Decimals need a scale to be parsed, and 4 is that of the postal rates: a typed 6.25
        // becomes 6.2500. Names outside the list fall through to plain text.
        if (kind == value::Decimal) return value::ParseDecimal(typed, 4);
        return value::Parse(kind, typed);
      }
      return value::NewText(typed);
    };
    // Holding the shared pointer in both hooks keeps the field entry alive for as long as the
    // runtime keeps its hooks.
    hooks.When = [this, owner](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
      return owner->When(ctx, session_, d, eval);
    };
    hooks.Prepare = [this, owner](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
      return owner->Prepare(ctx, session_, reader_, d, eval);
    };
    std::vector<entry::Field> list;
    for (const auto& [name, kind] : fields) list.push_back({.Name = name});
    TY_ASSIGN_OR_RETURN(auto runtime, entry::NewDialogRuntime(std::move(list), std::move(hooks)));
    record::Draft draft;
    // Starts from the values the decision supplies, which is why accepting without typing answers
    // with the preselected ones. A decision without initial values opens an empty draft.
    draft.Values = ref.Initial.value_or(record::ValueMap{});
    return entry::DialogEntry{.Runtime = runtime, .Draft = std::move(draft)};
  }

  // A step inside the open GetBox.
  tessaly::Status inDialog(entry::Intent inner) {
    // The inner intent is wrapped in a step of the outer runtime, so accepting or cancelling the
    // dialog also resumes the header field that asked.
    return step({.Kind = entry::IntentKind::DialogStep,
                 .Dialog = std::make_shared<const entry::Intent>(std::move(inner))});
  }
  // Types each text into its field of the open dialog, then accepts it.
  tessaly::Status fillDialog(const std::vector<std::pair<std::string, std::string>>& typed) {
    // The jump comes first because an input goes to the active field and names none itself. The
    // first failing step returns at once and leaves the dialog unaccepted. An empty list accepts
    // the dialog as it stands.
    for (const auto& [field, text] : typed) {
      TY_TRY(inDialog({.Kind = entry::IntentKind::Jump, .Field = field}));
      TY_TRY(inDialog({.Kind = entry::IntentKind::Input, .Value = text}));
    }
    return inDialog({.Kind = entry::IntentKind::Accept});
  }
  tessaly::Status cancelDialog() { return inDialog({.Kind = entry::IntentKind::Cancel}); }

  std::vector<std::string> items() const {
    // One "value label" text per PICK choice, in the order offered. Without a pending dialog, or
    // without PICK choices, the list is empty.
    std::vector<std::string> out;
    if (!state_.Pending || !state_.Pending->Dialog) return out;
    const auto found = state_.Pending->Dialog->Items.find("PICK");
    if (found == state_.Pending->Dialog->Items.end()) return out;
    for (const tessaly::dict::Choice& c : found->second) out.push_back(c.value + " " + c.label);
    return out;
  }
  store::OrderTaxMemory memory() const {
    // Reads the tax memory out of the entry's draft, so begin must have run. A decoding error is
    // reported before the empty memory is returned.
    auto got = orderTaxMemory(*state_.Draft);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : store::OrderTaxMemory{};
  }
  std::string message() const {
    // Looks only at the active field's issue. A refusal is seen here only while the cursor is
    // still on the refused field, and the tests check that beside the text.
    const auto found = state_.Issues.find(state_.Active);
    return found == state_.Issues.end() ? "" : found->second;
  }

  static record::Draft job(const std::map<std::string, std::string>& texts = {}) {
    // Filled where entry passes through, so that no blank field is
    // questioned on the way.
    std::map<std::string, std::string> all{
        {"ZIP", ""},           {"CITY", ""},         {"STATE", "IL"},
        {"DISTRICT", ""},      {"SCHEDULER", ""},    {"BILL_TO", "ACME"},
        {"BILL_ZIP", "99999"}, {"BILL_CITY", "ELM"}, {"BILL_STATE", "IL"}};
    // The given texts win over the defaults, by field name. A test can thus also blank a default
    // by passing an empty text.
    for (const auto& [name, t] : texts) all[name] = t;
    return draftOf("ORDERS", all);
  }

  // Not owned: it points at the transaction or, in one test, at the tables.
  tessaly::store::Reader* reader_ = nullptr;
};

// Calls the service directly with a counting reader. Leaving a field without work must cost no
// read, and the count shows it where the result alone would not.
TEST_F(PostalEntryTest, QuickExitsReadNothing) {
  zip("71111", "SPRINGFIELD", "");
  const orderPostalService service;
  const OrderPostalEntry at{.Source = header_->Entry().Postal.Source, .ServiceField = "AREA1"};
  record::Draft resolved = job({{"ZIP", "71112"}, {"CITY", "X"}});
  // The stamp is taken after both ZIP and CITY are set. The code differs from the 71111 it had on
  // arrival, so it is the stamp, not an unchanged value, that ends this case early.
  record::SetWorking(resolved, "qs.order.postal.checked.ZIP", text(orderPostalStamp(resolved, "ZIP")));
  // In the first case the mask's blanks and dash alone count as no code. In the last, Force
  // overrides the unchanged value that ends the second case, with the same draft and the same
  // leave.
  struct Case {
    std::string name;
    record::Draft draft;
    entry::Eval eval;
    bool force;
    bool reads;
  } cases[] = {
      {"an empty masked code", job({{"ZIP", "     -    "}}), leaving("ZIP", "71111"), false, false},
      {"unchanged since arrival", job({{"ZIP", "71111"}}), leaving("ZIP", "71111"), false, false},
      {"a move passing through", job({{"ZIP", "71111"}}),
       [] {
         // The code was empty on arrival and is 71111 now, so it has changed. The calling field is
         // what marks this as a move passing through.
         entry::Eval e = leaving("ZIP", "");
         e.CallingField = "PHONE";
         return e;
       }(),
       false, false},
      {"already resolved for this pair", resolved, leaving("ZIP", "71111"), false, false},
      {"left backwards", job({{"ZIP", "71111"}}), backward("ZIP", ""), false, false},
      {"forced", job({{"ZIP", "71111"}}), leaving("ZIP", "71111"), true, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingReader counting(*tx_);
    // A copy for each case, so that Force does not carry over to the next one.
    OrderPostalEntry entry = at;
    entry.Force = c.force;
    auto got = service.Resolve(Context::Background(), session_, &counting, c.draft, c.eval, entry);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Handled);
    EXPECT_EQ(counting.reads > 0, c.reads);
    // The cases that read nothing accept the field. The forced one reads and is not accepted yet.
    EXPECT_EQ(got->Result.Accept, !c.reads);
  }
  // The backward leave marks the code for the next forward pass, which
  // resolves it although it is unchanged then.
  record::Draft backed = job({{"ZIP", "71111"}});
  CountingReader counting(*tx_);
  // The mark is written into this draft, so the second call has to be given the same object.
  auto left = service.Resolve(Context::Background(), session_, &counting, backed,
                              backward("ZIP", ""), at);
  ASSERT_TRUE(left);
  EXPECT_EQ(draftText(backed, "ZIP"), "71111");
  EXPECT_EQ(backed.Working->at("qs.order.postal.recheck.ZIP").String(), "71111");
  auto again = service.Resolve(Context::Background(), session_, &counting, backed,
                               leaving("ZIP", "71111"), at);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_GT(counting.reads, 0);
  // The single matching record still leads to a question, because the draft's city is blank.
  EXPECT_TRUE(again->Result.Decision.has_value());
}

// The two records differ in every value that can be copied, so each expectation below shows which
// record a value came from.
TEST_F(PostalEntryTest, PickingACityAppliesItsRecord) {
  const std::int64_t first = zip("71111", "SPRINGFIELD", "NORTH", 71250, 5000, true, "R1", "03");
  const std::int64_t second = zip("71111", "CAPITAL", "SOUTH", 80000, 0, false, "R2", "04");
  begin(job(), "ZIP");
  // The records are stored under 71111. The part after the dash is left out of the lookup and the
  // title but stays in the order's code and in the stamp.
  type("71111-1234");
  ASSERT_EQ(pending(), "qs.postal.select");
  EXPECT_EQ(question().Title, "Select city for 71111");
  // With a blank city, the first record is the one preselected.
  EXPECT_EQ(question().Dialog->Initial->at("PICK").String(), std::to_string(first));
  EXPECT_EQ(items(), (std::vector<std::string>{
                         std::to_string(first) + " SPRINGFIELD \u2192 NORTH",
                         std::to_string(second) + " CAPITAL \u2192 SOUTH", "0 Add New City"}));
  ASSERT_TRUE(fillDialog({{"PICK", std::to_string(second)}}));
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(value("CITY"), "CAPITAL");
  EXPECT_EQ(value("STATE"), "IL");
  EXPECT_EQ(value("DISTRICT"), "SOUTH");
  // The code's first record gives route and company; the chosen one the
  // rates, as it holds them.
  EXPECT_EQ(value("SCHEDULER"), "R1");
  EXPECT_EQ(value("COMPANY_ID"), "03");
  const store::OrderTaxMemory rates = memory();
  EXPECT_EQ(rates.Rates.ID, second);
  // The rates are not marked effective: they are the record's own figures, 80000 at scale 4 read
  // as 8.
  EXPECT_FALSE(rates.Rates.Effective);
  EXPECT_EQ(rates.First, "8");
  EXPECT_EQ(rates.Second, "0");
  // The picked record holds false here. The true comes from the code's first record, which the
  // flag's ID names below.
  EXPECT_TRUE(rates.OverTax);
  EXPECT_EQ(rates.Flag.ID, first);
  EXPECT_EQ(working("qs.order.postal.checked.ZIP"), R"(["71111-1234","71111-1234"])");

  // Picking on CITY moves on to the billing account.
  type("City");
  ASSERT_EQ(pending(), "qs.postal.select");
  EXPECT_EQ(question().Dialog->Initial->at("PICK").String(), std::to_string(first));
  ASSERT_TRUE(fillDialog({{"PICK", std::to_string(first)}}));
  EXPECT_EQ(value("CITY"), "SPRINGFIELD");
  EXPECT_EQ(state_.Active, "BILL_TO");
}

// The draft's own city is preselected only if it lies in the district of the code's first record.
// CAPITAL shares NORTH and is found; ELSEWHERE lies in SOUTH, so the first record is kept although
// the city matches.
TEST_F(PostalEntryTest, ThePreselectionKeepsTheFirstRecordsDistrict) {
  const std::int64_t first = zip("71111", "SPRINGFIELD", "NORTH");
  const std::int64_t twin = zip("71111", "CAPITAL", "NORTH");
  zip("71111", "ELSEWHERE", "SOUTH");
  struct Case {
    std::string name, city;
    std::int64_t pick;
  } cases[] = {
      {"a city of the first district", "CAPITAL", twin},
      {"a city of another district", "ELSEWHERE", first},
      {"the placeholder", "City", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh draft for each case, as Resolve may write marks into the one it is given.
    record::Draft draft = job({{"ZIP", "71111"}, {"CITY", c.city}});
    auto got = header_->Entry().Postal.Resolve(Context::Background(), session_, reader_, draft,
                                               leaving("ZIP", ""));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->Result.Decision.has_value());
    EXPECT_EQ(got->Result.Decision->Dialog->Initial->at("PICK").String(), std::to_string(c.pick));
  }
}

TEST_F(PostalEntryTest, AddNewCityCancelAndStaleAnswers) {
  zip("71111", "SPRINGFIELD", "NORTH");
  begin(job(), "ZIP");
  type("71111");
  // 0 is the value of "Add New City", not a record ID. The city is left blank to be typed, the
  // code is marked to be checked again, and the rates fall back to the profile's.
  ASSERT_TRUE(fillDialog({{"PICK", "0"}}));
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(value("CITY"), "");
  EXPECT_EQ(value("STATE"), "IL");
  EXPECT_EQ(working("qs.order.postal.recheck.ZIP"), "71111");
  EXPECT_EQ(memory().Rates.Kind, "profile");

  // Cancelling the choice gives the first record's city.
  begin(job({{"CITY", "City"}}), "ZIP");
  type("71111");
  ASSERT_TRUE(cancelDialog());
  EXPECT_EQ(value("CITY"), "SPRINGFIELD");
  EXPECT_EQ(value("STATE"), "IL");

  // The file changes while the dialog is open: its list and its answer
  // are refused.
  begin(job(), "ZIP");
  type("71111");
  ASSERT_EQ(pending(), "qs.postal.select");
  // Keeps the values the dialog was opened with, taken before the third record is added, so that
  // Prepare works from an outdated choice.
  record::Draft dialog;
  dialog.Values = question().Dialog->Initial;
  zip("71111", "THIRD", "EAST");
  EXPECT_EQ(failure(OrderPostalCityDialog().Prepare(Context::Background(), session_, reader_,
                                                    dialog, {.Field = "PICK"})),
            kStale);
  // Accepting fails as well, even with the preselected record still in the file. A changed set of
  // records is enough to refuse the answer.
  EXPECT_EQ(failure(fillDialog({})), kStale);
}

// Called without a runtime, so the answers are put together by hand. Choosing from the known
// cities still works in this mode, but nothing may be added and the cursor is not sent anywhere.
TEST_F(PostalEntryTest, HistoryModeAppliesWithoutFocusOrNewCities) {
  zip("71111", "SPRINGFIELD", "NORTH");
  OrderPostalEntry history = header_->Entry().Postal;
  history.Force = true;
  history.History = true;
  record::Draft draft = job({{"ZIP", "71111"}});
  auto asked = history.Resolve(Context::Background(), session_, reader_, draft, leaving("ZIP"));
  ASSERT_TRUE(asked) << asked.error().message();
  const work::Decision decision = *asked->Result.Decision;
  EXPECT_EQ(decision.Dialog->Initial->at("ALLOW_ADD").String(), "false");
  // Repeats the decision's ID and facts so that the answer belongs to the question asked, and
  // varies only the pick. Each call uses the same draft, so the refused 0 must not spoil the valid
  // pick after it.
  auto pick = [&](std::int64_t number) {
    entry::Eval eval = leaving("ZIP");
    eval.Resume = entry::ResumeInput{
        .Answer = work::Answer{.DecisionID = decision.ID,
                               .Values = {{"PICK", integer(number)}},
                               .Facts = decision.Facts},
        .Dialog = std::string(kPostalCityDialog)};
    return history.Resolve(Context::Background(), session_, reader_, draft, eval);
  };
  // ALLOW_ADD being false is not relied on to keep 0 out: the answer itself is checked too.
  EXPECT_EQ(failure(pick(0)), "history city cannot add a definition");
  auto picked = pick(decision.Dialog->Initial->at("PICK").Integer().value());
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_TRUE(picked->Result.Accept);
  EXPECT_EQ(picked->Result.Focus, "");
  EXPECT_EQ(patched(picked->Result, "CITY"), "SPRINGFIELD");
  // The stamp is filed under HISTORY instead of ZIP, apart from the one that entry of the code
  // looks at.
  EXPECT_EQ(draft.Working->at("qs.order.postal.checked.HISTORY").String(), R"(["","71111"])");
  // A city the file does not know is taken as it is.
  record::Draft unknown = job({{"ZIP", "71111"}, {"CITY", "NOWHERE"}});
  auto kept = history.Resolve(Context::Background(), session_, reader_, unknown, leaving("ZIP"));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(kept->Result.Accept);
  // In normal entry an unknown city brings up the association question; here it is accepted
  // without one.
  EXPECT_FALSE(kept->Result.Decision.has_value());
}

// The site's ZIP is blank in this draft, so the lookup can only have used BILL_ZIP. Accepting the
// preselection fills the billing city and also the order's district.
TEST_F(PostalEntryTest, BillingCityPickMovesToTheServices) {
  zip("71111", "SPRINGFIELD", "NORTH");
  begin(job({{"BILL_ZIP", "71111"}, {"BILL_CITY", "X"}}), "BILL_CITY");
  type("City");
  ASSERT_EQ(pending(), "qs.postal.select");
  ASSERT_TRUE(fillDialog({}));
  EXPECT_EQ(value("BILL_CITY"), "SPRINGFIELD");
  EXPECT_EQ(value("DISTRICT"), "NORTH");
  EXPECT_EQ(state_.Active, "AREA1");
}

// The keys of the draft's cached tax scopes.
std::vector<std::string> cachedScopes(const record::Draft& draft) {
  // Missing memory, unreadable JSON and a tree that is not an object all give an empty list. An
  // empty result proves a cleared cache only if the scopes were seen filled before, so the tests
  // assert one scope first.
  std::vector<std::string> keys;
  auto bytes = workingBytes(draft, kOrderTaxScopesMemory);
  if (!bytes || !*bytes) return keys;
  auto tree = tessaly::json::Parse(**bytes);
  if (tree && tree->is_object()) {
    for (const auto& [key, scope] : tree->items()) keys.push_back(key);
  }
  return keys;
}

TEST_F(PostalEntryTest, YesAssociatesTheCityOnceWithTheRatesItsCodeHolds) {
  // 10 % and 95 % with tax over tax: the second rate folded would not fit
  // a postal record, and stored folded it would be folded again.
  zip("71111", "SPRINGFIELD", "NORTH", 100000, 950000, true, "R1", "03");
  // Leaves the test's transaction and works on the database itself from here on, so that what the
  // answer writes is stored for good and can be read after the order is dropped.
  ASSERT_TRUE(tx_->Commit());
  tx_.reset();
  tables_ = tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{.Actor = "ann"}; });
  session_.Tables =
      std::shared_ptr<tessaly::store::Tables>(tables_.get(), [](tessaly::store::Tables*) {});
  // The reader has to follow, since it pointed into the transaction just released.
  reader_ = tables_.get();

  // The tax is cached while the code is 71111. The code is then changed to 71112, so that typing
  // 71111 counts as a change and starts with a scope in the cache.
  record::Draft draft = job({{"CITY", "City of Industry"}, {"ZIP", "71111"}});
  ASSERT_TRUE(cachedOrderTax(Context::Background(), *reader_, session_.Principal, draft));
  ASSERT_EQ(cachedScopes(draft).size(), 1u);
  (*draft.Values)["ZIP"] = text("71112");
  begin(draft, "ZIP");
  type("71111");
  // The city begins with the word of the placeholder but is not taken for it: it is asked about as
  // a city of its own.
  ASSERT_EQ(pending(), "qs.postal.associate");
  EXPECT_EQ(question().Title, "Confirm city");
  EXPECT_EQ(question().Question, "Is [City of Industry] a valid option for [71111]?");
  ASSERT_TRUE(answer("yes"));
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(value("DISTRICT"), "NORTH");
  EXPECT_EQ(value("SCHEDULER"), "R1");
  EXPECT_EQ(value("COMPANY_ID"), "03");
  // The new record may change which rates apply, so the scopes cached before the answer must be
  // gone.
  EXPECT_TRUE(cachedScopes(*state_.Draft).empty());
  EXPECT_EQ(working("qs.order.postal.checked.ZIP"), R"(["71111","71111"])");

  // The order is abandoned; the record stays, as its code's first holds
  // its rates.
  runtime_.reset();
  auto after = ReadOrderPostalContext(Context::Background(), *reader_, session_.Principal, "71111");
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->Records.size(), 2u);
  // The added record comes last; the code's first record keeps its place and goes on supplying the
  // defaults.
  const record::Record& added = after->Records.back();
  // Rates, flag, district and route are those of the first record. The company is not copied into
  // the new record, although the order itself received 03 from the first.
  const std::map<std::string, std::string> want{
      {"ZIP", "71111"},      {"CITY", "City of Industry"}, {"STATE", "IL"},
      {"TAX1", "10.0000"},   {"TAX2", "95.0000"},          {"TAXOVERTAX", "true"},
      {"DISTRICT", "NORTH"}, {"ROUTE", "R1"},              {"COMPANY_ID", ""},
      {"LAST_DATE", ""}};
  for (const auto& [field, text] : want) EXPECT_EQ(canonicalText(added.Values, field), text) << field;
  // The text comparison above sees an empty string for a null, so the null is checked on its own.
  EXPECT_TRUE(added.Values->at("LAST_DATE").IsNull());

  // An order taxed by the new record folds the second rate once.
  record::Draft taxed = job({{"ZIP", "71111"}, {"DISTRICT", "NORTH"}});
  auto tax = ReadOrderTax(Context::Background(), *reader_, session_.Principal, taxed);
  ASSERT_TRUE(tax) << tax.error().message();
  // The tax comes from the added record, which makes the next expectation a check of the rates as
  // they were stored.
  EXPECT_EQ(tax->Scope.TaxOrigin.ID, added.ID->front().Integer().value());
  // Folding once gives 95 + 95 × 10 / 100 = 104.5, written as 209/2. Had 104.5 been stored, it
  // would have been folded again to 114.95.
  EXPECT_EQ(store::effectiveSecond(*tax->Scope.Tax.First, *tax->Scope.Tax.Second,
                                   tax->Scope.Tax.OverTax)
                .Text(),
            "209/2");
}

// A "no" clears the city and leaves the cursor on it; a "yes" keeps the city and moves past it. Of
// these cases only the "no" on ZIP shows district and route copied to the order.
TEST_F(PostalEntryTest, AssociationAnswersAndWhereTheCursorGoes) {
  zip("71111", "SPRINGFIELD", "NORTH", 71250, 5000, true, "R1", "03");
  // Committed so that the rollback after each case returns to exactly this one record.
  commit();
  struct Case {
    std::string name, get, button;
    std::string city, focus;
    bool site_patch;
  } cases[] = {
      {"no on ZIP", "ZIP", "no", "", "CITY", true},
      {"no on CITY", "CITY", "no", "", "CITY", false},
      {"yes on CITY", "CITY", "yes", "DECATUR", "BILL_TO", false},
      {"yes on BILL_ZIP", "BILL_ZIP", "yes", "DECATUR", "BILL_CITY", false},
      {"yes on BILL_CITY", "BILL_CITY", "yes", "DECATUR", "AREA1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool billing = c.get.starts_with("BILL_");
    const bool postal = c.get.ends_with("ZIP");
    const std::string city_field = billing ? "BILL_CITY" : "CITY";
    // The field that will be typed starts blank and its partner is already filled. On a postal
    // field the city DECATUR waits for the code; on a city field the code 71111 waits for the
    // city.
    record::Draft draft = job({{billing ? "BILL_ZIP" : "ZIP", postal ? "" : "71111"},
                               {city_field, postal ? "DECATUR" : ""}});
    begin(draft, c.get);
    type(postal ? "71111" : "DECATUR");
    ASSERT_EQ(pending(), "qs.postal.associate");
    ASSERT_TRUE(answer(c.button));
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(value(city_field), c.city);
    EXPECT_EQ(state_.Active, c.focus);
    EXPECT_EQ(value("DISTRICT"), c.site_patch ? "NORTH" : "");
    EXPECT_EQ(value("SCHEDULER"), c.site_patch ? "R1" : "");
    if (c.site_patch) {
      // Unlike the rates of a picked city, these are marked effective.
      EXPECT_TRUE(memory().Rates.Effective);
      EXPECT_EQ(memory().Rates.Kind, "postal");
    }
    // Removes the DECATUR record a "yes" has added. Otherwise the next case would find the city
    // known and ask nothing.
    rollback();
  }
}

TEST_F(PostalEntryTest, AssociationRefusalsWriteNothing) {
  zip("71111", "SPRINGFIELD", "NORTH");
  // Another user adds the same city while the question is out.
  begin(job({{"ZIP", "71111"}}), "CITY");
  type("DECATUR");
  ASSERT_EQ(pending(), "qs.postal.associate");
  zip("71111", "DECATUR", "");
  // The step itself succeeds: the refusal arrives as a message on the field, and the cursor stays
  // there to let the user try again.
  ASSERT_TRUE(answer("yes"));
  EXPECT_EQ(message(), kChanged);
  EXPECT_EQ(state_.Active, "CITY");
  // The two are SPRINGFIELD and the other user's DECATUR, so the answer has not added a second
  // DECATUR.
  EXPECT_EQ(zips("71111"), 2u);

  // A user without the right to add postal codes.
  session_.Principal.roles.clear();
  begin(job({{"ZIP", "71111"}}), "CITY");
  type("PEORIA");
  // The question is still put to a user without the right; the refusal comes with the "yes".
  ASSERT_TRUE(answer("yes"));
  EXPECT_EQ(message(), "You are not allowed to add postal codes.");
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(zips("71111"), 2u);
}

TEST_F(PostalEntryTest, DefiningAKeyWithoutRecords) {
  profile({{"DEF_COMP", text("07")}});
  record::Draft draft = job({{"ZIP", "12345-6789"}});
  // Fills the tax cache for this code before the code is blanked again, so that the check for an
  // empty cache below has something to lose.
  ASSERT_TRUE(cachedOrderTax(Context::Background(), *reader_, session_.Principal, draft));
  ASSERT_EQ(cachedScopes(draft).size(), 1u);
  (*draft.Values)["ZIP"] = text("");
  begin(draft, "ZIP");
  type("12345-6789");
  ASSERT_EQ(pending(), "qs.postal.define");
  EXPECT_EQ(question().Title, "Please define defaults for [12345]");
  const record::ValueMap& initial = *question().Dialog->Initial;
  EXPECT_EQ(initial.at("TAX1").String(), "6.2500");
  // The rate is shown but closed to entry at this profile, while the company is open and starts
  // from the profile's 07.
  EXPECT_EQ(initial.at("TAX_EDIT").String(), "false");
  EXPECT_EQ(initial.at("COMPANY_EDIT").String(), "true");
  EXPECT_EQ(initial.at("COMPANY_ID").String(), "07");
  // The untidy texts are deliberate input: the stored record must hold SPRINGFIELD and NORTH,
  // without the outer blanks and in capitals.
  ASSERT_TRUE(fillDialog({{"CITY", " springfield "}, {"DISTRICT", "north"}}));
  // The new record is there at once and the GET resolves again with it.
  ASSERT_EQ(pending(), "qs.postal.select");
  auto saved = ReadOrderPostalContext(Context::Background(), *reader_, session_.Principal, "12345");
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->Records.size(), 1u);
  EXPECT_EQ(canonicalText(saved->Records[0].Values, "CITY"), "SPRINGFIELD");
  EXPECT_EQ(canonicalText(saved->Records[0].Values, "DISTRICT"), "NORTH");
  EXPECT_EQ(canonicalText(saved->Records[0].Values, "COMPANY_ID"), "07");
  EXPECT_EQ(canonicalText(saved->Records[0].Values, "TAX1"), "6.2500");
  EXPECT_TRUE(cachedScopes(*state_.Draft).empty());
  // Accepts the one record just saved, which is already preselected. Only this second answer
  // brings the city and district into the order.
  ASSERT_TRUE(fillDialog({}));
  EXPECT_EQ(value("CITY"), "SPRINGFIELD");
  EXPECT_EQ(value("DISTRICT"), "NORTH");
}

// Answers are built by hand so that they can hold values the dialog would not let a user type. The
// save has to check them again by itself.
TEST_F(PostalEntryTest, DefinitionRefusals) {
  const OrderPostalEntry at = header_->Entry().Postal;
  const record::Draft draft = job({{"ZIP", "71111"}});
  // The defaults dialog answered with its initial values and `changes`.
  auto answerWith = [&](const std::map<std::string, std::string>& changes,
                        std::string_view dialog) -> tessaly::Result<OrderPostalResolution> {
    record::Draft copy = draft;
    // Asking first gives a genuine decision, whose ID and facts the answer must repeat. Both calls
    // use the same copy, so marks made while asking are there for the answer.
    TY_ASSIGN_OR_RETURN(OrderPostalResolution asked,
                        at.Resolve(Context::Background(), session_, reader_, copy, leaving("ZIP")));
    const work::Decision& decision = *asked.Result.Decision;
    record::ValueMap values = *decision.Dialog->Initial;
    for (const auto& [field, t] : changes) {
      // Only TAX1 is turned into a decimal; a change to another field is passed as text.
      values[field] = field == "TAX1" ? value::ParseDecimal(t, 4).value() : text(t);
    }
    entry::Eval eval = leaving("ZIP");
    eval.Resume = entry::ResumeInput{
        .Answer = work::Answer{.DecisionID = decision.ID, .Values = values, .Facts = decision.Facts},
        .Dialog = std::string(dialog)};
    return at.Resolve(Context::Background(), session_, reader_, copy, eval);
  };
  // Level 10 refuses a changed rate or company outright. Level 99 lets the changed rate through to
  // its range check, where 123.4567 fails because two digits fit before the point. The city has 30
  // characters against a limit of 20.
  struct Case {
    std::string name;
    std::map<std::string, std::string> changes;
    std::string level, message;
  } cases[] = {
      {"a forged tax rate", {{"TAX1", "9.5"}}, "10", std::string(kReview)},
      {"a forged company", {{"COMPANY_ID", "09"}}, "10", std::string(kReview)},
      {"a city too long", {{"CITY", "A CITY NAME LONGER THAN TWENTY"}}, "10",
       "Cannot save postal defaults: City: maximum 20 characters"},
      {"a rate too wide", {{"TAX1", "123.4567"}}, "99",
       "Cannot save postal defaults: Tax 1: The calculated rate is outside the supported postal "
       "rate range. Review the tax rates before continuing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The level is set before the question is asked, because the decision's values and facts are
    // built from the profile.
    profile({{"LEVEL", text(c.level)}});
    auto got = answerWith(c.changes, kPostalDefinitionDialog);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Result.Message, c.message);
    EXPECT_FALSE(got->Result.Accept);
    EXPECT_EQ(zips("71111"), 0u);
  }
  // Naming the other dialog is an error of the call, not a message for the user.
  EXPECT_EQ(failure(answerWith({}, kPostalCityDialog)),
            "postal defaults require their validated GetBox");
}

// The district and route left over from an earlier code must go too: with no record to supply
// them, they are blanked and the rates come from the profile.
TEST_F(PostalEntryTest, ACancelledDefinitionGoesOnAsAnAssociation) {
  begin(job({{"DISTRICT", "OLD"}, {"SCHEDULER", "R9"}}), "ZIP");
  type("71111");
  ASSERT_EQ(pending(), "qs.postal.define");
  ASSERT_TRUE(cancelDialog());
  // A blank city: accepted at once, the cursor on the city.
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(value("DISTRICT"), "");
  EXPECT_EQ(value("SCHEDULER"), "");
  EXPECT_EQ(memory().Rates.Kind, "profile");
  EXPECT_EQ(memory().Flag.Kind, "false");
  EXPECT_EQ(working("qs.order.postal.cancelled.ZIP").size(), 64u);

  // The same context asks no definition again: the city typed is
  // questioned, and "no" leaves the context marked.
  const std::string marker = working("qs.order.postal.cancelled.ZIP");
  type("DECATUR");
  ASSERT_EQ(pending(), "qs.postal.associate");
  // The facts record that the definition was cancelled, so the answer to this question carries it
  // along.
  EXPECT_NE(question().Facts.find(R"("CancelledDefinition":true)"), std::string::npos);
  ASSERT_TRUE(answer("no"));
  EXPECT_EQ(value("CITY"), "");
  EXPECT_EQ(state_.Active, "CITY");
  EXPECT_EQ(working("qs.order.postal.cancelled.ZIP"), marker);
  // Neither the cancelled dialog nor the "no" has written a record.
  EXPECT_EQ(zips("71111"), 0u);
}

TEST(PostalDefinitionDialogTest, DeclaresTheDefaultsAndWhenTheyAreEntered) {
  auto dialog = OrderPostalDefinitionDialog();
  ASSERT_TRUE(dialog) << dialog.error().message();
  EXPECT_EQ(dialog->title, "Postal defaults");
  std::vector<std::string> fields;
  for (const tessaly::dict::Field& f : dialog->fields) {
    // One line per field: name, label, picture, width and scale, blank rule. Missing labels and
    // pictures leave their separators, hence the runs of spaces in the expected texts.
    fields.push_back(f.name + " " + f.label + " " + f.picture + " " + std::to_string(f.width) +
                     "," + std::to_string(f.scale) + " " + f.blank);
    // The dialog's fields are tied to no stored column.
    EXPECT_TRUE(f.column.empty());
  }
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "TAX_EDIT   0,0 empty", "COMPANY_EDIT   0,0 empty",
                        "CITY City @K! 20,0 empty", "STATE State @K! 3,0 empty",
                        "TAX1 Tax 1 99.9999 6,4 empty", "TAX2 Tax 2 99.9999 6,4 empty",
                        "TAXOVERTAX Tax over tax  0,0 empty", "DISTRICT District @K! 20,0 empty",
                        "ROUTE Route @K! 8,0 empty", "COMPANY_ID Company ID !! 2,0 empty"}));
  ASSERT_EQ(dialog->groups.size(), 1u);
  // Ten fields are declared but eight are grouped.
  EXPECT_EQ(dialog->groups[0].fields.size(), 8u);

  const OrderPostalDefinitionEntry entry;
  const tessaly::app::Session session;
  // TAX1 and TAXOVERTAX follow TAX_EDIT, COMPANY_ID follows COMPANY_EDIT, and CITY is entered
  // whatever the two say. TAX_EDIT itself stays closed even when both are true. A flag that holds
  // text instead of a boolean is an error, not a "no".
  struct Case {
    std::string field;
    value::Value tax, company;
    bool entered;
    bool fails;
  } cases[] = {
      {"TAX_EDIT", value::NewBool(true), value::NewBool(true), false, false},
      {"TAX1", value::NewBool(false), value::NewBool(true), false, false},
      {"TAXOVERTAX", value::NewBool(true), value::NewBool(false), true, false},
      {"COMPANY_ID", value::NewBool(true), value::NewBool(false), false, false},
      {"CITY", value::NewBool(false), value::NewBool(false), true, false},
      {"TAX2", *value::NewText("yes"), value::NewBool(false), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    record::Draft draft;
    draft.Values = record::ValueMap{{"TAX_EDIT", c.tax}, {"COMPANY_EDIT", c.company}};
    auto got = entry.When(Context::Background(), session, draft, {.Field = c.field});
    EXPECT_EQ(!got, c.fails);
    if (got) {
      EXPECT_EQ(*got, c.entered);
    }
  }
}

TEST(PostalDialogsTest, DeclaredWithTheirEntries) {
  tessaly::app::Custom application;
  ASSERT_TRUE(declarePostalDialogs(application));
  ASSERT_EQ(application.Definition.dialogs.size(), 2u);
  const tessaly::dict::Dialog& city = application.Definition.dialogs[0];
  EXPECT_EQ(city.name, "qs_postal_city");
  EXPECT_EQ(city.title, "Select city and district");
  std::vector<std::string> fields;
  for (const tessaly::dict::Field& f : city.fields) {
    // Here the order is name, width, blank rule, picture, so a field without a picture ends in a
    // space.
    fields.push_back(f.name + " " + std::to_string(f.width) + " " + f.blank + " " + f.picture);
  }
  // PICK is blank as null rather than empty, which keeps "nothing chosen" apart from 0, the value
  // of "Add New City".
  EXPECT_EQ(fields, (std::vector<std::string>{"KEY 10 empty ", "CONTEXT 64 empty ",
                                              "ALLOW_ADD 0 empty ", "PICK 0 null @K COMBOBOX"}));
  EXPECT_TRUE(city.fields[3].required);
  ASSERT_EQ(city.groups.size(), 1u);
  // The other three fields are in no group; they carry what the dialog needs to know.
  EXPECT_EQ(city.groups[0].fields, std::vector<std::string>{"PICK"});
  EXPECT_EQ(application.Definition.dialogs[1].name, "qs_postal_definition");
  // The cast gives null if the name is bound to another type, so this checks that each dialog is
  // paired with its own entry.
  EXPECT_TRUE(std::dynamic_pointer_cast<const OrderPostalCityDialog>(
      application.Dialogs.at("qs_postal_city")));
  EXPECT_TRUE(std::dynamic_pointer_cast<const OrderPostalDefinitionEntry>(
      application.Dialogs.at("qs_postal_definition")));
}

TEST(PostalEntryRefusalTest, MessagesOfRefusedSaves) {
  // The conflict must be recognised through its wrapping. Field errors are given out of order and
  // come back sorted, with the width errors reworded: a rate too wide speaks of its range, a text
  // of its length. QS_OTHER keeps its name and its own message.
  struct Case {
    std::string name;
    tessaly::Error error;
    std::string message;
  } cases[] = {
      {"the conflict, wrapped", tessaly::Error(store::ErrConflict).Wrap("saving"), std::string(kChanged)},
      {"the invalid record", tessaly::Error(store::ErrInvalid), std::string(kReview)},
      {"field parts sorted",
       store::NewValidationError({{"ROUTE", "value exceeds original field width 8"},
                                  {"TAX2", "value exceeds original field width 7"},
                                  {"QS_OTHER", "bad"}}),
       "Cannot save postal defaults: QS_OTHER: bad; Route: The value is too long. Shorten it "
       "before continuing.; Tax 2: The calculated rate is outside the supported postal rate "
       "range. Review the tax rates before continuing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = postalEntryRefusal(c.error);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Handled);
    EXPECT_FALSE(got->Result.Accept);
    EXPECT_EQ(got->Result.Message, c.message);
  }
  // An error that is none of these is handed back as an error, so a failing store is not mistaken
  // for a refused entry.
  EXPECT_EQ(failure(postalEntryRefusal(tessaly::Error::New("disk full"))), "disk full");
}

}  // namespace
}  // namespace quillstone::tessalyqs
