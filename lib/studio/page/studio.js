// The studio's page: the floor painted layer by layer, the table it makes,
// the estimate kept up to date, and the search streamed from the server.
// Everything is computed by the server, through the same library as the
// command-line programs; the page only draws and asks.

const LAYERS = [-60, -61, -62, -63];
const MOST_SIDE = 64;
const ESTIMATE_DELAY_MS = 300;
const STORE_KEY = "seedsift-studio";
// Seeds listed on the page; the download holds every one.
const MOST_LISTED = 1000;

const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get("token") || "";

// The table: "x y z" -> 1 (bedrock) or 0 (not bedrock); unknown is absent.
const cells = new Map();
const undoStack = []; // batches of [key, before] to put back
let area = { x: 0, z: 0, width: 16, height: 16 };
let cursor = { layer: 0, col: 0, row: 0 };
let likeliest = new Set(); // keys of the blocks the misread check names
let errorCell = null;      // { key, message } of a reader error at a cell

const key = (x, y, z) => `${x} ${y} ${z}`;

// --- the server -----------------------------------------------------------

function say(text, gone = false) {
  $("server").textContent = text;
  $("server").classList.toggle("gone", gone);
}

async function api(path, body, signal) {
  let response;
  try {
    response = await fetch(path, {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Seedsift-Token": token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
  } catch (error) {
    if (error.name !== "AbortError") {
      say("The server is not answering: start seedsift-studio again and reload; this page keeps its table.", true);
    }
    throw error;
  }
  say("connected");
  return response;
}

// --- the table ------------------------------------------------------------

// The table as a known-block file, one block a line.
function tableText() {
  const lines = [...cells].map(([k, v]) => `${k} ${v}`);
  return lines.length ? lines.join("\n") + "\n" : "";
}

function store() {
  localStorage.setItem(STORE_KEY, JSON.stringify({ cells: [...cells], area }));
}

function restore() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORE_KEY) || "null");
    if (saved) {
      saved.cells.forEach(([k, v]) => cells.set(k, v));
      area = saved.area;
    }
  } catch { /* a store of another version is left unread */ }
}

// Sets each [key, value] (value null: unknown) as one step to undo.
function paint(changes) {
  const batch = [];
  for (const [k, value] of changes) {
    const before = cells.has(k) ? cells.get(k) : null;
    if (before === value) continue;
    batch.push([k, before]);
    if (value === null) cells.delete(k); else cells.set(k, value);
  }
  if (batch.length) {
    undoStack.push(batch);
    changed();
  }
}

function undo() {
  const batch = undoStack.pop();
  if (!batch) return;
  for (const [k, before] of batch.reverse()) {
    if (before === null) cells.delete(k); else cells.set(k, before);
  }
  changed();
}

function changed() {
  errorCell = null;
  store();
  draw();
  $("blocks-count").textContent = `${cells.size} blocks`;
  scheduleEstimate();
}

// --- the maps -------------------------------------------------------------

const MARGIN_TOP = 18;
const MARGIN_LEFT = 36;

function cellSize() {
  const side = Math.max(area.width, area.height);
  return Math.max(5, Math.min(20, Math.floor(320 / side)));
}

function buildLayers() {
  const box = $("layers");
  box.textContent = "";
  LAYERS.forEach((y, i) => {
    const div = document.createElement("div");
    div.className = "layer";
    div.innerHTML = `<h3>y = ${y}</h3><canvas data-layer="${i}"></canvas>`;
    box.append(div);
    const canvas = div.querySelector("canvas");
    canvas.addEventListener("pointerdown", (e) => startStroke(e, i));
    canvas.addEventListener("pointermove", (e) => continueStroke(e, i));
  });
  draw();
}

