// A fake agents server: serves one page on a free port of 127.0.0.1, announces its address and
// logs every request it gets. Files in $QV_E2E_DIR, named after the script that runs it:
// <name>.pid (its process id, once it listens), <name>.port (its port) and <name>.requests (one
// line per request). Its page asks for /shown/load each time it is shown (/shown/cache when it
// comes back from the engine's page cache), and for /permission/<what its
// Notification.permission says>; with QV_E2E_ELSEWHERE=1 in its environment, the page then
// goes to the same server by another name (another origin), whose page asks for
// /elsewhere/permission/<what it says there>. With QV_E2E_GO=<n>, once shown it asks for
// /going and then goes <n> steps through the window's history (history.go(n)).
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const dir = process.env.QV_E2E_DIR;
const name = path.basename(process.argv[1], ".js");

const elsewhere = process.env.QV_E2E_ELSEWHERE === "1";
const go = Number(process.env.QV_E2E_GO || 0);

function page(url, port) {
  const there = url === "/elsewhere";
  const next = elsewhere && !there
    ? `.finally(() => location.replace("http://localhost:${port}/elsewhere"))` : "";
  const travel = go
    ? `setTimeout(() => fetch("/going").finally(() => history.go(${go})), 300);` : "";
  return "<!doctype html><title>Fake agents</title><h1>Fake agents server</h1><script>" +
    'addEventListener("pageshow", (e) => fetch("/shown/" + (e.persisted ? "cache" : "load")));' +
    `fetch("${there ? "/elsewhere" : ""}/permission/" + Notification.permission)${next};` +
    travel + "</script>";
}

const server = http.createServer((request, response) => {
  fs.appendFileSync(`${dir}/${name}.requests`, `${request.method} ${request.url}\n`);
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  response.end(page(request.url, server.address().port));
});
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(`${dir}/${name}.port`, String(server.address().port));
  fs.writeFileSync(`${dir}/${name}.pid`, String(process.pid));
  console.log("Fake agents server");
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
