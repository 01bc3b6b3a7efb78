// The agents server's log on both systems: its lines and their form, the rotation to the
// older file when it is full, the flusher. What only Linux has (the file's mode, the folder
// rules) is in server_log_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "supervision/server_log.h"
#include "supervision/supervision_state.h"

namespace qv::supervision {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  if (from != text.size()) lines.push_back(text.substr(from) + "<no line feed>");
  return lines;
}

// The stamp and the stream of a line; nothing when it does not start with them. (The regular
// expression sees only the start: libstdc++'s recursion over a 64 KiB line would overflow.)
std::optional<std::string> stream_of(const std::string& line) {
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (stdout|stderr) )");
  std::smatch match;
  const std::string start = line.substr(0, 32);
  if (!std::regex_match(start, match, form)) return std::nullopt;
  return match[1].str();
}

TEST(ServerLog, TimeStamps) {
  const struct {
    std::int64_t ms;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1970-01-01T00:00:00.000Z"},
      {946684799000, "1999-12-31T23:59:59.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {4107587696789, "2100-03-01T12:34:56.789Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_time_stamp(c.ms), c.stamp) << c.ms;
}

TEST(ServerLog, EachLineIsStampedWithItsStream) {
  testing::TempFolder folder;
  auto log = ServerLog::open(folder.path());
  ASSERT_TRUE(log->usable());
  EXPECT_EQ(log->path(), folder.path() / "agents-server.log");
  SupervisionState state;
  EXPECT_EQ(kept_log_file(state), std::nullopt);  // not opened yet
  state.log = log;
  EXPECT_EQ(kept_log_file(state), log->path());  // the one the user is shown

  const auto before = log_time_stamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  log->write_line("stdout", "listening soon");
  log->write_line("stderr", "<b>warn</b> \xC3\xA9\xEF\xBF\xBD");
  log->write_line("stdout", "");
  log->flush();
  const auto after = log_time_stamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());

  const std::vector<std::string> lines = lines_of(contents(log->path()));
  ASSERT_EQ(lines.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"stdout", "listening soon"}, {"stderr", "<b>warn</b> \xC3\xA9\xEF\xBF\xBD"}, {"stdout", ""}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(stream_of(lines[i]), expected[i].first) << lines[i];
    EXPECT_EQ(lines[i].substr(std::min<std::size_t>(32, lines[i].size())), expected[i].second);
    const std::string stamp = lines[i].substr(0, 24);
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
  }
}

TEST(ServerLog, LinesReachTheFileWithoutAFlush) {
  testing::TempFolder folder;
  auto log = ServerLog::open(folder.path());
  ASSERT_TRUE(log->usable());
  // The second line comes when the flusher has written the first out and waits again.
  for (std::size_t written = 1; written <= 2; ++written) {
    log->write_line("stderr", "slow start");
    EXPECT_TRUE(testing::wait_until([&] {
      return lines_of(contents(log->path())).size() == written;
    })) << written;
  }
}

TEST(ServerLog, AnEarlierRunsLinesStay) {
  testing::TempFolder folder;
  ServerLog::open(folder.path())->write_line("stdout", "first run");  // written out as it goes
  auto log = ServerLog::open(folder.path());
  log->write_line("stdout", "second run");
  log->flush();
  const std::vector<std::string> lines = lines_of(contents(log->path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" stdout first run"), std::string::npos);
  EXPECT_NE(lines[1].find(" stdout second run"), std::string::npos);
}

