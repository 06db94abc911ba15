// Order saves on a legacy workspace folder outside a test fixture: the
// crash tests' peer program, the tests that check what it left and the
// posting benchmark open a folder with the statements and natives of an
// order save with its invoice, and run each kind of save as one unit of
// its own: a job posted with a quick receipt, an unposted job with a
// stocked line saved again under another type, a payment, an invoice
// command and a replacement. `facts` reads back everything these units
// write. Header only.
#ifndef QUILLSTONE_TESSALYQS_POSTING_SAVE_HARNESS_H_
#define QUILLSTONE_TESSALYQS_POSTING_SAVE_HARNESS_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_commands.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/invoice_replacement.h"
#include "quillstone/tessalyqs/posting/invoice_save_testing.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/posting/payment_mode.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "quillstone/tessalyqs/posting/receipt_testing.h"
#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/scripted_unit.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/auth/auth.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs::testing {

inline constexpr std::string_view kBillingPhone = "(999)555-0101";
inline constexpr std::string_view kHarnessBucket = "qs.harness.bucket";

// Order totals of one tax.
inline orders::Totals figures(std::string subtotal, std::string tax, std::string total) {
  orders::Totals out;
  out.Subtotal = std::move(subtotal);
  out.Tax1 = std::move(tax);
  out.Tax2 = "0.00";
  out.Total = std::move(total);
  return out;
}

// The session of MARY, the workspace's own user, on 2026-12-28.
inline tessaly::app::Session harnessSession() {
  return {.Principal = {.user_id = "MARY", .roles = {"*"}},
          .BusinessDate = tessaly::value::ParseDate("2026-12-28").value(),
          .TimeZone = "UTC"};
}

// A draft marked as invoiced in entry and reviewed for `totals`, with a
// quick receipt of `amount` cents in cash.
inline tessaly::Status invoiceReviewed(tessaly::store::Reader& reader, const orders::Totals& totals,
                                       tessaly::record::Draft& draft, std::int64_t amount) {
  namespace value = tessaly::value;
  TY_ASSIGN_OR_RETURN(const std::int64_t total, orders::Money(totals.Total));
  TY_ASSIGN_OR_RETURN(const auto finance, ReadOrderFinanceContext(tessaly::Context::Background(),
                                                                  reader, harnessSession(), false));
  if (!draft.Values) draft.Values.emplace();
  auto& values = *draft.Values;
  const value::Value paid = value::NewDecimal(amount, 2).value();
  values["POSTED"] = value::NewBool(true);
  values["BASE_PRICE"] = value::NewDecimal(total, 2).value();
  values["QS_RECE_AMOUNT"] = paid;
  values["QS_RECE_CASH_AMN"] = paid;
  values["QS_RECE_RECE_DATE"] = value::ParseDate("2026-12-28").value();
  const std::string work_date = canonicalText(draft.Values, "WORK_DATE");
  for (const auto& [key, kept] : {std::pair{kInvoiceReviewedTotalMemory, totals.Total},
                                  std::pair{kInvoiceReviewedDatesMemory, work_date + "|2026-12-28"},
                                  std::pair{kInvoiceContextMemory, finance.Fingerprint}}) {
    tessaly::record::SetWorking(draft, std::string(key), value::NewText(kept).value());
  }
  return {};
}

// A new job of the billing customer dated 2026-12-28 with `lines`
// service lines of 100.00 in all.
inline tessaly::record::Draft newHarnessJob(int lines = 1) {
  namespace value = tessaly::value;
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values = tessaly::record::ValueMap{{"WORK_DATE", value::ParseDate("2026-12-28").value()},
                                           {"DUE_DATE", value::ParseDate("2027-01-27").value()},
                                           {"BILL_PHONE", value::NewText(kBillingPhone).value()},
                                           {"BILL_TO", value::NewText("ACME").value()},
                                           {"TAX_TOTAL", value::NewDecimal(700, 2).value()}};
  std::vector<tessaly::record::Line> rows;
  for (int n = 0; n < lines; ++n) {
    const std::int64_t price = 10000 / lines + (n == 0 ? 10000 % lines : 0);
    rows.push_back(
        {.Values = tessaly::record::ValueMap{{"I_NAME", value::NewText("SPRAY").value()},
                                             {"GROUP", value::NewText("G1").value()},
                                             {"PRICE", value::NewDecimal(price, 2).value()}}});
  }
  draft.Lines = tessaly::record::LineMap{{"order_services", std::move(rows)}};
  return draft;
}

