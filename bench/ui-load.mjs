// Loading the window page: from navigation until the start-up's calls to the
// shell are answered and handled, on the real clock.
import { compare } from './ui/measure.mjs';

await compare('page load and start-up', { rounds: 30, step: ui => ui.load() });
