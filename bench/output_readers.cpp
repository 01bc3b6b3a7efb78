// Throughput of the output readers against `cat`, on a child that writes 100-byte lines to its
// standard output and standard error at once, as fast as it can.
//
//   build/bench/output_readers_bench [--mib N] [--runs R] [--log-dir DIR] [--profile-log]
//
// The readers run as the supervisor runs them: wait_for_link then drain_stdout over standard
// output, collect_stderr on a thread of its own, once without sinks and once writing every line
// to the server's log (in a fresh folder under $TMPDIR, or --log-dir) and keeping the latest
// line, as the shell does. The references are `writer 2>&1 | cat >/dev/null` on the same child
// (one cat for both streams) and a cat of its own for each stream, as the readers have.
// The child is this program, re-launched with --writer. The resident memory of this process is
// sampled every 5 ms while the readers run. --profile-log runs only the readers with the log,
// for a profiler, and prints their rate.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "supervision/output_watching.h"
#include "supervision/server_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv;

// Writes `bytes` of 100-byte lines to standard output and standard error at once.
int run_writer(std::size_t bytes) {
  std::string block;
  while (block.size() + 100 <= 64 * 1024) {
    block.append(99, 'x');
    block += '\n';
  }
  auto write_all = [&](int fd) {
    for (std::size_t done = 0; done < bytes;) {
      const std::size_t n = std::min(block.size(), bytes - done);
      const ssize_t got = ::write(fd, block.data(), n);
      if (got <= 0) return;
      done += static_cast<std::size_t>(got);
    }
  };
  std::thread errors([&] { write_all(2); });
  write_all(1);
  errors.join();
  return 0;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Run {
  double seconds;
  long rss_before = 0, rss_peak = 0;
};

Run readers(const std::filesystem::path& self, std::size_t bytes,
            const supervision::LineSinks& sinks) {
  Run run{};
  run.rss_before = rss_kib();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{run.rss_before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  auto child = process::spawn({.program = self, .arguments = {"--writer", std::to_string(bytes)}});
  if (!child) std::abort();
  auto tail = std::make_shared<supervision::StderrTail>();
  std::thread errors([tail, end = std::move(child->stderr_pipe), &sinks]() mutable {
    supervision::collect_stderr(std::move(end), *tail, sinks);
  });
  supervision::LineReader reader(std::move(child->stdout_pipe));
  if (supervision::wait_for_link(reader, sinks)) std::abort();
  supervision::HandOverFlag flag;
  supervision::drain_stdout(std::move(reader), flag, sinks);
  errors.join();
  if (sinks.log) sinks.log->flush();
  (void)child->wait();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sampling = false;
  sampler.join();
  run.rss_peak = peak;
  return run;
}

// One cat for both streams, or (`per_stream`) one for each: standard error goes to the outer
// pipeline's cat through descriptor 3.
double with_cat(const std::filesystem::path& self, std::size_t bytes, bool per_stream) {
  const std::string writer = "\"$0\" --writer " + std::to_string(bytes);
  const std::string command =
      per_stream ? "{ " + writer + " 2>&3 | cat >/dev/null; } 3>&1 | cat >/dev/null"
                 : writer + " 2>&1 | cat >/dev/null";
  const auto start = Clock::now();
  auto child = process::spawn({.program = "/bin/sh",
                               .arguments = {"-c", command, self.string()},
                               .pipe_stdout = false,
                               .pipe_stderr = false});
  if (!child) std::abort();
  (void)child->wait();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--writer") == 0) return run_writer(std::stoull(argv[2]));
  std::size_t mib = 128;
  int runs = 5;
  std::filesystem::path log_parent = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--log-dir") == 0) log_parent = argv[i + 1];
  }
  const bool profile_log = std::strcmp(argv[argc - 1], "--profile-log") == 0;
  std::string pattern = (log_parent / "qv-bench-log-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path log_folder = pattern;
  const supervision::LineSinks logged{supervision::ServerLog::open(log_folder),
                                      std::make_shared<supervision::LatestLine>()};
  if (!logged.log->usable()) std::abort();
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::size_t bytes = mib * 1024 * 1024;  // per stream

  std::vector<double> reader_rates, logged_rates, cat_rates, two_cat_rates;
  long rss_before = 0, rss_peak = 0, logged_peak = 0;
  if (profile_log) {
    for (int i = 0; i < runs; ++i)
      std::printf("readers with the log: %.0f MiB/s\n",
                  2.0 * mib / readers(self, bytes, logged).seconds);
    std::filesystem::remove_all(log_folder);
    return 0;
  }
  for (int i = 0; i < runs; ++i) {
    const Run run = readers(self, bytes, {});
    reader_rates.push_back(2.0 * mib / run.seconds);
    if (i == 0) rss_before = run.rss_before;
    rss_peak = std::max(rss_peak, run.rss_peak);
    const Run with_log = readers(self, bytes, logged);
    logged_rates.push_back(2.0 * mib / with_log.seconds);
    logged_peak = std::max(logged_peak, with_log.rss_peak);
    cat_rates.push_back(2.0 * mib / with_cat(self, bytes, false));
    two_cat_rates.push_back(2.0 * mib / with_cat(self, bytes, true));
  }
  std::filesystem::remove_all(log_folder);
  const double readers_rate = median(reader_rates), cat_rate = median(cat_rates);
  const double logged_rate = median(logged_rates);
  std::printf("child writes %zu MiB on each stream, %d runs\n", mib, runs);
  std::printf("readers: median %.0f MiB/s (min %.0f, max %.0f)\n", readers_rate,
              *std::min_element(reader_rates.begin(), reader_rates.end()),
              *std::max_element(reader_rates.begin(), reader_rates.end()));
  std::printf("cat:     median %.0f MiB/s (min %.0f, max %.0f)\n", cat_rate,
              *std::min_element(cat_rates.begin(), cat_rates.end()),
              *std::max_element(cat_rates.begin(), cat_rates.end()));
  const double two_cat_rate = median(two_cat_rates);
  std::printf("a cat per stream: median %.0f MiB/s (min %.0f, max %.0f)\n", two_cat_rate,
              *std::min_element(two_cat_rates.begin(), two_cat_rates.end()),
              *std::max_element(two_cat_rates.begin(), two_cat_rates.end()));
  std::printf("readers with the log: median %.0f MiB/s (min %.0f, max %.0f)\n", logged_rate,
              *std::min_element(logged_rates.begin(), logged_rates.end()),
              *std::max_element(logged_rates.begin(), logged_rates.end()));
  std::printf("readers / cat: %.0f %%; with the log: %.0f %%\n", 100.0 * readers_rate / cat_rate,
              100.0 * logged_rate / cat_rate);
  std::printf("against a cat per stream: readers %.0f %%; with the log: %.0f %%\n",
              100.0 * readers_rate / two_cat_rate, 100.0 * logged_rate / two_cat_rate);
  // The log lets go of its buffers once it has written everything out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf(
      "resident memory: %ld KiB before the first run, peak %ld KiB without the log, "
      "%ld KiB with it, %ld KiB after the last run\n",
      rss_before, rss_peak, logged_peak, rss_kib());
  return 0;
}
