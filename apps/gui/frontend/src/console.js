// The log console: a loader until the first line, then every line with its colours.
import { AnsiUp } from "ansi_up";
import { LogView } from "./log_view.js";
import { on, startRuntime, windowSetAlwaysOnTop, windowShow } from "./runtime.js";

startRuntime();

// One converter for every line, so a colour left open carries into the next line.
const converter = new AnsiUp();
const logOutput = document.getElementById("logOutput");
const loader = document.getElementById("loader");
const view = logOutput ? new LogView(logOutput) : null;
let loaderHidden = false;
let linesShown = false;
let placeQueued = false;

// Lines that arrive together (one batch from the native side) are placed and laid out once: the
// scroll to the bottom runs when the batch's script ends, before anything is painted.
function placeLines() {
  placeQueued = false;
  view.placeAndScrollToBottom();
}

function appendLine(text) {
  if (loader && !loaderHidden) {
    loader.classList.add("hidden");
    loaderHidden = true;
    const container = document.querySelector(".container");
    if (container) {
      container.style.justifyContent = "flex-start";
      container.style.paddingTop = "10px";
    }
  }
  view.add(converter.ansi_to_html(text));
  if (!placeQueued) {
    placeQueued = true;
    queueMicrotask(placeLines);
  }
  linesShown = true;
}

on("log_line", (event) => {
  console.log(event.data);
  if (logOutput) appendLine(String(event.data[0]));
});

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

// What the program's tests and benchmark read: lines held, and the text a copy would take.
window.__tavrinConsole = {
  lineCount: () => (view ? view.lineCount : 0),
  selectedText: () => (view ? view.selectedText() : ""),
};
