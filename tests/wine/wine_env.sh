# Sourced by the wine test scripts: finds the wine loader, points wine at a
# private prefix inside the Windows build tree (made on first use), and
# stops that prefix's wine server when the script ends.
# Needs: win, the absolute path of the Windows build tree.
# Sets: wine, the loader to put in front of a Windows executable;
#       wine_env, the words of an env command that gives the loader the
#       script's own TMPDIR (below).

# wine64's loader lives in the package's own folder, not on PATH.
wine=""
for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 \
                 $(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' || true); do
  if [ -n "$candidate" ] && [ -f "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine64 not found (install the wine64 package)" >&2
  exit 1
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# The loader execs the preloader beside it, which keeps the fixed addresses
# of the Windows address space (the shared user data page at 0x7ffe0000,
# the low areas) free before anything else is mapped.  Without it a run
# sometimes finds that page taken, and ends at once with status 1 and no
# output ("failed to map the shared user data", an error WINEDEBUG=-all
# keeps quiet).  Debian packages it apart, and wine64 only suggests it.
if [ ! -x "$(dirname "$wine")/wine64-preloader" ]; then
  echo "wine64-preloader not found beside $wine (install the wine64-preloader package):" \
       "without it a wine run can end at once with status 1 and no output" >&2
  exit 1
fi

export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Nothing of the run may outlive it: stop this prefix's wine server and the
# wine processes it serves on the way out.
stop_wine() { timeout 30 "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- initialising the wine prefix $WINEPREFIX"
  timeout 180 "$wine" wineboot -i >/dev/null 2>&1
  timeout 60 "$wineserver" -w
fi

# One wine server, and the session it boots (services, devices, desktop),
# serves every run of the script.  Debian's wineserver wrapper starts the
# server with -p0, which ends it as soon as its last process has ended; the
# next run can then meet a server that is going away and end at once with
# status 1 ("wine client error: ... Connection reset by peer"), and every
# run would boot the session again.  -p after the wrapper's -p0 keeps the
# server until stop_wine; status 2 means that a server of this prefix runs
# already.
server_status=0
timeout 60 "$wineserver" -p >/dev/null 2>&1 || server_status=$?
if [ "$server_status" -ne 0 ] && [ "$server_status" -ne 2 ]; then
  echo "the wine server of $WINEPREFIX did not start (status $server_status)" >&2
  exit 1
fi

# Debian's wine keeps the server's socket under $TMPDIR (upstream's under
# /tmp): a loader started with another TMPDIR meets another server.  The
# end-to-end runner gives every tool run its scratch folder as TMPDIR, so
# the loader gets the words below in front of it, which give it back the
# TMPDIR of this script and of the server above.  The Windows program takes
# its temporary folder from the prefix, not from TMPDIR.
if [ -n "${TMPDIR:-}" ]; then
  case $TMPDIR in
    *[[:space:]]*) echo "TMPDIR may not hold a space for the wine runs: $TMPDIR" >&2; exit 1 ;;
  esac
  wine_env="env TMPDIR=$TMPDIR"
else
  wine_env="env -u TMPDIR"
fi
