/*
 * Builds the duration and billing dialog, rules on its fields as the user moves through them, and
 * turns the finished answer into a contract window. reviewContractDuration serves both ends of the
 * question: without a resume it returns a Decision with the initial values, and with one it checks
 * the answer against the same dialog name and fingerprint before computing anything. In between,
 * the hooks of contractDurationEntry work on the draft's values and hold no state of their own
 * here. The field names tie the dialog, the hooks, kFields and the initial values together, so a
 * rename has to reach all of them.
 */
#include "quillstone/tessalyqs/contracts/duration.h"

#include <array>
#include <string>
#include <utility>

#include "quillstone/store/errors.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// These limits agree with the dialog's widths and pictures: two digits hold up to 99, one digit up
// to 9. A wider field needs its limit raised as well, or Valid refuses what the picture lets in.
constexpr std::int64_t kMaxCount = 99;
constexpr std::int64_t kMaxBillFrequency = 9;
// Used for both MONTHS and INSTALLMENTS, so an untouched dialog bills once for each month of the
// period.
constexpr std::int64_t kInitialMonths = 12;

struct durationField {
  const char* Name;
  value::Kind Kind;
};
// The fields an answer must carry and the kind each must have. Only fields listed here are passed
// on to ContractWindowFromGETs, and the kinds must agree with the dialog's types and the initial
// values.
constexpr std::array<durationField, 5> kFields{{
    {"MONTHS", value::Integer},
    {"MONTHLY", value::Bool},
    {"FIRST_BILL_DATE", value::Date},
    {"BILL_FREQUENCY", value::Integer},
    {"INSTALLMENTS", value::Integer},
}};

tessaly::dict::Field count(std::string name, std::string label, int width, std::string picture) {
  return {.name = std::move(name),
          .label = std::move(label),
          .type = value::Integer,
          .width = width,
          .picture = std::move(picture),
          .blank = "empty"};
}

// A draft without values and a draft without the field both give nullopt. A null that is present
// comes back as a value, so When has to test IsNull itself.
std::optional<value::Value> current(const tessaly::record::Draft& draft, const std::string& field) {
  if (!draft.Values) return std::nullopt;
  const auto found = draft.Values->find(field);
  if (found == draft.Values->end()) return std::nullopt;
  return found->second;
}

// The fields that only monthly billing uses.
bool billingField(std::string_view field) {
  return field == "INSTALLMENTS" || field == "BILL_FREQUENCY" || field == "FIRST_BILL_DATE";
}

}  // namespace

tessaly::dict::Dialog contractDurationDialog() {
  return {
      .name = std::string(kContractDurationDialog),
      .title = "Please specify Contract duration",
      .fields =
          {count("MONTHS", "Contract duration (months)", 2, "@K 99"),
           {.name = "MONTHLY", .label = "Monthly billing", .type = value::Bool, .blank = "empty"},
           {.name = "FIRST_BILL_DATE",
            .label = "First bill date",
            .type = value::Date,
            .blank = "null",
            .required = true},
           count("BILL_FREQUENCY", "Monthly frequency", 1, "@K 9"),
           count("INSTALLMENTS", "Installments", 2, "@K 99")},
      .groups = {
          {.title = "Duration and billing",
           .fields = {"MONTHS", "MONTHLY", "FIRST_BILL_DATE", "BILL_FREQUENCY", "INSTALLMENTS"}}}};
}

contractDurationEntry::contractDurationEntry(
    std::shared_ptr<const tessaly::app::FieldEntry> fallback)
    : forwardingFieldEntry(std::move(fallback)) {}

// The fallback is not called here, so no field of this dialog gets a patch on being reached,
// whatever a supplied fallback would do.
Result<tessaly::entry::Result> contractDurationEntry::Prepare(
    const tessaly::Context&, const tessaly::app::Session&, tessaly::store::Reader*,
    tessaly::record::Draft&, const tessaly::entry::Eval&) const {
  // Reaching INSTALLMENTS leaves them as shown: an OK that walks the
  // remaining fields must not set them anew.
  return tessaly::entry::Result{.Accept = true};
}

Result<bool> contractDurationEntry::When(const tessaly::Context&, const tessaly::app::Session&,
                                         tessaly::record::Draft& draft,
                                         const tessaly::entry::Eval& eval) const {
  // MONTHS and MONTHLY stay open in either state; otherwise a user who had turned monthly billing
  // off could not reach the flag to turn it on again.
  if (!billingField(eval.Field)) return true;
  const std::optional<value::Value> monthly = current(draft, "MONTHLY");
  // An unset flag is an error and not a closed field, because neither answer could be justified
  // from it.
  if (!monthly || monthly->Kind() != value::Bool || monthly->IsNull()) {
    return std::unexpected(Error(value::ErrKind));
  }
  return monthly->Bool();
}

