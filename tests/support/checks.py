"""The checks of the scripted test runs (the end-to-end scripts on Linux and under Wine, the
installed program): named checks, one PASS/FAIL line each, and the run's summary and status.

A check is a function that returns when what it checks holds and raises CheckFailed, with what
it saw, when not; any other exception of a broken probe fails its check too, never the run.
"""
import json
import time


class CheckFailed(Exception):
    """A check's own verdict, as opposed to a probe that broke."""


class Checks:
    """Runs named checks, prints one PASS/FAIL line each and keeps the outcome (also in `path`)."""

    def __init__(self, path=None):
        self.results, self.path = [], path

    def run(self, name, body):
        try:
            body()
        except CheckFailed as failure:
            self.record(name, False, str(failure))
        except Exception as error:  # a broken probe is a failure too, never a crash
            self.record(name, False, f"{type(error).__name__}: {error}")
        else:
            self.record(name, True, "")

    def record(self, name, ok, why):
        self.results.append({"name": name, "ok": ok, "why": why})
        print(f"{'PASS' if ok else 'FAIL'}: {name}" + (f"\n      {why}" if why else ""), flush=True)
        if self.path:  # written as we go, so a run ended from outside still reports what it saw
            with open(self.path, "w") as out:
                json.dump(self.results, out)

    def all_passed(self):
        return all(r["ok"] for r in self.results)


def finish(checks):
    """Prints the summary; the exit status is 0 when every check passed, and at least one ran."""
    passed = sum(r["ok"] for r in checks.results)
    print(f"{passed} passed, {len(checks.results) - passed} failed")
    return 0 if checks.results and checks.all_passed() else 1


def wait_for(what, probe, timeout, watch=None):
    """Polls probe() -> (done, detail) every 50 ms and returns the detail once done; the
    detail of the last try goes in the failure. With `watch` (a subprocess.Popen), the
    program's end fails the wait at once."""
    deadline = time.monotonic() + timeout
    while True:
        done, detail = probe()
        if done:
            return detail
        if watch is not None and watch.poll() is not None:
            raise CheckFailed(f"the program exited (status {watch.returncode}) before {what}; last seen: {detail}")
        if time.monotonic() > deadline:
            raise CheckFailed(f"no {what} within {timeout:.0f} s; last seen: {detail}")
        time.sleep(0.05)


def read_text(path):
    """The file's text; "" when there is none. A /proc file of a process reaped between the
    open and the read fails with ESRCH: gone, as if it had never been there."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""
