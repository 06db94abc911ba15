/*
 * Runs the mark policies, the mark statements and the name and contract lookups against a copy of
 * a workspace. MarksTest builds a second engine over the same database, in which receipts and
 * customers can be deleted softly, and hands it the application's own entity overrides, so Delete
 * and Restore pass through the policies under test. The outcome is read back from the stored
 * record and the event log. The statement tests call the registered reads by name with the plain
 * arguments.
 */
#include "quillstone/tessalyqs/reference/marks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "quillstone/tessalyqs/admin/admin_test_util.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

using testing::AdminTest;
using testing::boolean;
using testing::date;
using testing::integer;
using testing::Rows;
using testing::text;
using testing::WorkspaceCopy;

const tessaly::Context kCtx = tessaly::Context::Background();

using testing::failure;

class MarksTest : public AdminTest {
 public:
  void SetUp() override {
    open(copy_.path());
    auto custom = std::dynamic_pointer_cast<tessaly::app::Custom>(ws_.Definition.App);
    // A copy, so the changes below leave the application's own definition as it was.
    tessaly::dict::Dictionary dictionary = custom->Definition;
    dictionary.files.clear();
    for (tessaly::dict::Entity& entity : dictionary.entities) {
      if (entity.name == "CUSTOMER" || entity.name == "REGISTER") {
        // Both settings are made for the test: the cases call the engine's Delete and Restore
        // directly, and a restore needs a record that was only marked as deleted.
        entity.exposure = "crud";
        entity.delete_mode = "soft";
      }
    }
    auto engine = tessaly::engine::New(
        db_.get(), dictionary, std::make_shared<FileRights>(), &clock_,
        {tessaly::engine::WithDeletionPolicies([custom](std::string_view entity) {
          return tessaly::app::EntityOverridesFor(custom->Entity(entity));
        })});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
  }

