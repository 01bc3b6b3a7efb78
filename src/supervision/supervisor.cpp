#include "supervision/supervisor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "notices/cards.h"
#include "notices/notice.h"
#include "os/environment.h"
#include "os/error.h"
#include "os/wait.h"
#include "supervision/node_version.h"
#include "supervision/output_watching.h"
#include "supervision/reader_thread.h"
#include "supervision/server_log.h"
#include "supervision/start_progress.h"
#include "text/utf8.h"

namespace qv::supervision {
namespace {

using namespace std::chrono_literals;

// Only where the system cannot watch a child's end (Linux before 5.3).
constexpr auto kExitPollPeriod = 300ms;
constexpr auto kHandOverPause = 800ms;
// The stop's polls, only where the system cannot watch a child's end: most agents servers end
// within milliseconds of the request, and the user waits for the window to go.
constexpr auto kFirstStopPoll = 1ms;
constexpr auto kStopPollPeriod = 100ms;
constexpr auto kStopGrace = 5s;
constexpr auto kReaderGrace = 2s;
constexpr int kMaxHandOvers = 4;
constexpr std::string_view kAlreadyRunning = "already running";

constexpr std::string_view kShellStream = "shell";  // the log's lines of the shell's own

// The agents server runs in the user's profile folder, asked at each start.
std::filesystem::path server_folder() {
  return os::environment_path(os::profile_variable()).value_or(std::filesystem::path());
}

std::string path_text(const std::filesystem::path& path) {
  return text::to_utf8_lossy(process::native_text(path));
}

// Posts each report to the loop in a task of its own, for the listener. Holds no reference to
// the supervisor, so a reader left running may report at any time; any thread.
using Reporter = std::function<void(RunReport)>;

Reporter reporter(const toolkit::AppHandle& app, RunListener listener) {
  std::weak_ptr<toolkit::Application> weak = app;
  auto shared = std::make_shared<const RunListener>(std::move(listener));
  return [weak, shared](RunReport report) {
    const toolkit::AppHandle poster = weak.lock();
    if (!poster || !*shared) return;
    (void)poster->post([weak, shared, report = std::move(report)] {
      if (const toolkit::AppHandle app = weak.lock()) (*shared)(app, report);
    });
  };
}

enum class Outcome { ShutDown, Settled, HandedOver, Failed };

struct AttemptOutcome {
  Outcome kind;
  std::string status_text;  // Failed only
  std::string log;          // Failed only
  bool link_found = false;
};

class Supervisor {
 public:
  Supervisor(const toolkit::AppHandle& app, std::filesystem::path script,
             SharedSupervisionState state, RunListener listener)
      : script_(std::move(script)),
        state_(std::move(state)),
        report_(reporter(app, std::move(listener))) {}

  /// The run; returns the Notice that ends it, if any, for the caller to show.
  std::optional<notices::Notice> run(const NodeFinder& find, const LoginPlan& login_plan) {
    login_ = login_answer(login_plan);
    if (stopping()) return std::nullopt;  // the application ended while the shell was asked
    const std::optional<NodeRuntime> runtime = find(node_search_path(*login_));
    record_runtime(runtime ? std::optional(runtime->path) : std::nullopt);
    if (!runtime) {
      return with_log(notices::node_not_found_card());
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(script_, error)) {
      return with_log(notices::script_missing_card(path_text(script_)));
    }
    NodeRuntime node = *runtime;
    // What `node` says it is, once asked. Asked at most once: only a switch to a newer runtime
    // goes on after the answer, and that one's version is known to be new enough, so a run
    // switches once at most.
    std::optional<NodeVersion> version;
    int hand_overs = 0;
    for (;;) {
      const AttemptOutcome outcome = attempt(node);
      switch (outcome.kind) {
        case Outcome::ShutDown:
        case Outcome::Settled:
          return std::nullopt;
        case Outcome::HandedOver:
          std::this_thread::sleep_for(kHandOverPause);
          if (++hand_overs == kMaxHandOvers) {
            return with_log(notices::kept_handing_over_card());
          }
          continue;
        case Outcome::Failed:
          break;
      }
      if (outcome.link_found) return report_failure(outcome);
      // A Node.js older than the agents need ends its start with a syntax error: ask it what it
      // is now, and not before, so that a normal start runs nothing but the agents server.
      if (!version) version = ask_node_version(node.path, node.search_path, server_folder());
      if (!version || version->major >= kNeededNodeMajor) return report_failure(outcome);
      std::optional<NewerRuntime> newer = newer_runtime(node);
      if (stopping()) return std::nullopt;
      if (!newer) return too_old(node, *version, outcome.log);
      log_switch(node, *version, *newer);
      // The run starts again as if the newer one had been found first, with four starts of its
      // own: the switch is no hand-over.
      node = std::move(newer->runtime);
      version = std::move(newer->version);
      record_runtime(node.path);
      hand_overs = 0;
    }
  }

