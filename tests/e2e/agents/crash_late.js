// A fake agents server that announces its address, then crashes (SIGKILL to itself) once the
// main window has asked it for its page.
"use strict";
const fs = require("node:fs");
const origin = fs.appendFileSync;
fs.appendFileSync = (file, line) => {
  origin(file, line);
  if (line === "GET /\n") setTimeout(() => process.kill(process.pid, "SIGKILL"), 200);
};
require("./serve.js");
