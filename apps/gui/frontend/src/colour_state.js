// The colour state that the log's converter carries from line to line, kept without converting the
// lines: a line's colours depend on every line before it, but the log converts only the lines it
// shows.
import { AnsiUp } from "ansi_up";

// What a converter carries from one text to the next: its colours and styles, and the start of an
// escape that the last text left unfinished.
const CARRIED = ["fg", "bg", "bold", "faint", "italic", "underline", "_buffer"];
const ESCAPE = "\x1b";
// A complete colour code (select graphic rendition): the escape, "[", numbers and ";", "m".
const SGR = new RegExp(`${ESCAPE}\\[[\\d;]*m`, "g");

export function newConverter() {
  return new AnsiUp();
}

export function snapshot(converter) {
  const state = {};
  for (const field of CARRIED) state[field] = converter[field];
  return state;
}

export function converterAt(state) {
  return Object.assign(newConverter(), state);
}

function escapeCount(text) {
  let count = 0;
  for (let at = text.indexOf(ESCAPE); at >= 0; at = text.indexOf(ESCAPE, at + 1)) ++count;
  return count;
}

function isReset(code) {
  return code === "\x1b[0m" || code === "\x1b[m";
}

function reset(converter) {
  converter.fg = converter.bg = null;
  converter.bold = converter.faint = converter.italic = converter.underline = false;
}

// Moves the converter past `text` as converting it would. Text between escapes changes nothing, so
// a line whose escapes are all complete colour codes is passed as those codes alone, from its last
// reset on (most logged lines end with one); any other escape, or one left open before, takes the
// whole line.
export function advance(converter, text) {
  const open = converter._buffer !== "";
  if (!open && text.indexOf(ESCAPE) < 0) return;
  const codes = open ? null : text.match(SGR);
  if (codes === null || codes.length !== escapeCount(text)) {
    converter.ansi_to_html(text);
    return;
  }
  let from = codes.length;
  while (from > 0 && !isReset(codes[from - 1])) --from;
  if (from > 0) reset(converter);
  if (from < codes.length) converter.ansi_to_html(codes.slice(from).join(""));
}
