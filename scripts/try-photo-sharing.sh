#!/usr/bin/env bash
# Tries photo-sharing sign-in, upload, relaunch and logout as a new user would: the built editor
# in a window under Xvfb with openbox, its tokens in a gnome-keyring of its own, against the mock
# service on 127.0.0.1. The browser is a stand-in that asks the mock's authorisation page for the
# callback address and hands it to a second start of the editor. Screenshots, logs and what the
# mock received are left in the folder printed at the start.
#
# The mock's host names and its test authority exist only inside a private mount namespace, where
# /etc/hosts and the system's certificate bundle are bind-mounted over; nothing on the machine
# changes. Needs root or unprivileged user namespaces, openssl, xdotool, openbox, ffmpeg
# (scripts/install-deps.sh installs them). Rows and buttons are found by the texts the editor
# reports it shows (TAVRIC_VIEW_REPORT_FILE), and each step waits for what it should bring: a step
# that misses ends the trial with a message and a screenshot.
# Usage: scripts/try-photo-sharing.sh [path to the built tavric]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage=${TRY_STAGE:-outer}

if [ "$stage" = outer ]; then
  bin=$(realpath "${1:-$repo/build/test/App/tavric}")
  [ -x "$bin" ] || { echo "$0: no editor at $bin (build it first)" >&2; exit 1; }
  for tool in openssl xdotool openbox ffmpeg curl secret-tool unshare; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
  done
  out=$(mktemp -d /tmp/try-photo-sharing.XXXXXX)
  echo "screenshots and logs: $out"
  mkdir -m 700 "$out/pki"
  (
    cd "$out/pki"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.photos.test,DNS:*.static.photos.test\nbasicConstraints=CA:FALSE\n' > ext.cnf
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj '/CN=Tavric Trial Authority' -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' \
      -keyout server.key -out server.csr
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile ext.cnf -out server.pem
    cat /etc/ssl/certs/ca-certificates.crt ca.pem > bundle.crt
    { cat /etc/hosts; echo "127.0.0.1 photos.test api.photos.test up.photos.test www.photos.test static.photos.test farm7.static.photos.test"; } > hosts
  ) > "$out/pki.log" 2>&1
  unshare_args=(--mount --propagation private)
  [ "$(id -u)" = 0 ] || unshare_args+=(--map-root-user)
  status=0
  TRY_STAGE=namespace TRY_OUT="$out" TRY_BIN="$bin" unshare "${unshare_args[@]}" "$0" || status=$?
  echo "screenshots and logs: $out"
  exit $status
fi

out=$TRY_OUT
bin=$TRY_BIN

# A JPEG of the size (WxH) shading from one colour to another, corner to corner.
gradient() {
  ffmpeg -loglevel error -y -f lavfi -i "gradients=s=$1:c0=$2:c1=$3:x0=0:y0=0:x1=${1%x*}:y1=${1#*x}" -frames:v 1 -q:v 3 "$4"
}

if [ "$stage" = namespace ]; then
  mount --bind "$out/pki/hosts" /etc/hosts
  mount --bind "$out/pki/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  # TRY_OWN_DISPLAY: the window on the caller's display (its DISPLAY) instead of a private Xvfb.
  if [ -n "${TRY_OWN_DISPLAY:-}" ]; then
    TRY_STAGE=session exec "$repo/scripts/run-with-secret-service.sh" "$0"
  fi
  TRY_STAGE=session exec "$repo/scripts/run-with-secret-service.sh" "$repo/scripts/run-with-xvfb.sh" "$0"
fi
[ -z "${TRY_OWN_DISPLAY:-}" ] || export DISPLAY="$TRY_OWN_DISPLAY"

# Inside the keyring's D-Bus session and the X server, in a throw-away home.
export LSAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME/Pictures"
mock_in=$(mktemp -u "$out/mock-in.XXXX")
mkfifo "$mock_in"
mkdir "$out/uploads"
# TRY_MOCK_ARGS: more arguments for the mock (a seeded access token).
# shellcheck disable=SC2086
/usr/bin/python3 "$repo/tests/Brellix/MockPhotoService.py" --certificate "$out/pki/server.pem" --key "$out/pki/server.key" \
  --consumer-key trialkey --consumer-secret trialsecret --upload-dir "$out/uploads" ${TRY_MOCK_ARGS:-} \
  < "$mock_in" > "$out/mock-port" 2> "$out/mock.log" &
mock=$!
exec 7> "$mock_in"
for _ in $(seq 100); do [ -s "$out/mock-port" ] && break; sleep 0.1; done
port=$(head -1 "$out/mock-port")
[ -n "$port" ] || { echo "the mock service did not start:" >&2; cat "$out/mock.log" >&2; exit 1; }
echo "mock service on port $port"

