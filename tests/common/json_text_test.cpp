/*
 * Checks the JSON writer in its compact and its indented form, first against fixed texts and then
 * against random values. The fixed cases cover number spelling, escapes, invalid UTF-8, line
 * endings and the values that cannot be encoded. For the rest, a seeded generator builds nested
 * values, the writer turns them into text, nlohmann's reader parses that text, and a strict
 * comparison checks that types, key order and the bits of doubles survived.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/utf8.h"

namespace {

using qv::json;

// One nested value touching every rule; the golden texts are Python's json.dumps output
// (ensure_ascii=False, and indent=2 for the file form).
json golden_value() {
  json v = json::object();
  v["ad"] = "Şükrü çağ İ";
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
  // joined up, \x01b would be the single character 0x1B.
  v["ctl"] = "a\x01" "b\tc\"d\\e\x7f\n";
  v["bos_liste"] = json::array();
  v["bos_harita"] = json::object();
  v["sayilar"] = json::array({1e-05, 1e16, 1000000000000000.0, -0.0, 0.30000000000000004, 0.85, 1.5e300, 42, -7,
                              uint64_t{18446744073709551615u}, std::numeric_limits<int64_t>::min()});
  v["ic"] = json::object();
  v["ic"]["liste"] = json::array({true, false, nullptr, json::object()});
  // Index 3 is the empty map appended on the line above, filled in place; adding an element before
  // it would shift the index.
  v["ic"]["liste"][3]["k"] = json::array({1.5, json::array()});
  return v;
}

// The 0x7F byte stands in an ordinary literal between the raw ones, since a raw string would keep
// the backslash and the letters as text.
constexpr const char* kGoldenCompact =
    R"({"ad": "Şükrü çağ İ", "ctl": "a\u0001b\tc\"d\\e)" "\x7f" R"(\n", "bos_liste": [], "bos_harita": {}, )"
    R"("sayilar": [1e-05, 1e+16, 1000000000000000.0, -0.0, 0.30000000000000004, 0.85, 1.5e+300, 42, -7, )"
    R"(18446744073709551615, -9223372036854775808], "ic": {"liste": [true, false, null, {"k": [1.5, []]}]}})";

constexpr const char* kGoldenFile =
    "{\n"
    "  \"ad\": \"Şükrü çağ İ\",\n"
    "  \"ctl\": \"a\\u0001b\\tc\\\"d\\\\e\x7f\\n\",\n"
    "  \"bos_liste\": [],\n"
    "  \"bos_harita\": {},\n"
    "  \"sayilar\": [\n"
    "    1e-05,\n"
    "    1e+16,\n"
    "    1000000000000000.0,\n"
    "    -0.0,\n"
    "    0.30000000000000004,\n"
    "    0.85,\n"
    "    1.5e+300,\n"
    "    42,\n"
    "    -7,\n"
    "    18446744073709551615,\n"
    "    -9223372036854775808\n"
    "  ],\n"
    "  \"ic\": {\n"
    "    \"liste\": [\n"
    "      true,\n"
    "      false,\n"
    "      null,\n"
    "      {\n"
    "        \"k\": [\n"
    "          1.5,\n"
    "          []\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "}";

// Only line breaks between elements are affected. The newline inside the "ctl" value is already
// spelled as a backslash and an n in the golden text, so it gains no carriage return.
std::string with_crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(JsonText, GoldenCompactAndFileTexts) {
  const json v = golden_value();
  EXPECT_EQ(qv::json_text(v), kGoldenCompact);
  EXPECT_EQ(qv::json_file_text(v), kGoldenFile);
  EXPECT_EQ(qv::json_file_text(v, "\r\n"), with_crlf(kGoldenFile));
}

TEST(JsonText, ScalarsAndEmptyContainersStandAlone) {
  EXPECT_EQ(qv::json_text(json::object()), "{}");
  EXPECT_EQ(qv::json_file_text(json::array()), "[]");
  EXPECT_EQ(qv::json_file_text(json(2.0)), "2.0");
  EXPECT_EQ(qv::json_text(json("x")), "\"x\"");
  EXPECT_EQ(qv::json_text(json(nullptr)), "null");
}

TEST(JsonText, EnsureAsciiEscapesWithLowerCaseHexAndSurrogatePairs) {
  const qv::JsonTextOptions ascii{.ensure_ascii = true};
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(qv::json_text(json("😀"), ascii), R"("\ud83d\ude00")");
  // Python: json.dumps({"e": "😀 ş\x7f"}) and the key is escaped as well.
  EXPECT_EQ(qv::json_text(json{{"ğ", "😀 ş\x7f"}}, ascii), R"({"\u011f": "\ud83d\ude00 \u015f\u007f"})");
  EXPECT_EQ(qv::json_text(json("\U0010FFFF\u00e9"), ascii), R"("\udbff\udfff\u00e9")");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  // The cut-off sequence E2 82 becomes one replacement character, while C0 AF below becomes two,
  // because C0 can never start a sequence and AF is then a stray continuation byte.
  EXPECT_EQ(qv::json_text(json{{"k\xFF", "a\xE2\x82"}}), "{\"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(qv::json_text(json("\xC0\xAF"), {.ensure_ascii = true}), R"("\ufffd\ufffd")");
}

// Long plain runs are copied eight bytes at a time: one character that needs its own rule, at
// every place in and around a word, is still written by that rule.
TEST(JsonText, OneSpecialCharacterAnywhereInALongPlainRun) {
  const struct {
    std::string in, out;
  } cases[] = {{"\"", "\\\""},       {"\\", "\\\\"},       {"\n", "\\n"},
               {"\x01", "\\u0001"},   {"\x1f", "\\u001f"},   {"\x7f", "\x7f"},
               {" ", " "},           {"~", "~"},           {std::string(1, '\0'), "\\u0000"},
               {"\xC5\x9F", "\xC5\x9F"}, {"\xFF", "\xEF\xBF\xBD"}};
  const std::string run = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/w==";
  for (const auto& c : cases) {
    // Offsets 0 to 24 span three eight-byte words with both ends. The run has 40 characters, so at
    // least 16 plain ones still follow the special one.
    for (size_t at = 0; at <= 24; ++at) {
      const std::string in = run.substr(0, at) + c.in + run.substr(at);
      const std::string want = "\"" + run.substr(0, at) + c.out + run.substr(at) + "\"";
      ASSERT_EQ(qv::json_text(json(in)), want) << "at " << at;
    }
  }
}

TEST(JsonText, NonFiniteNumbersAndDeepNestingCannotBeEncoded) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const json& v : {json(std::nan("")), json(inf), json(-inf), json{{"a", json::array({1, inf})}}}) {
    EXPECT_THROW(qv::json_text(v), qv::JsonEncodeError) << v.dump();
    EXPECT_THROW(qv::json_file_text(v), qv::JsonEncodeError) << v.dump();
  }
  json deep = json::array();
  // One empty array wrapped 1100 times is 1101 levels deep.
  for (int i = 0; i < 1100; ++i) deep = json::array({std::move(deep)});
  EXPECT_THROW(qv::json_text(deep), qv::JsonEncodeError);
}

// Random values: ours written, nlohmann's reader reads them back with the same types and bits.
class RandomValues {
 public:
  explicit RandomValues(uint32_t seed) : rng_(seed) {}

  // Cases 6 and 7 are the containers. They are drawn only up to depth 3, so values at depth 4 are
  // scalars and the recursion ends with at most four containers inside each other.
  json make(int depth) {
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return pick(2) == 1;
      case 2: return static_cast<int64_t>(rng_());
      case 3: return uint64_t{rng_()};
      case 4: return finite_double();
      case 5: return text();
      case 6: {
        json a = json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Keys may repeat or be empty. A repeated key overwrites the earlier value, so the map can
        // end up smaller than the number drawn.
        for (int i = pick(4); i > 0; --i) o[text()] = make(depth + 1);
        return o;
      }
    }
  }

 private:
  // Returns 0 to n - 1; n must be positive, as zero would divide by zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  // Random bits reach subnormals and huge exponents alike; infinities and NaNs are drawn again,
  // since the writer refuses them. One result in three is a whole number made from the low 32
  // bits, which exercises the trailing ".0".
  double finite_double() {
    for (;;) {
      const uint64_t bits = rng_();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      if (std::isfinite(x)) return pick(3) == 0 ? static_cast<double>(static_cast<int32_t>(bits)) : x;
    }
  }

  std::string text() {
    static const char32_t kPool[] = {U'a', U'"', U'\\', U'\n', U'\x01', U'\x1f', U'\x7f', U'ş', U'İ',
                                     U'\u2028', U'\uFFFD', U'😀', U' ', U'/'};
    std::string s;
    for (int i = pick(6); i > 0; --i) qv::append_utf8(s, kPool[pick(sizeof kPool / sizeof kPool[0])]);
    return s;
  }

  std::mt19937_64 rng_;
};

::testing::AssertionResult same_value(const json& a, const json& b) {
  // JSON itself does not tell signed from unsigned integers.
  if (a.is_number_integer() && b.is_number_integer()) {
    // The reader stores a non-negative integer as unsigned, so a signed 7 comes back with another
    // type and must still count as equal.
    return a == b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  }
  if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // Bits are compared because == would let -0.0 pass for 0.0.
    if (std::memcmp(&x, &y, sizeof x) != 0) return ::testing::AssertionFailure() << x << " vs " << y;
    return ::testing::AssertionSuccess();
  }
  if (a.is_array() || a.is_object()) {
    // Equal sizes have to be established first: the loop below tests only a's end while it
    // advances both iterators.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "size " << a.dump();
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      // Both maps are walked in step, so the same keys in another order count as a difference.
      if (a.is_object() && ia.key() != ib.key()) return ::testing::AssertionFailure() << "key " << ia.key();
      auto r = same_value(ia.value(), ib.value());
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  return a == b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
}

TEST(JsonText, GeneratedValuesRoundTrip) {
  RandomValues gen(20240611);
  for (int i = 0; i < 500; ++i) {
    const json v = gen.make(0);
    for (bool ascii : {false, true}) {
      const std::string compact = qv::json_text(v, {.ensure_ascii = ascii});
      ASSERT_TRUE(same_value(json::parse(compact), v)) << compact;
      const std::string file = qv::json_file_text(v, "\r\n", {.ensure_ascii = ascii});
      ASSERT_TRUE(same_value(json::parse(file), v)) << file;
      if (ascii) {
        // Without the cast, a byte such as 0xC5 would be negative where char is signed and would
        // pass the test.
        for (char c : compact) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << compact;
      }
    }
  }
}

}  // namespace
