// A folder tree on the stand-in's side, answered the way the desktop
// application lists and reads: `list_dir` gives [name, is_folder] pairs,
// folders first, then files, each by name; `read_text` gives a file's text.
export class Tree {
  constructor(files = {}) {
    this.files = new Map();   // "a/b/x.md" -> text
    this.dirs = new Set(['']);
    for (const [path, text] of Object.entries(files)) this.add(path, text);
  }

  // A text of null makes an empty folder.
  add(path, text) {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) this.dirs.add(parts.slice(0, i).join('/'));
    if (text === null) this.dirs.add(path);
    else this.files.set(path, text);
    return this;
  }

  list(rel) {
    if (!this.dirs.has(rel)) throw 'No such file or directory';
    const inside = p => {
      const head = rel ? rel + '/' : '';
      if (!p.startsWith(head) || p === rel) return null;
      const rest = p.slice(head.length);
      return rest.includes('/') ? null : rest;
    };
    const dirs = [...this.dirs].map(inside).filter(Boolean).sort();
    const files = [...this.files.keys()].map(inside).filter(Boolean).sort();
    return [...dirs.map(n => [n, true]), ...files.map(n => [n, false])];
  }

  read(rel) {
    if (!this.files.has(rel)) throw 'No such file or directory';
    return this.files.get(rel);
  }

  // Answers the two commands for one project folder; other roots fail.
  serve(stand, root) {
    stand.answer('list_dir', a => {
      if (a.root !== root) throw 'not a project folder';
      return this.list(a.rel);
    });
    stand.answer('read_text', a => {
      if (a.root !== root) throw 'not a project folder';
      return this.read(a.rel);
    });
    return stand;
  }
}
