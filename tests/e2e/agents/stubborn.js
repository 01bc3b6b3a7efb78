// A fake agents server that ignores SIGTERM, with a helper process in its group that ignores it
// too (its id in $QV_E2E_DIR/stubborn.helper.pid): only SIGKILL ends them.
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");

process.on("SIGTERM", () => {});
const helper = spawn(process.execPath,
                     ["-e", "process.on('SIGTERM', () => {}); setInterval(() => {}, 1 << 30);"],
                     { stdio: "ignore" });
fs.writeFileSync(`${process.env.QV_E2E_DIR}/stubborn.helper.pid`, String(helper.pid));
require("./serve.js");
