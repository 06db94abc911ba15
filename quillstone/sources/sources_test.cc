/*
 * Checks the SOURCES entry rules through their public functions, with field definitions from the
 * schema catalog, canonical conversion from the store and a fixed answer for the duplicate-name
 * lookup. One test runs typed values through Validate and compares whole results; the other checks
 * the field list, the key text and the errors for an unknown field and for absent ports.
 */
#include "quillstone/sources/sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/values.h"

namespace quillstone::sources {
namespace {

// The catalog is loaded on the first call and kept for later ones. An unknown name fails the test
// but returns an empty field, so the null pointer is not read.
schema::Field sourcesField(std::string_view name) {
  static const schema::Catalog legacy = *schema::Load();
  const schema::Field* field = legacy.Table("SOURCES")->Field(name);
  EXPECT_NE(field, nullptr) << name;
  return field == nullptr ? schema::Field{} : *field;
}

// The lookup compares exactly, so a typed "times" is found as a duplicate only because validation
// turns it into "TIMES" first.
const Ports kPorts{
    .Canonical = store::CanonicalFieldValue,
    .NameExists = [](const tessaly::Context&, std::int64_t,
                     std::string_view name) -> tessaly::Result<bool> { return name == "TIMES"; },
};

TEST(SourcesTest, FieldRules) {
  const struct {
    const char* name;
    const char* field;
    Input input;
    Result want;
  } cases[] = {
      {"blank vendor", "VENDOR", {.Value = " "}, {true, "", "Enter a vendor."}},
      {"vendor left backwards",
       "VENDOR",
       {.Value = "", .EntryValue = "ACME", .Reverse = true},
       {true, "ACME"}},
      {"class is no field here", "DESCRIPT", {.Value = "x"}, {true, "X"}},
      {"blank overhead", "OVERHEAD", {.Value = ""}, {true, "0"}},
      {"publication date",
       "PUB_DATE",
       {.Value = "2026-13-01"},
       {.Message = "use a valid YYYY-MM-DD date"}},
      {"duplicate name",
       "ACCT_NAME",
       {.Value = "times", .New = true},
       {true, "TIMES", "", "SOURCES/TIMES"}},
      {"duplicate accepted",
       "ACCT_NAME",
       {.Value = "TIMES",
        .New = true,
        .ApprovedDuplicate = "SOURCES/TIMES",
        .AcceptedDuplicate = true},
       {true, "TIMES"}},
  };
  const Country country{.Configured = true, .Name = "U.S."};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave Field unset; it is filled in from the catalog on a copy, as the table is
    // const.
    Input input = c.input;
    input.Field = sourcesField(c.field);
    const auto got = Validate(tessaly::Context::Background(), input, country, kPorts);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SourcesTest, FieldsAndFaults) {
  const auto fields = Fields(Country{});
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[12], (Field{.Name = "PUB_DATE", .Picture = "@KD"}));
  EXPECT_EQ(fields[10], (Field{.Name = "OVERHEAD", .NumericPicture = "99"}));
  EXPECT_EQ(NameKey("TIMES "), "SOURCES/TIMES");

  const Input class_field{.Field = {.Name = "CLASS", .Type = "C", .Width = 1}, .Value = "T"};
  auto got = Validate(tessaly::Context::Background(), class_field, Country{}, kPorts);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unknown Sources field CLASS");
  got = Validate(tessaly::Context::Background(), {.Field = sourcesField("CITY"), .Value = "X"},
                 Country{}, Ports{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Sources canonical conversion is required");
  // Canonical is supplied here so that the conversion check passes and the absent name reader is
  // the error reported.
  got = Validate(tessaly::Context::Background(),
                 {.Field = sourcesField("ACCT_NAME"), .Value = "X", .New = true}, Country{},
                 Ports{.Canonical = store::CanonicalFieldValue});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Sources duplicate-name reader is required");
}

}  // namespace
}  // namespace quillstone::sources
