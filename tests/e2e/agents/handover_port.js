// A fake agents server that hands over to a copy of itself on another port: its first start
// serves its page, and once the main window has asked for it says that it runs in the
// background and exits (code 0); the next start serves on another port and stays. Each page
// asks for /shown/load each time it is shown (/shown/cache when it comes back from the
// engine's page cache). Files in $QV_E2E_DIR: handover_port.starts (a line per start),
// handover_port.requests ("<start> <method> <path>"), handover_port.port.<start> (its port).
"use strict";
const fs = require("node:fs");
const http = require("node:http");

const dir = process.env.QV_E2E_DIR;
fs.appendFileSync(`${dir}/handover_port.starts`, `${process.pid}\n`);
const start = fs.readFileSync(`${dir}/handover_port.starts`, "utf8").trim().split("\n").length;
const first = start > 1 ? Number(fs.readFileSync(`${dir}/handover_port.port.1`, "utf8")) : 0;
const page = "<!doctype html><title>Fake agents</title><h1>Fake agents server</h1><script>" +
  'addEventListener("pageshow", (e) => fetch("/shown/" + (e.persisted ? "cache" : "load")));' +
  "</script>";

function serve() {
  const server = http.createServer((request, response) => {
    const line = `${start} ${request.method} ${request.url}\n`;
    fs.appendFileSync(`${dir}/handover_port.requests`, line);
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(page);
    if (start === 1 && request.url === "/") {
      setTimeout(() => {
        console.log("The Loomery now runs in the background");
        process.exit(0);
      }, 300);
    }
  });
  server.listen(0, "127.0.0.1", () => {
    const port = server.address().port;
    if (port === first) {  // never the first start's port again
      server.close(serve);
      return;
    }
    fs.writeFileSync(`${dir}/handover_port.port.${start}`, String(port));
    console.log(`http://127.0.0.1:${port}/`);
  });
}
serve();
