// The fixture of the order header tests: a copy of the legacy workspace
// with the profile and customer statements declared, the session of a
// signed-in user whose preferences row a test writes, the header of the
// Order or Contract form over recording fakes of the postal, party and
// finance services, and the evaluations of field entry.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_HEADER_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_HEADER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs::testing {

// Postal entry answered by the test: ZIP and CITY GETs call `resolve`.
class FakePostal : public OrderPostalService {
 public:
  std::function<OrderPostalResolution(tessaly::record::Draft&, const tessaly::entry::Eval&,
                                      const OrderPostalEntry&)>
      resolve;
  std::size_t definitions = 1;
  mutable std::vector<std::string> calls;

  tessaly::Result<OrderPostalResolution> Resolve(const tessaly::Context&,
                                                 const tessaly::app::Session&,
                                                 tessaly::store::Reader*,
                                                 tessaly::record::Draft& draft,
                                                 const tessaly::entry::Eval& eval,
                                                 const OrderPostalEntry& entry) const override {
    calls.push_back(eval.Field);
    if (!resolve) return OrderPostalResolution{};
    return resolve(draft, eval, entry);
  }
  tessaly::Result<std::size_t> PostalDefinitions(const tessaly::Context&, tessaly::store::Reader&,
                                                 const tessaly::auth::Principal&,
                                                 std::string_view) const override {
    return definitions;
  }
};

class FakeFinance : public OrderFinanceReader {
 public:
  bool test_date = true;
  tessaly::Result<bool> TestDate(const tessaly::Context&, tessaly::store::Reader&,
                                 const tessaly::app::Session&) const override {
    return test_date;
  }
};

class HeaderTest : public NativesTest {
 public:
  static constexpr std::string_view kUser = "HEADERTEST";

  void SetUp() override {
    auto declared = OrderCustomerReadStatements();
    ASSERT_TRUE(declared) << declared.error().message();
    declared->push_back(reads("qs.order.profile_owner", {tessaly::value::Integer}));
    open(*declared);
    tables_ = tessaly::store::JoinTables(*tx_);
    session_.Tables = std::shared_ptr<tessaly::store::Tables>(tables_.get(),
                                                              [](tessaly::store::Tables*) {});
    session_.Principal = {.user_id = std::string(kUser)};
    session_.BusinessDate = date("2024-03-01");
    postal_ = std::make_shared<FakePostal>();
    finance_ = std::make_shared<FakeFinance>();
    build("ORDERS");
  }

  // The header of the ORDERS or CONTRACT form.
  void build(std::string_view entity) {
    auto header = jobHeaderFields("AREA1", entity, entity == "CONTRACT" ? "CO_LINES" : "OR_LINES",
                                  {.Postal = postal_, .Finance = finance_});
    ASSERT_TRUE(header) << header.error().message();
    header_ = *header;
  }

  // Writes the user's preferences row with `values` over blank ones.
  void profile(const std::map<std::string, tessaly::value::Value>& values) {
    tessaly::record::ValueMap row{{"USER_NAME", text(kUser)}};
    for (const auto& [name, v] : values) row[name] = v;
    if (profile_id_ == 0) {
      profile_id_ = insert("SYSTEM", row);
    } else {
      update("SYSTEM", profile_id_, row);
    }
  }

  // A draft of `entity` holding texts.
  static tessaly::record::Draft draftOf(std::string entity,
                                        const std::map<std::string, std::string>& texts) {
    tessaly::record::ValueMap values;
    for (const auto& [name, t] : texts) values[name] = text(t);
    return orderDraft(std::move(entity), std::move(values));
  }

  // Leaving `field` forward after typing into it; `arrived` is its value on
  // arrival.
  static tessaly::entry::Eval leaving(std::string field, std::string_view arrived = "",
                                      bool typed = true) {
    return {.Field = field,
            .CallingField = field,
            .EntryValue = text(arrived),
            .Phase = tessaly::entry::Phase::Depart,
            .Direction = tessaly::entry::Direction::Forward,
            .Assigned = typed};
  }
  static tessaly::entry::Eval backward(std::string field, std::string_view arrived) {
    tessaly::entry::Eval eval = leaving(std::move(field), arrived);
    eval.Direction = tessaly::entry::Direction::Reverse;
    return eval;
  }
  // The same evaluation resumed with `button` answering `decision`.
  static tessaly::entry::Eval answered(tessaly::entry::Eval eval,
                                       const tessaly::work::Decision& decision,
                                       std::string button) {
    eval.Resume = tessaly::entry::ResumeInput{
        .Answer = tessaly::work::Answer{.DecisionID = decision.ID,
                                        .Cancelled = button == decision.Cancel,
                                        .Button = std::move(button),
                                        .Facts = decision.Facts}};
    return eval;
  }

