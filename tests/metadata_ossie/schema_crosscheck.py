#!/usr/bin/env python3
"""Cross-checks our interchange schema validator against python3-jsonschema.

Generates documents of both versions (the base fixtures and seeded random
mutations of them), has our validator judge them through the
schema_verdicts tool, judges the same documents with jsonschema's draft
2020-12 validator against the schemas our program carries, and fails on
any differing verdict.
"""

import argparse
import copy
import json
import os
import random
import subprocess
import sys
import tempfile

import jsonschema
import yaml

SCHEMA_FILES = {"0.1.1": "osi-0.1.1.schema.json", "0.2.0.dev0": "ossie-0.2.0.dev0.schema.json"}

REPLACEMENTS = [
    "", "x", "QUORVANE", "COMMON", "BIGQUERY", "MAQL", "Integer", "Text", 3, 1.5, None, True,
    [], [[]], ["a"], [["a"]], {}, {"is_time": True}, {"synonyms": ["s"]}, {"instructions": 1},
    {"dialects": []}, {"dialects": [{"dialect": "ANSI_SQL", "expression": "x"}]},
    {"vendor_name": "acme", "data": "{}"},
]
KEYS = ["name", "source", "datatype", "label", "description", "ai_context", "custom_extensions",
        "dialects", "dialect", "primary_key", "unique_keys", "fields", "metrics", "relationships",
        "from_columns", "to_columns", "dimension", "is_time", "extra", "semantic_model", "vendors"]


def our_kind(doc):
    """Version recognition, as the system defines it."""
    if not isinstance(doc, dict) or not isinstance(doc.get("version"), str):
        return "missing_version"
    if doc["version"] == "0.2.0.dev0" and "semantic_model" in doc:
        return "wrapped_model"
    if doc["version"] not in SCHEMA_FILES:
        return "unsupported_version"
    return None


def containers(value, out):
    out.append(value)
    children = value.values() if isinstance(value, dict) else value if isinstance(value, list) else []
    for child in children:
        if isinstance(child, (dict, list)):
            containers(child, out)
    return out


def mutate(doc, rng):
    doc = copy.deepcopy(doc)
    for _ in range(rng.randint(1, 3)):
        target = rng.choice(containers(doc, []))
        if isinstance(target, dict):
            op = rng.random()
            if op < 0.3 and target:
                del target[rng.choice(list(target))]
            elif op < 0.7 and target:
                target[rng.choice(list(target))] = copy.deepcopy(rng.choice(REPLACEMENTS))
            else:
                target[rng.choice(KEYS)] = copy.deepcopy(rng.choice(REPLACEMENTS))
        elif isinstance(target, list):
            if target and rng.random() < 0.5:
                target.pop(rng.randrange(len(target)))
            elif target:
                target[rng.randrange(len(target))] = copy.deepcopy(rng.choice(REPLACEMENTS))
            else:
                target.append(copy.deepcopy(rng.choice(REPLACEMENTS)))
    return doc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--count", type=int, default=400)
    args = parser.parse_args()

    validators = {}
    for version, name in SCHEMA_FILES.items():
        with open(os.path.join(args.schemas, name), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[version] = jsonschema.Draft202012Validator(schema)

    bases = []
    for name in ("base_0.1.1.yaml", "base_0.2.0.dev0.yaml"):
        with open(os.path.join(args.fixtures, name), encoding="utf-8") as f:
            bases.append(yaml.safe_load(f))

    rng = random.Random(20)
    documents = list(bases)
    documents += [[1], {"version": 0.2}, {"version": "0.1.1 "}, {"version": "0.2.0.dev0", "semantic_model": None}]
    for i in range(args.count):
        documents.append(mutate(bases[i % 2], rng))

    expected = {}
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, doc in enumerate(documents):
            path = os.path.join(tmp, f"doc{i:04d}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(doc, f)
            kind = our_kind(doc)
            if kind is None:
                version = doc["version"]
                kind = ("valid " if validators[version].is_valid(doc) else "invalid ") + version
            expected[path] = kind
            paths.append(path)
        run = subprocess.run([args.tool] + paths, capture_output=True, text=True, check=True)

    actual = dict(line.split("\t", 1) for line in run.stdout.splitlines())
    mismatches = [(p, expected[p], actual.get(p)) for p in paths if expected[p] != actual.get(p)]
    for path, want, got in mismatches:
        index = int(os.path.basename(path)[3:7])
        print(f"{os.path.basename(path)}: jsonschema says {want!r}, ours says {got!r}\n  {json.dumps(documents[index])}")

    verdicts = sorted(set(expected.values()))
    print(f"{len(paths)} documents, {len(mismatches)} mismatches; verdicts seen: {verdicts}")
    needed = {"valid 0.1.1", "invalid 0.1.1", "valid 0.2.0.dev0", "invalid 0.2.0.dev0"}
    if not needed <= set(verdicts):
        print(f"the corpus lacks verdicts {sorted(needed - set(verdicts))}")
        return 1
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
