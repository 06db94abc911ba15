/*
 * Carries a contract's generation plan to and from JSON, fills the contract's draft from it, and
 * inserts the planned jobs once the contract is stored. Template has to run before the contract is
 * saved and write after it: Template puts the final totals into Plan.Header, and write refuses to
 * go on unless the stored contract matches that header. Jobs are written a table at a time, the
 * ORDERS rows first, because their new ids go into the service lines and technician rows. A job's
 * place in Plan.Instances links its header, its id and its entry in Pay.
 */
#include "quillstone/tessalyqs/contracts/generated_jobs.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/editor/contract_buffers.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/buffers.h"
#include "quillstone/tessalyqs/orders/technician_save.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Used where data is malformed, such as a key of two parts or a bad JSON name; conflict is for
// sound data that disagrees with the plan or with the stored rows.
Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

// The most service lines a contract keeps: its ORDERLINES has two digits.
constexpr std::size_t kContractLineLimit = 99;

// Fields of the written contract that the store keeps itself, and so may
// read back otherwise than the plan holds them.
constexpr std::string_view kStoreKept[] = {"NOTE_LINK",  "TECH_LINK",  "ORDERLINES",
                                           "PROC_STAMP", "CHAIN_LINK", "ORDER_LINK"};

// The technician values a contract's row takes from its draft.
constexpr std::string_view kTechnicianValues[] = {"TECH",     "TIME",  "LABOR",  "TECH_PRC",
                                                  "TECH_COM", "BONUS", "TE_TYPE"};

struct contractTables {
  schema::Table Contract, Services, Technicians, Orders, OrderLines;
};

// The tables are copied out because the catalog is local and ends with this call. One missing
// table fails the whole load, so a caller never gets a partly filled set.
Result<contractTables> loadTables() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  contractTables out;
  const std::pair<std::string_view, schema::Table*> wanted[] = {{"CONTRACT", &out.Contract},
                                                                {"CO_LINES", &out.Services},
                                                                {"TE_LINES", &out.Technicians},
                                                                {"ORDERS", &out.Orders},
                                                                {"OR_LINES", &out.OrderLines}};
  for (const auto& [name, table] : wanted) {
    const schema::Table* found = catalog.Table(name);
    if (found == nullptr) return std::unexpected(invalid());
    *table = *found;
  }
  return out;
}

// The draft's lines of `relation`, made when it has none.
std::vector<record::Line>& draftLines(record::Draft& draft, std::string_view relation) {
  // The map, its entry and the list inside may each be absent, and each is made in turn. The
  // reference returned points into the draft, so assigning through it replaces the draft's list.
  if (!draft.Lines) draft.Lines.emplace();
  std::optional<std::vector<record::Line>>& lines = (*draft.Lines)[std::string(relation)];
  if (!lines) lines.emplace();
  return *lines;
}

// `field` of `from` into `to`, when `from` has it.
void copyField(record::ValueMap& to, std::string_view to_field, const record::ValueMap& from,
               std::string_view field) {
  // An absent source field leaves the target as it was, whereas a null that is present is copied
  // over it.
  auto found = from.find(std::string(field));
  if (found != from.end()) to[std::string(to_field)] = found->second;
}

// Merges by name: fields that `with` does not mention keep their values.
void overwrite(std::optional<record::ValueMap>& values, const record::ValueMap& with) {
  if (!values) values.emplace();
  for (const auto& [name, v] : with) (*values)[name] = v;
}

bool isDeleted(const record::Line& line) { return line.Base && line.Base->DeletedAt; }

// Empty text counts as blank too, since nothing other than a space is found in it.
bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// An absent id, a key of several parts and a part that is not an integer all give nullopt; the
// caller decides which error that is.
std::optional<std::int64_t> singleInteger(const std::optional<record::ID>& id) {
  if (!id || id->size() != 1) return std::nullopt;
  Result<std::int64_t> number = id->front().Integer();
  if (!number) return std::nullopt;
  return *number;
}

