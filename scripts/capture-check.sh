#!/usr/bin/env bash
# Captures the loopback traffic of the tests where our client talks to our server (well-behaved
# peers only) and has tshark decode every connection as ISO-on-TCP/MMS. Any frame tshark calls
# malformed, or any error-level expert finding, fails the check.
#   scripts/capture-check.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pcap=$(mktemp --suffix=.pcapng)
log=$(mktemp)
trap 'rm -f "$pcap" "$log"' EXIT

tshark -q -i lo -f "tcp and host 127.0.0.1" -w "$pcap" 2>"$log" &
capture=$!
for _ in $(seq 100); do grep -q "Capturing on" "$log" && break; sleep 0.1; done
sleep 1
ctest --test-dir "$build" -R '^(ClientServer|ClientTypes|DirectoryTest|ReadTest|WriteTest|DemoIedSession|ClientIdentify|ClientFilesTest|ClientFilesWithoutFolder|DemoRecords)\.' >/dev/null
sleep 1
kill -INT "$capture"; wait "$capture" || true

# Every connection's server port (the target of a SYN) is decoded as TPKT.
ports=$(tshark -r "$pcap" -Y 'tcp.flags.syn==1 && tcp.flags.ack==0' -T fields -e tcp.dstport | sort -un)
decode=()
for p in $ports; do decode+=(-d "tcp.port==$p,tpkt"); done

frames=$(tshark -r "$pcap" "${decode[@]}" -Y mms 2>/dev/null | wc -l)
bad=$(tshark -r "$pcap" "${decode[@]}" -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null | wc -l)
streams=$(tshark -r "$pcap" -T fields -e tcp.stream 2>/dev/null | sort -un | wc -l)
echo "server ports: $(echo "$ports" | wc -w), TCP connections: $streams, MMS frames: $frames, malformed or in error: $bad"
[ "$frames" -gt 0 ] && [ "$bad" -eq 0 ]