# The fake file-hosting service beside it, with a few photos (each this picture) in its folders.
# TRY_FILEHOSTING_ARGS: more arguments for it (a reply delay).
gradient 800x600 skyblue navy "$out/filehosting-photo.jpg"
filehosting_in=$(mktemp -u "$out/filehosting-in.XXXX")
mkfifo "$filehosting_in"
# shellcheck disable=SC2086
/usr/bin/python3 "$repo/tests/OnlineServices/FakeFileHostingService.py" --certificate "$out/pki/server.pem" \
  --key "$out/pki/server.key" --app-key trialappkey --seed-photos "$out/filehosting-photo.jpg" ${TRY_FILEHOSTING_ARGS:-} \
  < "$filehosting_in" > "$out/filehosting-port" 2> "$out/filehosting.log" &
filehosting=$!
exec 8> "$filehosting_in"
for _ in $(seq 100); do [ -s "$out/filehosting-port" ] && break; sleep 0.1; done
filehosting_port=$(head -1 "$out/filehosting-port")
[ -n "$filehosting_port" ] || { echo "the fake file-hosting service did not start:" >&2; cat "$out/filehosting.log" >&2; exit 1; }
filehosting_url="https://127.0.0.1:$filehosting_port"
echo "fake file-hosting service on port $filehosting_port"

children=()
cleanup() {
  for child in "${children[@]}"; do kill "$child" 2>/dev/null || true; done
  exec 7>&-
  exec 8>&-
  wait "$mock" 2>/dev/null || true
  wait "$filehosting" 2>/dev/null || true
}
trap cleanup EXIT

# The icon the service would serve for the mock's user.
gradient 96x96 orange purple "$out/icon.jpg"
curl -sS --cacert "$out/pki/ca.pem" -H 'Content-Type: image/jpeg' --data-binary @"$out/icon.jpg" \
  "https://static.photos.test:$port/mock/reply?key=path:/4242/buddyicons/12345678@N00.jpg" > /dev/null

# TRY_SERVICE_UNREACHABLE=1: the settings name a port where nothing listens, to see the trial
# fail as it should when the service cannot be reached.
service_port=$port
if [ -n "${TRY_SERVICE_UNREACHABLE:-}" ]; then
  service_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "the settings point at port $service_port, where nothing listens"
fi

mkdir -p "$HOME/.config/Tavric"
# The clicks below are on the editor: not a first run, which would show the tutorial first.
launched_version=$(sed -n '/<key>CFBundleVersion<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$repo/Resources/Info.plist")
cat > "$HOME/.config/Tavric/Preferences.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>FlickrAPIKey</key><string>trialkey</string>
	<key>FlickrSharedSecret</key><string>trialsecret</string>
	<key>BrellixServiceRESTRoot</key><string>https://api.photos.test:$service_port/</string>
	<key>BrellixServiceUploadRoot</key><string>https://up.photos.test:$service_port/</string>
	<key>BrellixServiceWebRoot</key><string>https://www.photos.test:$service_port/</string>
	<key>BrellixServiceStaticPhotosRoot</key><string>https://static.photos.test:$service_port/</string>
	<key>DropboxAppKey</key><string>trialappkey</string>
	<key>DropboxAPIRoot</key><string>$filehosting_url</string>
	<key>DropboxContentRoot</key><string>$filehosting_url</string>
	<key>DropboxWebRoot</key><string>$filehosting_url</string>
	<key>LastLaunchedVersionKey</key><string>$launched_version</string>
</dict>
</plist>
EOF

# The browser: the mock's authorisation page answers with the callback address, as the service
# would redirect after the user approved; the editor's second start hands it to the first.
mkdir "$out/browser"
cat > "$out/browser/xdg-open" <<EOF
#!/usr/bin/env bash
echo "browser opened: \$1" >> "$out/browser.log"
callback=\$(curl -sS --cacert "$out/pki/ca.pem" "\$1")
echo "callback: \$callback" >> "$out/browser.log"
"$bin" "\$callback" >> "$out/browser.log" 2>&1
EOF
chmod +x "$out/browser/xdg-open"
export PATH="$out/browser:$PATH"


if [ -z "${TRY_OWN_DISPLAY:-}" ]; then
  openbox > /dev/null 2>&1 &
  children+=($!)
  sleep 1
fi

photo="$repo/Resources/Photos/sample.jpg"
# The editor writes the texts its window shows, and where, after every frame that redrew them:
# the steps below click a row or a button by its text and wait for the text a step should bring.
report="$out/view-report.txt"
export TAVRIC_VIEW_REPORT_FILE="$report"
app=""
wid=""
start_editor() {
  rm -f "$report"
  "$bin" "$photo" > "$out/editor-$1.log" 2>&1 &
  app=$!
  children+=("$app")
  wid=""
  for _ in $(seq 60); do
    wid=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$wid" ] || fail "the editor showed no window (its log: $out/editor-$1.log)"
  # Keys go to the focused window; the window manager focuses a new one, this makes sure.
  xdotool windowactivate --sync "$wid" > /dev/null 2>&1 || xdotool windowfocus --sync "$wid" > /dev/null 2>&1 || true
  for _ in $(seq 120); do [ -e "$report" ] && break; sleep 0.25; done
  [ -e "$report" ] || fail "the editor drew no frame (its log: $out/editor-$1.log)"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "window $wid, $WIDTH x $HEIGHT"
}
stop_editor() {
  kill -TERM "$app"
  wait "$app" || true
}
# The window's own pixels, wherever the window manager put it, and beside them the texts it showed.
shot() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -window_id "$wid" -i "$DISPLAY" -frames:v 1 "$out/$1.png" \
    || fail "no screenshot $1"
  cp "$report" "$out/$1.txt" 2> /dev/null || true
  echo "shot $1"
}
type_text() { xdotool type --delay 60 "$1"; sleep 1; }

