/*
 * Turns a contract's header, service lines and chosen dates into the jobs to be generated and
 * seals the result with a fingerprint. contractGenerationInputs checks the request, and
 * completeContractGeneration plans the visits, then the billing jobs, then validates and hashes
 * the whole. A Planner carries state between jobs: each visit rewrites the money of its running
 * header and, on monthly billing, adds to the sums that the instalments divide. Visits must
 * therefore be planned in their given order and before billing. The JSON writers also supply the
 * text that is hashed, so their output is part of the fingerprint.
 */
#include "quillstone/store/contract_plan.h"

#include <array>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <span>

#include "quillstone/orders/money.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/recurrence/recurrence.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {
namespace {

namespace json = tessaly::json;
namespace civil = tessaly::expression::civil;

// Bounds the contract's own lines. A job's lines, offsets included, are checked apart from this by
// checkLineLimit.
constexpr std::size_t kMaxServices = 99;
constexpr std::size_t kMaxBillingDates = 99;

// The posting and finance fields of a job begin as a new order's: a
// generated job is never posted and carries no invoice, receipt or balance
// of the contract.
constexpr std::array<std::string_view, 8> kFreshJobFields = {
    "POSTED", "VOIDED", "INVOICE_NO", "RECEIPT_NO", "BALANCE", "INTEREST", "INT_DATE", "INT_PAID"};

constexpr std::string_view kLineLimitMessage =
    "A generated job, including its monthly offset, must fit 99 service lines.";

Error invalid() { return Error(ErrInvalid); }

// Turns a missing table into an error that names it, so callers can use the pointer without a null
// check.
Result<const schema::Table*> tableOf(const schema::Catalog& catalog, std::string_view name) {
  const schema::Table* table = catalog.Table(name);
  if (table == nullptr) return std::unexpected(tessaly::Errorf("{}: missing {}", ErrInvalid, name));
  return table;
}

// Zero means no company: blank text, trailing characters such as "12a" and numbers too large for
// 64 bits all give 0, while " 12 " gives 12.
std::int64_t companyNumber(std::string_view text) {
  const std::string_view trimmed = tessaly::unicode::TrimSpace(text);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return 0;
  return number;
}

// Day 0 gives index 1, "MON", and day 6 gives index 0, "SUN". The number must not be negative, as
// a negative remainder would index outside the names; dates from contractGenerationDate start at
// year 1 and are well above that.
std::string weekdayName(std::int64_t day_number) {
  static constexpr std::array<std::string_view, 7> kNames = {"SUN", "MON", "TUE", "WED",
                                                             "THU", "FRI", "SAT"};
  // Julian day numbers: day 0 was a Monday.
  return std::string(kNames[static_cast<std::size_t>((day_number + 1) % 7)]);
}

// A field absent from the source becomes null in the target, so an old value there does not
// survive the copy.
void copyField(Values& to, const Values& from, const std::string& field) {
  const auto found = from.find(field);
  to[field] = found == from.end() ? std::nullopt : found->second;
}

// The running state of the planning: the contract header as it will be
// saved, the company stamp, and the sums of the visits for billing.
struct Planner {
  const schema::Table* Orders = nullptr;
  // Borrowed from the plan being completed, which must stay in place while the planner is in use.
  const std::vector<Values>* Services = nullptr;
  std::int64_t Company = 0;
  // Starts as the contract's header. Each visit replaces its BASE_PRICE, TAX_TOTAL and OTHER_TAX,
  // so a later job copies the figures of the visit before it, and what remains at the end is the
  // final header.
  Values Running{};
  // These three sums stay zero unless the contract is billed monthly.
  std::int64_t TotalSum = 0;
  std::int64_t TaxSum = 0;
  std::int64_t SecondTaxSum = 0;

  // A job's header: the running header on the job's date, with the posting
  // and finance fields of a new order.
  Values JobHeader(std::string_view date, std::int64_t day_number) const {
    // A copy, so what a job changes in its header does not reach the running one.
    Values header = Running;
    header["WORK_DATE"] = std::string(date);
    header["WORK_DAY"] = weekdayName(day_number);
    for (const std::string_view name : kFreshJobFields) {
      // A name that ORDERS lacks is skipped instead of being added to the header.
      if (const schema::Field* field = Orders->Field(name)) {
        header[field->Name] = BlankFieldValue(*field);
      }
    }
    return header;
  }

