// The page's own drop-down: the native select keeps the value and stays
// hidden, a button shows the choice and opens a menu drawn by the page (with
// an explanation under each choice where the select names one).

const SVG_NS = 'http://www.w3.org/2000/svg';

// A 24 × 24 line icon of one path.
function svgIcon(d) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of [['viewBox', '0 0 24 24'], ['class', 'ic'], ['width', '24'], ['height', '24'], ['fill', 'none'],
    ['stroke', 'currentColor'], ['stroke-width', '1.7'], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round'],
    ['aria-hidden', 'true']]) svg.setAttribute(k, v);
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', d);
  svg.append(path);
  return svg;
}

// Every drop-down of the page shares one open menu at a time; a click
// elsewhere closes it. The composer's popup is not a drop-down and has its
// own closing.
function closeMenu() {
  for (const m of document.querySelectorAll('.menu:not(.popup)')) m.remove();
}
document.addEventListener('click', closeMenu);

const MENU_ROW_PX = 34;

function ownSelect(sel, chip) {
  const wrap = el('span', chip ? 'selwrap' : 'selwrap selfield');
  if (sel.parentNode) sel.parentNode.insertBefore(wrap, sel);
  wrap.append(sel);
  sel.hidden = true;
  const btn = el('button', chip ? 'chip selchip' : 'selbox');
  btn.type = 'button';
  const label = el('span');
  btn.append(label, svgIcon('M6 9l6 6 6-6'));
  wrap.append(btn);

  const sync = () => {
    const o = sel.options[sel.selectedIndex];
    label.textContent = o ? o.textContent : '';
    if (sel.title) btn.title = sel.title;
    else btn.removeAttribute('title');
    btn.disabled = sel.disabled;
  };
  sel.addEventListener('change', sync);
  sel.addEventListener('sync', sync);
  new MutationObserver(sync).observe(sel, { subtree: true, childList: true, attributes: true, characterData: true });
  sync();

  const menuOf = () => wrap.querySelector(':scope > .menu');
  const rows = () => [...menuOf().querySelectorAll('button')];

  const open = () => {
    closeMenu();
    const menu = el('div', sel.dataset.head ? 'menu sel described' : 'menu sel');
    if (sel.dataset.head) {
      const head = el('div', 'mhead');
      head.textContent = t(sel.dataset.head);
      menu.append(head);
    }
    for (const o of sel.options) {
      const chosen = o.value === sel.value;
      const row = el('button', chosen ? 'cur' : '');
      row.type = 'button';
      const name = el('span', 'mname');
      name.textContent = o.textContent;
      if (o.dataset.d) {
        const d = el('small', 'mdesc');
        d.textContent = t(o.dataset.d);
        name.append(d);
      }
      const tick = el('span', 'tick');
      tick.textContent = chosen ? '✓' : '';
      row.append(name, tick);
      row.addEventListener('click', e => {
        e.stopPropagation();
        closeMenu();
        btn.focus();
        if (o.value !== sel.value) {
          sel.value = o.value;
          sel.dispatchEvent(new Event('change', { bubbles: true }));
        }
      });
      menu.append(row);
    }
    menu.addEventListener('keydown', onMenuKey);
    wrap.append(menu);
    // A chip's menu opens upward; a field's downward when it fits below.
    const r = btn.getBoundingClientRect();
    if (!chip && r.bottom + MENU_ROW_PX * sel.options.length + 20 <= window.innerHeight) menu.classList.add('down');
    const excess = menu.getBoundingClientRect().right - (window.innerWidth - 8);
    if (excess > 0) {
      menu.style.right = 'auto';
      menu.style.left = (menu.offsetLeft - excess) + 'px';
    }
    (menu.querySelector('button.cur') || menu.querySelector('button')).focus();
  };

  function onMenuKey(e) {
    const list = rows();
    const at = list.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      const next = list[(at + step + list.length) % list.length];
      for (const r of list) r.classList.toggle('cur', r === next);
      next.focus();
    } else if (e.key === 'Escape') {
      // Only the menu closes, not a dialog around it.
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
      btn.focus();
    }
  }

  btn.addEventListener('click', e => {
    e.stopPropagation();
    if (menuOf()) closeMenu();
    else open();
  });
  btn.addEventListener('keydown', e => {
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !menuOf()) {
      e.preventDefault();
      open();
    }
  });
  return wrap;
}
