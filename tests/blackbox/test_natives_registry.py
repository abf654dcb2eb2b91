"""Registry natives, called from the test VM's script: the value mapping in
both directions, the edge cases of strings, lists, types and sizes, key
deletion, save and restore, enumerations and the two registry views, each
checked against what `wine reg` and `wine regedit` write and read."""
import os
import re

import pytest

from conftest import WIDTH, wine, win_path
from natives import bytes_object, java_object, native, run_natives, strings_object
from platform_natives import printed
from runtimes import runtimes  # noqa: F401  (fixture)
from scratch_prefixes import scratch_prefix  # noqa: F401  (fixture)
from widths import OTHER

PACKAGE = "Registry"
HKCU, HKLM = 2, 3
KEY_WOW64_64KEY, KEY_WOW64_32KEY = 0x100, 0x200
OWN_VIEW = {32: KEY_WOW64_32KEY, 64: KEY_WOW64_64KEY}  # what a view of 0 means in a process of each width
KEY_EXISTS = "(ILjava/lang/String;I)Z"
CREATE_KEY = "(ILjava/lang/String;I)Z"
GET_VALUE = "(ILjava/lang/String;Ljava/lang/String;I)Ljava/lang/Object;"
SET_VALUE = "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/Object;II)Z"
DELETE_VALUE = "(ILjava/lang/String;Ljava/lang/String;I)V"
DELETE_KEY = "(ILjava/lang/String;ZI)V"
SAVE_OR_RESTORE = "(ILjava/lang/String;Ljava/lang/String;I)Z"
ENUM = "(ILjava/lang/String;I)[Ljava/lang/String;"
SZ, DWORD, MULTI_SZ, BINARY, EXPAND_SZ = 1, 2, 3, 4, 5


def get_value(root, key, name, view=0):
    return native(PACKAGE, "getValue0", GET_VALUE, root, key, name, view)


def set_value(root, key, name, value, type_code, view=0):
    return native(PACKAGE, "setValue0", SET_VALUE, root, key, name, value, type_code, view)


def delete_key(root, key, only_if_empty, view=0):
    return native(PACKAGE, "deleteKey0", DELETE_KEY, root, key, only_if_empty, view)


@pytest.fixture
def key(request):
    """A key path of this test's own below HKCU\\Software (and HKLM\\Software), removed afterwards."""
    path = "Software\\FvnTest\\" + re.sub(r"\W", "", request.node.name) + f"_{os.getpid()}"
    yield path
    for root in ("HKCU", "HKLM"):
        for view in ("/reg:32", "/reg:64"):
            wine("reg", "delete", f"{root}\\{path}", "/f", view)


def reg_value(key, name, view="/reg:32"):
    """(type, data) of a value as `wine reg query` shows it, or None."""
    result = wine("reg", "query", key, "/v", name, view)
    if result.returncode != 0:
        return None
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        match = re.match(r"^\s+(.*?)\s{4}(REG_\w+)\s{4}?(.*)$", line)
        if match and match.group(1) == name:
            return match.group(2), match.group(3)
    return None


def reg_keys(key, view="/reg:32"):
    """Whether `wine reg query` finds the key."""
    return wine("reg", "query", key, view).returncode == 0


def import_reg(ws, text, env=None):
    """Writes values with `wine regedit`, for data the natives cannot write themselves (in the UTF-16
    format, where hex(N) data is stored as given)."""
    reg_file = ws.root / "values.reg"
    reg_file.write_text("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"), encoding="utf-16")
    assert wine("regedit", "/s", win_path(reg_file), env=env).returncode == 0


def export_values(ws, key):
    """name -> data of the key's values as `wine regedit /e` exports them (continuation lines joined)."""
    export = ws.root / "export.reg"
    export.unlink(missing_ok=True)
    assert wine("regedit", "/e", win_path(export), "HKEY_CURRENT_USER\\" + key).returncode == 0
    text = re.sub(r"\\\r?\n\s*", "", export.read_text(encoding="utf-16"))
    return dict(re.findall(r'^"(.*?)"=(.*?)\r?$', text, re.M))


