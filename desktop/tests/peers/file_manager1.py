#!/usr/bin/python3
"""A stand-in file manager on the session bus: records the URIs of each
ShowItems call, one line per call, into the file named by argv[1], and prints
"ready" once it owns its name."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""

log = sys.argv[1]
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]


def call(conn, sender, path, iface, method, params, invocation):
    uris, _ = params.unpack()
    with open(log, "a") as f:
        f.write(" ".join(uris) + "\n")
    invocation.return_value(None)


def acquired(conn, name):
    print("ready", flush=True)


def bus_acquired(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", info, call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 bus_acquired, acquired, lambda *a: sys.exit(1))
GLib.MainLoop().run()
