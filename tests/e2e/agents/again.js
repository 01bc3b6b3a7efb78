// A fake agents server that counts its starts: each adds a line to $QV_E2E_DIR/again.starts
// and serves as serve.js does, its requests in again.requests as "<start> <method> <path>".
// The first start ends (exit code 3, after a line on standard error that holds a NUL, the end
// of a terminal's bracketed paste, BEL, BS and a right-to-left override) once the main window
// has asked it for its page; every later start stays. The second start's page goes three steps
// back through the window's history once it is shown (QV_E2E_GO): past the shell's own pages
// to the first start's address.
"use strict";
const fs = require("node:fs");
const dir = process.env.QV_E2E_DIR;
fs.appendFileSync(`${dir}/again.starts`, `${process.pid}\n`);
const start = fs.readFileSync(`${dir}/again.starts`, "utf8").trim().split("\n").length;
const origin = fs.appendFileSync;
fs.appendFileSync = (file, line) => {
  if (!file.endsWith(".requests")) return origin(file, line);
  origin(file, `${start} ${line}`);
  if (start === 1 && line === "GET /\n") {
    setTimeout(() => {
      console.error("the first start goes away\0 and says more \x1b[201~ \x07\x08 \u202Eevil\u202C");
      process.exit(3);
    }, 300);
  }
};
if (start === 2) process.env.QV_E2E_GO = "-3";
require("./serve.js");
