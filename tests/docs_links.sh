#!/usr/bin/env bash
# Checks the links of README.md and of the Markdown files under docs/: every
# relative link [text](path) must name a file or folder of the source tree,
# and a link with an anchor, [text](path#anchor) or [text](#anchor), a
# heading of that Markdown file. Headings become anchors as GitHub makes
# them: lowercase, spaces to '-', every other character but letters, digits,
# '-' and '_' dropped, and a repeated heading numbered -1, -2, ... Code (fenced
# blocks, lines indented by four spaces, `spans`) is not read.
#
# It also refuses a merge's conflict markers (a line that starts with
# "<<<<<<< " or ">>>>>>> ") in every text file of the tree that git tracks
# (every file below SOURCE_DIR outside a git checkout).
#
# Usage: docs_links.sh SOURCE_DIR. Prints each broken link and each conflict
# marker as FILE:LINE: ... and exits with 1 when there is one, or when no
# link was found at all.
set -euo pipefail

if [ "$#" -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: docs_links.sh SOURCE_DIR" >&2
  exit 2
fi
cd "$1"

# Prints the anchors of the Markdown file $1, one a line.
anchors() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced || /^(    |\t)/ { next }
    /^#+[ \t]/ && !/^#######/ {
      text = $0
      sub(/^#+[ \t]+/, "", text)
      sub(/[ \t]+#*[ \t]*$/, "", text)
      text = tolower(text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      slug = text
      if (slug in seen) {
        slug = text "-" seen[text]
      }
      seen[text]++
      print slug
    }
  ' "$1"
}

# Prints "LINE TARGET" for each link of the Markdown file $1.
links() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced || /^(    |\t)/ { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        sub(/^[ \t]*</, "", target)
        sub(/>?([ \t].*)?$/, "", target)
        print NR, target
      }
    }
  ' "$1"
}

files=(README.md)
while IFS= read -r file; do
  files+=("$file")
done < <(find docs -name '*.md' -type f | sort)

broken=0
checked=0
for file in "${files[@]}"; do
  if [ ! -f "$file" ]; then
    echo "$file: missing" >&2
    broken=$((broken + 1))
    continue
  fi
  dir=$(dirname -- "$file")
  while read -r line target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    path=${target%%#*}
    anchor=
    [[ "$target" == *"#"* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      named=$file
    else
      named=$dir/$path
    fi
    if [ ! -e "$named" ]; then
      echo "$file:$line: $target: no such file" >&2
      broken=$((broken + 1))
    elif [ -n "$anchor" ]; then
      if [[ "$named" != *.md ]]; then
        echo "$file:$line: $target: an anchor into a file that is not Markdown" >&2
        broken=$((broken + 1))
      elif ! anchors "$named" | grep -qxF -- "$anchor"; then
        echo "$file:$line: $target: no heading with this anchor in $named" >&2
        broken=$((broken + 1))
      fi
    fi
  done < <(links "$file")
done

# Conflict markers, in tracked text files (-I passes binary files over).
tracked=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' file; do
    [ -f "$file" ] && tracked+=("$file")
  done < <(git ls-files -z)
else
  while IFS= read -r -d '' file; do
    tracked+=("$file")
  done < <(find . -type f -not -path './.git/*' -print0)
fi
conflicts=0
if ((${#tracked[@]})); then
  while IFS= read -r marker; do
    echo "$marker: a merge's conflict marker" >&2
    conflicts=$((conflicts + 1))
  done < <(grep -nIE '^(<<<<<<<|>>>>>>>) ' -- "${tracked[@]}" || true)
fi
if [ "$conflicts" -ne 0 ]; then
  broken=$((broken + conflicts))
fi

if [ "$checked" -eq 0 ]; then
  echo "no relative link found: the check would prove nothing" >&2
  exit 1
fi
if [ "$broken" -ne 0 ]; then
  echo "$broken broken link(s) or conflict marker(s); $checked links checked" >&2
  exit 1
fi
echo "$checked links checked in ${#files[@]} files"