  // Prices a generated line from the contract line at `position` of its
  // job, when the contract has one, and stamps the company.
  void PriceFrom(Values& line, std::size_t position) const {
    if (position < Services->size()) {
      copyField(line, (*Services)[position], "UN_PRICE");
      copyField(line, (*Services)[position], "C_ID");
    }
    // The company number only switches the stamp on; the text written is the running header's
    // COMPANY_ID. It comes after the copy so that it replaces the contract line's C_ID.
    if (Company > 0) line["C_ID"] = Text(Running, "COMPANY_ID");
  }
};

Status checkLineLimit(std::size_t lines) {
  if (lines <= kContractJobLineLimit) return {};
  return std::unexpected(NewValidationError({{"_record", std::string(kLineLimitMessage)}}));
}

// The lines that take a visit's money back on a monthly-billed contract,
// whose instalments bill it instead: for each tax code of the visit's
// lines, one line of minus what they sell under that code, taxed by it,
// so that the visit comes to nothing in price and in each tax alike, and
// the contract's tax is counted only on the instalments. A visit that
// sells nothing gets one untaxed offset of 0.00.
Status appendOffsets(const Planner& planner, contractGeneratedInstance& job,
                     std::span<const orders::Line> amounts) {
  std::map<std::string, std::int64_t> by_code;
  for (const orders::Line& line : amounts) {
    // A blank code is gathered under "0", and a new code starts from zero. Lines of 60.00 and
    // 40.00 under "1" and 10.00 without a code become 100.00 and 10.00, and so offsets of -10.00
    // under "0" and -100.00 under "1". The map's sorted order keeps the offsets, and with them the
    // fingerprint, the same from run to run.
    std::int64_t& sold = by_code[line.Tax.empty() ? "0" : line.Tax];
    TY_ASSIGN_OR_RETURN(sold, orders::MoneySum({sold, line.Amount}));
  }
  // A code whose lines cancel out needs no offset. If no code is left, the single 0.00 line still
  // marks the visit as offset.
  std::erase_if(by_code, [](const auto& code) { return code.second == 0; });
  if (by_code.empty()) by_code["0"] = 0;
  for (const auto& [code, sold] : by_code) {
    TY_ASSIGN_OR_RETURN(const std::int64_t offset, orders::MoneyNet({}, {sold}));
    Values line = contractMonthlyLine("Monthly Contract", "Monthly Offset", moneyText(offset));
    line["I_TAX"] = code;
    // The size before the push is the offset's own position in the job.
    planner.PriceFrom(line, job.Services.size());
    job.Services.push_back(std::move(line));
  }
  return {};
}

// A job line as the totals read it: its amount and trimmed tax code.
Result<orders::Line> amountOf(const Values& line) {
  TY_ASSIGN_OR_RETURN(const std::int64_t price, orders::Money(Text(line, "PRICE")));
  return orders::Line{.Amount = price,
                      .Tax = std::string(tessaly::unicode::TrimSpace(Text(line, "I_TAX")))};
}

// Plans one visit and moves the planner on. The job's header is copied before the running money
// changes, and its own totals are written last, once its lines are complete.
Result<contractGeneratedInstance> planVisit(Planner& planner, const contractJobSelection& visit,
                                            const ServiceContext& tax, bool monthly) {
  TY_ASSIGN_OR_RETURN(const std::int64_t day_number, contractGenerationDate(visit.Date));
  contractGeneratedInstance job;
  job.Header = planner.JobHeader(visit.Date, day_number);
  job.Header["WORK_TOTAL"] = "0.00";
  job.Header["TYPE"] = "J";
  std::vector<orders::Line> amounts;
  // Indexes must rise strictly, which refuses duplicates and, starting from -1, negative ones
  // before the cast to an unsigned size. {0, 2} passes; {2, 0} and {1, 1} are ErrInvalid.
  int previous = -1;
  for (std::size_t position = 0; position < visit.Services.size(); ++position) {
    const int index = visit.Services[position];
    if (index <= previous || static_cast<std::size_t>(index) >= planner.Services->size()) {
      return std::unexpected(invalid());
    }
    previous = index;
    // A copy, so the contract's line keeps its FREQUENCY, price and company.
    Values line = (*planner.Services)[static_cast<std::size_t>(index)];
    line.erase("FREQUENCY");
    planner.PriceFrom(line, position);
    line["I_DATE"] = visit.Date;
    TY_ASSIGN_OR_RETURN(orders::Line amount, amountOf(line));
    amounts.push_back(std::move(amount));
    job.Services.push_back(std::move(line));
  }
  TY_ASSIGN_OR_RETURN(const orders::Totals totals, orders::Sum(amounts, tax.Tax));
  // Taken before offsets are added, so the contract's header shows what the last visit sold even
  // when its job comes to zero.
  planner.Running["BASE_PRICE"] = totals.Total;
  planner.Running["TAX_TOTAL"] = totals.Tax1;
  planner.Running["OTHER_TAX"] = totals.Tax2;
  // The totals come as text and are read back as whole hundredths, so the sums gather no rounding
  // error and an overflow fails the plan.
  if (monthly) {
    TY_ASSIGN_OR_RETURN(const std::int64_t total, orders::Money(totals.Total));
    TY_ASSIGN_OR_RETURN(const std::int64_t first, orders::Money(totals.Tax1));
    TY_ASSIGN_OR_RETURN(const std::int64_t second, orders::Money(totals.Tax2));
    TY_ASSIGN_OR_RETURN(planner.TotalSum, orders::MoneySum({planner.TotalSum, total}));
    TY_ASSIGN_OR_RETURN(planner.TaxSum, orders::MoneySum({planner.TaxSum, first}));
    TY_ASSIGN_OR_RETURN(planner.SecondTaxSum, orders::MoneySum({planner.SecondTaxSum, second}));
    // The offsets are built from the amounts gathered above and must follow the totals; added
    // earlier, they would cancel the very sums the instalments are made from.
    TY_TRY(appendOffsets(planner, job, amounts));
  }
  // Checked after the offsets, since a visit within the limit can pass it once a line for each tax
  // code is added. ORDERLINES counts the offsets too.
  TY_TRY(checkLineLimit(job.Services.size()));
  job.Header["ORDERLINES"] = std::to_string(job.Services.size());
  // The job stores its own money as any open job does, the total with its
  // taxes, so that it is posted for what its lines sell.
  std::vector<orders::Line> sold;
  // The lines are read again because `amounts` lacks the offsets. Without monthly billing both
  // lists agree; with it, sales and offsets cancel, so a visit that sold 100.00 stores a
  // BASE_PRICE of 0.00.
  for (const Values& line : job.Services) {
    TY_ASSIGN_OR_RETURN(orders::Line amount, amountOf(line));
    sold.push_back(std::move(amount));
  }
  TY_ASSIGN_OR_RETURN(const orders::Totals own, orders::Sum(sold, tax.Tax));
  job.Header["BASE_PRICE"] = own.Total;
  job.Header["TAX_TOTAL"] = own.Tax1;
  job.Header["OTHER_TAX"] = own.Tax2;
  return job;
}

// Makes the job that bills one instalment: a single line at the service price, with the taxes only
// in the header, as the line's I_TAX stays "0". The planner is const, so instalments leave the
// final header as the last visit set it.
Result<contractGeneratedInstance> planBilling(const Planner& planner, std::string_view date,
                                              const contracts::BillingAmounts& installment) {
  TY_ASSIGN_OR_RETURN(const std::int64_t day_number, contractGenerationDate(date));
  contractGeneratedInstance job;
  job.Billing = true;
  job.Header = planner.JobHeader(date, day_number);
  job.Header["ORDERLINES"] = "1";
  job.Header["BASE_PRICE"] = installment.BasePrice;
  job.Header["TAX_TOTAL"] = installment.TaxTotal;
  job.Header["OTHER_TAX"] = installment.OtherTax;
  Values line =
      contractMonthlyLine(kContractBillingGroup, kContractBillingGroup, installment.ServicePrice);
  // Position 0 gives the billing line the UN_PRICE and C_ID of the contract's first line, if it
  // has one.
  planner.PriceFrom(line, 0);
  job.Services.push_back(std::move(line));
  return job;
}

// Each part is held to the table it will be stored in: the final header to CONTRACT, job headers
// to ORDERS and job lines to OR_LINES. The first failure ends the check.
Status validatePlan(const schema::Catalog& catalog, const contractGeneration& plan) {
  TY_ASSIGN_OR_RETURN(const schema::Table* contract, tableOf(catalog, "CONTRACT"));
  TY_ASSIGN_OR_RETURN(const schema::Table* orders, tableOf(catalog, "ORDERS"));
  TY_ASSIGN_OR_RETURN(const schema::Table* lines, tableOf(catalog, "OR_LINES"));
  TY_TRY(validation(plan.FinalHeader, *contract));
  for (const contractGeneratedInstance& job : plan.Instances) {
    TY_TRY(validation(job.Header, *orders));
    for (const Values& line : job.Services) TY_TRY(validation(line, *lines));
  }
  return {};
}

}  // namespace

