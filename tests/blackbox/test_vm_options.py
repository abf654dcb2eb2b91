"""The VM options as the test VM received them: fixed properties, parameter
lines, options files, version-specific lines, locale, -J arguments, class
path and module path, argument files, and the fatal path-entry errors."""
import re

import pytest

from conftest import pointer_text, win_path
from testvm import FIXED_PROPERTY_NAMES, INSTALLER, property_names, run_installer, run_vm, runtimes, vm_runtime  # noqa: F401

MESSAGES = {"1006": "A required path is missing: {0}", "1008": "The variable {0} is not defined."}


def locale_options(run):
    """The -Duser.language/-Duser.country options the run's locale gives."""
    tag = next(l for l in run.log_lines() if l.startswith("language/country is "))[len("language/country is "):]
    return [f"-Duser.language={tag[:2]}"] + ([f"-Duser.country={tag[3:5]}"] if len(tag) == 5 else [])


def after_fixed(options):
    """The options behind the fixed system properties."""
    n = 0
    while n < len(options) and options[n].startswith("-D") and property_names([options[n]])[0] in FIXED_PROPERTY_NAMES:
        n += 1
    return options[n:]


def expand(expected, vm, ws):
    """{x}: extraction directory, {ws}: the installer's directory, {locale}: the locale options."""
    extraction = next(o for o in vm.options if o.startswith("-Dmokru.tempDir="))[len("-Dmokru.tempDir="):]
    out = []
    for item in expected:
        if item == "{locale}":
            out += locale_options(vm.run)
        else:
            out.append(item.replace("{x}", extraction).replace("{ws}", win_path(ws.root)))
    return out


def test_no_configuration_gives_fixed_properties_and_the_extracted_archives(ws, runtimes):
    runtime = vm_runtime(runtimes)
    files = [{"sourceText": "zip", "name": "extra.zip"}, {"sourceText": "jar", "name": "user\\mine.jar"},
             {"sourceText": "txt", "name": "notes.txt"}]
    vm = run_vm(ws, runtime, {}, files=files)
    assert vm.run.code == 0, vm.run.log
    options = vm.options
    # Without a product kind in the manifest the packer stores the installer kind.
    assert property_names(options[:8]) == FIXED_PROPERTY_NAMES
    assert options[1] == "-Dmokru.isFerrovane=true"
    exe = ws.root / "setup.exe"
    semaphore = next(l for l in vm.run.log_lines() if l.startswith("semaphore name "))
    assert options[0] == "-Dmokru.semaphoreName=" + semaphore.split()[2].rstrip(",")
    assert options[2] == options[3].replace("sun.java.command", "mokru.moduleName") == "-Dmokru.moduleName=" + win_path(exe)
    assert options[5] == f"-Dmokru.unextractedPosition={exe.stat().st_size}"  # every file was extracted
    assert options[6].startswith("-Djava.library.path=" + runtime.win_home.lower() + "\\bin;")
    assert re.fullmatch(r"-Dmokru\.consoleCodepage=cp\d+", options[7])
    assert after_fixed(options) == expand(["{locale}", "-Djava.class.path={x}\\fvnruntime.jar;{x}\\extra.zip;"
                                           "{x}\\user\\mine.jar"], vm, ws)
    assert vm.created["version"] == 0x00010002 and vm.created["ignoreUnrecognized"] is True
    count = next(l for l in vm.run.log_lines() if l.startswith("vmoption count "))
    assert count == f"vmoption count {len(options)}"
    assert vm.violations == []


def test_console_code_page_is_left_out_with_manpath(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER, env={"MANPATH": "/usr/share/man"})
    assert "mokru.isFerrovane" in property_names(vm.options)
    assert "mokru.consoleCodepage" not in property_names(vm.options)


