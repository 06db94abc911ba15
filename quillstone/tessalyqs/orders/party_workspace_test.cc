// A party defined from inside a field-entry step of the engine on the DBF
// workspace: its transaction runs beside the step's reads without waiting
// for them, and the record is there once the step is done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace store = tessaly::store;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// Leaving COMMENTS defines the source it names, as the party entry does.
class DefiningEntry : public forwardingFieldEntry {
 public:
  // Runs inside the engine's step. COMMENTS is accepted only when the name was unknown before and
  // the save went through; other fields go to the forwarding base.
  tessaly::Result<entry::Result> Valid(const Context& ctx, const tessaly::app::Session& session,
                                       store::Reader* reader, tessaly::record::Draft& draft,
                                       const entry::Eval& eval) const override {
    if (eval.Field != "COMMENTS") {
      return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
    }
    // Reading first puts the step's own reader to use before the save opens a transaction through
    // session.Tables, which is the overlap under test. It also shows that the source is not there
    // yet.
    TY_ASSIGN_OR_RETURN(const auto before,
                        ReadOrderPartyMatches(ctx, *reader, "SOURCE", "NEW SIGN"));
    if (!before.empty()) return entry::Result{.Message = "already there"};
    auto saved = SaveOrderPartyDefinition(ctx, session.Tables.get(), session.Principal,
                                          FileRights(), "SOURCE",
                                          {{"ACCT_NAME", text("NEW SIGN")}});
    // A failed save is given as a message in an unaccepted result, not as an error of the call.
    if (!saved) return entry::Result{.Message = saved.error().message()};
    return entry::Result{.Accept = true};
  }
};

TEST(PartyWorkspaceTest, DefinedFromAnEntryStepOnTheDriver) {
  legacy::Register();
  WorkspaceCopy copy;
  auto built = ZareridDefinition(copy.path(), {.Currency = "$"}, true, false);
  ASSERT_TRUE(built) << built.error().message();
  std::vector<store::Statement> statements = built->Definition.Statements;
  auto parties = OrderPartyReadStatements();
  ASSERT_TRUE(parties) << parties.error().message();
  // The statement list is handed over when the workspace is opened, so the party reads, the
  // sources' own statements and the counter lookup are all added before that.
  statements.insert(statements.end(), parties->begin(), parties->end());
  auto sources = NewSources();
  ASSERT_TRUE(sources) << sources.error().message();
  for (const auto& s : (*sources)->Statements()) statements.push_back(s);
  statements.push_back(reads("qs.counter.find", {tessaly::value::Integer}));

  tessaly::dict::Dictionary dictionary = dictionaryOf(built->Definition);
  dictionary.files.clear();
  const std::string form = "order_services";
  // ORDERS is cut to one form with COMMENTS as its only field, so entry begins there and the first
  // Next leaves it.
  for (tessaly::dict::Entity& entity : dictionary.entities) {
    if (entity.name != "ORDERS") continue;
    entity.exposure = "crud";
    entity.forms = {tessaly::dict::Form{
        .name = form,
        .title = "Orders & Estimates",
        .screens = {{.title = "Job", .regions = {{.title = "Job", .rows = {{"COMMENTS"}}}}}}}};
  }
  auto db = openWorkspace(built->Driver, copy.path(), dictionary, statements);
  ASSERT_TRUE(db) << db.error().message();
  auto hooks = std::make_shared<tessaly::app::EntityOverrides>();
  hooks->FieldEntry = std::make_shared<DefiningEntry>();
  // ORDERS gets the hooks and other owners get null. The lambda holds hooks by reference, so that
  // variable has to outlive the engine's use of the resolver.
  const auto resolver = [&](std::string_view owner) -> std::shared_ptr<const tessaly::app::Hook> {
    return owner == "ORDERS" ? hooks : nullptr;
  };
  // The clock stands at midnight UTC of the session's business date.
  StillClock clock{tessaly::Instant(std::chrono::seconds(1'709'251'200))};
  auto engine = tessaly::engine::New(db->get(), dictionary, std::make_shared<FileRights>(), &clock,
                                     {tessaly::engine::WithDefaults(resolver)});
  ASSERT_TRUE(engine) << engine.error().message();
  auto tables = store::NewTables(db->get(), [] { return store::Stamp{.Actor = "ann"}; });
  tessaly::app::Session session;
  // The variable tables keeps ownership. The empty deleter lets the session share the object
  // without deleting it a second time.
  session.Tables = std::shared_ptr<store::Tables>(tables.get(), [](store::Tables*) {});
  session.Principal = {.user_id = "ann", .roles = {"*"}};
  session.BusinessDate = date("2024-03-01");
  session.Form = form;

  {
    // The block ends the draft, the runtime and the step state before the source is looked up
    // again.
    auto draft = (*engine)->NewDraftSession(Context::Background(), session, "ORDERS");
    ASSERT_TRUE(draft) << draft.error().message();
    auto runtime = (*engine)->EntryRuntime(Context::Background(), session, &*draft, form, hooks);
    ASSERT_TRUE(runtime) << runtime.error().message();
    const Context ctx = tessaly::engine::WithEntrySession(Context::Background(), session);
    auto state = (*runtime)->Begin(ctx, *draft, form);
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(state->Active, "COMMENTS");
    // The typed X only makes this an edited field that is being left; DefiningEntry ignores the
    // text and saves its own fixed name.
    auto next = (*runtime)->Step(
        ctx, *state, {.Kind = entry::IntentKind::Next, .Buffer = std::string("X"), .Edited = true});
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(next->Issues.empty());
  }
  // The order was never saved; the source stays.
  auto found = ReadOrderPartyMatches(Context::Background(), *tables, "SOURCE", "NEW SIGN");
  // This lookup goes through the tables and not the step's reader, so it does not depend on
  // anything the step held.
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  // Accounts 000001 to 000015 are taken, the last by a deleted record whose number is not given
  // out again.
  EXPECT_EQ(canonicalText(found->front().Values, "ACCT_ID"), "000016");
  // The engine was built on this database, so it is released before the database is closed.
  engine->reset();
  EXPECT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace quillstone::tessalyqs
