"""Authenticode signing with Debian's osslsigncode and a throwaway
self-signed certificate, for the packer's and the launcher's tests."""
import json
import subprocess
import sys
from pathlib import Path

# pefile runs in a process of its own: loaded here it would grow the test
# process, whose size the memory tests' children inherit at fork.
PE_FIELDS = """
import json, sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
print(json.dumps({"checksum": pe.OPTIONAL_HEADER.CheckSum, "computed": pe.generate_checksum(),
                  "security": [entry.VirtualAddress, entry.Size], "timestamp": pe.FILE_HEADER.TimeDateStamp,
                  "exportTimestamp": exports.struct.TimeDateStamp if exports else None}))
"""


def pe_fields(path: Path):
    """pefile's view: the stored and the computed PE checksum, the security directory entry, the time stamps."""
    result = subprocess.run([sys.executable, "-c", PE_FIELDS, str(path)], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def make_certificate(folder: Path):
    """A key and a self-signed certificate valid for two days; returns (cert, key)."""
    cert, key = folder / "cert.pem", folder / "key.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                        "-out", str(cert), "-days", "2", "-subj", "/CN=ferrovane test signer"],
                       check=True, capture_output=True)
    return cert, key


def sign(source: Path, target: Path, certificate):
    cert, key = certificate
    target.unlink(missing_ok=True)
    result = subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-h", "sha256",
                             "-in", str(source), "-out", str(target)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return target


def verify(path: Path, certificate):
    """osslsigncode's verdict: (succeeded, its whole output)."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate[0]), "-in", str(path)],
                            capture_output=True, text=True)
    output = result.stdout + result.stderr
    return result.returncode == 0 and "invalid PE checksum" not in output, output
