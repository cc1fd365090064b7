// The log area's lines: every line is kept for the page's life as the text it was logged as (colour
// escapes and all), but only the lines near the visible part of the log area exist as elements,
// converted to HTML when they are shown.
//
// A laid-out line costs several kilobytes in the web view, its text about 100 bytes. So lines
// are grouped in chunks of CHUNK_LINES; only the chunks within a screen of the view have elements,
// one block per line. The hidden chunks keep their room as the heights of a few empty gap elements
// (each chunk's height as measured while it was shown, or estimated from the lines measured so
// far), so the scroll bar and the scroll position stay those of the whole log, and the area has a
// handful of children whatever the log's length. Full chunks keep their lines as one string plus
// the end offset of each line, and each chunk the converter's colour state at its first line, so
// that it can be converted alone.
//
// Selection: the chunks that hold the selection's two ends stay shown, so a selection made by
// dragging past the edge keeps its start while the log scrolls. Copying takes the selected text
// from the kept lines, so lines between the two ends that are no longer shown are copied too.

import { advance, converterAt, newConverter, snapshot } from "./colour_state.js";

export const CHUNK_LINES = 200;
const LINE_OPEN = '<div class="log-line">';

class Chunk {
  constructor(first, colours) {
    this.first = first; // index of its first line in the whole log
    this.colours = colours; // the converter's state before its first line
    this.open = []; // the lines' text while the chunk fills
    this.text = ""; // once full: the lines' text, each followed by a NUL...
    this.ends = null; // ...and where each line ends in it (its NUL)
    this.count = 0;
    this.element = null; // while shown: the lines' elements...
    this.gap = null; // ...and, before it, the room of the hidden chunks above it
    this.shown = false;
    this.height = -1; // as last measured while shown; -1 when not measured at this width
  }

  // A full chunk from its lines' text, each followed by a NUL, and where each line ends in it.
  static full(first, colours, text, ends) {
    const chunk = new Chunk(first, colours);
    chunk.open = null;
    chunk.text = text;
    chunk.ends = ends;
    chunk.count = CHUNK_LINES;
    return chunk;
  }

  line(index) {
    if (this.ends === null) return this.open[index];
    return this.text.slice(index === 0 ? 0 : this.ends[index - 1] + 1, this.ends[index]);
  }

  // `texts`: at most as many lines as the chunk has room for.
  addAll(texts) {
    for (const text of texts) this.open.push(text);
    this.count += texts.length;
    if (this.count < CHUNK_LINES) return;
    // One string per chunk instead of one per line: a JavaScript string costs some 40 bytes besides
    // its text.
    this.ends = new Uint32Array(this.count);
    let end = 0;
    for (let i = 0; i < this.count; ++i) {
      this.ends[i] = end += this.open[i].length;
      end += 1;
    }
    this.text = this.open.join("\0") + "\0";
    this.open = null;
  }

  // The HTML of lines [from, to), in the colours that the lines before them left: `colours` when
  // given (the state before line `from`), else worked out from the chunk's first line.
  linesHtml(from, to, colours = null) {
    const converter = converterAt(colours ?? this.colours);
    for (let i = colours === null ? 0 : from; i < from; ++i) advance(converter, this.line(i));
    let html = "";
    for (let i = from; i < to; ++i) html += LINE_OPEN + converter.ansi_to_html(this.line(i)) + "</div>";
    return html;
  }
}

