// Whether every escape in each of `lines` begins a colour code that ends within the line: what the
// native side tells the page of the lines it held.
const ESCAPE = "\x1b";
const COLOUR_CODE = new RegExp(`${ESCAPE}\\[[\\d;]*m`, "g");

export function colourCodesOnly(lines) {
  return lines.every((line) => !line.replace(COLOUR_CODE, "").includes(ESCAPE));
}
