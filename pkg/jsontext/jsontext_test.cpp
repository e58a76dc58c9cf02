/*
 * Checks JSON writing and reading against exact expected text: escaping, number layout, commas and
 * indentation, then parse errors, events, field decoding and path lookup. Many tests run a table
 * of cases through one loop, so a new case is one more row, and in the parsing and field tables an
 * empty error means success. The field tests share a fixture holding one parsed object and a
 * reader over it. Events are observed through a handler that logs each one as a short word.
 */
#include "pkg/jsontext/jsontext.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavenor::jsontext {
namespace {

TEST(JsonTextTest, StringEscaping) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&", R"("\u003ca href='x'\u003e\u0026")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"é日\U0001F600\uFFFD", "\"é日\U0001F600\uFFFD\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendString(out, c.input);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonTextTest, StringEscapingAtEveryPositionOfLongText) {
  // Each character that needs care, placed at every position of a text long
  // enough to span several blocks of the fast scan.
  struct Special {
    std::string_view raw;
    std::string_view escaped;
  };
  const Special specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\n", "\\n"},  {std::string_view("\x00", 1), "\\u0000"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {"é", "é"},      {"\u2028", "\\u2028"}, {"\xff", "\\ufffd"},
  };
  // With SSE2 the scan takes 16 bytes at a time, so a one-byte special makes 41 bytes: two blocks
  // and a tail of nine for the byte loop. Moving it from 0 to 40 reaches every place in a block as
  // well as the tail.
  const std::string plain(40, 'a');
  for (const Special& special : specials) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string input = plain.substr(0, at) + std::string(special.raw) + plain.substr(at);
      const std::string want =
          "\"" + plain.substr(0, at) + std::string(special.escaped) + plain.substr(at) + "\"";
      std::string out;
      AppendString(out, input);
      ASSERT_EQ(out, want) << "position " << at;
    }
  }
}

TEST(JsonTextTest, FloatsAsShortestRoundTripText) {
  struct Case {
    double value;
    std::string_view want;
  };
  // The rows sit on both sides of each layout limit. 1e-6 has exponent -6, so five zeros follow
  // "0." before the digit, while 1e-7 takes the exponent form and loses the zero of 1e-07.
  // 12345678901234567890 has 17 shortest digits and exponent 19, hence 20 integer digits, the last
  // three filled with zeros. The exponents -10 and -324 have no leading zero to drop. Negative
  // zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.85, "0.85"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.value), c.want);
  }
}

TEST(JsonTextTest, LayoutIndentedAndCompact) {
  // Json keeps members in the order read, so z stays ahead of b. The two long integers are the
  // lowest int64 and the highest uint64, which reach the writer through Int and Uint. Empty
  // containers close on the same line because End breaks the line only after at least one value,
  // and 1.0 is written as 1.
  const Json document = Json::parse(
      R"({"z":1,"b":[],"c":{},"d":[-9223372036854775808,{"e":null,"f":true}],"g":"<x>","h":1.0,"i":18446744073709551615})");
  EXPECT_EQ(Encode(document, true),
            "{\n"
            "  \"z\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    -9223372036854775808,\n"
            "    {\n"
            "      \"e\": null,\n"
            "      \"f\": true\n"
            "    }\n"
            "  ],\n"
            "  \"g\": \"\\u003cx\\u003e\",\n"
            "  \"h\": 1,\n"
            "  \"i\": 18446744073709551615\n"
            "}");
  EXPECT_EQ(Encode(document, false),
            R"({"z":1,"b":[],"c":{},"d":[-9223372036854775808,{"e":null,"f":true}],"g":"\u003cx\u003e","h":1,"i":18446744073709551615})");
  // Outside any container there is no level to count in, so a lone value gets no comma, line break
  // or indentation.
  EXPECT_EQ(Encode(Json("top"), true), R"("top")");
  // Float writes null for a value JSON cannot express; a caller that needs an error must use
  // CheckFinite beforehand.
  EXPECT_EQ(Encode(Json(std::numeric_limits<double>::quiet_NaN()), true), "null");
}

// Makes the calls Encode would make, by hand. Key has already written the comma and indentation,
// so the value after it adds none; the array counts as the first member's value, which is why "n"
// starts with a comma.
TEST(JsonTextTest, StreamingWriterMatchesDocument) {
  Writer writer(true);
  writer.BeginObject();
  writer.Key("list");
  writer.BeginArray();
  writer.String("a");
  writer.Float(1e-7);
  writer.EndArray();
  writer.Key("n");
  writer.Uint(7);
  writer.EndObject();
  EXPECT_EQ(writer.Take(), "{\n  \"list\": [\n    \"a\",\n    1e-7\n  ],\n  \"n\": 7\n}");
}

