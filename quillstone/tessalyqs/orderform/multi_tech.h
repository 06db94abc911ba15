// The GET dialogs of a job's technicians: the add-on sales compensation
// dialog "qs_technician_addon", and the multiple-technicians dialog
// "qs_multi_tech" (Alt+T on an order) that shows the add-on sales and all
// nine technician rows at once.
//
// The multiple-technicians dialog never edits the order draft while it is
// open: opening takes a detached review copy of the order (its header
// values, technician rows and totals) and keeps it as JSON in the dialog
// draft's working memory; each GET of the dialog is checked by the
// technician rules on that copy, and Apply replaces the order's technician
// rows by the copy's. Apply reads the copy only from the dialog draft the
// server held for the nested entry, so no working memory a client sends
// reaches the rows.
//
// Declared once while the definition is assembled; the declarations and
// the dialog's field entry hold no state, and any thread may use them.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_MULTI_TECH_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_MULTI_TECH_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "quillstone/editor/technician.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

class OrderServiceFields;

inline constexpr std::string_view kTechnicianAddonDialog = "qs_technician_addon";
// The dialog's name, its decision's ID and the working key of its review
// copy.
inline constexpr std::string_view kMultiTechDialog = "qs_multi_tech";
// The add-on sales amount an order remembers, as two-decimal text.
inline constexpr std::string_view kAddonSalesMemory = editor::kAddonSales;

// "Add-on sales compensation": SALES, RATE and BONUS in the group
// "Compensation".
tessaly::dict::Dialog technicianAddonDialog();

// Appends "Multiple technicians" to the application's dialogs and
// registers its field entry: SALES alone, then the groups "Technician 1"
// to "Technician 9" of TECHn, TIMEn, LABORn, TECH_PRCn, TECH_COMn, RATEn
// and BONUSn, the row fields those of the nine-row technician window and
// RATEn the add-on dialog's RATE. The window's errors come back as they
// are.
tessaly::Status declareMultiTech(tessaly::app::Custom& application);

// The review copy the open dialog works on: the order as it was at
// opening with all its technician rows (removed ones included), and the
// order's totals then. JSON {"Order": draft, "Totals": totals}.
struct techReview {
  tessaly::record::Draft Order{};
  orders::Totals Totals{};

  // Writes the copy as bytes under "qs_multi_tech" into the dialog
  // draft's working memory, creating the memory when absent.
  tessaly::Status store(tessaly::record::Draft& dialog) const;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<techReview> ReadJSON(const nlohmann::json& tree,
                                              std::string_view where = "techReview");
};

// The copy kept in a dialog's working memory: "multiple technicians review
// is missing" without one, the value kind error for another kind than
// bytes, the decoding error for bytes that are not a copy.
tessaly::Result<techReview> readTechReview(
    const std::optional<tessaly::record::ValueMap>& working);

// A technician row's extra percentage: its rule memory's "_TECH_ADDON" at
// two decimals, 0.00 when absent or unreadable; the memory's load error.
tessaly::Result<tessaly::value::Value> techRate(const tessaly::record::Line& line);

// The shortcut "qs_multi_tech" of the order form. Without an answer:
// fills the rows up to nine, gives each live row its rule memory, and asks
// the dialog with the rows, the add-on sales and the review copy. With the
// dialog's answer: Cancel returns to the calling field; Apply replaces the
// order's technician rows by the copy's, remembers the add-on sales and
// shows the technician window again at its offset. "unexpected technician
// answer" for any other answer.
tessaly::Result<tessaly::entry::Result> editTechnicians(const OrderServiceFields& form,
                                                        const tessaly::Context& ctx,
                                                        const tessaly::app::Session& session,
                                                        tessaly::store::Reader& reader,
                                                        tessaly::record::Draft& draft,
                                                        const tessaly::entry::Eval& eval);

// The field entry of the dialog: which GETs are entered, the bonus
// proposed on arrival at BONUSn, every GET checked on the review copy by
// the add-on limits or the technician review, and the technician Help
// restricted to personnel of CLASS "T".
class multiTechEntry final : public forwardingFieldEntry, public tessaly::app::Lookup {
 public:
  multiTechEntry();

  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::app::LookupSpec> LookupFor(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      std::string_view field) const override;

 private:
  // The add-on dialog's entry, whose proposal and limits the SALES, RATEn
  // and BONUSn GETs share.
  std::shared_ptr<const tessaly::app::FieldEntry> addon_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_MULTI_TECH_H_
