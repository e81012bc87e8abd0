// SPDX-License-Identifier: GPL-3.0-or-later
// The page, written as plain HTML with a little script: the stream is one
// <img> (a multipart stream of PNG frames), the rest polls /api/status.
#include "tools/preview/preview_page.h"

const char PREVIEW_PAGE[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>varnel-preview</title>
<style>
  body { margin: 0; background: #1b1d21; color: #e6e6e6; font: 14px/1.4 sans-serif; }
  #screen { display: block; width: 1440px; height: 810px; background: #000; }
  #osd { display: block; width: 1440px; height: 810px; image-rendering: pixelated; }
  #panel { padding: 10px 14px; display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
  #notice { width: 100%; padding: 8px 12px; border-radius: 4px; display: none; white-space: pre-line; }
  #notice.problem { display: block; background: #5c1f1f; }
  #notice.info { display: block; background: #21405c; }
  table { border-collapse: collapse; }
  td { padding: 1px 10px 1px 0; vertical-align: top; }
  td:first-child { color: #9aa0a6; }
  button { font-size: 14px; padding: 5px 12px; margin: 0 6px 6px 0; }
  label { display: block; margin-bottom: 4px; }
  #result { color: #9fd49f; }
</style>
</head>
<body>
<div id="screen"><img id="osd" src="/stream" width="1440" height="810" alt="OSD as the goggles show it"></div>
<div id="panel">
  <div id="notice"></div>
  <table>
    <tr><td>State</td><td id="state">starting</td></tr>
    <tr><td>Serial device</td><td id="serial"></td></tr>
    <tr><td>Display mode</td><td id="mode"></td></tr>
    <tr><td>Grid written</td><td id="grid"></td></tr>
    <tr><td>FC variant</td><td id="variant"></td></tr>
    <tr><td>Frames/s</td><td id="fps"></td></tr>
    <tr><td>Frames pushed</td><td id="frames"></td></tr>
  </table>
  <table>
    <tr><td>Air unit temperature</td><td id="temperature"></td></tr>
    <tr><td>Air unit voltage</td><td id="voltage"></td></tr>
    <tr><td>Air status datagrams</td><td id="status-count"></td></tr>
    <tr><td>OSD datagrams</td><td id="osd-count"></td></tr>
  </table>
  <div>
    <button id="save-png">Save PNG</button>
    <button id="record">Start recording</button>
    <div id="result"></div>
  </div>
  <div>
    <label><input type="checkbox" id="fakehd"> FakeHD (fakehd_enable)</label>
    <label><input type="checkbox" id="compress_osd"> Compressed link (compress_osd)</label>
    <label><input type="checkbox" id="status_overlay"> Status overlay (show_au_data)</label>
  </div>
</div>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const toggles = ["fakehd", "compress_osd", "status_overlay"];
let recording = false;

function show(id, text) { $(id).textContent = text; }

async function post(path, body = {}) {
  const reply = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return reply.json();
}

async function refresh() {
  let s;
  try { s = await (await fetch("/api/status")).json(); } catch (e) { show("state", "preview not reachable"); return; }
  show("state", s.state);
  show("serial", s.serial);
  show("mode", s.mode);
  show("grid", s.grid);
  show("variant", s.variant || "not reported yet");
  show("fps", s.fps.toFixed(1));
  show("frames", s.frames);
  show("temperature", s.air.temperature);
  show("voltage", s.air.voltage);
  show("status-count", s.air.datagrams);
  show("osd-count", s.osd_datagrams);
  const notice = $("notice");
  notice.className = s.message ? (s.problem ? "problem" : "info") : "";
  notice.textContent = s.message;
  recording = s.recording;
  $("record").textContent = recording ? "Stop recording" : "Start recording";
  for (const t of toggles) {
    const box = $(t);
    if (!box.dataset.busy) box.checked = s.settings[t];
    box.disabled = s.state === "restarting";
  }
}

$("save-png").onclick = async () => {
  const r = await post("/api/save-png");
  show("result", r.ok ? "saved " + r.path : "not saved: " + r.error);
};
$("record").onclick = async () => {
  const r = await post(recording ? "/api/record/stop" : "/api/record/start");
  show("result", r.ok ? (r.path ? "recording saved " + r.path : "recording") : "recording failed: " + r.error);
  refresh();
};
for (const t of toggles) {
  $(t).onchange = async (event) => {
    const box = event.target;
    box.dataset.busy = "1";
    await post("/api/settings", { [t]: box.checked });
    delete box.dataset.busy;
    refresh();
  };
}
// A stream cut by a restart of the chain is opened again.
$("osd").onerror = () => setTimeout(() => { $("osd").src = "/stream?" + Date.now(); }, 500);
refresh();
setInterval(refresh, 500);
</script>
</body>
</html>
)PAGE";
