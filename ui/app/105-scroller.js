// The conversation's scroller: the element every message of the view goes
// into, and following its bottom. Following is decided from the user's
// scrolling only: replies grow after they are in place (re-rendered Markdown,
// code, tables, pictures), so a height measured before an append says nothing.

const msgs = E('msgs');
let follow = true;

const atBottom = () => msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight < 80;

function keepBottom() {
  if (follow) msgs.scrollTop = msgs.scrollHeight;
}

// Back to following, and down to the bottom now.
function followBottom() {
  follow = true;
  keepBottom();
}

function updateToBottom(fresh) {
  const b = E('tobottom');
  const far = msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight > 200;
  if (!far || E('chatview').classList.contains('fresh')) {
    b.hidden = true;
    b.classList.remove('new');
  } else {
    b.hidden = false;
    if (fresh) b.classList.add('new');
  }
  b.textContent = b.classList.contains('new') ? t('chat.newBelow') : '↓';
}

msgs.addEventListener('scroll', () => {
  follow = atBottom();
  updateToBottom(false);
});
// While the conversation is not shown (the settings page covers it) its
// heights would lay out the page for nothing: the change is taken up when it
// is shown again, which resizes the view.
let changedUnseen = false;
function viewChanged() {
  if (E('chatview').classList.contains('hide')) {
    changedUnseen = true;
    return;
  }
  keepBottom();
  updateToBottom(true);
}
const viewWatch = new MutationObserver(viewChanged);
viewWatch.observe(msgs, { childList: true, subtree: true, characterData: true });

// Runs fn, whose changes only fill in what the view showed already (a stored
// turn's parts built as they come near): they are not news for the reader,
// and the caller keeps the place. Changes made before it still count, when
// the observer would have told them.
function quietChange(fn) {
  const earlier = viewWatch.takeRecords();
  try {
    fn();
  } finally {
    viewWatch.takeRecords();
    if (earlier.length) queueMicrotask(viewChanged);
  }
}
new ResizeObserver(() => {
  keepBottom();
  if (changedUnseen) {
    changedUnseen = false;
    updateToBottom(true);
  }
}).observe(msgs);
// Loads do not bubble: catch them on the way down.
msgs.addEventListener('load', () => keepBottom(), true);
E('tobottom').addEventListener('click', () => {
  follow = true;
  msgs.scrollTo({ top: msgs.scrollHeight, behavior: 'smooth' });
});