def utf16_hex(text, terminator=True):
    data = text.encode("utf-16-le") + (b"\0\0" if terminator else b"")
    return ",".join(f"{b:02x}" for b in data)


INTEGER, EXPAND_STRING = "java.lang.Integer", "com.ferrovane.api.windows.WinRegistry$ExpandString"


def binary_hex(data):
    return ",".join(f"{b:02x}" for b in data)


READ_CASES = [
    # name, regedit data, what getValue0 gives
    ("sz_terminated", "hex(1):" + utf16_hex("ab"), "ab"),
    ("sz_unterminated", "hex(1):" + utf16_hex("ab", terminator=False), "ab"),
    ("sz_one_byte", "hex(1):61", ""),
    ("sz_inner_zero", "hex(1):" + utf16_hex("a\0b"), "a\0b"),
    ("multi", "hex(7):" + utf16_hex("a\0b\0"), ["a", "b"]),
    ("multi_empty_middle", "hex(7):" + utf16_hex("a\0\0b\0"), ["a", "", "b"]),
    ("multi_nothing", "hex(7):00,00", []),
    ("multi_many", "hex(7):" + utf16_hex("\0".join(f"s{n}" for n in range(20)) + "\0"), [f"s{n}" for n in range(20)]),
    ("expand", "hex(2):" + utf16_hex("%SystemRoot%\\x"), java_object(EXPAND_STRING, value="%SystemRoot%\\x")),
    ("dword", "dword:0000002a", java_object(INTEGER, value=42)),
    ("dword_top_bit", "dword:ffffffff", java_object(INTEGER, value=-1)),
    ("binary", "hex:01,02,ff", {"hex": "0102ff"}),
    ("binary_empty", "hex:", {"hex": ""}),
    ("qword", "hex(b):01,00,00,00,00,00,00,00", None),
    ("dword_big_endian", "hex(5):00,00,00,2a", None),
    ("binary_over_buffer", "hex:" + binary_hex(bytes(100001)), None),
    ("sz_over_buffer", "hex(1):" + utf16_hex("x" * 50000), None),
    ("sz_fills_buffer", "hex(1):" + utf16_hex("y" * 49999), "y" * 49999),
]


