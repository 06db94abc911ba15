/*
 * Builds each error as a shared record that is not changed afterwards, and searches it as a tree
 * whose branches are the wrapped errors. Is and FindPayload look at the record itself first and
 * then go down each branch in order, stopping at the first match.
 */
#include "tessaly/base/error.h"

namespace tessaly {

Error::Error(const ErrorKind& kind) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::string(kind.text());
  rep->kind = &kind;
  rep_ = std::move(rep);
}

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  return Error(std::move(rep));
}

Error Error::Make(std::string message, std::vector<const ErrorKind*> kinds,
                  std::vector<Error> wrapped) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->kinds = std::move(kinds);
  rep->wrapped = std::move(wrapped);
  return Error(std::move(rep));
}

bool Error::Is(const ErrorKind& kind) const {
  if (rep_->kind == &kind) return true;
  for (const ErrorKind* k : rep_->kinds) {
    if (k == &kind) return true;
  }
  for (const Error& inner : rep_->wrapped) {
    if (inner.Is(kind)) return true;
  }
  return false;
}

bool Error::Is(const Error& target) const {
  if (rep_ == target.rep_) return true;
  // Each conversion from a kind makes a new record, so two errors made from ErrInvalid share no
  // pointer; the kind's address matches them instead.
  if (target.rep_->kind != nullptr && Is(*target.rep_->kind)) return true;
  for (const Error& inner : rep_->wrapped) {
    if (inner.Is(target)) return true;
  }
  return false;
}

const void* Error::FindPayload(const std::type_index& type) const {
  if (rep_->payload && rep_->payload_type == type) return rep_->payload.get();
  for (const Error& inner : rep_->wrapped) {
    if (const void* found = inner.FindPayload(type)) return found;
  }
  return nullptr;
}

Error Error::WithPayloadImpl(std::type_index type, std::shared_ptr<const void> payload) const {
  // Other errors may share this record, so a copy takes the payload, replacing one already there.
  // The copy keeps the kinds and wrapped errors but is a different error value from the original.
  auto rep = std::make_shared<Rep>(*rep_);
  rep->payload_type = type;
  rep->payload = std::move(payload);
  return Error(std::move(rep));
}

Error Error::Wrap(std::string message) const { return Make(std::move(message), {}, {*this}); }

Status Join(std::vector<Error> errors) {
  if (errors.empty()) return {};
  std::string message;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) message += '\n';
    message += errors[i].message();
  }
  return std::unexpected(Error::Make(std::move(message), {}, std::move(errors)));
}

}  // namespace tessaly
