/*
 * Turns a CONTRACT draft into legacy texts, one header buffer and one buffer per service line that
 * counts, leaving the field rules to the editor's buffer functions.
 */
#include "quillstone/tessalyqs/contracts/buffers.h"

#include "quillstone/editor/contract_buffers.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {

tessaly::Result<ContractBuffers> contractBuffers(const schema::Catalog& catalog,
                                                 const tessaly::record::Draft& draft) {
  if (draft.Entity != "CONTRACT") return std::unexpected(tessaly::Error(store::ErrInvalid));
  const bool adding = !draft.Base.has_value();
  const store::Values values = legacyTexts(draft.Values);
  // A new contract has no stored values, so its own fill that argument and `adding` tells the
  // cases apart.
  const store::Values stored = adding ? values : legacyTexts(draft.Base->Values);
  ContractBuffers buffers{.Header = editor::ContractHeaderBuffer(catalog, values, stored, adding)};
  if (draft.Lines) {
    const auto lines = draft.Lines->find(std::string(kContractServices));
    if (lines != draft.Lines->end() && lines->second) {
      for (const tessaly::record::Line& line : *lines->second) {
        if (line.Remove || (line.Base && line.Base->DeletedAt)) continue;
        std::optional<store::Values> buffer =
            editor::ContractLineBuffer(legacyTexts(line.Values), !line.Base.has_value());
        // A new blank line yields no buffer, while a stored blank line does.
        if (buffer) buffers.Services.push_back(std::move(*buffer));
      }
    }
  }
  // Set last, because only the loop shows which lines yield a buffer.
  buffers.Header["ORDERLINES"] = std::to_string(buffers.Services.size());
  return buffers;
}

}  // namespace quillstone::tessalyqs
