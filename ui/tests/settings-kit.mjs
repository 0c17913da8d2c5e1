// Helpers shared by the settings page's tests: stored preferences in English,
// a connection record, a shell stand whose loop runs, and reading fields back.
import { Stand } from './stand.mjs';

export const english = extra => ({ 'varnel-prefs': JSON.stringify({ look: 'official', lang: 'en', ...extra }) });
export const conn = extra => ({ id: 'c1', name: 'Work', url: 'wss://a.example', pin: '', root: '', ...extra });
export const runningStand = () => new Stand().answer('is_running', { value: true }).answer('start', { value: null }).answer('stop', { value: null });

// Sets a field's value as typing does and commits it (its change event).
export const commit = (ui, selector, value) => ui.eval(([s, v]) => {
  const f = document.querySelector(s);
  f.value = v;
  f.dispatchEvent(new Event('change', { bubbles: true }));
}, [selector, value]);
export const stored = ui => ui.eval(() => JSON.parse(localStorage.getItem('varnel-prefs')));
export const texts = (ui, selector) => ui.eval(s => [...document.querySelectorAll(s)].map(e => e.textContent), selector);
