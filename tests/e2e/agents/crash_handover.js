// A fake agents server that hands over once (address, the marker, exit code 0), and whose next
// start crashes before it announces anything. Counts its starts in $QV_E2E_DIR.
"use strict";
const fs = require("node:fs");
const counter = `${process.env.QV_E2E_DIR}/crash_handover.count`;
const starts = (fs.existsSync(counter) ? Number(fs.readFileSync(counter, "utf8")) : 0) + 1;
fs.writeFileSync(counter, String(starts));
if (starts === 1) {
  fs.writeSync(1, "http://127.0.0.1:9/\nThe Loomery now runs in the background\n");
  process.exit(0);
}
process.kill(process.pid, "SIGKILL");
