/*
 * Makes an entity searchable by the order search keys. For each key it adds a stored text column
 * with the computed search value, a search key over that column and a search GET, and collects the
 * SQL that creates and fills the columns. Triggers then keep the columns in step with the fields
 * they are computed from. The indexes are derived from the finished entity, so they come last, and
 * the whole SQL is returned as one migration.
 */
#include "quillstone/tessalyqs/orders/order_search.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "tessaly/store/keycodec/keycodec.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
using tessaly::Errorf;
using tessaly::Result;

constexpr std::string_view kSeekPrefix = "qs_seek_";
constexpr std::string_view kFirstNameSeek = "qs_seek_first";

// The fields a change of which changes a seek column.
constexpr std::string_view kSeekSources =
    "WORK_ORDER,INVOICE_NO,PO_NO,COMPANY,PHONE,L_NAME,F_NAME,STREET,BILL_TO";

// The keys whose ties are broken by the work date, newest first on the
// Orders file and oldest first on the Contract file.
bool datedKey(std::string_view field) {
  return field == "WORK_ORDER" || field == "COMPANY" || field == "PHONE" || field == "L_NAME" ||
         field == "BILL_TO";
}

// The keys a search GET's Help list may be ordered in, on the Orders file.
std::vector<std::string> orderHelpKeys(std::string_view field) {
  // The list for COMPANY and the one for PHONE are the same, company first. Otherwise the field's
  // own key leads: WORK_ORDER gives by_WORK_ORDER, then by_PHONE.
  const std::string own = "by_" + std::string(field);
  if (field == "PO_NO") return {own, "by_WORK_ORDER"};
  if (field == "BILL_TO") return {own, "by_COMPANY"};
  if (field == "COMPANY" || field == "PHONE") return {"by_COMPANY", "by_PHONE"};
  return {own, "by_PHONE"};
}

// A field that the table lacks has width 0 instead of raising an error.
int widthOf(const schema::Table& table, std::string_view field) {
  const schema::Field* f = table.Field(field);
  return f == nullptr ? 0 : static_cast<int>(f->Width);
}

dict::Field seekField(std::string name, int width, std::string label) {
  return {.name = name,
          .column = name,
          .label = std::move(label),
          .type = tessaly::value::Text,
          .width = width,
          .blank = "empty"};
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<store::OrderSearchKey> jobSearchKeys(const schema::Table& table) {
  // A copy of the shared key list, since the widths differ with the table.
  std::vector<store::OrderSearchKey> keys(store::orderSearchKeys.begin(),
                                          store::orderSearchKeys.end());
  for (store::OrderSearchKey& key : keys) key.Width = widthOf(table, key.Field);
  return keys;
}

Result<std::string> jobKeyIndexes(const schema::Table& table, const dict::Entity& entity) {
  dict::Dictionary one;
  one.entities.push_back(entity);
  TY_ASSIGN_OR_RETURN(const tessaly::store::keycodec::Model model,
                      tessaly::store::keycodec::Bind(one, {}));
  return conversion::conversionSearchIndexes(table, entity, model, false);
}

// The assignments must not be empty, since they form the SET list. The same UPDATE text serves
// twice: without a condition it fills the rows already there, and with "WHERE id=NEW.id" it is the
// body of both triggers.
std::string seekColumnsSQL(std::string_view table, const std::vector<std::string>& columns,
                           const std::vector<std::string>& assignments, std::string_view trigger,
                           std::string_view sources, std::string_view indexes) {
  std::string update = "UPDATE " + std::string(table) + " SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) update += ',';
    update += assignments[i];
  }
  std::string sql;
  for (const std::string& column : columns) {
    sql += fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT;\n", table, column);
  }
  sql += update + ";\n";
  // The update trigger fires only for the source fields. The seek columns must not be among them,
  // so that the trigger's own UPDATE doesn't set it off again.
  for (const auto& [word, event] : {std::pair<std::string, std::string>{"insert", "INSERT"},
                                    {"update", "UPDATE OF " + std::string(sources)}}) {
    sql += fmt::format("CREATE TRIGGER qs_{}_seek_{} AFTER {} ON {} BEGIN {} WHERE id=NEW.id; END;\n",
                       trigger, word, event, table, update);
  }
  sql += indexes;
  return sql;
}

