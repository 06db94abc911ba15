// The errors that carry an edit guard's verdict to the user: a refusal,
// and a question that may carry the action to run once it is confirmed.
#ifndef TESSALY_ENGINE_GUARD_ERRORS_H_
#define TESSALY_ENGINE_GUARD_ERRORS_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/work/decision.h"

namespace tessaly::engine {

// An edit guard refused the action. Find it with err.As<GuardRefused>() in
// the error MakeGuardRefused gives, which also matches ErrDenied, so that a
// caller that knows only the engine's denials refuses the action as well.
struct GuardRefused {
  // The guard's message; may be empty.
  std::string Message{};

  // The text the user is shown: Message, or "This action is not available
  // for this record." when it is empty.
  std::string Error() const;
};

// An edit guard asks a question before the action may go on. Find it with
// err.As<GuardQuestion>() in the error MakeGuardQuestion gives; it does not
// match ErrDenied. A question may carry the action to run once the user
// confirms it.
class GuardQuestion {
 public:
  // Runs the guarded action for the confirming user.
  using ConfirmAction = std::function<Status(const Context&, const auth::Principal&)>;

  explicit GuardQuestion(work::Decision decision, ConfirmAction confirm = {})
      : Decision(std::move(decision)), confirm_(std::move(confirm)) {}

  work::Decision Decision;

  // "Confirm the pending action before continuing."
  std::string Error() const;
  // Whether Confirm can run: the question has a confirm action, no dialog,
  // exactly two buttons and a cancel button.
  bool CanConfirm() const;
  // Runs the confirm action when `button` is one of the two buttons and not
  // the cancel button, and gives its error. A question that cannot be
  // confirmed gives bare ErrInput; any other button bare ErrDenied, and the
  // action does not run.
  Status Confirm(const Context& ctx, const auth::Principal& principal,
                 std::string_view button) const;

 private:
  ConfirmAction confirm_;
};

// The error of a refusal with `message`.
Error MakeGuardRefused(std::string message);
// The error of a question.
Error MakeGuardQuestion(GuardQuestion question);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_GUARD_ERRORS_H_
