/*
 * Checks how JSON text is read: how deep it may nest, what a refusal looks like and what ordinary
 * text yields. Texts on both sides of 1000 levels go through the reader that throws and the one
 * that returns an empty optional, and the two must agree. Accepted texts are also handed to the
 * writer, which ties the reading limit to the writing limit.
 */
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

namespace {

using qv::json;

std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

// The text that crashed every reader: growing the object copies the deep array recursively.
TEST(ParseJson, RefusesDeepTextAsAParseErrorWithoutBuildingIt) {
  const std::string text = "{\"a\": " + nested(50000) + ", \"b\": 1}";
  try {
    qv::parse_json(text);
    FAIL() << "accepted";
  } catch (const nlohmann::json::parse_error& e) {
    // Six bytes precede the first bracket and the map is level 1, so the k-th bracket sits at byte
    // 6 + k and opens level k + 1. Level 1001 is therefore byte 1006.
    EXPECT_EQ(e.byte, 6u + 1000u);  // 1-based: the bracket opening level 1001 ("{" is level 1)
    EXPECT_NE(std::string(e.what()).find("nested deeper than 1000"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(qv::try_parse_json(text).has_value());
}

TEST(ParseJson, DepthLimitMatchesWhatTheWriterCanWriteBack) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Siblings of 999 levels inside one array reach 1 + 999 = 1000 and pass. After the escaped
  // backslash the string has ended, so the 1000 arrays behind it count on top of the outer one and
  // make 1001.
  const Case cases[] = {
      {"1000 arrays around a number", nested(1000, "1"), true},
      {"1001 arrays", nested(1001), false},
      {"1000 maps", [] {
         std::string t;
         for (int i = 0; i < 1000; ++i) t += "{\"k\": ";
         return t + "null" + std::string(1000, '}');
       }(), true},
      {"1001 maps", [] {
         std::string t;
         for (int i = 0; i < 1001; ++i) t += "{\"k\": ";
         return t + "null" + std::string(1001, '}');
       }(), false},
      {"brackets inside a text", "[\"" + std::string(5000, '[') + "\"]", true},
      {"escaped quote keeps the text open", "[\"\\\"" + std::string(5000, '{') + "\"]", true},
      {"escaped backslash closes the text", "[\"\\\\\", " + nested(1000) + "]", false},
      {"siblings do not add up", "[" + nested(999) + ", " + nested(999) + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = qv::try_parse_json(c.text);
    EXPECT_EQ(v.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_NO_THROW(qv::json_text(*v));
      EXPECT_NO_THROW(qv::parse_json(c.text));
    } else {
      EXPECT_THROW(qv::parse_json(c.text), nlohmann::json::parse_error);
    }
  }
}

TEST(JsonDepth, CountsBracketsAsTheParserDoes) {
  const std::pair<std::string, int> cases[] = {
      {"1", 0}, {"[]", 1}, {"[1]", 1}, {"{\"a\": []}", 2}, {"[1, [2, [3]], {}]", 3}, {nested(1000, "1"), 1000},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(qv::json_depth(qv::parse_json(text)), depth) << text;
  json deep = json::array();  // built, not parsed: deeper than any text may be
  json* inner = &deep;
  // The starting array plus 100000 pushes gives 100001 levels. The pointer stays valid because an
  // array gets its single element before the walk steps into it and is not touched again.
  for (int i = 0; i < 100000; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  EXPECT_EQ(qv::json_depth(deep), 100001);
}

TEST(ParseJson, OrdinaryTextAndSyntaxErrorsAsBefore) {
  // Keys must come back as written, z before a; a sorting map would give a, m, z.
  const json v = qv::parse_json(R"({"z": 1, "a": [true, "ş\"]"], "m": {}})");
  EXPECT_EQ(qv::json_text(v), R"({"z": 1, "a": [true, "ş\"]"], "m": {}})");
  const std::string huge_integer = "[1" + std::string(400, '0') + "]";
  // Numbers past the double range are malformed text too, not a range error of their own.
  for (const std::string bad : {"", "{\"a\": 1,", "[1]]", "\"open", "{\"a\" 1}", "[1e400]", "[-1e400]",
                                "{\"n\": -1.5E+309}", "1e400", huge_integer.c_str()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(qv::parse_json(bad), nlohmann::json::parse_error);
    EXPECT_FALSE(qv::try_parse_json(bad).has_value());
  }
  EXPECT_EQ(qv::parse_json("[1e-400]"), json::parse("[0.0]"));  // underflow is a number, zero
}

}  // namespace
