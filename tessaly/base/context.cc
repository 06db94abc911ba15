/*
 * Derives a context by putting one new node in front of the parent's chain, and answers questions
 * about it by walking from the nearest node towards the root. Nodes are shared between contexts
 * and stay as built, apart from two atomic flags, for cancelling and finishing, that only go from
 * false to true. Err and Deadline stop at a node that cuts, while the value lookup walks on past
 * it.
 */
#include "tessaly/base/context.h"

#include <atomic>

namespace tessaly {

// The cancellation of one WithCancel or WithDeadline context. Written once,
// by the first cancel; read by every Err() below it.
struct Context::CancelState {
  std::atomic<bool> canceled{false};
};

// Contexts form a chain from child to parent. Each node adds one thing: a
// cancellation (with an optional deadline), a value, or a cut that hides
// the parent's cancellation and deadline while keeping its values, at once
// or once `finishing` is set.
struct Context::Node {
  std::shared_ptr<const Node> parent;
  // Null unless NewCancelable made the node. The CancelFunc shares this state and not the node, so
  // it can still be called after the context is gone.
  std::shared_ptr<CancelState> cancel;
  std::optional<Clock::time_point> deadline;
  bool cut = false;
  // Null except in a Finishable node. The chain holds its nodes as const, but the flag behind this
  // pointer stays writable, which is what lets FinishFrom set it.
  std::shared_ptr<std::atomic<bool>> finishing;
  bool Cuts() const { return cut || (finishing && finishing->load(std::memory_order_acquire)); }
  std::type_index value_type = typeid(void);
  std::shared_ptr<const void> value;
};

Context Context::Background() { return Context(nullptr); }

Status Context::Err() const {
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->Cuts()) break;
    // Within one node a cancel is reported before a passed deadline, but a nearer node wins over a
    // farther one: an expired child of a cancelled parent gives ErrDeadlineExceeded.
    if (node->cancel && node->cancel->canceled.load(std::memory_order_acquire)) {
      return std::unexpected(Error(ErrCanceled));
    }
    if (node->deadline && Clock::now() >= *node->deadline) {
      return std::unexpected(Error(ErrDeadlineExceeded));
    }
  }
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->Cuts()) break;
    // NewCancelable stores a deadline as given, even one later than the parent's, so the whole
    // chain is compared: 2 h below 1 h gives 1 h.
    if (node->deadline && (!earliest || *node->deadline < *earliest)) earliest = node->deadline;
  }
  return earliest;
}

const void* Context::FindValue(const std::type_index& type) const {
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->value && node->value_type == type) return node->value.get();
  }
  return nullptr;
}

Context Context::WithValueImpl(const Context& parent, std::type_index type,
                               std::shared_ptr<const void> value) {
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  node->value_type = type;
  node->value = std::move(value);
  return Context(std::move(node));
}

std::pair<Context, CancelFunc> Context::NewCancelable(const Context& parent,
                                                      std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<CancelState>();
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  node->cancel = state;
  node->deadline = deadline;
  CancelFunc cancel = [state] { state->canceled.store(true, std::memory_order_release); };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Context::NewCancelable(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  return Context::NewCancelable(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node_;
  node->cut = true;
  return Context(std::move(node));
}

Context Finishable(const Context& parent) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node_;
  node->finishing = std::make_shared<std::atomic<bool>>(false);
  return Context(std::move(node));
}

Status FinishFrom(const Context& ctx) {
  // This must come before the store: once the flag is set, an end above the node no longer shows,
  // and a context that had already ended would come back to life.
  TY_TRY(ctx.Err());
  for (const Context::Node* node = ctx.node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->finishing) {
      node->finishing->store(true, std::memory_order_release);
      break;
    }
  }
  return {};
}

}  // namespace tessaly
