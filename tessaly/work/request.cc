/*
 * Reduces a request to one JSON text and its SHA-256, so that a retry can be told from a different
 * request under the same identity, and checks the names that applications give their commands. The
 * two jobs share no state.
 */
#include "tessaly/work/request.h"

#include <fmt/format.h>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace tessaly::work {
namespace {

using json::WriteMember;

// The names and order of these members are part of the hash, so changing either makes the retry of
// a stored operation look like another request.
Status writeFingerprinted(json::Writer& out, const Request& request,
                          const value::Value& business_date) {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Command", request.Op.Command));
  TY_TRY(WriteMember(out, "Entity", request.Entity));
  TY_TRY(WriteMember(out, "Record", request.Record));
  TY_TRY(WriteMember(out, "Args", request.Args));
  TY_TRY(WriteMember(out, "Revision", request.Revision));
  // A request made without a business date (the zero value, as a session
  // holding only a principal gives it) still has a fingerprint of its own.
  if (business_date.Kind().Valid()) {
    TY_TRY(WriteMember(out, "BusinessDate", business_date));
  } else {
    out.Key("BusinessDate");
    out.Null();
  }
  TY_TRY(json::WriteMemberOmitEmpty(out, "Lines", request.Lines));
  out.EndObject();
  return {};
}

}  // namespace

std::string RequestFingerprint(const Request& request, const value::Value& business_date) {
  json::Writer out;
  // A failure can leave half a text in the writer, so that text is dropped, not hashed.
  if (!writeFingerprinted(out, request, business_date)) return Sha256Hex("");
  return Sha256Hex(out.text());
}

Status ValidateCommandName(std::string_view name) {
  if (name.empty()) return std::unexpected(Error::New("command name required"));
  if (name.starts_with("tessaly.report.")) {
    return std::unexpected(Error::New(fmt::format("{} is reserved for report runs", name)));
  }
  if (name.starts_with("tessaly.save.")) {
    return std::unexpected(Error::New(fmt::format("{} is reserved for durable Save", name)));
  }
  return {};
}

}  // namespace tessaly::work