function drawLayer(canvas, y) {
  const size = cellSize();
  canvas.width = MARGIN_LEFT + area.width * size + 1;
  canvas.height = MARGIN_TOP + area.height * size + 1;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fafafa";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.font = "10px monospace";
  g.fillStyle = "#444";
  const every = size >= 14 ? 2 : size >= 8 ? 4 : 8;
  for (let c = 0; c < area.width; c += every) {
    g.fillText(String(area.x + c), MARGIN_LEFT + c * size, 12);
  }
  for (let r = 0; r < area.height; r += every) {
    g.fillText(String(area.z + r), 0, MARGIN_TOP + r * size + Math.min(size, 10));
  }
  for (let r = 0; r < area.height; ++r) {
    for (let c = 0; c < area.width; ++c) {
      const value = cells.get(key(area.x + c, y, area.z + r));
      g.fillStyle = value === 1 ? "#2b2b2b" : value === 0 ? "#e9dcb5" : "#ffffff";
      g.fillRect(MARGIN_LEFT + c * size, MARGIN_TOP + r * size, size, size);
    }
  }
  g.strokeStyle = "#d0d0d0";
  g.lineWidth = 1;
  g.beginPath();
  for (let c = 0; c <= area.width; ++c) {
    g.moveTo(MARGIN_LEFT + c * size + 0.5, MARGIN_TOP);
    g.lineTo(MARGIN_LEFT + c * size + 0.5, MARGIN_TOP + area.height * size);
  }
  for (let r = 0; r <= area.height; ++r) {
    g.moveTo(MARGIN_LEFT, MARGIN_TOP + r * size + 0.5);
    g.lineTo(MARGIN_LEFT + area.width * size, MARGIN_TOP + r * size + 0.5);
  }
  g.stroke();
  const frame = (c, r, colour) => {
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.strokeRect(MARGIN_LEFT + c * size + 1, MARGIN_TOP + r * size + 1, size - 2, size - 2);
  };
  for (const k of likeliest) {
    const [x, ky, z] = k.split(" ").map(Number);
    if (ky === y) frame(x - area.x, z - area.z, "#f08000");
  }
  if (LAYERS[cursor.layer] === y) frame(cursor.col, cursor.row, "#2a6fe0");
}

function draw() {
  const size = cellSize();
  document.querySelectorAll("#layers canvas").forEach((canvas) => {
    const y = LAYERS[Number(canvas.dataset.layer)];
    drawLayer(canvas, y);
    const holder = canvas.parentElement;
    holder.querySelectorAll(".mark").forEach((m) => m.remove());
    if (errorCell) {
      const [x, ey, z] = errorCell.key.split(" ").map(Number);
      if (ey === y) {
        const mark = document.createElement("div");
        mark.className = "mark error";
        mark.dataset.block = errorCell.key;
        mark.title = errorCell.message;
        mark.style.left = `${canvas.offsetLeft + MARGIN_LEFT + (x - area.x) * size}px`;
        mark.style.top = `${canvas.offsetTop + MARGIN_TOP + (z - area.z) * size}px`;
        mark.style.width = mark.style.height = `${size + 1}px`;
        holder.append(mark);
      }
    }
  });
  const x = area.x + cursor.col;
  const z = area.z + cursor.row;
  const y = LAYERS[cursor.layer];
  const value = cells.get(key(x, y, z));
  $("cursor").textContent = `cursor: ${x} ${y} ${z}, ${value === 1 ? "bedrock" : value === 0 ? "not bedrock" : "unknown"}`;
}

function tool() {
  const value = document.querySelector("input[name=tool]:checked").value;
  return value === "unknown" ? null : Number(value);
}

let stroke = null; // the keys painted by the drag in progress

function cellAt(event) {
  const size = cellSize();
  const rect = event.target.getBoundingClientRect();
  const c = Math.floor((event.clientX - rect.left - MARGIN_LEFT) / size);
  const r = Math.floor((event.clientY - rect.top - MARGIN_TOP) / size);
  return c >= 0 && r >= 0 && c < area.width && r < area.height ? { c, r } : null;
}

function startStroke(event, layer) {
  const at = cellAt(event);
  if (!at) return;
  event.target.setPointerCapture(event.pointerId);
  stroke = { value: tool(), changes: new Map() };
  cursor = { layer, col: at.c, row: at.r };
  continueStroke(event, layer);
}