export class LogView {
  constructor(area) {
    this.area = area;
    this.chunks = [];
    this.lineCount = 0;
    // One colour state for the whole log, so a colour left open carries into the next line.
    this.colours = newConverter();
    this.placed = 0; // lines placed in the area: shown, or counted in a hidden chunk's height
    this.placedColours = null; // the colour state after the placed lines
    this.chunkOfElement = new WeakMap(); // a shown chunk's element -> the chunk
    this.shown = []; // indexes of the chunks in the area, in order; each preceded by its gap
    this.pinned = new Set(); // chunks that hold an end of the selection
    this.tops = new Float64Array(0); // tops[i]: where chunk i starts; tops[chunks.length]: the end
    this.measuredHeight = 0; // over the chunks measured at this width, for the estimate of others
    this.measuredLines = 0;
    // A line's height with its gap, as the style sheet sets them, until lines have been measured.
    const style = getComputedStyle(area);
    this.firstLineHeight =
      parseFloat(style.getPropertyValue("--log-line-height")) * parseFloat(style.fontSize) +
      parseFloat(style.getPropertyValue("--log-line-gap"));
    this.width = area.clientWidth;
    // The room of the hidden chunks after the last shown one (each shown chunk has its own gap
    // element before it, for the hidden chunks between it and the one before).
    this.endGap = document.createElement("div");
    area.appendChild(this.endGap);
    // After a batch the view stays at the bottom until the user scrolls: lines near the view are
    // laid out only when the page is next drawn, and the wrapped ones then grow.
    this.atBottom = false;
    this.updating = false; // the update running sets the scroll position, which calls it again
    this.placedTop = 0; // the scroll position that the view itself last set
    // A scroll by the user reports itself only at the next frame; one that has moved the view up
    // from where it was put, and off the bottom, ends the stay at the bottom before its event comes.
    this.resizes = new ResizeObserver(() => {
      if (!this.atBottom) return;
      if (area.scrollTop < this.placedTop - 1 && !this.viewAtBottom()) {
        this.atBottom = false;
        return;
      }
      area.scrollTop = area.scrollHeight;
      this.placedTop = area.scrollTop;
    });
    area.addEventListener("scroll", () => this.onScroll(), { passive: true });
    window.addEventListener("resize", () => this.onResize());
    document.addEventListener("selectionchange", () => this.onSelectionChange());
    document.addEventListener("copy", (event) => this.onCopy(event));
  }

  // Keeps the lines' text, in order; they get their place in the area at the next
  // `placeAndScrollToBottom`. The colour state is carried past each chunk's share of them at once:
  // the converter reads its text as a stream, so that is the same as line by line.
  addAll(texts) {
    for (let at = 0; at < texts.length;) {
      let chunk = this.chunks[this.chunks.length - 1];
      if (chunk === undefined || chunk.count === CHUNK_LINES) {
        chunk = new Chunk(this.lineCount, snapshot(this.colours));
        this.chunks.push(chunk);
      }
      const share = texts.slice(at, at + CHUNK_LINES - chunk.count);
      chunk.addAll(share);
      advance(this.colours, share.length === 1 ? share[0] : share.join(""));
      this.lineCount += share.length;
      at += share.length;
    }
  }

  // As `addAll` for the lines of `text`, each followed by a NUL; full chunks are cut from the text
  // as they are, with no string per line, which for a day of lines is several times faster.
  // `colourCodesOnly`: every escape in the text begins a colour code that ends within its line.
  addText(text, colourCodesOnly = false) {
    for (let at = 0; at < text.length;) {
      const last = this.chunks[this.chunks.length - 1];
      const room = last === undefined || last.count === CHUNK_LINES ? CHUNK_LINES : CHUNK_LINES - last.count;
      const ends = new Uint32Array(room);
      let end = at;
      let count = 0;
      for (; count < room && end < text.length; ++count) {
        let nul = text.indexOf("\0", end);
        if (nul < 0) nul = text.length; // a last line without its NUL
        ends[count] = nul - at;
        end = nul + 1;
      }
      if (count === CHUNK_LINES) {
        const lines = text.slice(at, end);
        this.chunks.push(Chunk.full(this.lineCount, snapshot(this.colours), lines, ends));
        advance(this.colours, lines, "\0", colourCodesOnly);
        this.lineCount += count;
      } else {
        this.addAll(text.slice(at, end - 1).split("\0"));
      }
      at = end;
    }
  }

  // Places the lines added since the last call (one batch, laid out once), then scrolls the area to
  // its bottom and shows what is near it.
  placeAndScrollToBottom() {
    this.atBottom = true;
    for (let index = this.chunkOf(this.placed); index < this.chunks.length; ++index) {
      const chunk = this.chunks[index];
      if (chunk.shown) {
        const from = this.placed - chunk.first;
        // A batch most often ends within the shown last chunk, whose lines then go on from there.
        const colours = from > 0 ? this.placedColours : null;
        chunk.element.insertAdjacentHTML("beforeend", chunk.linesHtml(from, chunk.count, colours));
      }
      chunk.height = -1;
      this.placed = chunk.first + chunk.count;
    }
    this.placedColours = snapshot(this.colours);
    this.update(true);
  }

  viewAtBottom() {
    const area = this.area;
    return area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
  }

  onScroll() {
    if (!this.viewAtBottom()) this.atBottom = false;
    this.update(false);
  }