Result<tessaly::entry::Result> contractDurationEntry::Valid(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval) const {
  // The range is tested before the fallback runs, so a refused count never reaches it.
  if (eval.Field == "MONTHS" || eval.Field == "BILL_FREQUENCY" || eval.Field == "INSTALLMENTS") {
    const std::int64_t most = eval.Field == "BILL_FREQUENCY" ? kMaxBillFrequency : kMaxCount;
    const std::optional<value::Value> entered = current(draft, eval.Field);
    // An absent value becomes a failed number, which lets it share the refusal below with values
    // that are not integers and with those out of range.
    const Result<std::int64_t> number =
        entered ? entered->Integer() : Result<std::int64_t>(std::unexpected(Error(value::ErrKind)));
    if (!number || *number < 0 || *number > most) {
      return tessaly::entry::Result{.Accept = false,
                                    .Message = "Enter a nonnegative number that fits this field."};
    }
  }
  TY_ASSIGN_OR_RETURN(tessaly::entry::Result out,
                      forwardingFieldEntry::Valid(ctx, session, reader, draft, eval));
  // A changed duration gives the installments again, in the dialog where
  // the user sees them, so that OK accepts the installments shown; the
  // user may then change them.
  if (out.Accept && eval.Field == "MONTHS") {
    std::optional<value::Value> months = current(draft, "MONTHS");
    // EntryValue is what the field held when it was entered. Entered at 12 and left at 6, the
    // installments become 6; entered and left at 6, installments of 12 chosen by the user stay. An
    // entry value that is not an integer counts as a change.
    if (months && !(eval.EntryValue.Kind() == value::Integer && eval.EntryValue == *months)) {
      out.Patch["INSTALLMENTS"] = std::move(*months);
    }
  }
  return out;
}

Result<contractDurationReview> reviewContractDuration(const value::Value& first,
                                                      std::string_view fingerprint,
                                                      const tessaly::entry::Eval& eval) {
  // Tested before either path, since the date seeds FIRST_BILL_DATE in the question and is the
  // start date when the answer is worked out.
  if (first.Kind() != value::Date || first.IsNull()) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  if (!eval.Resume) {
    tessaly::work::DialogRef dialog{
        .Name = std::string(kContractDurationDialog),
        .Initial = tessaly::record::ValueMap{{"MONTHS", value::NewInteger(kInitialMonths)},
                                             {"MONTHLY", value::NewBool(true)},
                                             {"FIRST_BILL_DATE", first},
                                             {"BILL_FREQUENCY", value::NewInteger(1)},
                                             {"INSTALLMENTS", value::NewInteger(kInitialMonths)}}};
    contractDurationReview asked;
    asked.Decision =
        tessaly::work::Decision{.ID = std::string(kContractDurationDialog),
                                .Title = "Please specify Contract duration",
                                .Question = "Set the service period and billing schedule.",
                                .Dialog = std::move(dialog),
                                .Facts = std::string(fingerprint)};
    return asked;
  }
  const tessaly::entry::ResumeInput& resume = *eval.Resume;
  // Answer is tested first because the later conditions dereference it. The dialog's name must
  // match both on the resume and on the answer, and the facts must equal the fingerprint the
  // question was sent with.
  if (!resume.Answer || resume.Dialog != kContractDurationDialog ||
      resume.Answer->DecisionID != kContractDurationDialog || resume.Answer->Facts != fingerprint) {
    return std::unexpected(Error(store::ErrConflict));
  }
  const bool cancelled = resume.Answer->Cancelled;
  // A cancelled answer is read from the dialog's own values instead. Those must still hold the
  // five fields with the right kinds, or the cancel itself is refused as invalid.
  const tessaly::record::ValueMap& values = cancelled ? resume.DialogValues : resume.Answer->Values;
  entry::Values texts;
  for (const durationField& field : kFields) {
    const auto found = values.find(field.Name);
    if (found == values.end() || found->second.Kind() != field.Kind) {
      return std::unexpected(Error(store::ErrInvalid));
    }
    // A null of the right kind passes the test above and travels as nullopt, which keeps it
    // distinct from any text.
    texts[field.Name] =
        found->second.IsNull() ? std::nullopt : std::optional<std::string>(found->second.String());
  }
  // The cancelled flag goes along because the texts alone do not show it: the same five values
  // give twelve bills when accepted and none when cancelled.
  TY_ASSIGN_OR_RETURN(editor::contractResolvedWindow window,
                      editor::ContractWindowFromGETs(first.String(), texts, cancelled));
  contractDurationReview answered;
  answered.Window = std::move(window);
  return answered;
}

}  // namespace quillstone::tessalyqs