// The written contract must be the one the plan was made for.
Status checkWrittenContract(const store::contractGeneration& plan, const schema::Table& table,
                            const record::Record& written) {
  // The plan is typed and then turned back into texts, so both sides have gone through legacyTexts
  // and differences of form do not count as differences of content.
  TY_ASSIGN_OR_RETURN(const record::ValueMap typed, registerTyped(plan.Header, table));
  const store::Values planned = legacyTexts(typed);
  const store::Values stored = legacyTexts(written.Values);
  // A new contract is planned without a number and gets one in Template, which leaves Plan.Header
  // as it was. Comparing WORK_ORDER would then refuse every new contract; for a plan that has a
  // number it is compared.
  const bool numbered = !store::Text(plan.Header, "WORK_ORDER").empty();
  for (const auto& [name, text] : planned) {
    if (std::ranges::find(kStoreKept, name) != std::end(kStoreKept)) continue;
    if (name == "WORK_ORDER" && !numbered) continue;
    auto found = stored.find(name);
    // A field missing from the stored record equals a planned null. Stored fields that the plan
    // does not name are not looked at.
    const std::optional<std::string> held = found == stored.end() ? std::nullopt : found->second;
    if (held != text) return std::unexpected(conflict());
  }
  return {};
}

// The header of one generated job, numbered: `held` keeps the numbers of
// the headers made before it, which are not written yet.
Result<record::ValueMap> jobHeader(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                   const contractTables& tables,
                                   const store::contractGeneratedInstance& job,
                                   std::string_view marker, HeldNumbers& held) {
  // The header is typed first because the number is allocated for the COMPANY_ID it holds.
  TY_ASSIGN_OR_RETURN(record::ValueMap header, registerTyped(job.Header, tables.Orders));
  TY_ASSIGN_OR_RETURN(header["PO_NO"], value::NewText(marker));
  TY_ASSIGN_OR_RETURN(const std::string number,
                      allocateOrderDocumentNumber(ctx, writer, "ORDERS", "WORK_ORDER", "ORDER NO",
                                                  canonicalText(header, "COMPANY_ID"), &held));
  TY_ASSIGN_OR_RETURN(header["WORK_ORDER"], value::NewText(number));
  return header;
}

// Adds the service lines and technician rows of the written job `id`,
// whose header is `header`, to `lines` and `technicians`.
Status addJobRows(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                  const contractTables& tables, const store::contractGeneratedInstance& job,
                  const std::vector<store::Values>* pay, const record::ValueMap& header,
                  const record::ID& id, std::vector<record::ValueMap>& lines,
                  std::vector<record::ValueMap>& technicians) {
  // The single part of the key becomes qs_order_id in each row below, so a key of several parts
  // cannot be used.
  if (id.size() != 1) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::int64_t owned, writer.Exec(ctx, "qs.notes.new_order", {id[0]}));
  // The statement must report exactly one for this order; any other count stops the write before
  // its rows are gathered.
  if (owned != 1) return std::unexpected(conflict());

  for (std::size_t pos = 0; pos < job.Services.size(); ++pos) {
    TY_ASSIGN_OR_RETURN(record::ValueMap line, registerTyped(job.Services[pos], tables.OrderLines));
    // A line is tied to its job twice, by the order's number here and by its id below, so the
    // header must already be numbered.
    copyField(line, "LINE_OF", header, "WORK_ORDER");
    copyField(line, "I_DATE", header, "WORK_DATE");
    line["qs_order_id"] = id[0];
    // Positions start at 0 within each job: three services get 0, 1 and 2, and the next job starts
    // at 0 again.
    line["qs_line_position"] = value::NewInteger(static_cast<std::int64_t>(pos));
    lines.push_back(std::move(line));
  }
  // A job without pay gets no technician rows, but its service lines have been added by now.
  if (pay == nullptr) return {};
  for (std::size_t j = 0; j < pay->size(); ++j) {
    TY_ASSIGN_OR_RETURN(record::ValueMap row, registerTyped((*pay)[j], tables.Technicians));
    // The stamp takes its values from the job's header, so it needs the numbered header and a
    // typed row.
    stampOrderTechnician(row, header, tables.Technicians);
    row["qs_order_id"] = id[0];
    row["qs_tech_position"] = value::NewInteger(static_cast<std::int64_t>(j));
    technicians.push_back(std::move(row));
  }
  return {};
}

}  // namespace