# Each case: configuration, files beside the installer, command-line
# arguments, the runtime's version, and the options expected behind the fixed
# properties. Options files are read with key 166.
OPTIONS_FILE = {"166": "1"}
CASES = {
    "two classpath lines, later wins, 121 suppressed": (
        {**OPTIONS_FILE, "121": "A0C:\\x.jar"},
        {"setup.vmoptions": "-classpath C:\\a.jar\n-classpath C:\\b.jar\n"}, "", "17.0.15",
        ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar;C:\\b.jar"]),
    "replacement keeps prefix, suffix and extracted archives": (
        {**OPTIONS_FILE, "121": "A0C:\\x.jar"},
        {"setup.vmoptions": "-classpath/p C:\\p.jar\n-classpath C:\\r.jar\n-classpath/a C:\\s.jar\n"}, "", "17.0.15",
        ["{locale}", "-Djava.class.path=C:\\p.jar;{x}\\fvnruntime.jar;C:\\r.jar;C:\\s.jar"]),
    "suffix after a trailing semicolon adds none": (
        {**OPTIONS_FILE, "121": "A0C:\\mid.jar"},
        {"setup.vmoptions": "-classpath/a C:\\post.jar\n"}, "", "17.0.15",
        ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar;C:\\mid.jar;C:\\post.jar"]),
    "comment, tab, blank and trimmed lines": (
        OPTIONS_FILE,
        {"setup.vmoptions": "   # a comment\r\n\t-Dtab=1\r\n\r\n    \r\n  -Dtrim=yes  \r\n#-Dskipped=1\r\n-Dlast=1"},
        "", "17.0.15", ["{locale}", "\t-Dtab=1", "-Dtrim=yes", "-Dlast=1", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "the exe.vmoptions name when the short one is missing": (
        OPTIONS_FILE, {"setup.exe.vmoptions": "-Dlong=1\n"}, "", "17.0.15",
        ["{locale}", "-Dlong=1", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "options file not read without key 166": (
        {}, {"setup.vmoptions": "-Dignored=1\n"}, "", "17.0.15", ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "-include-options as the last token": (
        {"123": "-Xmx64m -include-options"}, {}, "", "17.0.15",
        ["-Xmx64m", "-include-options", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "nested includes resolve against the including file": (
        {"123": "-include-options opts\\first.txt"},
        {"opts\\first.txt": "-Dfirst=1\n-include-options second.txt\n", "opts\\second.txt": "-Dsecond=${FVN_T_VALUE}\n"},
        "", "17.0.15", ["-Dfirst=1", "-Dsecond=expanded", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "parameter line tokens: quoted classpath pair sets the replacement": (
        {"123": "-classpath C:\\two.jar \"-classpath C:\\one.jar\" '-Dq=a b'"}, {}, "", "17.0.15",
        ["-classpath", "C:\\two.jar", "-Dq=a b", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar;C:\\one.jar"]),
    "version wildcard matches 1.8, first match wins": (
        {"10200": "3", "10201": "9-11", "10202": "-Dwrong=1", "10203": "*1.8*", "10204": "-Dright=1 -Dright2=2",
         "10205": "**", "10206": "-Dlater=1"}, {}, "", "1.8.0_202",
        ["-Dright=1", "-Dright2=2", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "version range after a star-only and a dashless condition": (
        {"10200": "3", "10201": "*", "10202": "-Dempty=1", "10203": "10", "10204": "-Dnodash=1",
         "10205": "9-11", "10206": "-Drange=1"}, {}, "", "10.0.1",
        ["-Drange=1", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "open range has maximum 0": (
        {"10200": "2", "10201": "5-", "10202": "-Dopen=1", "10203": "**", "10204": "-Dany=1"}, {}, "", "17.0.15",
        ["-Dany=1", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "--add-opens joins the next option": (
        {"123": "--add-opens java.base/java.lang=ALL-UNNAMED -Dnext=1"}, {}, "", "17.0.15",
        ["--add-opens=java.base/java.lang=ALL-UNNAMED", "-Dnext=1", "{locale}",
         "-Djava.class.path={x}\\fvnruntime.jar"]),
    "modular launch of the installer kind": (
        {**INSTALLER, "133": "1", "122": "app.mod/com.example.Main"}, {}, "", "17.0.15",
        ["{locale}", "-Djava.class.path=", "--module-path={x}\\fvnruntime.jar",
         "--add-opens=app.mod/com.example=com.ferrovane.runtime", "--add-modules=app.mod,com.ferrovane.runtime"]),
    "modular launch of the launcher kind without a package": (
        {"2001": "e", "133": "1", "122": "app.mod/Main", "132": "D0C:\\mods"}, {}, "", "17.0.15",
        ["{locale}", "-Djava.class.path=", "--module-path=C:\\mods;{x}\\fvnruntime.jar",
         "--add-modules=app.mod,com.mokru.runtime"]),
    "module path without modular flag": (
        {"132": "S0%FERROVANE_EXEDIR%mods"}, {"mods\\m.jar": "jar"}, "", "17.0.15",
        ["{locale}", "-Djava.class.path=", "--module-path={ws}\\mods;{x}\\fvnruntime.jar",
         "--add-modules=com.ferrovane.runtime"]),
    "formatasdefault true: no language or country": (
        {}, {}, "-Dsun.locale.formatasdefault=true", "17.0.15",
        ["-Dsun.locale.formatasdefault=true", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "formatasdefault false: language and country follow": (
        {}, {}, "-Dsun.locale.formatasdefault=x -Dsun.locale.formatasdefault=false", "17.0.15",
        ["-Dsun.locale.formatasdefault=false", "{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "-J arguments with key 125, unmappable characters as ?": (
        {"125": "1"}, {}, "-J-Xmx99m -J-Dname=\u03a9x -Jx", "17.0.15",
        ["{locale}", "-Xmx99m", "-Dname=?x", "x", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "-J arguments without key 125 are no options": (
        {}, {}, "-J-Xmx99m", "17.0.15", ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar"]),
    "E entries: quotes stripped only when on both ends": (
        {"121": "E0FVN_T_QUOTED;E0FVN_T_HALF;E0FVN_T_UNSET;E1FVN_T_LIST"}, {}, "", "17.0.15",
        ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar;C:\\q dir\\a.jar;\"C:\\half.jar;C:\\l1.jar;C:\\l2.jar"]),
    "A, D and S entries": (
        {"121": "A1C:\\;D0lib;S1%FERROVANE_EXEDIR%libs"}, {"libs\\b.jar": "jar", "libs\\c.zip": "zip",
                                                         "libs\\d.txt": "txt"}, "", "17.0.15",
        ["{locale}", "-Djava.class.path={x}\\fvnruntime.jar;C:\\;{ws}\\lib;{ws}\\libs\\b.jar;{ws}\\libs\\c.zip"]),
    "argument files through the runtime's jli.dll": (
        {"123": "-Dbefore=1 @{ws}\\args.txt"},
        {"args.txt": "# options\n-Dfrom=file \"-Dspaced=a b\"\n--add-reads\nx=y\n"}, "", "17.0.15",
        ["-Dbefore=1", "-Dfrom=file", "-Dspaced=a b", "--add-reads=x=y", "{locale}",
         "-Djava.class.path={x}\\fvnruntime.jar"]),
}

ENVIRONMENT = {"FVN_T_VALUE": "expanded", "FVN_T_QUOTED": '"C:\\q dir\\a.jar"', "FVN_T_HALF": '"C:\\half.jar',
               "FVN_T_LIST": "C:\\l1.jar;C:\\l2.jar;"}


@pytest.mark.parametrize("case", CASES.values(), ids=list(CASES))
def test_option_assembly(ws, runtimes, case):
    config, files, args, version, expected = case
    for name, text in files.items():
        path = ws.root / name.replace("\\", "/")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    config = {k: v.replace("{ws}", win_path(ws.root)) for k, v in config.items()}
    vm = run_vm(ws, vm_runtime(runtimes, version=version), config, ("-q " + args).strip(), env=ENVIRONMENT)
    assert vm.run.code == 0, vm.run.log
    assert after_fixed(vm.options) == expand(expected, vm, ws)
    assert vm.violations == []


def test_version_conditions_are_logged(ws, runtimes):
    config = {"10200": "3", "10201": "*", "10202": "-Da=1", "10203": "10", "10204": "-Db=1", "10205": "9-11",
              "10206": "-Dc=1"}
    vm = run_vm(ws, vm_runtime(runtimes, version="10.0.1"), config)
    lines = vm.run.log_lines()
    start = lines.index("check 3 version specific vm option lines for 10.0.1")
    assert lines[start + 1:start + 6] == ["checking version * 0", "ERROR: expected dash", "checking version 10 0",
                                          "checking min 9 max 11 with 10", "checking version 9 1"]
    assert lines[start + 6] == "adding specific -Dc=1"


def test_include_chain_is_bounded(ws, runtimes):
    (ws.root / "loop.txt").write_text("-Dround=1\n-include-options loop.txt\n")
    vm = run_vm(ws, vm_runtime(runtimes), {"123": "-include-options loop.txt"})
    assert vm.run.code == 0
    assert vm.options.count("-Dround=1") == 10
    assert any(l.startswith("ERROR: vmoptions files nested deeper than 10, not reading ") for l in vm.run.log_lines())


def test_missing_include_file_adds_nothing(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), {"123": "-include-options nowhere.txt -Dafter=1"})
    assert after_fixed(vm.options)[:1] == ["-Dafter=1"]
    no_file = pointer_text(0)
    assert f"adding vmoptions from ({no_file}) <{win_path(ws.root)}\\nowhere.txt> (nowhere.txt)" in vm.run.log_lines()


def test_argument_files_stay_without_jli(ws, runtimes):
    runtime = vm_runtime(runtimes, jli=False)
    (ws.root / "args.txt").write_text("-Dfrom=file\n")
    vm = run_vm(ws, runtime, {"123": f"@{win_path(ws.root)}\\args.txt"})
    assert f"@{win_path(ws.root)}\\args.txt" in vm.options
    bin_dir = runtime.win_home.lower() + "\\bin"
    assert f"did not find {bin_dir}\\jli.dll" in vm.run.log_lines()
    assert vm.events("jli") == []


def test_jli_is_asked_for_every_option(ws, runtimes):
    (ws.root / "args.txt").write_text("-Dfrom=file\n")
    vm = run_vm(ws, vm_runtime(runtimes), {"123": f"@{win_path(ws.root)}\\args.txt"})
    calls = vm.events("jli")
    assert calls[0] == {"event": "jli", "call": "JLI_InitArgProcessing", "hasJavaArgs": True, "disableArgFile": False}
    asked = [c["argument"] for c in calls if c["call"] == "JLI_PreprocessArg"]
    assert asked == [f"@{win_path(ws.root)}\\args.txt" if o == "-Dfrom=file" else o for o in vm.options]
    assert all(c["expandSourceOption"] for c in calls if c["call"] == "JLI_PreprocessArg")
    assert [c["call"] for c in calls].count("JLI_MemFree") == 2  # the array, then the list


@pytest.mark.parametrize("config, env, message", [
    ({"121": "E1FVN_T_UNDEFINED"}, {}, "The variable FVN_T_UNDEFINED is not defined."),
    ({"121": "E1FVN_T_EMPTY"}, {"FVN_T_EMPTY": ""}, "A required path is missing: FVN_T_EMPTY"),
    ({"121": "A1C:\\no\\such.jar"}, {}, "A required path is missing: C:\\no\\such.jar"),
    ({"132": "S1%FERROVANE_EXEDIR%nomods"}, {}, "A required path is missing: {ws}\\nomods"),
    ({"121": "X1whatever"}, {}, "A required path is missing: whatever"),
], ids=["undefined variable", "empty variable", "missing archive", "missing module directory", "unknown letter"])
def test_required_entries(ws, runtimes, config, env, message):
    vm = run_vm(ws, vm_runtime(runtimes), config, messages=MESSAGES, env=env)
    assert vm.run.code == 1
    assert message.replace("{ws}", win_path(ws.root)) in vm.run.stdout + vm.run.stderr
    assert vm.events("JNI_CreateJavaVM") == []
    extraction = next(l for l in vm.run.log_lines() if l.startswith("Temp dir3: "))[len("Temp dir3: "):]
    assert not (ws.tmp / extraction.rsplit("\\", 1)[1] / "fvnruntime.jar").exists()  # the exit routine ran


def test_restart_run_reuses_files_and_passes_no_position(ws, runtimes):
    runtime = vm_runtime(runtimes)
    exe = ws.pack({"config": INSTALLER, "files": []})
    reused = ws.root / "reused"
    reused.mkdir()
    (reused / "fvnruntime.jar").write_text("#!testvm\nproperty mokru.unextractedPosition\n")
    (reused / "fvnparams.conf").write_text("")
    vm = run_installer(ws, exe, runtime, "__fvn_lang_restart", cwd=reused)
    assert vm.run.code == 0, vm.run.log
    names = property_names(vm.options)
    assert "mokru.semaphoreName" not in names  # a restart claims no instance name
    assert f"-Dmokru.tempDir={win_path(reused)}" in vm.options
    assert vm.out == ["mokru.unextractedPosition=-1"]