// The stored order `order` as entry opens it, with its live service lines.
inline tessaly::Result<tessaly::record::Draft> openedOrder(tessaly::store::Reader& reader,
                                                           std::int64_t order) {
  const tessaly::Context ctx = tessaly::Context::Background();
  tessaly::record::Draft draft;
  draft.Entity = "ORDERS";
  TY_ASSIGN_OR_RETURN(draft.Base, reader.Get(ctx, "ORDERS", {tessaly::value::NewInteger(order)}));
  draft.Values = draft.Base->Values;
  std::vector<tessaly::record::Line> lines;
  TY_ASSIGN_OR_RETURN(
      auto rows, reader.Query(ctx, "qs.invoice.services", {tessaly::value::NewInteger(order)}));
  std::vector<std::int64_t> ids;
  while (rows->Next()) ids.push_back(*rows->Values().front().Integer());
  TY_TRY(rows->Err());
  TY_TRY(rows->Close());
  for (const std::int64_t id : ids) {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record line,
                        reader.Get(ctx, "OR_LINES", {tessaly::value::NewInteger(id)}));
    lines.push_back({.Base = line, .Values = line.Values});
  }
  draft.Lines = tessaly::record::LineMap{{"order_services", std::move(lines)}};
  return draft;
}

// Writes a draft's order and service lines as the framework does between
// the two halves of a save: a stored order is updated with the draft's
// order fields; a new one, or the new order of a replacement, is
// inserted from them (laid over the stored ones) with its live lines.
inline tessaly::Result<tessaly::record::ID> writeOrderDraft(tessaly::store::Writer& writer,
                                                            const tessaly::record::Draft& draft,
                                                            bool replacement) {
  const tessaly::Context ctx = tessaly::Context::Background();
  TY_ASSIGN_OR_RETURN(const schema::Table* orders, postingTable("ORDERS"));
  TY_ASSIGN_OR_RETURN(const schema::Table* services, postingTable("OR_LINES"));
  tessaly::record::ValueMap values;
  for (const auto* from :
       {replacement && draft.Base ? &*draft.Base->Values : nullptr, &*draft.Values}) {
    if (from == nullptr) continue;
    for (const auto& [name, v] : *from) {
      if (orders->Field(name) != nullptr || (!replacement && name.starts_with("qs_"))) {
        values[name] = v;
      }
    }
  }
  values.erase("ESTIMATE");
  if (draft.Base && !replacement) {
    TY_TRY(writer.Update(ctx, "ORDERS", *draft.Base->ID, draft.Base->Version, values));
    return *draft.Base->ID;
  }
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID written, writer.Insert(ctx, "ORDERS", values));
  std::int64_t position = 0;
  if (draft.Lines && draft.Lines->contains("order_services")) {
    for (const auto& line : *draft.Lines->at("order_services")) {
      if (line.Remove) continue;
      tessaly::record::ValueMap row;
      for (const auto* from : {line.Base ? &*line.Base->Values : nullptr, &*line.Values}) {
        if (from == nullptr) continue;
        for (const auto& [name, v] : *from) {
          if (services->Field(name) != nullptr) row[name] = v;
        }
      }
      row["qs_order_id"] = written.front();
      row["qs_line_position"] = tessaly::value::NewInteger(position++);
      TY_TRY(writer.Insert(ctx, "OR_LINES", row));
    }
  }
  return written;
}

// Allows everything.
class harnessAuthorizer final : public tessaly::auth::Authorizer {
 public:
  tessaly::Result<bool> Allowed(const tessaly::Context&, const tessaly::auth::Principal&,
                                tessaly::auth::Action,
                                const tessaly::auth::Target&) const override {
    return true;
  }
};