// Lines that come faster than the disk takes them may skip the disk, but the two files left are
// those that writing every line in turn would leave: the same lines, split at the same places,
// after what an earlier run left in the file.
TEST(ServerLog, AFloodLeavesTheFilesThatWritingEveryLineWould) {
  testing::TempFolder folder;
  ServerLog::open(folder.path())->write_line("stdout", "an earlier run");
  const std::size_t earlier = contents(folder.path() / "agents-server.log").size();

  std::vector<std::string> sent;
  for (std::size_t i = 0; sent.size() < 6000; ++i)
    sent.push_back(std::to_string(i) + ":" +
                   std::string(i % 97 == 0 ? 64 * 1024 - 8 : (i * 131) % 2000, 'x'));
  {
    auto log = ServerLog::open(folder.path());
    ServerLog::Batch batch(log, "stderr");
    for (std::size_t i = 0; i < sent.size(); ++i) {
      batch.add(sent[i]);
      if (i % 5 == 0) batch.commit();  // as a reader does before it may wait
    }
  }

  // Each entry is the stamp (24 bytes), a blank, the stream, a blank, the line, a line feed.
  std::vector<std::vector<std::string>> files(1);
  std::size_t size = earlier;
  for (const std::string& line : sent) {
    const std::size_t entry = 24 + 1 + 6 + 1 + line.size() + 1;
    if (size + entry > 1024 * 1024) {
      files.emplace_back();
      size = 0;
    }
    files.back().push_back(line);
    size += entry;
  }
  ASSERT_GE(files.size(), 3u);
  auto lines_in = [](const fs::path& file) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(contents(file))) {
      EXPECT_EQ(stream_of(line), "stderr") << line.substr(0, 80);
      lines.push_back(line.substr(std::min<std::size_t>(32, line.size())));
    }
    return lines;
  };
  EXPECT_EQ(lines_in(folder.path() / "agents-server.log.1"), files[files.size() - 2]);
  EXPECT_EQ(lines_in(folder.path() / "agents-server.log"), files.back());
}

TEST(ServerLog, AFloodKeepsAtMostTwoFilesOfOneMebibyte) {
  testing::TempFolder folder;
  auto log = ServerLog::open(folder.path());
  ASSERT_TRUE(log->usable());
  // Two streams at once, 6 MiB in all, with lines of many lengths up to the readers' 64 KiB.
  auto flood = [&](std::string_view stream, std::size_t seed) {
    for (std::size_t i = 0, written = 0; written < 3 * 1024 * 1024; ++i) {
      const std::size_t length = (i * 7919 + seed) % 5 == 0 ? 64 * 1024 : (i * 131 + seed) % 300;
      log->write_line(stream, std::string(length, static_cast<char>('a' + i % 26)));
      written += length;
    }
  };
  std::thread errors(flood, "stderr", 3);
  flood("stdout", 1);
  errors.join();
  log->write_line("stdout", "the last line");
  log->flush();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"agents-server.log", "agents-server.log.1"}));

  const std::string current = contents(log->path());
  const std::string older = contents(folder.path() / "agents-server.log.1");
  EXPECT_LE(current.size(), 1024u * 1024u);
  EXPECT_LE(older.size(), 1024u * 1024u);
  // The older file was full: the next line would not have fitted.
  EXPECT_GT(older.size() + 24 + 8 + 64 * 1024, 1024u * 1024u);
  for (const std::string* file : {&older, &current})
    for (const std::string& line : lines_of(*file))
      ASSERT_TRUE(stream_of(line)) << line.substr(0, 80);
  EXPECT_NE(current.find("the last line\n"), std::string::npos);
}

TEST(ServerLog, NoLineGoesThroughAHardLink) {
  // A hard link in the log's place, or in the older log's, is another of the user's files under
  // that name: it keeps what it held and its permissions, through a rotation too. The log
  // itself is refused; the older name is only ever replaced.
  for (const std::string_view name : {kServerLogName, kOlderServerLogName}) {
    SCOPED_TRACE(name);
    testing::TempFolder top;
    const fs::path folder = top.path() / "log";
    fs::create_directory(folder);
    const fs::path other = top.path() / "notes.txt";
    std::ofstream(other, std::ios::binary) << "the user's own\n";
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    const fs::perms before = fs::status(other).permissions();
    fs::create_hard_link(other, folder / name);
    {
      auto log = ServerLog::open(folder);
      EXPECT_EQ(log->usable(), name != kServerLogName);
      // More than the log holds: the log becomes the older one once.
      for (int i = 0; i < 1200; ++i) log->write_line("stdout", std::string(1000, 'x'));
      log->flush();
    }
    const std::string now = contents(other);
    EXPECT_TRUE(now == "the user's own\n") << now.size() << " bytes: " << now.substr(0, 80);
    EXPECT_EQ(fs::status(other).permissions(), before);
    if (name == kOlderServerLogName) {
      EXPECT_EQ(fs::hard_link_count(other), 1u);
      EXPECT_GT(fs::file_size(folder / name), 1000u * 1000u);
    }
  }
}

}  // namespace
}  // namespace qv::supervision
