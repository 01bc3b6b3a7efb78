// What `node --version` answers, read as a version or as nothing (unknown). Shared with the
// Windows build, whose runtime ends its line with "\r\n".
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "supervision/node_version.h"

namespace qv::supervision {

inline void PrintTo(const NodeVersion& version, std::ostream* out) {
  *out << version.major << " \"" << version.text << "\"";
}

namespace {

TEST(NodeVersion, OneLineOfAVersionOrNothing) {
  const struct {
    std::string answer;
    std::optional<NodeVersion> version;
  } cases[] = {
      {"v18.19.0\n", NodeVersion{18, "v18.19.0"}},
      {"v22.1.0\r\n", NodeVersion{22, "v22.1.0"}},
      {"v20.11.1", NodeVersion{20, "v20.11.1"}},  // no line end
      {"v20", NodeVersion{20, "v20"}},
      {"v0.10.48\n", NodeVersion{0, "v0.10.48"}},
      {"v1000.0.0\n", NodeVersion{1000, "v1000.0.0"}},
      {"v21.0.0-nightly20230801d396a041f7\n", NodeVersion{21, "v21.0.0-nightly20230801d396a041f7"}},
      {"v20.0.0-rc.1+build.5\n", NodeVersion{20, "v20.0.0-rc.1+build.5"}},
      {"v18446744073709551615.0.0\n", NodeVersion{UINT64_MAX, "v18446744073709551615.0.0"}},
      {"v18446744073709551616.0.0\n", std::nullopt},  // past 64 bits
      {"v99999999999999999999999999\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"v\n", std::nullopt},
      {"18.19.0\n", std::nullopt},  // node always says "v"
      {"V18.19.0\n", std::nullopt},
      {" v18.19.0\n", std::nullopt},
      {"v18.19.0 \n", std::nullopt},
      {"v18..0\n", std::nullopt},
      {"v18.\n", std::nullopt},
      {"v18.x\n", std::nullopt},
      {"v18-\n", std::nullopt},
      {"v18.19.0-beta 1\n", std::nullopt},
      {"v18.19.0\n\n", std::nullopt},  // a second line
      {"v18.19.0\nv22.1.0\n", std::nullopt},
      {"Welcome to Node.js v18.19.0.\n", std::nullopt},
      {"v18.19.0\r", std::nullopt},
      {std::string("v18\0.19.0\n", 10), std::nullopt},
      {"v22.1.0-\xff\n", std::nullopt},
      {"v22.1.0\x1b[201~\n", std::nullopt},
      {"v22." + std::string(kMaxVersionAnswerBytes, '1'), std::nullopt},  // longer than read
  };
  for (const auto& c : cases) EXPECT_EQ(parse_node_version(c.answer), c.version) << c.answer;
}

}  // namespace
}  // namespace qv::supervision
