// SPDX-License-Identifier: GPL-3.0-or-later
// The page, written as plain HTML with a little script: the stream is one
// <img> (a multipart stream of PNG frames) under a canvas for the grid; the
// rest polls /api/status and /api/screen. The picture scales with the
// window at 16:9; the panel sits beside it on a wide window and below it on
// a narrow one, and holds every figure and control without scrolling at
// 1366 x 768 and larger.
#include "tools/preview/preview_page.h"

const char PREVIEW_PAGE[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>varnel-preview</title>
<style>
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body { background: #1b1d21; color: #e6e6e6; font: 13px/1.35 sans-serif; }
  #main { display: flex; height: 100vh; gap: 10px; padding: 8px; }
  #left { flex: 1 1 auto; min-width: 0; display: flex; flex-direction: column; gap: 6px; }
  /* The picture: as wide as the room beside the panel allows, as high as the
     room above the notes allows, always 16:9. */
  #screen { position: relative; background: #000; aspect-ratio: 16 / 9; flex: none;
            width: min(100%, calc((100vh - 212px) * 16 / 9)); cursor: crosshair; }
  #osd, #grid { position: absolute; left: 0; top: 0; width: 100%; height: 100%; display: block; }
  #osd { image-rendering: pixelated; }
  #grid { pointer-events: none; }
  #under { display: flex; gap: 10px; min-height: 0; flex: 1 1 auto; overflow: hidden; }
  #notes { flex: 1 1 auto; min-width: 0; display: flex; flex-direction: column; gap: 4px; }
  #notice { padding: 5px 9px; border-radius: 4px; display: none; white-space: pre-line; }
  #notice.problem { display: block; background: #5c1f1f; }
  #notice.info { display: block; background: #21405c; }
  #outside { padding: 5px 9px; border-radius: 4px; background: #4d3b12; display: none; }
  #outside.shown { display: block; }
  #config-problems { padding: 5px 9px; border-radius: 4px; background: #4d3b12; display: none; white-space: pre-line; }
  #config-problems.shown { display: block; }
  #cell { font-family: monospace; color: #cfe3ff; min-height: 1.35em; }
  #map-box { flex: none; display: flex; flex-direction: column; gap: 2px; color: #9aa0a6; font-size: 12px; }
  #map { width: 300px; height: 110px; background: #000; image-rendering: pixelated; cursor: crosshair; }
  #panel { flex: 0 0 330px; display: flex; flex-direction: column; gap: 7px; min-height: 0; }
  h1 { font-size: 15px; margin: 0; font-weight: 600; }
  table { border-collapse: collapse; width: 100%; }
  td { padding: 0 6px 0 0; vertical-align: top; white-space: nowrap; }
  td:first-child { color: #9aa0a6; width: 1%; }
  td:last-child { white-space: normal; }
  .group { display: flex; flex-wrap: wrap; gap: 5px; }
  button, .button { font: 13px sans-serif; padding: 3px 9px; background: #33373d; color: #e6e6e6;
                    border: 1px solid #555b63; border-radius: 3px; text-decoration: none; cursor: pointer; }
  button:disabled { color: #8a8f96; cursor: default; }
  button.active { background: #7a2323; border-color: #b03a3a; }
  .toggles { display: grid; grid-template-columns: 1fr 1fr; gap: 1px 8px; }
  label { white-space: nowrap; }
  select { font: 13px sans-serif; max-width: 200px; }
  #result { color: #9fd49f; min-height: 1.35em; overflow-wrap: anywhere; }
  #log { font: 11px/1.3 monospace; color: #9aa0a6; white-space: pre-wrap; overflow: hidden; flex: 1 1 auto; min-height: 0; }
  /* A narrow window: the panel goes below the picture (and the page scrolls). */
  @media (max-width: 1000px), (max-aspect-ratio: 4/3) {
    #main { flex-direction: column; height: auto; }
    #screen { width: 100%; }
    #panel { flex: none; }
  }
</style>
</head>
<body>
<div id="main">
<div id="left">
  <div id="screen"><img id="osd" src="/stream" width="1440" height="810" alt="OSD as the goggles show it"><canvas id="grid" width="1440" height="810"></canvas></div>
  <div id="under">
    <div id="notes">
      <div id="notice"></div>
      <div id="outside"></div>
      <div id="config-problems" title="What varnel-config check says of the --config file"></div>
      <div id="cell">Point at the picture or the map for column, row and code.</div>
    </div>
    <div id="map-box"><canvas id="map" width="300" height="110" title="The flight controller's whole screen"></canvas>
      <span>FC screen, 60 x 22: frame = shown grid, red = not shown</span></div>
  </div>
</div>
<div id="panel">
  <h1>varnel-preview</h1>
  <table>
    <tr><td>State</td><td id="state">starting</td></tr>
    <tr><td>Serial device</td><td id="serial"></td></tr>
    <tr><td>Display mode</td><td id="mode"></td></tr>
    <tr><td>FC variant</td><td id="variant"></td></tr>
    <tr><td>Firmware</td><td id="firmware"></td></tr>
    <tr><td>MSP API</td><td id="api"></td></tr>
    <tr><td>OSD frames/s</td><td id="osd-fps" title="Screens the flight controller drew (draw-screen messages) per second, last 2 s"></td></tr>
    <tr><td>Latency</td><td id="latency" title="Relay's OSD datagram to the goggles' pushed frame, last 10 s"></td></tr>
    <tr title="Frames the goggles drew per second: one for each new OSD screen, and a redraw every half second when none comes"><td>Frames shown/s</td><td id="refresh-fps"></td></tr>
    <tr title="Frames the goggles drew since the chain started"><td>Frames shown</td><td id="frames"></td></tr>
    <tr title="UDP datagrams of OSD the relay sent to the goggles: port 7654, or 7656 when compressed"><td>OSD packets sent</td><td id="osd-count"></td></tr>
    <tr title="How far the flight controller's screens reach: the last column and row it writes to, counted from 1"><td>FC canvas in use</td><td id="written"></td></tr>
    <tr><td>Air unit</td><td id="air"></td></tr>
    <tr><td>Air status datagrams</td><td id="status-count"></td></tr>
  </table>
  <div class="toggles">
    <label title="fakehd_enable"><input type="checkbox" id="fakehd"> FakeHD</label>
    <label title="compress_osd"><input type="checkbox" id="compress_osd"> Compressed link</label>
    <label title="show_au_data"><input type="checkbox" id="status_overlay"> Status overlay</label>
    <label title="Draws the grid of the current mode over the picture"><input type="checkbox" id="show-grid"> Show grid</label>
  </div>
  <div><label>Font for <span id="font-variant">the plain files</span>: <select id="font"></select></label></div>
  <div class="group">
    <button id="save-png">Save PNG</button>
    <button id="record">Start recording</button>
  </div>
  <div class="group">
    <a class="button" id="download-layout" href="/api/layout.json" download="osd-layout.json">Download layout</a>
    <button id="download-png">Download PNG with grid</button>
    <a class="button" id="download-config" href="/api/config.json" download="config.json">Download config.json</a>
  </div>
  <div id="result"></div>
  <div id="log"></div>
</div>
</div>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const toggles = ["fakehd", "compress_osd", "status_overlay"];
const FRAME_W = 1440, FRAME_H = 810, MAP_COLUMNS = 60, MAP_ROWS = 22, MAP_CELL_W = 5, MAP_CELL_H = 5;
let status = null, screen = null, busy = false, restarting = false;
// States in which a restart asked for from the page is over.
const SETTLED = ["running", "silent", "failed", "no-device"];

function show(id, text) { $(id).textContent = text; }

// Every state-changing request: POST with a JSON body.
async function post(path, body) {
  const reply = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json" },
                                    body: JSON.stringify(body || {}) });
  return reply.json();
}

function codeText(code) {
  const hex = "0x" + code.toString(16).toUpperCase().padStart(3, "0");
  const ascii = code >= 0x20 && code <= 0x7e ? " '" + String.fromCharCode(code) + "'" : "";
  return code === 0 ? "empty" : hex + " (" + code + ")" + ascii;
}

function setBusy(on) {
  busy = on;
  for (const t of toggles) $(t).disabled = on;
  $("font").disabled = on;
}

// The grid of the shown mode over the picture, in frame pixels.
function drawGrid(context, grid) {
  context.save();
  context.strokeStyle = "rgba(80, 220, 255, 0.75)";
  context.lineWidth = 1;
  context.beginPath();
  const w = grid.columns * grid.glyph_width, h = grid.rows * grid.glyph_height;
  for (let c = 0; c <= grid.columns; c++) {
    const x = grid.x + c * grid.glyph_width + 0.5;
    context.moveTo(x, grid.y); context.lineTo(x, grid.y + h);
  }
  for (let r = 0; r <= grid.rows; r++) {
    const y = grid.y + r * grid.glyph_height + 0.5;
    context.moveTo(grid.x, y); context.lineTo(grid.x + w, y);
  }
  context.stroke();
  context.fillStyle = "rgba(80, 220, 255, 0.9)";
  context.font = "12px monospace";
  for (let c = 0; c < grid.columns; c += 5) context.fillText(String(c), grid.x + c * grid.glyph_width + 2, grid.y + 12);
  for (let r = 5; r < grid.rows; r += 5) context.fillText(String(r), grid.x + 2, grid.y + r * grid.glyph_height + 12);
  context.restore();
}

function paintGrid() {
  const canvas = $("grid"), context = canvas.getContext("2d");
  context.clearRect(0, 0, FRAME_W, FRAME_H);
  if ($("show-grid").checked && status) drawGrid(context, status.grid);
}

// The flight controller's whole screen, small: the shown grid framed, cells
// it leaves out in red.
function paintMap() {
  const context = $("map").getContext("2d");
  context.fillStyle = "#000";
  context.fillRect(0, 0, 300, 110);
  if (!screen) return;
  const outside = new Set(screen.outside.map(([c, r]) => c + "," + r));
  for (let r = 0; r < MAP_ROWS; r++)
    for (let c = 0; c < MAP_COLUMNS; c++) {
      if (screen.cells[r][c] === 0) continue;
      context.fillStyle = outside.has(c + "," + r) ? "#ff4040" : "#c8c8c8";
      context.fillRect(c * MAP_CELL_W, r * MAP_CELL_H, MAP_CELL_W - 1, MAP_CELL_H - 1);
    }
  const g = screen.grid;
  const columns = g.fakehd ? 30 : g.columns, rows = g.fakehd ? 16 : g.rows;
  context.strokeStyle = "#50dcff";
  context.strokeRect(0.5, 0.5, columns * MAP_CELL_W - 1, rows * MAP_CELL_H - 1);
}

function describeCell(column, row, shownGrid) {
  if (!screen) return "column " + column + ", row " + row;
  const code = screen.cells[row][column];
  const outside = screen.outside.some(([c, r]) => c === column && r === row);
  return "column " + column + ", row " + row + ": " + codeText(code) + (outside ? "  (not shown in this grid)" : "") +
         (shownGrid ? "" : "  (flight controller's screen)");
}

$("screen").addEventListener("mousemove", (event) => {
  if (!status) return;
  const box = $("screen").getBoundingClientRect();
  const x = (event.clientX - box.left) * FRAME_W / box.width, y = (event.clientY - box.top) * FRAME_H / box.height;
  const g = status.grid;
  const column = Math.floor((x - g.x) / g.glyph_width), row = Math.floor((y - g.y) / g.glyph_height);
  if (column < 0 || row < 0 || column >= g.columns || row >= g.rows) { show("cell", "outside the " + g.name + " grid"); return; }
  if (g.fakehd) { show("cell", "FakeHD grid column " + column + ", row " + row + " (FakeHD moves the SD cells; see the map for the flight controller's own)"); return; }
  show("cell", describeCell(column, row, true));
});
$("map").addEventListener("mousemove", (event) => {
  const box = $("map").getBoundingClientRect();
  const column = Math.floor((event.clientX - box.left) / MAP_CELL_W), row = Math.floor((event.clientY - box.top) / MAP_CELL_H);
  if (column >= 0 && row >= 0 && column < MAP_COLUMNS && row < MAP_ROWS) show("cell", describeCell(column, row, false));
});

function fillFonts(fonts) {
  const select = $("font"), key = fonts.variant;
  show("font-variant", key === "" ? "the plain files" : key);
  const wanted = fonts.choices.join("\n") + "\n" + key;
  if (select.dataset.built !== wanted) {
    select.textContent = "";
    for (const choice of fonts.choices) {
      const option = document.createElement("option");
      option.value = choice;
      option.textContent = choice === "symbol" ? "symbol font" : choice;
      select.appendChild(option);
    }
    select.dataset.built = wanted;
  }
  if (!busy) select.value = fonts.chosen[key];
  select.dataset.variant = key;
}

async function refresh() {
  let s;
  try { s = await (await fetch("/api/status")).json(); } catch (e) { show("state", "preview not reachable"); return; }
  status = s;
  show("state", s.state);
  show("serial", s.serial);
  show("mode", s.mode);
  show("variant", s.fc.variant || "not reported yet");
  show("firmware", s.fc.firmware || (s.fc.answers ? "not reported" : "no answer"));
  show("api", s.fc.api || (s.fc.answers ? "not reported" : "no answer"));
  show("osd-fps", s.osd_fps.toFixed(1) + "  (" + s.fc.draws + " drawn)");
  show("latency", s.latency.samples ? "median " + s.latency.median_ms.toFixed(1) + " ms, 90% " + s.latency.p90_ms.toFixed(1) +
       " ms (" + s.latency.samples + ")" : "no OSD datagrams");
  show("refresh-fps", s.refresh_fps.toFixed(1));
  show("frames", s.frames);
  show("osd-count", s.osd_datagrams);
  show("written", s.written);
  show("air", s.air.temperature + ", " + s.air.voltage);
  show("status-count", s.air.datagrams);
  const notice = $("notice");
  notice.className = s.message ? (s.problem ? "problem" : "info") : "";
  notice.textContent = s.message;
  $("outside").className = s.outside ? "shown" : "";
  $("outside").textContent = s.outside;
  const problems = s.config.problems;
  $("config-problems").className = problems.length ? "shown" : "";
  $("config-problems").textContent = problems.length ?
    s.config.file + (problems.length === 1 ? " has a problem:\n" : " has " + problems.length + " problems:\n") + problems.join("\n") : "";
  const record = $("record");
  if (!record.dataset.busy) {
    record.textContent = s.recording ? "Stop recording" : "Start recording";
    record.classList.toggle("active", s.recording);
  }
  // Toggles and the font wait, showing what was asked, until the restarted chain runs.
  if (restarting && SETTLED.includes(s.state)) { restarting = false; setBusy(false); }
  if (!busy) for (const t of toggles) { $(t).checked = s.settings[t]; $(t).disabled = s.state === "restarting"; }
  fillFonts(s.fonts);
  show("log", s.log.slice().reverse().join("\n"));
  paintGrid();
  try { screen = await (await fetch("/api/screen")).json(); } catch (e) { return; }
  paintMap();
}

$("save-png").onclick = async () => {
  const button = $("save-png");
  button.disabled = true; button.textContent = "Saving\u2026";
  try {
    const r = await post("/api/save-png", {});
    show("result", r.ok ? "saved " + r.path : "not saved: " + r.error);
  } finally { button.disabled = false; button.textContent = "Save PNG"; }
};
$("record").onclick = async () => {
  const button = $("record"), stopping = status && status.recording;
  button.dataset.busy = "1"; button.disabled = true;
  button.textContent = stopping ? "Stopping\u2026" : "Starting\u2026";
  try {
    const r = await post(stopping ? "/api/record/stop" : "/api/record/start", {});
    show("result", r.ok ? (r.path ? "recording saved " + r.path : "recording") : "recording failed: " + r.error);
    const now = r.ok ? !stopping : stopping;
    button.textContent = now ? "Stop recording" : "Start recording";
    button.classList.toggle("active", now);
    if (status) status.recording = now;
  } finally { delete button.dataset.busy; button.disabled = false; }
};
for (const t of toggles) {
  $(t).onchange = async (event) => {
    setBusy(true);
    show("state", "restarting");
    const body = {}; body[t] = event.target.checked;
    try {
      const r = await post("/api/settings", body);
      if (r.ok) restarting = true; else { show("result", "not changed: " + r.error); setBusy(false); }
    } catch (e) { setBusy(false); }
    refresh();
  };
}
$("font").onchange = async (event) => {
  setBusy(true);
  show("state", "restarting");
  try {
    const r = await post("/api/font", { variant: event.target.dataset.variant, font: event.target.value });
    if (r.ok) restarting = true; else { show("result", "font not changed: " + r.error); setBusy(false); }
  } catch (e) { setBusy(false); }
  refresh();
};
$("show-grid").onchange = paintGrid;
// The current frame with the grid drawn in, as a file.
$("download-png").onclick = async () => {
  const button = $("download-png");
  button.disabled = true;
  try {
    const reply = await fetch("/frame.png", { cache: "no-store" });
    if (!reply.ok) { show("result", "no frame yet"); return; }
    const picture = await createImageBitmap(await reply.blob());
    const canvas = document.createElement("canvas");
    canvas.width = FRAME_W; canvas.height = FRAME_H;
    const context = canvas.getContext("2d");
    context.drawImage(picture, 0, 0);
    if (status) drawGrid(context, status.grid);
    const blob = await new Promise((done) => canvas.toBlob(done, "image/png"));
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = "osd-grid.png";
    document.body.appendChild(link); link.click(); link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    show("result", "downloaded osd-grid.png");
  } finally { button.disabled = false; }
};
// A stream cut by a restart of the chain is opened again.
$("osd").onerror = () => setTimeout(() => { $("osd").src = "/stream?" + Date.now(); }, 500);
refresh();
setInterval(refresh, 500);
</script>
</body>
</html>
)PAGE";
