#!/usr/bin/env bash
# `kestrune flags list --all` over 10,000 flags (50 pages of 200) from a local
# fake backend, rendered as a table and as JSON, against curl fetching the
# same 50 pages on one connection and jq formatting them, in the same run.
#
# It then times start-up, `kestrune --help` and `--version` against curl's
# `--help all` and `--version`, and checks that the outputs are byte for byte
# those in expected/: the 10,000-flag table and JSON (by SHA-256), a page of
# awkward JSON (number forms, integers past 64 bits, escapes, controls, bad
# UTF-8, a repeated key) as table, JSON and text, and the error for a
# duplicate key in a session cache with its line and column.
#
# Usage: bench/flags_list/run.sh [RUNS]        (default 7; the median is shown)
# Environment: BUILD_DIR (default build/), FLAG_COUNT (default 10000),
# STARTS (runs per start-up sample, default 100), REFERENCE_KESTRUNE (another
# build whose outputs must match too, e.g. one of main).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HERE="$ROOT/bench/flags_list"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${1:-7}"
FLAG_COUNT="${FLAG_COUNT:-10000}"
STARTS="${STARTS:-100}"
EXPECTED="$HERE/expected"
PAGE=200
TEAM="7c9e6679-7425-40de-944b-e07fc1f90ae7"

need_packages=()
command -v curl >/dev/null || need_packages+=(curl)
command -v jq >/dev/null || need_packages+=(jq)
[ -x /usr/bin/time ] || need_packages+=(time)
command -v g++ >/dev/null || need_packages+=(g++)
pkg-config --exists cpp-httplib 2>/dev/null || need_packages+=(libcpp-httplib-dev pkg-config)
if [ ${#need_packages[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    $SUDO apt-get install -y --no-install-recommends "${need_packages[@]}"
fi

WORK="$(mktemp -d /tmp/kestrune-bench-flags.XXXXXX)"
SERVER_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The program under test, optimised as the project builds it.
if [ ! -x "$BUILD_DIR/kestrune" ]; then
    [ -f "$BUILD_DIR/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target kestrune >/dev/null
KESTRUNE="$BUILD_DIR/kestrune"

# shellcheck disable=SC2046
g++ -std=c++17 -O2 -o "$WORK/fake_server" "$HERE/fake_server.cpp" $(pkg-config --cflags --libs cpp-httplib) -pthread
"$WORK/fake_server" "$FLAG_COUNT" >"$WORK/port" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT="$(head -n1 "$WORK/port")"
BASE="http://127.0.0.1:$PORT/api/v1"
STATS="http://127.0.0.1:$PORT/__stats"

PAGES=$(((FLAG_COUNT + PAGE - 1) / PAGE))
URLS=()
for ((i = 0; i < PAGES; i++)); do URLS+=("$BASE/teams/$TEAM/features?limit=$PAGE&offset=$((i * PAGE))"); done

mkdir -p "$WORK/home/.kestrune"
export HOME="$WORK/home"
export KESTRUNE_CONFIG_FILE="$WORK/home/.kestrune/config"
export KESTRUNE_SHARED_CREDENTIALS_FILE="$WORK/home/.kestrune/credentials"
export KESTRUNE_URL="$BASE"
export KESTRUNE_TOKEN="bench-token"
export KESTRUNE_TEAM="$TEAM"
export NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost"
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy

JQ_TABLE='.items[] | [.key, .featureType, (.enabled | tostring), .lifecycleStage, .owner, .id] | @tsv'
JQ_JSON='[.[].items[]] as $all | {items: $all, meta: {limit: ($all | length), offset: 0, total: ($all | length)}}'

now_ns() { date +%s%N; }
# Peak resident set size in KiB from a `time -v` report.
peak_kib() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

# One timed run of a case; prints "WALL_MS PEAK_KIB CONNECTIONS REQUESTS".
run_case() {
    local name="$1" start end mem
    curl -s "$STATS" >/dev/null
    case "$name" in
    kestrune-table | kestrune-json)
        local format="${name#kestrune-}"
        start=$(now_ns)
        /usr/bin/time -v -o "$WORK/time.k" "$KESTRUNE" flags list --all --output "$format" >"$WORK/out.$name"
        end=$(now_ns)
        mem=$(peak_kib "$WORK/time.k")
        ;;
    curl-jq-table | curl-jq-json)
        local filter="$JQ_TABLE" slurp="-r"
        [ "$name" = curl-jq-json ] && filter="$JQ_JSON" slurp="-s"
        start=$(now_ns)
        /usr/bin/time -v -o "$WORK/time.c" curl -sS --fail -H "Authorization: Bearer bench-token" "${URLS[@]}" |
            /usr/bin/time -v -o "$WORK/time.j" jq "$slurp" "$filter" >"$WORK/out.$name"
        end=$(now_ns)
        # curl and jq run at the same time: their peaks add up.
        mem=$(($(peak_kib "$WORK/time.c") + $(peak_kib "$WORK/time.j")))
        ;;
    esac
    echo "$(((end - start) / 1000000)) $mem $(curl -s "$STATS")"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A WALL MEM CONN REQS
CASES=(kestrune-table curl-jq-table kestrune-json curl-jq-json)
for name in "${CASES[@]}"; do run_case "$name" >/dev/null; done  # warm up caches
for name in "${CASES[@]}"; do : >"$WORK/samples.$name"; done
for ((r = 0; r < RUNS; r++)); do
    for name in "${CASES[@]}"; do run_case "$name" >>"$WORK/samples.$name"; done
done
for name in "${CASES[@]}"; do
    WALL[$name]=$(cut -d' ' -f1 "$WORK/samples.$name" | median)
    MEM[$name]=$(cut -d' ' -f2 "$WORK/samples.$name" | median)
    CONN[$name]=$(cut -d' ' -f3 "$WORK/samples.$name" | sort -u | tr '\n' ' ')
    REQS[$name]=$(cut -d' ' -f4 "$WORK/samples.$name" | sort -u | tr '\n' ' ')
done

# Both sides must have produced every flag.
kj=$(jq '.items | length' "$WORK/out.kestrune-json")
cj=$(jq '.items | length' "$WORK/out.curl-jq-json")
ct=$(wc -l <"$WORK/out.curl-jq-table")
kt=$(grep -c 'bench-flag-' "$WORK/out.kestrune-table" || true)
if [ "$kj" != "$FLAG_COUNT" ] || [ "$cj" != "$FLAG_COUNT" ] || [ "$ct" != "$FLAG_COUNT" ] || [ "$kt" != "$FLAG_COUNT" ]; then
    echo "output check failed: kestrune json $kj, table rows $kt; jq json $cj, tsv rows $ct (want $FLAG_COUNT)" >&2
    exit 1
fi

# Start-up: STARTS invocations per sample, RUNS samples, the median shown.
start_ms() {
    local start end
    start=$(now_ns)
    for ((i = 0; i < STARTS; i++)); do "$@" >/dev/null; done
    end=$(now_ns)
    echo $(((end - start) / 1000000))
}
declare -A START_MS
START_CASES=(kestrune-help curl-help kestrune-version curl-version)
start_case() {
    case "$1" in
    kestrune-help) start_ms "$KESTRUNE" --help ;;
    curl-help) start_ms curl --help all ;;
    kestrune-version) start_ms "$KESTRUNE" --version ;;
    curl-version) start_ms curl --version ;;
    esac
}
for name in "${START_CASES[@]}"; do start_case "$name" >/dev/null; done
for name in "${START_CASES[@]}"; do : >"$WORK/start.$name"; done
for ((r = 0; r < RUNS; r++)); do
    for name in "${START_CASES[@]}"; do start_case "$name" >>"$WORK/start.$name"; done
