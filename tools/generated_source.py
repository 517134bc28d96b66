"""What the generators of src/text/ share: the repository's root, the names
their rows' comments carry, and the writing of a generated C++ file in the
repository's style. Standard library only."""

import pathlib
import shutil
import subprocess
import sys
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parent.parent


def character_name(cp):
    """The character's name in lower case, for the comment beside its row."""
    return unicodedata.name(chr(cp), "").lower()


def write_source(out, lines, summary):
    """Writes `lines` to `out`, formats it, and says what was written."""
    out.write_text("\n".join(lines) + "\n")
    if shutil.which("clang-format"):  # the repository's style, comments aligned
        subprocess.run(["clang-format", "-i", str(out)], check=True, cwd=ROOT)
    else:
        print("clang-format not found: run it on the output", file=sys.stderr)
    print(f"{out.relative_to(ROOT)}: {summary}")
