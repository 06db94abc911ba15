/*
 * Runs the three settings functions and compares their results with tables of cases. The slot
 * cases write a TIME_GRP file into a fresh folder and compare the whole decoded configuration or a
 * part of the error text. The backup cases write files by name and compare the whole resulting
 * list, so order and duplicates count too.
 */
#include "quillstone/tessalyqs/workspace/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace zarerid = tessaly::store::zarerid;
using testing::Folder;

// Builds the bytes of a saved array: a heading, the count, then for each label its byte length in
// three columns, a C and the label itself. "08-10" becomes "  5C08-10". The count is not derived
// from the labels, so a caller with other than five must pass a matching one, as the four-element
// case does.
std::string timeGroup(const std::vector<std::string>& labels, std::string_view count = "  5") {
  std::string out = "TIME_GROUP" + std::string(count);
  for (const std::string& label : labels) out += fmt::format("{:>3}C{}", label.size(), label);
  return out;
}

TEST(CalendarConfigTest, FromTheFoldersSlotFile) {
  const std::vector<std::string> released = {"08-10", "10-12", "12-02", "02-04", "04-06"};
  // The released labels must decode to the very slots of the defaults; only Source tells the two
  // apart.
  calendar::Config imported = calendar::Defaults();
  imported.Source = "Imported TIME_GRP.DBF";
  calendar::Config accented = imported;
  accented.Slots[0].Label = "\xC3\xA9";
  // A label that spells no hours is still accepted. Only End is changed here, so Start is expected
  // to stay as in the defaults.
  accented.Slots[0].End = "00:00";

  struct Case {
    std::string name;
    std::string file;   // empty: no slot file
    std::string bytes;  // the file's bytes; "/" makes it a folder
    calendar::Config want;
    std::string error;  // empty: no error
  } cases[] = {
      {"no slot file", "", "", calendar::Defaults(), ""},
      {"the saved array", "TIME_GRP.DBF", timeGroup(released), imported, ""},
      {"a file name in lower case", "time_grp.dbf", timeGroup(released), imported, ""},
      {"a Windows-1252 label", "TIME_GRP.DBF",
       timeGroup({"\xE9", "10-12", "12-02", "02-04", "04-06"}), accented, ""},
      {"four elements",
       "TIME_GRP.DBF",
       timeGroup({"08-10", "10-12", "12-02", "02-04"}, "  4"),
       {},
       "TIME_GRP must contain five slots"},
      {"a trailing letter",
       "TIME_GRP.DBF",
       timeGroup(released) + "x",
       {},
       "unexpected bytes after TIME_GRP array"},
      {"a folder of that name", "TIME_GRP.DBF", "/", {}, "TIME_GRP.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    // A folder under the slot file's name exists but cannot be read as a file, so it must give an
    // error and not the defaults.
    if (c.bytes == "/") {
      std::filesystem::create_directory(folder.File(c.file));
    } else if (!c.file.empty()) {
      folder.Write(c.file, c.bytes);
    }
    tessaly::Result<calendar::Config> got = zareridCalendarConfig(folder.path());
    if (c.error.empty()) {
      // Checked with ASSERT because the next line dereferences the result; a failure here ends the
      // test and the remaining cases do not run.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
}

TEST(ConfigureZareridTest, SequencesBackupFilesAndStatements) {
  zarerid::Driver driver;
  // The names come from fixed lists, so the folder need not exist for them to be set.
  configureZarerid(driver, "/nowhere", calendar::Defaults());
  EXPECT_EQ(driver.Sequences, (std::map<std::string, std::int64_t>{{"calendar_events", 0},
                                                                   {"invoice_events", 0},
                                                                   {"receipt_allocations", 0},
                                                                   {"stock_events", 0}}));
  // Four fixed names and 100 pairs make 204. Pair n sits at 4 + 2n and 5 + 2n, so COMPLOGO.B99 is
  // at 202 and FOOTER.B99 at 203.
  ASSERT_EQ(driver.BackupFiles.size(), 204u);
  EXPECT_EQ(std::vector<std::string>(driver.BackupFiles.begin(), driver.BackupFiles.begin() + 7),
            (std::vector<std::string>{"SCHEDULE.INI", "TIME_GRP.DBF", "COMPLOGO.BMP", "FOOTER.BMP",
                                      "COMPLOGO.B00", "FOOTER.B00", "COMPLOGO.B01"}));
  EXPECT_EQ(driver.BackupFiles[202], "COMPLOGO.B99");
  EXPECT_EQ(driver.BackupFiles.back(), "FOOTER.B99");
  // From here on only the presence of a statement under its name is checked; none is run.
  EXPECT_TRUE(driver.Statements.Reads.contains("qs.service_basis.read"));
  EXPECT_TRUE(driver.Statements.Writes.contains("qs.service_basis.save"));
  for (const char* read :
       {"qs.counter.find", "qs.notes.siblings", "qs.technician.context", "qs.customer.balance",
        "qs.register.orders", "qs.register.job", "qs.board.view"}) {
    EXPECT_TRUE(driver.Statements.Reads.contains(read)) << read;
  }
  for (const char* write : {"qs.notes.new_order", "qs.order.customers.link", "qs.register.allocate",
                            "qs.booking.reserve"}) {
    EXPECT_TRUE(driver.Statements.Writes.contains(write)) << write;
  }
}

TEST(BindLegacyFilesTest, LooseTablesWithoutIndex) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> added;
  } cases[] = {
      {"a table without index", {"NOTES2.DBF"}, {"NOTES2.DBF"}},
      {"a table with its index", {"NOTES2.DBF", "NOTES2.CDX"}, {}},
      {"an index named in lower case", {"NOTES2.DBF", "notes2.cdx"}, {}},
      {"a name in lower case", {"notes2.dbf"}, {"NOTES2.DBF"}},
      {"a name that starts with a digit", {"1NOTES.DBF"}, {}},
      {"a name of eleven characters", {"LONGERNAME1.DBF"}, {}},
      {"a bound table and the slot file", {"ORDERS.DBF", "TIME_GRP.DBF"}, {}},
      {"other files", {"NOTES2.TXT", "NOTES2", ".DBF"}, {}},
      {"several, by name",
       {"ZNOTES.DBF", "A_1.dbf", "NOTES2.DBF"},
       {"A_1.DBF", "NOTES2.DBF", "ZNOTES.DBF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    // The content is no valid table, which does not matter: files are chosen by name alone.
    for (const std::string& file : c.files) folder.Write(file, "x");
    zarerid::Driver driver;
    driver.Tables["ORDERS"].File = "ORDERS";
    // An entry already in the list shows that the function appends and does not replace.
    driver.BackupFiles = {"SCHEDULE.INI"};
    ASSERT_TRUE(bindLegacyFiles(driver, folder.path()));
    std::vector<std::string> want = {"SCHEDULE.INI"};
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(driver.BackupFiles, want);
  }
  // The name "missing" is never created in this folder, so listing it fails and the function must
  // report an error.
  Folder folder;
  zarerid::Driver driver;
  EXPECT_FALSE(bindLegacyFiles(driver, folder.File("missing")));
}

}  // namespace
}  // namespace quillstone::tessalyqs
