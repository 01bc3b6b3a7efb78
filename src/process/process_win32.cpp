// Child processes on Windows: CreateProcessW with a composed command line, anonymous pipes, a
// job object per child. Everything Win32 of the process layer lives here.
//
// Handle inheritance is all or nothing per handle, so the three handles a child may inherit
// (the null device, the write ends of its two pipes) are made inheritable only while the
// spawn lock is held, and CreateProcessW is told to pass exactly those
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST); no other spawn of this process can see them meanwhile.
#include "process/process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "os/unique_handle_win32.h"
#include "os/wide_win32.h"

namespace qv::process {

using os::narrow;
using os::UniqueHandle;
using os::wide;

struct ChildAccess {
  static Child make(const PROCESS_INFORMATION& info, UniqueHandle job) {
    Child child;
    child.id_ = info.dwProcessId;
    child.process_ = UniqueHandle(info.hProcess);
    child.thread_ = UniqueHandle(info.hThread);
    child.job_ = std::move(job);
    return child;
  }
};

namespace {

os::Error last_error(const char* call) { return os::Error{call, static_cast<int>(GetLastError())}; }

// --- Jobs kept until this process ends -----------------------------------------------------

// A child's job must outlive the child's record: what the agents server started is ended when
// the shell ends, however it ends, and the system does that by closing the last handle of the
// job. So a finished record hands its job here, where it stays open until this process ends.
// Jobs with no process left in them are closed on the way, so the list stays short.
class JobKeeper {
 public:
  static void keep(UniqueHandle job) {
    static JobKeeper* keeper = new JobKeeper();  // never destroyed: held until the end
    std::lock_guard<std::mutex> lock(keeper->lock_);
    auto& jobs = keeper->jobs_;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [](const UniqueHandle& kept) {
                                JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
                                return QueryInformationJobObject(
                                           kept.get(), JobObjectBasicAccountingInformation, &info,
                                           sizeof info, nullptr) &&
                                       info.ActiveProcesses == 0;
                              }),
               jobs.end());
    jobs.push_back(std::move(job));
  }

 private:
  std::mutex lock_;
  std::vector<UniqueHandle> jobs_;
};

// --- Spawning ------------------------------------------------------------------------------

std::mutex& spawn_lock() {
  static std::mutex lock;
  return lock;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The variable's name in an entry "NAME=value"; entries of the drive folders ("=C:=C:\x")
// have names that begin with "=".
std::wstring_view entry_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// This process's environment with `set` put over it, as a sorted block (the order Windows
// keeps its own blocks in), each entry ended by a zero and the block by another.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> set_names;
  for (const auto& [name, value] : set) set_names.push_back(wide(name));
  if (LPWCH strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
      const std::wstring_view name = entry_name(entry);
      if (std::none_of(set_names.begin(), set_names.end(),
                       [&](const std::wstring& set_name) { return same_name(set_name, name); }))
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : set) entries.push_back(wide(name + "=" + value));
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view an = entry_name(a), bn = entry_name(b);
        return CompareStringOrdinal(an.data(), static_cast<int>(an.size()), bn.data(),
                                    static_cast<int>(bn.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A job that ends its processes when its last handle closes.
UniqueHandle make_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return {};
  return job;
}

// An inheritable copy of one of this process's standard handles; none when it has none (a
// windowed program usually has none).
UniqueHandle inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle(copy);
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;  // inheritable
};

os::Result<Pipe> make_pipe() {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return last_error("CreatePipe");
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  if (!SetHandleInformation(pipe.write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return last_error("SetHandleInformation");
  return pipe;
}

// WaitForMultipleObjects's timeout for the time left until `deadline`: INFINITE for none,
// rounded up so that a wait never ends (and is asked again) before the deadline; below
// INFINITE, asked again past that.
DWORD wait_timeout(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return INFINITE;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
}

}  // namespace

// --- Public operations ---------------------------------------------------------------------

std::string exit_status_text(ExitStatus status) {
  const auto code = static_cast<std::uint32_t>(status.value);
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
  return std::string("exit code: ") + hex;
}

std::string start_failure_text(const std::filesystem::path& program, const os::Error& error) {
  return "could not start " + native_text(program) + ": " + os::describe(error);
}

std::string native_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::filesystem::path native_path(std::string_view text) { return wide(text); }

std::filesystem::path full_path(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring& text = path.native();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The C++ library takes "\\server\share" for a path relative to the current drive, and
  // makes it one on that drive.
  if (path.is_absolute() || (text.size() >= 2 && separator(text[0]) && separator(text[1])))
    return path;
  return std::filesystem::absolute(path, error);
}

bool is_runnable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

ReadEnd::ReadEnd(std::intptr_t native) noexcept : end_(reinterpret_cast<HANDLE>(native)) {}

os::Result<std::size_t> ReadEnd::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(end_.get(), buffer, asked, &got, nullptr)) return static_cast<std::size_t>(got);
  // Every write end has been closed: the end of the stream.
  if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
  return last_error("ReadFile");
}

