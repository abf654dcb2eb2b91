"""The launcher's sources keep their layers; the check itself catches each kind of fault."""
from pathlib import Path

import check_layers

HERE = Path(__file__).parent


def test_launcher_sources_keep_their_layers():
    assert check_layers.faults(HERE.parents[1] / "src/c/windows") == []


def test_planted_faults_are_reported_once_each():
    # base/Text.h's upward include also closes a loop through runtime/Search:
    # it is one fault, reported as the upward include only.
    assert sorted(check_layers.faults(HERE / "fixture")) == sorted([
        "base/Text.h: includes runtime/Search.h, a layer above base",
        "base/Text.cpp: includes startup/Entry.h, a layer above base",
        "base/Text.cpp: includes ../launch/Vm.h, a layer above base",
        'startup/Driver.cpp: include "Cache.h" without its folder (runtime/Cache.h)',
        "include cycle: runtime/Cache -> runtime/Probe -> runtime/Cache",
    ])