// Shows how a list may be encoded in pieces and joined by plain concatenation: the opening from
// the outer writer, the values from one writer per range, then the closing from the outer writer
// again.
TEST(JsonTextTest, ArrayAssembledFromSeparatelyWrittenPiecesMatchesOneWriter) {
  const auto one_writer = [](bool indent, int count) {
    Writer writer(indent);
    writer.BeginObject();
    writer.Key("list");
    writer.BeginArray();
    for (int i = 0; i < count; ++i) writer.Int(i);
    writer.EndArray();
    writer.EndObject();
    return writer.Take();
  };
  struct Case {
    bool indent;
    int count;
    int split;  // values [0, split) and [split, count) go to other writers
  };
  // The rows cover an empty list, an empty first piece, an empty last piece, and a split in the
  // middle in both layouts.
  for (const Case c : {Case{true, 0, 0}, Case{true, 1, 0}, Case{true, 1, 1}, Case{true, 5, 2}, Case{false, 5, 3}}) {
    Writer outer(c.indent);
    outer.BeginObject();
    outer.Key("list");
    outer.BeginArray();
    // A copy, since the outer writer's own buffer is cleared later to hold the closing part alone.
    std::string text = outer.text();
    for (const auto& [begin, end] : {std::pair{0, c.split}, std::pair{c.split, c.count}}) {
      Writer piece(c.indent);
      piece.BeginObject();
      piece.Key("list");
      piece.BeginArray();
      // Clearing the text drops the repeated opening but leaves the nesting, so the values are
      // still indented as list elements.
      piece.text().clear();
      // The count decides the piece's first comma. For five values split at 2, the second piece
      // starts at count 2 and so writes ",", line break and indentation before its 2; the first
      // starts at 0 and writes no comma.
      piece.AddValuesWrittenElsewhere(static_cast<size_t>(begin));
      for (int i = begin; i < end; ++i) piece.Int(i);
      text += piece.text();
    }
    outer.text().clear();
    // Must come before EndArray: with a count of zero the bracket would close on the same line, as
    // for an empty list.
    outer.AddValuesWrittenElsewhere(static_cast<size_t>(c.count));
    outer.EndArray();
    outer.EndObject();
    text += outer.text();
    EXPECT_EQ(text, one_writer(c.indent, c.count)) << c.count << " values split at " << c.split;
  }
}

// Writes each event as a short word, to show what ParseEvents delivered.
struct EventHandlerCounting final : EventHandler {
  std::string log;
  // When set, key() refuses the first key, which is how a reader stops the parse early.
  bool stop_at_key = false;
  // Returns true, the parser's signal to go on, so that each callback can pass the result straight
  // back.
  bool add(std::string word) {
    if (!log.empty()) log.push_back(' ');
    log += word;
    return true;
  }
  bool null() override { return add("n"); }
  bool boolean(bool value) override { return add(value ? "b1" : "b0"); }
  bool number_integer(number_integer_t value) override { return add("i" + std::to_string(value)); }
  // Integers without a minus sign arrive here, negative ones at number_integer: 1 is logged as u1
  // and -2 as i-2.
  bool number_unsigned(number_unsigned_t value) override { return add("u" + std::to_string(value)); }
  // Logs the number as it stood in the input, which avoids any float formatting in the expected
  // log.
  bool number_float(number_float_t, const string_t& text) override { return add("f" + text); }
  bool string(string_t& value) override { return add("s:" + value); }
  bool binary(binary_t&) override { return add("binary"); }
  bool start_object(std::size_t) override { return add("{"); }
  // The flag is tested first, so a refused key is not logged.
  bool key(string_t& value) override { return !stop_at_key && add("key:" + value); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return add("error");
  }
};