Result<std::int64_t> contractGenerationDate(std::string_view text) {
  // The civil reader takes exactly YYYY-MM-DD of an existing day, so the
  // text is the one its date formats back to; year 0 is refused here.
  const Result<std::int64_t> day = civil::Serial(text);
  if (!day || text.empty() || text.substr(0, 4) == "0000") return std::unexpected(invalid());
  return *day;
}

// The base for lines that no contract service stands behind, both offsets and instalments.
// appendOffsets replaces the untaxed "0" with its own code, and PriceFrom may replace UN_PRICE and
// C_ID.
Values contractMonthlyLine(std::string_view name, std::string_view group, std::string_view price) {
  return Values{
      {"AREA", ""},           {"ROOM_LEN", "0.0"},
      {"ROOM_WID", "0.0"},    {"I_NAME", std::string(name)},
      {"I_UNIT", "EA"},       {"QUANTITY", "1.00"},
      {"I_TIME", ""},         {"I_TAX", "0"},
      {"PRICE", std::string(price)}, {"LINETYPE", ""},
      {"STOCK", "false"},     {"PAY_COMM", "0.0"},
      {"GROUP", std::string(group)}, {"UN_PRICE", "0.00"},
      {"C_ID", ""},
  };
}

Result<contractGeneration> contractGenerationInputs(const schema::Catalog& catalog,
                                                    const Values& header,
                                                    const std::vector<Values>& services,
                                                    const contractGenerationChoices& choices) {
  // Billing dates without monthly billing are refused: the visits would bill themselves, and the
  // sums to divide would be zero. Monthly billing without dates passes here.
  if (services.size() > kMaxServices || choices.BillingDates.size() > kMaxBillingDates ||
      (!choices.Monthly && !choices.BillingDates.empty())) {
    return std::unexpected(invalid());
  }
  contractGeneration plan{.Header = header, .Services = services, .Choices = choices};
  TY_ASSIGN_OR_RETURN(const schema::Table* contract, tableOf(catalog, "CONTRACT"));
  // A field unknown to CONTRACT is refused before the values are validated.
  for (const auto& [field, value] : plan.Header) {
    if (contract->Field(field) == nullptr) return std::unexpected(invalid());
  }
  TY_TRY(validation(plan.Header, *contract));
  return plan;
}