  /// The run is over: its last report.
  void finish(std::optional<notices::Notice> notice) const {
    report_(RunFinished{std::move(notice)});
  }

 private:
  AttemptOutcome attempt(const NodeRuntime& runtime) {
    // Made at each start: the overlay leaves out what this process set for itself, as it
    // stands now.
    Environment environment = agents_server_overlay(*login_);
    environment.emplace_back("PATH", runtime.search_path);
    // The slot is held from the spawn until the child is in it, so that the stop at exit
    // either finds the child there or closed the slot before the spawn: a process the exit
    // cuts off in the middle of its start (on Windows before it is in its job) is left behind.
    std::unique_lock<std::mutex> slot(state_->child_lock);
    if (state_->slot_closed) return {Outcome::ShutDown};
    auto started = process::spawn({
        .program = runtime.path,
        .arguments = {process::native_text(script_), "--no-open"},
        .set_environment = std::move(environment),
        .working_directory = server_folder(),
    });
    if (!started)
      return {Outcome::Failed, process::start_failure_text(runtime.path, started.error()), "",
              false};

    // Made before the child goes to the slot, from which the stop may take it at any time.
    const os::Result<process::ExitWatch> exit_watch = started->exit_watch();
    process::ReadEnd out = std::move(started->stdout_pipe);
    process::ReadEnd err = std::move(started->stderr_pipe);
    state_->child = std::move(*started);
    slot.unlock();

    // Whatever the outcome, what the readers have logged is written out once they are done
    // (or their grace is over): at the end of this function.
    struct FlushLog {
      ServerLog* log;
      ~FlushLog() {
        if (log) log->flush();
      }
    } flush_log{state_->log.get()};

    // Shared with the reader threads, which may outlive this attempt at shutdown.
    auto tail = std::make_shared<StderrTail>();
    const LineSinks sinks{state_->log, std::make_shared<LatestLine>()};
    ReaderThread stderr_reader([tail, err = std::move(err), sinks]() mutable {
      collect_stderr(std::move(err), *tail, sinks);
    });

    // Standard output is read on a thread of its own, link search then drain, while this
    // thread watches for the exit: output held open by something the child left behind must
    // not keep the supervisor from seeing that the child has ended.
    auto watch = std::make_shared<StdoutWatch>();
    ReaderThread stdout_reader(
        [watch, reader = LineReader(std::move(out)), report = report_, sinks]() mutable {
          if (auto link = wait_for_link(reader, sinks)) {
            std::lock_guard<std::mutex> lock(watch->lock);
            if (!watch->closed) {  // never into a later attempt, or after the outcome
              report(LinkAnnounced{*link});
              watch->link = std::move(*link);
            }
          }
          drain_stdout(std::move(reader), watch->hand_over, sinks);
        });
    auto close_watch = [&watch] {
      std::lock_guard<std::mutex> lock(watch->lock);
      watch->closed = true;
      return watch->link.has_value();
    };

    Progress progress(report_, sinks.latest, *watch);
    std::optional<process::ExitStatus> status;
    std::string status_text;  // when the status could not be taken
    for (;;) {
      // Cleared before the checks, so that a wake after them ends the next wait.
      state_->wake.clear();
      progress.tick();
      {
        std::lock_guard<std::mutex> lock(state_->child_lock);
        if (!state_->child) {
          close_watch();
          return {Outcome::ShutDown};
        }
        auto ended = state_->child->try_wait();
        if (ended && *ended) {
          status = **ended;
          state_->child.reset();
          break;
        }
      }
      // Asleep until the child ends, the stop wakes this thread, or the progress line may
      // have something to show.
      auto end = exit_watch ? exit_watch->wait(progress.next_tick(), &state_->wake)
                            : os::Result<process::WaitEnd>(exit_watch.error());
      if (!end) {
        std::this_thread::sleep_for(kExitPollPeriod);  // no watch: the exit is polled for
        continue;
      }
      if (*end != process::WaitEnd::Exited) continue;
      // Out of the slot first: a watchdog passes the status on a moment after the end, and no
      // lock is held across that wait.
      std::optional<AgentsServerProcess> child;
      {
        std::lock_guard<std::mutex> lock(state_->child_lock);
        child.swap(state_->child);
      }
      if (!child) {
        close_watch();
        return {Outcome::ShutDown};
      }
      if (auto ended = child->wait())
        status = *ended;
      else
        status_text = "its end could not be read (" + os::describe(ended.error()) + ")";
      break;
    }
    // Whatever answers at the link's address from now on is not this server: what its pages
    // were let do goes at once, not after the readers' grace.
    tell_link_ended(*watch);
    progress.clear();
    if (stopping()) {
      close_watch();
      return {Outcome::ShutDown};
    }
    // A reader whose pipe is still held by something the child left behind (a process that
    // inherited its output) would keep the supervisor waiting for ever: after the grace time,
    // what the readers have seen so far decides.
    const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
    stdout_reader.join_until(deadline);
    stderr_reader.join_until(deadline);
    const bool link_found = close_watch();
    tell_link_ended(*watch);  // a link found during the grace

    if (link_found && status && status->success()) {
      std::lock_guard<std::mutex> lock(watch->hand_over.lock);
      return {watch->hand_over.set ? Outcome::HandedOver : Outcome::Settled};
    }
    if (status) status_text = process::exit_status_text(*status);
    return {Outcome::Failed, std::move(status_text), tail_text(*tail), link_found};
  }