// A child's job outlives its record (see JobKeeper): handed over, never closed here.
Child::Child(Child&& other) noexcept
    : stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      id_(std::exchange(other.id_, -1)),
      ended_(other.ended_),
      process_(std::move(other.process_)),
      thread_(std::move(other.thread_)),
      job_(std::move(other.job_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (job_) JobKeeper::keep(std::move(job_));
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    id_ = std::exchange(other.id_, -1);
    ended_ = other.ended_;
    process_ = std::move(other.process_);
    thread_ = std::move(other.thread_);
    job_ = std::move(other.job_);
  }
  return *this;
}

Child::~Child() {
  if (job_) JobKeeper::keep(std::move(job_));
}

os::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (ended_) return std::optional<ExitStatus>(ended_);
  HANDLE process = process_.get();
  if (process == nullptr) return os::Error{"WaitForSingleObject", ERROR_INVALID_HANDLE};
  switch (WaitForSingleObject(process, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>();
    case WAIT_OBJECT_0:
      break;
    default:
      return last_error("WaitForSingleObject");
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return last_error("GetExitCodeProcess");
  ended_ = ExitStatus{ExitStatus::Kind::Exited, static_cast<int>(code)};
  return std::optional<ExitStatus>(ended_);
}

os::Result<ExitStatus> Child::wait() {
  if (ended_) return *ended_;
  HANDLE process = process_.get();
  if (process == nullptr) return os::Error{"WaitForSingleObject", ERROR_INVALID_HANDLE};
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
    return last_error("WaitForSingleObject");
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return last_error("GetExitCodeProcess");
  ended_ = ExitStatus{ExitStatus::Kind::Exited, static_cast<int>(code)};
  return *ended_;
}

os::Result<Waker> Waker::make() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return last_error("CreateEventW");
  Waker waker;
  waker.event_ = UniqueHandle(event);
  return waker;
}

void Waker::wake() noexcept { SetEvent(event_.get()); }

void Waker::clear() noexcept { ResetEvent(event_.get()); }

os::Result<WaitEnd> ExitWatch::wait(std::chrono::steady_clock::time_point deadline,
                                    const Waker* waker) const {
  if (ended_) return WaitEnd::Exited;
  if (!process_) return os::Error{"WaitForMultipleObjects", ERROR_INVALID_HANDLE};
  const HANDLE handles[2] = {process_.get(), waker ? waker->event_.get() : nullptr};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  for (;;) {
    // The first handle ready in the array's order is reported: the process before the event.
    const DWORD got = WaitForMultipleObjects(count, handles, FALSE, wait_timeout(deadline));
    if (got == WAIT_OBJECT_0) return WaitEnd::Exited;
    if (got == WAIT_OBJECT_0 + 1) return WaitEnd::Woken;
    if (got != WAIT_TIMEOUT) return last_error("WaitForMultipleObjects");
    if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::DeadlinePassed;
  }
}

