#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/json.h"

using json::JSON;
using Kind = JSON::Class;

namespace {

struct Loaded {
  JSON value;
  std::string errors;  // everything written to the standard error stream
};

// Reads `text` through both forms of Load; the caller's list holds exactly the lines the
// error stream gets.
Loaded load(const std::string& text) {
  testing::internal::CaptureStderr();
  JSON value = JSON::Load(text);
  std::string errors = testing::internal::GetCapturedStderr();
  std::vector<std::string> listed;
  testing::internal::CaptureStderr();
  const JSON again = JSON::Load(text, listed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
  std::string joined;
  for (const std::string& line : listed) joined += line + "\n";
  EXPECT_EQ(joined, errors);
  EXPECT_EQ(again.dump(), value.dump());
  return {std::move(value), std::move(errors)};
}

// One line per reported problem.
std::size_t lines(const std::string& errors) {
  return static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n'));
}

}  // namespace

TEST(JsonRead, ObjectWithAnyWhiteSpaceBetweenTokens) {
  const auto r = load(" \t\n{\v\"a\"\f:\r[ 1.5 ,true,\n\nnull ] ,\"b\"  :\t2}");
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.value.JSONType(), Kind::Object);
  ASSERT_EQ(r.value.size(), 2u);

  const JSON& a = r.value.at("a");
  ASSERT_EQ(a.JSONType(), Kind::Array);
  ASSERT_EQ(a.size(), 3u);
  bool ok = false;
  EXPECT_EQ(a.at(0).ToFloat(ok), 1.5);
  EXPECT_TRUE(ok);
  EXPECT_EQ(a.at(1).JSONType(), Kind::Boolean);
  EXPECT_TRUE(a.at(1).ToBool());
  EXPECT_TRUE(a.at(2).IsNull());

  EXPECT_EQ(r.value.at("b").JSONType(), Kind::Integral);
  EXPECT_EQ(r.value.at("b").ToInt(ok), 2);
  EXPECT_TRUE(ok);
}

// Each case: the text, the value read (shown in its written form, depth 0,
// no tab) and what goes to the standard error stream.
struct ReadCase {
  const char* text;
  const char* value;
  const char* errors;
};

class JsonReadCases : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadCases, ValueAndMessages) {
  const ReadCase& c = GetParam();
  const auto r = load(c.text);
  EXPECT_EQ(r.value.dump(0, ""), c.value) << c.text;
  EXPECT_EQ(r.errors, c.errors) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonReadCases,
    testing::Values(
        ReadCase{"[1.]", "[1.000000]", ""},
        ReadCase{"[-0]", "[0]", ""},
        ReadCase{"[-12, 007]", "[-12, 7]", ""},
        ReadCase{"[-.5]", "[-0.500000]", ""},
        ReadCase{"2.5e-3,", "0.002500", ""},
        ReadCase{"4e2]", "400.000000", ""},
        ReadCase{"4E2 ", "400.000000", ""},
        ReadCase{"[0e400]", "[0.000000]", ""},
        ReadCase{"[9223372036854775807, -9223372036854775808]",
                 "[9223372036854775807, -9223372036854775808]", ""},
        ReadCase{"[5]", "[5]", ""},
        // The end of the text does not end a number.
        ReadCase{"5", "null", "ERROR: Number: unexpected character ''\n"},
        ReadCase{"12abc", "null", "ERROR: Number: unexpected character 'a'\n"},
        ReadCase{"1e5x,", "null", "ERROR: Number: Expected a number for exponent, found 'x'\n"},
        ReadCase{"1e+5,", "null", "ERROR: Number: Expected a number for exponent, found '+'\n"},
        ReadCase{"1e,", "null", "ERROR: Number: Expected a number for exponent, found ','\n"},
        ReadCase{"1e-]", "null", "ERROR: Number: Expected a number for exponent, found ']'\n"},
        ReadCase{"--1,", "null", "ERROR: Number: Malformed number, found '--1'\n"},
        ReadCase{"1-2,", "null", "ERROR: Number: Malformed number, found '1-2'\n"},
        ReadCase{"-,", "null", "ERROR: Number: Malformed number, found '-'\n"},
        ReadCase{"1.2.3,", "null", "ERROR: Number: Malformed number, found '1.2.3'\n"},
        ReadCase{"9223372036854775808,", "null",
                 "ERROR: Number: Value out of range, found '9223372036854775808'\n"},
        ReadCase{"1e400,", "null", "ERROR: Number: Value out of range, found '1e400'\n"},
        ReadCase{"1.5e99999999999999999999,", "null",
                 "ERROR: Number: Value out of range, found '1.5e99999999999999999999'\n"}));

