/*
 * Runs the order view against a reference workspace, as the application would hold it after
 * orderFile has wrapped the form root. The fixture builds the ORDERS entity and the view once per
 * test, and the tests then call the view's When, Valid, Prepare, Shortcuts and RunShortcut
 * directly on drafts made by hand. What tells the cases apart is the draft: a $search.ORDERS
 * entity for the search, a Base for a stored job, no Base for a new one, and Working for a payment
 * under way.
 */
#include "quillstone/tessalyqs/orderform/order_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/order_search.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

// MARY's Security profile in the workspace.
constexpr std::int64_t kMary = 2;

// Holds the ORDERS entity after its search was declared and the view that replaced the form root.
// Both come out of the same orderFile call, so the declaration tests and the behaviour tests look
// at one setup.
class OrderViewTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    open({});
    auto root = jobServiceFields(5, "ORDERS", "OR_LINES");
    ASSERT_TRUE(root) << root.error().message();
    tessaly::app::Custom application;
    // The root has to stand under ORDERS before orderFile runs, because the view is put over the
    // entry found there.
    application.Entities["ORDERS"] = *root;
    auto catalog = schema::Load();
    ASSERT_TRUE(catalog);
    dict_ = conversion::compositionStorageEntity(*catalog->Table("ORDERS"), "ORDERS");
    dict_.fields.push_back({.name = "qs_physical_tie",
                            .column = "qs_physical_tie",
                            .type = value::Integer,
                            .blank = "null"});
    // This call changes both arguments: dict_ gains the search keys and seek fields, and the
    // ORDERS entry of application becomes the view.
    auto migration = orderFile(dict_, application);
    ASSERT_TRUE(migration) << migration.error().message();
    EXPECT_EQ(migration->Version, 12);
    EXPECT_EQ(migration->Name, "QS Order Search keys");
    // The cast proves the replacement: had the form root been left in place, it would give null
    // and the setup would stop here.
    view_ = std::dynamic_pointer_cast<const orderView>(application.Entities["ORDERS"]);
    ASSERT_NE(view_, nullptr);
  }

  // Sets one field of MARY's SYSTEM row. The row is read first in the same write because Update
  // takes the version it was read at.
  void setProfile(std::string_view field, value::Value v) {
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(auto row,
                          w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      {{std::string(field), std::move(v)}});
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  static entry::Eval search(std::string key) {
    return {.Field = std::move(key), .Handler = std::string(kOrderSearchHandler)};
  }

  // Runs Valid on a search draft. Without `typed` the key is left out of Values altogether, which
  // is a different case from a null value; `entity` lets a test offer a draft that is no search.
  tessaly::Result<entry::Result> validSearch(std::string key, std::optional<value::Value> typed,
                                             std::string entity = "$search.ORDERS") {
    record::Draft draft;
    draft.Entity = std::move(entity);
    draft.Values.emplace();
    if (typed) (*draft.Values)[key] = *typed;
    return view_->Valid(Context::Background(), session(), tables_.get(), draft, search(key));
  }

  dict::Entity dict_;
  std::shared_ptr<const orderView> view_;
};

TEST_F(OrderViewTest, TheDeclaredSearch) {
  ASSERT_EQ(dict_.get_keys.size(), 8u);
  EXPECT_EQ(dict_.get_keys[2].key, "by_PO_NO");
  // WORK_ORDER follows the purchase order as second help key.
  EXPECT_EQ(dict_.get_keys[2].help_keys, (std::vector<std::string>{"by_PO_NO", "by_WORK_ORDER"}));
  EXPECT_EQ(dict_.get_keys[2].entry->valid, "order-search");
  EXPECT_EQ(dict_.exposure, "read");
  EXPECT_EQ(dict_.list.size(), 9u);
  EXPECT_EQ(view_->EntryHandlers(), std::vector<std::string>{"order-search"});
  auto seek = std::ranges::find(dict_.fields, "qs_seek_first", &dict::Field::name);
  ASSERT_NE(seek, dict_.fields.end());
  EXPECT_EQ(seek->width, 15);
  // The last name's seek field must stand directly before the first name's, so the neighbour is
  // checked by position and not by a search for its name.
  EXPECT_EQ((seek - 1)->name, "qs_seek_L_NAME");
  EXPECT_EQ((seek - 1)->label, "Last name");
}