TEST(JsonTextTest, ParseReportsErrorsAsValues) {
  struct Case {
    std::string input;
    std::string_view error;  // empty: parses
  };
  // 512 levels pass and 513 fail. A second '{' in a row is already a syntax error, so the nesting
  // error expected for a million of them means that depth is judged before syntax. Brackets inside
  // a string, even past an escaped quote, are ordinary text.
  const Case cases[] = {
      {R"({"a":[1,2]})", ""},
      {std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'), ""},
      {R"(["[[[[{{{{\"]"])", ""},
      {"", "json: parse error at line 1, column 1"},
      {R"({"a":)", "json: parse error at line 1, column 6"},
      {"[1,]", "json: parse error at line 1, column 4"},
      {"{} x", "json: parse error at line 1, column 4"},
      {"1e400", "json: number overflow parsing '1e400'"},
      {std::string(kMaxDepth + 1, '['), "json: nesting deeper than 512 levels"},
      {std::string(1 << 20, '{'), "json: nesting deeper than 512 levels"},
      {"\x89PNG\r\n\x1a\n", "json: parse error at line 1, column 2"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.input);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(parsed.has_value()) << c.input.substr(0, 40) << ": " << parsed.error().Text();
      continue;
    }
    ASSERT_FALSE(parsed.has_value()) << c.input.substr(0, 40);
    // Only the start is compared here; the next test pins down whole texts, the library's wording
    // included.
    EXPECT_TRUE(parsed.error().Text().starts_with(c.error)) << parsed.error().Text();
  }
}

// Error texts keep the position but quote at most the last 40 bytes of the
// token the parser stopped at: an unterminated string may be the rest of a
// large file, secrets included.
TEST(JsonTextTest, ParseErrorsQuoteABoundedEscapedExcerpt) {
  const std::string tail(40, 'z');
  struct Case {
    std::string input;
    std::string error;  // the whole text
  };
  // The first column is 20 bytes of opening, 102400 of filler, 40 of tail and one for the end of
  // input: 102461. The 40-byte limit applies to the escaped excerpt: 32 x and the eight characters
  // of <U+0009>, or 36 zeros and e400. Columns count bytes, so U+202E adds three and U+009B two,
  // giving 11. Inputs with a NUL state their length, as the literal would otherwise be cut there.
  const Case cases[] = {
      {"{\"token\": \"sk-secret" + std::string(100 * 1024, 'a') + tail,
       "json: parse error at line 1, column 102461: syntax error while parsing value - invalid string: missing "
       "closing quote; last read: '..." + tail + "'"},
      {"[\"line\nbreak\"]",
       "json: parse error at line 2, column 0: syntax error while parsing value - invalid string: control "
       "character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"line<U+000A>'"},
      {"[\"" + std::string(50, 'x') + "\t",
       "json: parse error at line 1, column 53: syntax error while parsing value - invalid string: control "
       "character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '..." + std::string(32, 'x') +
           "<U+0009>'"},
      {"[tru\x7f]",
       "json: parse error at line 1, column 5: syntax error while parsing value - invalid literal; last read: "
       "'[tru<U+007F>'"},
      // A bidirectional override and a C1 control the parser leaves as they are.
      {"[\"a\u202eb\u009bc",
       "json: parse error at line 1, column 11: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"a\\u202eb\\u009bc'"},
      {"1" + std::string(100, '0') + "e400",
       "json: number overflow parsing '..." + std::string(36, '0') + "e400'"},
      // The parser would end the document at a NUL and accept what follows.
      {std::string("{\"review_id\":\"r\"}\0 garbage", 26),
       "json: parse error at line 1, column 18: invalid character U+0000 (NUL)"},
      {std::string("[1,\n\0]", 6), "json: parse error at line 2, column 1: invalid character U+0000 (NUL)"},
      {std::string("[\"a\0\"]", 5),
       "json: parse error at line 1, column 4: syntax error while parsing value - invalid string: control "
       "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.input);
    ASSERT_FALSE(parsed.has_value()) << c.input.substr(0, 40);
    EXPECT_EQ(parsed.error().Text(), c.error);
    EventHandlerCounting events;
    // Both ways of reading must refuse the same input with the same text, so every row runs
    // through each.
    auto streamed = ParseEvents(c.input, events);
    ASSERT_FALSE(streamed.has_value()) << c.input.substr(0, 40);
    EXPECT_EQ(streamed.error().Text(), c.error);
  }
}

TEST(JsonTextTest, ParseEventsHandsOnEveryValue) {
  EventHandlerCounting events;
  ASSERT_TRUE(ParseEvents(R"({"a": [1, -2, 2.5, "s\ud800", true, null, {}], "b": 18446744073709551615})", events));
  EXPECT_EQ(events.log, "{ key:a [ u1 i-2 f2.5 s:s\uFFFD b1 n { } ] key:b u18446744073709551615 }");

  events.stop_at_key = true;
  auto stopped = ParseEvents(R"({"a": 1})", events);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "json: parse stopped by its reader");
  // The flag is still set, but this input has no key, so the error can only come from the nesting
  // limit.
  EXPECT_EQ(ParseEvents(std::string(kMaxDepth + 1, '['), events).error().Text(),
            "json: nesting deeper than 512 levels");
}

TEST(JsonTextTest, ParseReadsInvalidUtf8InStringsAsReplacement) {
  // The literal is split because b is a hex digit and would otherwise be read as part of \xff.
  auto parsed = Parse("[\"a\xff" "b\"]");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ((*parsed)[0], "a\uFFFDb");
}

TEST(JsonTextTest, ParseReadsUnpairedSurrogateEscapesAsReplacement) {
  const struct {
    const char* name;
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"lone high", R"(["r\ud800x"])", "r\uFFFDx"},
      {"lone low", R"(["\udc00"])", "\uFFFD"},
      {"high then high", R"(["\ud800\uD800"])", "\uFFFD\uFFFD"},
      {"high then plain", R"(["\ud800\u0041"])", "\uFFFDA"},
      {"low then high", R"(["\udc00\ud800"])", "\uFFFD\uFFFD"},
      {"pair", R"(["\ud83d\ude00"])", "\U0001F600"},
      {"pair in upper case", R"(["\uD83D\uDE00"])", "\U0001F600"},
      {"escaped backslash", R"(["\\ud800"])", "\\ud800"},
      {"escaped backslash then lone", R"(["\\\ud800"])", "\\\uFFFD"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().Text();
    EXPECT_EQ((*parsed)[0], c.want) << c.name;
  }
}

class ObjectReaderTest : public ::testing::Test {
 protected:
  // The keys differ in case on purpose: START_LINE is looked up in lower case, and Exact and exact
  // differ only by case. big is one above the int64 maximum, min is the int64 minimum, and exp is
  // a whole number in float notation.
  nlohmann::json object_ = *Parse(R"({
    "START_LINE": 3, "frac": 1.5, "exp": 1e2, "big": 9223372036854775808, "huge": 1e30,
    "min": -9223372036854775808, "text": "x", "nothing": null, "flag": true, "conf": 0.25,
    "whole": 1, "list": ["a", null], "mixed": ["a", 1], "Exact": "upper", "exact": "lower"})");
  // The reader refers to the object instead of owning it, so object_ has to stay declared first
  // and live as long.
  ObjectReader reader_{object_};
};

TEST_F(ObjectReaderTest, Int64) {
  struct Case {
    std::string_view key;
    int64_t want;
    std::string_view error;
  };
  // The value -7 is what out held before the call, so it shows that a null, a missing key and an
  // error all leave it untouched. 1e2 equals 100 but is a float to the parser and is refused like
  // 1.5.
  const Case cases[] = {
      {"start_line", 3, ""},
      {"min", std::numeric_limits<int64_t>::min(), ""},
      {"nothing", -7, ""},
      {"missing", -7, ""},
      {"frac", -7, "json: cannot decode number into field frac of type int64"},
      {"exp", -7, "json: cannot decode number into field exp of type int64"},
      {"big", -7, "json: cannot decode number into field big of type int64"},
      {"huge", -7, "json: cannot decode number into field huge of type int64"},
      {"text", -7, "json: cannot decode string into field text of type int64"},
      {"list", -7, "json: cannot decode array into field list of type int64"},
  };
  for (const Case& c : cases) {
    int64_t out = -7;
    auto status = reader_.Int64(c.key, out);
    // Success maps to empty text, so one comparison checks both the outcome and the message.
    EXPECT_EQ(status.has_value() ? "" : status.error().Text(), c.error) << c.key;
    EXPECT_EQ(out, c.want) << c.key;
  }
}

TEST_F(ObjectReaderTest, OtherTypes) {
  std::string text = "keep";
  EXPECT_TRUE(reader_.String("TEXT", text).has_value());
  EXPECT_EQ(text, "x");
  text = "keep";
  EXPECT_TRUE(reader_.String("nothing", text).has_value());
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(reader_.String("flag", text).error().Text(),
            "json: cannot decode bool into field flag of type string");
  EXPECT_TRUE(reader_.String("exact", text).has_value());
  EXPECT_EQ(text, "lower");  // an exact match wins over a folded one

  double number = 0;
  EXPECT_TRUE(reader_.Float64("conf", number).has_value());
  EXPECT_EQ(number, 0.25);
  // An integer is accepted for a float field, although Int64 refuses the reverse.
  EXPECT_TRUE(reader_.Float64("whole", number).has_value());
  EXPECT_EQ(number, 1.0);
  EXPECT_EQ(reader_.Float64("text", number).error().Text(),
            "json: cannot decode string into field text of type float64");

  bool flag = false;
  EXPECT_TRUE(reader_.Bool("Flag", flag).has_value());
  EXPECT_TRUE(flag);
  EXPECT_EQ(reader_.Bool("whole", flag).error().Text(),
            "json: cannot decode number into field whole of type bool");

  std::vector<std::string> list;
  EXPECT_TRUE(reader_.StringList("list", list).has_value());
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  // A bad element is reported with the element type, string; a value that is no list at all, as
  // below, with []string. A null element reads as an empty string.
  EXPECT_EQ(reader_.StringList("mixed", list).error().Text(),
            "json: cannot decode number into field mixed of type string");
  EXPECT_EQ(reader_.StringList("text", list).error().Text(),
            "json: cannot decode string into field text of type []string");
}

TEST(JsonTextTest, DigWalksObjectsOnly) {
  const nlohmann::json document = nlohmann::json::parse(R"({"a": {"b": {"c": 7}, "list": [1]}, "s": "x"})");
  EXPECT_EQ(*Dig(document, {"a", "b", "c"}), 7);
  // An empty path takes no step and gives the starting object itself.
  EXPECT_EQ(*Dig(document, {}), document);
  EXPECT_EQ(Dig(document, {"a", "missing"}), nullptr);
  EXPECT_EQ(Dig(document, {"s", "x"}), nullptr);
  // Keys never index an array, so "0" finds nothing in list.
  EXPECT_EQ(Dig(document, {"a", "list", "0"}), nullptr);
  const std::vector<std::string_view> path = {"a", "b", "c"};
  EXPECT_EQ(*Dig(document, path), 7);
  // Comparing addresses shows that the result points into the document and is no copy, so it must
  // not be used after the document is gone.
  EXPECT_EQ(Dig(document, std::span(path).first(2)), &document["a"]["b"]);
  EXPECT_EQ(Dig(document, std::vector<std::string_view>{"s", "x"}), nullptr);
}

TEST(JsonTextTest, ScalarTextOfStringsAndNumbers) {
  // Fractions are cut toward zero, so -3.7 gives -3 and not -4. The highest uint64 survives
  // because unsigned values are not passed through int64, while 1e300 lies beyond the integer
  // range and gives empty text.
  const struct {
    const char* json;
    std::string_view want;
  } cases[] = {
      {R"("abc")", "abc"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-3.7", "-3"},
      {"12.9", "12"},
      {"1e300", ""},
      {"true", ""},
      {"null", ""},
      {"[1]", ""},
      {R"({"a":1})", ""},
  };
  for (const auto& c : cases) {
    const nlohmann::json value = nlohmann::json::parse(c.json);
    EXPECT_EQ(ScalarText(&value), c.want) << c.json;
  }
  EXPECT_EQ(ScalarText(nullptr), "");
}

TEST_F(ObjectReaderTest, ArrayForRecordLists) {
  const struct {
    std::string_view key;
    size_t want_size;  // 0 with no error: no array
    std::string_view error;
  } cases[] = {
      {"LIST", 2, ""},
      {"nothing", 0, ""},
      {"absent", 0, ""},
      {"flag", 0, "json: cannot decode bool into field flag of type []pkg.Record"},
  };
  for (const auto& c : cases) {
    // The list type is given by the caller and appears unchanged in the error text.
    auto array = reader_.Array(c.key, "[]pkg.Record");
    if (!c.error.empty()) {
      ASSERT_FALSE(array.has_value()) << c.key;
      EXPECT_EQ(array.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(array.has_value()) << c.key;
    EXPECT_EQ(*array == nullptr ? 0 : (*array)->size(), c.want_size) << c.key;
  }
}

TEST(JsonTextTest, ExpectObject) {
  EXPECT_TRUE(ExpectObject(nlohmann::json::object(), "bundle").has_value());
  // The nullptr converts to a JSON null, which is accepted like an object.
  EXPECT_TRUE(ExpectObject(nullptr, "bundle").has_value());
  EXPECT_EQ(ExpectObject(nlohmann::json::array(), "bundle").error().Text(),
            "json: cannot decode array into bundle");
}

}  // namespace
}  // namespace kavenor::jsontext
