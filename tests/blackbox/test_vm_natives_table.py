"""The registration table, the export names and the test VM's classes
against the Java compiler: the shipped declarations of the natives
(ferrovane-natives.jar, built from src/java) and the stand-in classes of
tests/javastubs, compiled against it, are read back with javap."""
import re
import subprocess
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, WIDTH
from testvm import launcher_exports, native_table

JDK_BIN = Path("/usr/lib/jvm/java-17-openjdk-amd64/bin")
ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "tests" / "javastubs"
SHIPPED = ROOT / "src" / "java"
JAR = BUILD / "src" / "java" / "ferrovane-natives.jar"
PACKAGE = "com/ferrovane/runtime/installer/platform/win32/"
REGISTRATION_ORDER = ["FileVersion", "FolderInfo", "Misc", "ObjectPicker", "ShellLink", "VistaFileChooser",
                      "VistaTaskDialog", "Win32CommunicationBackend", "Win32Proxy", "Win32UserInfo", "WinGuiHelper",
                      "ACLHandling", "Registry", "Win32Exec", "Win32Handle", "Win32Services"]
UNREGISTERED = {(PACKAGE + "ShellLink", "create0")}


def argument_bytes(descriptor):
    """The stdcall byte count of a native: JNIEnv and class, then 4 per
    parameter, 8 for long and double."""
    params, total, i = descriptor[1:descriptor.index(")")], 8, 0
    while i < len(params):
        if params[i] in "JD":
            total, i = total + 8, i + 1
            continue
        total += 4
        while params[i] == "[":
            i += 1
        i = params.index(";", i) + 1 if params[i] == "L" else i + 1
    return total


def javap_members(*args):
    """{class: [(member, descriptor, static, kind)]} as javap reports the classes."""
    text = subprocess.run([JDK_BIN / "javap", "-s", "-p", *args], check=True, capture_output=True, text=True).stdout
    classes, current, member = {}, None, None
    for line in text.splitlines():
        header = re.match(r"^(?:public |final |abstract |static )*(?:class|interface) (\S+)", line)
        if header:
            current = header.group(1).split("<")[0].replace(".", "/")
            classes[current] = []
        elif line.strip().startswith("descriptor: "):
            classes[current].append((*member, line.strip()[len("descriptor: "):]))
        elif line.startswith("  ") and line.strip().endswith(";"):
            decl = line.strip()
            name = re.search(r"([\w$]+)\(", decl)
            if current.replace("/", ".") + "(" in decl:
                member = ("<init>", False, "method")
            elif name:
                member = (name.group(1), " static " in f" {decl}", "native" if " native " in f" {decl}" else "method")
            else:
                member = (decl.rstrip(";").split()[-1], " static " in f" {decl}", "field")
    return {cls: [(n, d, s, k) for n, s, k, d in members] for cls, members in classes.items()}


def jar_classes():
    with zipfile.ZipFile(JAR) as jar:
        return {n[:-len(".class")]: jar.read(n) for n in jar.namelist() if n.endswith(".class")}


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    """The shipped classes and the stubs compiled against them, as javap reports them."""
    out = tmp_path_factory.mktemp("classes")
    sources = sorted(str(p) for p in STUBS.rglob("*.java"))
    subprocess.run([JDK_BIN / "javac", "-cp", JAR, "-d", out, *sources], check=True, capture_output=True)
    names = sorted(str(p.relative_to(out).with_suffix("")) for p in out.rglob("*.class")) + sorted(jar_classes())
    return javap_members("-cp", f"{out}:{JAR}", *names)


