#!/usr/bin/env bash
# Draws the libraries and programs of the build and what links what (docs/architecture.svg),
# from CMake's own dependency graph (cmake --graphviz), rendered with graphviz's dot.
#   scripts/architecture-graph.sh            writes docs/architecture.svg (and .png)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dot >/dev/null || { echo "architecture-graph.sh: needs graphviz (apt-get install graphviz)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only the project's own libraries and programs: no tests, benchmarks, fuzzers or third parties.
cat > "$out/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "_test$" "^relvaro-bench" "bench_support$" "^fuzz_" "test_support$" "^screenshot_"
    "_autogen")
set(GRAPHVIZ_GRAPH_NAME "Relvaro")
OPTIONS
cmake -S . -B "$out" -G Ninja -DRELVARO_BUILD_TESTS=OFF -DRELVARO_BUILD_BENCH=OFF \
      --graphviz="$out/relvaro.dot" >/dev/null
# Libraries as octagons, programs as ellipses (as CMake draws them), lower layers on top; no legend.
python3 - "$out/relvaro.dot" <<'TIDY'
import re, sys
path = sys.argv[1]
text = open(path).read()
text = re.sub(r"subgraph clusterLegend \{.*?\n\}\n", "", text, flags=re.S)
text = text.replace('digraph "Relvaro" {', 'digraph "Relvaro" {\n    rankdir = BT;\n    node [fontname = "sans-serif"];', 1)
open(path, "w").write(text)
TIDY
dot -Tsvg "$out/relvaro.dot" -o docs/architecture.svg
dot -Tpng -Gdpi=110 "$out/relvaro.dot" -o docs/architecture.png
echo "docs/architecture.svg and docs/architecture.png written"
