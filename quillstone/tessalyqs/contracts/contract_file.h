// The file of recurring service contracts: the CONTRACT entity made into an
// order-like entry file with the order form's field entry, one form of two
// screens, its service and technician windows, its search keys and its
// first hook slots; and the view that presents the contract form's layout
// and the display values of a stored contract.
//
// The declaration runs once per definition build; the view keeps no state,
// so one value serves every request at once.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_CONTRACT_FILE_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_CONTRACT_FILE_H_

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The contract's one form.
inline constexpr std::string_view kContractForm = "contract_services";
// The contract's total on the first screen, which stands where the order
// shows its base price.
inline constexpr std::string_view kContractTotalField = "QS_SCREEN_TOTAL";

// Declares `entity` (CONTRACT, changed in place) as the contract file and
// stores its fresh hook-slot record in `application`: Defaults and the
// field entry's root the order form's service fields over CONTRACT and
// CO_LINES, FieldEntry the order view around them, Lookup the order
// customer Help, Display and FormPresentation the contract view. Returns
// migration 16, "QS Contract Search keys"; the first error of the order
// form builders, the Help declarations or the search declaration ends the
// declaration.
tessaly::Result<tessaly::store::Migration> contractFile(tessaly::dict::Entity& entity,
                                                        tessaly::app::Custom& application);

class contractView : public tessaly::app::DisplayHook, public tessaly::app::FormPresentation {
 public:
  // The order form's layout made the contract's: no pricing buttons,
  // FREQUENCYn where the order has I_TIMEn, the contract total and status
  // on the first screen, nothing below the technicians on the second, and
  // the company rule of the session's user. Null for any other entity or
  // form.
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // The summary, status line, service address, line counters and screen
  // total of the stored contract `record`, from its live service lines and
  // technician rows on the session's business date. A record that is not
  // one stored contract fails with "contract display requires a stored
  // contract"; the errors of reading the rows and of the projection are
  // returned.
  tessaly::Result<tessaly::record::ValueMap> Display(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, const tessaly::record::Record& record) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_CONTRACT_FILE_H_
