/*
 * Runs small YAML texts through DecodeSettings into a sample record and compares the fields, then
 * tests ParseInt and ParseDuration on their own. Input that must decode goes through DecodeYAML,
 * while the failure test calls the parser and decoder itself to read the error. Most tests are
 * tables whose rows pair an input with the wanted result, and the input is printed when a row
 * fails.
 */
#include "pkg/runtime/appconfig/decode.hpp"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/runtime/appconfig/weak_parse.hpp"
#include "pkg/runtime/appconfig/yaml_tree.hpp"

namespace kavenor::appconfig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Holds one field for each codec under test; the initial values are what a missing key leaves
// behind.
struct Limits {
  int64_t Max = 0;
  bool Enabled = false;
  std::optional<bool> Optional;
  std::string Name;
  std::vector<std::string> Tags;
  std::chrono::nanoseconds Timeout{0};
  std::map<std::string, std::string> Env;
};

}  // namespace

// A specialisation must stand in a namespace that encloses the template, so the anonymous
// namespace is closed around it. It also has to come before DecodeYAML, which uses it.
template <>
struct Codec<Limits> {
  static void Decode(Decoder& d, const Value& v, Limits& out) {
    FieldReader(d, v)
        .Read("max", out.Max)
        .Read("enabled", out.Enabled)
        .Read("optional", out.Optional)
        .Read("name", out.Name)
        .Read("tags", out.Tags)
        .Read("timeout", out.Timeout)
        .Read("env", out.Env);
  }
};

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. After
// a failed decode the fields that did succeed are still returned.
Limits DecodeYAML(const std::string& yaml) {
  auto tree = ParseYAML(yaml);
  EXPECT_TRUE(tree) << tree.error().Text();
  Limits limits;
  errors::Status status = DecodeSettings(*tree, limits);
  EXPECT_TRUE(status) << yaml << ": " << status.error().Text();
  return limits;
}

TEST(DecodeSettingsTest, AcceptsWeaklyTypedInput) {
  EXPECT_EQ(DecodeYAML("max: '200'").Max, 200);
  EXPECT_EQ(DecodeYAML("max: '0x10'").Max, 16);
  EXPECT_EQ(DecodeYAML("max: '0b11'").Max, 3);
  EXPECT_EQ(DecodeYAML("max: '1_000'").Max, 1000);
  EXPECT_EQ(DecodeYAML("max: ''").Max, 0);
  // A fraction is cut off, not rounded.
  EXPECT_EQ(DecodeYAML("max: 2.9").Max, 2);
  EXPECT_EQ(DecodeYAML("max: true").Max, 1);
  EXPECT_EQ(DecodeYAML("enabled: 'true'").Enabled, true);
  EXPECT_EQ(DecodeYAML("enabled: 1").Enabled, true);
  EXPECT_EQ(DecodeYAML("optional: false").Optional, std::optional<bool>(false));
  // The key "other" has no field and is ignored, so Optional stays without a value, which is
  // distinct from the false above.
  EXPECT_EQ(DecodeYAML("other: 1").Optional, std::nullopt);
  EXPECT_EQ(DecodeYAML("name: 12").Name, "12");
  // YAML reads 1.50 as a number, so the trailing zero is gone before it becomes text.
  EXPECT_EQ(DecodeYAML("name: 1.50").Name, "1.5");
  EXPECT_EQ(DecodeYAML("name: 1e21").Name, "1000000000000000000000");
  EXPECT_EQ(DecodeYAML("name: true").Name, "true");
  EXPECT_EQ(DecodeYAML("timeout: 1m30s").Timeout, 90s);
  // A bare number counts nanoseconds.
  EXPECT_EQ(DecodeYAML("timeout: 1500").Timeout, 1500ns);
  EXPECT_EQ(DecodeYAML("env: {a: 1, b: x}").Env, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}}));
}

