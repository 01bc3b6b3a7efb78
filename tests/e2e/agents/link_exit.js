// A fake agents server that announces an address and exits with code 1 in the same instant,
// with one line on standard error.
"use strict";
const fs = require("node:fs");
fs.writeSync(2, "gone at once\n");
fs.writeSync(1, "http://127.0.0.1:9/\n");
process.exit(1);