function continueStroke(event, layer) {
  if (!stroke || !(event.buttons & 1)) return;
  const at = cellAt(event);
  if (!at) return;
  const k = key(area.x + at.c, LAYERS[layer], area.z + at.r);
  if (stroke.changes.has(k)) return;
  stroke.changes.set(k, stroke.value);
  // Shown at once; the whole drag is one step to undo.
  paint([[k, stroke.value]]);
  if (stroke.changes.size > 1) {
    const last = undoStack.pop();
    undoStack[undoStack.length - 1].push(...last);
  }
}

window.addEventListener("pointerup", () => { stroke = null; });

function answer(value) {
  paint([[key(area.x + cursor.col, LAYERS[cursor.layer], area.z + cursor.row), value]]);
  move(1, 0);
}

function move(dc, dr) {
  cursor.col = Math.min(area.width - 1, Math.max(0, cursor.col + dc));
  cursor.row = Math.min(area.height - 1, Math.max(0, cursor.row + dr));
  draw();
}

function onKey(event) {
  if (event.target.closest("input, textarea, select")) return;
  if ((event.ctrlKey || event.metaKey) && event.key === "z") {
    undo();
  } else if (event.key.startsWith("Arrow")) {
    const [dc, dr] = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    move(dc, dr);
  } else if (event.key === "Home") {
    cursor = { layer: 0, col: 0, row: 0 };
    draw();
  } else if (event.key === "[" || event.key === "]") {
    cursor.layer = (cursor.layer + (event.key === "]" ? 1 : LAYERS.length - 1)) % LAYERS.length;
    draw();
  } else if (event.key === "b" || event.key === "#") {
    answer(1);
  } else if (event.key === "n" || event.key === ".") {
    answer(0);
  } else if (event.key === "u" || event.key === "?" || event.key === "Delete") {
    answer(null);
  } else if (event.key === "Enter") {
    cursor.col = 0;
    move(0, 1);
  } else {
    return;
  }
  event.preventDefault();
}

function readArea() {
  const number = (id, low, high) => Math.min(high, Math.max(low, Math.trunc(Number($(id).value)) || 0));
  area = {
    x: number("area-x", -30000000, 30000000),
    z: number("area-z", -30000000, 30000000),
    width: number("area-width", 1, MOST_SIDE),
    height: number("area-height", 1, MOST_SIDE),
  };
  cursor.col = Math.min(cursor.col, area.width - 1);
  cursor.row = Math.min(cursor.row, area.height - 1);
  showArea();
  store();
  draw();
}

function showArea() {
  $("area-x").value = area.x;
  $("area-z").value = area.z;
  $("area-width").value = area.width;
  $("area-height").value = area.height;
}

// The area that holds `blocks`, as much of it as 64 x 64 shows.
function areaAround(blocks) {
  const xs = blocks.map((b) => b[0]);
  const zs = blocks.map((b) => b[2]);
  const x = Math.min(...xs);
  const z = Math.min(...zs);
  return {
    x, z,
    width: Math.min(MOST_SIDE, Math.max(...xs) - x + 1),
    height: Math.min(MOST_SIDE, Math.max(...zs) - z + 1),
  };
}

// --- pasting --------------------------------------------------------------

// Where the reader's message "table:LINE[:COLUMN]: ..." points in `text`:
// the line, and the block of a grid's cell.
function errorPlace(message, text) {
  const match = /^table:(\d+)(?::(\d+))?:/.exec(message);
  if (!match) return null;
  const line = Number(match[1]);
  const column = match[2] ? Number(match[2]) : 0;
  const lines = text.split(/\r\n|\r|\n/);
  let block = null;
  if (column) {
    for (let h = line - 2; h >= 0; --h) {
      const header = /^\s*layer\s/.exec(lines[h]);
      if (!header) continue;
      const at = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(lines[h])[1]);
      const indent = /^\s*/.exec(lines[line - 1])[0].length;
      block = key(at("x") + column - 1 - indent, at("y"), at("z") + line - h - 2);
      break;
    }
  }
  return { line, block };
}

