#!/usr/bin/env python3
"""The hardening check refuses a program built without some of it, naming each missing item.

  check_refuses_test.py CHECK PROGRAM [--fortify] EXPECTED-PROBLEM..."""

import subprocess
import sys

check, *rest = sys.argv[1:]
flags = [a for a in rest if a == "--fortify"]
program, *expected = [a for a in rest if a != "--fortify"]
run = subprocess.run([sys.executable, check, *flags, program], capture_output=True, text=True)
print(run.stdout, run.stderr, sep="")
missing = [item for item in expected if item not in run.stdout]
if run.returncode != 1 or missing:
    print(f"exit code {run.returncode}; not reported: {missing}")
    sys.exit(1)
