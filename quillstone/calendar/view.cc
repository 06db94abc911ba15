#include "quillstone/calendar/view.h"

#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {

tessaly::Status View::Check() const {
  auto refuse = [](std::string_view message) -> tessaly::Status {
    return std::unexpected(tessaly::Error::New(std::string(message)));
  };
  if (Days < 1 || Days > 30) return refuse("Days has to be between 1 and 30");
  if (Start < 0 || Start > 24) return refuse("Start has to be between 0 and 24");
  if (Hours < 0 || Hours > 24) return refuse("Hours has to be between 0 and 24");
  if (Version < 0) return refuse("invalid calendar display version");
  return {};
}

tessaly::Status View::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "days", Days));
  TY_TRY(tessaly::json::WriteMember(out, "start", Start));
  TY_TRY(tessaly::json::WriteMember(out, "hours", Hours));
  TY_TRY(tessaly::json::WriteMember(out, "version", Version));
  TY_TRY(tessaly::json::WriteMember(out, "source", Source));
  TY_TRY(tessaly::json::WriteMemberOmitEmpty(out, "issue", Issue));
  out.EndObject();
  return {};
}

tessaly::Result<View> View::ReadJSON(const nlohmann::json& tree) {
  View view;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "view"));
  if (!present) return view;
  TY_TRY(tessaly::json::ReadMember(tree, "days", view.Days));
  TY_TRY(tessaly::json::ReadMember(tree, "start", view.Start));
  TY_TRY(tessaly::json::ReadMember(tree, "hours", view.Hours));
  TY_TRY(tessaly::json::ReadMember(tree, "version", view.Version));
  TY_TRY(tessaly::json::ReadMember(tree, "source", view.Source));
  TY_TRY(tessaly::json::ReadMember(tree, "issue", view.Issue));
  return view;
}

}  // namespace quillstone::calendar