  // Sets fields of a SYSTEM row.
  void grant(std::int64_t id, tessaly::record::ValueMap values) {
    // The row is read first because Update wants the version it is based on.
    const tessaly::record::Record row = user(id);
    ASSERT_TRUE(write([&](tessaly::store::Tx& tx) {
      return tx.Update(kCtx, "SYSTEM", {integer(id)}, row.Version, values);
    }));
  }
  // Used on deleted records as well: the matrix reads DeletedAt through it after a delete.
  tessaly::record::Record stored(std::string_view entity, std::int64_t id) {
    tessaly::record::Record out;
    EXPECT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(out, tx.Get(kCtx, entity, {integer(id)}));
      return {};
    }));
    return out;
  }
  // Deletes or restores the record as `user`; the error's text, empty on
  // success.
  std::string mark(std::string_view user, std::string_view entity, std::int64_t id, bool restore) {
    // Every caller gets the same role, so differences between the cases come from the user name.
    // The name is passed on as written, blanks and case included.
    const tessaly::auth::Principal who{.user_id = std::string(user), .roles = {"*"}};
    const tessaly::record::Record before = stored(entity, id);
    tessaly::Status done =
        restore ? engine_->Restore(kCtx, who, entity, {integer(id)}, before.Version)
                : engine_->Delete(kCtx, who, entity, {integer(id)}, before.Version);
    return done ? "" : done.error().message();
  }
  std::string events() {
    // The whole log as bytes; a file that does not exist yet reads as empty.
    std::ifstream in(copy_.File(".tessaly/events.log"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  WorkspaceCopy copy_;
  std::unique_ptr<tessaly::engine::Engine> engine_;
};

TEST_F(MarksTest, RightsMatrixThroughTheEnginesDeleteAndRestore) {
  // SUPERVISOR without the receipt flag is still a supervisor; MARY may
  // delete customers but not restore them; FRONTDESK lacks REGISTER.
  grant(1, {{"REGISTER", boolean(false)}});
  // With both delete flags on, the refusal expected for FRONTDESK can come only from the missing
  // REGISTER flag.
  grant(3, {{"DEL_REC", boolean(true)}, {"DEL_INV", boolean(true)}});
  // The order matters, because each case starts from what the one before left. Receipt 1 is
  // deleted, then restored; customer 1 is deleted by mary, stays deleted when MARY may not restore
  // it, and is restored by the supervisor. The blanks and lower case of the first user check that
  // names are trimmed and folded.
  struct Case {
    std::string name, user, entity;
    std::int64_t id;
    bool restore;
    std::string error;
  } cases[] = {
      {"supervisor deletes a receipt", " supervisor ", "REGISTER", 1, false, ""},
      {"supervisor restores it", "SUPERVISOR", "REGISTER", 1, true, ""},
      {"no access to receipts", "FRONTDESK", "REGISTER", 1, false, "engine: not allowed"},
      {"the student", "student", "CUSTOMER", 1, false, "engine: not allowed"},
      {"nobody", "NOBODY", "CUSTOMER", 1, false, "engine: not allowed"},
      {"a customer deleted", "mary", "CUSTOMER", 1, false, ""},
      {"but not restored", "MARY", "CUSTOMER", 1, true, "engine: not allowed"},
      {"restored by the supervisor", "SUPERVISOR", "CUSTOMER", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tessaly::record::Record before = stored(c.entity, c.id);
    const std::string log = events();
    EXPECT_EQ(mark(c.user, c.entity, c.id, c.restore), c.error);
    const tessaly::record::Record after = stored(c.entity, c.id);
    if (c.error.empty()) {
      // A delete must leave the time set and a restore must clear it.
      EXPECT_EQ(after.DeletedAt.has_value(), !c.restore);
      EXPECT_GT(events().size(), log.size()) << "audited";
    } else {
      // An unchanged version and an identical log show that a refusal leaves neither a mark nor an
      // audit entry.
      EXPECT_EQ(after.Version, before.Version) << "nothing written";
      EXPECT_EQ(events(), log);
    }
  }
  // Two live rows of one name refuse both.
  addUser({{"USER_NAME", text("Mary")}, {"CUSTOMER", boolean(true)}});
  // Mary and MARY fold to the same name, so rights finds two rows and refuses, although mary could
  // delete customer 1 above.
  EXPECT_EQ(mark("MARY", "CUSTOMER", 2, false), "engine: not allowed");
}

TEST_F(MarksTest, MarkStatementsAnswerTheRightsAndNeverAFreedSlot) {
  // The columns are may delete, may restore and a fixed false.
  Rows supervisor = {{boolean(true), boolean(true), boolean(false)}};
  EXPECT_EQ(*rows("qs.register.mark", {text("SUPERVISOR"), integer(1)}), supervisor);
  EXPECT_EQ(*rows("qs.customer.mark", {text("mary"), integer(1)}),
            (Rows{{boolean(true), boolean(false), boolean(false)}}));
  // A user known but without access gets a row of refusals, while student, below, gets an error.
  EXPECT_EQ(*rows("qs.register.mark", {text("FRONTDESK"), integer(1)}),
            (Rows{{boolean(false), boolean(false), boolean(false)}}));
  EXPECT_EQ(failure(rows("qs.customer.mark", {text("student"), integer(1)})), "engine: not allowed");
  EXPECT_EQ(failure(rows("qs.customer.mark", {text("MARY")})), testing::kUnknown);
}

TEST_F(MarksTest, NameAndFutureContractStatements) {
  // Two people named alike, one of them deleted later.
  std::int64_t first = 0, second = 0, third = 0;
  ASSERT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    for (std::int64_t* id : {&first, &second, &third}) {
      TY_ASSIGN_OR_RETURN(auto made, tx.Insert(kCtx, "PERSON", {{"ACCT_NAME", text("ZED ALIKE")}}));
      *id = *made.front().Integer();
    }
    // Only the third of the three people is deleted, so two live ones remain for the counts below.
    TY_ASSIGN_OR_RETURN(auto row, tx.Get(kCtx, "PERSON", {integer(third)}));
    return tx.SoftDelete(kCtx, "PERSON", {integer(third)}, row.Version);
  }));
  // The helper ids only builds the expected row here; the number is a count. Of the two live
  // people, the first is left out as the record itself, giving 1.
  EXPECT_EQ(*rows("qs.personnel.names", {integer(first), text("ZED ALIKE")}), testing::ids({1}));
  // No person has the id 0, so both live ones count.
  EXPECT_EQ(*rows("qs.personnel.names", {integer(0), text("ZED ALIKE")}), testing::ids({2}));
  // No match still gives one row, holding 0.
  EXPECT_EQ(*rows("qs.personnel.names", {integer(first), text("NOBODY AT ALL")}), testing::ids({0}));
  EXPECT_EQ(*rows("qs.sources.names", {integer(0), text("NOBODY AT ALL")}), testing::ids({0}));
  EXPECT_EQ(failure(rows("qs.sources.names", {integer(0)})), testing::kUnknown);

  // Jobs of one contract: tomorrow's counts; today's, a posted and a
  // deleted one do not.
  std::int64_t later = 0;
  ASSERT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    struct Job {
      std::string date;
      bool posted, deleted;
      std::int64_t* id;
    } jobs[] = {{"2031-05-02", false, false, &later},
                {"2031-05-01", false, false, nullptr},
                {"2031-05-03", true, false, nullptr},
                {"2031-05-04", false, true, nullptr}};
    // Only the first job asks for its id; the others pass null because they must not show up in
    // the result.
    for (const Job& job : jobs) {
      TY_ASSIGN_OR_RETURN(auto made,
                          tx.Insert(kCtx, "ORDERS",
                                    {{"PO_NO", text("CT-ZZ9")},
                                     {"WORK_DATE", date(job.date)},
                                     {"POSTED", boolean(job.posted)}}));
      if (job.id != nullptr) *job.id = *made.front().Integer();
      if (job.deleted) {
        TY_ASSIGN_OR_RETURN(auto row, tx.Get(kCtx, "ORDERS", made));
        // The job dated 2031-05-04 is open and after the day, so its deletion alone keeps it out.
        TY_TRY(tx.SoftDelete(kCtx, "ORDERS", made, row.Version));
      }
    }
    return {};
  }));
  // The day is 2031-05-01. The job of that same day is not after it, and the one of 2031-05-03 is
  // posted, which leaves the job of 2031-05-02.
  auto future = rows("qs.contract.future", {text("CT-ZZ9"), text("2031-05-01")});
  ASSERT_TRUE(future) << future.error().message();
  ASSERT_EQ(future->size(), 1u);
  // Column 0 is the job's id; column 1, its version, is not checked.
  EXPECT_EQ((*future)[0][0], integer(later));
}

}  // namespace
}  // namespace quillstone::tessalyqs
