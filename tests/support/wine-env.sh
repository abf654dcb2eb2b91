# Sourced: the environment every Wine run of the tests uses (private prefix,
# quiet, no Mono/Gecko prompts, no menu entries written to the host).
: "${FVN_BUILD:?FVN_BUILD must name the build directory}"
# Always the build's own prefix: a WINEPREFIX of the user's shell would put
# the session's wineserver in another prefix than the tests (which CMake
# points at this one), and the demo's files there.
export WINEPREFIX="$FVN_BUILD/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d}"
export WINE_HOME_SCRATCH="$FVN_BUILD/winehome"
