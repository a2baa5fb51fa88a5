#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Validates JSON against a schema: sccio-diagnose's records against the
# record's schema, its OCP streams against the stream's. Each file holds one
# JSON document, or JSON Lines with one document a line; a file without one
# is refused.
#   validate_record.py SCHEMA FILE...
import json
import sys

import jsonschema


def documents(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        return [json.loads(text)]
    except json.JSONDecodeError:
        return [json.loads(line) for line in text.splitlines() if line]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    count = 0
    for path in sys.argv[2:]:
        for document in documents(path):
            errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
            for error in errors:
                print(f"{path}: {'/'.join(map(str, error.path))}: {error.message}")
            if errors:
                return 1
            count += 1
    if count == 0:
        print("no document to validate")
        return 1
    print(f"{count} documents valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
