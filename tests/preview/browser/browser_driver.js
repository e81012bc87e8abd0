// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a headless Chromium for the varnel-preview tests. Reads one JSON
// command a line on standard input and answers each with one JSON line:
//   {"op": "open", "url": U}                      load the page, wait for a frame
//   {"op": "viewport", "width": W, "height": H}   window size (CSS pixels)
//   {"op": "shot", "path": P}                     the OSD picture at its own size (1440 x 810)
//   {"op": "page", "path": P}                     screenshot of the window
//   {"op": "click", "selector": S}
//   {"op": "hover", "selector": S, "fx": X, "fy": Y}  pointer at that fraction of the element
//   {"op": "text", "selector": S}                 -> {"ok": true, "text": ...}
//   {"op": "waitText", "selector": S, "pattern": RE, "timeout": MS}
//   {"op": "eval", "expression": E}               -> {"ok": true, "value": ...} (E may give a promise)
//   {"op": "download", "selector": S, "dir": D}   click, wait until the browser has written it -> {"ok": true, "path": ...}
//   {"op": "drag", "from": [X, Y], "to": [X, Y]}  press, move in steps, release (CSS pixels)
//   {"op": "key", "key": K}                       a key press ("ArrowDown")
//   {"op": "upload", "selector": S, "path": P}    choose P in a file input
//   {"op": "quit"}
// Chromium: $VARNEL_CHROMIUM, /usr/bin/chromium, or chromium on PATH. When it
// cannot start, the first line is {"ok": false, "skip": reason} and the exit
// status 77.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");

function findChromium() {
  const candidates = [process.env.VARNEL_CHROMIUM, "/usr/bin/chromium"];
  for (const dir of (process.env.PATH || "").split(":")) if (dir) candidates.push(path.join(dir, "chromium"));
  return candidates.find((c) => c && fs.existsSync(c));
}

function reply(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

async function main() {
  let puppeteer;
  try {
    puppeteer = require("puppeteer-core");
  } catch (e) {
    reply({ ok: false, skip: "puppeteer-core is not installed (scripts/install-deps.sh installs it): " + e.message });
    process.exit(77);
  }
  const executable = findChromium();
  if (!executable) {
    reply({ ok: false, skip: "no Chromium (Debian package chromium; scripts/install-deps.sh installs it)" });
    process.exit(77);
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "varnel-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
    "--force-device-scale-factor=1", "--force-color-profile=srgb",
  ];
  // The sandbox needs user namespaces that root does not get.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: executable, headless: true, args, ignoreDefaultArgs: ["--headless=new"],
      defaultViewport: { width: 1440, height: 900, deviceScaleFactor: 1 }, timeout: 60000,
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    reply({ ok: false, skip: "Chromium (" + executable + ") cannot run here: " + e.message.split("\n")[0] });
    process.exit(77);
  }
  const page = await browser.newPage();
  // Every download's file name and state, by the browser's id for it.
  const downloadStates = {};
  const downloads = await browser.target().createCDPSession();
  downloads.on("Browser.downloadWillBegin", (e) => { downloadStates[e.guid] = { name: e.suggestedFilename, state: "inProgress" }; });
  downloads.on("Browser.downloadProgress", (e) => { if (downloadStates[e.guid]) downloadStates[e.guid].state = e.state; });
  reply({ ok: true, chromium: executable, version: await browser.version() });

  const finish = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let command;
    try {
      command = JSON.parse(line);
    } catch (e) {
      reply({ ok: false, error: "not JSON: " + line });
      continue;
    }
    try {
      switch (command.op) {
        case "open":
          await page.goto(command.url, { waitUntil: "domcontentloaded", timeout: 30000 });
          await page.waitForFunction(() => document.getElementById("osd").naturalWidth > 0, { timeout: 30000 });
          reply({ ok: true });
          break;
        case "viewport":
          await page.setViewport({ width: command.width, height: command.height, deviceScaleFactor: 1 });
          reply({ ok: true });
          break;
        case "shot": {
          // The frame as the page holds it, unscaled: the picture on screen
          // is scaled to the window.
          const data = await page.evaluate(() => {
            const img = document.getElementById("osd");
            const canvas = document.createElement("canvas");
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            canvas.getContext("2d").drawImage(img, 0, 0);
            return canvas.toDataURL("image/png");
          });
          fs.writeFileSync(command.path, Buffer.from(data.split(",")[1], "base64"));
          reply({ ok: true, path: command.path });
          break;
        }
        case "page":
          await page.screenshot({ path: command.path, type: "png" });
          reply({ ok: true, path: command.path });
          break;
        case "hover": {
          const box = await (await page.$(command.selector)).boundingBox();
          await page.mouse.move(box.x + box.width * command.fx, box.y + box.height * command.fy);
          reply({ ok: true });
          break;
        }
        case "eval":
          reply({ ok: true, value: await page.evaluate(command.expression) });
          break;
        case "download": {
          // Done when the browser says so: a file of the final name can be
          // there, empty, before the download is written and renamed into it.
          fs.mkdirSync(command.dir, { recursive: true });
          await downloads.send("Browser.setDownloadBehavior",
            { behavior: "allow", downloadPath: command.dir, eventsEnabled: true });
          const known = new Set(Object.keys(downloadStates));
          await page.click(command.selector);
          const deadline = Date.now() + (command.timeout || 60000);
          const mine = () => Object.keys(downloadStates).find((guid) => !known.has(guid));
          while (Date.now() < deadline && (!mine() || downloadStates[mine()].state === "inProgress"))
            await new Promise((done) => setTimeout(done, 50));
          const got = mine() ? downloadStates[mine()] : null;
          if (got && got.state === "completed") reply({ ok: true, path: path.join(command.dir, got.name) });
          else reply({ ok: false, error: got ? "download " + got.state : "no download" });
          break;
        }
        case "drag":
          await page.mouse.move(command.from[0], command.from[1]);
          await page.mouse.down();
          await page.mouse.move(command.to[0], command.to[1], { steps: command.steps || 8 });
          await page.mouse.up();
          reply({ ok: true });
          break;
        case "key":
          await page.keyboard.press(command.key);
          reply({ ok: true });
          break;
        case "upload": {
          const input = await page.$(command.selector);
          await input.uploadFile(command.path);
          reply({ ok: true });
          break;
        }
        case "click":
          await page.click(command.selector);
          reply({ ok: true });
          break;
        case "text":
          reply({ ok: true, text: await page.$eval(command.selector, (e) => e.textContent) });
          break;
        case "waitText": {
          const handle = await page.waitForFunction(
            (selector, pattern) => {
              const e = document.querySelector(selector);
              return e && new RegExp(pattern).test(e.textContent) ? e.textContent : false;
            },
            { timeout: command.timeout || 10000, polling: 100 }, command.selector, command.pattern);
          reply({ ok: true, text: await handle.jsonValue() });
          break;
        }
        case "quit":
          await finish();
          reply({ ok: true });
          process.exit(0);
        default:
          reply({ ok: false, error: "unknown op " + command.op });
      }
    } catch (e) {
      reply({ ok: false, error: e.message.split("\n")[0] });
    }
  }
  await finish();
}

main().catch((e) => {
  reply({ ok: false, error: e.message });
  process.exit(1);
});
