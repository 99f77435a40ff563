#!/usr/bin/env python3
"""Runs sbsim --json on each board given (and on the built-in board) and
validates every report against docs/report.schema.json."""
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