TEST(DecodeSettingsTest, TurnsScalarsIntoLists) {
  struct Case {
    std::string yaml;
    std::vector<std::string> want;
  };
  // Only a text standing in for the list is split at commas, and blanks around the pieces stay.
  // Items of a real list are taken whole, so ['a,b'] remains one element.
  const Case cases[] = {
      {"tags: a,b", {"a", "b"}},
      {"tags: a, b", {"a", " b"}},
      {"tags: ''", {}},
      {"tags: a,,b,", {"a", "", "b", ""}},
      {"tags: npx -y pkg", {"npx -y pkg"}},
      {"tags: 7", {"7"}},
      {"tags: [x, 1, false]", {"x", "1", "false"}},
      {"tags: ['a,b']", {"a,b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeYAML(c.yaml).Tags, c.want) << c.yaml;
}

TEST(DecodeSettingsTest, MergesAListOfMapsIntoAMap) {
  struct Case {
    std::string yaml;
    std::map<std::string, std::string> want;
  };
  // In the last row b is first 1, then replaced by 2 from the later map, while a and c come
  // through from their own entries.
  const Case cases[] = {
      {"env: {a: 1}", {{"a", "1"}}},
      {"env: []", {}},
      {"env: [{a: 1, b: 1}, {b: 2}, {c: 3}]", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeYAML(c.yaml).Env, c.want) << c.yaml;
}

// Seven keys give six failures, as "ignored" has no field. The env list is refused as a whole
// because its second item is text, and the message names the list, not the item. Lines starting
// with a quote sort before those starting with a letter.
TEST(DecodeSettingsTest, ReportsEveryFailureSorted) {
  auto tree = ParseYAML(
      "max: abc\nenabled: maybe\nname: [1]\ntimeout: soon\ntags: {a: b}\nignored: {x: 1}\nenv: [{a: 1}, b]\n");
  ASSERT_TRUE(tree);
  Limits limits;
  errors::Status status = DecodeSettings(*tree, limits);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(),
            "decode settings: 6 error(s) decoding:\n\n"
            "* 'env' expected a map, got list\n"
            "* 'name' expected text, got list\n"
            "* 'tags' expected a list, got object\n"
            "* cannot parse 'enabled' as bool: parsing \"maybe\": invalid syntax\n"
            "* cannot parse 'max' as int: parsing \"abc\": invalid syntax\n"
            "* error decoding 'timeout': time: invalid duration \"soon\"");
}

TEST(ParseIntTest, FollowsBaseRules) {
  struct Case {
    std::string text;
    int base;
    std::optional<int64_t> want;
  };
  // Base 10 refuses prefixes and underscores. In base 0 an underscore may follow a prefix or
  // separate digits, but not lead, trail or double. A leading zero means octal there, so "017" is
  // 15 and "09" fails. The last rows sit on both int64 limits and one past the upper.
  const Case cases[] = {
      {"42", 10, 42},
      {"-42", 10, -42},
      {"+7", 10, 7},
      {"0x1f", 10, std::nullopt},
      {"1_0", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"-", 10, std::nullopt},
      {"0x1f", 0, 31},
      {"0X1F", 0, 31},
      {"0o17", 0, 15},
      {"017", 0, 15},
      {"0b101", 0, 5},
      {"1_000", 0, 1000},
      {"0x_1f", 0, 31},
      {"1__0", 0, std::nullopt},
      {"_1", 0, std::nullopt},
      {"1_", 0, std::nullopt},
      {"09", 0, std::nullopt},
      {"0x", 0, std::nullopt},
      {"9223372036854775807", 10, INT64_MAX},
      {"-9223372036854775808", 10, INT64_MIN},
      {"9223372036854775808", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.text, c.base);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  // Malformed text and a number too large for int64 have separate messages.
  EXPECT_EQ(ParseInt("abc", 10).error().Text(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseInt("99999999999999999999", 10).error().Text(),
            "parsing \"99999999999999999999\": value out of range");
}

TEST(ParseDurationTest, AcceptsNumbersWithUnits) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  };
  // Zero is accepted without a unit. Units add up, so "1m30s" is 60 + 30 seconds, and microseconds
  // may be written with "u" or the micro sign.
  const Case cases[] = {
      {"0", 0ns},        {"90s", 90s},   {"1m30s", 90s},
      {"1.5h", 90min},   {"-2ms", -2ms}, {"+3us", 3us},
      {"3\u00b5s", 3us}, {".5s", 500ms}, {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  struct Bad {
    std::string text;
    std::string want;
  };
  // The last row is about 3.6e22 nanoseconds, far above the int64 limit of about 9.2e18, and is
  // reported as invalid like malformed text.
  const Bad bad[] = {
      {"", "time: invalid duration \"\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
  };
  for (const Bad& b : bad) {
    auto got = ParseDuration(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().Text(), b.want);
  }
}

}  // namespace
}  // namespace kavenor::appconfig
