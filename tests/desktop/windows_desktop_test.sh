#!/usr/bin/env bash
# wandlo.exe under Wine on an X server with a window manager, driven by
# keys and clicks from outside: the titles, the error box, the add-files
# dialog adding a subdirectory mask, saving and its question, a project
# named on the command line with a backslash path on Z: and run by Alt+E,
# Alt+B cancelling a long run, the focus on "A&bbrechen" during a run, a
# double click running once, the sizes at
# 96 and at 144 DPI. Exits 77
# (skipped) when no X server can be started here.
# Usage: windows_desktop_test.sh WANDLO_EXE WINE_RUN PREFIX
set -euo pipefail
exe=$1 wine_run=$2 prefix=$3
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
# A Wine prefix of the test's own, whose server and desktop know this
# display; its server ends with the test.
export WANDLO_WINEPREFIX=$prefix
stop_wine() { WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true; }
wine_reg() { WINEPREFIX=$prefix WINEDEBUG=-all HOME=$prefix/home /usr/lib/wine/wine64 reg "$@" >/dev/null 2>&1 || true; }
# The prefix's DPI while a case sets another; put back however the test ends.
dpi_set=0
cleanup() {
  stop_wine
  if ((dpi_set)); then
    wine_reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
    stop_wine
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
stop_wine
# The journal of earlier test runs in this prefix goes, so that the runs
# counted are this test's.
rm -rf "$prefix"/drive_c/users/*/AppData/Local/Wandlo
export HOME=$work/home XDG_STATE_HOME=$work/home/.local/state XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"

# A display of our own, from :12 on, that no other server holds.
display=""
for n in $(seq 12 60); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    if DISPLAY=":$n" xprop -root >/dev/null 2>&1; then display=":$n"; break; fi
    sleep 0.1
  done
  [[ -n $display ]] && break
done
[[ -n $display ]] || { echo "SKIP: Xvfb could not start"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=$display WANDLO_WINE_DISPLAY=$display
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

fail() { echo "FAIL: $*" | tee -a "$work/failures" >&2; }

titles() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
  done
}

# Waits up to 30 s (Wine starts its desktop first) for a window titled exactly TITLE; its id.
await_window() {
  local title=$1 id
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      if [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ]]; then
        echo "$id"; return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

expect_title() {
  local id
  if ! id=$(await_window "$1"); then
    fail "no window titled \"$1\"; the desktop sees: $(titles | paste -sd '|')"
    return 1
  fi
  echo "$id"
}

await_gone() {  # await_gone TITLE
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

await_text() {  # await_text FILE TEXT, for up to ten seconds
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

await_file() {  # await_file PATH
  for _ in $(seq 100); do [[ -e $1 ]] && return 0; sleep 0.1; done
  return 1
}

# A Unix path as Wine's Z: drive spells it.
win() { printf 'Z:%s' "${1//\//\\}"; }

# Saves the project under the Unix path TARGET through the save dialog.
save_as() {  # save_as MAIN TARGET
  xdotool windowactivate --sync "$1" key alt+s 2>/dev/null || true
  local dialog
  if dialog=$(expect_title "Speichern unter"); then
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
    sleep 0.5
    xdotool type --delay 5 "$(win "$2")"
    xdotool key Return
    await_file "${2%.wdl}.wto" || fail "the save dialog wrote no project at $2"
  fi
}

start() {  # start ARGS...: wandlo.exe in the directory p, which holds t
  (cd "$work/p" && exec "$wine_run" "$exe" "$@" >>"$work/wandlo.log" 2>&1) &
  pids+=($!)
  app=$!
}

mkdir -p "$work/p/t/unter/tiefer"
printf 'hallo' >"$work/p/t/a.txt"

# Start-up with a project whose box files are missing: the error box first.
printf '%s\r\n' "$(win "$work/t")\\*.txt" >"$work/broken.wdl"
start "$(win "$work/broken.wdl")"
if box=$(expect_title "Wandlo"); then
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
  await_gone "Wandlo" || fail "the error box did not close on Return"
fi
if main=$(expect_title "Wandlo 2.0"); then
  size=$(xdotool getwindowgeometry "$main" | sed -n 's/ *Geometry: //p')
  [[ $size == 599x409 ]] || fail "the main window's client area is $size, not 599x409"
  # The focus starts on "Dateien &hinzufügen", and Enter presses it.
  xdotool windowactivate --sync "$main" key Return 2>/dev/null || true
  if add=$(expect_title "Dateien hinzufügen"); then
    xdotool windowactivate --sync "$add" key alt+a 2>/dev/null || true
    await_gone "Dateien hinzufügen" || fail "the add-files dialog did not close on alt+a"
  fi
  # The add-files dialog adds one mask per subdirectory of its directory,
  # the program's current one, and hands them to the list.
  xdotool windowactivate --sync "$main" key alt+h 2>/dev/null || true
  if add=$(expect_title "Dateien hinzufügen"); then
    size=$(xdotool getwindowgeometry "$add" | sed -n 's/ *Geometry: //p')
    [[ $size == 500x333 ]] || fail "the add-files dialog's client area is $size, not 500x333"
    xdotool windowactivate --sync "$add" 2>/dev/null || true
    sleep 0.3
    # "&Filter für Unterverzeichnisse:" has no control to focus: Alt+F
    # leaves the focus where it is, and what is typed then changes no mask.
    xdotool key alt+f
    sleep 0.3
    xdotool type --delay 5 q
    sleep 0.3
    xdotool key alt+u
    sleep 0.3
    xdotool key alt+o
    await_gone "Dateien hinzufügen" || fail "the add-files dialog did not close on alt+o"
  fi
  save_as "$main" "$work/saved.wdl"
  expected=$(printf '%s\r\n' "$(win "$work/t")\\*.txt" "$(win "$work/p")\\t\\*.*" \
    "$(win "$work/p")\\t\\unter\\*.*" "$(win "$work/p")\\t\\unter\\tiefer\\*.*")
  [[ $(cat "$work/saved.wdl" 2>/dev/null) == "$expected" ]] ||
    fail "the saved list reads \"$(cat "$work/saved.wdl" 2>/dev/null)\", not \"$expected\""
  # Saving again asks before the file is overwritten; Esc is "Abbrechen".
  xdotool windowactivate --sync "$main" key alt+s 2>/dev/null || true
  if question=$(expect_title "Bestätigung"); then
    xdotool windowactivate --sync "$question" key Escape 2>/dev/null || true
    await_gone "Bestätigung" || fail "the question did not close on Escape"
  fi
fi
kill "$app" 2>/dev/null || true
stop_wine

# A project named on the command line by a backslash path on Z: is loaded:
# saving it gives its list and boxes back, and Alt+E runs it, journaled.
mkdir -p "$work/r"
for i in 0 1; do printf 'hallo\r\nhallo' >"$work/r/$i.txt"; done
printf '%s\r\n' "$(win "$work/r")\\*.txt" >"$work/run.wdl"
printf 'hallo\r\n' >"$work/run.wvn"
printf 'hallo welt\r\n' >"$work/run.wto"
# The runs in the journal, %LOCALAPPDATA%\Wandlo\runs of the prefix's user.
journal_runs() {
  { find "$prefix"/drive_c/users/*/AppData/Local/Wandlo/runs -mindepth 1 -maxdepth 1 -type d 2>/dev/null || true; } | wc -l
}
runs=$(journal_runs)
start "$(win "$work/run.wdl")"
if main=$(expect_title "Wandlo 2.0"); then
  save_as "$main" "$work/copy.wdl"
  for part in wdl wvn wto; do
    cmp -s "$work/run.$part" "$work/copy.$part" || fail "the command line's project came back as another .$part"
  done
  xdotool windowactivate --sync "$main" key alt+e 2>/dev/null || true
  await_text "$work/r/1.txt" welt || true
  sleep 0.5
  # Lines are written with CR LF, the last one too.
  printf 'hallo welt\r\nhallo welt\r\n' >"$work/expected.txt"
  for i in 0 1; do
    cmp -s "$work/expected.txt" "$work/r/$i.txt" ||
      fail "after alt+e r/$i.txt reads \"$(od -An -c "$work/r/$i.txt" | tr -s ' ')\""
  done
  now=$(journal_runs)
  ((now == runs + 1)) || fail "the run was not journaled: $runs runs before, $now after"
