"""Prints the windows of a windriver report: each window's caption and
class, then each visible text or button with its id and text."""
import json
import sys

seen = {}
for line in open(sys.argv[1], encoding="utf-8"):
    event = json.loads(line)
    if event["event"] == "window":
        seen[event["hwnd"]] = event  # the last report of each window
for window in seen.values():
    print(f'window "{window["caption"]}" ({window["class"]})')
    for c in window["controls"]:
        if c.get("visible") and c["class"] in ("Static", "Button") and c["id"] != -1:
            print(f'  {c["class"].lower()} {c["id"]}: {c["text"]}')
if not seen:
    print("(none)")