Status contractJobs::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Plan", Plan));
  out.Key("Pay");
  out.BeginObject();
  // Member names in ascending text order, as every JSON map is written.
  std::map<std::string, const std::vector<store::Values>*> named;
  // Sorting the names as text puts "10" before "2", unlike the numeric order of Pay. The pointers
  // refer to rows in Pay, which this const method leaves alone.
  for (const auto& [index, rows] : Pay) named.emplace(std::to_string(index), &rows);
  for (const auto& [name, rows] : named) TY_TRY(json::WriteMember(out, name, *rows));
  out.EndObject();
  out.EndObject();
  return {};
}

Result<contractJobs> contractJobs::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  contractJobs jobs;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // When the reader reports no object, the result is an empty contractJobs and not an error.
  if (!present) return jobs;
  TY_TRY(json::ReadMember(tree, "Plan", jobs.Plan));
  std::map<std::string, std::vector<store::Values>> pay;
  TY_TRY(json::ReadMember(tree, "Pay", pay));
  for (auto& [name, rows] : pay) {
    int index = 0;
    const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), index);
    // A name must be exactly what WriteJSON makes. "7x" fails as not fully read, "-1" as negative,
    // and "07" because 7 is written back as "7". Two names can therefore never mean the same
    // index, and the emplace below cannot drop rows.
    if (failed != std::errc() || end != name.data() + name.size() || index < 0 ||
        std::to_string(index) != name) {
      return std::unexpected(invalid());
    }
    jobs.Pay.emplace(index, std::move(rows));
  }
  return jobs;
}

Status contractJobs::Template(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                              record::Draft& draft,
                              const std::vector<editor::OrderTechnicianDraft>& technicians,
                              bool stamp_company) {
  TY_ASSIGN_OR_RETURN(const contractTables tables, loadTables());
  // The final totals go into Plan.Header itself and not just into the draft, because write later
  // compares the stored contract with that header. A total missing from FinalHeader keeps its
  // earlier value.
  for (const char* total : {"BASE_PRICE", "TAX_TOTAL", "OTHER_TAX"}) {
    auto found = Plan.FinalHeader.find(total);
    if (found != Plan.FinalHeader.end()) Plan.Header[total] = found->second;
  }
  TY_ASSIGN_OR_RETURN(record::ValueMap header, registerTyped(Plan.Header, tables.Contract));
  // Only a new contract takes a number; a stored one keeps its own, and no number is used up on an
  // edit.
  if (!draft.Base) {
    TY_ASSIGN_OR_RETURN(
        const std::string number,
        allocateOrderDocumentNumber(ctx, unit.W(), "CONTRACT", "WORK_ORDER", "CONTRACT NO",
                                    canonicalText(header, "COMPANY_ID")));
    TY_ASSIGN_OR_RETURN(header["WORK_ORDER"], value::NewText(number));
  }
  // This must come before the rows are built: both row functions read the header, including the
  // new WORK_ORDER, from the draft's values.
  overwrite(draft.Values, header);
  TY_TRY(contractServiceRows(draft, tables.Services, Plan.FinalServices, stamp_company));
  return contractTechnicianRows(draft, tables.Technicians, technicians);
}

