// The page side of the shell's event channel: a registry of listeners, the dispatch entry point
// that the native side calls, the ready message, window requests, and the context-menu rule.

const CHANNEL = "tavrin";
const listeners = new Map();

function nativeChannel() {
  return window.webkit?.messageHandlers?.[CHANNEL] ?? null;
}

function post(message) {
  const channel = nativeChannel();
  if (channel) channel.postMessage(message);
}

export function on(name, listener) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(listener);
}

function dispatch(event) {
  const registered = listeners.get(event.name);
  if (!registered || registered.length === 0) return;
  const value = { name: event.name, data: event.data };
  if ("sender" in event) value.sender = event.sender;
  for (const listener of [...registered]) {
    try {
      listener(value);
    } catch (error) {
      console.error(`listener for "${event.name}" failed:`, error);
    }
  }
}

// The native side's entry point: a JSON array of events, dispatched in order.
function dispatchAll(eventsJson) {
  for (const event of JSON.parse(eventsJson)) dispatch(event);
}

export const windowShow = () => post("show");
export const windowSetAlwaysOnTop = (on) => post(on ? "top:1" : "top:0");

function isEditable(target) {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea, [contenteditable]");
  if (!field) return false;
  if (field.hasAttribute("contenteditable")) return field.isContentEditable;
  return !field.disabled && !field.readOnly;
}

// The standard menu only over selected text or in an editable field.
function onContextMenu(event) {
  const selection = window.getSelection();
  const selected = selection !== null && !selection.isCollapsed && selection.toString().length > 0;
  if (!selected && !isEditable(event.target)) event.preventDefault();
}

// `firstWork`: what the page does before it takes events (they come after it), e.g. loading what the
// native side held for it.
export function startRuntime(firstWork = Promise.resolve()) {
  window.__tavrin = { dispatch, dispatchAll };
  window.addEventListener("contextmenu", onContextMenu);
  if (!nativeChannel()) {
    console.warn("no native message channel: this page shows events only inside the Tavrin Local Agent");
    return;
  }
  firstWork.catch((error) => console.error("the page's first work failed:", error)).finally(() => post("ready"));
}
