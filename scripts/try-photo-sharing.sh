#!/usr/bin/env bash
# Tries photo-sharing sign-in, upload, relaunch and logout as a new user would: the built editor
# in a window under Xvfb with openbox, its tokens in a gnome-keyring of its own, against the mock
# service on 127.0.0.1. The browser is a stand-in that asks the mock's authorisation page for the
# callback address and hands it to a second start of the editor. Screenshots, logs and what the
# mock received are left in the folder printed at the start.
#
# The mock's host names and its test authority exist only inside a private mount namespace, where
# /etc/hosts and the system's certificate bundle are bind-mounted over; nothing on the machine
# changes. Needs root or unprivileged user namespaces, openssl, xdotool, openbox, ImageMagick.
# Usage: scripts/try-photo-sharing.sh [path to the built tavric]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage=${TRY_STAGE:-outer}

if [ "$stage" = outer ]; then
  bin=$(realpath "${1:-$repo/build/test/App/tavric}")
  [ -x "$bin" ] || { echo "$0: no editor at $bin (build it first)" >&2; exit 1; }
  for tool in openssl xdotool openbox import convert unshare; do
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
convert -size 800x600 gradient:skyblue-navy -quality 90 "$out/filehosting-photo.jpg"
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
convert -size 96x96 gradient:orange-purple "$out/icon.jpg"
curl -sS --cacert "$out/pki/ca.pem" -H 'Content-Type: image/jpeg' --data-binary @"$out/icon.jpg" \
  "https://static.photos.test:$port/mock/reply?key=path:/4242/buddyicons/12345678@N00.jpg" > /dev/null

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
	<key>BrellixServiceRESTRoot</key><string>https://api.photos.test:$port/</string>
	<key>BrellixServiceUploadRoot</key><string>https://up.photos.test:$port/</string>
	<key>BrellixServiceWebRoot</key><string>https://www.photos.test:$port/</string>
	<key>BrellixServiceStaticPhotosRoot</key><string>https://static.photos.test:$port/</string>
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
app=""
start_editor() {
  "$bin" "$photo" > "$out/editor-$1.log" 2>&1 &
  app=$!
  children+=("$app")
  for _ in $(seq 60); do
    wid=$(xdotool search --name Tavric 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  [ -n "$wid" ] || { echo "the editor showed no window" >&2; exit 1; }
  sleep "${TRY_SETTLE:-6}"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "window $WIDTH x $HEIGHT at $X,$Y"
}
stop_editor() {
  kill -TERM "$app"
  wait "$app" || true
}
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"; echo "shot $1"; }
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep "${3:-1.5}"; }
type_text() { xdotool type --delay 60 "$1"; sleep 1; }

mock_log() { curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/log"; }

# Where things are is found by looking at the screenshots; TRY_STEPS runs a sequence of
# c<x>,<y> (click in the window), s<name> (screenshot), t<text> (type), w<seconds>, k<key>.
run_steps() {
  for step in "$@"; do
    case $step in
      c*) xy=${step#c}; click "${xy%,*}" "${xy#*,}" ;;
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
shot 01-editor
if [ -n "${TRY_STEPS:-}" ]; then
  # shellcheck disable=SC2086
  run_steps $TRY_STEPS
  stop_editor
  exit 0
fi

# Steps, with the places found in earlier screenshots (a 1024 x 768 window, points from its corner).
share=("c100,25" w3)
flickr_row=("c170,240" w4)
connect=("c200,213" w14)
title_field=("c170,230" w1)
visibility_row=("c150,317" w3)
family_row=("c110,238" w3)
back_to_upload=("c60,80" w3)
upload_button=("c257,367")
logout=("c291,144" w4)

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

echo "== 1. sign in"
run_steps "${share[@]}" "${flickr_row[@]}" s02-permission "${connect[@]}" s03-signed-in
check "the browser got the authorisation page and handed the callback back" "grep -q '^callback: tavricipad://flickrauth?' '$out/browser.log'"
check "the header's icon was fetched" "mock_log | grep -q buddyicons"
echo "== 2. upload"
run_steps "${title_field[@]}" tTrial_photo s04-title "${visibility_row[@]}" s05-visibility "${family_row[@]}" s06-family-checked
# The mock holds the upload until the progress overlay has been seen.
curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/hold?key=upload" > /dev/null
run_steps "${back_to_upload[@]}" s07-before-upload "${upload_button[@]}" w3 s08-progress
curl -sS --cacert "$out/pki/ca.pem" "https://api.photos.test:$port/mock/release" > /dev/null
run_steps w1 s09-uploaded w8
record=$(ls "$out"/uploads/*.json 2>/dev/null | head -1 || true)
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
run_steps "${share[@]}" "${flickr_row[@]}" s10-relaunched
echo "== 4. logout"
find "$HOME/.cache" | sort > "$out/cache-before-logout.txt"
run_steps "${logout[@]}" s11-logged-out "${share[@]}" "${flickr_row[@]}" s12-permission-again
find "$HOME/.cache" | sort > "$out/cache-after-logout.txt"
check "the icon file is gone" "! grep -q -i 'buddy' '$out/cache-after-logout.txt'"
check "no cache group is left" "! grep -q -E 'FlickrThumbs|FlickrPrimaries' '$out/cache-after-logout.txt'"
stop_editor
keyring > "$out/keyring-after-logout.txt"
check "the tokens left the keyring" "! grep -q FlickrAuthToken '$out/keyring-after-logout.txt'"
echo "$failures failed"
[ "$failures" = 0 ]
