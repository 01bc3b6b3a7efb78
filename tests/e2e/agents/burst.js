// A fake agents server whose page asks for many outside addresses: on load (no click) one
// window.open and one target="_blank" link; at each click of the user in its empty part, fifty
// window.open calls and fifty link clicks from the click's handler. Its link "Outside link"
// goes its own way. Requests are logged to $QV_E2E_DIR/burst.requests, its process id to
// burst.pid.
"use strict";
const fs = require("node:fs");
const http = require("node:http");

const dir = process.env.QV_E2E_DIR;

const PAGE = `<!doctype html><title>Burst</title>
<style>html, body { margin: 0; height: 100%; }</style>
<p><a id=outside href="https://example.com/pressed" target="_blank">Outside link</a></p>
<div id=links hidden></div>
<script>
  const links = document.getElementById("links");
  const open = (name) => window.open("https://example.com/" + name);
  const link = (name) => {
    const a = document.createElement("a");
    a.href = "https://example.com/" + name;
    a.target = "_blank";
    links.append(a);
    a.click();
  };
  addEventListener("click", (event) => {
    if (!event.isTrusted || event.target.closest("a")) return;
    for (let i = 0; i < 50; ++i) open("window-" + i);
    for (let i = 0; i < 50; ++i) link("link-" + i);
    fetch("/clicked");
  });
  addEventListener("load", () => {
    open("unasked");
    link("unasked-link");
    fetch("/loaded");
  });
</script>`;

const server = http.createServer((request, response) => {
  fs.appendFileSync(`${dir}/burst.requests`, `${request.method} ${request.url}\n`);
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  response.end(request.url === "/" ? PAGE : "");
});
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(`${dir}/burst.pid`, String(process.pid));
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
