// Long lists drawn for what can be seen: the rows near a scroller's view and
// a margin are in the document, the rest are stood in for by two spacers
// sized from the rows measured so far (per kind of row until a row of that
// kind is drawn). Lists of at most WINDOW_MIN rows are drawn whole, exactly
// as a plain loop would. A row's height is read while the page is laid out
// anyway (at the next look at the view); only a kind of row not measured yet
// costs a layout of its own.

const WINDOW_MIN = 300;
const WINDOW_MARGIN = 800;   // px drawn beyond each edge of the view

// box's children made exactly nodes (in order), moving only what differs:
// nodes kept stay in place, so the page lays out and styles only the rest.
function syncChildren(box, nodes) {
  const keep = new Set(nodes);
  for (let n = box.firstChild; n;) {
    const next = n.nextSibling;
    if (!keep.has(n)) n.remove();
    n = next;
  }
  let at = box.firstChild;
  for (const node of nodes) {
    if (at === node) at = at.nextSibling;
    else box.insertBefore(node, at);
  }
}

// box: the list's element (emptied and owned by the window from now on);
// scroller: the element that scrolls it. opts.draw(item, i, items) makes a
// row (it may answer a row it made before for the same item, one not drawn
// elsewhere); opts.kind(item, i) names rows of one height (default: all one
// kind); opts.guess: a row's height before any is measured; opts.whole(items)
// says whether a list is drawn whole (default: at most WINDOW_MIN rows);
// opts.keepSpacers keeps both spacers in place even at the ends, so
// opts.spacerWidth (a CSS length) holds the list's width whichever rows are
// drawn.
// Answers {update(items), refresh(), remeasure(), range(), nodeAt(i), items()}.
function windowRows(box, scroller, opts) {
  const kindOf = opts.kind || (() => '');
  const wholeList = opts.whole || (list => list.length <= WINDOW_MIN);
  const pitchOf = new Map();          // kind -> measured distance from a row to the next
  const top = el('div', 'wspace'), bottom = el('div', 'wspace');
  for (const s of [top, bottom]) {
    s.setAttribute('aria-hidden', 'true');
    if (opts.spacerWidth) s.style.minWidth = opts.spacerWidth;
  }
  box.style.overflowAnchor = 'none';
  let items = [];
  let whole = true;
  let drawn = new Map();              // index -> its row
  let placeOf = new Map();            // drawn row -> its index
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
  // Where the view is, from the box's first row (one read of the layout).
  function look() {
    const boxTop = box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    return { y0: scroller.scrollTop - boxTop, y1: scroller.scrollTop + scroller.clientHeight - boxTop };
  }
  function wanted(view, margin) {
    if (whole) return [0, items.length];
    return [indexAt(Math.max(0, view.y0 - margin)), Math.min(items.length, indexAt(Math.max(0, view.y1 + margin)) + 1)];
  }
  // A new list is drawn for the view alone; the margin follows in a task of
  // its own, which the next new list cancels.
  let marginLater = null;
  function addMargin() {
    clearTimeout(marginLater);
    marginLater = setTimeout(() => {
      marginLater = null;
      if (box.isConnected) refresh(false);
    }, 0);
  }
  function place(a, b) {
    if (pressed && to > from) {
      a = Math.min(a, from);
      b = Math.max(b, to);
    }
    const next = new Map();
    placeOf = new Map();
    const rows = [];
    for (let i = a; i < b; i++) {
      let row = drawn.get(i);
      if (!row) {
        row = opts.draw(items[i], i, items);
        if (!whole) fresh.add(row);
      }
      next.set(i, row);
      placeOf.set(row, i);
      rows.push(row);
    }
    drawn = next;
    from = a;
    to = b;
    const parts = [];
    if (!whole && (a > 0 || opts.keepSpacers)) parts.push(top);
    parts.push(...rows);
    if (!whole && (b < items.length || opts.keepSpacers)) parts.push(bottom);
    // Placed whole: keeping the drawn rows in place left a view scrolled to
    // now and then undrawn on a busy machine.
    box.replaceChildren(...parts);
    sizeSpacers();
  }
  function sizeSpacers() {
    const g = gap || 0;
    top.style.height = Math.max(0, offsets[from] - g) + 'px';
    bottom.style.height = Math.max(0, offsets[items.length] - offsets[to] - g) + 'px';
  }
  // What rows measure (those drawn since the last look, or all drawn rows),
  // kept per kind; true when a kind changed. One layout at most, none when
  // the page is laid out already.
  const kindAt = row => {
    const i = placeOf.get(row);
    return i === undefined ? undefined : kindOf(items[i], i);
  };
  function learn(all) {
    let changed = false;
    const rows = all ? [...drawn.values()] : fresh;
    fresh = new Set();
    for (const row of rows) {
      const kind = kindAt(row);
      if (kind === undefined || row.parentNode !== box) continue;
      const next = row.nextElementSibling;
      if (!next) continue;
      const p = next.getBoundingClientRect().top - row.getBoundingClientRect().top;
      if (!(p > 0)) continue;
      if (pitchOf.get(kind) !== p) {
        pitchOf.set(kind, p);
        changed = true;
      }
    }
    return changed;
  }
  function refresh(force) {
    if (whole) {
      if (force) place(0, items.length);
      return;
    }
    if (!box.isConnected) {
      // Not shown yet: a first screen, measured once shown (showRows).
      const shown = scroller.clientHeight > 0 ? Math.ceil(scroller.clientHeight / (opts.guess || 30)) + 1 : 100;
      if (force) place(0, Math.min(items.length, shown));
      return;
    }
    watch(true);
    const view = look();
    // Rows drawn before are laid out now: their heights cost nothing.
    const learnt = fresh.size > 0 && learn(false);
    if (learnt) measureOffsets();
    const margin = force ? 0 : WINDOW_MARGIN;
    const [a, b] = wanted(view, margin);
    if (!force && a >= from && b <= to && (pressed || (from >= a - 10 && to <= b + 10))) {
      if (learnt) sizeSpacers();
      return;
    }
    place(a, b);
    // A kind never measured is measured at once (one layout), so the
    // spacers are right before the page is shown.
    if ([...fresh].some(row => !pitchOf.has(kindAt(row))) && learn(false)) {
      measureOffsets();
      const [a2, b2] = wanted(look(), margin);
      if (a2 !== from || b2 !== to) place(a2, b2);
      else sizeSpacers();
    }
    if (force) addMargin();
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
  // A new size (the window, the side bar's width, the zoom) may change every
  // row's height: all drawn rows are measured again at the look that follows.
  const sized = new ResizeObserver(() => {
    for (const row of drawn.values()) fresh.add(row);
    onScroll();
  });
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
      const small = wholeList(list);
      // The rows drawn for the list before are measured first: the new list
      // is laid out from what they tell (and its look lays the page out anyway).
      if (!small && !whole && fresh.size && box.isConnected) learn(false);
      items = list;
      whole = small;
      fresh = new Set();
      drawn = new Map();
      placeOf = new Map();
      from = to = 0;
      // The box's gap, read once: it comes from the sheet.
      if (gap === null && !whole && box.isConnected) gap = parseFloat(getComputedStyle(box).rowGap) || 0;
      measureOffsets();
      refresh(true);
    },
    refresh,
    // A drawn row changed its height (a card opened or closed).
    remeasure() {
      if (whole) return;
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
