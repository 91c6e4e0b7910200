#!/usr/bin/env bash
# Checks that the server's includes point one way: common <- store <- realtime <- core <- net <-
# features <- app, and that no feature folder includes another feature's files. Prints every
# offending include and exits non-zero when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
src="$root/server/src"
[ -d "$src" ] || { echo "check-server-layers: no $src" >&2; exit 2; }

rank() {
  case "$1" in
    common) echo 0 ;; store) echo 1 ;; realtime) echo 2 ;; core) echo 3 ;;
    net) echo 4 ;; features) echo 5 ;; app) echo 6 ;; *) echo -1 ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "$rel: not in a known layer" >&2
    bad=1
    continue
  fi
  area=""
  if [ "$layer" = features ]; then
    rest="${rel#features/}"
    [ "$rest" != "${rest%%/*}" ] && area="${rest%%/*}"
  fi
  while IFS= read -r line; do
    n="${line%%:*}"
    target="${line#*:}"
    target="${target#*\"}"
    target="${target%%\"*}"
    top="${target%%/*}"
    [ "$top" = "$target" ] && continue # a file beside this one, or a system header
    dep=$(rank "$top")
    [ "$dep" -lt 0 ] && continue
    if [ "$dep" -gt "$own" ]; then
      echo "$rel:$n: $layer/ includes $target, a higher layer" >&2
      bad=1
    elif [ -n "$area" ] && [ "$top" = features ]; then
      sub="${target#features/}"
      if [ "${sub%%/*}" != "$area" ]; then
        echo "$rel:$n: feature $area includes $target of another feature" >&2
        bad=1
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "check-server-layers: includes against the layering (see server/README.md)" >&2
  exit 1
fi
echo "check-server-layers: ok"
