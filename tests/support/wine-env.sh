# Sourced: the environment every Wine run of the tests uses (private prefix,
# quiet, no Mono/Gecko prompts, no menu entries written to the host).
: "${FVN_BUILD:?FVN_BUILD must name the build directory}"
export WINEPREFIX="${WINEPREFIX:-$FVN_BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d}"
export WINE_HOME_SCRATCH="$FVN_BUILD/winehome"
