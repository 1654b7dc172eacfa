/*
 * Holds the lineage page's style sheet and script as raw string literals, which the page writer
 * copies as they are into its style and script tags. The sheet styles the classes the writer puts
 * on nodes and edges, such as rejected, marked, retracted, stopped and c-lineage. Each edge
 * class's marker-end names one of the m-* markers drawn in the SVG defs, so those ids must stay in
 * step. The sheet also styles the selected, hl, data-match, searching, far and panning states that
 * the script toggles. The script parses the JSON data and indexes edges by node. It then trims
 * overlong labels by measured width and drives zoom, pan, search and the details panel through one
 * shared view transform on the viewport group.
 */
#include "cli/lineage/page_assets.h"

namespace quillmar::cli::lineage {

// Kind fills are written by page_html.cc from its kind table, beside this sheet.
const std::string_view kPageStyle = R"css(
:root { --ink: #202124; --muted: #5f6368; --line: #dadce0; --red: #c62828; --blue: #1a73e8; --stop: #6a1b9a;
        --mono: ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { display: flex; flex-direction: column; font: 13px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
       color: var(--ink); background: #fff; }
header { padding: 10px 16px 8px; border-bottom: 1px solid var(--line); }
h1 { font-size: 17px; margin: 0 0 6px; font-weight: 600; overflow-wrap: anywhere; }
.report { display: flex; flex-wrap: wrap; gap: 3px 22px; margin: 0; }
.report > div { display: flex; gap: 6px; align-items: baseline; min-width: 0; }
.report dt { color: var(--muted); }
.report dd { margin: 0; overflow-wrap: anywhere; }
.hash { font-family: var(--mono); font-size: 12px; }
.status { font-weight: 700; padding: 0 8px; border-radius: 9px; color: #fff; background: var(--muted); }
.status-clean .status { background: #2e7d32; }
.status-tainted .status { background: #c77800; }
.status-invalid .status { background: var(--red); }
.why { color: var(--red); font-weight: 600; }
.profiles { margin: 4px 0 0; padding: 0; list-style: none; color: var(--muted); font-size: 12px; }
.tools { display: flex; align-items: center; gap: 8px 10px; padding: 6px 16px; border-bottom: 1px solid var(--line); flex-wrap: wrap; }
.tools input[type=search] { width: 340px; max-width: 60vw; padding: 4px 8px; font: inherit; border: 1px solid #bdc1c6; border-radius: 6px; }
.tools button { font: inherit; padding: 2px 10px; border: 1px solid #bdc1c6; border-radius: 6px; background: #f8f9fa; cursor: pointer; }
#search-count { color: var(--muted); min-width: 7em; }
.legend { display: flex; flex-wrap: wrap; gap: 3px 12px; list-style: none; margin: 0; padding: 0; font-size: 12px; color: var(--muted); }
.legend li { display: flex; align-items: center; gap: 5px; }
.swatch { display: inline-block; width: 16px; height: 11px; border: 1px solid #5f6368; border-radius: 3px; }
.swatch.marked { border: 2px solid var(--red); }
.swatch.retracted { border: 2px dashed var(--red); }
.swatch.rejected { border: 1px dotted #80868b; background: #f1f3f4; }
.swatch.stopped { border: 3px solid var(--stop); }
.line { display: inline-block; width: 22px; height: 0; border-top: 2px solid #9aa0a6; }
main { flex: 1; display: flex; min-height: 0; }
.runs { margin-top: 6px; }
.runs[open] { max-height: 45vh; overflow: auto; }
.runs > summary { cursor: pointer; color: var(--muted); }
.runs h2 { font-size: 13px; margin: 8px 0 4px; font-weight: 600; overflow-wrap: anywhere; }
.runs table { border-collapse: collapse; font-size: 12px; }
.runs th, .runs td { border-bottom: 1px solid var(--line); padding: 2px 8px; text-align: left; white-space: nowrap; }
.runs tr.rejected td { color: var(--red); }
#graph { flex: 1; min-width: 0; height: 100%; display: block; background: #fafafa; cursor: grab; touch-action: none; user-select: none; }
#graph.panning { cursor: grabbing; }
#details { width: 460px; max-width: 48%; overflow: auto; border-left: 1px solid var(--line); padding: 10px 16px 24px; background: #fff; }
#details[hidden] { display: none; }
#details h2 { font-size: 16px; margin: 4px 0 8px; display: flex; justify-content: space-between; gap: 8px; }
#details h3 { font-size: 13px; margin: 14px 0 4px; }
#details .close { font: inherit; border: none; background: none; cursor: pointer; font-size: 18px; line-height: 1; color: var(--muted); }
#details dl { display: grid; grid-template-columns: max-content 1fr; gap: 3px 12px; margin: 0; }
#details dt { color: var(--muted); }
#details dd { margin: 0; overflow-wrap: anywhere; }
#details .id { font-family: var(--mono); font-size: 12px; user-select: all; }
#details ul { margin: 0; padding-left: 18px; }
#details li { overflow-wrap: anywhere; }
#details a { color: var(--blue); cursor: pointer; text-decoration: underline; }
#details .bad { color: var(--red); font-weight: 600; }
#details .stop { color: var(--stop); font-weight: 600; }
#details pre.payload { white-space: pre-wrap; overflow-wrap: anywhere; font: 12px/1.45 var(--mono); background: #f6f8fa;
                       padding: 8px 10px; border-radius: 6px; margin: 0; }
svg text { font-size: 12px; fill: var(--ink); }
.node { cursor: pointer; }
.node rect { stroke: #5f6368; stroke-width: 1.2; }
.node .title { font-weight: 600; }
.node .state { fill: var(--muted); font-size: 11px; }
.node.rejected rect { fill-opacity: 0.4; stroke: #80868b; stroke-dasharray: 2 3; }
.node.rejected .state, .node.marked .state { fill: var(--red); font-weight: 600; }
.node.marked rect { stroke: var(--red); stroke-width: 2.5; }
.node.retracted rect { stroke-dasharray: 6 4; }
.node.stopped rect { stroke: var(--stop); stroke-width: 4; }
.node.stopped .state { fill: var(--stop); font-weight: 600; }
.node[data-match=true] rect { stroke: #e37400; stroke-width: 4; stroke-dasharray: none; }
.node.selected rect { stroke: var(--blue); stroke-width: 4; stroke-dasharray: none; }
#graph.searching .node:not([data-match=true]) { opacity: 0.18; }
#graph.searching .edge { opacity: 0.12; }
#graph.far text { visibility: hidden; }
/* Arrow heads are too small to see when far: not drawn. */
#graph.far .edge { marker-end: none; }
.edge { fill: none; stroke: #9aa0a6; stroke-width: 1.3; marker-end: url(#m-other); }
.edge.c-lineage { stroke: #5c7cba; marker-end: url(#m-lineage); }
.edge.c-chose { stroke: #2e7d32; stroke-width: 2; marker-end: url(#m-chose); }
.edge.c-considered { stroke-dasharray: 4 3; }
.edge.c-evidence { stroke: #c79100; marker-end: url(#m-evidence); }
.edge.c-retracts { stroke: var(--red); stroke-dasharray: 6 4; marker-end: url(#m-retracts); }
.edge.c-replaces { stroke: #8e24aa; marker-end: url(#m-replaces); }
.edge.hl { stroke: var(--blue); stroke-width: 3; opacity: 1; marker-end: url(#m-hl); }
#graph.searching .edge.hl { opacity: 1; }
.line.c-lineage { border-color: #5c7cba; } .line.c-chose { border-color: #2e7d32; } .line.c-considered { border-top-style: dashed; }
.line.c-evidence { border-color: #c79100; } .line.c-retracts { border-color: var(--red); border-top-style: dashed; }
.line.c-replaces { border-color: #8e24aa; }
noscript p { margin: 6px 16px; color: var(--red); }
)css";

// The script pairs nodeEls[i] with data.nodes[i], and edge data-from and data-to values with node
// indexes, so the SVG must list its nodes in data order. zoomAt keeps the point under the cursor
// fixed: with x 0, cursor 100 and factor 2, x becomes −100. zoomAt also holds the scale between
// min(fitScale/2, 0.5) and 4. A drag starts once |dx|+|dy| reaches 4, and a press that never moves
// selects its node. Resizing refits only until the view has been zoomed, panned or centred. indent
// returns the text unchanged when it is not JSON or already holds white space outside strings.
const std::string_view kPageScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('page-data').textContent);
  var svg = document.getElementById('graph');
  var viewport = document.getElementById('viewport');
  var details = document.getElementById('details');
  var search = document.querySelector('input[type=search]');
  var countEl = document.getElementById('search-count');
  var nodeEls = Array.prototype.slice.call(viewport.querySelectorAll('.node'));
  var edgeEls = Array.prototype.slice.call(viewport.querySelectorAll('.edge'));
  var nodes = data.nodes;
  var boxW = data.box[0], boxH = data.box[1];
  // Below this scale text is too small to read: it is hidden, which also keeps the overview quick.
  var FAR = 0.5, MAX_SCALE = 4;

  // ---- edges by node, for the details panel and highlighting ----
  var into = nodes.map(function () { return []; });
  var outOf = nodes.map(function () { return []; });
  edgeEls.forEach(function (el, k) {
    var from = +el.getAttribute('data-from'), to = +el.getAttribute('data-to');
    var e = { k: k, from: from, to: to, label: el.getAttribute('data-label') };
    into[to].push(e);
    outOf[from].push(e);
  });
  var indexOf = {};
  nodes.forEach(function (n, i) { indexOf[n.id] = i; });

  // ---- labels kept inside their boxes ----
  // The page cuts long texts before drawing; a text of wide letters may still overrun: cut it
  // where it fits, by the width the browser measures.
  (function fitLabels() {
    var room = boxW - 20;
    var texts = viewport.querySelectorAll('.node text');
    var long = [];
    for (var t = 0; t < texts.length; t++) {
      if (texts[t].getComputedTextLength() > room) long.push(texts[t]);
    }
    long.forEach(function (el) {
      var s = el.textContent;
      var ellipsis = '\u2026';
      var lo = 0, hi = s.length;
      while (lo < hi) {
        var mid = Math.ceil((lo + hi) / 2);
        var w = el.getSubStringLength(0, mid);
        if (w + 12 <= room) lo = mid; else hi = mid - 1;
      }
      var cut = lo;
      var code = s.charCodeAt(cut - 1);
      if (cut > 0 && code >= 0xd800 && code <= 0xdbff) cut--;
      el.textContent = s.slice(0, cut).replace(/[\s\u2026]+$/, '') + ellipsis;
    });
  })();

  // ---- zoom and pan ----
  var view = { s: 1, x: 0, y: 0 };
  var touched = false;
  var frame = 0;
  function draw() {
    frame = 0;
    viewport.setAttribute('transform', 'translate(' + view.x + ' ' + view.y + ') scale(' + view.s + ')');
    svg.classList.toggle('far', view.s < FAR);
  }
  function redraw() { if (!frame) frame = requestAnimationFrame(draw); }
  function area() { var r = svg.getBoundingClientRect(); return { w: r.width, h: r.height, left: r.left, top: r.top }; }
  function fitScale() {
    var a = area();
    return Math.min(a.w / data.width, a.h / data.height);
  }
  function fit() {
    var a = area();
    var s = fitScale();
    view = { s: s, x: (a.w - data.width * s) / 2, y: (a.h - data.height * s) / 2 };
    draw();
  }
  function zoomAt(px, py, factor) {
    var lowest = Math.min(fitScale() / 2, 0.5);
    var s = Math.max(lowest, Math.min(MAX_SCALE, view.s * factor));
    var k = s / view.s;
    view.x = px - (px - view.x) * k;
    view.y = py - (py - view.y) * k;
    view.s = s;
    touched = true;
    redraw();
  }
  function centreOn(i, scale) {
    var a = area();
    var at = nodes[i].at;
    if (scale) view.s = scale;
    view.x = a.w / 2 - (at[0] + boxW / 2) * view.s;
    view.y = a.h / 2 - (at[1] + boxH / 2) * view.s;
    touched = true;
    draw();
  }
  svg.addEventListener('wheel', function (e) {
    e.preventDefault();
    var a = area();
    var unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 800 : 1;
    zoomAt(e.clientX - a.left, e.clientY - a.top, Math.exp(-e.deltaY * unit * 0.0015));
  }, { passive: false });

  var press = null;
  svg.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    var node = e.target.closest ? e.target.closest('.node') : null;
    press = { id: e.pointerId, x: e.clientX, y: e.clientY, vx: view.x, vy: view.y, moved: false, node: node };
  });
  svg.addEventListener('pointermove', function (e) {
    if (!press || e.pointerId !== press.id) return;
    var dx = e.clientX - press.x, dy = e.clientY - press.y;
    if (!press.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
    if (!press.moved) {
      press.moved = true;
      svg.classList.add('panning');
      try { svg.setPointerCapture(e.pointerId); } catch (err) { /* the pointer is gone */ }
    }
    view.x = press.vx + dx;
    view.y = press.vy + dy;
    touched = true;
    redraw();
  });
  function release(e) {
    if (!press || e.pointerId !== press.id) return;
    var p = press;
    press = null;
    svg.classList.remove('panning');
    if (!p.moved && e.type === 'pointerup' && p.node) select(nodeEls.indexOf(p.node), false);
  }
  svg.addEventListener('pointerup', release);
  svg.addEventListener('pointercancel', release);
  window.addEventListener('resize', function () { if (!touched) fit(); });
  document.getElementById('fit').addEventListener('click', function () { touched = false; fit(); });
  document.getElementById('zoom-in').addEventListener('click', function () { var a = area(); zoomAt(a.w / 2, a.h / 2, 1.5); });
  document.getElementById('zoom-out').addEventListener('click', function () { var a = area(); zoomAt(a.w / 2, a.h / 2, 1 / 1.5); });

  // ---- search ----
  var haystacks = null;
  var matches = [];
  var nextMatch = 0;
  function haystack(i) {
    if (!haystacks) haystacks = [];
    if (haystacks[i] === undefined) {
      var n = nodes[i];
      haystacks[i] = [n.kind, n.author, n.role, n.says, n.decision, n.marks, n.evidence, n.schema, n.payload].join('\n').toLowerCase();
    }
    return haystacks[i];
  }
  function runSearch() {
    var q = search.value.trim().toLowerCase();
    matches = [];
    nextMatch = 0;
    if (!q) {
      nodeEls.forEach(function (el) { el.removeAttribute('data-match'); });
      svg.classList.remove('searching');
      countEl.textContent = '';
      return;
    }
    var hex = /^[0-9a-f]+$/.test(q);
    for (var i = 0; i < nodes.length; i++) {
      var hit = (hex && nodes[i].id.lastIndexOf(q, 0) === 0) || haystack(i).indexOf(q) >= 0;
      nodeEls[i].setAttribute('data-match', hit ? 'true' : 'false');
      if (hit) matches.push(i);
    }
    svg.classList.add('searching');
    countEl.textContent = matches.length + (matches.length === 1 ? ' match' : ' matches');
  }
  search.addEventListener('input', runSearch);
  search.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' || matches.length === 0) return;
    e.preventDefault();
    select(matches[nextMatch % matches.length], true);
    nextMatch++;
  });

  // ---- details ----
  var selected = -1;
  function el(tag, cls, text) {
    var x = document.createElement(tag);
    if (cls) x.className = cls;
    if (text !== undefined) x.textContent = text;
    return x;
  }
  function linkTo(i, text) {
    var a = el('a', '', text);
    a.setAttribute('role', 'button');
    a.tabIndex = 0;
    a.addEventListener('click', function () { select(i, true); });
    a.addEventListener('keydown', function (e) { if (e.key === 'Enter') select(i, true); });
    return a;
  }
  function nameOf(i) { return nodes[i].kind + ' ' + nodes[i].id.slice(0, 8); }
  // JSON text laid out one member per line; nothing but white space is added, so every character
  // of the payload is shown as it is.
  var NUMBERS = /\[[-+0-9.eE,]*\]/y;
  function indent(text) {
    try { JSON.parse(text); } catch (err) { return text; }
    var out = '', depth = 0, inString = false;
    function line() { out += '\n' + '  '.repeat(depth); }
    for (var i = 0; i < text.length; i++) {
      var c = text[i];
      if (inString) {
        out += c;
        if (c === '\\') { out += text[++i]; } else if (c === '"') { inString = false; }
        continue;
      }
      if (c === '"') { inString = true; out += c; }
      else if (c === '{' || c === '[') {
        var close = c === '{' ? '}' : ']';
        var numbers = null;
        if (c === '[') { NUMBERS.lastIndex = i; numbers = NUMBERS.exec(text); }
        if (text[i + 1] === close) { out += c + close; i++; }
        // An array of numbers (a digest, a byte string) on one line, a space after each comma.
        else if (numbers) { out += numbers[0].split(',').join(', '); i += numbers[0].length - 1; }
        else { out += c; depth++; line(); }
      } else if (c === '}' || c === ']') { depth--; line(); out += c; }
      else if (c === ',') { out += c; line(); }
      else if (c === ':') { out += ': '; }
      else if (c === ' ' || c === '\n' || c === '\t' || c === '\r') { return text; }  // laid out already: shown as written
      else { out += c; }
    }
    return out;
  }
  function field(dl, name, value, cls) {
    dl.appendChild(el('dt', '', name));
    var dd = el('dd', cls || '');
    if (typeof value === 'string') dd.textContent = value; else dd.appendChild(value);
    dl.appendChild(dd);
    return dd;
  }
  function select(i, centre) {
    if (i < 0 || i >= nodes.length) return;
    if (selected >= 0) {
      nodeEls[selected].classList.remove('selected');
      into[selected].concat(outOf[selected]).forEach(function (e) { edgeEls[e.k].classList.remove('hl'); });
    }
    selected = i;
    nodeEls[i].classList.add('selected');
    into[i].concat(outOf[i]).forEach(function (e) { edgeEls[e.k].classList.add('hl'); });
    showDetails(i);
    if (centre) centreOn(i, Math.max(view.s, 1));
  }
  function showDetails(i) {
    var n = nodes[i];
    details.hidden = false;
    while (details.firstChild) details.removeChild(details.firstChild);
    var h = el('h2');
    h.appendChild(el('span', '', n.kind + ' ' + n.id.slice(0, 12)));
    var close = el('button', 'close', '\u00d7');
    close.setAttribute('aria-label', 'close the details');
    close.addEventListener('click', function () {
      details.hidden = true;
      nodeEls[i].classList.remove('selected');
      into[i].concat(outOf[i]).forEach(function (e) { edgeEls[e.k].classList.remove('hl'); });
      selected = -1;
    });
    h.appendChild(close);
    details.appendChild(h);
    var dl = el('dl');
    field(dl, 'id', n.id, 'id');
    field(dl, 'kind', n.kind);
    field(dl, 'author', n.author + ' (' + n.role + ')');
    field(dl, 'time', String(n.time) + (n.verdict_time ? ', its verdict at ' + n.verdict_time : ''));
    // Only a log that verifies has its verdicts re-derived; otherwise they are what the log says.
    field(dl, 'verdict', n.decision + (data.vouched ? '' : ' (as the log records it: the log does not verify)'),
          n.decision === 'accepted' ? '' : 'bad');
    if (n.marks) field(dl, 'marks', n.marks, 'bad');
    if (n.stopped) field(dl, 'replay', n.stopped, 'stop');
    field(dl, 'evidence', n.evidence);
    field(dl, 'schema', n.schema);
    field(dl, 'signature', n.signature + (n.key ? ', key ' + n.key : ''), n.signature === 'verified' || n.signature === 'unsigned' ? '' : 'bad');
    if (n.says) field(dl, 'says', n.says);
    details.appendChild(dl);

    function list(title, items) {
      if (!items.length) return;
      details.appendChild(el('h3', '', title));
      var ul = el('ul');
      items.forEach(function (li) { ul.appendChild(li); });
      details.appendChild(ul);
    }
    list('Rests on', into[i].map(function (e) {
      var li = el('li', '', e.label + ' ');
      li.appendChild(linkTo(e.from, nameOf(e.from)));
      return li;
    }));
    list('Named by', outOf[i].map(function (e) {
      var li = el('li');
      li.appendChild(linkTo(e.to, nameOf(e.to)));
      li.appendChild(document.createTextNode(' ' + e.label));
      return li;
    }));
    list('Refs', n.refs.map(function (r) {
      var li = el('li', '', r[0] + ' ');
      var j = indexOf[r[1]];
      if (j !== undefined) li.appendChild(linkTo(j, r[1])); else li.appendChild(el('span', 'id', r[1] + ' (not drawn)'));
      return li;
    }));
    details.appendChild(el('h3', '', 'Payload (' + n.bytes + ' bytes)'));
    if (n.note) details.appendChild(el('p', 'bad', n.note));
    details.appendChild(el('pre', 'payload', indent(n.payload)));
  }

  fit();
})();
)js";

}  // namespace quillmar::cli::lineage
