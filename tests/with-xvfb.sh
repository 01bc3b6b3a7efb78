#!/usr/bin/env bash
# Runs a command on a display, session bus and home of its own, and ends all it started even
# when killed with SIGKILL: tests/support/private_session.py, where the tests and the
# benchmarks start every Xvfb (-displayfd: Xvfb picks a free display number itself).
exec /usr/bin/python3 "$(dirname "$0")/support/private_session.py" "$@"
