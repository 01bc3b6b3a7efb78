// A fake agents server that leaves two children behind and exits with code 0 once the main
// window has its page: one in its own process group, one that left it for a session of its own
// (setsid). Their ids: $QV_E2E_DIR/leave_group.stay.pid and leave_group.own.pid.
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const dir = process.env.QV_E2E_DIR;
const sleeper = ["-e", "setInterval(() => {}, 1 << 30);"];
const stay = spawn(process.execPath, sleeper, { stdio: "ignore" });
const own = spawn(process.execPath, sleeper, { stdio: "ignore", detached: true });
fs.writeFileSync(`${dir}/leave_group.stay.pid`, String(stay.pid));
fs.writeFileSync(`${dir}/leave_group.own.pid`, String(own.pid));
stay.unref();
own.unref();
const origin = fs.appendFileSync;
fs.appendFileSync = (file, line) => {
  origin(file, line);
  if (line === "GET /\n") setTimeout(() => process.exit(0), 200);
};
require("./serve.js");
