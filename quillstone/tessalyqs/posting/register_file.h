// The cash register file: the legacy REGISTER table of receipts as the
// user finds it in the Files menu, with its sort orders, Search GETs,
// list, captions, pictures, the display-only fields of the receipt form
// and the form's layout; and the hook object of the file, which serves
// the phone pictures, the typed receipt number of a search, the display
// of a stored receipt and the layout, and hands the receipt form's own
// fields to the receipt entry.
//
// Built once per application definition and never changed; one hook
// object serves every request from any thread. Its reads run in the
// caller's reader.
#ifndef QUILLSTONE_TESSALYQS_POSTING_REGISTER_FILE_H_
#define QUILLSTONE_TESSALYQS_POSTING_REGISTER_FILE_H_

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kRegisterEntity = "REGISTER";
inline constexpr std::string_view kReceiptsForm = "receipts";
// The handler of the Search GETs and the one of the receipt form's fields.
inline constexpr std::string_view kRegisterSearchHandler = "register-search";
inline constexpr std::string_view kRegisterGetHandler = "register-get";

// The embedded layout document of the receipts form, "register_layout.json".
std::span<const tessaly::EmbeddedFile> registerGeometry();

// The receipts form's layout document decoded; the reader's error when it
// does not read.
tessaly::Result<tessaly::layout::Form> registerResource();

// Turns the REGISTER storage entity into the cash register file: its five
// sort orders, Search GETs, list, captions, pictures, the entry-only
// WORK_ORDER, CUSTOMER_ADDRESS, RECEIPT_STATUS and CUSTOMER_BALANCE and the
// form "receipts". Gives the schema change that indexes the sort orders
// (version 10). "REGISTER structure missing" without the legacy table; the
// key binder's errors pass on.
tessaly::Result<tessaly::store::Migration> registerFile(tessaly::dict::Entity& entity);

// The hook object of REGISTER. What it does not answer itself goes to the
// framework's default field entry. Its clock is the receipt entry's.
class registerBehavior : public forwardingFieldEntry,
                         public tessaly::app::EntryHandlersHook,
                         public tessaly::app::DefaultsHook,
                         public tessaly::app::DisplayHook,
                         public tessaly::app::FormPresentation,
                         public tessaly::app::Lookup,
                         public tessaly::app::SaveHooks {
 public:
  explicit registerBehavior(const tessaly::Clock* clock = &tessaly::SystemClock())
      : clock_(clock) {}

  std::vector<std::string> EntryHandlers() const override;

  // A new receipt: the legacy defaults of REGISTER at the current time in
  // the session's zone (a zone that does not load fails), LAST_DATE and
  // LAST_TIME of that time, the display fields blank and a fresh entry
  // memory. Today is the session's business date, else the current date.
  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;

  // The phone Search GET and CUST_ID: the order header's phone picture
  // when the user's profile masks phones, else "@K!". Empty for any other
  // field. A failing profile read fails.
  tessaly::Result<tessaly::dict::Picture> Picture(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  std::string_view field) const override;
  // A receipt GET's entry condition of the receipt rules ("unknown
  // receipt GET %s" for a field they lack); other fields are entered.
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  // The receipt step on arrival at a receipt GET; others are accepted.
  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  // The receipt step on departure from a receipt GET. The receipt number
  // Search GET: the typed number trimmed and padded with zeros to six, or
  // refused with "Enter a receipt number of up to six digits.". Anything
  // else is accepted.
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
  // The customer Help of CUST_ID bounded to billing customers; the
  // declared lookup elsewhere.
  tessaly::Result<tessaly::app::LookupSpec> LookupFor(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::record::Draft& draft,
                                                      std::string_view field) const override;

  // CUSTOMER_ADDRESS of the receipt's customer, its CUSTOMER_BALANCE at the
  // session's business date, RECEIPT_STATUS ("*** Voided ***" for type
  // "V") and an empty WORK_ORDER. Read errors fail the whole display.
  tessaly::Result<tessaly::record::ValueMap> Display(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, const tessaly::record::Record& record) const override;

  // The receipts form laid out, COMPANY_ID hidden from a user without an
  // active company; null for any other entity or form.
  tessaly::Result<nlohmann::json> Layout(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         std::string_view entity,
                                         std::string_view form) const override;

  // Refuses a stored receipt ("invalid record"), then plans the receipt
  // afresh at the save's moment, numbers it, puts its values into the
  // draft and keeps the plan for AfterWrite.
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  // Posts the kept plan against the written receipt.
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;

 private:
  // One step of the receipt rules for the GET `eval` names.
  tessaly::Result<tessaly::entry::Result> run(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::store::Reader* reader,
                                              tessaly::record::Draft& draft,
                                              const tessaly::entry::Eval& eval, bool arrive) const;

  const tessaly::Clock* clock_;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_REGISTER_FILE_H_