done
for name in "${START_CASES[@]}"; do START_MS[$name]=$(median <"$WORK/start.$name"); done

# Byte-for-byte outputs. The awkward page belongs to its own team.
AWKWARD_TEAM="a0a0a0a0-0000-4000-8000-000000000001"
# One page as sent, and the same through --all, which keeps the items compact.
awkward() {  # KESTRUNE FORMAT
    KESTRUNE_TEAM="$AWKWARD_TEAM" "$1" flags list --output "$2" || true
    KESTRUNE_TEAM="$AWKWARD_TEAM" "$1" flags list --all --output "$2" || true
}
for format in table json text; do awkward "$KESTRUNE" "$format" >"$WORK/awkward.$format"; done
DUP_HOME="$WORK/dup-home"
mkdir -p "$DUP_HOME/.kestrune/sessions"
printf '[default]\nsession = bench\n' >"$DUP_HOME/.kestrune/config"
printf '{\n  "accessToken": "a",\n  "accessToken": "b"\n}\n' >"$DUP_HOME/.kestrune/sessions/bench.json"
chmod 600 "$DUP_HOME/.kestrune/sessions/bench.json"
duplicate_key_error() {
    local code=0
    env -u KESTRUNE_TOKEN HOME="$DUP_HOME" KESTRUNE_CONFIG_FILE="$DUP_HOME/.kestrune/config" \
        KESTRUNE_SHARED_CREDENTIALS_FILE="$DUP_HOME/.kestrune/credentials" \
        "$1" flags list --output table >/dev/null 2>"$WORK/dup.stderr" || code=$?
    sed "s|$DUP_HOME|HOME|g" "$WORK/dup.stderr"
    echo "exit $code"
}
duplicate_key_error "$KESTRUNE" >"$WORK/duplicate_key.err"
"$KESTRUNE" --help >"$WORK/help.out"
"$KESTRUNE" --version >"$WORK/version.out"

