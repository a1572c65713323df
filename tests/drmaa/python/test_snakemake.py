"""Debian's snakemake, unchanged, on a three-rule workflow whose middle
rule fails until its fault is mended, then a rerun: through DRMAA
(--drmaa, libdrmaa on ztfarm) and through the generic cluster mode
(--cluster with zt submit, zt status and zt kill), each where the
release ships what it needs (conftest.py).  The modes run at once, each in
a folder of its own: Snakemake looks at its jobs every 10 s,
so a run mostly waits."""

from __future__ import annotations

import pathlib
import subprocess
from typing import Dict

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


def snakemake_in_each(folders: Dict[str, pathlib.Path]) -> Dict[str, subprocess.CompletedProcess]:
    """Snakemake in every mode's folder at once; how each run ended."""
    running = {
        mode: subprocess.Popen(
            ["/usr/bin/snakemake", "--jobs", "3", "--latency-wait", "10", "--directory", str(folder),
             "--snakefile", str(folder / "Snakefile"), "--nolock"] + MODES[mode],
            cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for mode, folder in folders.items()}
    ended = {}
    for mode, p in running.items():
        out, err = p.communicate(timeout=600)
        ended[mode] = subprocess.CompletedProcess(p.args, p.returncode, out, err)
    return ended


def test_a_failing_rule_then_a_rerun_in_each_mode(farm, work: pathlib.Path, clients):
    folders = {mode: work / mode for mode in MODES if mode in clients}
    assert folders, clients
    for folder in folders.values():
        folder.mkdir()
        (folder / "Snakefile").write_text(SNAKEFILE)
    made = {}
    for mode, first in snakemake_in_each(folders).items():
        folder = folders[mode]
        assert first.returncode != 0, (mode, first.stderr)
        assert "Error in rule b" in first.stderr, (mode, first.stderr)
        assert (folder / "a.txt").read_text() == "a\n", mode
        assert not (folder / "b.txt").exists() and not (folder / "c.txt").exists(), mode
        made[mode] = (folder / "a.txt").stat().st_mtime_ns
        (folder / "fixed").touch()
    for mode, second in snakemake_in_each(folders).items():
        folder = folders[mode]
        assert second.returncode == 0, (mode, second.stderr + "\n" + farm.log())
        assert (folder / "c.txt").read_text() == "a\nb\nc\n", mode
        assert (folder / "a.txt").stat().st_mtime_ns == made[mode], mode  # not run again