// Writes a new receipt's REGISTER values as the framework does between the
// two halves of its save.
inline tessaly::Result<tessaly::record::ID> writeReceiptDraft(tessaly::store::Writer& writer,
                                                              const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const schema::Table* registers, postingTable("REGISTER"));
  tessaly::record::ValueMap values;
  for (const auto& [name, v] : draft.Values.value_or(tessaly::record::ValueMap{})) {
    if (registers->Field(name) != nullptr) values[name] = v;
  }
  return writer.Insert(tessaly::Context::Background(), "REGISTER", values);
}

// An engine over `db` that allows everything, saves ORDERS through
// `hooks` and runs the invoice commands; with `receipts`, REGISTER is
// made and saved through them. ORDERS and OR_LINES are open for entry in
// its copy of `dictionary`, with the quick receipt's GETs.
inline tessaly::Result<std::unique_ptr<tessaly::engine::Engine>> postingEngine(
    tessaly::store::DB* db, tessaly::dict::Dictionary dictionary, const tessaly::Clock* clock,
    std::shared_ptr<const orderSaveWithChoices> hooks, bool inventory,
    std::shared_ptr<const registerBehavior> receipts = nullptr) {
  dictionary.files.clear();
  TY_ASSIGN_OR_RETURN(auto receipt, NewOrderReceiptFields());
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::dict::Field> receipt_fields, receipt.Fields());
  for (tessaly::dict::Entity& entity : dictionary.entities) {
    if (entity.name == "ORDERS" || entity.name == "OR_LINES") entity.exposure = "crud";
    if (entity.name != "ORDERS") continue;
    for (const tessaly::dict::Field& get : receipt_fields) {
      if (std::ranges::find(entity.fields, get.name, &tessaly::dict::Field::name) ==
          entity.fields.end()) {
        entity.fields.push_back(get);
      }
    }
  }
  std::vector<std::shared_ptr<const tessaly::work::Command>> commands;
  for (const std::string_view action : kInvoiceActions) {
    commands.push_back(std::make_shared<const invoiceCommand>(std::string(action), inventory));
  }
  return tessaly::engine::New(
      db, dictionary, std::make_shared<const harnessAuthorizer>(), clock,
      {tessaly::engine::WithSaveHooks(
           [hooks, receipts](std::string_view owner) -> std::shared_ptr<const tessaly::app::Hook> {
             if (owner == "ORDERS") return hooks;
             if (owner == "REGISTER") return receipts;
             return nullptr;
           }),
       tessaly::engine::WithDefaults(
           [receipts](std::string_view owner) -> std::shared_ptr<const tessaly::app::Hook> {
             if (owner == "REGISTER") return receipts;
             return nullptr;
           }),
       tessaly::engine::WithCommands(std::move(commands))});
}

// The engine's new draft of ORDERS with the values, lines and working
// memory of `job`, its lines at the positions entry gives them.
inline tessaly::Result<tessaly::record::Draft> engineDraft(const tessaly::engine::Engine& engine,
                                                           const tessaly::record::Draft& job) {
  TY_ASSIGN_OR_RETURN(
      tessaly::record::Draft fresh,
      engine.NewDraft(tessaly::Context::Background(), harnessSession().Principal, "ORDERS"));
  fresh.Values = job.Values;
  fresh.Lines = job.Lines;
  fresh.Working = job.Working;
  std::int64_t position = 0;
  for (auto& line : *fresh.Lines->at("order_services")) {
    (*line.Values)["qs_line_position"] = tessaly::value::NewInteger(position++);
  }
  return fresh;
}

// The durable save `id` of `draft` through the engine, its save-as
// question answered with `type`; the request sent last in `last`.
inline tessaly::Result<tessaly::engine::CommandExecution> durableSave(
    const tessaly::engine::Engine& engine, tessaly::record::Draft draft, std::string id,
    std::string type, tessaly::engine::SaveRequest* last = nullptr) {
  const tessaly::Context ctx = tessaly::Context::Background();
  tessaly::engine::SaveRequest request{.Op = {.ID = std::move(id)}, .Draft = std::move(draft)};
  TY_ASSIGN_OR_RETURN(tessaly::engine::CommandExecution asked,
                      engine.SaveSession(ctx, harnessSession(), request));
  if (asked.Decision && asked.Decision->ID == "save_as") {
    request.Answers.push_back({.DecisionID = asked.Decision->ID,
                               .Button = std::move(type),
                               .Facts = asked.Decision->Facts});
    TY_ASSIGN_OR_RETURN(asked, engine.SaveSession(ctx, harnessSession(), request));
  }
  if (last != nullptr) *last = request;
  return asked;
}

