// What a work order is saved as. Every save asks which servicing company
// the order belongs to (where documents are numbered per company) and
// which document type it is saved as; the answers are checked against the
// acting user's sealed save-as context and staged in the draft under
// "qs.order.save_choices", with the final TYPE and COMPANY_ID set.
//
// Runs inside the caller's unit of work; keeps nothing between calls.
#ifndef QUILLSTONE_TESSALYQS_POSTING_SAVE_CHOICES_H_
#define QUILLSTONE_TESSALYQS_POSTING_SAVE_CHOICES_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/save_choices.h"
#include "tessaly/app/application.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kSaveChoicesMemory = "qs.order.save_choices";
inline constexpr std::string_view kOrderCompanyDialog = "qs_order_company";
inline constexpr std::string_view kSaveCompanyDecision = "save_company";
inline constexpr std::string_view kSaveAsDecision = "save_as";

// The document types the Save As question offers, by the name it gives
// each; an order's refusals name its type the same way.
struct DocumentType {
  std::string_view Type, Name;
};
inline constexpr DocumentType kDocumentTypes[] = {
    {"J", "Job"}, {"E", "Estimate"}, {"R", "Redo"}, {"P", "Pending"}, {"A", "Adjustment"}};
// The name of document type `type`; "Job" for one the question does not
// offer, as the no-charge type "C" stands for a job that came to nothing.
std::string_view DocumentName(std::string_view type);

// The save-as context of the acting user: the order-entry profile's
// identity, version and DEF_COMP with the numbering mode. Read errors are
// returned.
tessaly::Result<store::OrderSaveChoicesContext> ReadOrderSaveChoices(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view user_id,
    const std::vector<std::string>& roles);

// WORK_TOTAL's text for a posted draft, else BASE_PRICE's.
std::string orderSaveTotal(const tessaly::record::Draft& draft);

// The two answers of the save-as questions.
struct orderSaveAnswers {
  std::string Company{};
  std::string ChosenType{};
};

// Asks the company question (only where company numbers apply) and then
// the save-as question through the unit. Per-company counters without a
// default company, and a company answer that is not two digits, are
// validation errors on COMPANY_ID; "Cancel order" ends the save with
// work::ErrCancelled.
tessaly::Result<orderSaveAnswers> askOrderSaveChoices(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, const tessaly::record::Draft& draft,
    const store::OrderSaveChoicesContext& context);

// Stages the choices and sets TYPE to the final type and COMPANY_ID to the
// company; the check's refusal leaves the draft as it was.
tessaly::Status StageOrderSaveChoices(tessaly::record::Draft& draft,
                                      const store::OrderSaveChoicesContext& context,
                                      std::string_view company, std::string_view chosen_type);

// The choices staged in the draft; none when nothing is staged, the value's
// or the decoding's error when the stored form is not the JSON object.
tessaly::Result<std::optional<store::OrderSaveChoicesPolicy>> stagedOrderSaveChoices(
    const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_SAVE_CHOICES_H_
