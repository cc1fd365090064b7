// The log console: a loader until the first line, then every line with its colours.
//
// The lines logged before the page started are held for it by the native side; the page takes them
// as it starts, as one gzip-compressed text (each line followed by a NUL), before it takes any
// event; a header says when every escape in them is a complete colour code. Later lines come as
// "log_line" events whose data is a list of lines, each a text as logged (colour escapes and all):
// one line per event from the log bridge, or any number at once from a sender that hands over many
// lines together. `window.__tavrinConsole.appendLines(lines)` takes such a list directly. Either
// way the lines are kept in order and placed in the log area, with the view scrolled to the newest,
// when the page next draws a frame; a line is converted to HTML when it is shown.
import { LogView } from "./log_view.js";
import { on, startRuntime, windowSetAlwaysOnTop, windowShow } from "./runtime.js";

const logOutput = document.getElementById("logOutput");
const loader = document.getElementById("loader");
const view = logOutput ? new LogView(logOutput) : null;
let loaderHidden = false;
let linesShown = false;
let frameQueued = false;

// Every line that arrived since the last frame, in one script or in many, is placed and laid out
// once, just before the frame is drawn.
function placeLines() {
  frameQueued = false;
  view.placeAndScrollToBottom();
}

function hideLoader() {
  loader.classList.add("hidden");
  loaderHidden = true;
  document.querySelector(".container")?.classList.add("showing-log");
}

// After lines were added to the view: they are placed at the next frame.
function linesAdded() {
  if (loader && !loaderHidden) hideLoader();
  linesShown = true;
  if (!frameQueued) {
    frameQueued = true;
    requestAnimationFrame(placeLines);
  }
}

// `texts`: strings.
function appendLines(texts) {
  if (view === null || texts.length === 0) return;
  view.addAll(texts);
  linesAdded();
}

// The text of a gzip member. The member is handed to the decompressor whole, and its text taken in
// the few large pieces that come out: the script engine runs in its interpreter, where every piece
// passed through a stream costs far more than its bytes.
async function gunzipText(bytes) {
  if (bytes.byteLength === 0) return "";
  const decompression = new DecompressionStream("gzip");
  const writer = decompression.writable.getWriter();
  // A bad member fails the reads below; these report the same failure.
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const reader = decompression.readable.getReader();
  const decoder = new TextDecoder();
  let text = "";
  for (let piece = await reader.read(); !piece.done; piece = await reader.read())
    text += decoder.decode(piece.value, { stream: true });
  return text + decoder.decode();
}

async function appendHeldLines() {
  const response = await fetch("/held-lines", { cache: "no-store" });
  if (!response.ok) return;
  const text = await gunzipText(await response.arrayBuffer());
  if (view !== null && text.length > 0) {
    view.addText(text, response.headers.get("Colour-Codes-Only") === "1");
    linesAdded();
  }
}

on("log_line", (event) => appendLines(event.data.map(String)));

on("window_show_requested", () => {
  windowShow();
  windowSetAlwaysOnTop(true);
  setTimeout(() => windowSetAlwaysOnTop(false), 100);
});

// Lines held before the page was ready may arrive before this event; once a line shows, the
// loader stays hidden.
document.addEventListener("DOMContentLoaded", () => {
  if (linesShown || !loader) return;
  loader.classList.remove("hidden");
  loaderHidden = false;
});

window.__tavrinConsole = {
  // The bulk entry point: a list of lines, appended in order as if each came in its own event.
  appendLines: (texts) => appendLines(texts.map(String)),
  // What the program's tests and benchmark read: the lines placed in the log area (each of them
  // shown, or scrolled past), and the text a copy of the selection would take.
  lineCount: () => (view ? view.placed : 0),
  selectedText: () => (view ? view.selectedText() : ""),
};

startRuntime(appendHeldLines());
