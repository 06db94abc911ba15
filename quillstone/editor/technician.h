// The technician rows of a job: up to nine TE_LINES rows on an order (two
// on a contract), each naming one technician with the time, wages,
// commission and bonus of that technician on the job.
//
// Every departure from one of a row's six GETs is judged by the technician
// rule: the name and its Personnel record, double bookings on the job's
// date and slot, time and wages kept in proportion, wages against the
// job's total and the technician's minimum, commission against the
// commissionable total, and the add-on sales bonus of a posted job. The
// rule reads records only through the backend the caller passes in and
// keeps whatever must survive from one evaluation to the next in the row's
// hidden values, which the caller keeps with the row:
//
//   _TECH_ACCEPTED          the name last accepted (a name equal to it,
//                           letter case and blanks aside, is not looked up
//                           again)
//   _LAST_ + field          each field after the last completed evaluation
//   _TECH_RESOLVED_FOCUS    the visit serial of the last lookup
//   _TECH_PERSON_ID, _TECH_PERSON_VERSION
//                           the PERSON record named; "0" for a name
//                           accepted as typed
//   _TECH_HOURLY, _TECH_MIN_LABOR, _TECH_PERSON_RATE, _TECH_MIN_COMM,
//   _TECH_ADDON             that person's LABOR_RATE, MIN_LABOR,
//                           COMM_RATE, MIN_COMM and ADDON_RATE
//   _TECH_OPENING_REF       the person found for the row (a party
//                           reference as JSON)
//   _TECH_WAGE_REF          the person of that name when LABOR was entered
//   _TECH_CONTEXT           the seal of the row's technician context
//   _TECH_REVIEW            "true" while proposed wages and commission
//                           await their first review
//   _TECH_LABOR_VALIDATION, _TECH_LABOR_PREPARED
//                           the labor fingerprint of the last completed
//                           LABOR validation, and the one at which the
//                           LABOR questions were passed
//
// Pure rules over text values; they hold no state between calls and run in
// the caller's request and store snapshot.
#ifndef QUILLSTONE_EDITOR_TECHNICIAN_H_
#define QUILLSTONE_EDITOR_TECHNICIAN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/editor/editor.h"
#include "quillstone/entry/entry.h"
#include "quillstone/orders/exact.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::editor {

using tessaly::Context;
using tessaly::Result;
using tessaly::Status;

// The fields of a technician row, in the order of every loop over them.
inline constexpr std::array<std::string_view, 6> technicianFields = {
    "TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM", "BONUS"};

// One row being judged: its key "T001" to "T009", its stored TE_LINES
// record (0 and 0 for a new row) and whether it is an over/short debit row
// (TIME "O/S").
struct TechnicianRuleRow {
  std::string Key{};
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  bool Special = false;
};
using orderTechnician = TechnicianRuleRow;

// The order-level facts of an evaluation.
struct TechnicianRuleContext {
  std::int64_t OrderID = 0;          // the stored Order or Contract; 0 when new
  std::int64_t ContractVersion = 0;  // 0 for an Order
  bool Contract = false;
  // The stored record's values and, under the row key, the row as it stood
  // when it was prepared for entry.
  Values Original{};
};

// A technician row of another job that names the same technician on the
// same date and slot.
struct TechnicianConflict {
  std::int64_t ID = 0;  // that job's technician row
  std::int64_t Version = 0;
  std::int64_t OrderID = 0;  // that job
  std::int64_t OrderVersion = 0;
  std::string Number{};    // its WORK_ORDER
  std::string Duration{};  // the row's TIME

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  friend bool operator==(const TechnicianConflict&, const TechnicianConflict&) = default;
};

