#!/bin/sh
# Bit-identity check of face refinement and the grid requests between two builds.
#
#   bench/refine_identity.sh REF_TREE REF_BUILD [MESH_DIR] [N...]
#
# Builds bench/refine_digest.cpp twice, once against REF_TREE's headers and REF_BUILD's libraries
# (for example /work/main and /work/main/build/release) and once against this tree and its
# build/release, runs both on every mesh of MESH_DIR (default ../shared/meshes) for N = 2 .. 16 (or
# the N given) and compares the digests line by line. It also exports one whole "Laplacian 2"
# request per small mesh at N = 2 and 4 through each tree's mesh_job as ASCII STL (nine significant
# digits, so every float is written exactly) and compares the files. Exits non-zero on any
# difference. With KEEP_REFERENCE=1 the reference digests of an earlier run are reused.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
ref_tree=$1
ref_build=$2
mesh_dir=${3:-$here/../shared/meshes}
shift 2
[ $# -gt 0 ] && shift
counts=${*:-2 3 4 5 6 7 8 9 10 11 12 13 14 15 16}
out=$here/build/identity
mkdir -p "$out"

build() { # tree build binary
    g++ -std=c++20 -O2 -DNDEBUG -I"$1" -isystem /usr/include/eigen3 -isystem /usr/include/suitesparse \
        -DBOOST_ALL_DYN_LINK "$here/bench/refine_digest.cpp" -o "$3" \
        "$2/libquorvex_subdivision.a" "$2/libquorvex_mesh.a" -ltbb -lboost_log -lboost_thread -lboost_filesystem \
        -lboost_nowide -lcholmod -lpthread -ldl
}
keep=${KEEP_REFERENCE:-0}
[ "$keep" = 1 ] && [ -x "$out/digest_ref" ] || build "$ref_tree" "$ref_build" "$out/digest_ref"
build "$here" "$here/build/release" "$out/digest_new"

status=0
for mesh in "$mesh_dir"/*.stl "$mesh_dir"/*.STL "$mesh_dir"/*.obj; do
    [ -f "$mesh" ] || continue
    name=$(basename "$mesh")
    [ "$keep" = 1 ] && [ -f "$out/$name.ref" ] || "$out/digest_ref" "$mesh" $counts >"$out/$name.ref" 2>/dev/null || true
    "$out/digest_new" "$mesh" $counts >"$out/$name.new" 2>/dev/null || true
    if cmp -s "$out/$name.ref" "$out/$name.new"; then
        echo "same  $name ($(wc -l <"$out/$name.new") digests)"
    else
        echo "DIFF  $name"
        diff "$out/$name.ref" "$out/$name.new" | head -20
        status=1
    fi
done

# Whole "Laplacian 2" requests on the small meshes: the fairing reads the alternate positions and
# the coarse link that refinement leaves.
for mesh in "$mesh_dir"/20mm-xyz-cube.stl "$mesh_dir"/cylinder.stl "$mesh_dir"/thingi10k_741527.stl \
    "$mesh_dir"/thingi10k_68256.stl "$mesh_dir"/unit_sphere.STL; do
    [ -f "$mesh" ] || continue
    name=$(basename "$mesh")
    for n in 2 4; do
        for side in ref new; do
            [ $side = ref ] && [ "$keep" = 1 ] && [ -f "$out/$name.l2.$n.ref.stl" ] && continue
            if [ $side = ref ]; then job=$ref_build/bench/mesh_job; else job=$here/build/release/bench/mesh_job; fi
            "$job" "$mesh" --job subdivide --set subdivisionType=3 --set edgeSubdivisionCount=$n \
                --export "$out/$name.l2.$n.$side.stl" >/dev/null 2>&1 || echo refused >"$out/$name.l2.$n.$side.stl"
        done
        if cmp -s "$out/$name.l2.$n.ref.stl" "$out/$name.l2.$n.new.stl"; then
            echo "same  $name Laplacian 2, N = $n"
        else
            echo "DIFF  $name Laplacian 2, N = $n"
            status=1
        fi
    done
done
exit $status
