// The GET dialogs of a job's technicians: the add-on sales compensation
// dialog "qs_technician_addon", and the multiple-technicians dialog
// "qs_multi_tech" that shows the add-on sales and all nine technician rows
// at once.
//
// Declared once while the definition is assembled; the declarations hold
// no state.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_MULTI_TECH_H_
#define QUILLSTONE_TESSALYQS_ORDERS_MULTI_TECH_H_

#include <string_view>

#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kTechnicianAddonDialog = "qs_technician_addon";
inline constexpr std::string_view kMultiTechDialog = "qs_multi_tech";

// "Add-on sales compensation": SALES, RATE and BONUS in the group
// "Compensation".
tessaly::dict::Dialog technicianAddonDialog();

// Appends "Multiple technicians" to the application's dialogs: SALES
// alone, then the groups "Technician 1" to "Technician 9" of TECHn, TIMEn,
// LABORn, TECH_PRCn, TECH_COMn, RATEn and BONUSn, the row fields shaped
// after the technician rows' table. The dialog's hook value is the
// framework's default field entry. "missing TE_LINES" without the table in
// the run-time catalogue, whose load errors come back as they are.
tessaly::Status declareMultiTech(tessaly::app::Custom& application);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_MULTI_TECH_H_