// Pairs the draft's lines with the final services by order alone. With a stored line A, a line B
// marked for removal and a filled new line C, two final services go to A at position 0 and C at
// position 1, while B is kept without a position. The pairing must come out even, or the draft and
// the plan no longer describe the same contract.
Status contractServiceRows(record::Draft& draft, const schema::Table& lines,
                           const std::vector<store::Values>& final_services, bool stamp_company) {
  if (final_services.size() > kContractLineLimit) return std::unexpected(invalid());
  const record::ValueMap header = draft.Values.value_or(record::ValueMap{});
  std::vector<record::Line> saved;
  std::size_t used = 0;
  for (record::Line& line : draftLines(draft, kContractServices)) {
    // Lines already deleted in the store leave the list altogether, unlike those being removed
    // now.
    if (isDeleted(line)) continue;
    // The framework deletes the row; it takes no final service.
    if (line.Remove) {
      saved.push_back(std::move(line));
      continue;
    }
    // A new line that ContractLineBuffer does not take has no service in the plan, so it is
    // dropped without using one up. Stored lines are not put to this test.
    if (!line.Base && !editor::ContractLineBuffer(legacyTexts(line.Values), true)) continue;
    // More lines than services is caught here, before the index runs past the end; fewer is caught
    // after the loop.
    if (used == final_services.size()) return std::unexpected(conflict());
    TY_ASSIGN_OR_RETURN(record::ValueMap values, registerTyped(final_services[used], lines));
    copyField(values, "LINE_OF", header, "WORK_ORDER");
    copyField(values, "I_DATE", header, "WORK_DATE");
    if (stamp_company) copyField(values, "C_ID", header, "COMPANY_ID");
    values["qs_contract_position"] = value::NewInteger(static_cast<std::int64_t>(used));
    // The line keeps any field of its own that the final service does not name.
    overwrite(line.Values, values);
    saved.push_back(std::move(line));
    ++used;
  }
  if (used != final_services.size()) return std::unexpected(conflict());
  draftLines(draft, kContractServices) = std::move(saved);
  return {};
}

Status contractTechnicianRows(record::Draft& draft, const schema::Table& technicians,
                              const std::vector<editor::OrderTechnicianDraft>& drafts) {
  // These pointers refer to elements of `lines`, so that list must stay untouched until the loop
  // over the drafts is done.
  std::map<std::int64_t, const record::Line*> stored;
  std::vector<record::Line>& lines = draftLines(draft, kContractTechnicians);
  for (const record::Line& line : lines) {
    if (!line.Base) continue;
    const std::optional<std::int64_t> number = singleInteger(line.Base->ID);
    if (!number) return std::unexpected(invalid());
    stored.emplace(*number, &line);
  }
  const record::ValueMap header = draft.Values.value_or(record::ValueMap{});
  std::vector<record::Line> saved;
  for (std::size_t p = 0; p < drafts.size(); ++p) {
    const editor::OrderTechnicianDraft& technician = drafts[p];
    record::Line row;
    row.Remove = technician.Deleted;
    row.Values.emplace();
    // An ID of 0 marks a new technician. Any other must be among the draft's stored lines with the
    // same version, so that an edit made from an older state of the row is refused.
    if (technician.ID != 0) {
      auto found = stored.find(technician.ID);
      if (found == stored.end() || found->second->Base->Version != technician.Version) {
        return std::unexpected(conflict());
      }
      row.Base.emplace(*found->second->Base);
      // The row starts from its stored values, and the merge further down replaces only the fields
      // it names.
      row.Values = row.Base->Values.value_or(record::ValueMap{});
      // The over/short row belongs to the register, not to the contract.
      if (trimRight(canonicalText(row.Base->Values, "TIME")) == "O/S") {
        // Kept with its stored values and given no contract position.
        saved.push_back(std::move(row));
        continue;
      }
    }
    if (!technician.Deleted) {
      // A new entry with no technician is an unused row and is dropped. A stored row whose TECH
      // has been blanked goes on and is saved that way.
      if (technician.ID == 0 && blank(store::Text(technician.Values, "TECH"))) continue;
      store::Values taken;
      for (std::string_view field : kTechnicianValues) {
        auto found = technician.Values.find(std::string(field));
        // A value the draft does not have becomes an explicit null, so a stored row loses its old
        // value instead of keeping it through the merge.
        taken[std::string(field)] = found == technician.Values.end() ? std::nullopt : found->second;
      }
      TY_ASSIGN_OR_RETURN(record::ValueMap values, registerTyped(taken, technicians));
      // The contract's technician keeps its type; only generated jobs
      // start without one.
      const value::Value kind = values.at("TE_TYPE");
      // The stamp works on the same map and may set TE_TYPE, which is why the type was copied
      // beforehand and is put back afterwards.
      stampOrderTechnician(values, header, technicians);
      values["TE_TYPE"] = kind;
      // The position is the place among the drafts, so skipped entries leave gaps: with a blank
      // new row in the middle of three, the others get 0 and 2.
      values["qs_contract_position"] = value::NewInteger(static_cast<std::int64_t>(p));
      overwrite(row.Values, values);
    }
    saved.push_back(std::move(row));
  }
  // Replaced only now, since `stored` points into the old list up to this point.
  lines = std::move(saved);
  return {};
}

