// Errors as values.
//
// An ErrorKind is a sentinel: a fixed text with an identity, declared once
// at namespace scope (`inline constexpr ErrorKind ErrInvalid{"value: invalid
// input"};`). An Error is a message together with everything it matches:
// the kinds and errors it wraps, the errors it joins and an optional typed
// payload. Callers recognise a failure with Is and read a payload with As,
// however deeply the failure was wrapped on its way up.
//
// Error is immutable and cheap to copy (one shared pointer); it may be
// passed between threads freely.
#ifndef TESSALY_BASE_ERROR_H_
#define TESSALY_BASE_ERROR_H_

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace tessaly {

// A sentinel error: identity by address, so two kinds with the same text
// are still different kinds. Declare kinds `inline constexpr` in headers.
class ErrorKind {
 public:
  constexpr explicit ErrorKind(std::string_view text) : text_(text) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Error {
 public:
  // The error that is exactly `kind`: its message is the kind's text.
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor)

  // A plain error with a message and nothing to match but itself.
  static Error New(std::string message);

  const std::string& message() const { return rep_->message; }

  // True when this error is `kind`, or wraps or joins an error that is.
  bool Is(const ErrorKind& kind) const;
  // True when this error is `target` itself (the same error value, not an
  // equal message), or wraps or joins it.
  bool Is(const Error& target) const;

  // The first payload of type T found in this error or what it wraps and
  // joins, depth first; null when there is none.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(typeid(T)));
  }

  // A copy of this error that also carries `payload`.
  template <class T>
  Error WithPayload(T payload) const {
    return WithPayloadImpl(typeid(T), std::make_shared<const T>(std::move(payload)));
  }

  // A new error with `message` that wraps this one (keeps Is and As).
  Error Wrap(std::string message) const;

 private:
  struct Rep {
    std::string message;
    const ErrorKind* kind = nullptr;  // set when the error is a kind itself
    std::vector<const ErrorKind*> kinds;
    std::vector<Error> wrapped;
    std::type_index payload_type = typeid(void);
    std::shared_ptr<const void> payload;
  };

  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  const void* FindPayload(const std::type_index& type) const;
  Error WithPayloadImpl(std::type_index type, std::shared_ptr<const void> payload) const;

  template <class... Args>
  friend Error Errorf(fmt::format_string<Args...> format, Args&&... args);
  friend std::expected<void, Error> Join(std::vector<Error> errors);

  static Error Make(std::string message, std::vector<const ErrorKind*> kinds,
                    std::vector<Error> wrapped);

  std::shared_ptr<const Rep> rep_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An error whose message is payload.Error() and whose payload is `payload`,
// for error types that carry data (a version conflict, a list of problems).
template <class T>
requires requires(const T& t) {
  { t.Error() } -> std::convertible_to<std::string>;
}
Error MakeError(T payload) {
  std::string message = payload.Error();
  return Error::New(std::move(message)).WithPayload(std::move(payload));
}

}  // namespace tessaly

template <>
struct fmt::formatter<tessaly::ErrorKind> : fmt::formatter<std::string_view> {
  auto format(const tessaly::ErrorKind& kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kind.text(), ctx);
  }
};

template <>
struct fmt::formatter<tessaly::Error> : fmt::formatter<std::string_view> {
  auto format(const tessaly::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};

namespace tessaly {

namespace error_internal {

template <class T>
void Collect(std::vector<const ErrorKind*>& kinds, std::vector<Error>& wrapped, const T& arg) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Plain, ErrorKind>) {
    kinds.push_back(&arg);
  } else if constexpr (std::is_same_v<Plain, Error>) {
    wrapped.push_back(arg);
  }
}

}  // namespace error_internal

// Formats a message with fmt. Every ErrorKind or Error argument is printed
// (as its text) and also wrapped, so the result matches each of them:
// Errorf("{}: text contains NUL", ErrInvalid).Is(ErrInvalid) is true.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<const ErrorKind*> kinds;
  std::vector<Error> wrapped;
  (error_internal::Collect(kinds, wrapped, args), ...);
  std::string message = fmt::format(format, std::forward<Args>(args)...);
  return Error::Make(std::move(message), std::move(kinds), std::move(wrapped));
}

// Joins errors into one: the messages one a line, in order, and the joined
// error matches every member. Success when `errors` is empty, so that a
// validator can collect its problems and `return Join(std::move(problems));`.
Status Join(std::vector<Error> errors);

}  // namespace tessaly

#define TY_CONCAT_INNER_(a, b) a##b
#define TY_CONCAT_(a, b) TY_CONCAT_INNER_(a, b)

// Returns the error of a failed Result or Status from the calling function.
#define TY_TRY(expr)                                             \
  do {                                                           \
    auto&& ty_try_result_ = (expr);                              \
    if (!ty_try_result_) {                                       \
      return std::unexpected(std::move(ty_try_result_).error()); \
    }                                                            \
  } while (false)

// Evaluates a Result; on failure returns its error from the calling
// function, on success assigns (or declares) `lhs` with the value:
// TY_ASSIGN_OR_RETURN(auto units, ParseUnits(text));
#define TY_ASSIGN_OR_RETURN(lhs, expr) \
  TY_ASSIGN_OR_RETURN_IMPL_(TY_CONCAT_(ty_result_, __COUNTER__), lhs, expr)
#define TY_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)   \
  auto tmp = (expr);                                \
  if (!tmp) {                                       \
    return std::unexpected(std::move(tmp).error()); \
  }                                                 \
  lhs = std::move(tmp).value()

#endif  // TESSALY_BASE_ERROR_H_