  // What an attempt's standard output shares with the supervisor.
  struct StdoutWatch {
    std::mutex lock;
    std::optional<url::Url> link;  // the link announced
    bool closed = false;    // the attempt's outcome is being decided: no link is told any more
    bool end_told = false;  // the link's end has been posted
    HandOverFlag hand_over;
  };

  // The progress line of one attempt, driven by the supervisor's waits, which end by
  // next_tick() at the latest: from 10 s after the start until the link is announced or the
  // attempt ends, the latest line when it has changed, at most twice a second.
  class Progress {
   public:
    Progress(const Reporter& report, std::shared_ptr<LatestLine> latest, StdoutWatch& watch)
        : report_(report), latest_(std::move(latest)), watch_(watch) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void tick() {
      {
        std::lock_guard<std::mutex> lock(watch_.lock);
        if (watch_.link) return clear();
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - started_ < kProgressAfter) return;
      if (shown_at_ && now - *shown_at_ < kProgressPeriod) return;
      std::string text;
      {
        std::lock_guard<std::mutex> lock(latest_->lock);
        if (latest_->changes == seen_) return;
        seen_ = latest_->changes;
        text = progress_text(latest_->text);
      }
      if (text == shown_) return;
      shown_ = text;
      shown_at_ = now;
      report_(ProgressLine{std::move(text)});
    }

    // When tick() may next have something to show: never once the link is given (the wait
    // then sleeps until the exit or the stop); 10 s after the start, then every half second.
    std::chrono::steady_clock::time_point next_tick() const {
      {
        std::lock_guard<std::mutex> lock(watch_.lock);
        if (watch_.link) return std::chrono::steady_clock::time_point::max();
      }
      return std::max(started_ + kProgressAfter,
                      std::chrono::steady_clock::now() + kProgressPeriod);
    }

    void clear() {
      if (shown_.empty()) return;
      shown_.clear();
      report_(ProgressLine{""});
    }

   private:
    const Reporter& report_;
    std::shared_ptr<LatestLine> latest_;
    StdoutWatch& watch_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> shown_at_;
    std::uint64_t seen_ = 0;
    std::string shown_;  // on the page now
  };

  // Once the server has ended: posts the end of its link, if it announced one and the end is
  // not posted yet. The link was posted while `watch.lock` was held, so its end comes after it.
  void tell_link_ended(StdoutWatch& watch) const {
    std::optional<url::Url> link;
    {
      std::lock_guard<std::mutex> lock(watch.lock);
      if (!watch.link || watch.end_told) return;
      watch.end_told = true;
      link = watch.link;
    }
    report_(LinkEnded{std::move(*link)});
  }

  notices::Notice report_failure(const AttemptOutcome& outcome) const {
    // Read in the whole tail, before the Notice bounds its log.
    if (outcome.log.find(kAlreadyRunning) != std::string::npos) {
      return with_log(notices::already_running_card());
    }
    return with_log(
        notices::server_exited_card(outcome.link_found, outcome.status_text, outcome.log));
  }

  // A runtime later in the search list that says it is new enough, and what it said.
  struct NewerRuntime {
    NodeRuntime runtime;
    NodeVersion version;
  };