Result<std::vector<record::ID>> contractJobs::write(const tessaly::Context& ctx,
                                                    tessaly::store::Writer& writer,
                                                    const record::Draft* draft,
                                                    const record::ID& contract) const {
  // A plan without a fingerprint is refused before anything is read or written.
  if (contract.size() != 1 || Plan.Fingerprint.empty()) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const contractTables tables, loadTables());
  TY_ASSIGN_OR_RETURN(const record::Record written, writer.Get(ctx, "CONTRACT", contract));
  // The contract must already be stored, not deleted and numbered, because its number marks every
  // job.
  if (written.DeletedAt || blank(canonicalText(written.Values, "WORK_ORDER")) || draft == nullptr) {
    return std::unexpected(conflict());
  }
  // A draft with no Base is a new contract and has no earlier id to compare. With a Base, its id
  // must be that of the contract just written.
  if (draft->Base && (!draft->Base->ID || draft->Base->ID->size() != 1 ||
                      !draft->Base->ID->front().Equal(contract[0]))) {
    return std::unexpected(conflict());
  }
  TY_TRY(checkWrittenContract(Plan, tables.Contract, written));

  // The number comes from the stored record, as the plan of a new contract has none. Contract 1042
  // marks its jobs "CON#1042" in PO_NO.
  const std::string marker = "CON#" + canonicalText(written.Values, "WORK_ORDER");
  // Every job's header, then every job's lines, then every job's
  // technician rows, each table's rows written together in the jobs'
  // order: what writing one job after another would leave in each table,
  // made durable a table at a time instead of a row at a time.
  HeldNumbers held;
  std::vector<record::ValueMap> headers;
  headers.reserve(Plan.Instances.size());
  for (const store::contractGeneratedInstance& job : Plan.Instances) {
    TY_ASSIGN_OR_RETURN(record::ValueMap header, jobHeader(ctx, writer, tables, job, marker, held));
    headers.push_back(std::move(header));
  }
  // The headers are inserted before any line or technician row is built, since those rows need the
  // ids returned here.
  TY_ASSIGN_OR_RETURN(std::vector<record::ID> jobs,
                      tessaly::store::InsertAll(ctx, writer, "ORDERS", headers));
  // Ids and headers are paired by index below, so a differing count would tie rows to the wrong
  // job or read past the end.
  if (jobs.size() != headers.size()) return std::unexpected(invalid());
  std::vector<record::ValueMap> lines;
  std::vector<record::ValueMap> technicians;
  for (std::size_t i = 0; i < Plan.Instances.size(); ++i) {
    // Pay is keyed by the job's index in Plan.Instances, so reordering the instances without
    // rekeying Pay would give technicians another job's rows. A missing key means no pay rows.
    auto pay = Pay.find(static_cast<int>(i));
    TY_TRY(addJobRows(ctx, writer, tables, Plan.Instances[i],
                      pay == Pay.end() ? nullptr : &pay->second, headers[i], jobs[i], lines,
                      technicians));
  }
  TY_TRY(tessaly::store::InsertAll(ctx, writer, "OR_LINES", lines));
  TY_TRY(tessaly::store::InsertAll(ctx, writer, "TE_LINES", technicians));
  // The ids are in the order of Plan.Instances, so a caller can match them to the plan by index.
  return jobs;
}

}  // namespace quillstone::tessalyqs
