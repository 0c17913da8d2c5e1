#!/usr/bin/python3
# The window's engine for the page's benchmarks: a bare WebKitGTK web view
# (WebKit2 4.1, under Xvfb) driven by JSON lines on stdin, one answer line on
# stdout per request. The page is served from 127.0.0.1 with the product's
# content policy; bench/ui/engines.mjs speaks for the benchmarks.
#   {"op": "open", "dir": D, "files": {name: text}, "init": [js], "width": W, "height": H}
#   {"op": "eval", "fn": "(arg) => ...", "arg": json}   -> {"value": json} or {"error": text}
#   {"op": "close"}
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

CSP = "script-src 'self'; object-src 'none'; base-uri 'none'"
TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8'}
state = {'dir': '', 'files': {}}


class Serve(BaseHTTPRequestHandler):
    def do_GET(self):
        name = self.path.split('?')[0].lstrip('/') or 'index.html'
        body = None
        if name in state['files']:
            body = state['files'][name].encode('utf-8')
        elif '/' not in name and os.path.isfile(os.path.join(state['dir'], name)):
            with open(os.path.join(state['dir'], name), 'rb') as f:
                body = f.read()
        if body is None:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(os.path.splitext(name)[1], 'application/octet-stream'))
        self.send_header('Content-Security-Policy', CSP)
        self.send_header('Cache-Control', 'no-store')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(('127.0.0.1', 0), Serve)
threading.Thread(target=server.serve_forever, daemon=True).start()
page = {'window': None, 'view': None}


def answer(obj):
    sys.stdout.write(json.dumps(obj) + '\n')
    sys.stdout.flush()


def open_page(req):
    close_page()
    state['dir'] = req.get('dir', '')
    state['files'] = req.get('files') or {}
    manager = WebKit2.UserContentManager()
    for code in req.get('init') or []:
        manager.add_script(WebKit2.UserScript.new(code, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
    # A fresh, empty store for every page, as the other engine's contexts are.
    context = WebKit2.WebContext.new_with_website_data_manager(WebKit2.WebsiteDataManager.new_ephemeral())
    view = WebKit2.WebView(user_content_manager=manager, web_context=context)
    settings = view.get_settings()
    settings.set_enable_developer_extras(True)
    window = Gtk.Window()
    window.set_default_size(req.get('width', 1180), req.get('height', 780))
    window.add(view)
    window.show_all()
    page['window'], page['view'] = window, view

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.disconnect(handler)
            answer({'value': 'null'})
    handler = view.connect('load-changed', loaded)
    view.load_uri('http://127.0.0.1:%d/index.html' % server.server_address[1])


def close_page():
    if page['window'] is not None:
        page['window'].destroy()
        page['window'] = page['view'] = None


def eval_in_page(req):
    body = ('return (async () => { const f = (%s); const v = await f(JSON.parse(arg));'
            ' return v === undefined ? "null" : JSON.stringify(v); })();') % req['fn']
    args = GLib.Variant('a{sv}', {'arg': GLib.Variant('s', req.get('arg', 'null'))})

    def done(view, result):
        try:
            value = view.call_async_javascript_function_finish(result)
            answer({'value': value.to_string()})
        except GLib.Error as e:
            answer({'error': e.message})
    page['view'].call_async_javascript_function(body, -1, args, None, None, None, done)


def on_input(channel, _cond):
    status, line, _length, _end = channel.read_line()
    if status == GLib.IOStatus.EOF or not line:
        close_page()
        Gtk.main_quit()
        return False
    req = json.loads(line)
    try:
        if req['op'] == 'open':
            open_page(req)
        elif req['op'] == 'eval':
            eval_in_page(req)
        elif req['op'] == 'close':
            close_page()
            answer({'value': 'null'})
    except Exception as e:  # an answer for every request, whatever went wrong
        answer({'error': str(e)})
    return True


stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
server.shutdown()
