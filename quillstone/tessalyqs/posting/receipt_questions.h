// The questions of receipt entry as the user meets them: the company of
// the receipt, the prepayment on an open job and the application of money
// to one invoice or job, each turned from the receipt rules' question into
// a framework decision; the three dialogs that answer two of them and the
// search of a document by number; and the field entry of those dialogs:
// the chooser of the document to apply to, with its detail lines, its
// proposed amounts, paging through the documents and the search.
//
// The dialog hooks keep what they need in the dialog draft's working
// memory; one hook object serves every dialog from any thread.
#ifndef QUILLSTONE_TESSALYQS_POSTING_RECEIPT_QUESTIONS_H_
#define QUILLSTONE_TESSALYQS_POSTING_RECEIPT_QUESTIONS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kReceiptCompanyDialog = "receipt_company";
inline constexpr std::string_view kReceiptFindDialog = "receipt_find";
inline constexpr std::string_view kReceiptApplyDialog = "receipt_apply";
inline constexpr std::string_view kReceiptPrepaymentQuestion = "receipt_prepayment";

// The documents offered by the apply dialog: the rules' TARGET input and
// their selection display. JSON "Input" and "Display".
struct registerChoices {
  entry::QuestionInput Input{};
  entry::SelectionDisplay Display{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<registerChoices> ReadJSON(const nlohmann::json& tree,
                                                   std::string_view where = "registerChoices");
};

// The framework decision of a receipt rules' question: "receipt_prepayment"
// with its options as buttons, "receipt_company" and "receipt_apply" as
// their dialogs with the inputs as initial values. "missing receipt
// targets" for an apply question without a proposed document or display,
// "unknown receipt question %s" for any other code.
tessaly::Result<tessaly::work::Decision> registerQuestion(const entry::Question& question);

// The three dialogs, in the order declared.
std::vector<tessaly::dict::Dialog> registerDialogs();

// The field entry of the three dialogs. The apply dialog keeps the
// documents it was opened with under the working key "targets" (TARGET
// then holds a record number) and the document last shown under
// "previous".
class registerDialog final : public forwardingFieldEntry {
 public:
  // TARGET on the first arrival: the proposed document with its detail
  // lines; on every arrival the documents as its choices.
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  // SITE, DUE and BALANCE are shown, never entered.
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  // Another TARGET selects that document with its proposed amount; a
  // COMPANY must be two digits.
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
  // In the apply dialog: "previous" (PageUp), "next" (PageDown) and "find"
  // (Escape); none elsewhere.
  tessaly::Result<std::vector<tessaly::app::Shortcut>> Shortcuts(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::record::Draft& draft, std::string_view form) const override;
  // Pages through the documents, wrapping at both ends, or searches one by
  // its job or invoice number.
  tessaly::Result<tessaly::entry::Result> RunShortcut(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::record::Draft& draft,
      const tessaly::entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const override;
};

// Declares the three dialogs in the application's dictionary and gives
// each its field entry.
void declareRegisterDialogs(tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_RECEIPT_QUESTIONS_H_