INSTANTIATE_TEST_SUITE_P(
    Literals, JsonReadCases,
    testing::Values(
        ReadCase{"[true, false, null]", "[true, false, null]", ""},
        ReadCase{"tru", "null", "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
        ReadCase{"fals", "null", "ERROR: Bool: Expected 'true' or 'false', found 'fals'\n"},
        ReadCase{"tRue, 1", "null", "ERROR: Bool: Expected 'true' or 'false', found 'tRue,'\n"},
        ReadCase{"nul", "null", "ERROR: Null: Expected 'null', found 'nul'\n"},
        ReadCase{"nil, 1", "null", "ERROR: Null: Expected 'null', found 'nil,'\n"},
        ReadCase{"x", "null", "ERROR: Parse: Unknown starting character 'x'\n"},
        ReadCase{"", "null", "ERROR: Parse: Unexpected end of text\n"},
        ReadCase{" \n ", "null", "ERROR: Parse: Unexpected end of text\n"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonReadCases,
    testing::Values(
        ReadCase{R"("a\"b\/c\b\f\n\r\t")", R"("a\"b/c\b\f\n\r\t")", ""},
        // Unicode escapes stay as written.
        ReadCase{R"("caf\u00e9")", R"("caf\\u00e9")", ""},
        ReadCase{R"("\u00E9")", R"("\\u00E9")", ""},
        // A backslash before another character stays; the character goes.
        ReadCase{R"("a\qb")", R"("a\\b")", ""},
        ReadCase{R"("a\\b")", R"("a\\b")", ""},
        ReadCase{R"("\u00zz")", R"("")",
                 "ERROR: String: Expected hex character in unicode escape, found 'z'\n"},
        ReadCase{"\"abc", R"("abc")", "ERROR: String: Unexpected end of text\n"},
        ReadCase{"\"abc\\", R"("abc")", "ERROR: String: Unexpected end of text\n"},
        // Bytes outside ASCII and stray control characters pass through.
        ReadCase{"\"\xc3\xa9\x01\"", "\"\xc3\xa9\x01\"", ""}));

INSTANTIATE_TEST_SUITE_P(
    Containers, JsonReadCases,
    testing::Values(
        ReadCase{"[]", "[]", ""},
        ReadCase{"{}", "{\n\n}", ""},
        ReadCase{"[[], [[1]]]", "[[], [[1]]]", ""},
        ReadCase{"[1, 2 3]", "[]", "ERROR: Array: Expected ',' or ']', found '3'\n"},
        // The unknown character stops the element, then ends the array.
        ReadCase{"[1,]", "[1, null]", "ERROR: Parse: Unknown starting character ']'\n"},
        ReadCase{"[x]", "[]",
                 "ERROR: Parse: Unknown starting character 'x'\n"
                 "ERROR: Array: Expected ',' or ']', found 'x'\n"},
        ReadCase{"[tru]", "[]",
                 "ERROR: Bool: Expected 'true' or 'false', found 'tru]'\n"
                 "ERROR: Array: Expected ',' or ']', found 't'\n"},
        ReadCase{"{\"a\":1,\"a\":2}", "{\n\"a\" : 2\n}", ""},
        ReadCase{"{\"b\":1,\"a\":2}", "{\n\"a\" : 2,\n\"b\" : 1\n}", ""},
        // A key that is not a string becomes the empty key.
        ReadCase{"{true:2}", "{\n\"\" : 2\n}", ""},
        // Keys keep their escapes, so they write back as read.
        ReadCase{R"({"a\"b":1})", "{\n\"a\\\"b\" : 1\n}", ""},
        ReadCase{"{\"a\" 1}", "{\n\n}", "Error: Object: Expected colon, found '1'\n"},
        ReadCase{"{\"a\":1 \"b\":2}", "{\n\"a\" : 1\n}",
                 "ERROR: Object: Expected comma, found '\"'\n"},
        ReadCase{"{\"a\":1,}", "{\n\"a\" : 1\n}",
                 "ERROR: Parse: Unknown starting character '}'\n"
                 "Error: Object: Expected colon, found '}'\n"},
        // A truncated container keeps what was read and is reported once.
        ReadCase{"[1, true", "[1, true]", "ERROR: Array: Unexpected end of text\n"},
        ReadCase{"[1, 2", "[1, null]", "ERROR: Number: unexpected character ''\n"},
        ReadCase{"[1, 2,", "[1, 2, null]", "ERROR: Parse: Unexpected end of text\n"},
        ReadCase{"{\"a\":[1, {\"b\":\"c", "{\n\"a\" : [1, {\n\"b\" : \"c\"\n}]\n}",
                 "ERROR: String: Unexpected end of text\n"},
        ReadCase{"[1]  trailing, ignored", "[1]", ""}));

TEST(JsonRead, NestingLimit) {
  // Exactly the deepest accepted nesting reads back whole.
  const int limit = 256;
  const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  const auto ok = load(deepest);
  EXPECT_EQ(ok.errors, "");
  EXPECT_EQ(ok.value.dump(), deepest);

  // A hostile document is cut at the limit with one message, not a stack overflow.
  for (const std::string& open : {std::string("["), std::string("{\"k\":"), std::string("[{\"\":")}) {
    std::string text;
    for (int k = 0; k < 200000; ++k) {
      text += open;
    }
    const auto r = load(text);
    EXPECT_EQ(r.errors.rfind("ERROR: Parse: Nesting deeper than 256 levels, found '", 0), 0u) << r.errors;
    EXPECT_EQ(lines(r.errors), 1u) << r.errors;
    EXPECT_NE(r.value.JSONType(), Kind::Null);
  }
}

// Every proper prefix of a valid document is incomplete: reading it must
// report a problem and never read past the end. Each prefix is copied into its
// own exactly-sized buffer so the address sanitizer sees any overread.
TEST(JsonRead, EveryTruncationIsReportedAndStaysInBounds) {
  JSON preset;
  preset["plugin_version"] = "3.76";
  preset["transparency"] = 0.8f;
  preset["mode"] = 3;
  JSON& sliders = preset["sliders"];
  for (int k = 0; k < 3; ++k) {
    sliders.append(1.0f - k * 0.25f);
    sliders.append(k % 2 == 0);
    sliders.append(-0.0625f);
  }
  const std::vector<std::string> documents = {
      preset.dump(1, "  "),
      R"({"s":"a\"b\\c\/\u00e9\q","n":[-1.5e-3,4E2,-0,12,1.],"t":true,"f":false,"z":null,"o":{"e":{},"a":[[]]}})",
      R"(["tab\t", {"k" : [true, false, null]}, "\u0041"])",
      R"("only a string \u1234")",
  };
  for (const std::string& doc : documents) {
    const auto whole = load(doc);
    ASSERT_EQ(whole.errors, "") << doc;
    for (std::size_t n = 0; n < doc.size(); ++n) {
      const std::string prefix(doc.data(), n);
      const auto r = load(prefix);
      EXPECT_NE(r.errors, "") << "prefix of " << n << " bytes: " << prefix;
      // A NUL would mean the reader went for the terminator behind the text.
      EXPECT_EQ(r.errors.find('\0'), std::string::npos) << prefix;
    }
  }
}