TEST_F(OrderViewTest, ThePurchaseOrderGETNeedsTheProfile) {
  record::Draft draft;
  draft.Entity = "$search.ORDERS";
  auto when = [&](std::string user) {
    auto got =
        view_->When(Context::Background(), session(std::move(user)), draft, search("by_PO_NO"));
    EXPECT_TRUE(got) << got.error().message();
    // A failed call has already been reported above; the fallback just keeps value_or from
    // touching a missing value.
    return got.value_or(true);
  };
  setProfile("USE_PO", value::NewBool(false));
  EXPECT_FALSE(when("MARY"));
  // A user without a profile is treated like one whose USE_PO is false.
  EXPECT_FALSE(when("NOBODY"));
  setProfile("USE_PO", value::NewBool(true));
  EXPECT_TRUE(when("MARY"));
  auto other = view_->When(Context::Background(), session(), draft, search("by_COMPANY"));
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
}

TEST_F(OrderViewTest, SearchTextsAreNormalised) {
  // No value under the key at all: accepted, and no patch is made up for it.
  auto none = validSearch("by_PO_NO", std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Accept);
  EXPECT_TRUE(none->Patch.empty());
  auto null = validSearch("by_PO_NO", value::Null(value::Text));
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->Accept);
  EXPECT_TRUE(null->Patch.empty()) << "a null GET is accepted as it is";

  // The purchase order takes ten characters: abcdefghij is patched to capitals, abcdefghijk with
  // its eleventh is refused. Empty text differs from null in that it does get a patch, an empty
  // one.
  struct Case {
    std::string key, text;
    bool accepted;
    std::string patched;
  } cases[] = {{"by_PO_NO", "", true, ""},
               {"by_PO_NO", "abcdefghij", true, "ABCDEFGHIJ"},
               {"by_PO_NO", "abcdefghijk", false, ""},
               {"by_L_NAME", "smith", true, "SMITH"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.text);
    auto got = validSearch(c.key, textValue(c.text));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Accept, c.accepted);
    if (c.accepted) {
      // at() throws when the key is absent, so an accepted text without a patch fails the test
      // too.
      EXPECT_EQ(got->Patch.at(c.key).String(), c.patched);
    } else {
      EXPECT_EQ(got->Message, "Check the Purchase order and try again.");
    }
  }
  // Two wrong calls, an undeclared key and a proper key on an ORDERS draft. They come back as
  // errors, whereas a text that is too long is an ordinary result with a message.
  for (auto [key, entity] : {std::pair<std::string, std::string>{"by_NOTHING", "$search.ORDERS"},
                             {"by_PO_NO", "ORDERS"}}) {
    auto refused = validSearch(key, textValue("x"), entity);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid Order Search GET");
  }
}

TEST_F(OrderViewTest, AStoredJobOpensInTheClosingFormOnce) {
  auto page = tables_->Select(Context::Background(),
                              {.Entity = "ORDERS", .From = store::Position::First, .Limit = 50});
  ASSERT_TRUE(page) << page.error().message();
  const record::Record* open = nullptr;
  for (const record::Record& r : page->Rows) {
    // POSTED is compared as text, so a null or false value counts as open as long as it does not
    // read "true".
    if (r.Values->at("POSTED").String() != "true") {
      open = &r;
      break;
    }
  }
  ASSERT_NE(open, nullptr) << "the workspace holds an open job";
  record::Draft draft;
  draft.Entity = "ORDERS";
  // Base together with Values makes this a stored job; the new job further down has no Base.
  draft.Base = *open;
  draft.Values = open->Values;
  tessaly::app::Session closing = session();
  closing.Form = "order_closing";
  auto first =
      view_->Prepare(Context::Background(), closing, tables_.get(), draft, {.Field = "WORK_ORDER"});
  ASSERT_TRUE(first) << first.error().message();
  // The skip leaves the test at once, so the new job below is not tried either in that case.
  if (first->Decision) GTEST_SKIP() << "the job asks about its work date first";
  EXPECT_EQ(first->Focus, "AREA1");
  // The same draft is passed again, since the mark that the form was opened lives in its working
  // memory. A fresh copy of the stored job would be moved to AREA1 again.
  auto again =
      view_->Prepare(Context::Background(), closing, tables_.get(), draft, {.Field = "AREA1"});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Focus, "") << "opened once";

  record::Draft fresh;
  fresh.Entity = "ORDERS";
  fresh.Values.emplace();
  ASSERT_TRUE(view_->Root().Defaults(Context::Background(), closing, *tables_, fresh));
  auto added =
      view_->Prepare(Context::Background(), closing, tables_.get(), fresh, {.Field = "COMPANY"});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->Focus, "") << "a new job is never moved";
}

