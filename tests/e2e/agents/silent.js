// A fake agents server that never announces its address: the loading page keeps waiting.
// It ends on SIGTERM like any Node.js program. Writes its process id to $QV_E2E_DIR/silent.pid.
"use strict";
const fs = require("node:fs");
fs.writeFileSync(`${process.env.QV_E2E_DIR}/silent.pid`, String(process.pid));
setInterval(() => {}, 1 << 30);