TEST(JsonWrite, ObjectLayoutAndMemberOrder) {
  JSON object;
  object["b"] = 1;
  object["a"] = "x";
  EXPECT_EQ(object.dump(1, "  "), "{\n  \"a\" : \"x\",\n  \"b\" : 1\n}");

  // Each level adds one tab; an array adds one for its elements as well. A
  // closing brace stands one tab less deep than the members it closes.
  JSON nested;
  nested["outer"]["inner"] = true;
  nested["list"][1] = JSON::Make(Kind::Object);
  EXPECT_EQ(nested.dump(1, "  "),
            "{\n"
            "  \"list\" : [null, {\n\n    }],\n"
            "  \"outer\" : {\n"
            "    \"inner\" : true\n"
            "  }\n"
            "}");
  EXPECT_EQ(JSON::Make(Kind::Object).dump(1, "  "), "{\n\n}");
  EXPECT_EQ(object.dump(2, "\t"), "{\n\t\t\"a\" : \"x\",\n\t\t\"b\" : 1\n}");
}

struct WriteCase {
  JSON value;
  const char* text;
};

TEST(JsonWrite, Scalars) {
  const WriteCase cases[] = {
      {JSON(), "null"},
      {JSON(true), "true"},
      {JSON(false), "false"},
      {JSON(0), "0"},
      {JSON(-42), "-42"},
      {JSON(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {JSON(0.8f), "0.800000"},
      {JSON(1.0), "1.000000"},
      {JSON(-0.5), "-0.500000"},
      {JSON(0.0000004), "0.000000"},
      {JSON(0.0000005000001), "0.000001"},
      {JSON(1e20), "100000000000000000000.000000"},
      // No JSON form: written so that the reader still takes the document.
      {JSON(std::numeric_limits<double>::infinity()), "null"},
      {JSON(-std::numeric_limits<float>::infinity()), "null"},
      {JSON(std::numeric_limits<double>::quiet_NaN()), "null"},
      {JSON("tab\tquote\"back\\slash\b\f\n\r"), R"("tab\tquote\"back\\slash\b\f\n\r")"},
      {JSON(std::string("\x01\x7f\xff", 3)), "\"\x01\x7f\xff\""},
      {JSON("\\u00e9"), R"("\\u00e9")"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(c.value.dump(1, "  "), c.text);
  }
  JSON array;
  array.append(0.5f);
  array.append(false);
  EXPECT_EQ(array.dump(1, "  "), "[0.500000, false]");
}

TEST(JsonWrite, PresetDocumentReadsBackUnchanged) {
  JSON doc;
  doc["plugin_version"] = "3.76";
  doc["transparency"] = 0.8f;
  doc["scale"] = 1;
  doc["mode"] = 0;
  doc["saturation"] = 0;
  doc["sharp"] = 0;
  const float row[] = {1.0f, 0.99f, 0.06f, 0.05f, 1.0f};
  for (float v : row) {
    doc["sliders"].append(v);
  }
  doc["sliders"].append(false);
  doc["sliders"].append(true);
  doc["sliders"].append(1.0f);

  const std::string text = doc.dump(1, "  ");
  EXPECT_EQ(text,
            "{\n"
            "  \"mode\" : 0,\n"
            "  \"plugin_version\" : \"3.76\",\n"
            "  \"saturation\" : 0,\n"
            "  \"scale\" : 1,\n"
            "  \"sharp\" : 0,\n"
            "  \"sliders\" : [1.000000, 0.990000, 0.060000, 0.050000, 1.000000, false, true, 1.000000],\n"
            "  \"transparency\" : 0.800000\n"
            "}");

  const auto back = load(text);
  EXPECT_EQ(back.errors, "");
  EXPECT_EQ(back.value.dump(1, "  "), text);
  // Six decimals carry these floats exactly.
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(static_cast<float>(back.value.at("sliders").at(k).ToFloat()), row[k]);
  }
  EXPECT_EQ(static_cast<float>(back.value.at("transparency").ToFloat()), 0.8f);
  EXPECT_EQ(back.value.at("plugin_version").ToString(), "3.76");
}

TEST(JsonValue, AccessReshapesTheValue) {
  JSON v = 5;
  v["k"] = "s";  // not an object: becomes one
  EXPECT_EQ(v.JSONType(), Kind::Object);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_TRUE(v["missing"].IsNull());  // inserted as null
  EXPECT_EQ(v.size(), 2u);

  v[2] = true;  // not an array: becomes one, grown with nulls
  ASSERT_EQ(v.JSONType(), Kind::Array);
  EXPECT_EQ(v.dump(), "[null, null, true]");
  v[0] = 1.5;
  EXPECT_EQ(v.dump(), "[1.500000, null, true]");

  JSON s = "text";
  s.append(true);  // not an array: emptied first
  EXPECT_EQ(s.dump(), "[true]");

  // Read-only access changes nothing.
  const JSON c = s;
  EXPECT_TRUE(c.at("x").IsNull());
  EXPECT_TRUE(c.at(7).IsNull());
  EXPECT_FALSE(c.hasKey("x"));
  EXPECT_EQ(c.JSONType(), Kind::Array);
  EXPECT_EQ(c.size(), 1u);
}

TEST(JsonValue, CopiesAreDeepAndSelfReferencesAreSafe) {
  JSON a;
  a["list"].append(1.0f);
  a["name"] = "x";
  JSON b = a;
  b["list"].append(2.0f);
  b["name"] = std::string("y");
  EXPECT_EQ(a.at("list").size(), 1u);
  EXPECT_EQ(a.at("name").ToString(), "x");

  JSON c;
  c = b;
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(c.dump(), b.dump());

  // Assigning a part of a value to the whole value.
  c = c["list"];
  EXPECT_EQ(c.dump(), "[1.000000, 2.000000]");
  c.append(c.at(0));
  EXPECT_EQ(c.dump(), "[1.000000, 2.000000, 1.000000]");
  JSON e;
  e["k"] = "v";
  e = e["k"].ToString();
  EXPECT_EQ(e.dump(), "\"v\"");
  JSON moved = std::move(e);
  EXPECT_EQ(moved.dump(), "\"v\"");
  EXPECT_TRUE(e.IsNull());  // NOLINT(bugprone-use-after-move): a moved-from value is null
}

TEST(JsonValue, StrictAndLenientReaders) {
  struct Case {
    JSON value;
    double f;
    bool f_ok;
    std::int64_t i;
    bool i_ok;
    bool b;
    bool b_ok;
    double lf;
    bool lf_ok;
    std::int64_t li;
    bool li_ok;
  };
  const Case cases[] = {
      {JSON(2.75), 2.75, true, 0, false, false, false, 2.75, true, 2, true},
      {JSON(-2.75), -2.75, true, 0, false, false, false, -2.75, true, -2, true},
      {JSON(7), 0, false, 7, true, false, false, 7.0, true, 7, true},
      {JSON(true), 0, false, 0, false, true, true, 0, false, 0, false},
      {JSON("1"), 0, false, 0, false, false, false, 0, false, 0, false},
      {JSON(), 0, false, 0, false, false, false, 0, false, 0, false},
      {JSON(1e300), 1e300, true, 0, false, false, false, 1e300, true, 0, false},
      {JSON(-9223372036854775808.0), -9223372036854775808.0, true, 0, false, false, false,
       -9223372036854775808.0, true, -9223372036854775807LL - 1, true},
      {JSON(9223372036854775808.0), 9223372036854775808.0, true, 0, false, false, false,
       9223372036854775808.0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    bool ok = !c.f_ok;
    EXPECT_EQ(c.value.ToFloat(ok), c.f);
    EXPECT_EQ(ok, c.f_ok);
    ok = !c.i_ok;
    EXPECT_EQ(c.value.ToInt(ok), c.i);
    EXPECT_EQ(ok, c.i_ok);
    ok = !c.b_ok;
    EXPECT_EQ(c.value.ToBool(ok), c.b);
    EXPECT_EQ(ok, c.b_ok);
    ok = !c.lf_ok;
    EXPECT_EQ(c.value.ToFloatLenient(ok), c.lf);
    EXPECT_EQ(ok, c.lf_ok);
    ok = !c.li_ok;
    EXPECT_EQ(c.value.ToIntLenient(ok), c.li);
    EXPECT_EQ(ok, c.li_ok);
  }

  // ToString gives the escaped text, and only for strings.
  bool ok = false;
  EXPECT_EQ(JSON("a\tb\"").ToString(ok), "a\\tb\\\"");
  EXPECT_TRUE(ok);
  EXPECT_EQ(JSON(3).ToString(ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(JSON(0.5).ToString(), "");
}