os::Result<std::optional<ExitStatus>> Child::wait_until(
    std::chrono::steady_clock::time_point deadline, const Waker* waker) {
  auto watch = exit_watch();
  if (!watch) return watch.error();
  auto end = watch->wait(deadline, waker);
  if (!end) return end.error();
  if (*end != WaitEnd::Exited) return std::optional<ExitStatus>();
  return try_wait();
}

os::Result<ExitWatch> Child::exit_watch() const {
  ExitWatch watch;
  if (ended_) {
    watch.ended_ = true;
    return watch;
  }
  if (!process_) return os::Error{"DuplicateHandle", ERROR_INVALID_HANDLE};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &copy, SYNCHRONIZE,
                       FALSE, 0))
    return last_error("DuplicateHandle");
  watch.process_ = UniqueHandle(copy);
  return watch;
}

os::Status Child::terminate() {
  HANDLE process = process_.get();
  if (process == nullptr || ended_) return os::Error{"TerminateProcess", ERROR_INVALID_HANDLE};
  // The job holds the child and whatever it started: they end together.
  if (HANDLE job = job_.get()) {
    if (!TerminateJobObject(job, 1)) return last_error("TerminateJobObject");
    return os::Ok{};
  }
  if (!TerminateProcess(process, 1)) return last_error("TerminateProcess");
  return os::Ok{};
}

os::Status Child::kill() { return terminate(); }

os::Result<Child> spawn(const SpawnOptions& options) {
  std::wstring command_line =
      wide(windows_command_line(native_text(options.program), options.arguments));
  std::wstring environment = environment_block(options.set_environment);
  const std::wstring& program = options.program.native();
  const std::wstring& folder = options.working_directory.native();

  std::lock_guard<std::mutex> lock(spawn_lock());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_input) return last_error("CreateFileW");
  std::optional<Pipe> out, err;
  UniqueHandle shared_out, shared_err;
  if (options.pipe_stdout) {
    auto made = make_pipe();
    if (!made) return made.error();
    out = std::move(*made);
  } else {
    shared_out = inheritable_copy(STD_OUTPUT_HANDLE);
  }
  if (options.pipe_stderr) {
    auto made = make_pipe();
    if (!made) return made.error();
    err = std::move(*made);
  } else {
    shared_err = inheritable_copy(STD_ERROR_HANDLE);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out ? out->write.get() : shared_out.get();
  startup.StartupInfo.hStdError = err ? err->write.get() : shared_err.get();

  std::vector<HANDLE> inherited;
  for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                        startup.StartupInfo.hStdError})
    if (handle != nullptr &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
      inherited.push_back(handle);

  SIZE_T attribute_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size))
    return last_error("InitializeProcThreadAttributeList");
  struct AttributeListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListOwner() { DeleteProcThreadAttributeList(list); }
  } attribute_owner{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return last_error("UpdateProcThreadAttribute");
  startup.lpAttributeList = attributes;

  UniqueHandle job;
  if (options.end_with_this_process) job = make_job();

  // Suspended until it is in its job, so nothing it starts can escape the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (job ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), folder.empty() ? nullptr : folder.c_str(),
                      &startup.StartupInfo, &info))
    return last_error("CreateProcessW");
  if (job) {
    // Not in a job, the child would outlive a crashed shell: rather run it without one than
    // not at all, as the POSIX side does when its watchdog cannot be made.
    if (!AssignProcessToJobObject(job.get(), info.hProcess)) job.reset();
    ResumeThread(info.hThread);
  }

  Child child = ChildAccess::make(info, std::move(job));
  if (out) child.stdout_pipe = ReadEnd(reinterpret_cast<std::intptr_t>(out->read.release()));
  if (err) child.stderr_pipe = ReadEnd(reinterpret_cast<std::intptr_t>(err->read.release()));
  return child;
}

}  // namespace qv::process
