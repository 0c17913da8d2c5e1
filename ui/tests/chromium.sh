#!/bin/sh
# Debian's Chromium for the page's tests. It refuses to run as root without
# --no-sandbox; the flag is added here so only the tests ever pass it.
bin=${VARNEL_CHROMIUM:-/usr/bin/chromium}
if [ "$(id -u)" = 0 ]; then exec "$bin" --no-sandbox "$@"; fi
exec "$bin" "$@"