// The sealed Personnel and availability facts of one technician on one job
// date and slot. JSON members are named as the fields, in this order.
struct TechnicianContext {
  // The PERSON record the facts were read from; 0 and 0 for none.
  std::int64_t PersonID = 0;
  std::int64_t PersonVersion = 0;
  std::string LaborRate{};
  std::string MinimumLabor{};
  std::string CommissionRate{};
  std::string MinimumCommission{};
  std::string AddonRate{};
  std::vector<TechnicianConflict> Conflicts{};
  // 64 lower-case hexadecimal digits, set by SealTechnicianContext.
  std::string Fingerprint{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  friend bool operator==(const TechnicianContext&, const TechnicianContext&) = default;
};

struct PersonFound {
  store::Record Record{};
  bool Found = false;
};

struct PersonMatch {
  store::Record Record{};  // the first match
  bool Unique = false;     // the only one
};

// What the save check reads.
class TechnicianReferenceReader {
 public:
  virtual ~TechnicianReferenceReader() = default;
  // The live PERSON record whose name, without trailing blanks, equals
  // `name` exactly.
  virtual Result<PersonFound> OpeningOrderPerson(const Context& ctx, std::string_view name) = 0;
  // The facts of `name` on `date` and `slot`, sealed, leaving out the
  // order `order_id` itself.
  virtual Result<editor::TechnicianContext> TechnicianContext(
      const Context& ctx, std::string_view name, std::string_view date, std::string_view slot,
      std::int64_t order_id, std::int64_t person_id, std::int64_t person_version) = 0;
  // The same for each of `days` (a date and a slot each), in that order,
  // each exactly what TechnicianContext gives for it; a reader that can
  // read many days at once does so.
  virtual Result<std::vector<editor::TechnicianContext>> TechnicianContexts(
      const Context& ctx, std::string_view name,
      const std::vector<std::pair<std::string, std::string>>& days, std::int64_t order_id,
      std::int64_t person_id, std::int64_t person_version);
};

// What the technician rule reads.
class TechnicianBackend : public TechnicianReferenceReader {
 public:
  // The text in the canonical form of that legacy field.
  virtual Result<std::optional<std::string>> CanonicalValue(
      std::string_view entity, std::string_view field, const std::optional<std::string>& text) = 0;
  virtual Result<store::Record> Get(const Context& ctx, std::string_view entity,
                                    std::int64_t id) = 0;
  // The first PERSON record whose account number or name matches the text.
  virtual Result<PersonMatch> MatchTechnician(const Context& ctx, std::string_view text) = 0;
};

// A backend that can also judge the technician rows of a contract.
class contractTechnicianBackend {
 public:
  virtual ~contractTechnicianBackend() = default;
  virtual Result<TechnicianContext> ContractTechnicianContext(
      const Context& ctx, std::string_view name, std::string_view date, std::string_view slot,
      std::int64_t contract_id, std::int64_t contract_version, std::int64_t person_id,
      std::int64_t person_version) = 0;
};

// A technician row as the order's save hands it over.
struct OrderTechnicianDraft {
  // From _TECH_WAGE_REF, when that is not empty.
  std::optional<entry::OrderPartyReference> WageReference{};
  std::int64_t ID = 0;  // the stored row; 0 and 0 when new
  std::int64_t Version = 0;
  editor::Values Values{};
  // The row is removed or its TECH is blank.
  bool Deleted = false;
  std::int64_t PersonID = 0;  // _TECH_PERSON_ID
  std::int64_t PersonVersion = 0;
  std::string Context{};  // _TECH_CONTEXT
};

// The rule for leaving the GET row.Key + "." + name, with the order's entry
// state in `eval`; `selected` is the PERSON record picked from a Help list.
// An evaluation whose field, row key or name do not agree is refused with
// "invalid technician evaluation context". Every decision but the Help
// request carries the whole row under its key as patches.
Result<entry::Decision> EvaluateTechnicianRule(const Context& ctx, TechnicianBackend* backend,
                                               const TechnicianRuleContext& scope,
                                               const TechnicianRuleRow& row, std::string_view name,
                                               const entry::Evaluation& eval,
                                               const std::optional<entry::Selection>& selected);

// The rule itself, for a draft whose facts are already gathered.
Result<entry::Decision> runTechnicianRule(const orderDraft& draft, const Context& ctx,
                                          TechnicianBackend& backend, const orderTechnician& row,
                                          std::string_view name, const entry::Evaluation& eval,
                                          const std::optional<entry::Selection>& selected);

// The add-on sales of a job: the net of `totals` (the total less both
// taxes) less the net stored for the job in `stored`. Posting stores the
// net itself in BASE_PRICE; before, BASE_PRICE holds the total with both
// taxes, TAX_TOTAL and OTHER_TAX.
orders::Exact AddonSales(const orders::Totals& totals, const Values& stored);

// The state value that holds the commissionable total of a stored job as
// its stored lines give it, the host's to set: a rate row whose amount is
// that total's share follows the total when it changes.
inline constexpr std::string_view kStoredBase = "_STORED_BASE";

// The commission of a rate row at the commissionable total `base`, when its
// amount is the rate's share of `stored`, the total the job was stored
// with, and the total changed since, as when a replacement adds work; none
// otherwise, so that an amount a review raised or cut, or one typed apart
// from the rate, stays.
Result<std::optional<std::string>> RebasedCommission(const orders::Exact& stored,
                                                     const orders::Exact& base,
                                                     std::string_view rate,
                                                     std::string_view amount);

// The add-on sales an order remembers (the state value and the order's
// working value of that name), as two-decimal text.
inline constexpr std::string_view kAddonSales = "_ADDON_SALES";

// The state value that holds the net a job was first posted at, the host's
// to set for a job whose invoice was replaced; add-on sales are counted
// from it rather than from the stored net.
inline constexpr std::string_view kAddonBase = "_ADDON_BASE";

// The add-on sales of a job posted before: counted from the state's
// kAddonBase when it holds one, else as above.
orders::Exact AddonSales(const orders::Totals& totals, const Values& stored, const Values& state);

// The bonus to pay a technician row (its values and rule memory, as the
// rule sees them) whose add-on review did not settle the job's `totals`:
// its extra percentage of `sales`, nothing below zero. None when the row
// earns no add-on, its review settled these figures, or its BONUS already
// holds the figure.
Result<std::optional<std::string>> UnsettledAddonBonus(const orders::Totals& totals,
                                                       const Values& row,
                                                       const orders::Exact& sales);

// The add-on sales review of a job posted before when TECH_COM is left:
// the bonus proposed on work added after its first posting, at the
// technician's extra percentage, and asked again at nothing once the
// additions are taken back from a row that holds a bonus. Nothing when
// there is nothing to add; otherwise the patches
// ("_ADDON_SALES" for the order) and, when the user must be asked, the
// question. The row values are changed in place.
Result<std::optional<entry::Decision>> technicianAddon(const orderDraft& draft,
                                                       const orderTechnician& row, Values& v,
                                                       const entry::Evaluation& eval);

// The rule memory of a row that has none yet: the accepted name, the
// _LAST_ values and, for a name found in Personnel, the person's keys. An
// over/short row asks the backend nothing.
Result<Values> InitializeTechnicianRuleRow(const Context& ctx, TechnicianBackend& backend,
                                           std::string_view key, const Values& values,
                                           bool special);

// The person keys of `person` into the row values.
void setTechnicianReference(Values& values, const store::Record& person);

// `context` sealed for the name (trimmed, upper case), date, slot and order.
TechnicianContext SealTechnicianContext(std::string_view name, std::string_view date,
                                        std::string_view slot, std::int64_t order_id,
                                        TechnicianContext context);

// The check of a row's wage reference against Personnel: ErrInvalid unless
// it is a LABOR reference with a name and a sound identity, ErrConflict
// when the person of that name is no longer the one it names.
Status checkWageReference(const Context& ctx, TechnicianReferenceReader& backend,
                          const entry::OrderPartyReference& ref);

// The check of one row before an Order is written: ErrInvalid for a
// malformed wage reference, ErrConflict when the person it names changed,
// and a validation error on "_record" when the row's sealed context no
// longer holds, or when a new over/short debit row names no technician of
// Personnel.
Status ValidateTechnicianDraftReference(const Context& ctx, TechnicianReferenceReader& backend,
                                        std::int64_t order_id, const Values& header,
                                        const OrderTechnicianDraft& line);

// What a question of a technician's pay review is about, and the figure
// the amount is held against.
enum class PayFigure { Wages, Commission };
enum class PayLimit { Minimum, Commissionable, WorkTotal };

// The message of a question of a technician's pay review, naming the
// technician and the amounts, as "Wages of 13.00 for LUIS PEÑA are below
// the configured minimum of 40.00. Increase them?": the clerk answers the
// wages and the commission of one technician and another in turn, under
// titles they share.
std::string TechnicianPayMessage(PayFigure figure, PayLimit limit, std::string_view name,
                                 const orders::Exact& amount, const orders::Exact& bound);

// The pay a named row is owed when its job is posted and the pay was never
// worked out: with LABOR at zero and a time, the time at `hourly`; with
// TECH_COM at zero and a rate, that rate of the commissionable `base`.
// Whatever the row holds already (entered, or raised by an earlier review)
// stands, and a time or rate that earns nothing (no hourly rate, nothing
// commissionable) leaves the zero as it is; an over/short row is never
// priced, nor the wages of a TIME that does not read.
struct UnpricedPay {
  std::optional<orders::Exact> Wages{};
  std::optional<orders::Exact> Commission{};
};
UnpricedPay unpricedPay(const Values& row, const orders::Exact& hourly, const orders::Exact& base);

// The seconds of a technician time "HHH:MM"; blanks and colons alone are 0.
// Minutes above 59 count as such.
Result<std::int64_t> technicianSeconds(std::string_view text);

// Seconds written "%03d:%02d" as whole hours and minutes.
std::string technicianTime(std::int64_t seconds);

// The named value as a base-10 integer; 0 when absent or unreadable.
std::int64_t techInteger(const Values& values, std::string_view name);

// How many technician rows the order form shows (_TECH_ROWS), 2 to 9.
int technicianRows(const Values& values);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_TECHNICIAN_H_