def test_shipped_jar_holds_java_8_classes_of_every_documented_source(tmp_path):
    classes = jar_classes()
    # Class file major version 52 is Java 8.
    assert {name: data[6:8] for name, data in classes.items()} == {name: b"\0\x34" for name in classes}
    sources = {str(p.relative_to(SHIPPED).with_suffix("")) for p in SHIPPED.rglob("*.java")} - {
        "com/ferrovane/runtime/installer/platform/win32/package-info"}
    assert {n.split("$")[0] for n in classes} == sources
    assert len([n for n in classes if n.startswith(PACKAGE) and "$" not in n]) == 16
    # Every public member documented, with each parameter and the result: javadoc's lint finds nothing.
    result = subprocess.run([JDK_BIN / "javac", "--release", "8", "-Xdoclint:all/protected", "-Werror", "-d", tmp_path,
                             *map(str, SHIPPED.rglob("*.java"))], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    # An installer's own Java code, in a package of its own, compiles against the jar.
    author = tmp_path / "src" / "app" / "Setup.java"
    author.parent.mkdir(parents=True)
    author.write_text("package app;\nimport com.ferrovane.runtime.installer.platform.win32.*;\n"
                      "public class Setup { static boolean newer(String a, String b) { return FileVersion.compare0(a, b) == 1"
                      " && Registry.keyExists0(2, \"Software\", 0); } }\n")
    result = subprocess.run([JDK_BIN / "javac", "--release", "8", "-cp", JAR, "-d", tmp_path / "app-classes", author],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def natives_of(compiled, cls):
    return [(name, descriptor) for name, descriptor, _, kind in compiled[PACKAGE + cls] if kind == "native"]


def test_registration_table_matches_the_compiled_natives(compiled):
    table = native_table()["launcher"]
    expected = [(PACKAGE + cls, name, descriptor) for cls in REGISTRATION_ORDER
                for name, descriptor in natives_of(compiled, cls) if (PACKAGE + cls, name) not in UNREGISTERED]
    assert [(r["class"], r["method"], r["descriptor"]) for r in table] == expected
    assert len(table) == 82


def export_name(cls, method, descriptor):
    """The exported name of a native: stdcall-decorated on 32-bit, the plain JNI name on x86-64."""
    jni = "Java_" + cls.replace("/", "_") + "_" + method
    return f"_{jni}@{argument_bytes(descriptor)}" if WIDTH == 32 else jni


def test_export_names_follow_the_platforms_convention(compiled):
    for row in native_table()["launcher"]:
        assert row["export"] == export_name(row["class"], row["method"], row["descriptor"])
    # What the launcher exports today is a subset of the table (and the unregistered create0).
    create0 = next(d for n, d in natives_of(compiled, "ShellLink") if n == "create0")
    allowed = {r["export"] for r in native_table()["launcher"]}
    allowed.add(export_name(PACKAGE + "ShellLink", "create0", create0))
    exported = launcher_exports()
    assert "registerNatives" in exported
    # Every native under the platform's name only (none under the other convention's as well).
    assert {e for e in exported if "Java_" in e} <= allowed


def test_test_vm_classes_match_the_compiled_stubs(compiled):
    model = {c["name"]: {(m["name"], m["descriptor"], m["static"], m["kind"]) for m in c["members"]}
             for c in native_table()["testvm"]}
    for cls, members in compiled.items():
        if cls.startswith(PACKAGE) and cls != PACKAGE + "Common" and "$" not in cls:
            assert {(n, d, s, k) for n, d, s, k in members if k == "native"} == \
                {m for m in model[cls] if m[3] == "native"}, cls
        # Every member of a stub the launcher uses exists in the VM with the compiler's descriptor.
        for name, descriptor, static, kind in members:
            if name == "<init>" and descriptor == "()V":
                continue  # default constructors nobody calls
            assert (name, descriptor, static, kind) in model[cls], (cls, name)


def test_argument_bytes_rule():
    assert [argument_bytes(d) for d in ["()V", "(J)V", "([IZI)I", "(J[B)Z", "([[Ljava/lang/String;D)V"]] == \
        [8, 16, 20, 20, 20]


def test_test_vm_java_classes_match_the_jdk():
    """The VM's classes of the Java runtime declare their members as the JDK does
    (natives or not: the VM implements both kinds alike)."""
    model = [c for c in native_table()["testvm"] if c["name"].startswith("java/")]
    jdk = javap_members(*(c["name"].replace("/", ".") for c in model))
    for cls in model:
        declared = {(n, d, s) for n, d, s, _ in jdk[cls["name"]]}
        for m in cls["members"]:
            assert (m["name"], m["descriptor"], m["static"]) in declared, (cls["name"], m["name"])
