// The request module: the code that answers the driver's requests on the
// worker thread, over the work areas of one xBase session.
//
// TYREAD takes one JSON request (an operation on one work area, named by
// its alias) and gives one JSON reply; protocol.h describes both. Every
// failure inside a request ends it there: the reply's "error" holds the
// module's fixed text ("Work area is closed") or the runtime's description,
// a space and the operation, and the keys set before the failure stay.
//
// The work areas, their record locks and their orders live in the module
// from one request to the next; the memory variables that a request brings
// exist only while it runs.
//
// A Module is used by one thread only: the worker of a Bridge, or a test.
#ifndef TESSALY_STORE_ZARERID_MODULE_H_
#define TESSALY_STORE_ZARERID_MODULE_H_

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/bridge.h"
#include "xbase/env.h"
#include "xbase/expression.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {

class Module : public Handler {
 public:
  // The application's maintenance routine, run for a "maintenance" request
  // with the whole request. It fails a request by returning an error: its
  // message, or for an xBase runtime error the description and operation,
  // becomes the reply's "error".
  using Maintenance = std::function<Status(Module& module, const nlohmann::json& request)>;

  // A module whose expressions call `functions` (and SHOW_PROGRESS, added
  // here) and whose "maintenance" runs `maintenance`, when there is one.
  explicit Module(xbase::Functions functions = xbase::Functions::Standard(),
                  Maintenance maintenance = nullptr, xbase::Env& env = xbase::Env::Default());
  ~Module() override;

  // The dispatcher: the reply text to one request text.
  std::string TYREAD(std::string_view request) override;

  // For the maintenance routine: the session of the work areas, and
  // whether the order `name` of the selected area is the one `description`
  // asks for (it then becomes the controlling order).
  xbase::Session& session() { return session_; }
  Result<bool> MATCHESTAG(std::string_view name, const nlohmann::json& description);

  // The comparison form of an xBase expression: blanks outside quoted
  // literals dropped, everything outside them in upper case, the literals
  // as they are. "left( name , 3 )" and "LEFT(NAME,3)" compare equal.
  static std::string CANONICAL(std::string_view expression);

 private:
  struct fieldEntry;
  struct openArea;
  struct replyOut;
  using fieldList = std::vector<fieldEntry>;

  Status dispatch(const std::string& op, const std::string& alias, nlohmann::json& request,
                  replyOut& reply);
  Status setVariables(const nlohmann::json& request);
  Status openTable(const std::string& alias, const nlohmann::json& request, replyOut& reply);
  Status closeTable(const std::string& alias);
  Status areaOperation(const std::string& op, const std::string& alias, nlohmann::json& request,
                       replyOut& reply);
  Status refresh(openArea& entry, const nlohmann::json& request, replyOut& reply);

