// Shown while the Loomery service starts. The shell reports a failure by
// navigating to "#error=<percent-encoded JSON notice>"; this turns that into
// the error card. The page's CSP forbids inline code and style attributes,
// so everything goes through textContent / setAttribute and CSS classes.
// The card's buttons are plain buttons marked with data-action: the shell
// listens for their presses itself and decides what each does. "Open log"
// shows only when the notice says a log file exists.
(function () {
  "use strict";

  var MARK = "#error=";
  var DEFAULT_TITLE = "Loomery stopped";

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function asString(value) {
    return typeof value === "string" ? value : "";
  }

  // Anything unreadable still means the service is down, so it degrades to
  // an empty notice (default title, nothing else) rather than being ignored.
  function readNotice(encoded) {
    try {
      var notice = JSON.parse(decodeURIComponent(encoded));
      return isObject(notice) ? notice : {};
    } catch (e) {
      return {};
    }
  }

  function render() {
    var hash = location.hash;
    var at = hash.indexOf(MARK);
    if (at < 0) return;
    var notice = readNotice(hash.slice(at + MARK.length));

    document.body.classList.add("failed");
    showProgress("");
    document.getElementById("status").textContent = "The Loomery is not running.";

    var title = asString(notice.title);
    document.getElementById("err-title").textContent = title || DEFAULT_TITLE;

    // Assigning textContent also drops the link of an earlier notice.
    var body = document.getElementById("err-body");
    body.textContent = asString(notice.body);

    if (isObject(notice.link)) {
      var a = document.createElement("a");
      a.setAttribute("href", asString(notice.link.url));
      a.setAttribute("target", "_blank");
      a.setAttribute("rel", "noreferrer");
      a.textContent = asString(notice.link.label);
      body.appendChild(document.createTextNode(" "));
      body.appendChild(a);
    }

    var log = document.getElementById("err-log");
    var text = asString(notice.log);
    log.textContent = text;
    log.hidden = text === "";

    document.getElementById("open-log").hidden = notice.logFile !== true;
  }

  // The server's latest line while a start takes long, set by the shell through a script it
  // runs in this page; an empty text takes it away. Always text, never markup.
  function showProgress(text) {
    var line = document.getElementById("progress");
    line.textContent = typeof text === "string" ? text : "";
    line.hidden = line.textContent === "";
  }
  window.loomeryProgress = showProgress;

  render();
  window.addEventListener("hashchange", render);
})();
