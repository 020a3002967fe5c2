# Sourced by the benchmarks that drive vireo-cli: before entering the
# peers' namespace, builds it in the non-sanitised release tree DIR
# (configured on first use).
#   bench_release_cli DIR
bench_release_cli() {
    local dir=$1 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    [ "${PEERS_NS:-}" = 1 ] && return 0
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null ||
            { echo "cannot configure $dir" >&2; exit 1; }
    fi
    ninja -C "$dir" vireo-cli >/dev/null || { echo "cannot build vireo-cli in $dir" >&2; exit 1; }
}
