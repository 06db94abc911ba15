// The behaviours of the Personnel file (PERSON: technicians, agents and
// other staff) and of the Sources of advertising file (SOURCES): one
// implementation, told apart by the configuration of each file. A
// behaviour declares its entity, answers field entry of the form and of
// the search by account number, fills a new record, checks and numbers a
// record before it is written, serves the form's fixed geometry and builds
// the storage-neutral conversion of its table.
//
// Duplicate names are accepted only after an explicit question, asked at
// the name and again at save; the approval lives in the draft's working
// memory. A new record's account number comes from the file's counter row
// inside the save's unit of work.
//
// A behaviour is built once per application definition and never changed;
// one object serves every request from any thread.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_PERSONNEL_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_PERSONNEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/personnel/family.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// What makes one of the two files what it is.
struct partyFileConfig {
  std::string_view Table;          // "PERSON"
  std::string_view Label;          // "Personnel", in the fault texts
  std::string_view EntityLabel;    // entity label, form and screen title
  std::string_view Handler;        // the form's name and its field handler
  std::string_view SearchHandler;  // the handler of the search by account number
  std::string_view SearchPicture;  // the picture of that search
  std::string_view Duplicate;      // the duplicate question's ID
  std::string_view Approval;       // the working key of an accepted duplicate
  std::string_view Counter;        // the COUNTERS row of the account numbers
  std::string_view Occupancy;      // the statement counting holders of a number
  std::string_view Names;          // the statement counting holders of a name
  std::string_view Storage;        // the storage-neutral table
  std::string_view Geometry;       // the geometry document
  // The field labels; a field not listed has an empty label.
  std::map<std::string_view, std::string_view> Labels;
  // Fields a save refuses blank, with the message, in this order.
  std::vector<std::pair<std::string_view, std::string_view>> Required;
  // CLASS is the function class of T, A or O, chosen from a list.
  bool FunctionClass = false;
  std::vector<personnel::Field> (*Fields)(const personnel::Country&) = nullptr;
  tessaly::Result<personnel::Result> (*Validate)(const tessaly::Context&, const personnel::Input&,
                                                 const personnel::Country&,
                                                 const personnel::Ports&) = nullptr;
  std::string (*NameKey)(std::string_view) = nullptr;
};

const partyFileConfig& personnelConfig();
const partyFileConfig& sourcesConfig();

class PartyFileBehavior final : public referenceBehavior,
                                public tessaly::app::DefaultsHook,
                                public tessaly::app::EntryHandlersHook,
                                public tessaly::app::FormPresentation {
 public:
  PartyFileBehavior(const partyFileConfig& config, schema::Table source);

  // The dictionary entity of the table, exposed for entry.
  tessaly::dict::Entity Entity() const;
  // The number-occupied and name-count statements, in that order.
  std::vector<tessaly::store::Statement> Statements() const;
  // The storage-neutral conversion of the table at `version`.
  tessaly::Result<conversion::TableConversion> Conversion(std::int64_t version) const;

  std::vector<std::string> EntryHandlers() const override;
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;
  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // The picture of PHONE, STATE or ZIP for the session user's country;
  // empty for every other field.
  tessaly::Result<tessaly::dict::Picture> CountryPicture(
      const tessaly::Context& ctx, tessaly::store::Reader* reader, std::string_view field,
      const tessaly::app::Session& session) const;
  // Whether a live record other than `record_id` bears `name` (trailing
  // blanks cut, compared exactly).
  tessaly::Result<bool> NameExists(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   std::int64_t record_id, std::string_view name) const;
  // The form geometry as a layout form.
  tessaly::Result<tessaly::layout::Form> Geometry() const;

 private:
  tessaly::Result<tessaly::entry::Result> validSearch(const tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval) const;
  tessaly::Result<tessaly::entry::Result> validField(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     tessaly::record::Draft& draft,
                                                     const tessaly::entry::Eval& eval) const;
  tessaly::Status checkFields(const tessaly::record::Draft& draft) const;
  tessaly::Status checkDuplicate(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                 const tessaly::record::Draft& draft) const;
  tessaly::work::Decision duplicateQuestion(std::string key) const;
  bool writable(std::string_view field) const;
  std::string searchDraft() const;

  const partyFileConfig& config_;
  schema::Table source_;
  std::map<std::string, schema::Field, std::less<>> fields_;
};

using PersonnelBehavior = PartyFileBehavior;
using SourcesBehavior = PartyFileBehavior;

// The behaviours of PERSON and SOURCES; "Personnel structure is missing"
// or "Sources structure is missing" without the table, and the errors of
// loading the legacy catalogue.
tessaly::Result<std::shared_ptr<const PersonnelBehavior>> NewPersonnel();
tessaly::Result<std::shared_ptr<const SourcesBehavior>> NewSources();

// The country of the rules from an entry profile: configured with a
// profile row, its COUNTRY and AREA_CODE.
personnel::Country personnelCountry(const OrderEntryProfile& profile);
inline personnel::Country sourcesCountry(const OrderEntryProfile& profile) {
  return personnelCountry(profile);
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_PERSONNEL_H_