mock_log() { curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/log"; }

# A step that misses ends the trial: what the window shows then is listed and kept as a screenshot.
fail() {
  echo "FAILED: $1" >&2
  if [ -n "$wid" ] && [ -s "$report" ]; then
    echo "the window shows: $(cut -f8 "$report" | awk 'NF && !seen[$0]++' | paste -sd '|' -)" >&2
    shot failed-step >&2 || true
  fi
  exit 1
}
# The middle of the front-most place that shows the text (whole, at full strength, taking
# touches), in window units; nothing when there is none.
text_place() {
  awk -F '\t' -v text="$1" '$8 == text && $6 == "enabled" && $7 >= 0.9 { place = int($1 + $3 / 2) " " int($2 + $4 / 2) }
    END { if (place == "") exit 1; print place }' "$report" 2> /dev/null
}
shows() { text_place "$1" > /dev/null; }
# Waits until the window shows the text; fails the trial when it does not within the seconds.
expect_text() {
  local i
  for ((i = 0; i < ${2:-20} * 4; i++)); do shows "$1" && return 0; sleep 0.25; done
  fail "${3:-the window never showed \"$1\"}"
}
expect_gone() {
  local i
  for ((i = 0; i < ${2:-20} * 4; i++)); do shows "$1" || return 0; sleep 0.25; done
  fail "${3:-\"$1\" stayed on screen}"
}
# Clicks the text, then waits for what the click should bring (when given).
click_text() {
  local place
  expect_text "$1" 20 "no \"$1\" to click"
  place=$(text_place "$1")
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $place click 1
  [ -z "${2:-}" ] || expect_text "$2" "${3:-20}" "clicking \"$1\" brought no \"$2\""
}
# Presses a key (xdotool's names), then waits for the text it should bring (when given).
press() {
  xdotool key "$1"
  [ -z "${2:-}" ] || expect_text "$2" "${3:-20}" "the key $1 brought no \"$2\""
}
# Presses the key until the text shows and stays: the editor takes no keys until its photo has
# opened, and the photo's opening closes a menu opened before it.
press_until() {
  local i
  for ((i = 0; i < ${3:-10}; i++)); do
    xdotool key "$1"
    for _ in $(seq 12); do
      if shows "$2"; then
        sleep 1.5
        shows "$2" && return 0
        break
      fi
      sleep 0.25
    done
  done
  fail "the key $1 never brought \"$2\""
}

# TRY_STEPS runs a sequence of its own: c<text> (click the text; "_" stands for a space),
# e<text> (wait for the text), k<key>, t<text> (type), s<name> (screenshot), w<seconds>,
# l<name> (what the mock received, into name.json).
run_steps() {
  for step in "$@"; do
    case $step in
      c*) click_text "$(printf '%s' "${step:1}" | tr _ ' ')" ;;
      e*) expect_text "$(printf '%s' "${step:1}" | tr _ ' ')" ;;
      s*) shot "${step#s}" ;;
      t*) type_text "${step#t}" ;;
      k*) xdotool key "${step#k}"; sleep 1 ;;
      w*) sleep "${step#w}" ;;
      l*) mock_log > "$out/${step#l}.json" ;;
    esac
  done
}

