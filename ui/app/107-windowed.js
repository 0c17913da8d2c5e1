// Long lists drawn for what can be seen: the rows near a scroller's view and
// a margin are in the document, the rest are stood in for by two spacers
// sized from the rows measured so far (per kind of row until a row of that
// kind is drawn). Lists of at most WINDOW_MIN rows are drawn whole, exactly
// as a plain loop would.

const WINDOW_MIN = 300;
const WINDOW_MARGIN = 800;   // px drawn beyond each edge of the view

// box: the list's element (emptied and owned by the window from now on);
// scroller: the element that scrolls it. opts.draw(item, i) makes a row;
// opts.kind(item, i) names rows of one height (default: all one kind);
// opts.guess: a row's height before any is measured; opts.keepSpacers keeps
// both spacers in place even at the ends, so opts.spacerWidth (a CSS length)
// holds the list's width whichever rows are drawn.
// Answers {update(items), refresh(), remeasure(), range(), nodeAt(i), items()}.
function windowRows(box, scroller, opts) {
  const kindOf = opts.kind || (() => '');
  const pitchOf = new Map();          // kind -> measured distance from a row to the next
  const top = el('div', 'wspace'), bottom = el('div', 'wspace');
  for (const s of [top, bottom]) {
    s.setAttribute('aria-hidden', 'true');
    if (opts.spacerWidth) s.style.minWidth = opts.spacerWidth;
  }
  box.style.overflowAnchor = 'none';
  let items = [];
  let drawn = new Map();              // index -> its row
  let from = 0, to = 0;
  let offsets = new Float64Array(1);  // offsets[i]: where row i starts, from the box's first row
  let gap = null;
  let pressed = false;                // while a button is held (a selection), rows are only added
  let fresh = new Set();              // rows drawn and not yet measured

  const pitch = i => {
    const p = pitchOf.get(kindOf(items[i], i));
    return p === undefined ? opts.guess || 30 : p;
  };
  function measureOffsets() {
    if (offsets.length !== items.length + 1) offsets = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + pitch(i);
  }
  // The first row whose end lies below y.
  function indexAt(y) {
    let lo = 0, hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  function wanted() {
    if (items.length <= WINDOW_MIN) return [0, items.length];
    const boxTop = box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const y0 = scroller.scrollTop - boxTop - WINDOW_MARGIN;
    const y1 = scroller.scrollTop + scroller.clientHeight - boxTop + WINDOW_MARGIN;
    return [indexAt(Math.max(0, y0)), Math.min(items.length, indexAt(Math.max(0, y1)) + 1)];
  }
  function place(a, b) {
    if (pressed && to > from) {
      a = Math.min(a, from);
      b = Math.max(b, to);
    }
    const next = new Map();
    const rows = [];
    for (let i = a; i < b; i++) {
      let row = drawn.get(i);
      if (!row) {
        row = opts.draw(items[i], i);
        fresh.add(i);
      }
      next.set(i, row);
      rows.push(row);
    }
    drawn = next;
    from = a;
    to = b;
    const windowed = items.length > WINDOW_MIN;
    const parts = [];
    if (windowed && (a > 0 || opts.keepSpacers)) parts.push(top);
    parts.push(...rows);
    if (windowed && (b < items.length || opts.keepSpacers)) parts.push(bottom);
    box.replaceChildren(...parts);
    sizeSpacers();
  }
  function sizeSpacers() {
    const g = gap || 0;
    top.style.height = Math.max(0, offsets[from] - g) + 'px';
    bottom.style.height = Math.max(0, offsets[items.length] - offsets[to] - g) + 'px';
  }
  // What the rows drawn since the last look measure (all drawn rows when
  // asked), kept per kind; true when a kind changed. One layout at most.
  function learn(all) {
    let changed = false;
    const look = all ? [...drawn.keys()] : [...fresh].filter(i => i >= from && i < to);
    fresh = new Set();
    for (const i of look) {
      const row = drawn.get(i);
      const next = i + 1 < to ? drawn.get(i + 1) : bottom.isConnected ? bottom : null;
      if (!next) continue;
      const p = next.getBoundingClientRect().top - row.getBoundingClientRect().top;
      if (!(p > 0)) continue;
      const kind = kindOf(items[i], i);
      if (pitchOf.get(kind) !== p) {
        pitchOf.set(kind, p);
        changed = true;
      }
    }
    return changed;
  }
  function refresh(force) {
    if (items.length <= WINDOW_MIN) {
      if (force) place(0, items.length);
      return;
    }
    if (!box.isConnected) {
      // Not shown yet: a first screen, measured once shown (showRows).
      if (force) place(0, Math.min(items.length, 100));
      return;
    }
    watch(true);
    const [a, b] = wanted();
    if (!force && a >= from && b <= to && (pressed || (from >= a - 10 && to <= b + 10))) return;
    place(a, b);
    if (fresh.size && learn(false)) {
      measureOffsets();
      const [a2, b2] = wanted();
      if (a2 !== from || b2 !== to) place(a2, b2);
      else sizeSpacers();
    }
  }

  // The scroller is watched only while the list is in the document: a list
  // that is dropped (a file closed) leaves nothing behind.
  const onScroll = () => {
    if (box.isConnected) refresh(false);
    else watch(false);
  };
  const onUp = () => {
    if (!pressed) return;
    pressed = false;
    // The selection may still need the rows it spans until it changes.
    if (!box.contains(getSelection().anchorNode)) refresh(false);
  };
  const sized = new ResizeObserver(onScroll);
  let watching = false;
  function watch(on) {
    if (on === watching) return;
    watching = on;
    if (on) {
      scroller.addEventListener('scroll', onScroll, { passive: true });
      document.addEventListener('pointerup', onUp);
      sized.observe(scroller);
    } else {
      scroller.removeEventListener('scroll', onScroll);
      document.removeEventListener('pointerup', onUp);
      sized.disconnect();
    }
  }
  box.addEventListener('pointerdown', () => { pressed = true; });

  const api = {
    update(list) {
      items = list;
      drawn = new Map();
      from = to = 0;
      // The box's gap, read once: it comes from the sheet.
      if (gap === null && items.length > WINDOW_MIN && box.isConnected) gap = parseFloat(getComputedStyle(box).rowGap) || 0;
      measureOffsets();
      refresh(true);
    },
    refresh,
    // A drawn row changed its height (a card opened or closed).
    remeasure() {
      if (items.length <= WINDOW_MIN) return;
      learn(true);
      measureOffsets();
      sizeSpacers();
      refresh(false);
    },
    range: () => [from, to],
    nodeAt: i => drawn.get(i) || null,
    items: () => items,
  };
  windowOf.set(box, api);
  return api;
}

const windowOf = new WeakMap();   // a windowed list's element -> its window

// A list made before it was put in the document, drawn for the view now.
function showRows(box) {
  const w = windowOf.get(box);
  if (w) w.refresh(true);
}
