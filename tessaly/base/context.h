// Context carries cancellation, a deadline and typed values across API
// boundaries, as the first parameter (`const Context& ctx`) of every
// operation that may block or take long. A Context is immutable and cheap
// to copy; the derived contexts share state with their parent, so cancelling
// a parent cancels every context made from it. Safe to use from any thread.
#ifndef TESSALY_BASE_CONTEXT_H_
#define TESSALY_BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "tessaly/base/error.h"

namespace tessaly {

inline constexpr ErrorKind ErrCanceled{"context canceled"};
inline constexpr ErrorKind ErrDeadlineExceeded{"context deadline exceeded"};

class Context;
// Cancels the context it came with, and every context made from it. Calling
// it again does nothing.
using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  // Success while the context is live; ErrCanceled once it (or a parent) was
  // cancelled, ErrDeadlineExceeded once its deadline has passed.
  Status Err() const;

  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> Deadline() const;

  // The value of type T stored by WithValue in this context or a parent, the
  // nearest one first; null when there is none. The type is the key: give
  // each kind of value a type of its own.
  template <class T>
  const T* Value() const {
    return static_cast<const T*>(FindValue(typeid(T)));
  }

 private:
  struct Node;
  struct CancelState;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const void* FindValue(const std::type_index& type) const;
  static std::pair<Context, CancelFunc> NewCancelable(const Context& parent,
                                                      std::optional<Clock::time_point> deadline);

  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);
  friend Context WithoutCancel(const Context& parent);
// Ends with its parent until FinishFrom is called on it or on a context
// made from it; from then on it keeps only the parent's values, as
// WithoutCancel. For work that, once it has begun something that must be
// carried through (a save that has begun to write its tables), is to
// finish even when the request or the program that asked for it ends.
Context Finishable(const Context& parent);
// Detaches the nearest Finishable context of `ctx` from its parent's end;
// its error instead when `ctx` has ended already. Nothing happens for a
// context with none.
Status FinishFrom(const Context& ctx);
  friend Context Finishable(const Context& parent);
  friend Status FinishFrom(const Context& ctx);
  template <class T>
  friend Context WithValue(const Context& parent, T value);
  static Context WithValueImpl(const Context& parent, std::type_index type,
                               std::shared_ptr<const void> value);

  std::shared_ptr<const Node> node_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Cancelled by the returned function or when `deadline` passes (or the
// parent's earlier deadline).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);
// Keeps the parent's values but none of its cancellation or deadline: for
// work that must finish even when the request that started it is gone.
Context WithoutCancel(const Context& parent);

template <class T>
Context WithValue(const Context& parent, T value) {
  return Context::WithValueImpl(parent, typeid(T), std::make_shared<const T>(std::move(value)));
}

}  // namespace tessaly

#endif  // TESSALY_BASE_CONTEXT_H_
