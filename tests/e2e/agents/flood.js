// A fake agents server that floods both streams before it announces its address: 300 MB of
// lines on standard error and on standard output, then a 100 MB line on standard output, then
// a line feed and the address. Blocking writes on the shell's pipes.
"use strict";
const fs = require("node:fs");
const MB = 1024 * 1024;
const line = Buffer.from("x".repeat(1023) + "\n");
const block = Buffer.concat(Array(1024).fill(line)); // 1 MB of 1 KiB lines
const long = Buffer.alloc(MB, "y");                  // 1 MB of a line without its end
function write(fd, buffer) {
  for (let at = 0; at < buffer.length;) at += fs.writeSync(fd, buffer, at);
}
for (let i = 0; i < 300; ++i) write(2, block);
for (let i = 0; i < 300; ++i) write(1, block);
for (let i = 0; i < 100; ++i) write(1, long);
write(1, Buffer.from("\n"));
require("./serve.js");
