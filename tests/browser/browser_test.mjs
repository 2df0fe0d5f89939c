#!/usr/bin/env node
// The fixture site in site/ loaded by headless Chromium from a freshly
// started quillet, checked for what a person would see: a page whose module
// script, stylesheet, image and JSON all arrived with types the browser
// accepts, a video sought to its end by byte ranges, a listing clicked
// through, and redirects followed.
//
//   node browser_test.mjs --binary build-test/quillet [--artefacts DIR] [--chromium PATH]
//                         [--only WORD]   (the cases whose name holds WORD)
//
// One browser serves every case. The I/O path is the environment's
// (QUILLET_NO_IO_URING=1 for plain system calls); the screenshot of the main
// page is kept in the artefacts folder under a name that says which path made
// it. Exit status 0 when every case passed, 1 otherwise.

import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.join(here, "site");

const { values: options } = parseArgs({
  options: {
    binary: { type: "string", default: process.env.QUILLET_BINARY },
    artefacts: { type: "string", default: path.resolve("browser-artefacts") },
    chromium: { type: "string", default: process.env.QUILLET_CHROMIUM ?? "/usr/bin/chromium" },
    only: { type: "string" },
  },
});
if (!options.binary) fail("name the server with --binary or QUILLET_BINARY");
if (!fs.existsSync(options.chromium)) {
  fail(`no browser at ${options.chromium}: scripts/install-deps.sh --tests installs Debian's chromium`);
}
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  fail(`playwright-core is missing in ${here}: scripts/install-deps.sh --tests runs npm ci there`);
}

const ioPath = process.env.QUILLET_NO_IO_URING ? "plain" : "ring";
const waitLimit = 20_000; // ms; only against a hang, never a measure of speed

function fail(text) {
  console.error(text);
  process.exit(1);
}

// ---------------------------------------------------------------- the server

async function freePort() {
  const probe = net.createServer();
  probe.listen(0, "127.0.0.1");
  await once(probe, "listening");
  const { port } = probe.address();
  probe.close();
  await once(probe, "close");
  return port;
}

async function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

async function startServer() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const log = [];
    const child = spawn(options.binary, ["-port", String(port), "-path", site],
                        { stdio: ["ignore", "ignore", "pipe"] });
    child.stderr.setEncoding("utf8");
    let partial = "";
    child.stderr.on("data", (text) => {
      const lines = (partial + text).split("\n");
      partial = lines.pop();
      log.push(...lines);
    });
    const deadline = Date.now() + waitLimit;
    while (Date.now() < deadline && child.exitCode === null) {
      if (await answers(port)) return { port, child, log };
      await new Promise((r) => setTimeout(r, 50));
    }
    child.kill("SIGKILL"); // likely the port was taken in between; another is tried
  }
  fail("the server did not start answering");
}

// ---------------------------------------------------------------- helpers

function check(condition, text) {
  if (!condition) throw new Error(text);
}

