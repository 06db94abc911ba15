// The header's phone: its format check on departure and its arrival.
#include <string>

#include "quillstone/orders/header.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;

// Captures everything the question depended on. A changed phone, a preferences row that appears or
// goes, or a different masking gives another text, and an earlier answer no longer matches.
std::string phoneFacts(std::string_view phone, bool configured, bool masked) {
  tessaly::json::Writer out;
  out.BeginArray().String(phone).Bool(configured).Bool(masked).EndArray();
  return std::move(out).Take();
}

// The ID is also the key under which phoneValid remembers a "yes" in the draft's Working map. Both
// the default and cancelling lead to "no".
work::Decision phoneDecision(std::string facts) {
  return {.ID = std::string(kHeaderPhoneMemory),
          .Title = "Use this phone information?",
          .Question =
              "The phone does not match the configured format, for example (415)555-0101. Keep it "
              "anyway?",
          .Severity = work::Severity::Warning,
          .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
          .Default = "no",
          .Cancel = "no",
          .Facts = std::move(facts)};
}

}  // namespace

// Formats an assigned phone, settles any pending answer, then checks the format. A returned check
// without a Result lets the caller go on; one with a Result stops at a message, a refusal or the
// question.
tessaly::Result<headerCheck> phoneValid(const OrderEntryProfile& profile,
                                        tessaly::record::Draft& draft, tessaly::entry::Eval eval) {
  const bool configured = profile.ID != 0;
  const std::string country = profile.Text("COUNTRY");
  if (eval.Assigned) {
    const std::string formatted = orders::FormatPhone(configured, country,
                                                      profile.Text("AREA_CODE"),
                                                      draftText(draft, "PHONE"));
    TY_ASSIGN_OR_RETURN(value::Value phone, value::NewText(formatted));
    if (!draft.Values) draft.Values.emplace();
    (*draft.Values)["PHONE"] = std::move(phone);
  }
  // Read after the formatting above, so the facts and the check use the text the draft now holds.
  const std::string phone = draftText(draft, "PHONE");
  const std::string facts = phoneFacts(phone, configured, orders::PhoneMasked(configured, country));

  if (const work::Answer* answer = answerTo(eval, kHeaderPhoneMemory)) {
    // An answer counts only for the phone and preferences it was asked about. Otherwise the user
    // gets a message and the answer is not applied.
    if (answer->Facts != facts || !eval.Resume->Dialog.empty()) {
      return headerCheck{
          .Eval = std::move(eval),
          .Result = tessaly::entry::Result{
              .Message = "Phone preferences changed; review the phone information again."}};
    }
    if (answer->Cancelled || answer->Button == "no") {
      return headerCheck{.Eval = std::move(eval), .Result = tessaly::entry::Result{}};
    }
    if (answer->Button != "yes") {
      return std::unexpected(tessaly::Error::New("invalid phone-picture choice"));
    }
    // Stores the facts rather than a plain flag: the kept phone passes next time, while a
    // different badly formatted one is asked about again.
    TY_TRY(setWorkingText(draft, kHeaderPhoneMemory, facts));
    // The answer is used up here, so code that receives this Eval later does not find it a second
    // time.
    eval.Resume.reset();
  }

  if (orders::ValidPhone(configured, country, phone)) {
    // A valid phone clears the memory, so going back to the odd one kept earlier raises the
    // question again.
    eraseWorking(draft, kHeaderPhoneMemory);
    return headerCheck{.Eval = std::move(eval)};
  }
  if (workingText(draft, kHeaderPhoneMemory) == facts) return headerCheck{.Eval = std::move(eval)};
  return headerCheck{.Eval = std::move(eval),
                     .Result = tessaly::entry::Result{.Decision = phoneDecision(facts)}};
}

tessaly::Result<tessaly::entry::Result> preparePhone(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     const tessaly::record::Draft& draft,
                                                     std::string_view field) {
  tessaly::entry::Result result{.Accept = true};
  if (reader == nullptr) {
    return std::unexpected(tessaly::Error::New("Order entry requires application tables"));
  }
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *reader, session.Principal));
  const bool configured = profile.ID != 0;
  std::string phone = draftText(draft, field);
  // Only an empty by_PHONE with a preferences row gets the initial phone. The draft is const here,
  // so the value is returned in the patch.
  if (field == "by_PHONE" && phone.empty() && configured) {
    phone = profile.InitialPhone();
    TY_ASSIGN_OR_RETURN(result.Patch[std::string(field)], value::NewText(phone));
  }
  // Uses the phone after the fill above, so the skip fits the text the field will show.
  if (orders::PhoneMasked(configured, profile.Text("COUNTRY"))) {
    result.InputSkip =
        static_cast<std::int64_t>(orders::PhoneInputSkip(phone, profile.Text("AREA_CODE")));
  }
  return result;
}

}  // namespace quillstone::tessalyqs
