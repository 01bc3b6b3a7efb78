// A fake agents server that starts slowly and never announces its address: a line with markup
// in it on standard output every 200 ms, numbered, and nothing on standard error. It exits
// with code 3 once $QV_E2E_DIR/slow.stop exists. Writes its process id to $QV_E2E_DIR/slow.pid
// and the time of its first line (ms since 1970) to $QV_E2E_DIR/slow.first.
"use strict";
const fs = require("node:fs");
const dir = process.env.QV_E2E_DIR;
fs.writeFileSync(`${dir}/slow.pid`, String(process.pid));
let step = 0;
setInterval(() => {
  if (fs.existsSync(`${dir}/slow.stop`)) process.exit(3);
  step += 1;
  console.log(`Installing <b>dependencies</b> & more: step ${step}`);
  if (step === 1) fs.writeFileSync(`${dir}/slow.first`, String(Date.now()));
}, 200);
