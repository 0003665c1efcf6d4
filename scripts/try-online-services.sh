#!/usr/bin/env bash
# Tries the online services as a signed-in user would, against local fakes: the mock photo-sharing
# service on 127.0.0.1 answering the browser's calls with a small account (sets, tags, photostream,
# favourites, thumbnails, full-size photos), and the editor set to it, already signed in. It runs
# in scripts/try-photo-sharing.sh's set-up: a private mount namespace for the fake host names and
# test authority, a private D-Bus session with a gnome-keyring of its own (the sign-in seeded into
# it), a throw-away home and XDG folders; the user's own keyring and settings stay untouched.
#
# With a display (DISPLAY set) the editor opens on it: use Load > "Flickr photos" and close the
# window to end. Without one it runs under Xvfb and plays Load > "Flickr photos" > a set > a photo,
# leaving screenshots in the folder printed at the start (TRY_STEPS as in try-photo-sharing.sh
# replaces that sequence). Each step waits for what it should bring on screen and at the mock; one
# that misses ends the run with a message and a non-zero status.
# Usage: scripts/try-online-services.sh [path to the built tavric]
set -euo pipefail

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export TRY_AFTER_SETUP="$repo/scripts/try-online-services.sh"
  export TRY_MOCK_ARGS="--access-token trialtoken:trialtokensecret"
  if [ -n "${DISPLAY:-}" ] && [ -z "${TRY_HEADLESS:-}" ]; then
    export TRY_OWN_DISPLAY="$DISPLAY"
  fi
  exec "$repo/scripts/try-photo-sharing.sh" "$@"
fi

# Sourced by try-photo-sharing.sh inside its session: $repo, $out, $bin, $port, $HOME and the
# mock are set up, the settings point at the mock; the fake file-hosting service answers at
# $filehosting_url, and the settings point at it too.

# The sign-in, as the editor keeps it after a login.
seed_keychain() {
  printf '%s' "$2" | secret-tool store --label="Tavric $1" xdg:schema org.quillmoor.Tavric key "$1"
}
seed_keychain FlickrAuthTokenKey trialtoken
seed_keychain FlickrAuthTokenSecretKey trialtokensecret
seed_keychain FlickrUserName "jane tester"
seed_keychain FlickrUserNSID "12345678@N00"

mock_url="https://api.photos.test:$port"
answer() { # key, body (read from standard input), content type
  curl -sS --cacert "$out/pki/ca.pem" -H "Content-Type: ${2:-text/xml}" --data-binary @- \
    "$mock_url/mock/reply?key=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")" > /dev/null
}
rsp() { printf '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="ok">%s</rsp>\n' "$1"; }
photos() { # count, first id
  local i
  for ((i = 0; i < $1; i++)); do
    printf '<photo id="%d" owner="12345678@N00" secret="abc123" server="4242" farm="7" title="Photo %d" />' $(($2 + i)) $((i + 1))
  done
}

# The account: a photostream of 24, 3 favourites, tags, two sets.
rsp '<photos page="1" pages="1" perpage="0" total="24" />' | answer "rest:flickr.people.getPhotos?per_page=0"
rsp "<photos page=\"1\" pages=\"1\" perpage=\"60\" total=\"24\">$(photos 24 5000)</photos>" | answer "rest:flickr.people.getPhotos"
rsp '<photos page="1" pages="1" perpage="0" total="3" />' | answer "rest:flickr.favorites.getList?per_page=0"
rsp "<photos page=\"1\" pages=\"1\" perpage=\"60\" total=\"3\">$(photos 3 6000)</photos>" | answer "rest:flickr.favorites.getList"
rsp '<who id="12345678@N00"><tags><tag count="24">holiday</tag><tag count="3">Beach</tag><tag count="1">apple</tag></tags></who>' \
  | answer "rest:flickr.tags.getListUserPopular"
rsp '<photosets><photoset id="72157600000000001" primary="5000" photos="24"><title>Holiday</title></photoset>
<photoset id="72157600000000002" primary="5003" photos="1"><title>Portrait</title></photoset></photosets>' \
  | answer "rest:flickr.photosets.getList"
rsp "<photoset id=\"72157600000000001\" page=\"1\" pages=\"1\" perpage=\"60\" total=\"24\">$(photos 24 5000)</photoset>" \
  | answer "rest:flickr.photosets.getPhotos"
rsp '<photoset id="72157600000000001" photos="24" />' | answer "rest:flickr.photosets.getInfo"
farm="https://farm7.static.photos.test:$port/4242"
rsp "<sizes><size label=\"Large Square\" width=\"150\" height=\"150\" source=\"$farm/5000_abc123_q.jpg\" />
<size label=\"Medium\" width=\"640\" height=\"480\" source=\"$farm/5000_abc123.jpg\" />
<size label=\"Large\" width=\"1024\" height=\"768\" source=\"$farm/5000_abc123_b.jpg\" /></sizes>" \
  | answer "rest:flickr.photos.getSizes"
# Every photo file of the farm host is the same picture.
gradient 1024x768 teal orange "$out/photo.jpg"
answer static image/jpeg < "$out/photo.jpg"

if [ -n "${TRY_OWN_DISPLAY:-}" ]; then
  echo "the editor opens on $DISPLAY, signed in to the mock; Load > \"Flickr photos\". Close its window to end."
  "$bin" > "$out/editor.log" 2>&1 || true
  curl -sS --cacert "$out/pki/ca.pem" "$mock_url/mock/calls" > "$out/mock-calls.json" || true
  echo "what the mock received: $out/mock-calls.json"
  return 0
fi

mock_calls() { curl -sS --cacert "$out/pki/ca.pem" "$mock_url/mock/log"; }
# Waits until the mock has been asked for something the log names (a REST method, a path).
expect_request() {
  local i
  for ((i = 0; i < ${3:-20} * 4; i++)); do mock_calls | grep -q -- "$1" && return 0; sleep 0.25; done
  fail "$2"
}

start_editor browse
if [ -n "${TRY_STEPS:-}" ]; then
  # shellcheck disable=SC2086
  run_steps $TRY_STEPS
else
  echo "== Load > \"Flickr photos\" > a set > a photo"
  press_until ctrl+o "Flickr photos"
  shot s01-load-menu
  # The service's page lists the account's sets as the service answered them.
  click_text "Flickr photos" "Holiday" 30
  shot s02-flickr-root
  expect_request flickr.photosets.getList "the editor never asked the service for the sets"
  click_text "Holiday" "Photo 1" 30
  expect_request 5000_abc123_q.jpg "the set's first thumbnail was never fetched"
  sleep 1
  shot s03-set-grid
  click_text "Photo 1"
  expect_request 5000_abc123_b.jpg "the first photo was never fetched at its full size" 30
  expect_gone "Photo 1" 30 "the chosen photo never replaced the menu"
  sleep 3
  shot s04-photo-in-editor
  echo "ok: the set's first photo came from the service into the editor"
fi
curl -sS --cacert "$out/pki/ca.pem" "$mock_url/mock/calls" > "$out/mock-calls.json"
stop_editor
