/*
 * Compares the conversions that imitate Python's bool, float, int, str, repr and round with
 * expected results held in tables. Conversions that can refuse return an empty optional, while
 * text nested too deep and rounding that overflows throw. Where a result may be a zero, its sign
 * bit is compared as well, and NaN is tested with isnan because it equals nothing, itself
 * included.
 */
#include "common/py_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using qv::json;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Text is judged by its length and not its meaning, so "0", "false" and a single blank are true.
// Likewise an array holding one 0 is true because it is not empty.
TEST(PyTruthy, FollowsPythonBool) {
  struct Case {
    json v;
    bool truthy;
  } cases[] = {
      {nullptr, false},       {false, false},      {0, false},          {0u, false},
      {0.0, false},           {-0.0, false},       {"", false},         {json::array(), false},
      {json::object(), false}, {true, true},       {-1, true},          {0.001, true},
      {kNaN, true},           {"0", true},         {"false", true},     {" ", true},
      {json::array({0}), true}, {json{{"a", nullptr}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::py_truthy(c.v), c.truthy) << c.v.dump();
}

TEST(PyFloat, AcceptsNumbersAndDecimalText) {
  struct Case {
    json v;
    double want;
  } cases[] = {
      {"\u00a02\u3000", 2.0},  // Python white space beyond ASCII is stripped
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"+infinity", kInf},
      {" \t-1.5e3\n", -1500.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"+0.25E-1", 0.025},
      {"007", 7.0},
      {"1e400", kInf},   // overflow reads as infinity, as float() does
      {"-1e-400", -0.0},
      {"0.30000000000000004", 0.30000000000000004},
      {true, 1.0},
      {false, 0.0},
      {7, 7.0},
      {json(uint64_t{18446744073709551615u}), 18446744073709551616.0},
      {2.5, 2.5},
  };
  for (const auto& c : cases) {
    const auto got = qv::py_float(c.v);
    ASSERT_TRUE(got.has_value()) << c.v.dump();
    EXPECT_EQ(*got, c.want) << c.v.dump();
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so only this line notices when "-1e-400" loses its
    // sign on underflow.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want)) << c.v.dump();
  }
  for (const char* nan_text : {"nan", "NaN", "-nan", " +NAN "}) {
    const auto got = qv::py_float(json(nan_text));
    ASSERT_TRUE(got.has_value()) << nan_text;
    EXPECT_TRUE(std::isnan(*got)) << nan_text;
  }
}

TEST(PyFloat, RefusesWhatIsNoDecimalLiteral) {
  // This is narrower than Python's own float(), which reads "1_0" as 10.0 and accepts the
  // Arabic-Indic digit. A valid start is not enough either: "infx" and "1.5.2" fail on what is
  // left over.
  const json refused[] = {
      "1_0", "", "   ", json::array(), json::object(), nullptr, ".", "e5", "1e", "1e+", "+",
      "0x10", "1,5", "1.5.2", "- 1", "infx", "nanq", "in", "\u0663",  // Arabic-Indic three
      "1\u200b",                                                       // zero width space is no space
      json::array({1.0}),
  };
  for (const auto& v : refused) EXPECT_FALSE(qv::py_float(v).has_value()) << v.dump();
}

// Floats are cut toward zero, so -45.9 gives -45 and -0.5 gives 0. The limits are exact: -2^63 is
// itself a double and fits, while the largest double that fits at the top is 2^63 - 1024.
TEST(PyInt, ConvertsBoolsFloatsAndDigitText) {
  struct Case {
    json v;
    int64_t want;
  } cases[] = {
      {-45.9, -45},
      {45.9, 45},
      {-0.5, 0},
      {true, 1},
      {false, 0},
      {" 42 ", 42},
      {"\u00a0+7\u3000", 7},
      {"-0", 0},
      {"0012", 12},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {json(uint64_t{9223372036854775807u}), std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto got = qv::py_int(c.v);
    ASSERT_TRUE(got.has_value()) << c.v.dump();
    EXPECT_EQ(*got, c.want) << c.v.dump();
  }
}

// Text must be digits with an optional sign, so "12.0" is refused although a float value would be
// truncated. 2^63 is refused in all three shapes, as double, text and unsigned integer, and so is
// -2^63 - 2048, the next double below the minimum.
TEST(PyInt, RefusesNonIntegersAndOverflow) {
  const json refused[] = {
      "12.0", kNaN, kInf, -kInf, 1e19, 9223372036854775808.0, -9223372036854777856.0,
      "9223372036854775808", "-9223372036854775809", json(uint64_t{9223372036854775808u}),
      "", "+", "-", "1_0", "1e3", "0x1f", "\u0663", "4 2", nullptr, json::array(), json::object(),
  };
  for (const auto& v : refused) EXPECT_FALSE(qv::py_int(v).has_value()) << v.dump();
}

// Digits are the fewest that read back to the same double. Plain notation runs from 0.0001 up to
// just below 1e16; outside that range an exponent of at least two digits appears, as in 1.5e-07.
TEST(PyFloatRepr, MatchesPythonRepr) {
  struct Case {
    double x;
    const char* repr;
  } cases[] = {
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e-7, "1.5e-07"},
      {1.5e300, "1.5e+300"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-1234.5, "-1234.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::py_float_repr(c.x), c.repr) << c.repr;
}

// A text on its own is returned bare, but inside a container it is quoted as repr() does: single
// quotes by default, double quotes for it's, and single quotes with an escape when both kinds
// occur. The string holding a zero byte is built with its length, as it would otherwise end at
// that byte.
TEST(PyText, SpellsValuesAsPythonStr) {
  struct Case {
    json v;
    const char* text;
  } cases[] = {
      {json::array({"a", 1}), "['a', 1]"},
      {nullptr, "None"},
      {true, "True"},
      {false, "False"},
      {-7, "-7"},
      {json(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {2.0, "2.0"},
      {1e16, "1e+16"},
      {"it's şu", "it's şu"},  // a text is itself, unquoted
      {json::array(), "[]"},
      {json::object(), "{}"},
      // Quote choice and escapes of repr(): the golden text is Python's own output.
      {json{{"k", json::array({nullptr, true, 1.0, "it's", "say \"hi\"", "both ' \"",
                               std::string("\x00\n\\", 3), "\u00a0ş\u200b😀\U000e0001"})}},
       "{'k': [None, True, 1.0, \"it's\", 'say \"hi\"', 'both \\' \"', '\\x00\\n\\\\', "
       "'\\xa0ş\\u200b😀\\U000e0001']}"},
      {json{{"a", json{{"b", json::array({json::array()})}}}}, "{'a': {'b': [[]]}}"},
      {json::array({"\t\r\x7f"}), "['\\t\\r\\x7f']"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::py_text(c.v), c.text) << c.v.dump();
}

TEST(PyText, RefusesNestingPastPythonsLimit) {
  json deep = json::array();
  // Builds 1101 levels, one empty array plus 1100 wrappers.
  for (int i = 0; i < 1100; ++i) deep = json::array({std::move(deep)});
  EXPECT_THROW(qv::py_text(deep), std::invalid_argument);
}

// A negative ndigits rounds to tens or hundreds: 125 is 12.5 tens and goes to the even 12, giving
// 120, while 135 is 13.5 tens and goes to 14, giving 140. With 2.675 there is no tie, because the
// stored double is slightly below it and rounds down to 2.67.
TEST(PyRound, HalfEvenOnTheExactBinaryValue) {
  struct Case {
    double x;
    int ndigits;
    double want;
  } cases[] = {
      {2.25, 1, 2.2},      // exact half: to even
      {0.125, 2, 0.12},
      {2.675, 2, 2.67},    // binary value lies below the half
      {1.005, 2, 1.0},
      {2.345, 2, 2.35},
      {1.234, 2, 1.23},
      {0.5, 0, 0.0},
      {1.5, 0, 2.0},
      {-0.001, 2, -0.0},
      {125.0, -1, 120.0},
      {135.0, -1, 140.0},
      {5.0, -1, 0.0},
      {15.0, -1, 20.0},
      {999.0, -1, 1000.0},
      {95.0, -2, 100.0},
      {-4.0, -1, -0.0},
      {150.0000001, -2, 200.0},  // the fraction breaks the tie
      {1234.5678, -2, 1200.0},
      {1e300, -300, 1e300},
      {123.0, -400, 0.0},
      {0.1, 400, 0.1},
  };
  for (const auto& c : cases) {
    const double got = qv::py_round(c.x, c.ndigits);
    EXPECT_EQ(got, c.want) << c.x << " " << c.ndigits;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.x << " " << c.ndigits;
  }
}

TEST(PyRound, NonFiniteAndOverflow) {
  EXPECT_TRUE(std::isnan(qv::py_round(kNaN, 2)));
  EXPECT_EQ(qv::py_round(-kInf, 2), -kInf);
  // To the nearest 1e308 the largest double becomes 2e308, and to the nearest 1e307 it becomes
  // 18e307. Both lie above the double range, so the call throws and does not return infinity.
  EXPECT_THROW(qv::py_round(1.7976931348623157e308, -308), std::overflow_error);
  EXPECT_THROW(qv::py_round(1.7976931348623157e308, -307), std::overflow_error);
}

TEST(PyRoundInt, HalvesGoToEven) {
  const double cases[][2] = {{0.5, 0.0}, {1.5, 2.0}, {2.5, 2.0}, {-2.5, -2.0}, {2.4999, 2.0}, {-0.4, -0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(qv::py_round_int(c[0]), c[1]) << c[0];
    // -0.4 must round to -0.0, which the comparison above cannot tell from 0.0.
    EXPECT_EQ(std::signbit(qv::py_round_int(c[0])), std::signbit(c[1])) << c[0];
  }
}

}  // namespace
