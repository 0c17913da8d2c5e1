// bridge.js: loaded by index.html in its place; nothing in it is built yet.