// Changes the entity in place, and changes made before an error remain. The title goes in lower
// case into unquoted trigger names, so it has to be a single word: "Orders" gives
// qs_orders_seek_insert.
Result<tessaly::store::Migration> declareJobSearch(dict::Entity& entity, std::int64_t version,
                                                   std::string_view title) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  const schema::Table* table = catalog.Table(entity.name);
  if (table == nullptr) return std::unexpected(Errorf("missing {}", entity.name));
  const bool contract = entity.name == "CONTRACT";

  entity.exposure = "read";
  entity.list = {"WORK_ORDER", "INVOICE_NO", "COMPANY", "L_NAME", "F_NAME",
                 "PHONE",      "WORK_DATE",  "STREET",  "BILL_TO"};

  std::vector<std::string> columns;
  std::vector<std::string> assignments;  // column=expression
  const std::vector<store::OrderIndexExpression> expressions =
      store::OrderIndexExpressions(*table, "");
  for (const store::OrderIndexExpression& expression : expressions) {
    const store::OrderSearchKey& key = expression.Key;
    const std::string name = "by_" + key.Field;
    const std::string seek = std::string(kSeekPrefix) + key.Field;
    dict::SearchGET get{.key = name,
                        .title = key.Title,
                        .picture = "@K!",
                        .entry = dict::EntryBinding{.when = std::string(kOrderSearchHandler),
                                                    .valid = std::string(kOrderSearchHandler)}};
    if (!contract) get.help_keys = orderHelpKeys(key.Field);
    entity.get_keys.push_back(std::move(get));

    entity.fields.push_back(seekField(seek, static_cast<int>(key.Width), key.Title));
    columns.push_back(seek);
    // rtrim drops the padding, so "ACME  " and "ACME" get the same search value.
    assignments.push_back(seek + "=rtrim(" + expression.Primary + ")");
    dict::SearchKey search{.name = name,
                           .parts = {{.field = seek}},
                           .nulls = "last",
                           .tie_breaker = {std::string(conversion::TieField), "id"},
                           .indexed = true};
    // A last name is searched together with the first name, which needs a second column. Its part
    // is added before the work date, so the key runs last name, first name, date.
    if (key.Field == "L_NAME") {
      entity.fields.push_back(
          seekField(std::string(kFirstNameSeek), widthOf(*table, "F_NAME"), ""));
      columns.emplace_back(kFirstNameSeek);
      assignments.push_back(std::string(kFirstNameSeek) + "=rtrim(" + expression.Secondary + ")");
      search.parts.push_back({.field = std::string(kFirstNameSeek)});
    }
    // On CONTRACT the date runs upward and records without a value come first; elsewhere it runs
    // downward with them last. Keys without a date go straight to the tie breaker.
    if (datedKey(key.Field)) {
      search.parts.push_back({.field = "WORK_DATE", .descending = !contract});
      if (contract) search.nulls = "first";
    }
    entity.search_keys.push_back(std::move(search));
  }

  // Has to follow the loop, because the indexes are made from the fields and search keys added
  // there.
  TY_ASSIGN_OR_RETURN(const std::string indexes, jobKeyIndexes(*table, entity));
  // kSeekSources must name every field that the expressions read; one left out would leave its
  // seek column stale after an update. WORK_DATE isn't needed there, as the keys use that field
  // directly.
  std::string sql =
      seekColumnsSQL(entity.table, columns, assignments, lowered(title), kSeekSources, indexes);
  return tessaly::store::Migration{.Version = version,
                                   .Name = "QS " + std::string(title) + " Search keys",
                                   .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
}

}  // namespace quillstone::tessalyqs