// A legacy workspace folder opened with what an order save with its
// invoice reads and writes, the save's hooks with the catalog's stock
// kept, and a clock that stands still.
class saveHarness {
 public:
  // The statements the harness declares.
  static std::vector<tessaly::store::Statement> Statements() {
    std::vector<tessaly::store::Statement> out = invoiceSaveStatements();
    for (const std::string_view name : {"qs.order.profile_owner", "qs.counter.find"}) {
      out.push_back({.Name = std::string(name), .Results = {{.Type = tessaly::value::Integer}}});
    }
    for (auto& statement : OrderDocumentCounterStatements()) out.push_back(std::move(statement));
    out.push_back({.Name = std::string(kHarnessBucket),
                   .Results = {{.Type = tessaly::value::Text}, {.Type = tessaly::value::Text}}});
    // The calendar configuration, in whose zone the postings are stamped.
    out.push_back({.Name = "qs.report.calendar", .Results = {{.Type = tessaly::value::Text}}});
    out.push_back({.Name = "qs.report.importedSlots",
                   .Results = {{.Type = tessaly::value::Text}, {.Type = tessaly::value::Text}}});
    return out;
  }

  // Opens the folder `dir`, an absolute path; the refusal of the driver
  // when it cannot.
  static tessaly::Result<std::unique_ptr<saveHarness>> Open(const std::string& dir) {
    legacy::Register();
    auto out = std::unique_ptr<saveHarness>(new saveHarness());
    TY_ASSIGN_OR_RETURN(out->ws_, ZareridDefinition(dir, {.Currency = "$"}, true, false));
    bindInvoiceSaveNatives(out->ws_.Driver.Statements, out->clock);
    out->ws_.Driver.Statements.Reads[std::string(kHarnessBucket)] =
        [](const tessaly::Context&, tessaly::store::zarerid::Reader& reader,
           const std::vector<tessaly::value::Value>& args)
        -> tessaly::Result<std::vector<std::vector<tessaly::value::Value>>> {
      TY_ASSIGN_OR_RETURN(auto bucket, reader.Annotations(args[0].String()));
      std::vector<std::vector<tessaly::value::Value>> rows;
      for (const auto& [key, entry] : bucket.value_or(tessaly::store::zarerid::Bucket{})) {
        rows.push_back(
            {tessaly::value::NewText(key).value(), tessaly::value::NewText(entry).value()});
      }
      return rows;
    };
    TY_ASSIGN_OR_RETURN(out->db_,
                        openWorkspace(out->ws_.Driver, dir, out->dictionary(), Statements()));
    TY_TRY(out->readParties());
    return out;
  }
  ~saveHarness() {
    if (db_) (void)db_->Close();
  }
  saveHarness(const saveHarness&) = delete;
  saveHarness& operator=(const saveHarness&) = delete;

  tessaly::store::DB& db() { return *db_; }
  tessaly::dict::Dictionary& dictionary() { return dictionaryOf(ws_.Definition); }
  tessaly::Status Close() {
    tessaly::Status closed = db_->Close();
    db_.reset();
    return closed;
  }

  // The hooks of ORDERS and the invoice commands the saves run.
  std::shared_ptr<const orderSaveWithChoices> hooks() const { return hooks_; }
  std::vector<std::shared_ptr<const tessaly::work::Command>> commands() const {
    std::vector<std::shared_ptr<const tessaly::work::Command>> out;
    for (const std::string_view action : kInvoiceActions) {
      out.push_back(std::make_shared<const invoiceCommand>(std::string(action), true));
    }
    return out;
  }

