"""The launcher's sources keep their layers; the check itself catches each kind of fault."""
from pathlib import Path

import check_layers

HERE = Path(__file__).parent


def test_launcher_sources_keep_their_layers():
    assert check_layers.faults(HERE.parents[1] / "src/c/windows") == []


def test_planted_faults_are_reported():
    problems = check_layers.faults(HERE / "fixture")
    assert "base/Text.h: includes runtime/Search.h, a layer above base" in problems
    assert 'startup/Driver.cpp: include "Cache.h" without its folder (runtime/Cache.h)' in problems
    assert "include cycle: runtime/Cache -> runtime/Probe -> runtime/Cache" in problems
    assert "include cycle: base/Text -> runtime/Search -> base/Text" in problems
    assert len(problems) == 4
