// How the parts of the page hook in: each part registers, in its own fragment
// and while the script loads, the chat messages it answers, the event kinds it
// draws in the conversation and the settings tab it shows; the chat intake,
// the view and the settings page only look them up. A second handler for one
// name is a fault of the page and stops the load.

const chatForms = new Map();    // chat message form (its "t") -> fn(m)
const chatAnswers = new Map();  // event kind -> fn(text, session, kind); "x_*" stands for every kind "x_…"
const chatEvents = new Map();   // event kind -> fn(text, session, open), true when nothing more is drawn
const chatClaims = [];          // fn(m), true when it takes the message before any routing
const errorWaiters = [];        // fn(), when the server reports a failure of no conversation
const drawers = new Map();      // event kind -> fn(text, kind), drawn in the open conversation
const settingsTabs = new Map(); // tab name -> fn(pane)

function register(table, name, fn) {
  if (table.has(name)) throw new Error('a second handler for ' + name);
  table.set(name, fn);
}

// A message of the varnel-chat event other than a chat event.
function onChatMessage(form, fn) {
  register(chatForms, form, fn);
}

// A chat event that answers the page or tells it something: never drawn.
function onChat(kind, fn) {
  register(chatAnswers, kind, fn);
}

// A chat event of a conversation with handling of its own; the conversation
// that is open draws it unless the handler answers true.
function onChatEvent(kind, fn) {
  register(chatEvents, kind, fn);
}

// A message taken before any other routing, while the part waits for it.
function claimChat(fn) {
  chatClaims.push(fn);
}

// A failure of no conversation ends whatever the part was waiting for.
function onServerError(fn) {
  errorWaiters.push(fn);
}

function onDraw(kind, fn) {
  register(drawers, kind, fn);
}

function settingsTab(name, draw) {
  register(settingsTabs, name, draw);
}