  // What a save needs before it runs: MARY's invoice rights, the
  // counters, the billing and the site customer and the stocked item
  // FILTER with 10 frozen.
  tessaly::Status Prepare() {
    TY_TRY(inUnit("", [](ScriptedUnit& u) { return prepareRows(u.W()); }));
    return readParties();
  }

  // A new job of `lines` lines posted with a quick receipt of `paid`
  // cents, as the operation `id`; its record number.
  tessaly::Result<std::int64_t> Post(std::string id, std::int64_t paid, int lines = 1) {
    std::int64_t order = 0;
    TY_TRY(inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      tessaly::record::Draft draft = newHarnessJob(lines);
      TY_TRY(invoiceReviewed(u.W(), totals, draft, paid));
      TY_ASSIGN_OR_RETURN(order, save(u, draft, false));
      return {};
    }));
    return order;
  }
  // A new job of one line of 1.50 FILTER from stock saved unposted, and
  // the same saved again; its record number.
  tessaly::Result<std::int64_t> StoreJob(std::string id) {
    std::int64_t order = 0;
    TY_TRY(inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      tessaly::record::Draft draft = newHarnessJob();
      (*draft.Values)["BASE_PRICE"] = money(0);
      *draft.Lines->at("order_services")->front().Values = {{"I_NAME", text("FILTER")},
                                                            {"STOCK", boolean(true)},
                                                            {"QUANTITY", money(150)},
                                                            {"LINETYPE", text("S")}};
      TY_ASSIGN_OR_RETURN(order, save(u, draft, false));
      return {};
    }));
    return order;
  }
  // The stored order saved again, answering the save-as question with
  // `type`.
  tessaly::Status SaveAs(std::int64_t order, std::string type, std::string id) {
    return inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      u.answers["save_as"] = {.Button = type};
      TY_ASSIGN_OR_RETURN(tessaly::record::Draft draft, openedOrder(u.W(), order));
      (*draft.Base->Values)["qs_note_owner"] = tessaly::value::NewInteger(order);
      TY_TRY(save(u, draft, false));
      return {};
    });
  }
  // A payment of `amount` cents in cash on the posted order.
  tessaly::Status Pay(std::int64_t order, std::int64_t amount, std::string id) {
    return inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      const tessaly::Context ctx = tessaly::Context::Background();
      TY_ASSIGN_OR_RETURN(tessaly::record::Draft draft, openedOrder(u.W(), order));
      TY_ASSIGN_OR_RETURN(const auto opening,
                          paymentFacts(ctx, u.W(), &*draft.Base, harnessSession()));
      TY_TRY(initializePayment(ctx, u.W(), draft, opening.Facts, harnessSession()));
      (*draft.Values)["QS_RECE_AMOUNT"] = money(amount);
      (*draft.Values)["QS_RECE_CASH_AMN"] = money(amount);
      TY_TRY(save(u, draft, false));
      return {};
    });
  }
  // The invoice command `action` confirmed, with `answers` by question.
  tessaly::Status Command(std::string_view action, std::int64_t order, std::string id,
                          std::map<std::string, std::string> answers = {}) {
    return inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      u.op.Command = std::string(kInvoiceCommandPrefix) + std::string(action);
      answers.emplace(u.op.Command, "yes");
      for (auto& [question, pressed] : answers) u.answers[question] = {.Button = pressed};
      const tessaly::work::Request request{
          .Record = tessaly::record::Record{.Entity = "ORDERS",
                                            .ID = {{tessaly::value::NewInteger(order)}}},
          .Op = u.op,
          .Entity = "ORDERS"};
      TY_ASSIGN_OR_RETURN(const tessaly::work::Result result,
                          invoiceCommand(std::string(action), true)
                              .Execute(tessaly::Context::Background(), u, request));
      if (result.Outcome != "done") {
        return std::unexpected(tessaly::Error::New(std::string(action) + ": " + result.Outcome));
      }
      return {};
    });
  }
  // The posted order opened, its replacement reviewed and saved with
  // its first line at 90.00; the replacement's record number.
  tessaly::Result<std::int64_t> Replace(std::int64_t order, std::string id) {
    std::int64_t replaced = 0;
    TY_TRY(inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      const tessaly::Context ctx = tessaly::Context::Background();
      TY_ASSIGN_OR_RETURN(tessaly::record::Draft draft, openedOrder(u.W(), order));
      std::optional<tessaly::work::Answer> answer;
      for (;;) {
        TY_ASSIGN_OR_RETURN(
            auto next,
            reviewReplacement(ctx, u.W(), draft, answer ? &*answer : nullptr, harnessSession()));
        if (!next) break;
        answer = tessaly::work::Answer{
            .DecisionID = next->ID, .Button = next->Buttons.front().ID, .Facts = next->Facts};
      }
      TY_TRY(invoiceReviewed(u.W(), totals, draft, 0));
      (*draft.Lines->at("order_services")->front().Values)["PRICE"] = money(9000);
      TY_ASSIGN_OR_RETURN(replaced, save(u, draft, true));
      return {};
    }));
    return replaced;
  }

  // `draft`, a new receipt of the billing customer with its entry memory,
  // reviewed through `reader` for `amount` cents in cash, applied to the
  // customer's open documents in the order the review lists them, each up
  // to its balance.
  tessaly::Status ReviewReceipt(tessaly::store::Reader& reader, tessaly::record::Draft& draft,
                                std::int64_t amount) const {
    registerTables tables(reader);
    TY_ASSIGN_OR_RETURN(const store::ReceiptAllocationContext context,
                        tables.ReceiptAllocationContext(tessaly::Context::Background(), "MARY",
                                                        billing, "2026-12-28"));
    std::vector<receiptApplied> applications;
    std::int64_t left = amount;
    for (const store::Record& target : context.Targets) {
      const auto balance = target.Values.find("BALANCE");
      if (left <= 0 || balance == target.Values.end() || !balance->second) continue;
      TY_ASSIGN_OR_RETURN(const std::int64_t owed, orders::Money(*balance->second));
      const std::int64_t paid = std::min(owed, left);
      if (paid <= 0) continue;
      TY_ASSIGN_OR_RETURN(const tessaly::value::Value text, tessaly::value::NewDecimal(paid, 2));
      applications.push_back({target.ID, text.String()});
      left -= paid;
    }
    return reviewedReceipt(context, amount, applications, "2026-12-28", draft);
  }

  // A new receipt of `amount` cents in cash from the billing customer,
  // applied as ReviewReceipt applies it, as the operation `id`.
  tessaly::Status Receipt(std::int64_t amount, std::string id) {
    return inUnit(std::move(id), [&](ScriptedUnit& u) -> tessaly::Status {
      const tessaly::Context ctx = tessaly::Context::Background();
      const registerBehavior receipts(&clock);
      tessaly::record::Draft draft;
      draft.Entity = "REGISTER";
      TY_TRY(receipts.Defaults(ctx, harnessSession(), u.W(), draft));
      TY_TRY(ReviewReceipt(u.W(), draft, amount));
      TY_TRY(receipts.BeforeWrite(ctx, u, draft));
      TY_ASSIGN_OR_RETURN(const tessaly::record::ID written, writeReceiptDraft(u.W(), draft));
      return receipts.AfterWrite(ctx, u, draft, written);
    });
  }

  // Everything the units write, by name: the counters, each order with
  // its money and marks, each service line's owner and number, the
  // register, the customers' statistics, the stocked item and the
  // invoice buckets.
  tessaly::Result<std::map<std::string, std::string>> Facts() {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(ctx, tessaly::store::TxMode::ReadSnapshot, {}));
    auto out = facts(*tx);
    (void)tx->Rollback();
    return out;
  }

  tessaly::FixedClock clock{tessaly::ParseRFC3339("2026-12-28T15:30:00Z").value()};
  orders::Totals totals = figures("100.00", "7.00", "107.00");
  std::int64_t site = 0;
  std::int64_t billing = 0;

 private:
  saveHarness() = default;

  static tessaly::value::Value text(std::string_view s) {
    return tessaly::value::NewText(s).value();
  }
  static tessaly::value::Value money(std::int64_t cents) {
    return tessaly::value::NewDecimal(cents, 2).value();
  }
  static tessaly::value::Value boolean(bool b) { return tessaly::value::NewBool(b); }

  static tessaly::Result<std::vector<std::vector<tessaly::value::Value>>> rowsOf(
      tessaly::store::Reader& reader, std::string_view name,
      const std::vector<tessaly::value::Value>& args) {
    TY_ASSIGN_OR_RETURN(auto rows, reader.Query(tessaly::Context::Background(), name, args));
    std::vector<std::vector<tessaly::value::Value>> out;
    while (rows->Next()) out.push_back(rows->Values());
    TY_TRY(rows->Err());
    TY_TRY(rows->Close());
    return out;
  }

  // Updates the row of `entity` that `find` gives for `key`, else inserts
  // it with `field` set to `key`.
  static tessaly::Status upsert(tessaly::store::Writer& w, std::string_view find,
                                std::string_view entity, std::string field, std::string_view key,
                                tessaly::record::ValueMap values) {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(auto rows, rowsOf(w, find, {text(key)}));
    if (!rows.empty()) {
      const tessaly::record::ID id{rows.front().front()};
      TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored, w.Get(ctx, entity, id));
      return w.Update(ctx, entity, id, stored.Version, values);
    }
    values.emplace(std::move(field), text(key));
    TY_TRY(w.Insert(ctx, entity, values));
    return {};
  }

  static tessaly::Status prepareRows(tessaly::store::Writer& w) {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_TRY(upsert(w, "qs.order.profile_owner", "SYSTEM", "USER_NAME", "MARY",
                  {{"ADD_INV", boolean(true)},
                   {"MODI_INV", boolean(true)},
                   {"DEL_INV", boolean(true)},
                   {"DEF_COMP", text("")}}));
    for (const auto& [name, at] :
         {std::pair{"ORDER NO", 62000}, std::pair{"INVOICE NO", 7000},
          std::pair{"RECEIPT NO", 3000}, std::pair{"ESTIMATE NO", 81000}}) {
      TY_TRY(upsert(w, "qs.counter.find", "COUNTERS", "NAME", name,
                    {{"VALUE", tessaly::value::NewInteger(at)},
                     {"MIN_VALUE", tessaly::value::NewInteger(1)},
                     {"MAX_VALUE", tessaly::value::NewInteger(99999)},
                     {"HEX", boolean(false)}}));
    }
    TY_TRY(w.Insert(ctx, "CUSTOMER",
                    {{"PHONE", text(kBillingPhone)},
                     {"ACCT_NAME", text("ACME")},
                     {"SITE_BILL", text("B")},
                     {"TIMES", tessaly::value::NewInteger(0)},
                     {"CREDIT_BAL", money(0)}}));
    TY_TRY(w.Insert(ctx, "CUSTOMER",
                    {{"PHONE", text("(999)555-0199")},
                     {"ACCT_NAME", text("ACME YARD")},
                     {"SITE_BILL", text("S")},
                     {"TIMES", tessaly::value::NewInteger(2)},
                     {"AVG_TOTAL", money(5000)},
                     {"WORK_DATE", tessaly::value::ParseDate("2026-12-18").value()}}));
    TY_TRY(w.Insert(ctx, "CATALOG",
                    {{"ITEM_NAME", text("FILTER")}, {"FROZEN", tessaly::value::NewInteger(10)}}));
    return {};
  }

  // The billing and site customers by their phones, and the hooks that
  // link an order's accounts to them.
  tessaly::Status readParties() {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(ctx, tessaly::store::TxMode::ReadSnapshot, {}));
    auto page = tx->Select(
        ctx, {.Entity = "CUSTOMER", .From = tessaly::store::Position::First, .Limit = 1000});
    (void)tx->Rollback();
    if (!page) return std::unexpected(page.error());
    for (const tessaly::record::Record& row : page->Rows) {
      const std::string phone = canonicalText(row.Values, "PHONE");
      if (phone == kBillingPhone) billing = *row.ID->front().Integer();
      if (phone == "(999)555-0199") site = *row.ID->front().Integer();
    }
    hooks_ = std::make_shared<const orderSaveWithChoices>(
        true, std::make_shared<const orderSaveSteps>(
                  invoiceSaveSteps([this] { return totals; }, site, billing)));
    return {};
  }

  // Runs `body` in a unit of MARY over a write transaction of its own,
  // as the operation `id` of the save, and commits.
  template <class Body>
  tessaly::Status inUnit(std::string id, Body body) {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(ctx, tessaly::store::TxMode::Write,
                                            {.Actor = "MARY", .Now = clock.at}));
    ScriptedUnit u(*tx, "MARY");
    u.answers["save_as"] = {.Button = "J"};
    u.op = {.Principal = "MARY", .Command = "save", .ID = std::move(id), .Fingerprint = "hash"};
    u.now = clock.at;
    if (tessaly::Status done = body(u); !done) {
      (void)tx->Rollback();
      return done;
    }
    return tx->Commit();
  }

  // Both halves of a save with the write between them.
  tessaly::Result<std::int64_t> save(ScriptedUnit& u, tessaly::record::Draft& draft,
                                     bool replacement) {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(const std::optional<tessaly::app::Replacement> replacing,
                        hooks_->BeforeWrite(ctx, u, draft));
    if (replacement != replacing.has_value()) {
      return std::unexpected(tessaly::Error::New("the save's replacement is not the one asked"));
    }
    if (replacing) TY_TRY(replacing->Retire(ctx, u));
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID written,
                        writeOrderDraft(u.W(), draft, replacement));
    TY_TRY(hooks_->AfterWrite(ctx, u, draft, written));
    return *written.front().Integer();
  }

  static tessaly::Result<std::map<std::string, std::string>> facts(tessaly::store::Tx& tx) {
    const tessaly::Context ctx = tessaly::Context::Background();
    std::map<std::string, std::string> out;
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"COUNTERS", {"NAME", "VALUE"}},
        {"ORDERS",
         {"WORK_ORDER", "TYPE", "INVOICE_NO", "POSTED", "VOIDED", "BALANCE", "INTEREST", "INT_PAID",
          "RECEIPT_NO", "WORK_TOTAL"}},
        {"OR_LINES", {"qs_order_id", "LINE_OF", "PRICE"}},
        {"REGISTER", {"RECEIPT_NO", "RECE_TYPE", "AMOUNT", "POSTED", "TAX_PAID"}},
        {"CUSTOMER", {"PHONE", "TIMES", "AVG_TOTAL", "CREDIT_BAL", "WORK_DATE"}},
        {"CATALOG", {"ITEM_NAME", "FROZEN", "ON_HAND"}},
    };
    for (const auto& [entity, fields] : tables) {
      tessaly::store::Select select{.Entity = entity,
                                    .From = tessaly::store::Position::First,
                                    .Limit = 500,
                                    .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted};
      for (;;) {
        TY_ASSIGN_OR_RETURN(const tessaly::store::Page page, tx.Select(ctx, select));
        for (const tessaly::record::Record& row : page.Rows) {
          std::string kept = row.DeletedAt ? "deleted" : "";
          for (const std::string& field : fields) kept += "|" + canonicalText(row.Values, field);
          out[entity + "/" + row.ID->front().String()] = kept;
        }
        if (!page.HasNext || page.Cursors.empty()) break;
        select.From = tessaly::store::Position::After;
        select.At = page.Cursors.back();
      }
    }
    for (const std::string_view bucket :
         {"invoice_postings", "posted_order", "invoice_payments", "invoice_events",
          "receipt_allocations", "stock_events", "stock_bindings", "order_accounts"}) {
      TY_ASSIGN_OR_RETURN(auto rows, rowsOf(tx, kHarnessBucket, {text(bucket)}));
      for (const auto& row : rows)
        out[std::string(bucket) + "/" + row[0].String()] = row[1].String();
    }
    return out;
  }

  WorkspaceDefinition ws_{};
  std::unique_ptr<tessaly::store::DB> db_{};
  std::shared_ptr<const orderSaveWithChoices> hooks_{};
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_SAVE_HARNESS_H_
