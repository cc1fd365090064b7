// The colour state carried past lines that are not converted, one by one or many at once, must
// match converting every line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { advance, converterAt, newConverter, snapshot } from "../src/colour_state.js";
import { colourCodesOnly } from "./colour_codes.js";

const E = "\x1b";

// Converts every line with one converter and carries the state past the same lines with another,
// line by line, and with others past all of them at once (as the log does for many lines), back to
// back or each followed by a NUL (and, when every escape is a complete colour code, told so), then
// converts `next` from the carried states: all must agree after each line and on `next`.
function checkAgainstConverting(lines, next = `${E}[1mtail`) {
  const converting = newConverter();
  const carried = newConverter();
  for (const [index, line] of lines.entries()) {
    converting.ansi_to_html(line);
    advance(carried, line);
    assert.deepEqual(snapshot(carried), snapshot(converting), `after line ${index}: ${JSON.stringify(line)}`);
  }
  const carriedAtOnce = newConverter();
  advance(carriedAtOnce, lines.join(""));
  assert.deepEqual(snapshot(carriedAtOnce), snapshot(converting), `after all lines at once`);
  const carriedSeparated = newConverter();
  advance(carriedSeparated, lines.map((line) => `${line}\0`).join(""), "\0");
  assert.deepEqual(snapshot(carriedSeparated), snapshot(converting), `after all lines at once, NUL-separated`);
  const states = [carried, carriedAtOnce, carriedSeparated];
  // Told that every escape is a complete colour code, when each line's are.
  if (colourCodesOnly(lines)) {
    const carriedTrusting = newConverter();
    advance(carriedTrusting, lines.map((line) => `${line}\0`).join(""), "\0", true);
    assert.deepEqual(
      snapshot(carriedTrusting),
      snapshot(converting),
      `after all lines at once, told colour codes only`,
    );
    states.push(carriedTrusting);
  }
  const expected = converting.ansi_to_html(next);
  for (const state of states) assert.equal(converterAt(snapshot(state)).ansi_to_html(next), expected);
}

const cases = [
  ["plain lines", ["a\n", "b\n"]],
  ["a level tag that resets", [`${E}[32mINFO${E}[0m\tdone\n`, "plain\n"]],
  ["a colour left on", [`${E}[31mred\n`, "still red\n", `${E}[0m`]],
  ["codes after the last reset", [`${E}[0m${E}[1;33mbold yellow\n`]],
  ["reset without a number", [`${E}[35mx${E}[m\n`]],
  ["background, faint, italic, underline", [`${E}[44;2;3;4mx\n`, `${E}[22;23;24my\n`]],
  ["256 and true colours", [`${E}[38;5;208mx\n`, `${E}[48;2;10;20;30my\n`]],
  ["an escape split across lines", [`${E}[3`, `1mred\n`, "more\n"]],
  ["an escape that is not a colour code", [`${E}[2Kcleared\n`, `${E}]8;;http://x${E}\\link${E}]8;;${E}\\\n`]],
  ["a lone escape at the end", [`text${E}`, "[32mgreen\n"]],
];

for (const [name, lines] of cases) test(name, () => checkAgainstConverting(lines));

test("random lines of codes and text", () => {
  const pieces = [
    "x",
    "\t",
    "\n",
    `${E}[0m`,
    `${E}[m`,
    `${E}[1m`,
    `${E}[31m`,
    `${E}[42m`,
    `${E}[38;5;9m`,
    `${E}[2`,
    "m",
    `${E}[K`,
    E,
  ];
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let run = 0; run < 500; ++run) {
    const lines = [];
    for (let l = random(6) + 1; l > 0; --l) {
      let line = "";
      for (let p = random(6); p > 0; --p) line += pieces[random(pieces.length)];
      lines.push(line);
    }
    checkAgainstConverting(lines);
  }
});
