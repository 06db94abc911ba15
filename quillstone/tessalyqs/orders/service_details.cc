#include "quillstone/tessalyqs/orders/service_details.h"

#include <nlohmann/json.hpp>
#include <span>

#include "quillstone/tessalyqs/orders/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

tessaly::Status serviceDetailsMemory::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Basis", Basis));
  TY_TRY(tessaly::json::WriteMember(out, "Last", Last));
  out.EndObject();
  return {};
}

tessaly::Result<serviceDetailsMemory> serviceDetailsMemory::ReadJSON(const nlohmann::json& tree,
                                                                     std::string_view where) {
  serviceDetailsMemory out;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(tessaly::json::ReadMember(tree, "Basis", out.Basis));
  TY_TRY(tessaly::json::ReadMember(tree, "Last", out.Last));
  return out;
}

tessaly::Status putServiceDetails(tessaly::record::Draft& line, const serviceDetailsMemory& memory) {
  TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(memory));
  tessaly::record::SetWorking(
      line, std::string(kServiceDetailsMemory),
      tessaly::value::NewBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return {};
}

tessaly::Status SeedServiceDetails(tessaly::record::Draft& line, const orders::Basis& basis) {
  TY_TRY(orders::Check(basis));
  if (line.Working && line.Working->contains(std::string(kServiceDetailsMemory))) return {};
  serviceDetailsMemory memory{.Basis = basis};
  for (std::string_view field : {"ROOM_LEN", "ROOM_WID", "QUANTITY", "PRICE", "I_TIME", "I_TAX"}) {
    memory.Last.emplace(field, canonicalText(line.Values, field));
  }
  return putServiceDetails(line, memory);
}

}  // namespace quillstone::tessalyqs
