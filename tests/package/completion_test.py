#!/usr/bin/env python3
"""The shell completions of ostrevel-cli, run by the shells themselves: every
option that --help lists after a dash, a number of threads after -j and
--jobs, folders, .vtf, .vpk and .bsp files (and no other files) for FOLDER|FILE, only
those after --.

Usage: completion_test.py CLI bash|zsh|fish COMPLETION_FILE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from help_options import help_options

HERE = os.path.dirname(os.path.abspath(__file__))

# Calls the function that the file registers for ostrevel-cli as bash's
# programmable completion would, on the words given, and prints COMPREPLY.
BASH_COMPLETE = r"""
source "$1" || exit 1
registered=$(complete -p ostrevel-cli) || exit 1
function=${registered##*-F }
function=${function%% *}
shift
COMP_WORDS=(ostrevel-cli "$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" ostrevel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

FISH_COMPLETE = "source $argv[1]; and complete --do-complete $argv[2]"

FOLDERS = {"alpha", "with space", "-dash"}
TEXTURES = {"beta.vtf", "GAMMA.VTF", "pak01_dir.vpk", "de_test.bsp"}


def complete(words, cwd):
    """The candidates that the shell offers for `ostrevel-cli WORDS`, the last
    of which is being typed; folders without a trailing slash. bash gets the
    words as its completion splits them, fish and zsh the typed line."""
    line = "ostrevel-cli " + " ".join(words)
    if SHELL == "bash":
        command = ["bash", "--norc", "--noprofile", "-c", BASH_COMPLETE, "bash", FILE, *words]
    elif SHELL == "fish":
        command = ["fish", "--no-config", "-c", FISH_COMPLETE, FILE, line]
    else:
        # zsh loads completion functions by file name from a folder in $fpath.
        functions = os.path.join(cwd, "..", "functions")
        os.makedirs(functions, exist_ok=True)
        shutil.copy(FILE, os.path.join(functions, "_ostrevel-cli"))
        command = ["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), functions, cwd, line]
    result = subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True,
                            timeout=60)
    lines = [line for line in result.stdout.splitlines() if not line.startswith("== ")]
    return [line.split("\t")[0].rstrip("/") for line in lines if line]


def is_thread_count(candidate):
    value = candidate.removeprefix("--jobs=")
    return value.isdigit() and 1 <= int(value) <= 64


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.tree = os.path.join(cls.temporary.name, "tree")
        for folder in FOLDERS:
            os.makedirs(os.path.join(cls.tree, folder))
        for name in TEXTURES | {"notes.txt"}:
            open(os.path.join(cls.tree, name), "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def candidates(self, *words):
        return complete(list(words), self.tree)

    def test_offers_every_help_option_after_a_dash(self):
        offered = self.candidates("-")
        for option in help_options(CLI):
            with self.subTest(option=option):
                self.assertIn(option, offered)

    def test_offers_thread_counts_for_jobs(self):
        cases = [("-j", ""), ("--jobs", ""), ("--jobs=",)]
        if SHELL == "bash":
            # --jobs=N is three words where COMP_WORDBREAKS holds '=' (bash's
            # default), one word where it does not.
            cases.append(("--jobs", "=", ""))
        for words in cases:
            with self.subTest(words=words):
                offered = self.candidates(*words)
                self.assertTrue(offered and all(map(is_thread_count, offered)), offered)
                self.assertIn("1", [c.removeprefix("--jobs=") for c in offered])

    def test_offers_folders_and_textures_and_no_other_files(self):
        for words in [("",), ("-n", "")]:
            with self.subTest(words=words):
                offered = set(self.candidates(*words))
                if SHELL == "zsh":
                    # What zsh's compadd is handed includes files tried after
                    # the folders and textures, which zsh does not list.
                    self.assertLessEqual(FOLDERS | TEXTURES, offered)
                else:
                    self.assertEqual(offered, FOLDERS | TEXTURES)
        self.assertEqual(set(self.candidates("w")), {"with space"})
        self.assertEqual(set(self.candidates("G")), {"GAMMA.VTF"})

    def test_offers_only_folders_and_textures_after_the_end_of_options(self):
        self.assertEqual(set(self.candidates("--", "-")), {"-dash"})


if __name__ == "__main__":
    CLI, SHELL, FILE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
