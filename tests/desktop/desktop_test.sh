#!/usr/bin/env bash
# The real program on an X server with a window manager, driven by keys and
# clicks from outside: the titles the desktop sees, a restore after
# minimising, a double click on the run button, the command line. Exits 77
# (skipped) when no X server can be started here.
set -euo pipefail
wandlo=$1
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A home of our own: the runs' journal, openbox's cache and Qt's settings
# stay out of the user's.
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
export DISPLAY=$display
unset QT_QPA_PLATFORM
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Kept in a file: the checks also run in subshells.
fail() { echo "FAIL: $*" | tee -a "$work/failures" >&2; }

# The _NET_WM_NAME of every visible window, one a line.
titles() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
  done
}

# Waits until a window with exactly this title is up; its id.
await_window() {
  local title=$1 id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      if [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ]]; then
        echo "$id"; return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

# Waits until FILE holds TEXT, for up to ten seconds.
await_text() {  # await_text FILE TEXT
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Waits until a window other than MAIN is up, the save dialog here.
await_other() {  # await_other MAIN
  local id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      [[ $id != "$1" ]] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# Waits until no window is titled TITLE any more, for up to ten seconds.
await_gone() {  # await_gone TITLE
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

expect_title() {  # expect_title TITLE: the window is up and no other title carries an addition
  local id
  if ! id=$(await_window "$1"); then
    fail "no window titled \"$1\"; the desktop sees: $(titles | paste -sd '|')"
    return 1
  fi
  echo "$id"
}

# Start-up with a project whose box files are missing: the error box first.
printf '%s\r\n' "$work/t/*.txt" >"$work/broken.wdl"
"$wandlo" "$work/broken.wdl" >"$work/wandlo.log" 2>&1 &
pids+=($!)
app=$!
if box=$(expect_title "Wandlo"); then
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
fi
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key alt+h
  if add=$(expect_title "Dateien hinzufügen"); then
    xdotool windowactivate --sync "$add" key alt+o 2>/dev/null || true
    await_gone "Dateien hinzufügen" || fail "the add-files dialog did not close on alt+o"
  fi
  # Restoring after minimising keeps the window's place and the focus:
  # what is typed afterwards goes on into the old box.
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool windowmove --sync "$main" 40 40 2>/dev/null || true
  sleep 0.3
  xdotool mousemove --window "$main" 280 200 click 1
  sleep 0.3
  xdotool type --delay 20 "ab"
  before=$(xdotool getwindowgeometry "$main" | grep Position)
  xdotool windowminimize --sync "$main" 2>/dev/null || true
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  sleep 0.5
  after=$(xdotool getwindowgeometry "$main" | grep Position)
  [[ $before == "$after" ]] || fail "restoring moved the window:$before ->$after"
  xdotool type --delay 20 "cd"
  # The first save names the file; the second asks before overwriting it.
  xdotool key alt+s
  if dialog=$(expect_title "Speichern unter"); then
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  fi
  sleep 0.3
  xdotool type --delay 5 "$work/saved.wdl"
  xdotool key Return
  # The list file comes first, the box files after it: wait for the last.
  for _ in $(seq 50); do [[ -e $work/saved.wto ]] && break; sleep 0.1; done
  [[ -e $work/saved.wdl ]] || fail "the save dialog wrote nothing"
  [[ $(cat "$work/saved.wvn" 2>/dev/null) == abcd ]] ||
    fail "after the restore the old box holds \"$(od -c "$work/saved.wvn" 2>/dev/null | head -2)\", not \"abcd\""
  xdotool windowactivate --sync "$main" key alt+s 2>/dev/null || true
  if question=$(expect_title "Bestätigung"); then
    xdotool windowactivate --sync "$question" key Escape 2>/dev/null || true
  fi
fi
kill "$app" 2>/dev/null || true

# A double click on "&Ersetzen" applies the pairs once.
mkdir -p "$work/t"
for i in 0 1 2 3 4 5 6 7 8 9; do
  { head -c 3000000 /dev/zero | tr '\0' 'x'; printf 'hallo'; } >"$work/t/$i.txt"
done
printf '%s\r\n' "$work/t/*.txt" >"$work/run.wdl"
printf 'hallo\r\n' >"$work/run.wvn"
printf 'hallo welt\r\n' >"$work/run.wto"
"$wandlo" "$work/run.wdl" >>"$work/wandlo.log" 2>&1 &
pids+=($!)
app=$!
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  sleep 0.3
  # The run button's middle, in the window's client area.
  xdotool mousemove --window "$main" 276 20 click --repeat 2 --delay 120 1
  await_text "$work/t/0.txt" welt || true
  sleep 2  # time enough for a second run, were there one
  if grep -l 'welt welt' "$work"/t/*.txt >/dev/null 2>&1; then
    fail "a double click applied the pairs twice: $(grep -l 'welt welt' "$work"/t/*.txt | paste -sd ' ')"
  fi
  grep -q 'hallo welt' "$work/t/0.txt" || fail "the double click ran nothing"
fi
kill "$app" 2>/dev/null || true

# The command line as written: the first argument is the project, also
# when the toolkit would take it for an option of its own, and its bytes
# need not be UTF-8. Whether the project was loaded shows in the files a
# click on "&Ersetzen" changes.
command_line_case() {  # command_line_case EXPECT(loaded|ignored) ARGS...
  local expect=$1 main; shift
  for i in 0 1; do printf 'hallo' >"$work/t/$i.txt"; done
  rm -f "$work"/t/[2-9].txt
  "$wandlo" "$@" >>"$work/wandlo.log" 2>&1 &
  pids+=($!)
  local app=$!
  if main=$(expect_title "Wandlo 2.0"); then
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    sleep 0.3
    xdotool key alt+e
    if [[ $expect == loaded ]]; then await_text "$work/t/0.txt" welt || true; else sleep 1; fi
    local now; now=$(cat "$work/t/0.txt")
    case $expect in
      loaded) [[ $now == $'hallo welt\r' ]] || fail "$* did not load the project (file reads \"$now\")" ;;
      ignored) [[ $now == hallo ]] || fail "$* loaded a project" ;;
    esac
  fi
  kill "$app" 2>/dev/null || true
}
latin1=$work/$'gr\xf6\xdf'
cp "$work/run.wdl" "$latin1.wdl"; cp "$work/run.wvn" "$latin1.wvn"; cp "$work/run.wto" "$latin1.wto"
command_line_case loaded "$latin1.wdl"
command_line_case ignored -reverse "$work/run.wdl"

# The open dialog lists the Latin-1 project; a mask typed finds it, the
# keys choose it, and its bytes are what is loaded.
for i in 0 1; do printf 'hallo' >"$work/t/$i.txt"; done
"$wandlo" >>"$work/wandlo.log" 2>&1 &
pids+=($!)
app=$!
if main=$(expect_title "Wandlo 2.0"); then
  xdotool windowactivate --sync "$main" key alt+l 2>/dev/null || true
  if dialog=$(expect_title "Öffnen"); then
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
    sleep 0.3
    xdotool type --delay 5 "$work/gr*.wdl"
    xdotool key Return Tab End Return
  fi
  sleep 0.5
  xdotool windowactivate --sync "$main" key alt+e 2>/dev/null || true
  await_text "$work/t/0.txt" welt || fail "the open dialog did not load the Latin-1 project"
fi
kill "$app" 2>/dev/null || true

# "&Vertauschen" pressed during a long run swaps the boxes under it: the
# first file, large and all matches, keeps its old line and takes the new
# line live, so it holds the pair's new line up to the swap and the old
# line after it; every later file gets the swapped pair. Its own journal,
# so that no original of the large file is kept anywhere else.
nested_swap_during_a_run() {
  local n=50000000 main i shape
  mkdir -p "$work/n"
  head -c "$n" /dev/zero | tr '\0' a >"$work/n/0.txt"
  for i in 1 2 3 4 5 6 7 8 9; do printf 'ab' >"$work/n/$i.txt"; done
  printf '%s\r\n' "$work/n/*.txt" >"$work/nested.wdl"
  printf 'a\r\n' >"$work/nested.wvn"
  printf 'b\r\n' >"$work/nested.wto"
  XDG_STATE_HOME=$work/state "$wandlo" "$work/nested.wdl" >>"$work/wandlo.log" 2>&1 &
  pids+=($!)
  local app=$!
  if main=$(expect_title "Wandlo 2.0"); then
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    sleep 0.3
    xdotool key alt+e
    sleep 0.5
    xdotool key alt+v
    for _ in $(seq 600); do [[ $(cat "$work/n/9.txt") == ab ]] || break; sleep 0.1; done
    shape=$(tr -s ab <"$work/n/0.txt" | od -An -c | tr -d ' ')
    [[ $(stat -c %s "$work/n/0.txt") == $((n + 2)) ]] || fail "the large file has $(stat -c %s "$work/n/0.txt") bytes"
    case $shape in
      'ba\r\n') ;;  # swapped in the large file
      *) fail "the large file, squeezed, reads \"$shape\", not the new line and then the old: the swap did not come during the run" ;;
    esac
    for i in 1 2 3 4 5 6 7 8 9; do
      [[ $(cat "$work/n/$i.txt") == $'aa\r' ]] ||
        fail "n/$i.txt reads \"$(od -An -c "$work/n/$i.txt" | tr -d ' ')\" after the swap, not aa"
    done
  fi
  kill "$app" 2>/dev/null || true
  rm -rf "$work/n" "$work/state"
}
nested_swap_during_a_run

if [[ -s $work/failures ]]; then
  echo "--- program output"; cat "$work/wandlo.log"
  exit 1
fi
echo "desktop test: all well"
