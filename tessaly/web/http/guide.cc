/*
 * Writes the guide's metadata and topic bindings as JSON objects with their members in a fixed
 * order; a member that fails ends the write with its error.
 */
#include "tessaly/web/http/guide.h"

#include "tessaly/base/json_codec.h"

namespace tessaly::web::http {

Status Binding::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "entity", Entity));
  TY_TRY(json::WriteMemberOmitEmpty(out, "form", Form));
  TY_TRY(json::WriteMemberOmitEmpty(out, "field", Field));
  // Tested for presence, not value: a page of 0 is still written.
  if (Page) TY_TRY(json::WriteMember(out, "page", *Page));
  TY_TRY(json::WriteMember(out, "topic", Topic));
  out.EndObject();
  return {};
}

Status Metadata::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "title", Title));
  TY_TRY(json::WriteMemberOmitEmpty(out, "start", Start));
  TY_TRY(json::WriteMemberOmitEmpty(out, "topics", Topics));
  out.EndObject();
  return {};
}

}  // namespace tessaly::web::http
