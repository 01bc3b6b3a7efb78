// Every case of the web-platform-tests file urltestdata.json, each as its own test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "wpt_data.h"

namespace qv::url {
namespace {

using nlohmann::json;

struct Case {
  std::size_t index;
  json data;  // one object of urltestdata.json, or a string saying why the file is unusable
};

void PrintTo(const Case& c, std::ostream* os) {
  if (c.data.is_object())
    *os << "input " << testdata::printable(c.data["input"].get<std::string>()) << " base "
        << c.data["base"].dump();
  else
    *os << c.data.dump();
}

std::vector<Case> load_cases() {
  const json all = testdata::load("urltestdata.json");
  if (!all.is_array()) return {Case{0, all.is_string() ? all : json("not a JSON array")}};
  std::vector<Case> cases;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].is_object()) cases.push_back(Case{i, all[i]});  // strings are comments
  return cases;
}

std::optional<Url> parse_with(const std::string& input, const std::string& base) {
  const auto b = Url::parse(base);
  if (!b) return std::nullopt;
  return Url::parse(input, &*b);
}

class UrlTestData : public ::testing::TestWithParam<Case> {};

TEST_P(UrlTestData, MatchesExpectation) {
  const json& c = GetParam().data;
  ASSERT_TRUE(c.is_object()) << c.dump();
  const std::string input = c["input"];
  QV_SKIP_WITHOUT_DOMAIN_MAPPING(input + (c["base"].is_null() ? "" : c["base"].get<std::string>()));
  const bool expect_failure = c.value("failure", false);

  std::optional<Url> base;
  if (!c["base"].is_null()) {
    base = Url::parse(c["base"].get<std::string>());
    // A base that does not parse makes the whole case a failure.
    if (!base) {
      EXPECT_TRUE(expect_failure) << "base does not parse";
      return;
    }
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);

  if (expect_failure) {
    EXPECT_FALSE(url) << "parsed as " << testdata::printable(url->href());
    // "relativeTo" says the input fails for want of a base: "any-base" ones parse against
    // any base, even one with an opaque path; the others still fail against such a base.
    const std::string relative_to = c.value("relativeTo", "");
    if (relative_to == "any-base") {
      EXPECT_TRUE(parse_with(input, "sc:opaque")) << "fails against an opaque-path base";
    } else if (relative_to == "non-opaque-path-base") {
      EXPECT_FALSE(parse_with(input, "sc:opaque")) << "parses against an opaque-path base";
    }
    return;
  }

  ASSERT_TRUE(url) << "does not parse";
  for (const auto& [key, expected] : c.items()) {
    std::string actual;
    if (!testdata::component(*url, key, actual)) continue;
    EXPECT_EQ(actual, expected.get<std::string>()) << key;
  }
  // What the serialiser writes, the parser reads back unchanged.
  const auto again = Url::parse(url->href());
  ASSERT_TRUE(again) << "href does not parse again";
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const json& d = info.param.data;
                           return testdata::test_name(
                               info.param.index,
                               d.is_object() ? d["input"].get<std::string>() : "unusable");
                         });

}  // namespace
}  // namespace qv::url
