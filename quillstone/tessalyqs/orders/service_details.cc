/*
 * Turns the pricing memory of a service line into JSON bytes in the line's working memory and
 * back. Writing goes through putServiceDetails without a check of the basis, while reading decodes
 * the bytes and then checks it, so an invalid basis shows up on the next read. SeedServiceDetails
 * is the entry for a line's first memory: it adds the check and the current field texts before
 * storing.
 */
#include "quillstone/tessalyqs/orders/service_details.h"

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "quillstone/tessalyqs/reference/stored_record.h"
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
  // A tree that holds no object gives an empty memory, without an error.
  if (!present) return out;
  TY_TRY(tessaly::json::ReadMember(tree, "Basis", out.Basis));
  TY_TRY(tessaly::json::ReadMember(tree, "Last", out.Last));
  return out;
}

tessaly::Result<serviceDetailsMemory> readServiceDetails(
    const std::optional<tessaly::record::ValueMap>& working) {
  tessaly::value::Value held;
  if (working) {
    auto found = working->find(std::string(kServiceDetailsMemory));
    if (found != working->end()) held = found->second;
  }
  // With no entry, `held` is still a null value, and it is this call that turns the absence into
  // an error.
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, held.Bytes());
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree,
                      tessaly::json::Parse(std::string_view(
                          reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  TY_ASSIGN_OR_RETURN(serviceDetailsMemory memory, serviceDetailsMemory::ReadJSON(tree));
  TY_TRY(orders::Check(memory.Basis));
  return memory;
}

std::map<std::string, std::string> serviceDetailLast(
    const std::optional<tessaly::record::ValueMap>& values) {
  std::map<std::string, std::string> out;
  for (std::string_view field : kServiceDetailTexts) {
    out.emplace(field, canonicalText(values, field));
  }
  return out;
}

tessaly::Status putServiceDetails(tessaly::record::Draft& line,
                                  const serviceDetailsMemory& memory) {
  TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(memory));
  tessaly::record::SetWorking(
      line, std::string(kServiceDetailsMemory),
      tessaly::value::NewBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return {};
}

tessaly::Status SeedServiceDetails(tessaly::record::Draft& line, const orders::Basis& basis) {
  // The check comes first, so an invalid basis is refused even when the line already has a memory.
  // That memory is kept without being decoded.
  TY_TRY(orders::Check(basis));
  if (line.Working && line.Working->contains(std::string(kServiceDetailsMemory))) return {};
  return putServiceDetails(line, {.Basis = basis, .Last = serviceDetailLast(line.Values)});
}

}  // namespace quillstone::tessalyqs
