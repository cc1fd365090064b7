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

// An escape that does not start a complete colour code.
const OTHER_ESCAPE = new RegExp(`${ESCAPE}(?!\\[[\\d;]*m)`);
const RESETS = [`${ESCAPE}[0m`, `${ESCAPE}[m`];

function reset(converter) {
  converter.fg = converter.bg = null;
  converter.bold = converter.faint = converter.italic = converter.underline = false;
}

// Moves the converter past `text` as converting it would. Text between escapes changes nothing, so
// a text whose escapes are all complete colour codes is passed as those codes alone, from its last
// reset on (most logged lines end with one); any other escape, or one left open before, takes the
// whole text. The work outside the engine's own string search does not grow with the text, so a
// long text of many lines costs little more than one line. `separator`, when given, stands between
// lines in `text` and is not part of them (it must hold no escape). `colourCodesOnly`: the caller
// knows that every escape in `text` begins a complete colour code, so the text is not searched for
// other escapes (a regular expression over the whole text, slow in the script engine's interpreter).
export function advance(converter, text, separator = "", colourCodesOnly = false) {
  const open = converter._buffer !== "";
  if (!open && text.indexOf(ESCAPE) < 0) return;
  if (open || (!colourCodesOnly && OTHER_ESCAPE.test(text))) {
    converter.ansi_to_html(separator === "" ? text : text.replaceAll(separator, ""));
    return;
  }
  let tail = text;
  let lastReset = -1;
  for (const code of RESETS) {
    const at = text.lastIndexOf(code);
    if (at >= 0 && at + code.length > lastReset) lastReset = at + code.length;
  }
  if (lastReset >= 0) {
    reset(converter);
    tail = text.slice(lastReset);
  }
  const codes = tail.match(SGR);
  if (codes !== null) converter.ansi_to_html(codes.join(""));
}