  // The first later runtime of `old`'s search list that answers with a version new enough;
  // each is asked in turn, each within the same time. Nothing once the application is ending.
  std::optional<NewerRuntime> newer_runtime(const NodeRuntime& old) const {
    for (NodeRuntime& candidate : later_runtimes(host_convention(), old)) {
      if (stopping()) break;
      std::optional<NodeVersion> version =
          ask_node_version(candidate.path, candidate.search_path, server_folder());
      if (version && version->major >= kNeededNodeMajor)
        return NewerRuntime{std::move(candidate), std::move(*version)};
    }
    return std::nullopt;
  }

  void log_switch(const NodeRuntime& old, const NodeVersion& old_version,
                  const NewerRuntime& newer) const {
    if (!state_->log) return;
    state_->log->write_line(
        kShellStream, "Node.js at " + path_text(old.path) + " is " + old_version.text +
                          ", older than " + std::to_string(kNeededNodeMajor) +
                          ": starting again with Node.js at " + path_text(newer.runtime.path) +
                          " (" + newer.version.text + ")");
  }

  notices::Notice too_old(const NodeRuntime& node, const NodeVersion& version,
                          std::string log) const {
    return with_log(notices::node_too_old_card(kNeededNodeMajor, path_text(node.path), version.text,
                                               std::move(log)));
  }

  // The login shell is asked once per process, by its first run, and its outcome logged with
  // that run's lines; every later run (Try again) takes the same answer. Runs go one at a time,
  // so no two ask; the lock is not held while the shell runs.
  std::shared_ptr<const LoginEnvironment> login_answer(const LoginPlan& plan) const {
    {
      std::lock_guard<std::mutex> lock(state_->login_lock);
      if (state_->login) return state_->login;
    }
    auto answer = std::make_shared<const LoginEnvironment>(login_environment(plan));
    if (state_->log) state_->log->write_line(kShellStream, login_log_line(answer->outcome));
    std::lock_guard<std::mutex> lock(state_->login_lock);
    state_->login = answer;
    return answer;
  }

  bool stopping() const {
    std::lock_guard<std::mutex> lock(state_->stopping_lock);
    return state_->stopping;
  }

  void record_runtime(std::optional<std::filesystem::path> path) const {
    std::lock_guard<std::mutex> lock(state_->runtime_lock);
    state_->runtime = std::move(path);
  }

  // The card offers "Open log" when this run's own log keeps a file.
  notices::Notice with_log(notices::Notice notice) const {
    notice.log_file = kept_log_file(*state_).has_value();
    return notice;
  }

  std::filesystem::path script_;
  SharedSupervisionState state_;
  Reporter report_;
  std::shared_ptr<const LoginEnvironment> login_;  // this run's, from its start on
};

// The body of a run's thread: the run, then its last report. Over before its card shows: a
// press on the card finds no run going.
void run_supervisor(const toolkit::AppHandle& app, const RunSetup& setup,
                    const SharedSupervisionState& state) {
  Supervisor supervisor(app, setup.agents_script ? setup.agents_script() : std::filesystem::path(),
                        state, setup.listener);
  std::optional<notices::Notice> last = supervisor.run(setup.find, setup.login_plan);
  state->run_going = false;
  supervisor.finish(std::move(last));
}

}  // namespace

RunStart start_run(toolkit::AppHandle app, const RunSetup& setup, SharedSupervisionState state) {
  {
    std::lock_guard<std::mutex> lock(state->stopping_lock);
    if (state->stopping) return RunStart::Stopping;
  }
  bool idle = false;
  if (!state->run_going.compare_exchange_strong(idle, true)) return RunStart::Busy;
  try {
    // Detached: a run ends by itself once its server has ended, and at exit the process ends
    // without waiting for a run that stop_agents_server has cut short.
    std::thread([app = std::move(app), setup, state] {
      run_supervisor(app, setup, state);
    }).detach();
  } catch (const std::system_error&) {
    state->run_going = false;
    return RunStart::NoThread;
  }
  return RunStart::Started;
}

void stop_agents_server(SupervisionState& state) {
  {
    std::lock_guard<std::mutex> lock(state.stopping_lock);
    state.stopping = true;
  }
  // The supervisor's wait ends at once: it finds the slot empty and gives up the run.
  state.wake.wake();
  std::optional<AgentsServerProcess> child;
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    state.slot_closed = true;
    child.swap(state.child);
  }
  if (!child) return;

  (void)child->terminate();
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  auto waited = child->wait_until(deadline);
  const bool ended = waited ? waited->has_value()
                            : os::wait_until(
                                  deadline,
                                  [&] {
                                    auto status = child->try_wait();
                                    return status && *status;
                                  },
                                  kFirstStopPoll, kStopPollPeriod);
  if (ended) return;
  (void)child->kill();
  (void)child->wait();
}

}  // namespace qv::supervision
