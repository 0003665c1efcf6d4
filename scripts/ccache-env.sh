# Sourced by the build scripts from the top of the tree. Compiles through ccache when it is
# installed, into one cache per user kept outside the tree, so that a fresh clone (every CI run)
# finds what an earlier clone compiled: paths below the tree are hashed relative to it and the
# build folder is left out of the hash. The build works the same without ccache.
# Sets ccache_args to the CMake options that switch the compiler launcher on or off.
ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavric-ccache}"
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=true
  # The test programs use a precompiled header, which ccache only caches with these.
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
