// The program in server mode while another xBase program edits a
// customer between two of its requests, as the earlier release does: the
// record's bytes and its keys, and of the index file's header only its own
// change counter. The next request sees the edit, and the next save leaves
// every tag as its records say. The same holds when another program puts
// a copy in place of the table or its index.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/quillstone-zarerid/kill_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/legacy/keys.h"
#include "xbase/cdx/bag.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/session.h"
#include "xbase/table.h"

namespace quillstone::zarerid {
namespace {

using namespace testing;
using nlohmann::json;
using qshost::testing::Clerk;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Puts `text` into `field` of record `recno` through a table layer of this
// process, then writes back each tag header's change counter as it was:
// the other program changes the record and its keys and raises only the
// index file's own counter.
void editAsAnotherProgram(const std::string& dbf, const std::string& cdx, std::uint32_t recno,
                          const std::string& field, const std::string& text) {
  const std::string before = readFile(cdx);
  std::vector<std::uint32_t> headers;
  {
    auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(before), {});
    ASSERT_TRUE(bag) << bag.error().message();
    for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
      headers.push_back((*bag)->tag(i).header_offset());
    }
  }
  xbase::Functions functions = xbase::Functions::Standard();
  legacy::AddKeyFunctions(functions);
  xbase::Session session(xbase::Env::Default(), functions);
  ASSERT_TRUE(session.UseArea(dbf, "OTHER", {.shared = true, .read_only = false}));
  xbase::WorkArea& area = *session.Current();
  ASSERT_TRUE(area.OrdListAdd(cdx));
  ASSERT_TRUE(area.GoTo(recno));
  ASSERT_TRUE(area.RLock(recno).value());
  ASSERT_TRUE(area.FieldPut(area.FieldPos(field), xbase::Value::Character(text)));
  ASSERT_TRUE(area.Flush());
  ASSERT_TRUE(session.CloseArea());
  std::fstream file(cdx, std::ios::in | std::ios::out | std::ios::binary);
  for (std::uint32_t header : headers) {
    file.seekp(header + xbase::cdx::kHeaderCounter);
    file.write(before.data() + header + xbase::cdx::kHeaderCounter, 4);
  }
  ASSERT_TRUE(file.good()) << cdx;
}

// Puts a copy of the file `path` in its place as another program does,
// with the field `field` of record `recno` set to `text` when a field is
// named: written beside it and renamed over it.
void replaceAsAnotherProgram(const std::string& path, std::uint32_t recno = 0,
                             const std::string& field = "", const std::string& text = "") {
  const std::string copy = path + ".copy";
  copyAsAnotherProgram(path, copy, recno, field, text);
  fs::rename(copy, path);
}

std::string trimmed(const json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The program in server mode on a copy of the demo workspace, MARY signed
// in at its only desk.
class ForeignEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.connect(program_), nullptr) << program_.Err();
    clerk_.emplace(link_, "MARY", "kitten7");
  }

  // Types `name` into the last name of the customer held as the draft `d`
  // and saves it, as a clerk does.
  void SaveLastName(const std::string& d, const std::string& name) {
    Clerk& clerk = *clerk_;
    ASSERT_TRUE(clerk.Type(d, "L_NAME", name).starts_with("200 ")) << clerk.last.dump();
    const std::string saved = clerk.Save(d, true);
    ASSERT_TRUE(saved.starts_with("200 ")) << saved << "\n" << clerk.last.dump();
    const std::string answered = clerk.AnswerAll("01");
    ASSERT_TRUE(answered.starts_with("200 ")) << answered;
    EXPECT_EQ(clerk.command["result"]["outcome"], "done") << clerk.command.dump();
    clerk.Close();
  }
  std::string EditCustomer6() {
    return clerk_->Edit("CUSTOMER", json::array({"6"}), "customer");
  }

  // SIGTERM: the program exits 0, and every tag says what its records do.
  void Stop() {
    program_.Signal(SIGTERM);
    const Finished finished = program_.Wait(std::chrono::seconds(120));
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(indexProblems(dir_), std::vector<std::string>{});
  }

  Machine machine_;
  const std::string dir_ = machine_.workspace();
  ServerMode server_{dir_};
  ProgramLink link_{server_};
  Program program_{server_.args(), machine_.env()};
  std::optional<Clerk> clerk_;
};

TEST_F(ForeignEdit, AnEditBetweenTwoRequestsIsSeenAndTheNextSaveLeavesTheIndexWhole) {
  // The program's pages of the last-name tag hold the key's neighbours.
  SaveLastName(EditCustomer6(), "RT0001");
  ASSERT_FALSE(HasFatalFailure());

  editAsAnotherProgram(dir_ + "/CUSTOMER.DBF", dir_ + "/CUSTOMER.CDX", 7, "L_NAME", "RT0000");
  ASSERT_FALSE(HasFatalFailure());

  clerk_->Open("CUSTOMER", json::array({"7"}));
  EXPECT_EQ(trimmed(clerk_->last["values"]["L_NAME"]), "RT0000") << clerk_->last.dump();
  SaveLastName(EditCustomer6(), "RT0002");
  Stop();
}

// Another program puts a copy of CUSTOMER.DBF, of CUSTOMER.CDX or of both
// in place of the files the program holds open, between two requests or
// while a draft of customer 6 is held: the copy's edit of customer 7 is
// seen, and the save of customer 6's last name lands in the files the
// paths now name, its key in every tag.
TEST_F(ForeignEdit, AFileAnotherProgramReplacesIsReadAndWrittenWhereItNowIs) {
  const Layouts layouts(dir_);
  struct replacement {
    std::string name;
    bool table;
    bool index;
    bool held;  // while the draft is held, else before it is opened
  };
  const std::vector<replacement> cases = {
      {"the table between two requests", true, false, false},
      {"the index between two requests", false, true, false},
      {"both between two requests", true, true, false},
      {"the table while a draft is held", true, false, true},
      {"the index while a draft is held", false, true, true},
      {"both while a draft is held", true, true, true},
  };
  std::string name;
  for (const replacement& c : cases) {
    SCOPED_TRACE(c.name);
    name = "RP000" + std::to_string(&c - cases.data());
    const std::string comments = "COPY " + std::to_string(&c - cases.data());
    auto replace = [&] {
      if (c.table) replaceAsAnotherProgram(dir_ + "/CUSTOMER.DBF", 7, "COMMENTS", comments);
      if (c.index) replaceAsAnotherProgram(dir_ + "/CUSTOMER.CDX");
    };
    if (!c.held) replace();
    ASSERT_FALSE(HasFatalFailure());
    const std::string d = EditCustomer6();
    if (c.held) replace();
    ASSERT_FALSE(HasFatalFailure());
    SaveLastName(d, name);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(layouts.value(imageOf(dir_), "CUSTOMER", 6, "L_NAME"), name);
    EXPECT_EQ(indexProblems(dir_), std::vector<std::string>{});
    if (c.table) {
      clerk_->Open("CUSTOMER", json::array({"7"}));
      EXPECT_EQ(trimmed(clerk_->last["values"]["COMMENTS"]), comments) << clerk_->last.dump();
    }
  }
  Stop();
  EXPECT_EQ(layouts.value(imageOf(dir_), "CUSTOMER", 6, "L_NAME"), name);
}

}  // namespace
}  // namespace quillstone::zarerid
