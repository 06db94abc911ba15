// The program in server mode while another xBase program edits a
// customer between two of its requests, as the earlier release does: the
// record's bytes and its keys, and of the index file's header only its own
// change counter. The next request sees the edit, and the next save leaves
// every tag as its records say.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cmd/quillstone-zarerid/kill_testing.h"
#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/legacy/keys.h"
#include "xbase/cdx/bag.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/session.h"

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

std::string trimmed(const json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(ForeignEdit, AnEditBetweenTwoRequestsIsSeenAndTheNextSaveLeavesTheIndexWhole) {
  Machine machine;
  const std::string dir = machine.workspace();
  ServerMode server(dir);
  ProgramLink link(server);
  Program program(server.args(), machine.env());
  ASSERT_NE(server.connect(program), nullptr) << program.Err();
  Clerk clerk(link, "MARY", "kitten7");

  // Customer 6's last name, saved as a clerk saves it.
  auto saveLastName = [&](const std::string& name) {
    const std::string d = clerk.Edit("CUSTOMER", json::array({"6"}), "customer");
    ASSERT_TRUE(clerk.Type(d, "L_NAME", name).starts_with("200 ")) << clerk.last.dump();
    const std::string saved = clerk.Save(d, true);
    ASSERT_TRUE(saved.starts_with("200 ")) << saved << "\n" << clerk.last.dump();
    const std::string answered = clerk.AnswerAll("01");
    ASSERT_TRUE(answered.starts_with("200 ")) << answered;
    EXPECT_EQ(clerk.command["result"]["outcome"], "done") << clerk.command.dump();
    clerk.Close();
  };
  // The program's pages of the last-name tag hold the key's neighbours.
  saveLastName("RT0001");
  ASSERT_FALSE(HasFatalFailure());

  editAsAnotherProgram(dir + "/CUSTOMER.DBF", dir + "/CUSTOMER.CDX", 7, "L_NAME", "RT0000");
  ASSERT_FALSE(HasFatalFailure());

  clerk.Open("CUSTOMER", json::array({"7"}));
  EXPECT_EQ(trimmed(clerk.last["values"]["L_NAME"]), "RT0000") << clerk.last.dump();
  saveLastName("RT0002");

  program.Signal(SIGTERM);
  const Finished finished = program.Wait(std::chrono::seconds(120));
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(indexProblems(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillstone::zarerid