// Takes the plan by value and fills in everything derived from its header, services and choices.
// Any error drops the plan, so a caller gets either a sealed one or none.
Result<contractGeneration> completeContractGeneration(const schema::Catalog& catalog,
                                                      std::string_view actor,
                                                      contractGeneration plan,
                                                      const ServiceContext& tax,
                                                      const OrderFinanceContext& finance) {
  TY_ASSIGN_OR_RETURN(const schema::Table* orders, tableOf(catalog, "ORDERS"));
  // The planner points into `plan`, so the plan must not be moved before planning ends. Only its
  // instances and final values change meanwhile.
  Planner planner{.Orders = orders,
                  .Services = &plan.Services,
                  .Company = companyNumber(finance.DefaultCompany),
                  .Running = plan.Header};
  // Visits work on copies, so the contract's services are saved as they were given.
  plan.FinalServices = plan.Services;
  // A plan that already holds jobs is planned afresh instead of getting them twice.
  plan.Instances.clear();
  for (const contractJobSelection& visit : plan.Choices.Jobs) {
    TY_ASSIGN_OR_RETURN(contractGeneratedInstance job,
                        planVisit(planner, visit, tax, plan.Choices.Monthly));
    plan.Instances.push_back(std::move(job));
  }
  // Needs the sums of all visits, so it cannot run earlier. The loop below pairs instalments and
  // dates by index and relies on there being no more instalments than dates.
  TY_ASSIGN_OR_RETURN(
      const std::vector<contracts::BillingAmounts> installments,
      contracts::BillingInstallments(moneyText(planner.TotalSum), moneyText(planner.TaxSum),
                                     moneyText(planner.SecondTaxSum),
                                     static_cast<int>(plan.Choices.BillingDates.size())));
  for (std::size_t i = 0; i < installments.size(); ++i) {
    TY_ASSIGN_OR_RETURN(contractGeneratedInstance job,
                        planBilling(planner, plan.Choices.BillingDates[i], installments[i]));
    plan.Instances.push_back(std::move(job));
  }
  // With no visits chosen this is the header as it was given.
  plan.FinalHeader = planner.Running;
  TY_TRY(validatePlan(catalog, plan));

  // WriteJSON includes the fingerprint member. Clearing it keeps an earlier value out of the hash,
  // so equal inputs give equal fingerprints.
  plan.Fingerprint.clear();
  json::Writer out;
  out.BeginArray();
  // The hash also covers the actor, the tax context, the finance profile with its version, and the
  // company, so a change in any of them alters the fingerprint even where the jobs look the same.
  // The order of these elements counts.
  out.String(actor);
  TY_TRY(plan.WriteJSON(out));
  out.String(tax.Fingerprint);
  out.Int(finance.ProfileID);
  out.Int(finance.Version);
  out.Int(planner.Company);
  out.EndArray();
  plan.Fingerprint = tessaly::Sha256Hex(out.text());
  return plan;
}

