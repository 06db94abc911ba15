// The HTTP interface the web layer is written against: a request as the
// transport read it, a response writer, and the handler that joins them.
// The transport (server.h) and the router (router.h) produce and consume
// these; nothing here knows how bytes reach the network.
//
// A Request and its ResponseWriter belong to the one thread that serves the
// request.
#ifndef TESSALY_WEB_HTTP_HTTP_H_
#define TESSALY_WEB_HTTP_HTTP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace tessaly::web::http {

// A body longer than the cap its reader gave.
inline constexpr ErrorKind ErrBodyTooLarge{"http: request body too large"};

// Header fields in the order they were set; names compare without regard
// to case, values keep their bytes.
class Headers {
 public:
  // The first value of `name`; empty when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  // Adds one more value of `name` (several "Set-Cookie" lines).
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// True when the two header names are the same without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// The content length of a request: a count of bytes, or chunked.
inline constexpr std::int64_t kChunked = -1;

// A request body the transport hands over as it arrives, for a handler
// that takes more than belongs in memory (Handler::StreamedBody).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Reads the body's next bytes into `into`: how many, at least one while
  // any are left and `into` is not empty; 0 at the body's end.
  // ErrBodyTooLarge once the body passes the limit the handler gave, and
  // the transport's error when the client fails to send it in time.
  virtual Result<std::size_t> Read(std::span<char> into) = 0;
};

class Request {
 public:
  Context ctx = Context::Background();
  std::string method{};
  // The request target's path as it was sent, still percent-encoded.
  std::string raw_path{};
  // The request target's query, without the "?".
  std::string raw_query{};
  Headers headers{};
  // 0 without a body, the declared length, or kChunked.
  std::int64_t content_length = 0;
  // The remote end, "host:port" (IPv6 hosts in brackets).
  std::string peer{};
  bool tls = false;
  // The body as the transport read it, within its server-wide limit;
  // empty when the handler takes it as a stream.
  std::string body{};
  // The body still to be read, when the handler asked for it as a stream;
  // owned by the transport and usable while the handler runs. Null
  // otherwise.
  BodyStream* body_stream = nullptr;

  // The first value of the query parameter, percent-decoded with "+" read
  // as a blank; empty when absent or undecodable.
  std::string Query(std::string_view name) const;
  // The value of the first cookie of that name; none when there is none.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The request body when it has at most `cap` bytes; ErrBodyTooLarge
  // otherwise, so that a handler treats it as undecodable.
  Result<std::string_view> Body(std::size_t cap) const;

  // What the router matched: the decoded value of a `{name}` segment of the
  // pattern (empty when the pattern has none of that name) and the pattern
  // itself ("POST /api/entry/{draft}").
  std::string PathValue(std::string_view name) const;
  const std::string& Pattern() const { return pattern_; }
  void SetMatch(std::string pattern, std::map<std::string, std::string, std::less<>> values);

 private:
  std::string pattern_{};
  std::map<std::string, std::string, std::less<>> path_values_{};
};

// Writes one response. Header changes count until the first Write or
// Flush; the status defaults to 200. Without a Flush the whole body goes
// out with its length once the handler returns; a Flush sends what was
// written so far at once and switches the response to chunked encoding.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sets the status; only the first call counts, and none after the first
  // Write or Flush.
  virtual void WriteHeader(int status) = 0;
  virtual Status Write(std::string_view bytes) = 0;
  // Whether Flush sends at once (false for a writer that only collects).
  virtual bool CanFlush() const = 0;
  virtual Status Flush() = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, Request& r) const = 0;
  // The largest body this handler takes as a stream for a request of that
  // method and (still encoded) path, asked by the transport once the
  // header is read: the transport then leaves the body unread, refuses a
  // longer one, and hands the rest to the handler in Request::body_stream.
  // None (the default): the body is read into Request::body within the
  // server-wide limit. A body the handler leaves unread ends the
  // connection after the answer.
  virtual std::optional<std::uint64_t> StreamedBody(std::string_view method,
                                                    std::string_view path) const {
    (void)method;
    (void)path;
    return std::nullopt;
  }
};

// Percent-decodes `text`; none for a "%" not followed by two hex digits.
// With `plus_as_space` a "+" reads as a blank (query values).
std::optional<std::string> Unescape(std::string_view text, bool plus_as_space);

// Answers `status` with `text` and a line feed as plain text, with
// "X-Content-Type-Options: nosniff".
void PlainError(ResponseWriter& w, int status, std::string_view text);

// Why a body over its route's cap of `cap` bytes (ErrBodyTooLarge from
// Request::Body(cap)) is refused, answered with 413 by every route.
std::string TooLargeBody(std::size_t cap);

// A writer that collects the response in memory, for tests of handlers.
class Recorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view bytes) override;
  bool CanFlush() const override { return false; }
  Status Flush() override;

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  // The header as it stood when the response began.
  const Headers& sent() const { return started_ ? sent_ : header_; }

 private:
  void Start();

  Headers header_;
  Headers sent_;
  bool started_ = false;
  int status_ = 200;
  bool status_set_ = false;
  std::string body_;
};

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_HTTP_H_
