#!/usr/bin/env python3
"""Runs sbsim --json on each board given (and on the built-in board), then on
all of them as one sweep, and validates every report and every sweep line
(refused boards' included) against docs/report.schema.json."""
import json
import subprocess
import sys

import jsonschema


def main():
    sbsim, schema_path, *boards = sys.argv[1:]
    with open(schema_path) as schema_file:
        schema = json.load(schema_file)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0
    for board in [None] + boards:
        command = [sbsim, "--json"] + ([board] if board else [])
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode == 2:
            continue  # a board the loader refuses runs nothing and has no report
        report = json.loads(run.stdout)
        for error in validator.iter_errors(report):
            failures += 1
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"{board or 'built-in board'}: /{where}: {error.message}")
    sweep = subprocess.run([sbsim, "--json", "--jobs", "3"] + boards, capture_output=True, text=True)
    lines = sweep.stdout.splitlines()
    if [json.loads(line).get("boardFile") for line in lines] != boards:
        failures += 1
        print("the sweep's lines do not name the boards given, one line each in their order")
    for board, line in zip(boards, lines):
        for error in validator.iter_errors(json.loads(line)):
            failures += 1
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"{board} in a sweep: /{where}: {error.message}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
