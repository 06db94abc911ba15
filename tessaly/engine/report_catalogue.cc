// The catalogue of an application's reports, asked of its reporting hooks
// on every call and checked declaration by declaration.
#include <set>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/report_internal.h"

namespace tessaly::engine {

namespace {

constexpr std::size_t kMaxReportID = 128;

// The explicit length of 3 takes in the NUL character, where a plain literal would end before it.
// Length is counted in bytes, so 128 pass and 129 do not.
bool validReportID(std::string_view id) {
  return !id.empty() && id.size() <= kMaxReportID &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

bool Engine::ReportsBound() const { return reporting_ != nullptr; }

// False means the user may not see the report, while a faulty declaration is an error. Identifier,
// title, current document and entity are checked before rights, so faults there fail the call even
// for a user without access.
Result<bool> Engine::reportVisible(const Context& ctx, const auth::Principal& principal,
                                   const app::ReportDefinition& definition) const {
  if (!validReportID(definition.ID) || definition.Title.empty()) {
    return std::unexpected(Errorf("{}: invalid or duplicate report declaration", ErrInput));
  }
  if (definition.Current && definition.Current->Field.empty() &&
      !definition.Current->Selection.empty()) {
    return std::unexpected(Errorf("{}: invalid or duplicate current document for {}", ErrInput,
                                  definition.Entity));
  }
  TY_TRY(entity(definition.Entity));
  TY_ASSIGN_OR_RETURN(bool allowed,
                      Allowed(ctx, principal, auth::ActionReport, {.entity = definition.Entity}));
  if (!allowed) return false;
  // Checked after rights, so a bad source fails only for users allowed to see the report.
  TY_TRY(validateReportSource(definition.Source));
  return true;
}

Result<std::vector<app::ReportDefinition>> Engine::ReportDefinitions(
    const Context& ctx, const app::Session& session) const {
  if (!ReportsBound()) return std::unexpected(Errorf("{}: Reporting is not bound", ErrState));
  const app::Session hooks_session = privateReportSession(ApplicationSession(session));
  TY_ASSIGN_OR_RETURN(std::vector<app::ReportDefinition> declared,
                      reporting_->Definitions(ctx, hooks_session));
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> current;
  std::vector<app::ReportDefinition> visible;
  for (app::ReportDefinition& definition : declared) {
    // Duplicates are sought before visibility, so a hidden report still clashes, and one faulty
    // declaration fails the whole list. Identifiers compare exactly: "LIST" and "list" are two
    // reports.
    if (!ids.insert(definition.ID).second) {
      return std::unexpected(Errorf("{}: invalid or duplicate report declaration", ErrInput));
    }
    // An entity may have one current document among all declared reports, including those this
    // user cannot see.
    if (definition.Current && !current.insert(definition.Entity).second) {
      return std::unexpected(Errorf("{}: invalid or duplicate current document for {}", ErrInput,
                                    definition.Entity));
    }
    TY_ASSIGN_OR_RETURN(const bool shown, reportVisible(ctx, session.Principal, definition));
    if (shown) visible.push_back(std::move(definition));
  }
  return visible;
}

Result<std::optional<app::ReportDefinition>> Engine::ReportDefinition(
    const Context& ctx, const app::Session& session, std::string_view id) const {
  if (!ReportsBound()) return std::unexpected(Errorf("{}: Reporting is not bound", ErrState));
  const app::Session hooks_session = privateReportSession(ApplicationSession(session));
  TY_ASSIGN_OR_RETURN(std::optional<app::ReportDefinition> declared,
                      reporting_->FindDefinition(ctx, hooks_session, id));
  // An unknown report, one returned under a different identifier and one the user may not see all
  // give the same empty result, so the caller cannot tell them apart.
  if (!declared || declared->ID != id) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const bool shown, reportVisible(ctx, session.Principal, *declared));
  if (!shown) return std::nullopt;
  return declared;
}

}  // namespace tessaly::engine
