// The company field COMPANY_ID of the legacy files that carry one
// (customers, contracts, orders, postal codes, the cash register), and
// whether it is in play for the signed-in user: it is when the user's
// Security profile names a default company. While it is not, the field is
// hidden on the forms and a saved record's company is kept out of the
// user's hands.
//
// Nothing is kept between calls; any thread may call these with its own
// reader or unit.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_COMPANY_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_COMPANY_H_

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kCompanyField = "COMPANY_ID";

// Whether `def_comp` (a profile's DEF_COMP) names a company: trimmed of
// white space, one or two digits, not all zeros.
bool companyNumbered(std::string_view def_comp);

// Whether the company field is in play for `principal`: false without a
// reader or a user, else whether the user's order-entry profile names a
// default company. Errors of reading the profile come back unchanged.
tessaly::Result<bool> companyActive(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                    const tessaly::auth::Principal& principal);

// The layout as its generic object, with COMPANY_ID its only hidden field
// when the session's user has no active company.
tessaly::Result<nlohmann::json> companyLayout(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::layout::Form layout);

// Keeps the company of a draft that holds COMPANY_ID out of the hands of
// a user without an active company: a stored record keeps its stored
// company, a new CUSTOMER gets "01" and any other new record "". With an
// active company (read through the unit's writer for its actor) nothing
// changes.
tessaly::Status protectCompany(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                               tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_COMPANY_H_