// Every response and failed request of a page, for checks and for the report.
function watch(page) {
  const seen = { responses: [], failed: [], console: [] };
  page.on("response", (r) => seen.responses.push(r));
  page.on("requestfailed", (r) => seen.failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  page.on("console", (m) => seen.console.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => seen.console.push(`page error: ${e.message}`));
  return seen;
}

function describe(seen) {
  return [
    ...seen.responses.map((r) => `  ${r.status()} ${r.url()} ${r.headers()["content-type"] ?? "(no type)"}`),
    ...seen.failed.map((f) => `  failed: ${f}`),
    ...seen.console.map((c) => `  console ${c}`),
  ].join("\n");
}

// Waits for a data- attribute of the body that the page's own script sets
// when it is done; a page whose script never ran times out here.
async function bodyData(page, name) {
  await page.waitForFunction((key) => document.body?.dataset[key] !== undefined, name,
                             { timeout: waitLimit });
  return page.evaluate((key) => document.body.dataset[key], name);
}

// Colour of one pixel of a PNG, decoded by the browser itself so that the
// test needs no image library.
async function pixel(page, png, x, y) {
  return page.evaluate(async ({ data, x, y }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
  }, { data: png.toString("base64"), x, y });
}

function near(rgb, want, slack) {
  return rgb.every((v, i) => Math.abs(v - want[i]) <= slack);
}

async function centre(locator) {
  const box = await locator.boundingBox();
  check(box, "the element has no box: it was not laid out");
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}

// ---------------------------------------------------------------- the cases

const cases = {
  async "main page: module script, stylesheet, image, JSON"(page, seen, base) {
    await page.goto(`${base}/`);
    const types = {};
    await bodyData(page, "ready").catch(() => {
      throw new Error("the page's module script never finished: it was refused or failed");
    });
    for (const r of seen.responses) types[new URL(r.url()).pathname] = r.headers()["content-type"];
    const want = {
      "/": "text/html; charset=utf-8",
      "/style.css": "text/css; charset=utf-8",
      "/app.mjs": "text/javascript; charset=utf-8",
      "/lib/items.js": "text/javascript; charset=utf-8",
      "/images/mark.png": "image/png",
      "/data.json": "application/json",
    };
    for (const [where, type] of Object.entries(want)) {
      check(types[where] === type, `${where} came as ${types[where] ?? "nothing"}, not ${type}`);
    }
    check(seen.failed.length === 0, "a request failed");
    check(seen.responses.every((r) => r.status() === 200), "an answer was not 200");

    // What a reader sees: text from the JSON (non-ASCII intact), the module
    // the script imported, the stylesheet's colours and the image drawn.
    check(await page.textContent("#greeting") === "Grüße aus Quillet — ça marche",
          `the greeting reads "${await page.textContent("#greeting")}"`);
    const items = await page.locator("#items li").allTextContents();
    check(items.join("|") === "Feder × 3|Tinte × 1", `the list reads ${JSON.stringify(items)}`);
    const image = await page.$eval("#mark", (img) => [img.complete, img.naturalWidth, img.naturalHeight]);
    check(image.join() === "true,64,64", `the image is ${image} (complete, width, height)`);

    fs.mkdirSync(options.artefacts, { recursive: true });
    const shot = path.join(options.artefacts, `main-page-${ioPath}.png`);
    const png = await page.screenshot({ path: shot });
    const banner = await pixel(page, png, ...await centre(page.locator("#banner")));
    check(near(banner, [30, 90, 200], 4), `the banner is drawn ${banner}, not in the stylesheet's blue (${shot})`);
    const mark = await pixel(page, png, ...await centre(page.locator("#mark")));
    check(near(mark, [255, 136, 0], 4), `the image is drawn ${mark}, not orange (${shot})`);
    const ground = await pixel(page, png, 4, 4);
    check(near(ground, [0xf4, 0xf0, 0xe6], 4), `the page's ground is ${ground}, not the stylesheet's (${shot})`);
  },

  async "video sought to its last third and played from there"(page, seen, base) {
    await page.goto(`${base}/video.html`);
    const frame = await bodyData(page, "frame").catch(async () => {
      const error = await page.evaluate(() => document.body.dataset.error);
      throw new Error(`no frame was drawn after the seek${error ? `: ${error}` : ""}`);
    });
    const time = Number(await page.evaluate(() => document.body.dataset.time));
    check(time >= 7.5 && time <= 9, `the video stood at ${time} s, not past 7.5 s`);
    // The last three seconds are green; red or blue would be bytes of the
    // wrong part of the file.
    const rgb = frame.split(",").map(Number);
    check(near(rgb, [0x20, 0xb0, 0x40], 40), `the frame shown is ${rgb}, not the last third's green`);

    // The seek fetched the middle of the file: a range that starts past 0,
    // answered 206 from exactly that byte.
    const clip = seen.responses.filter((r) => r.url().endsWith("/media/clip.webm"));
    const size = fs.statSync(path.join(site, "media/clip.webm")).size;
    const later = [];
    for (const r of clip) {
      const asked = /^bytes=(\d+)-(\d*)$/.exec(r.request().headers().range ?? "");
      check(asked, `a request for the video asked for ${r.request().headers().range ?? "no range"}`);
      check(r.status() === 206, `the range ${asked[0]} got ${r.status()}`);
      const first = Number(asked[1]);
      const last = asked[2] === "" ? size - 1 : Math.min(Number(asked[2]), size - 1);
      const range = r.headers()["content-range"];
      check(range === `bytes ${first}-${last}/${size}`, `the range ${asked[0]} came back as ${range}`);
      if (first > 0) later.push(first);
    }
    check(later.length > 0, "the browser never asked for a later part of the video");
  },

  async "listing of a folder named index.html, clicked through to a file"(page, seen, base) {
    // The listing is what a folder named index.html shows at its parent's
    // address, so its links resolve against that parent: the fixture keeps
    // the file there too, as a site arranged this way would.
    const first = await page.goto(`${base}/shelf`);
    check(new URL(page.url()).pathname === "/shelf/", `/shelf ended at ${page.url()}`);
    check(first.request().redirectedFrom()?.response() !== undefined, "/shelf was not redirected");
    const links = await page.locator("a").allTextContents();
    check(links.join("|") === "Café Ünïcode notes.txt|older/", `the listing shows ${JSON.stringify(links)}`);
    await Promise.all([page.waitForNavigation(), page.click("text=Café Ünïcode notes.txt")]);
    const url = new URL(page.url());
    check(url.pathname === "/shelf/Caf%C3%A9%20%C3%9Cn%C3%AFcode%20notes.txt", `the click led to ${url.pathname}`);
    const last = seen.responses.at(-1);
    check(last.status() === 200, `the file got ${last.status()}`);
    check(last.headers()["content-type"]?.startsWith("text/plain"), `the file came as ${last.headers()["content-type"]}`);
    const text = await page.textContent("body");
    check(text.trim() === "Notizen über Übermorgen: 3 Äpfel, 2 Öfen.", `the file reads "${text}"`);
  },

  async "redirects followed"(page, seen, base) {
    const table = [
      // what is asked for, where the browser must end, what it must show there
      ["/docs/index.html", "/docs/", "Docs start here"],
      ["/docs/index.html?from=old", "/docs/?from=old", "Docs start here"],
      ["//docs//", "/docs/", "Docs start here"],
      ["/shelf/index.html", "/shelf/", "Café Ünïcode notes.txt"],
    ];
    for (const [asked, end, shown] of table) {
      const answer = await page.goto(`${base}${asked}`);
      const url = new URL(page.url());
      check(url.pathname + url.search === end, `${asked} ended at ${url.pathname}${url.search}, not ${end}`);
      check(answer.status() === 200, `${asked} ended with ${answer.status()}`);
      check(answer.request().redirectedFrom()?.response() !== undefined, `${asked} was not redirected`);
      const text = await page.textContent("body");
      check(text.includes(shown), `${asked} shows "${text.trim().slice(0, 80)}"`);
    }
  },
};

// ---------------------------------------------------------------- main

const server = await startServer();
const base = `http://127.0.0.1:${server.port}`;
let browser;
let failures = 0;
let ran = 0;
try {
  browser = await chromium.launch({
    executablePath: options.chromium,
    // The machine's network is closed: anything the browser would fetch on
    // its own is turned off, so that it asks this server only. Playwright
    // gives it a fresh profile of its own.
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--autoplay-policy=no-user-gesture-required"],
    timeout: 60_000,
  });
  for (const [name, run] of Object.entries(cases)) {
    if (options.only && !name.includes(options.only)) continue;
    ran++;
    const context = await browser.newContext({ viewport: { width: 640, height: 400 } });
    const page = await context.newPage();
    page.setDefaultTimeout(waitLimit);
    const seen = watch(page);
    try {
      await run(page, seen, base);
      console.log(`ok    ${name}`);
    } catch (error) {
      failures++;
      console.log(`FAIL  ${name}: ${error.message}\n${describe(seen)}`);
    }
    await context.close();
  }
} finally {
  await browser?.close();
  server.child.kill("SIGTERM");
}
if (server.child.exitCode !== null && server.child.signalCode !== "SIGTERM") {
  failures++;
  console.log(`FAIL  the server ended during the run (${server.child.exitCode})`);
}
if (failures) {
  console.log(`server log, last lines:\n  ${server.log.slice(-20).join("\n  ")}`);
  console.log(`${failures} of ${ran} cases failed (${ioPath} I/O)`);
  process.exit(1);
}
console.log(`all ${ran} cases passed (${ioPath} I/O); screenshot in ${options.artefacts}`);
