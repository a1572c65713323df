"""Debian's snakemake, unchanged, on a three-rule workflow whose middle
rule fails until its fault is mended, then a rerun: once through DRMAA
(--drmaa, libdrmaa on ztfarm) and once through the generic cluster mode
(--cluster with zt submit, zt status and zt kill)."""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

SNAKEFILE = """
rule all:
    input: "c.txt"

rule a:
    output: "a.txt"
    shell: "echo a > {output}"

rule b:
    input: "a.txt"
    output: "b.txt"
    shell: "test -e fixed || exit 3; cat {input} > {output}; echo b >> {output}"

rule c:
    input: "b.txt"
    output: "c.txt"
    shell: "cat {input} > {output}; echo c >> {output}"
"""

MODES = {
    "drmaa": ["--drmaa", " --priority 5"],
    "cluster": ["--cluster", "zt submit --export-env --", "--cluster-status", "zt status",
                "--cluster-cancel", "zt kill"],
}


def snakemake(folder: pathlib.Path, mode: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        ["/usr/bin/snakemake", "--jobs", "3", "--latency-wait", "10", "--directory", str(folder),
         "--snakefile", str(folder / "Snakefile"), "--nolock"] + MODES[mode],
        cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_failing_rule_then_a_rerun(farm, work: pathlib.Path, mode: str):
    (work / "Snakefile").write_text(SNAKEFILE)
    first = snakemake(work, mode)
    assert first.returncode != 0, first.stderr
    assert "Error in rule b" in first.stderr, first.stderr
    assert (work / "a.txt").read_text() == "a\n"
    assert not (work / "b.txt").exists() and not (work / "c.txt").exists()
    made = (work / "a.txt").stat().st_mtime_ns

    (work / "fixed").touch()
    second = snakemake(work, mode)
    assert second.returncode == 0, second.stderr + "\n" + farm.log()
    assert (work / "c.txt").read_text() == "a\nb\nc\n"
    assert (work / "a.txt").stat().st_mtime_ns == made  # not run again
