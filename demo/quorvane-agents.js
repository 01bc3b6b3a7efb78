#!/usr/bin/env node
// A stand-in for the agents server, for trying the shell: it serves a small page on
// 127.0.0.1 and announces its address on standard output, the way the real one does.
//
//   node quorvane-agents.js [--no-open]
//
// QV_DEMO_PORT picks the port (default 4780; 0 for any free one). When the port is taken, it
// says so on standard error and exits with code 1, like a second copy of the real server.
//
// QV_DEMO_FAIL shows the shell's error card on purpose:
//   QV_DEMO_FAIL=start     exits with an error before announcing its address ("could not start")
//   QV_DEMO_FAIL=running   says another copy is already running and exits
//   QV_DEMO_FAIL=<seconds> serves as usual, then stops with an error after that many seconds
//                          ("stopped", with the last lines of its error output as the log)
"use strict";

const http = require("node:http");

const port = Number(process.env.QV_DEMO_PORT || 4780);
const fail = process.env.QV_DEMO_FAIL || "";
const started = new Date();

if (fail === "start") {
  console.error("Loomery agents server (demo): failing on purpose (QV_DEMO_FAIL=start).");
  console.error("Error: could not read the agents' settings");
  process.exit(1);
}
if (fail === "running") {
  console.error("Loomery is already running on port " + port + ". (QV_DEMO_FAIL=running)");
  process.exit(1);
}

const page = () => `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Loomery agents</title>
<style>
  body { font: 15px/1.5 system-ui, sans-serif; margin: 0; padding: 40px; background: #f7f7f5; color: #1c1f24; }
  @media (prefers-color-scheme: dark) { body { background: #0f1216; color: #e9ebef; } }
  h1 { font-size: 22px; margin: 0 0 8px; }
  a { color: #1795cf; }
  code { font: 13px ui-monospace, monospace; }
</style></head>
<body>
  <h1>Loomery agents (demo)</h1>
  <p>This page is served by the demo agents server, process <code>${process.pid}</code>,
     running since ${started.toLocaleTimeString()}.</p>
  <p><a href="https://nodejs.org/" target="_blank">An outside link</a> opens in your browser.</p>
</body></html>`;

const server = http.createServer((request, response) => {
  console.error(`${new Date().toISOString()} ${request.method} ${request.url}`);
  if (request.url !== "/" && request.url !== "/index.html") {
    response.writeHead(404, { "content-type": "text/plain" });
    response.end("not found\n");
    return;
  }
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  response.end(page());
});

server.on("error", (error) => {
  if (error.code === "EADDRINUSE") {
    console.error(`Loomery is already running on port ${port}.`);
  } else {
    console.error(`Loomery could not listen: ${error.message}`);
  }
  process.exit(1);
});

server.listen(port, "127.0.0.1", () => {
  console.log("Loomery agents server (demo)");
  console.log(`http://127.0.0.1:${server.address().port}/`);
  const seconds = Number(fail);
  if (fail !== "" && Number.isFinite(seconds) && seconds >= 0) {
    setTimeout(() => {
      console.error(`Loomery agents server (demo): stopping on purpose after ${seconds} s (QV_DEMO_FAIL).`);
      console.error("Error: the agents' store went away");
      console.error("    at stop (quorvane-agents.js)");
      process.exit(1);
    }, seconds * 1000);
  }
});

for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => server.close(() => process.exit(0)));
}