  // Shows the chunks within a screen of the view and hides the others, then puts the view back on
  // the line it showed at its top, or at the bottom when `stick` is set.
  update(stick) {
    if (this.updating || this.chunks.length === 0) return;
    this.updating = true;
    const area = this.area;
    for (let round = 0; round < 3; ++round) {
      this.layOut();
      const height = area.clientHeight;
      const top = stick ? Math.max(this.tops[this.chunks.length] - height, 0) : area.scrollTop;
      const anchor = this.chunkAt(top);
      const anchorOffset = top - this.tops[anchor];
      const margin = Math.max(height, 400);
      const first = this.chunkAt(top - margin);
      const last = this.chunkAt(top + height + margin);
      const wanted = (index) => (index >= first && index <= last) || this.pinned.has(this.chunks[index]);
      let changed = false;
      for (const index of this.shown.filter((shown) => !wanted(shown))) {
        this.hide(this.chunks[index]);
        changed = true;
      }
      for (let index = first; index <= last; ++index) {
        if (!this.chunks[index].shown) {
          this.show(this.chunks[index]);
          changed = true;
        }
      }
      this.layOut();
      area.scrollTop = stick ? area.scrollHeight : this.tops[anchor] + anchorOffset;
      this.placedTop = area.scrollTop;
      if (!changed) break;
    }
    this.updating = false;
  }

  // Measures the shown chunks, then sets every chunk's top and the gaps' heights.
  layOut() {
    const count = this.chunks.length;
    for (const index of this.shown) this.measure(this.chunks[index]);
    if (this.tops.length < count + 1) {
      const grown = new Float64Array(Math.max(count + 1, this.tops.length * 2));
      grown.set(this.tops);
      this.tops = grown;
    }
    let top = 0;
    for (let index = 0; index < count; ++index) {
      this.tops[index] = top;
      const chunk = this.chunks[index];
      top += chunk.height >= 0 ? chunk.height : this.estimate(chunk);
    }
    this.tops[count] = top;
    let end = 0;
    for (const index of this.shown) {
      this.chunks[index].gap.style.height = `${this.tops[index] - end}px`;
      end = this.tops[index + 1];
    }
    this.endGap.style.height = `${top - end}px`;
  }

  show(chunk) {
    const index = chunk.first / CHUNK_LINES;
    let at = this.shown.findIndex((shown) => shown > index);
    if (at < 0) at = this.shown.length;
    const next = at < this.shown.length ? this.chunks[this.shown[at]].gap : this.endGap;
    chunk.gap = document.createElement("div");
    chunk.element = document.createElement("div");
    chunk.element.className = "log-chunk";
    this.chunkOfElement.set(chunk.element, chunk);
    chunk.element.innerHTML = chunk.linesHtml(0, chunk.count);
    this.area.insertBefore(chunk.gap, next);
    this.area.insertBefore(chunk.element, next);
    this.resizes.observe(chunk.element);
    this.shown.splice(at, 0, index);
    chunk.shown = true;
    chunk.height = -1;
  }

  hide(chunk) {
    this.measure(chunk);
    this.resizes.unobserve(chunk.element);
    chunk.gap.remove();
    chunk.element.remove();
    chunk.gap = null;
    chunk.element = null;
    this.shown.splice(this.shown.indexOf(chunk.first / CHUNK_LINES), 1);
    chunk.shown = false;
  }

  measure(chunk) {
    if (!chunk.shown || chunk.height >= 0) return;
    chunk.height = chunk.element.offsetHeight;
    this.measuredHeight += chunk.height;
    this.measuredLines += chunk.count;
  }

  estimate(chunk) {
    const perLine = this.measuredLines > 0 ? this.measuredHeight / this.measuredLines : this.firstLineHeight;
    return Math.round(chunk.count * perLine);
  }

  // A new width wraps lines anew: the heights measured before no longer hold.
  onResize() {
    if (this.area.clientWidth === this.width) return;
    this.width = this.area.clientWidth;
    this.measuredHeight = 0;
    this.measuredLines = 0;
    for (const chunk of this.chunks) chunk.height = -1;
    this.update(false);
  }

