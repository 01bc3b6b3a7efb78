// A stand-in agents server for the link latency benchmark. It listens on a free port, waits
// QV_BENCH_LINK_DELAY_MS (the loading page is up by then), writes its link line and measures
// the time from that write to the first HTTP request it receives. Writes the milliseconds to
// $QV_BENCH_RESULT, and the time of the link line (ms since it started) to $QV_BENCH_RESULT.link.
"use strict";
const fs = require("node:fs");
const http = require("node:http");

const delay = Number(process.env.QV_BENCH_LINK_DELAY_MS || 2500);
const result = process.env.QV_BENCH_RESULT;
let linkWritten = null;

const server = http.createServer((request, response) => {
  if (linkWritten !== null && !fs.existsSync(result)) {
    const ms = Number(process.hrtime.bigint() - linkWritten) / 1e6;
    fs.writeFileSync(result, ms.toFixed(2));
  }
  response.writeHead(200, { "content-type": "text/html" });
  response.end("<!doctype html><title>agents</title><p>ready</p>");
});
server.listen(0, "127.0.0.1", () => {
  setTimeout(() => {
    fs.writeFileSync(`${result}.link`, String(Math.round(process.uptime() * 1000)));
    linkWritten = process.hrtime.bigint();
    process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);  // synchronous on pipes
  }, delay);
});
