// A fake agents server that crashes before it announces an address: SIGKILL to itself.
"use strict";
require("node:fs").writeFileSync(`${process.env.QV_E2E_DIR}/crash_early.pid`, String(process.pid));
process.kill(process.pid, "SIGKILL");