function selectLine(textarea, line) {
  const starts = [0];
  textarea.value.replace(/\r\n|\r|\n/g, (m, at) => { starts.push(at + m.length); return m; });
  const from = starts[line - 1] ?? 0;
  const to = (starts[line] ?? textarea.value.length + 1) - 1;
  textarea.focus();
  textarea.setSelectionRange(from, Math.max(from, to));
}

async function readPaste() {
  const text = $("paste").value;
  $("table-error").textContent = "";
  const response = await api("/api/table", { table: text });
  const body = await response.json();
  if (!response.ok) {
    $("table-error").textContent = body.error;
    const place = errorPlace(body.error, text);
    if (place) {
      selectLine($("paste"), place.line);
      if (place.block) {
        const [x, , z] = place.block.split(" ").map(Number);
        if (x < area.x || z < area.z || x >= area.x + area.width || z >= area.z + area.height) {
          area = { ...area, x, z };
          showArea();
        }
        errorCell = { key: place.block, message: body.error };
        draw();
      }
    }
    return;
  }
  paint(body.blocks.map(([x, y, z, e]) => [key(x, y, z), e]));
  area = areaAround(body.blocks);
  showArea();
  draw();
  $("table-error").textContent = body.warnings.join("\n");
}

function download(name, text) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  link.download = name;
  link.click();
  URL.revokeObjectURL(link.href);
}

// --- the search's bounds --------------------------------------------------

function searchBounds() {
  const space = $("space").value;
  const mismatches = Number($("mismatches").value) || 0;
  if (space === "typed") {
    const digits = Math.min(19, Math.max(1, Number($("digits").value) || 1));
    return { space: "range", first: "0", last: String(10n ** BigInt(digits) - 1n), mismatches };
  }
  if (space === "int32") return { space: "range", first: "-2147483648", last: "2147483647", mismatches };
  if (space === "lcg48") return { space: "lcg48", first: "0", last: "281474976710655", mismatches };
  return { space: "range", first: $("first").value.trim(), last: $("last").value.trim(), mismatches };
}

function showBounds() {
  const space = $("space").value;
  document.querySelectorAll(".custom").forEach((e) => { e.hidden = space !== "custom"; });
  $("digits-box").hidden = space !== "typed";
  const b = searchBounds();
  $("bounds").textContent = `${b.space === "lcg48" ? "lcg48 indices" : "seeds"} ${b.first} to ${b.last}`;
}

// --- the estimate ---------------------------------------------------------

let estimateTimer = null;
let estimateAbort = null;

function scheduleEstimate() {
  clearTimeout(estimateTimer);
  estimateAbort?.abort();
  $("estimate").classList.add("stale");
  estimateTimer = setTimeout(estimate, ESTIMATE_DELAY_MS);
}

function reportLine(report, name) {
  const line = report.split("\n").find((l) => l.startsWith(name + ":"));
  return line ? line.slice(name.length + 1).trim() : "–";
}

async function estimate() {
  if (cells.size === 0) {
    $("expected").textContent = $("time").textContent = "–";
    $("verdict").textContent = "paint or paste blocks first";
    return;
  }
  estimateAbort = new AbortController();
  let response;
  try {
    response = await api("/api/estimate", { table: tableText(), ...searchBounds() }, estimateAbort.signal);
  } catch {
    return;
  }
  const body = await response.json();
  if (response.status === 409) return; // a newer estimate is on its way
  $("estimate").classList.remove("stale");
  if (!response.ok) {
    $("verdict").textContent = body.error;
    return;
  }
  $("expected").textContent = reportLine(body.report, "expected matches");
  $("time").textContent = reportLine(body.report, "search time");
  $("verdict").textContent = reportLine(body.report, "verdict");
  $("report").textContent = body.report;
  likeliest = new Set(body.report.includes("probably misread")
    ? body.likeliest.map(([x, y, z]) => key(x, y, z)) : []);
  draw();
}