fi
kill "$app" 2>/dev/null || true

# Alt+B during a long run ends it after the file in work: the large first
# file, all matches, is written with the substitutions made so far, and the
# later files stay as they were.
n=30000000
mkdir -p "$work/c"
head -c "$n" /dev/zero | tr '\0' a >"$work/c/0.txt"
for i in 1 2 3 4 5 6 7 8 9; do printf 'ab' >"$work/c/$i.txt"; done
printf '%s\r\n' "$(win "$work/c")\\*.txt" >"$work/cancel.wdl"
printf 'a\r\n' >"$work/cancel.wvn"
printf 'b\r\n' >"$work/cancel.wto"
start "$(win "$work/cancel.wdl")"
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" key alt+e 2>/dev/null || true
  # Its substitutions take Wine many seconds: well under way by then.
  sleep 2
  xdotool key alt+b
  # The file in work is written with what was done so far, then the run
  # ends: on a machine busy with other tests that may take a minute.
  for _ in $(seq 1200); do
    [[ $(stat -c %s "$work/c/0.txt") == $((n + 2)) ]] && break
    sleep 0.1
  done
  sleep 1  # time enough for a later file, were the run going on
  for i in 1 2 3 4 5 6 7 8 9; do
    [[ $(cat "$work/c/$i.txt") == ab ]] || fail "c/$i.txt was written after alt+b"
  done
  [[ $(stat -c %s "$work/c/0.txt") == $((n + 2)) ]] || fail "the large file has $(stat -c %s "$work/c/0.txt") bytes"
  [[ $(tr -s ab <"$work/c/0.txt" | od -An -c | tr -d ' ') == 'ba\r\n' ]] ||
    fail "the large file was not cut short by alt+b: it reads $(tr -s ab <"$work/c/0.txt" | od -An -c | tr -d ' ')"
