// The checks a header VALID of an Order or Contract runs before its own
// work: the phone's format (a phone that does not fit is kept only when the
// user agrees), the question for a required field left blank (a "yes" is
// remembered while the field stays blank), and the WHEN of the financial
// fields. Each works on the held draft of one field-entry step and touches
// no store beyond the reader it is given.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_HEADER_CHECKS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_HEADER_CHECKS_H_

#include <optional>
#include <string>
#include <string_view>

#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// The facts of the phone the user agreed to keep.
inline constexpr std::string_view kHeaderPhoneMemory = "qs.order.header.phone.picture";
// Followed by a field name: "blank" once the user agreed to leave it blank.
inline constexpr std::string_view kHeaderBlankMemory = "qs.order.header.blank.";

// What a check hands back: the evaluation the caller goes on with (an
// answer the check consumed is no longer in it) and, when the check decides
// the step, its result.
struct headerCheck {
  tessaly::entry::Eval Eval{};
  std::optional<tessaly::entry::Result> Result{};
};

// The canonical text of a draft value; empty when absent or null.
std::string draftText(const tessaly::record::Draft& draft, std::string_view field);
// A text value of the draft's working memory; empty when absent.
std::string workingText(const tessaly::record::Draft& draft, std::string_view key);
tessaly::Status setWorkingText(tessaly::record::Draft& draft, std::string_view key,
                               std::string_view text);
void eraseWorking(tessaly::record::Draft& draft, std::string_view key);
// Whether the evaluation resumes with an answer to `decision`.
const tessaly::work::Answer* answerTo(const tessaly::entry::Eval& eval, std::string_view decision);
// The acceptance that puts the field back as it was on arrival.
tessaly::entry::Result restoreEntryValue(const tessaly::entry::Eval& eval);

// The format check of the draft's PHONE on a forward move: a typed phone is
// reformatted for the profile; one that still does not fit asks whether to
// keep it.
tessaly::Result<headerCheck> phoneValid(const OrderEntryProfile& profile,
                                        tessaly::record::Draft& draft,
                                        tessaly::entry::Eval eval);

// The arrival in a phone field: an empty search phone takes the profile's
// initial phone, and the caret skips a filled-in area code.
tessaly::Result<tessaly::entry::Result> preparePhone(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     const tessaly::record::Draft& draft,
                                                     std::string_view field);

// The question for the eval's field left blank, with `message`.
tessaly::Result<headerCheck> orderMissingInformation(tessaly::record::Draft& draft,
                                                     tessaly::entry::Eval eval,
                                                     std::string_view message);
// That question for the header fields that should not stay blank; any
// other field passes.
tessaly::Result<headerCheck> headerRequired(tessaly::record::Draft& draft,
                                            tessaly::entry::Eval eval);

// The WHEN of DUE_DATE and CANCEL_RES, and of the quick receipt's fields
// by their bare REGISTER name: closed on an order that is not posted.
tessaly::Result<bool> orderFinancialWhen(const tessaly::record::Draft& draft,
                                         std::string_view field);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_HEADER_CHECKS_H_
