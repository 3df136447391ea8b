#!/usr/bin/env bash
# A side-by-side sheet of models as ovra-view and f3d draw them by default, each to a PNG of
# the same size: textured models, models whose light used to blow out, a translucent one, one
# stored Z up, and a textured scan. One row a model: ovra-view's picture on the left, f3d's on
# the right, each under its program's name and the file's. Run on a virtual display (f3d needs
# one), by scripts/bench textures.
#   bench/peer_sheet.sh OVRA_VIEW F3D SCAN_FILE SHEET.png
set -euo pipefail
viewer=$1
f3d=$2
scan=$3
sheet=$4
models=/usr/share/assimp/models
files=(
  "$models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"
  "$models/Collada/duck.dae"
  "$models/FBX/box_orphant_embedded_texture.fbx"
  "$models/OBJ/WusonOBJ.obj"
  "$models/PLY/Wuson.ply"
  "$models/STL/Spider_binary.stl"
  "$models/3DS/cubes_with_alpha.3DS"
  "$models/BLEND/HUMAN.blend"
  "$scan"
)
width=320
height=240

work=$(mktemp -d "${TMPDIR:-/tmp}/peer-sheet.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A tile: the picture, or a grey field saying the program gave none, with its label under it.
tile() {
  local png=$1 label=$2 out=$3
  if [ -s "$png" ] && pngtopnm "$png" >"$work/picture.ppm" 2>/dev/null; then
    pnmscale -xsize=$width -ysize=$height "$work/picture.ppm" >"$work/scaled.ppm"
  else
    ppmmake rgb:40/40/40 $width $height >"$work/blank.ppm"
    pbmtext -builtin fixed "no picture" | pnminvert >"$work/none.pbm"
    pnmpaste -replace "$work/none.pbm" 10 10 "$work/blank.ppm" >"$work/scaled.ppm"
  fi
  pbmtext -builtin fixed "${label:0:44}" | pnminvert >"$work/label.pbm"
  pnmcat -tb -jleft -black "$work/scaled.ppm" "$work/label.pbm" >"$work/tile.ppm"
  pnmpad -black -width=$((width + 8)) -height=$((height + 20)) -halign=0.5 -valign=0 "$work/tile.ppm" >"$out"
}

rows=()
n=0
for file in "${files[@]}"; do
  n=$((n + 1))
  name=${file##*/}
  env -u DISPLAY -u XAUTHORITY "$viewer" --size=${width}x$height --output="$work/$n-ovra.png" -- "$file" \
    >/dev/null 2>&1 || true
  timeout 60 "$f3d" --resolution=$width,$height --output="$work/$n-f3d.png" "$file" >/dev/null 2>&1 || true
  tile "$work/$n-ovra.png" "ovra-view: $name" "$work/$n-left.ppm"
  tile "$work/$n-f3d.png" "f3d: $name" "$work/$n-right.ppm"
  pnmcat -lr "$work/$n-left.ppm" "$work/$n-right.ppm" >"$work/row-$n.ppm"
  rows+=("$work/row-$n.ppm")
  echo "peer sheet: $name"
done
pnmcat -tb "${rows[@]}" | pnmtopng -compression 9 >"$work/sheet.png"
mv "$work/sheet.png" "$sheet"
echo "peer sheet: $sheet, ${#files[@]} models"
