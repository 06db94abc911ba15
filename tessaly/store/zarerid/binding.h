// The driver's configuration and the binding of dictionary entities to the
// legacy DBF/CDX tables of a workspace folder.
//
// The application fills one Driver with the physical description of its
// tables (which DBF file, which CDX tag serves which search key, which
// fields are computed by the table layer) and hands it to the framework.
// When the database opens, bindTable turns each entity into a binding: the
// absolute DBF and CDX paths, the physical columns in field order, every
// tag the table is opened with, the order that serves each search key and
// the key codec. Every other part of the driver works from bindings; a
// binding is never changed after it is made, so any number of threads may
// read it.
#ifndef TESSALY_STORE_ZARERID_BINDING_H_
#define TESSALY_STORE_ZARERID_BINDING_H_

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/statements.h"

namespace tessaly::store::zarerid {

// One CDX tag as the driver expects it. The request module reads the
// expression, the filter and the flag; Normalizer and Prefix are the
// driver's own. Two Index values are equal only when all six fields are.
struct Index {
  // The tag name; stored in upper case in a binding when it comes from
  // Table::Indexes or Table::Native.
  std::string Tag{};
  // The xBase key expression.
  std::string Expression{};
  // The xBase FOR condition; empty for none.
  std::string Filter{};
  bool Unique = false;
  // The key normalizer whose output the tag's key holds; empty for none.
  std::string Normalizer{};
  // The leading part of the key expression that key scopes may bound;
  // empty means the whole expression.
  std::string Prefix{};

  friend bool operator==(const Index&, const Index&) = default;
};

// The physical description of one entity's table.
struct Table {
  // The DBF file's base name without extension, in the workspace folder;
  // empty means the entity's table name.
  std::string File{};
  // The CDX tag that serves each declared search key, by key name.
  std::map<std::string, Index> Indexes{};
  // Computed columns: field name to the xBase expression that the request
  // module evaluates instead of reading a column (for example "RECNO()").
  std::map<std::string, std::string> Expressions{};
  // Further CDX orders that only native statements use, by order name.
  std::map<std::string, Index> Native{};
};

// One linked-record chain kept in DBF pointer fields: the head field of a
// parent holds the record number of its first child, the next field of each
// child that of the following one. Every member names a field, a relation
// or a search key.
struct Chain {
  std::string Count{};           // parent field counting the linked children; may be empty
  std::string Relation{};        // the one-to-many relation from parent to child
  std::string Head{};            // parent field: the first child's record number
  std::string Next{};            // child field: the following child's record number
  std::string ParentIdentity{};  // parent field: the identity text
  std::string ChildIdentity{};   // child field: the identity text each child repeats
  std::string Key{};             // the child's search key that the chain serves
  std::string Position{};        // child field showing the 0-based position; no column
};

// A chain bound to its relation.
struct linkSpec : Chain {
  std::string parent{};     // the relation's source entity
  std::string child{};      // the relation's target entity
  std::string owner{};      // the child field showing the owner; no column holds it
  std::string parentKey{};  // the relation's source field
  bool shared = false;      // parentKey is not the parent entity's key field
};

// One entity bound to its table.
struct binding {
  explicit binding(keycodec::Model model) : codec(std::move(model)) {}

  // A copy of the entity.
  dict::Entity entity{};
  // The absolute path of the DBF file: the folder, the file name, ".DBF".
  std::string dbf{};
  // The same path with ".CDX" in place of ".DBF"; empty when the table is
  // opened without an index file.
  std::string cdx{};
  // The physical and derived columns, in field declaration order.
  std::vector<column> columns{};
  // The fields behind columns, one for one.
  std::vector<dict::Field> projected{};
  // Every tag the table is opened with, by tag name.
  std::map<std::string, Index> tags{};
  // The variables sent with every request.
  std::map<std::string, std::vector<std::string>> variables{};
  // Missing or unusable tags may be replaced by temporary orders.
  bool temporary = false;
  // The tag that serves each search key; the empty tag is record-number
  // order. The record-order key has the empty name.
  std::map<std::string, std::string> orders{};
  // The native orders by name; "by_recno" is record-number order.
  std::map<std::string, std::string> native{};
  // The derived key columns of the entity's search keys.
  keycodec::Model codec;
  // Computed columns: field name to xBase expression.
  std::map<std::string, std::string> expressions{};
  // Every bound field: the physical ones, the key field, the computed ones
  // and the chains' link fields.
  std::map<std::string, dict::Field> fields{};

  // Whether a search key's tie breaker is the record-number tie: a
  // computed column whose expression is "RECNO()" in any letter case,
  // followed by the entity's key field.
  bool recnoTie(std::span<const std::string> tie_breaker) const;
};

// Whether `text` is an xBase name of 1 to 10 characters: a letter or
// underscore, then letters, digits and underscores. Aliases, field names
// and file names of the workspace are such names.
bool isIdentifier(std::string_view text);

// The storage driver of the legacy DBF/CDX tables, "zarerid". A plain value:
// a copy shares nothing that either copy changes.
class Driver : public store::Driver,
               public store::NormalizedDriver,
               public store::StatementSupporter {
 public:
  std::string Name() const override { return "zarerid"; }

  // Opens the database of the workspace folder that `config` names
  // ("access" and "dir", nothing else) for `dictionary` and its declared
  // `statements` (database.h).
  Result<std::unique_ptr<store::DB>> Open(const Context& ctx, const store::Config& config,
                                          const dict::Dictionary& dictionary,
                                          std::span<const store::Statement> statements) override;

  // A copy of the driver with its own copy of `normalizers`, handed to the
  // key codec of every entity. The driver itself is unchanged.
  std::unique_ptr<store::Driver> WithKeyNormalizers(
      std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers) const override;

  // Whether a native function answers `statement`: in Statements.Writes
  // when it writes, else in Statements.Reads.
  bool SupportsStatement(const store::Statement& statement) const override;

  // Binds `entity` to its table in the workspace `folder`. `links` are the
  // chains of the database. Fails with ErrSchema for a structural misfit
  // (names, identifiers, duplicate fields or tags, link fields, the key
  // field's shape, blank expressions), with ErrUnsupported for a search key
  // that no CDX tag can serve as declared and for a table or index path
  // that is not a regular file; errors of the key codec, of the field codec
  // and of the file system come unchanged. A missing index file binds the
  // table without one when TemporaryOrders is set.
  Result<binding> bindTable(const std::string& folder, const dict::Entity& entity,
                            std::span<const linkSpec> links) const;

  // The native statement functions, by statement name.
  zarerid::Statements Statements{};
  // The physical binding of each entity by entity name; an entity without
  // an entry is bound as if its Table were empty.
  std::map<std::string, Table> Tables{};
  // The linked-record chains kept in DBF pointer fields.
  std::vector<Chain> Chains{};
  // The start value of each sequence, by name.
  std::map<std::string, std::int64_t> Sequences{};
  // Memory variables sent with every request of every table, by xBase name.
  std::map<std::string, std::vector<std::string>> Variables{};
  // Tables open with temporary orders allowed: a tag that the CDX file lacks
  // or that fails its checks is built as a temporary order instead of
  // failing the open.
  bool TemporaryOrders = false;
  // Begin waits for the active snapshot to end instead of refusing.
  bool QueueRequests = false;
  // Further files of the workspace folder that backups carry, by bare name.
  std::vector<std::string> BackupFiles{};
  // The days a completed operation record is kept (operation_days): longer
  // than any signed-in session lasts, since replays come from the session
  // that made the request. At least 1.
  int OperationDays = 90;

 private:
  std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers_;
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_BINDING_H_