TEST_F(OrderViewTest, AnOpenJobOffersTheCalendarLastAndTakesBackOnlyAReadablePick) {
  record::Draft fresh;
  fresh.Entity = "ORDERS";
  fresh.Values.emplace();
  ASSERT_TRUE(view_->Root().Defaults(Context::Background(), session(), *tables_, fresh));
  auto offered = view_->Shortcuts(Context::Background(), session(), fresh, "order_services");
  ASSERT_TRUE(offered) << offered.error().message();
  ASSERT_FALSE(offered->empty());
  // The view adds the calendar after the root's shortcuts, hence back().
  const tessaly::app::Shortcut& calendar = offered->back();
  EXPECT_EQ(calendar.Name, kCalendarShortcut);
  EXPECT_EQ(calendar.Label, "Calendar");
  EXPECT_EQ(calendar.Key, "");
  EXPECT_EQ(calendar.Kind, tessaly::app::ShortcutKind::DraftAction);
  EXPECT_TRUE(calendar.ValidateActive);

  // The pick is a lone opening brace, which is incomplete JSON. It must end in an error with a
  // readable message.
  auto unread =
      view_->RunShortcut(Context::Background(), session(), *tables_, fresh, {.Field = "SCHEDULER"},
                         kCalendarShortcut, {{"pick", "{"}, {"temporary", "false"}});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "The calendar pick could not be read.");
}

// A posted job owing nothing goes to the invoice's replacement review, not
// to the form root; here the stored invoice is not the draft's base, so the
// review refuses it as changed.
TEST_F(OrderViewTest, APostedJobOwingNothingIsReviewedAndAStartedPaymentPreparesOnlyTheReceipt) {
  record::Draft draft;
  draft.Entity = "ORDERS";
  // Base is made up rather than read from the store: id 1 at version 1 with nothing but POSTED in
  // it, which is why the review meets a different invoice.
  draft.Base = record::Record{.Entity = "ORDERS",
                              .ID = record::ID{value::NewInteger(1)},
                              .Version = 1,
                              .Values = record::ValueMap{{"POSTED", value::NewBool(true)}}};
  draft.Values = draft.Base->Values;
  auto got =
      view_->Prepare(Context::Background(), session(), tables_.get(), draft, {.Field = "COMPANY"});
  ASSERT_FALSE(got);
  // The name is written out in full because `store` means tessaly::store in this file.
  EXPECT_TRUE(got.error().Is(::quillstone::store::ErrConflict)) << got.error().message();
  EXPECT_FALSE(draft.Values->contains("QS_JOBSTATUS")) << "the form root is not reached";

  // Once a payment is being taken only the receipt's own GETs are prepared.
  draft.Working = record::ValueMap{{"qs.payment.opening", textValue("1")}};
  auto other =
      view_->Prepare(Context::Background(), session(), tables_.get(), draft, {.Field = "COMPANY"});
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_TRUE(other->Accept);
  EXPECT_TRUE(other->Patch.empty());
  EXPECT_FALSE(draft.Values->contains("QS_JOBSTATUS")) << "the form root is not reached";
  // Only they are entered, and a tender's details only with its amount.
  (*draft.Values)["QS_RECE_CHECK_AMN"] = *value::NewDecimal(1000, 2);
  // With a check amount in the draft and no credit card amount, the check number is entered and
  // the card number is not. The over/short field is closed as well, although it belongs to the
  // receipt.
  const struct {
    std::string field;
    bool entered;
  } cases[] = {{"COMPANY", false},         {"AREA1", false},
               {"QS_RECE_AMOUNT", true},   {"QS_RECE_CHECK_NO", true},
               {"QS_RECE_CRED_NO", false}, {"QS_RECE_OVER_SHORT", false}};
  for (const auto& c : cases) {
    auto entered = view_->When(Context::Background(), session(), draft, {.Field = c.field});
    ASSERT_TRUE(entered) << c.field << ": " << entered.error().message();
    EXPECT_EQ(*entered, c.entered) << c.field;
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
