"""Reads every warehouse golden output with sqlglot, an independent SQL
parser, in the matching dialect, and lists the statements it rejects.

A statement listed in EXPLAINED is a known gap of sqlglot's grammar (the
README of src/sql/platform says why the warehouse accepts it); any other
rejection fails the check."""
import sys

import sqlglot
from sqlglot.errors import ErrorLevel

DIALECTS = {
    "bigquery": "bigquery",
    "snowflake": "snowflake",
    "databricks": "databricks",
    "ms sql": "tsql",
    "oracle": "oracle",
}

# Fragments of golden outputs that sqlglot 10.6 cannot read although the
# warehouse does; see "Independent parser check" in src/sql/platform/README.md.
EXPLAINED = {
    "bigquery": [
        ("BIGNUMERIC", "sqlglot 10.6 does not know BigQuery's BIGNUMERIC type"),
    ],
    "oracle": [
        ("BINARY_DOUBLE", "sqlglot 10.6 does not know Oracle's BINARY_DOUBLE type"),
        ("sys$x#1", "sqlglot 10.6 reads # as an operator; Oracle takes $ and # inside bare identifiers"),
    ],
}


def main(path):
    rejected = []
    checked = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            platform, sql = line.split("\t", 1)
            dialect = DIALECTS.get(platform)
            if dialect is None:
                continue
            checked += 1
            try:
                sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE)
            except Exception as e:  # any parse or tokenize error
                explained = [why for fragment, why in EXPLAINED.get(platform, []) if fragment in sql]
                if explained:
                    print(f"explained ({platform}): {explained[0]}: {sql}")
                else:
                    rejected.append((platform, sql, str(e).splitlines()[0]))
    for platform, sql, error in rejected:
        print(f"REJECTED ({platform}): {sql}\n    {error}")
    print(f"{checked} statements checked, {len(rejected)} rejected")
    return 1 if rejected or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
