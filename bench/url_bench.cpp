// How many URLs a second Url::parse gets through: every input of the web-platform-tests file
// urltestdata.json, with its base, in a loop. The bases are parsed once, outside the timing.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "wpt_data.h"

namespace {

struct Input {
  std::string text;
  std::optional<qv::url::Url> base;
};

std::vector<Input> load_inputs() {
  const auto all = qv::url::testdata::load("urltestdata.json");
  std::vector<Input> inputs;
  if (!all.is_array()) return inputs;
  for (const auto& c : all) {
    if (!c.is_object()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    if (c["base"].is_string()) input.base = qv::url::Url::parse(c["base"].get<std::string>());
    inputs.push_back(std::move(input));
  }
  return inputs;
}

void BM_ParseTestInputs(benchmark::State& state) {
  const std::vector<Input> inputs = load_inputs();
  if (inputs.empty()) {
    state.SkipWithError("urltestdata.json not found under QV_SHARED_DIR");
    return;
  }
  for (auto _ : state) {
    for (const Input& input : inputs) {
      auto url = qv::url::Url::parse(input.text, input.base ? &*input.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.SetLabel("URLs");
}
BENCHMARK(BM_ParseTestInputs);

// A typical web address, the case worth being fast at.
void BM_ParsePlainHttps(benchmark::State& state) {
  const std::string input = "https://www.example.com:8443/docs/guide/index.html?lang=en#intro";
  for (auto _ : state) {
    auto url = qv::url::Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePlainHttps);

// Hosts from many scripts, through the IDNA step: every input of UTS #46's conformance data
// as "https://<input>/x", valid or not.
void BM_ParseInternationalHosts(benchmark::State& state) {
  std::vector<std::string> inputs;
  const auto all = qv::url::testdata::load("IdnaTestV2.json");
  if (all.is_array())
    for (const auto& c : all)
      if (c.is_object()) inputs.push_back("https://" + c["input"].get<std::string>() + "/x");
  if (inputs.empty()) {
    state.SkipWithError("IdnaTestV2.json not found under QV_SHARED_DIR");
    return;
  }
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      auto url = qv::url::Url::parse(input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.SetLabel("URLs");
}
BENCHMARK(BM_ParseInternationalHosts);

}  // namespace
