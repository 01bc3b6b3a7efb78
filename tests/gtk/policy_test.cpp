// The asset origin's policy as the engine applies it: the loading page may run only what the
// policy names, so a script put into the page without a digest and an image of another origin
// are refused, and the engine says so with a `securitypolicyviolation` event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

using nlohmann::json;

TEST(AssetPolicy, TheEngineRefusesAnUndigestedInlineScriptAndAForeignImage) {
  auto app = testing::shared_app();
  ASSERT_TRUE(app);
  testing::reports().clear();
  WindowSettings settings{.label = "policy",
                          .url = "loomery://localhost/index.html#policy-probe",
                          .title = "policy",
                          .inner_size = {520, 420}};
  ASSERT_TRUE(app->create_window(settings).ok());

  json policy;
  const bool reported = testing::iterate_until([&] {
    auto& reports = testing::reports();
    while (!reports.empty() && policy.is_null()) {
      if (reports.front().contains("policy")) policy = reports.front()["policy"];
      reports.pop_front();
    }
    return !policy.is_null();
  });
  (void)app->destroy("policy");
  testing::reports().clear();
  ASSERT_TRUE(reported) << "the probe sent no report";

  bool script_refused = false, image_refused = false;
  for (const auto& v : policy["violations"]) {
    const auto directive = v["directive"].get<std::string>();
    const auto blocked = v["blocked"].get<std::string>();
    if (directive.starts_with("script-src") && blocked == "inline") script_refused = true;
    if (directive.starts_with("img-src") && blocked.starts_with("http://127.0.0.1:9"))
      image_refused = true;
  }
  EXPECT_TRUE(script_refused) << policy.dump();
  EXPECT_TRUE(image_refused) << policy.dump();
  EXPECT_FALSE(policy["inline_ran"].get<bool>()) << policy.dump();
}

}  // namespace
}  // namespace qv::toolkit
