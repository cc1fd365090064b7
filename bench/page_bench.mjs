// Measures the log console page on its own, in headless Chromium: the time from one script that
// hands the page 100,000 lines (as the native side hands over the lines held while the window was
// away: as 100,000 "log_line" events, and, where the page takes it, as one event that carries them
// all) to the frame that shows the newest line at the bottom of the log, and then the time a batch
// of 100 lines takes: its script and the page's work in the next frame. Run with bench/run-page.
// Usage: node page_bench.mjs <built page dir> <chromium binary> [rounds]
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const SHOW_GOAL_MS = 1500;
const BATCH_GOAL_MS = 16;
const [pageDir, chromium, roundsArg] = process.argv.slice(2);
if (!pageDir || !chromium) {
  console.error("usage: node page_bench.mjs <built page dir> <chromium binary> [rounds]");
  process.exit(2);
}
const rounds = Math.max(1, Number(roundsArg ?? 3));

// Runs in the page, after its own script. Lines are shaped like a busy agent's: a date, a coloured
// level word, a message and its attributes, about 100 bytes.
function measureInPage(total, batches, bulk) {
  const levels = ["\u001b[32mINFO\u001b[0m", "\u001b[33mWARN\u001b[0m", "\u001b[31mERROR\u001b[0m"];
  const line = (n) =>
    `2026/12/16 23:05:11 ${levels[n % 3]}\trequest relayed\t{"job ID": "0f6c2a1e-bench", "request ID": "r-${n}"}\n`;
  const event = (text) =>
    `window.__tavrin.dispatch(${JSON.stringify({ name: "log_line", data: [text], sender: "" })});\n`;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const log = document.getElementById("logOutput");
  const before = window.__tavrinConsole.lineCount();
  const newestInView = (marker) => {
    if (window.__tavrinConsole.lineCount() < before + total) return false;
    if (log.scrollTop + log.clientHeight < log.scrollHeight - 1) return false;
    const view = log.getBoundingClientRect();
    return [...log.querySelectorAll(".log-line, .log_chunk > div")].some((element) => {
      const box = element.getBoundingClientRect();
      return element.textContent.includes(marker) && box.bottom <= view.bottom + 1 && box.top >= view.top;
    });
  };

  let source = "";
  if (bulk) {
    const lines = [];
    for (let n = 0; n < total; ++n) lines.push(line(n));
    source = `window.__tavrin.dispatch(${JSON.stringify({ name: "log_line", data: lines, sender: "" })});\n`;
  } else {
    for (let n = 0; n < total; ++n) source += event(line(n));
  }
  const script = document.createElement("script");
  script.textContent = source;
  return (async () => {
    await nextFrame();
    const start = performance.now();
    document.head.appendChild(script);
    const scriptMs = performance.now() - start;
    let frames = 0;
    while (!newestInView(`"r-${total - 1}"`)) {
      await nextFrame();
      if (++frames > 2000) return { error: `the newest line never showed (${window.__tavrinConsole.lineCount()})` };
    }
    await nextFrame(); // the frame that paints it
    const showMs = performance.now() - start;

    const times = [];
    for (let b = 0; b < batches; ++b) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      // The page places the batch in the next frame: its time there is from the frame's first
      // callback to one after the page's, with any layout left forced.
      let frameStart = 0;
      requestAnimationFrame(() => (frameStart = performance.now()));
      let batch = "";
      for (let i = 0; i < 100; ++i) batch += event(line(total + b * 100 + i));
      const run = new Function(batch);
      const begin = performance.now();
      run();
      await null; // work the page left for the end of the script
      const scriptMs = performance.now() - begin;
      const frameMs = await new Promise((resolve) =>
        requestAnimationFrame(() => {
          void log.scrollHeight;
          resolve(performance.now() - frameStart);
        }),
      );
      times.push(scriptMs + frameMs);
    }
    times.sort((a, b) => a - b);
    return { scriptMs, showMs, frames, batchMedianMs: times[times.length >> 1], batchMaxMs: times[times.length - 1] };
  })();
}

async function serve(dir, onResult) {
  const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png" };
  const bench = `window.__benchRun = ${measureInPage.toString()};
    const bulk = location.search === "?bulk";
    const wait = () => (window.__tavrinConsole ? window.__benchRun(100000, 40, bulk).then((r) =>
      fetch("/result", { method: "POST", body: JSON.stringify(r) })) : setTimeout(wait, 10));
    wait();`;
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://localhost");
    if (url.pathname === "/result") {
      let body = "";
      for await (const chunk of request) body += chunk;
      response.end("ok");
      onResult(JSON.parse(body));
      return;
    }
    if (url.pathname === "/bench.js") {
      response.setHeader("content-type", "text/javascript");
      response.end(bench);
      return;
    }
    const file = path.join(dir, url.pathname === "/" ? "index.html" : path.normalize(url.pathname));
    try {
      let data = await readFile(file);
      if (file.endsWith("index.html")) {
        data = data.toString().replace("</body>", '<script type="module" src="/bench.js"></script></body>');
      }
      response.setHeader("content-type", types[path.extname(file)] ?? "application/octet-stream");
      response.end(data);
    } catch {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

async function round(bulk) {
  let done;
  const result = new Promise((resolve) => (done = resolve));
  const server = await serve(pageDir, done);
  const profile = await mkdtemp(path.join(os.tmpdir(), "page-bench-"));
  const browser = spawn(
    chromium,
    [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--window-size=800,600",
      `--user-data-dir=${profile}`,
      `http://127.0.0.1:${server.address().port}/${bulk ? "?bulk" : ""}`,
    ],
    { stdio: "ignore" },
  );
  const timer = setTimeout(() => done({ error: "no result within 300 s" }), 300000);
  const figures = await result;
  clearTimeout(timer);
  browser.kill();
  await new Promise((resolve) => browser.once("exit", resolve));
  server.close();
  await rm(profile, { recursive: true, force: true, maxRetries: 5 });
  return figures;
}

// The page takes many lines in one event only if it offers the bulk entry point.
const bulkToo = (await readFile(path.join(pageDir, "assets", "console.js"), "utf8")).includes("appendLines");
for (let r = 1; r <= rounds; ++r) {
  for (const bulk of bulkToo ? [false, true] : [false]) {
    const f = await round(bulk);
    const what = bulk ? "one event of 100,000 lines" : "100,000 events in one script";
    if (f.error) {
      console.log(`round ${r}, ${what}: ${f.error}`);
      process.exitCode = 1;
      continue;
    }
    console.log(
      `round ${r}, ${what}: newest line shown after ${f.showMs.toFixed(0)} ms ` +
        `(the script ${f.scriptMs.toFixed(0)} ms, ${f.frames} frames; goal ${SHOW_GOAL_MS} ms, ratio ` +
        `${(f.showMs / SHOW_GOAL_MS).toFixed(2)}); then a batch of 100 lines: script and frame work ` +
        `${f.batchMedianMs.toFixed(1)} ms median, ${f.batchMaxMs.toFixed(1)} ms max ` +
        `(goal ${BATCH_GOAL_MS} ms, ratio ${(f.batchMedianMs / BATCH_GOAL_MS).toFixed(2)})`,
    );
  }
}
