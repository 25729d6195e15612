# Compiles through ccache when it is installed, so that a rebuild after a branch switch, and a CI
# run after an earlier one on the same machine (each in a fresh clone), take what was already
# compiled from the user's cache instead of compiling it again.
#
#   -DKIVO_CCACHE=OFF                      compile without it (CCACHE_DISABLE=1 does, for one build)
#   -DCMAKE_CXX_COMPILER_LAUNCHER=<tool>   another launcher, used as it is; then this adds nothing
#
# ccache's own settings (CCACHE_DIR, max_size, ...) are the user's; only base_dir is set here.
option(KIVO_CCACHE "Compile through ccache when it is installed" ON)

if(KIVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  # Searched again at each configure while not found, so installing it later takes effect.
  find_program(KIVO_CCACHE_PROGRAM ccache)
  if(KIVO_CCACHE_PROGRAM)
    # Paths under the source tree are hashed as relative to the build folder, so that a clone
    # at another path hits the same entries. Set in the launcher, not in ccache.conf, to apply
    # to this project's builds alone; ccache 4.7 (Debian 12) takes no settings on its command
    # line.
    set(kivo_ccache_launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${KIVO_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${kivo_ccache_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${kivo_ccache_launcher})
    # With debug info ccache also hashes the working directory, which differs between clones,
    # unless a prefix map under base_dir rewrites it. The map also keeps an object taken from
    # the cache from naming another clone's folder in its debug info: paths there are relative
    # to the source tree, which is where a debugger finds them.
    add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
    message(STATUS "Compiling through ${KIVO_CCACHE_PROGRAM} (-DKIVO_CCACHE=OFF to not)")
  endif()
endif()
