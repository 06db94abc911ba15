// The order header through the engine on a copy of the legacy workspace:
// a new ORDERS draft made by the engine, entry of a stored customer's phone
// through the engine's entry runtime, and the Help list of a shared phone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/customer_binding.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/tables.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace work = tessaly::work;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// The fixture gives each test its own workspace copy, store, engine and signed-in session. SetUp
// stacks them from the bottom up, and each layer keeps plain pointers to the one below, so
// TearDown drops the engine before it closes the store. When an assertion in SetUp fails, gtest
// skips the test body but still runs TearDown, which therefore can't assume that any layer exists.
class OrderHeaderWorkspaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    legacy::Register();
    auto built = ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    // The statements are copied because the customer reads and the profile owner read are added
    // for this store only; ws_ keeps the definition as it was built.
    std::vector<store::Statement> statements = ws_.Definition.Statements;
    auto reads_ = OrderCustomerReadStatements();
    ASSERT_TRUE(reads_) << reads_.error().message();
    for (const store::Statement& s : *reads_) statements.push_back(s);
    statements.push_back(reads("qs.order.profile_owner", {value::Integer}));
    // The form has no service lines here: the header hands the cursor on
    // to COMMENTS instead.
    auto header = jobHeaderFields("COMMENTS", "ORDERS", "OR_LINES");
    // One header object serves both as Defaults and as FieldEntry below, so the values of a new
    // draft and the checks on entry come from the same configuration.
    ASSERT_TRUE(header) << header.error().message();
    auto hooks = std::make_shared<tessaly::app::EntityOverrides>();
    hooks->Defaults = *header;
    hooks->FieldEntry = *header;
    hooks->Lookup = std::make_shared<OrderCustomerHelp>();
    hooks_ = hooks;

    // The definition declares the customer Help lists and their keys; the
    // form is the test's own.
    tessaly::dict::Dictionary dictionary = dictionaryOf(ws_.Definition);
    // The definition's own file list is dropped, and only ORDERS gets a form. CUSTOMER is opened
    // for writing as well, then leaves the loop body at the ORDERS test like every other entity.
    dictionary.files.clear();
    for (tessaly::dict::Entity& entity : dictionary.entities) {
      if (entity.name == "CUSTOMER") entity.exposure = "crud";
      if (entity.name != "ORDERS") continue;
      entity.exposure = "crud";
      entity.forms = {
          tessaly::dict::Form{.name = form_,
                              .title = "Orders & Estimates",
                              .screens = {{.title = "Job",
                                           .regions = {{.title = "Customer",
                                                        .rows = {{"COMPANY", "PHONE"},
                                                                 {"F_NAME", "L_NAME"},
                                                                 {"STREET"},
                                                                 {"CITY", "STATE", "ZIP"},
                                                                 {"BILL_TO", "BILL_PHONE"},
                                                                 {"BILL_ST"},
                                                                 {"COMMENTS"}}}}}}}};
    }
    auto db = openWorkspace(ws_.Driver, copy_.path(), dictionary, statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);

    // The resolver captures the fixture and reads hooks_ when it is called, so hooks_ has to
    // outlive the engine. It answers for ORDERS alone; any other owner gets a null hook.
    const auto resolver =
        [this](std::string_view owner) -> std::shared_ptr<const tessaly::app::Hook> {
      return owner == "ORDERS" ? hooks_ : nullptr;
    };
    auto engine = tessaly::engine::New(
        db_.get(), dictionary, std::make_shared<FileRights>(), &clock_,
        {tessaly::engine::WithDefaults(resolver), tessaly::engine::WithLookups(resolver)});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);

    tables_ = store::NewTables(db_.get(), [] { return store::Stamp{.Actor = "ann"}; });
    // The session only borrows the tables: the empty deleter keeps this shared pointer from
    // freeing what tables_ already owns.
    session_.Tables = std::shared_ptr<store::Tables>(tables_.get(), [](store::Tables*) {});
    session_.Principal = {.user_id = "ann", .roles = {"*"}};
    session_.BusinessDate = date("2024-03-01");
    session_.Form = form_;
  }
  // The engine was built on the raw pointer of db_, so it goes first. db_ is still null when SetUp
  // stopped before the store was opened.
  void TearDown() override {
    engine_.reset();
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // Runs `f` in one committed write transaction.
  void write(const std::function<void(store::Tx&)>& f) {
    auto tx = db_->Begin(Context::Background(), store::TxMode::Write, {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    f(**tx);
    ASSERT_TRUE((*tx)->Commit());
  }
  // Adds a customer and returns its identity, or 0 when the insert failed. Phone, account name and
  // kind vary; the person and the address are the same for every customer, so tests tell customers
  // apart by ACCT_NAME or identity.
  std::int64_t customer(std::string_view phone, std::string_view name, std::string_view kind) {
    std::int64_t id = 0;
    // The assertion sits in a void lambda because customer() itself returns a value; the identity
    // comes out through the captured id.
    write([&](store::Tx& tx) {
      auto made = tx.Insert(Context::Background(), "CUSTOMER",
                            {{"PHONE", text(phone)},
                             {"ACCT_NAME", text(name)},
                             {"SITE_BILL", text(kind)},
                             {"F_NAME", text("ANN")},
                             {"L_NAME", text("LEE")},
                             {"STREET", text("1 OAK ST")},
                             {"CITY", text("ELM")},
                             {"STATE", text("CA")},
                             {"ZIP", text("94000")}});
      ASSERT_TRUE(made) << made.error().message();
      id = *made->front().Integer();
    });
    return id;
  }
  // The text of each character field of CUSTOMER record `recno` as the
  // file holds it.
  std::map<std::string, std::string> stored(std::uint32_t recno) {
    // The file is opened beside the store, shared and read-only, so that the values come from the
    // bytes on disk and not from the engine under test. This function returns a map, which rules
    // out ASSERT, so failures are recorded with EXPECT and guarded by hand.
    auto table = xbase::Table::Open(xbase::Env::Default(), copy_.File("CUSTOMER.DBF"),
                                    {.shared = true, .read_only = true});
    EXPECT_TRUE(table) << table.error().message();
    std::map<std::string, std::string> out;
    if (!table) return out;
    auto bytes = (*table)->Read(recno);
    EXPECT_TRUE(bytes) << bytes.error().message();
    for (const xbase::Field& field : (*table)->fields()) {
      if (field.type != 'C' || !bytes) continue;
      std::string text = bytes->substr(static_cast<std::size_t>(field.offset),
                                       static_cast<std::size_t>(field.length));
      // Character fields are padded with blanks. For "ELM  " the last other character is at 2, so
      // 3 characters are kept; for an all-blank field the search gives npos, npos + 1 wraps to 0,
      // and the text is empty.
      out[field.name] = text.substr(0, text.find_last_not_of(' ') + 1);
    }
    return out;
  }

  // Declared first and so destroyed last, after everything that works on the copied files.
  WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  std::unique_ptr<store::DB> db_;
  // A clock that stands still. Counted from the Unix epoch, this is the start of 2024-03-01 in
  // UTC, the same day as the session's business date.
  StillClock clock_{tessaly::Instant(std::chrono::seconds(1'709'251'200))};
  std::shared_ptr<const tessaly::app::Hook> hooks_;
  std::unique_ptr<tessaly::engine::Engine> engine_;
  // Declared after db_, whose raw pointer it holds, so it is destroyed before the store object is.
  std::unique_ptr<store::Tables> tables_;
  tessaly::app::Session session_;
  // The same name has to reach the dictionary's form, the session and the entry runtime; all of
  // them take it from here.
  std::string form_ = "order_services";
};

// Follows one stored customer from the typed phone to the filled header. The expected values are
// read back from the CUSTOMER file, so the test compares the draft with what was really stored.
TEST_F(OrderHeaderWorkspaceTest, StoredCustomersPhoneThroughTheEngine) {
  constexpr std::string_view kPhone = "(987)654-3210";
  const std::int64_t id = customer(kPhone, "ACME", "2");
  // The user's preferences and the customer's postal code, which the
  // copied address is checked against.
  write([&](store::Tx& tx) {
    ASSERT_TRUE(tx.Insert(Context::Background(), "SYSTEM",
                          {{"USER_NAME", text("ann")}, {"COUNTRY", text("U.S.")}}));
    ASSERT_TRUE(tx.Insert(Context::Background(), "ZIP",
                          {{"ZIP", text("94000")}, {"CITY", text("ELM")}, {"STATE", text("CA")}}));
  });
  auto draft = engine_->NewDraftSession(Context::Background(), session_, "ORDERS");
  ASSERT_TRUE(draft) << draft.error().message();
  // The defaults depend on the session's business date: the order is dated that day, and the work
  // is set for the day after.
  EXPECT_EQ(draftText(*draft, "ORDER_DATE"), "2024-03-01");
  EXPECT_EQ(draftText(*draft, "WORK_DATE"), "2024-03-02");
  EXPECT_EQ(draftText(*draft, "TYPE"), "J");

  auto runtime = engine_->EntryRuntime(Context::Background(), session_, &*draft, form_, hooks_);
  ASSERT_TRUE(runtime) << runtime.error().message();
  const Context ctx = tessaly::engine::WithEntrySession(Context::Background(), session_);
  auto state = (*runtime)->Begin(ctx, *draft, form_);
  ASSERT_TRUE(state) << state.error().message();
  // Each step replaces the state with its successor, so later checks see the newest one. After a
  // failed step the lambda returns early and the old state stays.
  const auto step = [&](const entry::Intent& intent) {
    auto next = (*runtime)->Step(ctx, *state, intent);
    ASSERT_TRUE(next) << next.error().message();
    state = std::move(next);
  };
  step({.Kind = entry::IntentKind::Jump, .Field = "PHONE"});
  ASSERT_EQ(state->Active, "PHONE");
  ASSERT_FALSE(state->Pending);
  // Leaving the field with edited text is what starts the customer search. The entry then stops at
  // a question, and the cursor can't move on until it is answered.
  step({.Kind = entry::IntentKind::Next, .Buffer = std::string(kPhone), .Edited = true});
  ASSERT_TRUE(state->Pending && state->Pending->Decision);
  EXPECT_EQ(state->Pending->Decision->ID, "qs.order.customer.PHONE.choice");
  // An answer must carry the identity, facts and revision of the question that is open now, so
  // they are taken from the pending state each time. The reference p points into that state, which
  // the step replaces; it must not be used afterwards.
  const auto answer = [&](std::string button) {
    const entry::Pending& p = *state->Pending;
    step({.Kind = entry::IntentKind::Answer,
          .Answer = work::Answer{.DecisionID = p.Decision->ID,
                                 .Button = std::move(button),
                                 .Facts = p.Decision->Facts,
                                 .Revision = p.Revision}});
  };
  answer("header");
  // A decision with a single button is a notice that can only be acknowledged. There may be none
  // or several; a question with more buttons ends the loop and fails the check that follows.
  while (state->Pending && state->Pending->Decision &&
         state->Pending->Decision->Buttons.size() == 1) {
    answer("ok");
  }
  ASSERT_FALSE(state->Pending);
  // COMMENTS is the field that SetUp named as the one to follow the header.
  EXPECT_EQ(state->Active, "COMMENTS");
  // The identity of the new customer is used as its record number in the file.
  const std::map<std::string, std::string> row = stored(static_cast<std::uint32_t>(id));
  // Each pair is an order field and the customer field it is copied from. The billing fields have
  // no column of their own in CUSTOMER: BILL_TO takes ACCT_NAME, here "ACME". The first entry
  // spells out std::pair so that the bare braces after it take the same type.
  for (const auto& [order, from] : {std::pair{"PHONE", "PHONE"},
                                    {"F_NAME", "F_NAME"},
                                    {"L_NAME", "L_NAME"},
                                    {"STREET", "STREET"},
                                    {"CITY", "CITY"},
                                    {"STATE", "STATE"},
                                    {"ZIP", "ZIP"},
                                    {"BILL_TO", "ACCT_NAME"},
                                    {"BILL_PHONE", "PHONE"},
                                    {"BILL_ST", "STREET"}}) {
    EXPECT_EQ(draftText(*state->Draft, order), row.at(from)) << order;
  }
}

// Two customers share a phone and differ in SITE_BILL. The test first checks that leaving PHONE
// asks for the Help list, then that the list for this field holds the "S" record and not the "B"
// one.
TEST_F(OrderHeaderWorkspaceTest, SharedPhoneOpensTheHelpListBoundedByRole) {
  constexpr std::string_view kPhone = "(987)654-3211";
  const std::int64_t site = customer(kPhone, "SITE", "S");
  const std::int64_t billing = customer(kPhone, "BILLING", "B");
  auto draft = engine_->NewDraftSession(Context::Background(), session_, "ORDERS");
  ASSERT_TRUE(draft) << draft.error().message();
  (*draft->Values)["PHONE"] = text(kPhone);
  // The entry value is empty while the draft already holds the phone, as when the user has just
  // filled in the field and moves forward out of it.
  const entry::Eval eval{.Field = "PHONE",
                         .CallingField = "PHONE",
                         .EntryValue = text(""),
                         .Phase = entry::Phase::Depart,
                         .Direction = entry::Direction::Forward};
  // The hook is called directly, without the entry runtime, to see the name of the Help list it
  // asks for. The static cast relies on SetUp having stored an EntityOverrides in hooks_.
  auto left = std::dynamic_pointer_cast<const OrderHeaderFields>(
                  std::static_pointer_cast<const tessaly::app::EntityOverrides>(hooks_)->FieldEntry)
                  ->Valid(Context::Background(), session_, tables_.get(), *draft, eval);
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_EQ(left->Lookup, "qs.order.customer.PHONE.lookup");

  // The Help call's own arguments carry only the principal and the request, so the session and the
  // draft travel in the context.
  const Context ctx = tessaly::engine::WithLookupDraft(
      tessaly::engine::WithEntrySession(Context::Background(), session_), *draft);
  auto page = engine_->Help(ctx, session_.Principal,
                            {.Entity = "ORDERS",
                             .Field = "PHONE",
                             .Column = 1,
                             .Text = std::string(kPhone),
                             .Limit = 50});
  ASSERT_TRUE(page) << page.error().message();
  std::vector<std::int64_t> listed;
  // Only rows with the shared phone are kept, so whatever else the page lists doesn't affect the
  // result.
  for (const record::Record& row : page->Page.Rows) {
    if (row.Values->at("PHONE").String() == kPhone) listed.push_back(*row.ID->front().Integer());
  }
  EXPECT_EQ(listed, std::vector<std::int64_t>{site});
  // Rules out that both inserts gave the same identity, which would make the check above prove
  // nothing.
  EXPECT_NE(site, billing);
}

}  // namespace
}  // namespace quillstone::tessalyqs