fi
kill "$app" 2>/dev/null || true

# The run button, hidden during a run, gives the focus to "A&bbrechen":
# a click on it starts the run, and Space then presses "A&bbrechen".
head -c "$n" /dev/zero | tr '\0' a >"$work/c/0.txt"
start "$(win "$work/cancel.wdl")"
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool mousemove --window "$main" 276 20 click 1
  sleep 2
  xdotool key space
  for _ in $(seq 1200); do
    [[ $(stat -c %s "$work/c/0.txt") == $((n + 2)) ]] && break
    sleep 0.1
  done
  sleep 1
  for i in 1 2 3 4 5 6 7 8 9; do
    [[ $(cat "$work/c/$i.txt") == ab ]] || fail "c/$i.txt was written after space during the run"
  done
fi
kill "$app" 2>/dev/null || true
rm -rf "$work/c"

# A double click on "&Ersetzen" applies the pairs once.
mkdir -p "$work/d"
for i in 0 1 2 3 4 5 6 7 8 9; do
  { head -c 3000000 /dev/zero | tr '\0' 'x'; printf 'hallo'; } >"$work/d/$i.txt"
done
printf '%s\r\n' "$(win "$work/d")\\*.txt" >"$work/double.wdl"
cp "$work/run.wvn" "$work/double.wvn"
cp "$work/run.wto" "$work/double.wto"
start "$(win "$work/double.wdl")"
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  sleep 0.3
  # The run button's middle, in the window's client area.
  xdotool mousemove --window "$main" 276 20 click --repeat 2 --delay 120 1
  await_text "$work/d/9.txt" welt || true
  sleep 2  # time enough for a second run, were there one
  if grep -l 'welt welt' "$work"/d/*.txt >/dev/null 2>&1; then
    fail "a double click applied the pairs twice: $(grep -l 'welt welt' "$work"/d/*.txt | paste -sd ' ')"
  fi
  grep -q 'hallo welt' "$work/d/0.txt" || fail "the double click ran nothing"
fi
kill "$app" 2>/dev/null || true

# At 144 DPI (150 %) the layout is scaled: the client area is 899x614.
dpi_set=1
wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f
stop_wine
start
if main=$(expect_title "Wandlo 2.0"); then
  size=$(xdotool getwindowgeometry "$main" | sed -n 's/ *Geometry: //p')
  [[ $size == 899x614 ]] || fail "at 144 DPI the main window's client area is $size, not 899x614"
fi
kill "$app" 2>/dev/null || true

if [[ -s $work/failures ]]; then
  echo "--- program output"; cat "$work/wandlo.log"
  exit 1
fi
echo "Windows desktop test: all well"
