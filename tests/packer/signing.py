"""Authenticode signing with Debian's osslsigncode and a throwaway
self-signed certificate, for the packer's and the launcher's tests."""
import subprocess
from pathlib import Path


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
