// The log view keeps the same lines, chunks and colour states whether lines come as a list or as
// one NUL-separated text (the lines the page takes at start). Run without a page: the view is only
// filled here, never placed, so a few stand-ins for the page's objects are enough.
import { test } from "node:test";
import assert from "node:assert/strict";

globalThis.getComputedStyle = () => ({ getPropertyValue: () => "1", fontSize: "13px" });
globalThis.ResizeObserver = class {
  observe() {}
};
globalThis.document = { createElement: () => ({ style: {} }), addEventListener() {} };
globalThis.window = { addEventListener() {} };
const { CHUNK_LINES, LogView } = await import("../src/log_view.js");
const { colourCodesOnly } = await import("./colour_codes.js");

const E = "\x1b";

function newView() {
  return new LogView({ clientWidth: 800, appendChild() {}, addEventListener() {} });
}

// What the view keeps: every line of every chunk, each chunk's first line and colour state, and
// the colour state after the last line.
function kept(view) {
  return {
    lineCount: view.lineCount,
    chunks: view.chunks.map((chunk) => ({
      first: chunk.first,
      colours: chunk.colours,
      lines: Array.from({ length: chunk.count }, (_, index) => chunk.line(index)),
    })),
    colours: JSON.stringify(Object.entries(view.colours).filter(([key]) => typeof view.colours[key] !== "function")),
  };
}

function numbered(count, make) {
  return Array.from({ length: count }, (_, index) => make(index));
}

const coloured = (index) => `${E}[3${index % 8}mline ${index}${index % 3 === 0 ? `${E}[0m` : ""}\n`;

const cases = [
  ["a day of lines into an empty view", [], numbered(CHUNK_LINES * 2 + 50, coloured)],
  ["after a part-filled chunk", numbered(150, coloured), numbered(CHUNK_LINES + 100, coloured)],
  ["after a full chunk, exactly a chunk", numbered(CHUNK_LINES, coloured), numbered(CHUNK_LINES, coloured)],
  ["empty lines", [], ["", "a\n", "", ""]],
  ["an escape split across lines within a chunk", [], [`${E}[3`, "1mred\n", ...numbered(CHUNK_LINES, () => "x\n")]],
  [
    "an escape split across the end of a chunk",
    numbered(CHUNK_LINES - 1, () => "x\n"),
    [`${E}[3`, "1mred\n", ...numbered(CHUNK_LINES, () => "still red\n")],
  ],
  ["colour left on into the next chunk", [], [...numbered(CHUNK_LINES - 1, () => "x\n"), `${E}[1;31mon`, "more\n"]],
];

for (const [name, before, lines] of cases) {
  test(name, () => {
    const asList = newView();
    asList.addAll(before);
    asList.addAll(lines);
    const asText = newView();
    asText.addAll(before);
    asText.addText(lines.map((line) => `${line}\0`).join(""));
    assert.deepEqual(kept(asText), kept(asList));
    if (colourCodesOnly(lines)) {
      const asTrustedText = newView();
      asTrustedText.addAll(before);
      asTrustedText.addText(lines.map((line) => `${line}\0`).join(""), true);
      assert.deepEqual(kept(asTrustedText), kept(asList), "told colour codes only");
    }
  });
}

test("a text whose last line has no NUL", () => {
  const lines = numbered(CHUNK_LINES + 3, coloured);
  const asList = newView();
  asList.addAll(lines);
  const asText = newView();
  asText.addText(lines.join("\0"));
  assert.deepEqual(kept(asText), kept(asList));
});