// Runs both halves in one call, for a caller that has the tax and finance contexts at hand. The
// request is checked before any job is planned.
Result<contractGeneration> PlanContractGeneration(const schema::Catalog& catalog,
                                                  std::string_view actor, const Values& header,
                                                  const std::vector<Values>& services,
                                                  const contractGenerationChoices& choices,
                                                  const ServiceContext& tax,
                                                  const OrderFinanceContext& finance) {
  TY_ASSIGN_OR_RETURN(contractGeneration plan,
                      contractGenerationInputs(catalog, header, services, choices));
  return completeContractGeneration(catalog, actor, std::move(plan), tax, finance);
}

// This text ends up in the plan's hash, so renaming or reordering members changes the fingerprint
// of an unchanged plan.
Status contractJobSelection::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Date", Date));
  TY_TRY(json::WriteMember(out, "Services", Services));
  out.EndObject();
  return {};
}

// When ReadObject reports nothing present, the result is an empty selection, not an error. Date
// and indexes are taken as read; planVisit checks them.
Result<contractJobSelection> contractJobSelection::ReadJSON(const nlohmann::json& tree,
                                                            std::string_view where) {
  contractJobSelection job;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return job;
  TY_TRY(json::ReadMember(tree, "Date", job.Date));
  TY_TRY(json::ReadMember(tree, "Services", job.Services));
  return job;
}

Status contractGenerationChoices::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Jobs", Jobs));
  TY_TRY(json::WriteMember(out, "Monthly", Monthly));
  TY_TRY(json::WriteMember(out, "BillingDates", BillingDates));
  out.EndObject();
  return {};
}

// The limits on dates, and the rule that they need monthly billing, are applied by
// contractGenerationInputs, not while reading.
Result<contractGenerationChoices> contractGenerationChoices::ReadJSON(const nlohmann::json& tree,
                                                                      std::string_view where) {
  contractGenerationChoices choices;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return choices;
  TY_TRY(json::ReadMember(tree, "Jobs", choices.Jobs));
  TY_TRY(json::ReadMember(tree, "Monthly", choices.Monthly));
  TY_TRY(json::ReadMember(tree, "BillingDates", choices.BillingDates));
  return choices;
}

Status contractGeneratedInstance::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Header", Header));
  TY_TRY(json::WriteMember(out, "Services", Services));
  // Tells an instalment's job from a visit's, which leaves the flag at its default.
  TY_TRY(json::WriteMember(out, "Billing", Billing));
  out.EndObject();
  return {};
}

Result<contractGeneratedInstance> contractGeneratedInstance::ReadJSON(const nlohmann::json& tree,
                                                                      std::string_view where) {
  contractGeneratedInstance job;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return job;
  TY_TRY(json::ReadMember(tree, "Header", job.Header));
  TY_TRY(json::ReadMember(tree, "Services", job.Services));
  TY_TRY(json::ReadMember(tree, "Billing", job.Billing));
  return job;
}

// Writes inputs and results together, so the fingerprint covers the choices as well as the jobs
// made from them.
Status contractGeneration::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Header", Header));
  TY_TRY(json::WriteMember(out, "Services", Services));
  TY_TRY(json::WriteMember(out, "Choices", Choices));
  TY_TRY(json::WriteMember(out, "Instances", Instances));
  TY_TRY(json::WriteMember(out, "FinalHeader", FinalHeader));
  TY_TRY(json::WriteMember(out, "FinalServices", FinalServices));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

Result<contractGeneration> contractGeneration::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  contractGeneration plan;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return plan;
  TY_TRY(json::ReadMember(tree, "Header", plan.Header));
  TY_TRY(json::ReadMember(tree, "Services", plan.Services));
  TY_TRY(json::ReadMember(tree, "Choices", plan.Choices));
  TY_TRY(json::ReadMember(tree, "Instances", plan.Instances));
  TY_TRY(json::ReadMember(tree, "FinalHeader", plan.FinalHeader));
  TY_TRY(json::ReadMember(tree, "FinalServices", plan.FinalServices));
  // Restored as stored; reading does not compute it again from the other members.
  TY_TRY(json::ReadMember(tree, "Fingerprint", plan.Fingerprint));
  return plan;
}

}  // namespace quillstone::store
