#!/usr/bin/env python3
"""Writes to stdout the SQL for one benchmark tariff database of an exact number of rows.

    bench/fixture.py DATABASE ROWS [--seed N] | mariadb ... -uroot

The table is the demo's `tarifi` (scripts/demo_data.py: MyISAM, latin1, Cyrillic texts as
cp1251 bytes, a key on `tarifa`) with every old code of the built-in 2022 rows in one to
three rows, about half of their new codes and half of the codes whose rate 2022 sets, and
then ten-digit codes of the same chapters, one to three rows each, up to ROWS rows.
The output is the same for the same arguments.
"""

import argparse
import importlib.util
import pathlib
import random
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location("demo_data", REPO / "scripts" / "demo_data.py")
demo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo)

ENCODING = "cp1251"
CHUNK = 2000  # rows per INSERT


def value_tuple(row):
    code, opis, rate, em, vat, y2022 = row
    parts = [code, code[:4], code[4:6], code[6:8], code[8:10], opis]
    return ("(" + ", ".join(demo.literal(p, ENCODING) for p in parts) + f", {rate}, "
            + f"{demo.literal(em, ENCODING)}, {vat}, {'NULL' if y2022 is None else y2022})")


def database_sql(name, rows, seed):
    olds, news, rate_codes = demo.builtin_codes()
    rnd = random.Random(seed)
    head, builtin = demo.database_sql(name, rnd, ENCODING, olds, news, rate_codes, old_share=1.0,
                                      new_share=0.5, rate_share=0.5, unrelated=0)
    if builtin > rows:
        sys.exit(f"fixture: {rows} rows cannot hold the {builtin} rows of the built-in codes")

    taken = set(olds) | set(news) | set(rate_codes)
    chapters = sorted(demo.CHAPTERS)
    fill = demo.Rows(rnd)
    while builtin + len(fill.rows) < rows:
        code = rnd.choice(chapters) + f"{rnd.randrange(10 ** 8):08d}"
        if code in taken:
            continue
        taken.add(code)
        copies = rnd.choices([1, 2, 3], weights=[50, 30, 20])[0]
        fill.add(code, min(copies, rows - builtin - len(fill.rows)))
    fill.rows.sort(key=lambda row: row[0])

    out = [head]
    columns = "`tarifa`, `tar1`, `tar2`, `tar3`, `tar4`, `opis`, `stapka`, `em`, `ddv`, `y2022`"
    for start in range(0, len(fill.rows), CHUNK):
        values = ",\n".join(value_tuple(r) for r in fill.rows[start:start + CHUNK])
        out.append(f"INSERT INTO `tarifi` ({columns}) VALUES\n{values};\n")
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("rows", type=int)
    parser.add_argument("--seed", type=int, default=2022)
    args = parser.parse_args()
    sys.stdout.write(database_sql(args.database, args.rows, args.seed))


if __name__ == "__main__":
    main()