  tessaly::Result<tessaly::entry::Result> valid(tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) {
    return header_->Valid(tessaly::Context::Background(), session_, tx_.get(), draft, eval);
  }

  // Entry through the entry runtime: `start` begins it over `draft` with
  // the GETs of `order` from `from` on, the header's hooks in `hooks`; the
  // rest step it as a user does and read what it shows.
  void start(std::initializer_list<const char*> order, std::string_view from,
             tessaly::entry::Hooks hooks, const tessaly::record::Draft& draft) {
    hooks.Parse = [](const tessaly::Context&, const std::string&,
                     const std::string& typed) -> tessaly::Result<tessaly::value::Value> {
      return tessaly::value::NewText(typed);
    };
    std::vector<tessaly::entry::Field> fields;
    bool reached = false;
    for (const char* name : order) {
      reached = reached || name == from;
      if (reached) fields.push_back({.Name = name});
    }
    auto runtime = tessaly::entry::NewDraftRuntime(std::move(fields), std::move(hooks));
    ASSERT_TRUE(runtime) << runtime.error().message();
    runtime_ = *runtime;
    auto state = runtime_->Begin(tessaly::Context::Background(), draft, "order_services");
    ASSERT_TRUE(state) << state.error().message();
    state_ = *state;
  }
  tessaly::Status step(const tessaly::entry::Intent& intent) {
    auto next = runtime_->Step(tessaly::Context::Background(), state_, intent);
    if (!next) return std::unexpected(next.error());
    state_ = *next;
    return {};
  }
  void type(std::string_view typed) {
    auto done = step({.Kind = tessaly::entry::IntentKind::Next,
                      .Buffer = std::string(typed),
                      .Edited = true});
    ASSERT_TRUE(done) << done.error().message();
  }
  // Answers the pending question with `button`, its ID and facts.
  tessaly::Status answer(std::string button) {
    const tessaly::entry::Pending& p = *state_.Pending;
    return step({.Kind = tessaly::entry::IntentKind::Answer,
                 .Answer = tessaly::work::Answer{.DecisionID = p.Decision->ID,
                                                 .Button = std::move(button),
                                                 .Facts = p.Decision->Facts,
                                                 .Revision = p.Revision}});
  }
  // The pending question's ID, the pending lookup's name, or "".
  std::string pending() const {
    if (!state_.Pending) return "";
    return state_.Pending->Decision ? state_.Pending->Decision->ID : state_.Pending->Lookup;
  }
  const tessaly::work::Decision& question() const { return *state_.Pending->Decision; }
  std::string value(std::string_view field) const { return draftText(*state_.Draft, field); }
  // A working-memory entry as text; a bytes entry as its bytes.
  std::string working(std::string_view key) const {
    if (!state_.Draft->Working || !state_.Draft->Working->contains(std::string(key))) return "";
    const tessaly::value::Value& v = state_.Draft->Working->at(std::string(key));
    if (v.Kind() != tessaly::value::Bytes) return v.String();
    const auto bytes = v.Bytes().value();
    return std::string(bytes.begin(), bytes.end());
  }

  std::unique_ptr<tessaly::store::Tables> tables_;
  tessaly::app::Session session_;
  std::shared_ptr<FakePostal> postal_;
  std::shared_ptr<FakeFinance> finance_;
  std::shared_ptr<const OrderHeaderFields> header_;
  std::int64_t profile_id_ = 0;
  std::shared_ptr<const tessaly::entry::Runtime> runtime_;
  tessaly::entry::State state_;
};

// A bytes value holding `text`.
inline tessaly::value::Value bytesOf(std::string_view text) {
  return tessaly::value::NewBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The text a result patches into `field`; "<none>" when it does not.
inline std::string patched(const tessaly::entry::Result& result, std::string_view field) {
  const auto found = result.Patch.find(std::string(field));
  return found == result.Patch.end() ? "<none>" : found->second.String();
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_HEADER_TEST_UTIL_H_