  Status METATABLE(const nlohmann::json& request, replyOut& reply);
  Status metaWrite(const std::string& alias, const nlohmann::json& request);
  Status metaRead(const std::string& alias, const nlohmann::json& request, replyOut& reply);
  Result<openArea> BINDAREA(const nlohmann::json& request);
  Status bindTags(openArea& entry, const nlohmann::json& request);
  Result<std::string> TEMPORARYORDER(const nlohmann::json& description);
  Result<std::string> READBATCH(const nlohmann::json& request, const fieldList& fields);
  Result<std::string> READLISTED(const nlohmann::json& listed, const fieldList& fields);
  Result<std::string> READPOSITIONED(const nlohmann::json& request, const fieldList& fields,
                                     std::int64_t at, std::int64_t step);
  // The keys of the request's "tag" within its bounds, counted in the
  // index alone.
  Result<std::int64_t> KEYCOUNT(const nlohmann::json& request);
  Result<fieldList> fieldsAsked(const nlohmann::json& request, const fieldList& fields);
  // A forward read of plain fields in record-number order, from the table
  // a run of records at a time.
  Result<std::optional<std::string>> readForward(const fieldList& fields, std::int64_t at,
                                                 std::int64_t limit);
  // Hands `record` each record after `at`, up to `limit` of them, in
  // record-number order, read a run at a time; false when records went
  // away behind the count (those before were handed on).
  using recordSink = std::function<Status(std::uint32_t recno, std::string_view raw)>;
  Result<bool> forward(std::int64_t at, std::int64_t limit, const recordSink& record);
  Status READTEXTS(const nlohmann::json& request, const fieldList& fields, replyOut& reply);
  // One row of a read's reply.
  Status writeRow(json::Writer& out, const fieldList& fields, std::uint32_t recno, bool deleted,
                  std::string_view raw);
  // The value of one field of the row, quoted, after `text`.
  Status appendValue(std::string& text, const fieldEntry& entry, std::string_view raw);
  Result<std::uint32_t> CHANGERECORD(const nlohmann::json& request, const fieldList& fields);
  // Updates (or, with `append`, appends) each record of the request's
  // "changes" ({"record", "patches"} each, in order) and flushes the table
  // and its indexes once, after the last.
  Result<std::uint32_t> CHANGERECORDS(const nlohmann::json& request, const fieldList& fields,
                                      bool append);
  // Names the bytes that changing the records `numbers` writes to the
  // table's file before any of them is written.
  Status prepareWrites(const std::vector<std::int64_t>& numbers);
  // Appends record `n`, which must be the table's next, and makes it the
  // current one; it stays locked beside the locks already held.
  Status appendRecord(std::int64_t n);
  // Which of the request's "records" carry the deletion mark, in order.
  Status MARKS(const nlohmann::json& request, replyOut& reply);
  // Locks the request's "records" in order, up to the first another
  // process holds ("busy") or that fails; "count" says how many it locked.
  Status LOCKS(const nlohmann::json& request, replyOut& reply);
  Status UNLOCKS(const nlohmann::json& request);
  // Makes record `n` the current one, in record-number order.
  Status goToRecord(std::int64_t n);
  // Puts a raw record back as a whole, so that every tag follows it.
  Status RESTORERECORD(const nlohmann::json& request);
  // Drops the records after the request's "count", keys and all.
  Result<std::uint32_t> TRUNCATETABLE(const nlohmann::json& request);
  Status applyPatches(const nlohmann::json& request, const fieldList& fields);
  Result<bool> TYPUTRECORD(std::string_view raw);
  bool TYFLUSH();

  // The orders of the selected area, by the runtime's names.
  Status ordListAdd(const std::string& path);
  int ordNumber(std::string_view name);
  // An order that does not exist leaves the controlling order as it is.
  void ordSetFocus(std::string_view name);
  std::string ordName();
  std::string ordKey();
  std::string ordFor();
  bool ordIsUnique();
  bool ordDescend();
  int ordCount();
  // The current record's key in the controlling order; nil in
  // record-number order.
  Result<xbase::Value> ordKeyVal();
  // The bytes of a key value as the controlling order holds them.
  Result<std::string> keyBytes(const xbase::Value& key);
  Status ordCreate(const std::string& name, const nlohmann::json& description);
  Status ordDestroy(const std::string& name);
  void ordScope(std::optional<std::string> low, std::optional<std::string> high);
  Result<bool> dbSeek(const xbase::Value& key);

  xbase::WorkArea& current();

  xbase::Session session_;
  Maintenance maintenance_;
  // The open-area table: what "open" bound for each alias.
  std::map<std::string, std::unique_ptr<openArea>> areas_;
  std::string rowText_;  // room for the row writeRow writes
  std::string run_;      // room for the records a forward read reads at once
};

// Adds a function that the expressions of every request may call (the
// application's key functions), to the module of Bridge::Process. Call it
// before the first request.
void RegisterFunction(std::string_view name, xbase::Function function,
                      xbase::FunctionTraits traits = {});

// Sets the maintenance routine of the module of Bridge::Process. Call it
// before the first request; without one, "maintenance" answers "No
// maintenance module linked".
void RegisterMaintenance(Module::Maintenance routine);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_MODULE_H_