def test_values_written_by_regedit_read_through_the_natives(ws, runtimes, key):
    values = "".join(f'"{name}"={data}\n' for name, data, _ in READ_CASES)
    import_reg(ws, f"[HKEY_CURRENT_USER\\{key}]\n{values}")
    lines = [get_value(HKCU, key, name) for name, _, _ in READ_CASES]
    lines += [get_value(HKCU, key, "no such value"), get_value(HKCU, key + "\\missing", "dword"),
              get_value(0, key, "dword"), get_value(6, key, "dword"),
              native(PACKAGE, "keyExists0", KEY_EXISTS, HKCU, key, 0),
              native(PACKAGE, "keyExists0", KEY_EXISTS, 0, key, 0), native(PACKAGE, "keyExists0", KEY_EXISTS, 6, key, 0)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [expected for _, _, expected in READ_CASES] + [None] * 4 + [True, False, False]


def test_values_written_by_the_natives_read_by_wine_reg(ws, runtimes, key):
    writes = [
        ("text", r"C:\Some Where", SZ, ("REG_SZ", r"C:\Some Where")),
        ("unexpanded", r"%SystemRoot%\x", EXPAND_SZ, ("REG_EXPAND_SZ", r"%SystemRoot%\x")),
        ("number", "int:42", DWORD, ("REG_DWORD", "0x2a")),
        ("negative", "int:-2", DWORD, ("REG_DWORD", "0xfffffffe")),
        ("list", strings_object(["a", "b c"]), MULTI_SZ, ("REG_MULTI_SZ", r"a\0b c")),
        ("bytes", bytes_object(b"\x01\x02\xff"), BINARY, ("REG_BINARY", "0102FF")),
    ]
    lines = [set_value(HKCU, key, name, value, code) for name, value, code, _ in writes]
    lines += [get_value(HKCU, key, name) for name, _, _, _ in writes]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [True] * len(writes) + [r"C:\Some Where", java_object(EXPAND_STRING, value=r"%SystemRoot%\x"),
                                              java_object(INTEGER, value=42), java_object(INTEGER, value=-2), ["a", "b c"],
                                              {"hex": "0102ff"}]
    for name, _, _, expected in writes:
        assert reg_value("HKCU\\" + key, name) == expected, name


def test_long_texts_are_cut_and_long_lists_refused(ws, runtimes, key):
    long_text = "z" * 60000
    # 49,998 characters and two terminators fill the buffer; one more is refused
    fits, too_long = strings_object(["q" * 49998]), strings_object(["q" * 49999])
    lines = [set_value(HKCU, key, "long", long_text, SZ), get_value(HKCU, key, "long"),
             set_value(HKCU, key, "fits", fits, MULTI_SZ), set_value(HKCU, key, "too_long", too_long, MULTI_SZ),
             set_value(HKCU, key, "bytes", bytes_object(b"\xab" * 100001), BINARY)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [True, "z" * 49999, True, False, True]
    assert reg_value("HKCU\\" + key, "too_long") is None
    exported = export_values(ws, key)
    assert exported["bytes"] == "hex:" + ",".join(["ab"] * 100000)  # cut to the buffer
    assert exported["fits"] == "hex(7):" + utf16_hex("q" * 49998 + "\0")


def test_writes_that_are_refused(ws, runtimes, key):
    lines = [
        set_value(HKCU, key, "empty_element", strings_object(["a", "", "b"]), MULTI_SZ),
        set_value(HKCU, key, "empty_list", strings_object([]), MULTI_SZ),
        set_value(HKCU, key, "wrong_class", "int:1", SZ),
        set_value(HKCU, key, "wrong_class", "text", DWORD),
        get_value(HKCU, key, "empty_list"),
        set_value(HKCU, key, "unknown_type", "x", 6),
        set_value(HKCU, key, "null_value", None, SZ),
        set_value(0, key, "bad_root", "x", SZ),
    ]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [False, True, False, False, [], False, False, False]
    assert reg_value("HKCU\\" + key, "wrong_class") is None
    assert reg_value("HKCU\\" + key, "empty_element") is None
    assert reg_value("HKCU\\" + key, "unknown_type") is None and reg_keys("HKCU\\" + key)  # the key was created
    assert reg_value("HKCU\\" + key, "null_value") is None
    assert export_values(ws, key)["empty_list"] == "hex(7):00,00"  # the final terminator alone


def test_delete_value_and_keys(ws, runtimes, key):
    tree = [key + "\\tree" + "".join(f"\\level{n}" for n in range(1, depth + 1)) for depth in range(0, 5)]
    siblings = [key + f"\\tree\\level1\\sibling{n}" for n in range(3)] + [tree[3] + "\\leaf"]
    lines = [native(PACKAGE, "createKey0", CREATE_KEY, HKCU, path, 0) for path in tree + siblings]
    lines += [set_value(HKCU, key + "\\one_value", "v", "x", SZ),
              native(PACKAGE, "createKey0", CREATE_KEY, HKCU, key + "\\empty", 0),
              set_value(HKCU, tree[4], "deep", "x", SZ),
              delete_key(HKCU, key + "\\one_value", True),
              delete_key(HKCU, key + "\\empty", True),
              delete_key(HKCU, tree[0], True),
              delete_key(0, tree[0], False), delete_key(6, tree[0], False),
              native(PACKAGE, "keyExists0", KEY_EXISTS, HKCU, tree[4], 0),
              delete_key(HKCU, tree[0], False),
              native(PACKAGE, "keyExists0", KEY_EXISTS, HKCU, tree[0], 0),
              set_value(HKCU, key, "gone", "x", SZ),
              native(PACKAGE, "deleteValue0", DELETE_VALUE, HKCU, key, "gone", 0),
              native(PACKAGE, "deleteValue0", DELETE_VALUE, HKCU, key, "never there", 0)]
    _, results = run_natives(ws, runtimes, lines)
    created = len(tree) + len(siblings)
    assert results == [True] * created + [True, True, True] + [None] * 5 + [True, None, False, True, None, None]
    assert reg_keys("HKCU\\" + key + "\\one_value")  # not empty: kept
    assert not reg_keys("HKCU\\" + key + "\\empty")
    assert not reg_keys("HKCU\\" + tree[0])  # four levels below it, siblings included, deepest first
    assert reg_value("HKCU\\" + key, "gone") is None


def test_save_and_restore(ws, runtimes, key):
    hive = ws.root / "saved.hive"
    lines = [set_value(HKCU, key, "kept", "x", SZ), set_value(HKCU, key, "number", "int:7", DWORD),
             native(PACKAGE, "saveKey0", SAVE_OR_RESTORE, HKCU, key, win_path(hive), 0),
             native(PACKAGE, "saveKey0", SAVE_OR_RESTORE, HKCU, key + "\\missing", win_path(ws.root / "other.hive"), 0),
             native(PACKAGE, "deleteValue0", DELETE_VALUE, HKCU, key, "kept", 0),
             native(PACKAGE, "restoreKey0", SAVE_OR_RESTORE, HKCU, key, win_path(hive), 0)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [True, True, True, False, None, True]
    # Wine saves in its own text format; Windows would write a binary hive
    saved = hive.read_text(encoding="utf-8", errors="replace")
    assert '"kept"="x"' in saved and '"number"=dword:00000007' in saved
    assert not (ws.root / "other.hive").exists()
    # Wine's RegRestoreKeyW reports success without loading anything: only the call path is tested here


def test_enumerations(ws, runtimes, key):
    names = [f"entry{n:02}" for n in range(20)]  # more than the 16 local references a native may hold
    # the longest names the registry takes: 255 characters for a key, 16,383 for a value
    long_key, long_value = "k" * 255, "v" * 16383
    import_reg(ws, "".join(f"[HKEY_CURRENT_USER\\{key}\\{n}]\n" for n in names + [long_key])
               + f"[HKEY_CURRENT_USER\\{key}]\n" + "".join(f'"{n}"="x"\n' for n in names + [long_value]))
    lines = [native(PACKAGE, "enumSubKeys0", ENUM, HKCU, key, 0), native(PACKAGE, "enumValues0", ENUM, HKCU, key, 0),
             native(PACKAGE, "enumSubKeys0", ENUM, HKCU, key + "\\entry00", 0),
             native(PACKAGE, "enumSubKeys0", ENUM, HKCU, key + "\\missing", 0),
             native(PACKAGE, "enumValues0", ENUM, 6, key, 0)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [names + [long_key], names + [long_value], [], None, None]


@pytest.mark.parametrize("written, other", [(KEY_WOW64_64KEY, KEY_WOW64_32KEY), (KEY_WOW64_32KEY, KEY_WOW64_64KEY)])
def test_registry_views(ws, runtimes, key, written, other):
    view = {KEY_WOW64_64KEY: "/reg:64", KEY_WOW64_32KEY: "/reg:32"}
    lines = [set_value(HKLM, key, "seen", "x", SZ, written),
             get_value(HKLM, key, "seen", written), get_value(HKLM, key, "seen", other),
             native(PACKAGE, "keyExists0", KEY_EXISTS, HKLM, key, other),
             native(PACKAGE, "createKey0", CREATE_KEY, HKLM, key + "\\a\\b", written),
             native(PACKAGE, "createKey0", CREATE_KEY, HKLM, key + "\\a\\b", other),
             delete_key(HKLM, key + "\\a", False, written),
             native(PACKAGE, "keyExists0", KEY_EXISTS, HKLM, key + "\\a", written),
             native(PACKAGE, "keyExists0", KEY_EXISTS, HKLM, key + "\\a\\b", other)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [True, "x", None, False, True, True, None, False, True]
    assert reg_value("HKLM\\" + key, "seen", view[written]) == ("REG_SZ", "x")
    assert reg_value("HKLM\\" + key, "seen", view[other]) is None
    # a view of 0 is the process's own, the one of its width, for reading and writing
    own, foreign = OWN_VIEW[WIDTH], OWN_VIEW[OTHER[WIDTH]]
    _, results = run_natives(ws, runtimes, [get_value(HKLM, key, "seen", 0), set_value(HKLM, key, "own", "y", SZ, 0)])
    assert results == ["x" if written == own else None, True]
    assert reg_value("HKLM\\" + key, "own", view[own]) == ("REG_SZ", "y")
    assert reg_value("HKLM\\" + key, "own", view[foreign]) is None


def test_change_notify_associations(ws, runtimes):
    _, results = run_natives(ws, runtimes, [native(PACKAGE, "changeNotifyAssociations0", "()V")])
    assert results == [None]


def test_values_written_by_wine_reg_add(ws, runtimes, key):
    written = [("text", "REG_SZ", r"C:\Some Where", r"C:\Some Where"),
               ("unexpanded", "REG_EXPAND_SZ", r"%TEMP%\y", java_object(EXPAND_STRING, value=r"%TEMP%\y")),
               ("number", "REG_DWORD", "0x7fffffff", java_object(INTEGER, value=0x7FFFFFFF)),
               ("list", "REG_MULTI_SZ", r"one\0two words\0", ["one", "two words"]),
               ("bytes", "REG_BINARY", "00ff10", {"hex": "00ff10"})]
    for name, kind, data, _ in written:
        wine("reg", "add", "HKCU\\" + key, "/v", name, "/t", kind, "/d", data, "/f", check=True)
    _, results = run_natives(ws, runtimes, [get_value(HKCU, key, name) for name, _, _, _ in written])
    assert results == [expected for _, _, _, expected in written]


def test_failed_java_lookups_and_allocations_leave_their_exception(ws, runtimes, key):
    """A class or constructor the VM lacks, or an array it cannot make: null, the VM's exception pending,
    and no further JNI call (the VM reports any). (The launcher itself needs NewString and
    NewObjectArray to start, so only NewByteArray is made to fail.)"""
    import_reg(ws, f"[HKEY_CURRENT_USER\\{key}]\n"
               + '"expand"=hex(2):' + utf16_hex("%TEMP%") + '\n"number"=dword:00000001\n"text"="x"\n'
               + '"bytes"=hex:01,02\n')
    hidden = "-Dtestvm.hide=com/ferrovane/api/windows/WinRegistry$ExpandString,java/lang/Integer.<init>"
    _, results = run_natives(ws, runtimes, [get_value(HKCU, key, "expand"), get_value(HKCU, key, "number")],
                             vm_options=hidden, exceptions=True)
    assert [r.split(":")[0] for r in results] == ["java.lang.NoClassDefFoundError", "java.lang.NoSuchMethodError"]
    _, results = run_natives(ws, runtimes, [get_value(HKCU, key, "bytes"), get_value(HKCU, key, "text")],
                             vm_options="-Dtestvm.fail=NewByteArray", exceptions=True)
    assert [results[0].split(":")[0], results[1]] == ["java.lang.OutOfMemoryError", "x"]


ROOT_VALUE, ROOT_WRITE, CANARY = "FvnRootValue", "FvnRootWrite", r"Software\FvnRootCanary"
HIVE = "FvnHiveFile"  # stands for the test's own hive file


# A null or empty key path names the root itself: nothing may be written or
# deleted there through it, and a null path reads nothing. An empty path
# still reads the root (HKCR's extensions are listed that way).
# (call, its result, what is printed)
ROOT_PATH_CASES = [
    (delete_key(HKCU, "", False), None, []),
    (delete_key(HKCU, None, False), None, []),
    (native(PACKAGE, "deleteValue0", DELETE_VALUE, HKCU, "", ROOT_VALUE, 0), None, []),
    (native(PACKAGE, "deleteValue0", DELETE_VALUE, HKCU, None, ROOT_VALUE, 0), None, []),
    (set_value(HKCU, "", ROOT_WRITE, "x", SZ), False, ["no success 87"]),
    (set_value(HKCU, None, ROOT_WRITE, "x", SZ), False, ["no success 87"]),
    (native(PACKAGE, "createKey0", CREATE_KEY, HKCU, "", 0), False, []),
    (native(PACKAGE, "createKey0", CREATE_KEY, HKCU, None, 0), False, []),
    (native(PACKAGE, "restoreKey0", SAVE_OR_RESTORE, HKCU, "", HIVE, 0), False, []),
    (native(PACKAGE, "restoreKey0", SAVE_OR_RESTORE, HKCU, None, HIVE, 0), False, []),
    (native(PACKAGE, "saveKey0", SAVE_OR_RESTORE, HKCU, None, HIVE, 0), False, []),
    (native(PACKAGE, "keyExists0", KEY_EXISTS, HKCU, None, 0), False, []),
    (get_value(HKCU, None, ROOT_VALUE), None, []),
    (native(PACKAGE, "enumSubKeys0", ENUM, HKCU, None, 0), None, []),
    (native(PACKAGE, "enumValues0", ENUM, HKCU, None, 0), None, []),
    (native(PACKAGE, "keyExists0", KEY_EXISTS, HKCU, "", 0), True, []),
    (get_value(HKCU, "", ROOT_VALUE), "x", []),
]


@pytest.mark.parametrize("line, result, output", ROOT_PATH_CASES, ids=[
    "deleteKey-empty", "deleteKey-null", "deleteValue-empty", "deleteValue-null", "setValue-empty", "setValue-null",
    "createKey-empty", "createKey-null", "restoreKey-empty", "restoreKey-null", "saveKey-null", "keyExists-null",
    "getValue-null", "enumSubKeys-null", "enumValues-null", "keyExists-empty", "getValue-empty"])
def test_a_path_that_names_the_root(ws, runtimes, scratch_prefix, line, result, output):
    # Before this was refused, the deletions emptied HKEY_CURRENT_USER: a scratch prefix of its own.
    prefix = scratch_prefix("registry-root")
    import_reg(ws, f'[HKEY_CURRENT_USER]\n"{ROOT_VALUE}"="x"\n[HKEY_CURRENT_USER\\{CANARY}]\n', prefix.env)
    hive = ws.root / "root.hive"
    vm, results = run_natives(ws, runtimes, [line.replace(HIVE, win_path(hive))], env=prefix.env)
    assert results == [result] and printed(vm) == output
    root = prefix.reg("query", "HKCU")
    assert re.search(rf"^\s+{ROOT_VALUE}\s+REG_SZ\s+x\s*$", root, re.M), root
    assert ROOT_WRITE not in root
    assert {"Environment", "Control Panel", "Software"} <= set(re.findall(r"^HKEY_CURRENT_USER\\(.+?)\s*$", root, re.M))
    assert prefix.reg("query", "HKCU\\" + CANARY) is not None
    assert not hive.exists()


def test_an_empty_path_lists_the_root(ws, runtimes):
    _, results = run_natives(ws, runtimes, [native(PACKAGE, "enumSubKeys0", ENUM, HKCU, "", 0)])
    assert "Software" in results[0]
