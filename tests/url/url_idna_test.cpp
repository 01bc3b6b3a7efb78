// Domains through a URL's host: toascii.json (domain to ASCII alone) and IdnaTestV2.json
// (Unicode's UTS #46 conformance data), each case as "https://<input>/x".
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "url/url.h"
#include "wpt_data.h"

namespace qv::url {
namespace {

using nlohmann::json;

struct Case {
  std::string file;
  std::size_t index;
  json data;  // one case, or a string saying why the file is unusable
};

void PrintTo(const Case& c, std::ostream* os) {
  if (c.data.is_object())
    *os << c.file << " input " << testdata::printable(c.data["input"].get<std::string>());
  else
    *os << c.data.dump();
}

std::vector<Case> load_cases(const std::string& file) {
  const json all = testdata::load(file);
  if (!all.is_array()) return {Case{file, 0, all.is_string() ? all : json("not a JSON array")}};
  std::vector<Case> cases;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Strings are comments; an empty input cannot be written as a URL's host.
    if (all[i].is_object() && !all[i]["input"].get<std::string>().empty())
      cases.push_back(Case{file, i, all[i]});
  }
  return cases;
}

// The cases of older_unicode.json that apply to the ICU running the tests: those whose
// expectation comes from a Unicode version newer than ICU's, keyed by file and input.
const std::map<std::pair<std::string, std::string>, json>& older_unicode_cases() {
  static const std::map<std::pair<std::string, std::string>, json> cases = [] {
    std::map<std::pair<std::string, std::string>, json> found;
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/url/older_unicode.json");
    const json all = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!all.is_object()) return found;
    UVersionInfo version;
    u_getUnicodeVersion(version);
    const auto older = [&](const std::string& since) {
      const auto dot = since.find('.');
      const int major = std::stoi(since.substr(0, dot)), minor = std::stoi(since.substr(dot + 1));
      return version[0] < major || (version[0] == major && version[1] < minor);
    };
    for (const json& c : all["cases"])
      if (older(c["since"].get<std::string>())) found[{c["file"], c["input"]}] = c;
    return found;
  }();
  return cases;
}

class DomainTestData : public ::testing::TestWithParam<Case> {};

TEST_P(DomainTestData, MatchesExpectation) {
  const json& c = GetParam().data;
  ASSERT_TRUE(c.is_object()) << c.dump();
  const std::string input = c["input"];
  std::optional<std::string> expected;
  if (c["output"].is_string()) expected = c["output"].get<std::string>();
  const auto older = older_unicode_cases().find({GetParam().file, input});
  if (older != older_unicode_cases().end()) {
    const json& d = older->second;
    // The listed expectation must still be the data's: a stale entry would hide a fault.
    ASSERT_EQ(d["expected"], c["output"]) << d["reason"];
    expected.reset();
    if (d["older_result"].is_string()) expected = d["older_result"].get<std::string>();
    RecordProperty("older_unicode", d["reason"].get<std::string>());
  }

  const auto url = Url::parse("https://" + input + "/x");
  if (!expected) {
    EXPECT_FALSE(url) << "parsed as " << testdata::printable(url->href());
    return;
  }
  ASSERT_TRUE(url) << "does not parse";
  EXPECT_EQ(url->host(), *expected);
  EXPECT_EQ(url->hostname(), *expected);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + *expected + "/x");
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const json& d = info.param.data;
  return testdata::test_name(info.param.index,
                             d.is_object() ? d["input"].get<std::string>() : "unusable");
}

INSTANTIATE_TEST_SUITE_P(ToAscii, DomainTestData, ::testing::ValuesIn(load_cases("toascii.json")),
                         case_name);
INSTANTIATE_TEST_SUITE_P(IdnaTestV2, DomainTestData,
                         ::testing::ValuesIn(load_cases("IdnaTestV2.json")), case_name);

}  // namespace
}  // namespace qv::url
