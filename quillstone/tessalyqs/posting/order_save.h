// The save spine of a work order and its entry guard. Every change of an
// ORDERS record through the order form ends in one durable save of the
// framework, over one transaction, in which these hooks run their fixed
// steps: before the write they only read and stage (number counters and
// stock being the few writes, in the same transaction); after it, they
// write the children, bases, booking, stock and accounts. A question ends
// the run and the framework runs the whole save again once it is
// answered, so nothing is taken twice.
//
// The hook values are registered once and shared by every request; they
// keep nothing between calls. Each step is a named function of
// orderSaveSteps, run in order by the chain.
#ifndef QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_H_
#define QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/store/save_choices.h"
#include "quillstone/tessalyqs/orders/job_cancel.h"
#include "quillstone/tessalyqs/posting/save_choices.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kReviewedTotalMemory = "qs.invoice.reviewed_total";
inline constexpr std::string_view kInvoicePostingMemory = "qs.invoice.posting";

// What one run of the save carries from step to step besides the draft.
struct orderSaveRun {
  const tessaly::Context& ctx;
  tessaly::work::Unit& unit;
  tessaly::record::Draft& draft;
  bool inventory = false;
  orders::Totals totals{};
  store::OrderSaveChoicesContext choices{};
  orderSaveAnswers answers{};
  std::optional<tessaly::app::Replacement> replacement{};
  // The written order's identity, after the write.
  tessaly::record::ID written{};
};

using orderSaveStep = std::function<tessaly::Status(orderSaveRun&)>;

// The steps of an Orders save by their number, each a named function.
// Steps 1, 26 and 35 are those of withNewNotes, which wraps the chain.
struct orderSaveSteps {
  orderSaveStep preparePayment;           // 2
  orderSaveStep previewTotals;            // 3
  orderSaveStep checkCalculation;         // 4
  orderSaveStep checkTaxScope;            // 5
  orderSaveStep checkReviewedTotal;       // 6
  orderSaveStep readSaveChoices;          // 7
  orderSaveStep askSaveChoices;           // 8
  orderSaveStep stageSaveChoices;         // 9
  orderSaveStep reviewAccounts;           // 10
  orderSaveStep prepareInitialPosting;    // 11
  orderSaveStep validateReferences;       // 13
  orderSaveStep validateOpeningReceipt;   // 14
  orderSaveStep recheckBooking;           // 15
  orderSaveStep prepareIdentity;          // 16
  orderSaveStep copyNoteOwner;            // 17
  orderSaveStep prepareTechnicians;       // 18
  orderSaveStep prepareServicePositions;  // 19
  orderSaveStep reserveStock;             // 20
  orderSaveStep prepareServiceLines;      // 21
  orderSaveStep prepareBooking;           // 22
  orderSaveStep replaceInvoice;           // 23
  orderSaveStep releaseStock;             // 24
  orderSaveStep recordPayment;            // 27
  orderSaveStep initializeNotes;          // 29
  orderSaveStep linkReplacement;          // 30, a stored invoice
  orderSaveStep retargetChildren;         // 30, any other stored order
  orderSaveStep writeServiceBases;        // 31
  orderSaveStep writeBooking;             // 32
  orderSaveStep moveWrittenStock;         // 33
  orderSaveStep finishAccounts;           // 34
};

// The steps of the product.
orderSaveSteps OrderSaveSteps();

// The ORDERS save hooks (steps 12 to 25 and 28 to 33) and the delete and
// restore policies.
class orderSaveHooks : public tessaly::app::SaveHooks,
                       public tessaly::app::DeletePolicy,
                       public tessaly::app::RestorePolicy {
 public:
  explicit orderSaveHooks(bool inventory, std::shared_ptr<const orderSaveSteps> steps = {});

  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const final;
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const final;
  tessaly::Status OnDelete(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const tessaly::record::Record& record) const override;
  tessaly::Status OnRestore(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                            const tessaly::record::Record& record) const override;

  // The run of steps 13 to 24 and of 29 to 33 on `run`.
  tessaly::Status before(orderSaveRun& run) const;
  tessaly::Status after(orderSaveRun& run) const;

  bool inventory;

 protected:
  // Every step of the run before the write and after it; here those of
  // before and after.
  virtual tessaly::Status prepare(orderSaveRun& run) const;
  virtual tessaly::Status finish(orderSaveRun& run) const;

  std::shared_ptr<const orderSaveSteps> steps_;
};

// The save hooks of ORDERS inside withNewNotes: the payment path, the
// preview and checks, the save-as questions and the posting preparation
// (steps 2 to 11), then those of orderSaveHooks; after the write the
// payment path or orderSaveHooks' steps, then step 34.
class orderSaveWithChoices final : public orderSaveHooks {
 public:
  using orderSaveHooks::orderSaveHooks;

 protected:
  tessaly::Status prepare(orderSaveRun& run) const override;
  tessaly::Status finish(orderSaveRun& run) const override;
};

// The edit guard of ORDERS (and of CONTRACT when contracts are enabled).
class orderEntryGuard final : public tessaly::app::EditGuard {
 public:
  tessaly::Result<tessaly::app::Verdict> Guard(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::auth::Action action,
      const tessaly::record::Record* record) const override;
};

// The edit guard and save hooks of rows that change only through their
// parent: every action but viewing is cancelled with the message, and
// every save fails before anything is written.
class ownedDetail final : public tessaly::app::EditGuard, public tessaly::app::SaveHooks {
 public:
  explicit ownedDetail(std::string message) : message(std::move(message)) {}

  tessaly::Result<tessaly::app::Verdict> Guard(
      const tessaly::Context& ctx, const tessaly::app::Session& session,
      tessaly::store::Reader& reader, tessaly::auth::Action action,
      const tessaly::record::Record* record) const override;
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;

  std::string message;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_H_