// --- the search -----------------------------------------------------------

let found = [];

function duration(seconds) {
  if (!isFinite(seconds)) return "–";
  if (seconds < 60) return `${seconds.toFixed(0)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m${String(Math.floor(seconds % 60)).padStart(2, "0")}s`;
  if (seconds < 86400 * 2) return `${Math.floor(seconds / 3600)}h${String(Math.floor(seconds % 3600 / 60)).padStart(2, "0")}m`;
  return `${(seconds / 86400).toFixed(1)} days`;
}

function showProgress(p) {
  const share = p.total ? p.done / p.total : 0;
  const rate = p.seconds > 0 ? p.done / p.seconds : 0;
  $("progress").value = share;
  $("progress-text").textContent =
    `${(100 * share).toFixed(1)}% of ${p.total.toExponential(3)} seeds, ` +
    `${rate.toExponential(3)} seeds/s, ${duration(rate ? (p.total - p.done) / rate : Infinity)} left, ${p.found} found`;
}

function onEvent(name, data) {
  if (name === "seeds") {
    for (const seed of data.seeds) {
      found.push(seed);
      if (found.length <= MOST_LISTED) {
        const item = document.createElement("li");
        item.textContent = seed;
        $("seeds").append(item);
      }
    }
    $("more-seeds").textContent = found.length > MOST_LISTED
      ? `and ${found.length - MOST_LISTED} more: download the list to see them all` : "";
  } else if (name === "progress") {
    showProgress(data);
  } else if (name === "end") {
    showProgress(data);
    $("progress-text").textContent +=
      data.end === "done" ? " — done" : data.end === "cancelled" ? " — cancelled" : ` — ${data.error}`;
  }
}

async function search() {
  found = [];
  $("seeds").textContent = "";
  $("more-seeds").textContent = "";
  $("progress").value = 0;
  $("progress-text").textContent = "starting";
  $("start").disabled = true;
  $("cancel").disabled = false;
  try {
    const response = await api("/api/search", { table: tableText(), ...searchBounds() });
    if (!response.ok) {
      $("progress-text").textContent = (await response.json()).error;
      return;
    }
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += value;
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const event = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const name = /^event: (.*)$/m.exec(event)?.[1];
        const data = /^data: (.*)$/m.exec(event)?.[1];
        if (name && data) onEvent(name, JSON.parse(data));
      }
    }
  } catch {
    $("progress-text").textContent += " — the connection to the server was lost";
  } finally {
    $("start").disabled = false;
    $("cancel").disabled = true;
  }
}

// --- start ----------------------------------------------------------------

restore();
showArea();
buildLayers();
showBounds();
$("blocks-count").textContent = `${cells.size} blocks`;
for (const id of ["area-x", "area-z", "area-width", "area-height"]) $(id).addEventListener("change", readArea);
for (const id of ["space", "digits", "first", "last", "mismatches"]) {
  for (const type of ["input", "change"]) {
    $(id).addEventListener(type, () => { showBounds(); scheduleEstimate(); });
  }
}
$("layers").addEventListener("keydown", onKey);
$("layers").addEventListener("pointerdown", () => $("layers").focus());
$("undo").addEventListener("click", undo);
$("clear").addEventListener("click", () => paint([...cells.keys()].map((k) => [k, null])));
$("read").addEventListener("click", readPaste);
$("download-table").addEventListener("click", () => download("known-blocks.txt", tableText()));
$("start").addEventListener("click", search);
$("cancel").addEventListener("click", () => api("/api/cancel", {}));
$("download-seeds").addEventListener("click", () => download("seeds.txt", found.map((s) => s + "\n").join("")));
api("/api/status").then(async (r) => {
  const s = await r.json();
  say(r.ok ? `connected: ${s.threads} threads${s.device ? ", device " + s.device : ""}` : s.error, !r.ok);
}).catch(() => {});
scheduleEstimate();