mismatches=()
check_same() {  # NAME EXPECTED_FILE ACTUAL_FILE
    cmp -s "$2" "$3" || mismatches+=("$1")
}
for format in table json text; do check_same "awkward $format" "$EXPECTED/awkward.$format" "$WORK/awkward.$format"; done
check_same "duplicate key error" "$EXPECTED/duplicate_key.err" "$WORK/duplicate_key.err"
if [ "$FLAG_COUNT" = 10000 ]; then
    for format in table json; do
        want=$(awk -v f="$format" '$2 == f {print $1}' "$EXPECTED/list.sha256")
        got=$(sha256sum <"$WORK/out.kestrune-$format" | cut -d' ' -f1)
        [ "$want" = "$got" ] || mismatches+=("list $format")
    done
fi
if [ -n "${REFERENCE_KESTRUNE:-}" ]; then
    # Called by the same name, so that usage lines name the same program.
    mkdir -p "$WORK/ref"
    ln -s "$(realpath "$REFERENCE_KESTRUNE")" "$WORK/ref/kestrune"
    REFERENCE_KESTRUNE="$WORK/ref/kestrune"
    for format in table json; do
        "$REFERENCE_KESTRUNE" flags list --all --output "$format" >"$WORK/ref.list.$format"
        check_same "list $format (reference)" "$WORK/ref.list.$format" "$WORK/out.kestrune-$format"
    done
    for format in table json text; do
        awkward "$REFERENCE_KESTRUNE" "$format" >"$WORK/ref.awkward.$format"
        check_same "awkward $format (reference)" "$WORK/ref.awkward.$format" "$WORK/awkward.$format"
    done
    duplicate_key_error "$REFERENCE_KESTRUNE" >"$WORK/ref.duplicate_key.err"
    check_same "duplicate key error (reference)" "$WORK/ref.duplicate_key.err" "$WORK/duplicate_key.err"
    "$REFERENCE_KESTRUNE" --help >"$WORK/ref.help.out"
    check_same "help (reference)" "$WORK/ref.help.out" "$WORK/help.out"
    "$REFERENCE_KESTRUNE" --version >"$WORK/ref.version.out"
    check_same "version (reference)" "$WORK/ref.version.out" "$WORK/version.out"
fi

echo "flags list --all: $FLAG_COUNT flags in $PAGES pages; median of $RUNS runs"
printf '%-16s %10s %14s %12s %9s\n' case wall_ms peak_rss_kib connections requests
for name in "${CASES[@]}"; do
    printf '%-16s %10s %14s %12s %9s\n' "$name" "${WALL[$name]}" "${MEM[$name]}" "${CONN[$name]}" "${REQS[$name]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
echo "ratio kestrune / (curl | jq), time:   table $(ratio "${WALL[kestrune-table]}" "${WALL[curl-jq-table]}"), json $(ratio "${WALL[kestrune-json]}" "${WALL[curl-jq-json]}")"
echo "ratio kestrune / (curl + jq), memory: table $(ratio "${MEM[kestrune-table]}" "${MEM[curl-jq-table]}"), json $(ratio "${MEM[kestrune-json]}" "${MEM[curl-jq-json]}")"
echo "start-up, $STARTS runs per sample, median of $RUNS samples (ms): kestrune --help ${START_MS[kestrune-help]}, curl --help all ${START_MS[curl-help]}; kestrune --version ${START_MS[kestrune-version]}, curl --version ${START_MS[curl-version]}"
echo "ratio kestrune / curl, start-up:       --help $(ratio "${START_MS[kestrune-help]}" "${START_MS[curl-help]}"), --version $(ratio "${START_MS[kestrune-version]}" "${START_MS[curl-version]}")"
if [ ${#mismatches[@]} -gt 0 ]; then
    printf 'outputs differ: %s\n' "${mismatches[@]}" >&2
    exit 1
fi
echo "outputs: byte for byte as expected${REFERENCE_KESTRUNE:+ and as the reference build}"
