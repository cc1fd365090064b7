// The log console: a loader until the first line, then one block per line with its colours.
import { AnsiUp } from "ansi_up";
import { on, startRuntime, windowSetAlwaysOnTop, windowShow } from "./runtime.js";

const LINE_STYLE = {
  marginBottom: "4px",
  paddingLeft: "4px",
  fontSize: "14px",
  fontFamily: "'Consolas', 'Monaco', 'Courier New', monospace",
};

startRuntime();

// One converter for every line, so a colour left open carries into the next line.
const converter = new AnsiUp();
const logOutput = document.getElementById("logOutput");
const loader = document.getElementById("loader");
let loaderHidden = false;
let linesShown = false;
let scrollQueued = false;

// Lines that arrive together (one batch from the native side) are laid out once: the scroll to
// the bottom runs when the batch's script ends, before anything is painted.
function scrollToBottom() {
  scrollQueued = false;
  logOutput.scrollTop = logOutput.scrollHeight;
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
  const block = document.createElement("div");
  block.innerHTML = converter.ansi_to_html(text);
  Object.assign(block.style, LINE_STYLE);
  logOutput.appendChild(block);
  if (!scrollQueued) {
    scrollQueued = true;
    queueMicrotask(scrollToBottom);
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
