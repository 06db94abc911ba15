// The Advance Locator of the customers and jobs files: a criteria dialog
// of names, phones, streets and postal codes, a scan of the whole file in
// the current order that keeps the records holding what was typed
// (optionally by sound), and a dialog of the matches from which the user
// opens one.
//
// The scan needs the user's right to view the file, and leaves out of the
// match labels the columns the user may not view. Locators and the
// matches dialog's entry are made while the definition is assembled and
// only read afterwards; any thread may run them.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_LOCATOR_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_LOCATOR_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The locator of one entity.
class qsLocator final : public tessaly::app::Locator {
 public:
  qsLocator(std::string entity, std::vector<std::string> fields,
            std::shared_ptr<const tessaly::auth::Authorizer> rights);

  // One step of a run: the criteria dialog first, then the matches dialog
  // (or "No matching records."), then the chosen record; a cancelled
  // dialog ends the run with nothing.
  tessaly::Result<tessaly::app::LocateResult> Locate(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     const tessaly::app::LocateRun& run) const override;

  // The criteria dialog's search fields in dialog order.
  const std::vector<std::string>& Fields() const { return fields_; }

 private:
  tessaly::Result<std::vector<std::string>> visibleColumns(
      const tessaly::Context& ctx, const tessaly::auth::Principal& principal) const;
  tessaly::Result<tessaly::app::LocateResult> find(const tessaly::Context& ctx,
                                                   const tessaly::app::Session& session,
                                                   const tessaly::app::LocateRun& run,
                                                   const tessaly::work::Answer& criteria) const;

  std::string entity_;
  std::vector<std::string> fields_;
  std::shared_ptr<const tessaly::auth::Authorizer> rights_;
};

// Declares the criteria dialog "locate_<entity>" and gives the entity's
// locator, whose rights are asked of `rights` (the workspace's file rights
// when null).
std::shared_ptr<const qsLocator> declareLocator(
    tessaly::app::Custom& application, std::string_view entity,
    std::shared_ptr<const tessaly::auth::Authorizer> rights = nullptr);

// Declares the dialog "locate_matches" with its field entry.
void declareLocateMatches(tessaly::app::Custom& application);

// The matches dialog's field entry: the list of matches as the items of
// MATCH, the first preselected when the dialog opens.
class locateMatches final : public forwardingFieldEntry {
 public:
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
};

// Whether a record's values hold every wanted text (upper-cased, trimmed)
// in its field, by sound where `similar` allows, and the any-text in one
// of the wanted map's fields.
bool matchesLocation(const tessaly::record::ValueMap& values,
                     const std::map<std::string, std::string>& wanted, std::string_view any,
                     bool similar);

// The four-character sound code of an upper-case text: its first letter,
// then the digits of the later letters, where a letter of digit 0 (a
// vowel, H, W or Y) separates equal digits and a letter repeating the
// digit of the one before it is dropped.
std::string locateSoundex(std::string_view text);

// The search pass: every record that `select` pages through (from its
// first row on) and that matches, appended to `choices` as "#<id>  " and
// the non-blank display columns joined by " · ".
tessaly::Status locateSearchPass(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                 tessaly::store::Select select,
                                 const std::vector<std::string>& columns,
                                 const std::map<std::string, std::string>& wanted,
                                 std::string_view any, bool similar,
                                 std::vector<tessaly::dict::Choice>& choices);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_LOCATOR_H_