# TRY_AFTER_SETUP: a script sourced here, with the mock, the settings, the browser and the helpers
# above ready, that runs a scenario of its own instead of the one below
# (scripts/try-online-services.sh).
if [ -n "${TRY_AFTER_SETUP:-}" ]; then
  # shellcheck disable=SC1090
  source "$TRY_AFTER_SETUP"
  exit 0
fi

start_editor first
if [ -n "${TRY_STEPS:-}" ]; then
  shot 01-editor
  # shellcheck disable=SC2086
  run_steps $TRY_STEPS
  stop_editor
  exit 0
fi

# The keys that have an item in the keyring.
keyring() {
  for key in FlickrRequestTokenKey FlickrRequestTokenSecretKey FlickrAuthTokenKey FlickrAuthTokenSecretKey \
    FlickrUserName FlickrUserNSID; do
    if secret-tool lookup key "$key" > /dev/null 2>&1; then echo "$key"; fi
  done
}
failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
# The upload page of the share menu (Ctrl+S), and what it should show.
open_upload_page() {
  press_until ctrl+s "Upload to Flickr"
  click_text "Upload to Flickr" "$1" 30
}

echo "== 1. sign in"
shot 01-editor
open_upload_page "Connect to Flickr"
shot 02-permission
# The browser stand-in approves and hands the callback to a second start of the editor.
click_text "Connect to Flickr" "Logout" 60
shot 03-signed-in
check "the browser got the authorisation page and handed the callback back" "grep -q '^callback: tavricipad://flickrauth?' '$out/browser.log'"
# The header asks for the user's icon once it shows the name.
for _ in $(seq 40); do mock_log | grep -q buddyicons && break; sleep 0.25; done
check "the header's icon was fetched" "mock_log | grep -q buddyicons"

echo "== 2. upload"
click_text "Give this image a title?"
type_text Trial_photo
expect_text Trial_photo 10 "the typed title does not show"
shot 04-title
click_text "Visible to everyone" "Visible to family"
shot 05-visibility
click_text "Visible to family"
sleep 1
shot 06-family-checked
click_text "‹ Upload" "Upload image"
shot 07-before-upload
# The mock holds the upload until the progress overlay has been seen.
curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/hold?key=upload" > /dev/null
click_text "Upload image" "Uploading" 30
shot 08-progress
curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/release" > /dev/null
expect_text "Image Uploaded" 60
shot 09-uploaded
record=""
for _ in $(seq 40); do
  record=$(ls "$out"/uploads/*.json 2>/dev/null | head -1 || true)
  [ -n "$record" ] && break
  sleep 0.5
done
check "the mock holds one photo" "[ -n '$record' ] && [ \$(ls '$out'/uploads/*.jpg | wc -l) = 1 ]"
if [ -n "$record" ]; then
  cat "$record"; echo
  check "its title" "grep -q '\"title\": \"Trial_photo\"' '$record'"
  check "its tag" "grep -q '#tavricapp' '$record'"
  check "visible to family" "grep -q '\"is_family\": \"1\"' '$record'"
fi
stop_editor

echo "== 3. relaunch"
keyring > "$out/keyring-after-login.txt"
cat "$out/keyring-after-login.txt"
check "the access token and its secret are in the keyring" "grep -q FlickrAuthTokenKey '$out/keyring-after-login.txt' && grep -q FlickrAuthTokenSecretKey '$out/keyring-after-login.txt'"
check "no token in the defaults file" "! grep -q 'Token' '$HOME/.config/Tavric/Preferences.plist'"
start_editor second
# Still signed in: the upload page comes straight away, under the user's name.
open_upload_page "Logout"
expect_text "jane tester" 30 "the relaunched editor does not name the signed-in user"
shot 10-relaunched

echo "== 4. logout"
find "$HOME/.cache" | sort > "$out/cache-before-logout.txt"
click_text "Logout"
expect_gone "Logout" 20 "the page stayed signed in after Logout"
shot 11-logged-out
xdotool key Escape
expect_gone "Upload to Flickr" 10 "Escape left the share menu open"
open_upload_page "Connect to Flickr"
shot 12-permission-again
find "$HOME/.cache" | sort > "$out/cache-after-logout.txt"
check "the icon file is gone" "! grep -q -i 'buddy' '$out/cache-after-logout.txt'"
check "no cache group is left" "! grep -q -E 'FlickrThumbs|FlickrPrimaries' '$out/cache-after-logout.txt'"
stop_editor
keyring > "$out/keyring-after-logout.txt"
check "the tokens left the keyring" "! grep -q FlickrAuthToken '$out/keyring-after-logout.txt'"
echo "$failures failed"
[ "$failures" = 0 ]
