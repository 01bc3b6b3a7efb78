// A fake agents server whose page loads a picture from an outside address, as the agents UI
// loads the web's images and scripts: served on a free port of 127.0.0.1, logging every request
// to $QV_E2E_DIR/outside.requests, and writing the variables of the web engine's proxy choice
// as it got them to $QV_E2E_DIR/outside.env (JSON, null for one that is not set).
"use strict";
const fs = require("node:fs");
const http = require("node:http");

const dir = process.env.QV_E2E_DIR;
const seen = {};
for (const name of ["GIO_EXTRA_MODULES", "GIO_USE_PROXY_RESOLVER", "QV_GIO_USE_PROXY_RESOLVER"])
  seen[name] = process.env[name] ?? null;
fs.writeFileSync(`${dir}/outside.env`, JSON.stringify(seen));

const server = http.createServer((request, response) => {
  fs.appendFileSync(`${dir}/outside.requests`, `${request.method} ${request.url}\n`);
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  response.end("<!doctype html><title>Fake agents</title><h1>Fake agents server</h1>" +
               '<img src="http://outside.example/picture.png" alt="">');
});
server.listen(0, "127.0.0.1", () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