  // Index of the chunk that covers the vertical position `y` of the area's content.
  chunkAt(y) {
    let low = 0;
    let high = this.chunks.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.tops[middle] > y) high = middle - 1;
      else low = middle;
    }
    return low;
  }

  // Index of the chunk that holds line `line` (or the last chunk).
  chunkOf(line) {
    return Math.min(Math.floor(line / CHUNK_LINES), Math.max(this.chunks.length - 1, 0));
  }

  chunkOfNode(node) {
    const element = node instanceof Element ? node : node?.parentElement;
    const chunkElement = element?.closest(".log-chunk");
    if (!chunkElement || chunkElement.parentElement !== this.area) return null;
    return this.chunkOfElement.get(chunkElement) ?? null;
  }

  onSelectionChange() {
    const selection = document.getSelection();
    const ends = new Set();
    // A collapsed selection too: it is where a selection made by a script or shift-click starts.
    if (selection !== null && selection.rangeCount > 0) {
      for (const node of [selection.anchorNode, selection.focusNode]) {
        const chunk = this.chunkOfNode(node);
        if (chunk !== null) ends.add(chunk);
      }
    }
    const released = [...this.pinned].some((chunk) => !ends.has(chunk));
    this.pinned = ends;
    if (released) this.update(false);
  }

  // A boundary point of a range as [line, character offset in that line's text].
  position(node, offset) {
    const area = this.area;
    if (node === area || !area.contains(node)) {
      if (node === area) {
        const child = area.childNodes[offset];
        return child ? this.gapPosition(child) : [this.lineCount, 0];
      }
      const before = area.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING;
      return before ? [0, 0] : [this.lineCount, 0];
    }
    const chunk = this.chunkOfNode(node);
    if (chunk === null) return this.gapPosition(node);
    if (node === chunk.element) return [chunk.first + Math.min(offset, chunk.count), 0];
    let lineElement = node instanceof Element ? node : node.parentElement;
    while (lineElement.parentElement !== chunk.element) lineElement = lineElement.parentElement;
    const line = Array.prototype.indexOf.call(chunk.element.children, lineElement);
    const before = document.createRange();
    before.setStart(lineElement, 0);
    before.setEnd(node, offset);
    return [chunk.first + line, before.toString().length];
  }

  // A point at a gap (an element without children, before the chunk it precedes): where the gap
  // starts, just after the shown chunk before it.
  gapPosition(node) {
    let element = node instanceof Element ? node : node.parentElement;
    while (element !== null && element.parentElement !== this.area) element = element.parentElement;
    const chunk = element ? this.chunkOfElement.get(element) : undefined;
    if (chunk) return [chunk.first, 0];
    for (let before = element?.previousElementSibling; before; before = before.previousElementSibling) {
      const shown = this.chunkOfElement.get(before);
      if (shown) return [shown.first + shown.count, 0];
    }
    return [0, 0];
  }

  // The text of lines [from, to], the first from character `fromOffset`, the last up to `toOffset`
  // (Infinity: the whole line).
  text(from, fromOffset, to, toOffset) {
    const parts = [];
    const scratch = document.createElement("template");
    for (let index = this.chunkOf(from); index < this.chunks.length; ++index) {
      const chunk = this.chunks[index];
      if (chunk.first > to) break;
      const start = Math.max(from, chunk.first) - chunk.first;
      const end = Math.min(to + 1, chunk.first + chunk.count) - chunk.first;
      scratch.innerHTML = chunk.linesHtml(start, end);
      for (const element of scratch.content.children) parts.push(element.textContent);
    }
    if (parts.length === 0) return "";
    parts[parts.length - 1] = parts[parts.length - 1].slice(0, toOffset);
    parts[0] = parts[0].slice(fromOffset);
    return parts.join("");
  }

  selectedText() {
    const selection = document.getSelection();
    if (selection === null || selection.rangeCount === 0 || selection.isCollapsed) return "";
    const range = selection.getRangeAt(0);
    if (!range.intersectsNode(this.area)) return "";
    const [from, fromOffset] = this.position(range.startContainer, range.startOffset);
    const [to, toOffset] = this.position(range.endContainer, range.endOffset);
    if (from >= this.lineCount) return "";
    return to >= this.lineCount
      ? this.text(from, fromOffset, this.lineCount - 1, Infinity)
      : this.text(from, fromOffset, to, toOffset);
  }

  // The copy of a selection in the log is its lines' text as written, shown or not.
  onCopy(event) {
    const text = this.selectedText();
    if (text === "" || event.clipboardData === null) return;
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
  }
}
