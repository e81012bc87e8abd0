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
  /* The editor's boxes: one part per run of cells an element writes. */
  #boxes { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
  .part { position: absolute; border: 1px solid rgba(255, 255, 255, 0.55); cursor: grab; touch-action: none; }
  .part.selected { border: 2px solid #ffd84a; background: rgba(255, 216, 74, 0.12); }
  .part.unsaved { border-style: dashed; }
  .part.outside { border-color: #ff4040; background: rgba(255, 64, 64, 0.18); }
  .part.ghost { border: 2px dotted #7fe07f; pointer-events: none; }
  #editor { display: flex; flex-direction: column; gap: 4px; border-top: 1px solid #3a3f46; padding-top: 5px; }
  #editor button, #editor select { font-size: 12px; padding: 2px 6px; }
  #editor .group { gap: 4px; align-items: center; }
  #editor-status { color: #9aa0a6; overflow-wrap: anywhere; }
  #editor-unsaved.unsaved { color: #ffb347; font-weight: 600; }
  #editor-message { min-height: 1.35em; overflow-wrap: anywhere; }
  #editor-message.problem { color: #ff8080; }
  #editor-warnings { font-size: 12px; color: #f0c674; overflow-y: auto; min-height: 0; flex: 1 1 auto; }
  #editor-warnings div { margin: 1px 0; }
  #save-note { font-size: 11px; color: #9aa0a6; }
  #hidden-list { max-width: 150px; }
  #editor-unsaved { font-size: 12px; }
  #plan { position: fixed; left: 50%; top: 50%; transform: translate(-50%, -50%); background: #22262b; border: 1px solid #666;
          padding: 10px 14px; max-height: 80vh; overflow: auto; display: none; z-index: 10; min-width: 420px; }
  #plan.shown { display: block; }
  #plan-list { font: 12px/1.4 monospace; white-space: pre-wrap; margin: 6px 0; }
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
  <div id="screen"><img id="osd" src="/stream" width="1440" height="810" alt="OSD as the goggles show it"><canvas id="grid" width="1440" height="810"></canvas><div id="boxes"></div></div>
  <div id="under">
    <div id="notes">
      <div id="notice"></div>
      <div id="outside"></div>
      <div id="config-problems" title="What varnel-config check says of the --config file"></div>
      <div id="cell">Point at the picture or the map for column, row and code.</div>
      <div id="editor-status">Layout editor: waiting for the flight controller</div>
      <div id="editor-message"></div>
      <div id="save-note"></div>
      <div id="editor-warnings"></div>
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
  <div id="editor">
    <b>Layout editor</b>
    <div class="group">
      <button id="editor-read" title="Reads every position from the flight controller">Read</button>
      <button id="editor-undo">Undo</button><button id="editor-redo">Redo</button>
      <button id="editor-save" title="MSP_EEPROM_WRITE, then every position read back">Save to flight controller</button>
    </div>
    <div class="group">
      <button id="editor-restore" title="Writes back every position of the backup made before the first write">Restore original</button>
      <span id="editor-unsaved"></span>
    </div>
    <div class="group">
      <select id="hidden-list" title="Elements the flight controller does not show"></select><button id="editor-show">Show</button>
      <button id="editor-hide" title="Hides the selected element">Hide</button>
      <select id="editor-layout" title="INAV: the layout to edit"></select>
    </div>
    <div class="group">
      <button id="editor-keep" title="Keeps this layout on this computer for the flight controller's current grid">Keep for grid</button>
      <select id="fit-from" title="A layout kept for another grid"></select><button id="editor-fit">Fit to grid</button>
      <button id="editor-import" title="Imports the positions of an osd-layout.json download, matched by element name">Import</button>
      <input type="file" id="import-file" accept=".json,application/json" hidden>
    </div>
  </div>
  <div id="log"></div>
</div>
</div>
<div id="plan"><b id="plan-title">Changes</b><div id="plan-list"></div>
  <div class="group"><button id="plan-apply">Write these changes</button><button id="plan-cancel">Cancel</button></div></div>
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
  if (!status || event.target.closest(".part")) return;  // an element's box names the element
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
  await refreshEditor();
  maybeRead(s);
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
// ---- The layout editor: boxes over the picture for the flight
// controller's elements, dragged or moved with the arrow keys, each move
// written at once and read back by the preview.
let editorState = null, selected = -1, drag = null, editorBusy = false, autoRead = "", plan = [], pendingMove = null;
// Where the pilot put elements whose write is on its way: shown there meanwhile.
const asked = new Map();

// Frame pixels of a flight controller cell, where the goggles draw it.
function cellBox(column, row) {
  const g = status.grid;
  let c = column, r = row;
  if (g.fakehd && editorState.fakehd_landing && column >= 0 && row >= 0 && column < 30 && row < 16)
    [c, r] = editorState.fakehd_landing[row * 30 + column];
  return { x: g.x + c * g.glyph_width, y: g.y + r * g.glyph_height, w: g.glyph_width, h: g.glyph_height };
}

// The flight controller cell under a frame pixel (FakeHD: the SD cell landing nearest).
function cellAt(x, y) {
  const g = status.grid;
  const c = Math.floor((x - g.x) / g.glyph_width), r = Math.floor((y - g.y) / g.glyph_height);
  if (!g.fakehd || !editorState.fakehd_landing) return [c, r];
  let best = [0, 0], distance = 1e9;
  editorState.fakehd_landing.forEach(([hc, hr], k) => {
    const d = Math.abs(hc - c) + Math.abs(hr - r);
    if (d < distance) { distance = d; best = [k % 30, Math.floor(k / 30)]; }
  });
  return best;
}

function framePoint(event) {
  const box = $("screen").getBoundingClientRect();
  return [(event.clientX - box.left) * FRAME_W / box.width, (event.clientY - box.top) * FRAME_H / box.height];
}

// Runs of neighbouring frame boxes, one rectangle each.
function partsOf(cells) {
  const boxes = cells.map(([c, r]) => cellBox(c, r)).sort((a, b) => a.y - b.y || a.x - b.x), parts = [];
  for (const b of boxes) {
    const last = parts[parts.length - 1];
    if (last && last.y === b.y && Math.abs(last.x + last.w - b.x) < 1) last.w += b.w;
    else parts.push({ ...b });
  }
  return parts;
}

function place(div, p) {
  // A part below the picture (the SD grid's 16th row) is a strip along its bottom edge, marked.
  if (p.y + p.h > FRAME_H) p = { ...p, y: FRAME_H - 8, h: 8 };
  if (p.x + p.w > FRAME_W) p = { ...p, x: Math.max(0, FRAME_W - p.w) };
  div.style.left = (p.x * 100 / FRAME_W) + "%"; div.style.top = (p.y * 100 / FRAME_H) + "%";
  div.style.width = (p.w * 100 / FRAME_W) + "%"; div.style.height = (p.h * 100 / FRAME_H) + "%";
}

function elementCells(e) { return e.cells.length ? e.cells : [[e.column, e.row]]; }

function paintBoxes() {
  const boxes = $("boxes");
  boxes.textContent = "";
  if (!editorState || !editorState.read || !status || !editorState.on_screen) return;
  for (const e of editorState.elements) {
    const moving = drag && drag.index === e.index && (drag.dc || drag.dr);
    for (const p of partsOf(elementCells(e))) {
      const div = document.createElement("div");
      div.className = "part" + (e.index === selected ? " selected" : "") + (e.unsaved ? " unsaved" : "") + (e.outside ? " outside" : "");
      div.dataset.index = e.index;
      div.title = e.name + " (element " + e.index + "), column " + e.column + ", row " + e.row;
      place(div, p);
      boxes.appendChild(div);
    }
    if (moving)
      for (const p of partsOf(elementCells(e).map(([c, r]) => [c + drag.dc, r + drag.dr]))) {
        const ghost = document.createElement("div");
        ghost.className = "part ghost";
        place(ghost, p);
        boxes.appendChild(ghost);
      }
  }
}

function elementByIndex(index) { return editorState && editorState.elements.find((e) => e.index === index); }

async function editorPost(path, body) {
  editorBusy = true;
  showEditorMessage("writing\u2026", false);
  try {
    const r = await post("/api/editor/" + path, body || {});
    showEditorMessage(r.message, !r.ok);
    return r;
  } catch (e) {
    showEditorMessage("the preview did not answer", true);
    return { ok: false, message: "the preview did not answer" };
  } finally {
    editorBusy = false;
    await refreshEditor();
    // A move asked for while this one was on its way goes next.
    if (pendingMove && !editorBusy) {
      const m = pendingMove, mine = asked.get(m.index);
      pendingMove = null;
      editorPost("move", m).then(() => { if (asked.get(m.index) === mine) asked.delete(m.index); });
    }
  }
}

// A message of the page's own (the sum of an import) stays a while over the server's.
let ownMessageUntil = 0;
function showEditorMessage(text, problem, own) {
  if (own) ownMessageUntil = Date.now() + 6000;
  $("editor-message").textContent = text || "";
  $("editor-message").className = problem ? "problem" : "";
}

// Moves an element so that its position (first cell) goes to column, row.
function moveElement(index, column, row) {
  const e = elementByIndex(index);
  if (!e) return;
  const f = editorState.fc;
  column = Math.max(0, Math.min(f.columns - 1, column)); row = Math.max(0, Math.min(f.rows - 1, row));
  if (column === e.column && row === e.row) return;
  e.column = column; e.row = row;  // shown at once; the reply says whether it holds
  const mine = { column, row };
  asked.set(index, mine);
  if (editorBusy) { pendingMove = { index, column, row }; return; }
  editorPost("move", { index, column, row }).then(() => { if (asked.get(index) === mine) asked.delete(index); });
}

$("boxes").addEventListener("pointerdown", (event) => {
  const part = event.target.closest(".part");
  if (!part || part.classList.contains("ghost")) return;
  const index = Number(part.dataset.index), [x, y] = framePoint(event);
  selected = index;
  drag = { index, start: cellAt(x, y), dc: 0, dr: 0 };
  part.setPointerCapture(event.pointerId);
  event.preventDefault();
  paintBoxes();
});
$("boxes").addEventListener("pointermove", (event) => {
  const part = event.target.closest(".part");
  if (part && !drag) {
    const e = elementByIndex(Number(part.dataset.index));
    if (e) show("cell", e.name + " (element " + e.index + ") at column " + e.column + ", row " + e.row + " \u2014 drag it, or click and use the arrow keys");
  }
  if (!drag) return;
  const [x, y] = framePoint(event), [c, r] = cellAt(x, y);
  const dc = c - drag.start[0], dr = r - drag.start[1];
  if (dc !== drag.dc || dr !== drag.dr) { drag.dc = dc; drag.dr = dr; paintBoxes(); }
});
function endDrag() {
  if (!drag) return;
  const d = drag, e = elementByIndex(d.index);
  drag = null;
  if (e && (d.dc || d.dr)) moveElement(d.index, e.column + d.dc, e.row + d.dr);
  paintBoxes();
}
$("boxes").addEventListener("pointerup", endDrag);
$("boxes").addEventListener("pointercancel", () => { drag = null; paintBoxes(); });
document.addEventListener("keydown", (event) => {
  if (selected < 0 || ["INPUT", "SELECT", "TEXTAREA"].includes(document.activeElement.tagName)) return;
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
  if (event.key === "Escape") { selected = -1; paintBoxes(); return; }
  const e = elementByIndex(selected);
  if (!steps || !e) return;
  event.preventDefault();
  moveElement(e.index, e.column + steps[0], e.row + steps[1]);
  paintBoxes();
});

function fillSelect(select, options, keep) {
  const wanted = JSON.stringify(options);
  if (select.dataset.built === wanted) return;
  const value = select.value;
  select.textContent = "";
  for (const [value_, text] of options) {
    const o = document.createElement("option");
    o.value = value_; o.textContent = text;
    select.appendChild(o);
  }
  select.dataset.built = wanted;
  if (keep && options.some(([v]) => String(v) === value)) select.value = value;
}

async function refreshEditor() {
  let s;
  try { s = await (await fetch("/api/editor")).json(); } catch (e) { return; }
  for (const e of s.elements || []) {
    const a = asked.get(e.index);
    if (a) { e.column = a.column; e.row = a.row; }
  }
  editorState = s;
  const disable = (on) => { for (const id of ["editor-undo", "editor-redo", "editor-save", "editor-restore", "editor-show", "editor-hide", "editor-keep", "editor-fit", "editor-import"]) $(id).disabled = on; };
  if (s.refused) {
    $("editor-status").textContent = "Layout editor: off";
    showEditorMessage(s.refused, true);
    disable(true);
    $("editor-read").disabled = true;
    $("boxes").textContent = "";
    return;
  }
  $("editor-read").disabled = s.busy;
  if (!s.read) {
    const progress = s.progress.total ? " " + s.progress.done + " of " + s.progress.total + " positions" : "";
    $("editor-status").textContent = "Layout editor: " + (s.busy ? s.busy_what + "\u2026" + progress : "waiting for the flight controller");
    disable(true);
    if (s.message && !editorBusy) showEditorMessage(s.message, s.problem);
    paintBoxes();
    return;
  }
  const f = s.fc;
  $("editor-status").textContent = "Layout editor: " + f.firmware + " " + f.version + ", API " + f.api + ", " + f.elements + " elements, canvas " +
    f.columns + " x " + f.rows + (f.layouts > 1 ? ", layout " + f.layout + " of " + f.layouts : "") +
    (f.profiles > 1 ? ", OSD profile " + f.profile : "") + (f.table_note ? ". " + f.table_note : "") +
    (f.read_only ? ". Read-only: " + f.read_only_reason : "");
  disable(f.read_only || s.busy);
  $("editor-undo").disabled = f.read_only || !s.undo;
  $("editor-redo").disabled = f.read_only || !s.redo;
  $("editor-restore").disabled = f.read_only || !s.can_restore;
  const unsaved = $("editor-unsaved");
  unsaved.textContent = s.unsaved ? s.unsaved + " unsaved change" + (s.unsaved > 1 ? "s" : "") : "no unsaved changes";
  unsaved.title = s.unsaved ? "Written to the flight controller's RAM only: lost when it restarts, until saved" : "";
  unsaved.className = s.unsaved ? "unsaved" : "";
  $("save-note").textContent = s.save_note + (s.backup ? " Backup: " + s.backup : "");
  fillSelect($("hidden-list"), s.hidden.map((h) => [h.index, h.name]), true);
  fillSelect($("editor-layout"), Array.from({ length: f.layouts }, (_, k) => [k, "layout " + k + (k === f.layout_on_screen ? " (on screen)" : "")]), false);
  $("editor-layout").value = f.layout;
  $("editor-layout").style.display = f.layouts > 1 ? "" : "none";
  const grids = Object.keys(s.kept).filter((k) => k !== s.grid_key);
  fillSelect($("fit-from"), grids.map((k) => [k, "from " + k]), true);
  $("editor-fit").disabled = $("editor-fit").disabled || !grids.length;
  $("editor-hide").disabled = $("editor-hide").disabled || selected < 0;
  $("editor-warnings").textContent = "";
  for (const w of s.warnings) {
    const line = document.createElement("div");
    line.textContent = "\u26a0 " + w.text;
    $("editor-warnings").appendChild(line);
  }
  if (!editorBusy && s.message && Date.now() > ownMessageUntil) showEditorMessage(s.message, s.problem);
  if (!drag) paintBoxes();
}

// Reads the layout once the relay knows the flight controller.
function maybeRead(s) {
  const who = s.fc.variant && s.fc.api ? s.fc.variant + s.fc.api + s.serial : "";
  if (!who || who === autoRead || !editorState || editorState.refused || editorState.busy || editorState.read || s.state !== "running") return;
  autoRead = who;
  editorPost("read", {});
}

$("editor-read").onclick = () => editorPost("read", {});
$("editor-undo").onclick = () => editorPost("undo", {});
$("editor-redo").onclick = () => editorPost("redo", {});
$("editor-save").onclick = () => editorPost("save", {});
$("editor-restore").onclick = () => editorPost("restore", {});
$("editor-keep").onclick = () => editorPost("keep", {});
$("editor-show").onclick = () => { if ($("hidden-list").value !== "") editorPost("visible", { index: Number($("hidden-list").value), visible: true }); };
$("editor-hide").onclick = () => { if (selected >= 0) { editorPost("visible", { index: selected, visible: false }); selected = -1; } };
$("editor-layout").onchange = (event) => editorPost("layout", { layout: Number(event.target.value) });

// A list of changes, shown before anything is written: import and fit.
function showPlan(title, changes, notes) {
  plan = changes;
  $("plan-title").textContent = title;
  const lines = changes.map((c) => c.name + ": " + c.from + " \u2192 " + c.to);
  $("plan-list").textContent = (lines.length ? lines.join("\n") : "nothing to change") + (notes.length ? "\n\n" + notes.join("\n") : "");
  $("plan-apply").disabled = !changes.length;
  $("plan").className = "shown";
}
$("plan-cancel").onclick = () => { $("plan").className = ""; plan = []; };
$("plan-apply").onclick = async () => {
  $("plan").className = "";
  let done = 0;
  for (const c of plan) {
    if (c.move) { const r = await editorPost("move", { index: c.index, column: c.column, row: c.row }); if (!r.ok) break; }
    if (c.visible !== undefined) { const r = await editorPost("visible", { index: c.index, visible: c.visible }); if (!r.ok) break; }
    done++;
  }
  showEditorMessage(done + " of " + plan.length + " changes written" + (done < plan.length ? "; stopped at: " + $("editor-message").textContent : "") +
                    ". Not saved yet.", done < plan.length, true);
  plan = [];
};
function where(e) { return "column " + e.column + ", row " + e.row + (e.visible ? "" : " (hidden)"); }

// Changes that bring the current elements to targets {name: [column, row, visible]}.
async function planFor(title, targets, notes) {
  const all = await (await fetch("/api/editor/elements")).json();
  const f = editorState.fc, changes = [];
  for (const [name, [column, row, visible]] of Object.entries(targets)) {
    const e = all.elements.find((x) => x.name === name || (x.earlier && x.earlier === name));
    if (!e) { notes.push(name + ": not on this flight controller"); continue; }
    if (column >= f.columns || row >= f.rows) { notes.push(name + ": column " + column + ", row " + row + " is outside this " + f.columns + " x " + f.rows + " canvas (use Fit to grid)"); continue; }
    const move = column !== e.column || row !== e.row, shows = visible !== e.visible;
    if (!move && !shows) continue;
    changes.push({ index: e.index, name: e.name, move, column, row, visible: shows ? visible : undefined,
                   from: where(e), to: where({ column, row, visible }) });
  }
  showPlan(title, changes, notes);
}

$("editor-import").onclick = () => $("import-file").click();
$("import-file").onchange = async (event) => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file) return;
  let layout;
  try { layout = JSON.parse(await file.text()); } catch (e) { showEditorMessage(file.name + " is not JSON", true); return; }
  const p = layout.positions;
  if (!p || !Array.isArray(p.elements)) { showEditorMessage(file.name + " holds no element positions (download it while the editor has read a layout)", true); return; }
  if (p.variant !== editorState.fc.variant) { showEditorMessage(file.name + " is from " + p.firmware + "; this flight controller runs " + editorState.fc.firmware + ": import needs the same firmware", true); return; }
  if (!p.names_known) { showEditorMessage(file.name + " has its elements by index only (its version's names were not known): nothing to match by name", true); return; }
  const targets = {};
  for (const e of p.elements) targets[e.name] = [e.column, e.row, e.visible];
  planFor("Import from " + file.name + " (" + p.firmware + " " + p.version + ", " + p.canvas.columns + " x " + p.canvas.rows + ")", targets,
          p.version !== editorState.fc.version ? ["Elements matched by name between " + p.version + " and " + editorState.fc.version + "."] : []);
};
// A layout kept for another grid, fitted into this canvas: an element near
// an edge keeps its distance from it; one in between keeps its share of the
// room (a centred element stays centred).
function fitted(at, size, from, to) {
  const margin = 3, room = Math.max(1, from - size);
  if (at <= margin) return at;
  if (from - (at + size) <= margin) return Math.max(0, to - (from - at));
  return Math.round(at * (to - size) / room);
}
$("editor-fit").onclick = () => {
  const from = $("fit-from").value, kept = editorState.kept[from];
  if (!kept) return;
  const [sc, sr] = from.split(" x ").map(Number), f = editorState.fc, targets = {};
  const widths = {};
  for (const e of editorState.elements) widths[e.name] = Math.max(1, ...e.cells.map(([c]) => c - e.column + 1));
  for (const [name, [c, r, v]] of Object.entries(kept)) {
    const w = widths[name] || 1;
    const column = Math.max(0, Math.min(fitted(c, w, sc, f.columns), f.columns - w));
    const row = Math.max(0, Math.min(fitted(r, 1, sr, f.rows), f.rows - 1));
    targets[name] = [column, row, v];
  }
  planFor("Fit the layout kept for " + from + " into " + f.columns + " x " + f.rows, targets, []);
};
// ---- end of the layout editor.
// A stream cut by a restart of the chain is opened again.
$("osd").onerror = () => setTimeout(() => { $("osd").src = "/stream?" + Date.now(); }, 500);
refresh();
setInterval(refresh, 500);
</script>
</body>
</html>
)PAGE";
