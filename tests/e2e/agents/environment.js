// A fake agents server that tells what its environment holds, then fails before announcing an
// address: writes $QV_E2E_DIR/environment.json, {"key": E2E_AGENTS_API_KEY's value, "node":
// E2E_NODE's (set by a `node` wrapper of the test's own); null when unset}, then exits 2.
"use strict";
const fs = require("node:fs");
const value = (name) => (process.env[name] === undefined ? null : process.env[name]);
fs.writeFileSync(`${process.env.QV_E2E_DIR}/environment.json`,
                 JSON.stringify({ key: value("E2E_AGENTS_API_KEY"), node: value("E2E_NODE") }));
process.exit(2);
