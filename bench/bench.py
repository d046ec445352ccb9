#!/usr/bin/env python3
"""A press of the tool against the stock `mariadb` client sending the same statements.

    eval "$(scripts/testdb.sh start)"
    bench/bench.py [--build build-bench] [--sizes 10000,100000] [--runs 11] [--quick] [--xvfb]
    scripts/testdb.sh stop      # in the same shell: the server of the TARIFA_TESTDB_DIR start exported

For each size: template databases of that many `tarifi` rows (bench/fixture.py) are loaded
once. A press of the tool (bench's tarifa_press: the real window and handlers, the host typed
and the button clicked through the event loop, offscreen or on Xvfb) runs on a fresh copy of `baza` and
`baza1` with the general log on, and the statements of its session are taken from the log.
The stock client replays exactly those statements over TCP on another fresh copy; its log is
compared with the tool's byte for byte, and the tables both leave with each other. Then, with
the general log off, tool and client alternate on fresh copies (the copying not timed). Last
comes the probe-only press: both databases updated already.

Both sides are timed over the same span, from connecting to the server to closing that
socket (bench/session_span.cpp, preloaded): the login, every statement and COM_QUIT, but not
process start-up. The tool's CPU time is that of the press itself (click to return of the
handler), of the whole process with all its threads.

The server is the one scripts/testdb.sh started (TARIFA_TEST_HOST, TARIFA_TEST_PASSWORD); the
password reaches the client and the tool through their environment only.
"""

import argparse
import contextlib
import hashlib
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
FIXTURE_SEEDS = {"baza": 2022, "baza1": 2023}
PORT = "3306"


class Server:
    def __init__(self, host, password):
        self.host = host
        self.env = dict(os.environ, MYSQL_PWD=password)
        self.env.pop("TARIFA_TEST_PASSWORD", None)
        self.password = password

    def client_args(self, *extra):
        return ["mariadb", "--no-defaults", "--protocol=TCP", "-h", self.host, "-P", PORT, "-uroot", *extra]

    def sql(self, text=None, stdin=None):
        """Runs admin SQL (text, or a script on stdin); returns the output rows as lists of text."""
        args = self.client_args("-N", "-B", *(["-e", text] if text is not None else []))
        run = subprocess.run(args, input=stdin, env=self.env, capture_output=True)
        if run.returncode != 0:
            sys.exit(f"bench: admin SQL failed: {run.stderr.decode(errors='replace').strip()}")
        return [line.split("\t") for line in run.stdout.decode("latin1").splitlines()]

    def scalar(self, text):
        rows = self.sql(text)
        return rows[0][0] if rows else None


def fixture_version():
    """Changes with whatever shapes the fixture, so that stale template databases are not used."""
    digest = hashlib.sha1()
    for path in ("bench/fixture.py", "scripts/demo_data.py", "updater/builtin_rows.cpp"):
        digest.update((REPO / path).read_bytes())
    return digest.hexdigest()[:8]


def template(size, database):
    return f"bench_{size}_{fixture_version()}_{database}"


def ensure_templates(server, size):
    for database, seed in FIXTURE_SEEDS.items():
        name = template(size, database)
        if server.scalar(f"SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name='{name}'") == "1":
            continue
        print(f"bench: loading {name} ({size} rows)", flush=True)
        sql = subprocess.run([sys.executable, str(REPO / "bench" / "fixture.py"), name, str(size),
                              "--seed", str(seed)], check=True, capture_output=True).stdout
        server.sql(stdin=sql)


def fresh_copy(server, size):
    statements = []
    for database in FIXTURE_SEEDS:
        source = template(size, database)
        statements += [f"DROP DATABASE IF EXISTS {database}",
                       f"CREATE DATABASE {database} DEFAULT CHARACTER SET latin1",
                       f"CREATE TABLE {database}.tarifi LIKE {source}.tarifi",
                       f"INSERT INTO {database}.tarifi SELECT * FROM {source}.tarifi"]
    server.sql("; ".join(statements + ["FLUSH TABLES"]))
    os.sync()  # the copy's writing done before the timing starts


def outcome(server):
    """What a press leaves: both tariff tables' checksums and the work tables left."""
    return (server.sql("CHECKSUM TABLE baza.tarifi, baza1.tarifi EXTENDED"),
            server.scalar("SELECT COUNT(*) FROM information_schema.tables "
                          "WHERE table_schema IN ('baza','baza1') AND table_name LIKE 'tarifa2022%'"))


# The table log shows bytes above 0x7F as \xNN text; the file log keeps every byte. An entry:
# [date time]<TAB><TAB>?<blanks>session command<TAB>argument<LF>, the argument possibly multi-line.
LOG_ENTRY = re.compile(rb"^(?:\d{6} [ \d]\d:\d\d:\d\d\t|\t\t) *(\d+) ([A-Za-z ]+?)\t", re.M)


class GeneralLog:
    """The server's general log, written to a file of its own while a recording runs."""

    def __init__(self, server, directory):
        self.server = server
        self.directory = directory
        self.path = None
        self.count = 0

    def start(self):
        self.count += 1
        self.path = self.directory / f"general-{self.count}.log"
        self.server.sql(f"SET GLOBAL general_log=0; SET GLOBAL log_output='FILE'; "
                        f"SET GLOBAL general_log_file='{self.path}'; SET GLOBAL general_log=1")

    def stop(self):
        self.server.sql("SET GLOBAL general_log=0; SET GLOBAL log_output='TABLE'")

    def entries(self):
        """(session id, command, argument bytes) in the order the server logged them."""
        self.server.sql("FLUSH GENERAL LOGS")
        text = self.path.read_bytes()
        heads = list(LOG_ENTRY.finditer(text))
        ends = [h.start() for h in heads[1:]] + [len(text)]
        return [(int(h.group(1)), h.group(2).decode(), text[h.end():end - 1])  # less the entry's newline
                for h, end in zip(heads, ends)]

    def requests(self, session):
        """What the session sent after its login, Init DB written as the statement `use`."""
        out = []
        for thread, command, argument in self.entries():
            if thread != session or command in ("Connect", "Quit"):
                continue
            if command == "Query":
                out.append(argument)
            elif command == "Init DB":
                out.append(b"use " + argument)
            else:
                sys.exit(f"bench: unexpected request {command} in session {session}")
        return out

    def first_session_after(self, session):
        return min(t for t, command, _ in self.entries() if command == "Connect" and t > session)


def run_timed(args, env, stdin=None, failure=lambda: ""):
    """Runs a process; returns its session span, wall and CPU seconds (user+sys)."""
    with tempfile.NamedTemporaryFile("r", suffix=".span") as span:
        env = dict(env, BENCH_SESSION_SPAN=span.name)
        start = time.monotonic()
        process = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        error = process.stderr.read().decode(errors="replace")
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.stderr.close()
        code = os.waitstatus_to_exitcode(status)
        fields = dict(part.split("=") for part in span.read().split())
    if code != 0:
        sys.exit(f"bench: {pathlib.Path(args[0]).name} failed ({code}): {failure() or error.strip()}")
    session = float(fields["close"]) - float(fields["connect"]) if fields else float("nan")
    return {"session": session, "process": wall, "process_cpu": usage.ru_utime + usage.ru_stime}


class Tool:
    def __init__(self, server, build, directory, display=None):
        self.server = server
        self.exe = str(build / "bench" / "tarifa_press")
        shim = build / "bench" / "libsession_span.so"
        if not os.access(self.exe, os.X_OK) or not shim.exists():
            sys.exit(f"bench: {self.exe} not built; build with -DTARIFA_BENCH=ON")
        self.env = dict(server.env, TARIFA_DB_PASSWORD=server.password, LD_PRELOAD=str(shim))
        self.env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": display} if display else {"QT_QPA_PLATFORM": "offscreen"})
        self.env.pop("MYSQL_PWD", None)
        self.env.setdefault("XDG_RUNTIME_DIR", str(directory))

    def press(self):
        with tempfile.NamedTemporaryFile("r", suffix=".press") as report:
            run = run_timed([self.exe, self.server.host, report.name], self.env,
                            failure=lambda: report.read().partition(" failure=")[2].strip())
            head = report.read().partition(" failure=")[0]
        values = dict(part.split("=", 1) for part in head.split())
        user, system = float(values["press_user"]), float(values["press_sys"])
        return dict(run, press=float(values["done"]) - float(values["click"]), cpu=user + system, user=user,
                    rss=int(values["peak_rss_kib"]), thread_id=int(values["thread_id"]))


class Client:
    """The stock client fed the statements on stdin, each ended by a delimiter none holds."""

    def __init__(self, server, build, statements):
        self.server = server
        self.args = server.client_args("--batch", "--binary-mode", "--default-character-set=latin1", "-D", "baza")
        self.env = dict(server.env, LD_PRELOAD=str(build / "bench" / "libsession_span.so"))
        delimiter = next((d for d in (b"\x01\x02", b"\x03\x04\x05") if not any(d in s for s in statements)), None)
        if delimiter is None:
            sys.exit("bench: no delimiter fits the statements")
        for s in statements:
            # The client trims a statement's edges and takes a line starting with DELIMITER for
            # its own command: such a text would not reach the server unchanged.
            if s != s.strip() or any(line.lower().startswith(b"delimiter") for line in s.split(b"\n")):
                sys.exit(f"bench: the client would not send this statement unchanged: {s[:60]!r}")
        self.input = tempfile.TemporaryFile()
        self.input.write(b"DELIMITER " + delimiter + b"\n" + b"".join(s + delimiter + b"\n" for s in statements))
        self.rss = None

    def run(self):
        self.input.seek(0)
        return run_timed(self.args, self.env, stdin=self.input)

    def measure_rss(self):
        """The kernel's peak for a child includes what its parent held when it forked, so GNU
        time, a small parent, runs the client; KiB."""
        self.input.seek(0)
        with tempfile.NamedTemporaryFile("r") as out:
            run_timed(["/usr/bin/time", "-f", "%M", "-o", out.name, *self.args], self.env, stdin=self.input)
            self.rss = int(out.read().split()[-1])


def record(server, log, tool, build, size):
    """The tool's statements on a fresh copy, and the client that replays them, checked."""
    fresh_copy(server, size)
    log.start()
    statements = log.requests(tool.press()["thread_id"])
    log.stop()
    after_tool = outcome(server)
    if after_tool[1] != "0":
        sys.exit("bench: the press left work tables")

    client = Client(server, build, statements)
    fresh_copy(server, size)
    mark = int(server.scalar("SELECT CONNECTION_ID()"))
    log.start()
    client.measure_rss()
    replayed = log.requests(log.first_session_after(mark))
    log.stop()
    if replayed != statements:
        first = next((i for i, (a, b) in enumerate(zip(replayed, statements)) if a != b),
                     min(len(replayed), len(statements)))
        sys.exit(f"bench: the replay differs from the press at request {first + 1} "
                 f"({len(replayed)} against {len(statements)} requests)")
    if outcome(server) != after_tool:
        sys.exit("bench: the replay left other tables than the press")
    return statements, client


def alternate(server, tool, client, runs, prepare):
    tools, clients = [], []
    for i in range(runs):
        for side in ("tool", "client") if i % 2 == 0 else ("client", "tool"):
            prepare()
            if side == "tool":
                tools.append(tool.press())
            else:
                clients.append(client.run())
    return tools, clients


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def pair_ratios(result):
    return [t["session"] / c["session"] for t, c in zip(result["tools"], result["clients"])]


def fastest(runs):
    """Other load on the machine only adds time: the fastest run is the least disturbed."""
    return min(r["session"] for r in runs)


def benchmark(server, log, tool, build, size, runs, probe_runs):
    ensure_templates(server, size)
    statements, client = record(server, log, tool, build, size)
    print(f"bench: {size} rows: {len(statements)} requests, replay identical byte for byte", flush=True)
    tools, clients = alternate(server, tool, client, runs, lambda: fresh_copy(server, size))

    # Both databases are updated now: a press only probes and drops.
    log.start()
    probe_statements = log.requests(tool.press()["thread_id"])
    log.stop()
    probe_client = Client(server, build, probe_statements)
    probe_tools, probe_clients = alternate(server, tool, probe_client, probe_runs, lambda: None)
    return {"size": size, "requests": len(statements), "tools": tools, "clients": clients, "client_rss": client.rss,
            "probe_requests": len(probe_statements), "probe_tools": probe_tools, "probe_clients": probe_clients}


def verdict(ok):
    return "met" if ok else "missed"


def print_tables(results, runs, probe_runs):
    print()
    print(f"Full press (baza and baza1 updated), {runs} runs of each side alternating, fresh copies; medians;")
    print("tool / client: the median of the ratios of the pairs run back to back; fastest / fastest: of")
    print("the fastest run of each side.")
    print("tool s, client s: connect to close of the session; press s: click to the handler's return;")
    print("tool CPU: user+system (user) during the press; client CPU: its whole process, start-up included.")
    print()
    print("| tarifi rows | requests | tool s | client s | tool / client | pairs' range | fastest / fastest "
          "| tool press s | tool CPU per request (user) | tool CPU / press wall | client CPU per request "
          "| tool peak RSS |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in results:
        tool, client = median(r["tools"], "session"), median(r["clients"], "session")
        pairs = pair_ratios(r)
        press, cpu, user = median(r["tools"], "press"), median(r["tools"], "cpu"), median(r["tools"], "user")
        client_cpu = median(r["clients"], "process_cpu")
        per_request = 1e6 / r["requests"]
        print(f"| {r['size']:,} | {r['requests']} | {tool:.3f} | {client:.3f} | {statistics.median(pairs):.3f} "
              f"| {min(pairs):.3f}-{max(pairs):.3f} | {fastest(r['tools']) / fastest(r['clients']):.3f} "
              f"| {press:.3f} | {cpu * per_request:.0f} µs ({user * per_request:.0f}) "
              f"| {cpu / press:.1%} | {client_cpu * per_request:.0f} µs "
              f"| {max(t['rss'] for t in r['tools']) / 1024:.1f} MiB |")
    print()
    for r in results:
        ratio = statistics.median(pair_ratios(r))
        share = median(r["tools"], "cpu") / median(r["tools"], "press")
        rss = max(t["rss"] for t in r["tools"]) / 1024
        print(f"Goals at {r['size']:,} rows: tool / client <= 1.02 {verdict(ratio <= 1.02)} ({ratio:.3f}); "
              f"tool CPU <= 2% of the press {verdict(share <= 0.02)} ({share:.1%}); "
              f"peak RSS <= 64 MiB {verdict(rss <= 64)} ({rss:.1f} MiB)")
    print()
    print(f"Probe-only press (both databases updated), {probe_runs} runs of each side alternating; medians.")
    print()
    print("| tarifi rows | requests | tool s | client s | tool / client | tool press s | requests/s (press) |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for r in results:
        tool, client = median(r["probe_tools"], "session"), median(r["probe_clients"], "session")
        press = median(r["probe_tools"], "press")
        print(f"| {r['size']:,} | {r['probe_requests']} | {tool:.4f} | {client:.4f} | {tool / client:.3f} "
              f"| {press:.4f} | {r['probe_requests'] / press:.0f} |")
    print()
    print("Whole processes, full press (the tool's start-up, window and exit included); medians.")
    print()
    print("| tarifi rows | tool process s | tool process CPU s | client process s | client process CPU s "
          "| client peak RSS |")
    print("|---:|---:|---:|---:|---:|---:|")
    for r in results:
        print(f"| {r['size']:,} | {median(r['tools'], 'process'):.3f} | {median(r['tools'], 'process_cpu'):.3f} "
              f"| {median(r['clients'], 'process'):.3f} | {median(r['clients'], 'process_cpu'):.3f} "
              f"| {r['client_rss'] / 1024:.1f} MiB |")


class Xvfb:
    """A private X server, for timing the window's painting the way a desktop shows it."""

    def __enter__(self):
        for number in range(120, 160):
            if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() and not pathlib.Path(f"/tmp/.X{number}-lock").exists():
                break
        self.display = f":{number}"
        # -noreset: a reset as the last client goes would refuse the tool's connection.
        self.process = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                         "-noreset"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                return self
            time.sleep(0.05)
        self.process.kill()
        sys.exit("bench: Xvfb did not start")

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build-bench"), help="build directory (default build-bench)")
    parser.add_argument("--sizes", default="10000,100000", help="tarifi rows, comma-separated")
    parser.add_argument("--runs", type=int, default=11, help="timed full presses of each side per size")
    parser.add_argument("--probe-runs", type=int, default=15, help="timed probe-only presses of each side")
    parser.add_argument("--quick", action="store_true", help="a smoke check: 2 runs, 3 probe runs")
    parser.add_argument("--xvfb", action="store_true", help="show the window on a private Xvfb instead of offscreen")
    args = parser.parse_args()
    if args.quick:
        args.runs, args.probe_runs = 2, 3
    host, password = os.environ.get("TARIFA_TEST_HOST"), os.environ.get("TARIFA_TEST_PASSWORD")
    if not host or password is None:
        sys.exit('bench: no test server; run  eval "$(scripts/testdb.sh start)"  first')

    server = Server(host, password)
    build = pathlib.Path(args.build).resolve()
    with tempfile.TemporaryDirectory(prefix="tarifa-bench-") as work, \
            Xvfb() if args.xvfb else contextlib.nullcontext() as x:
        work = pathlib.Path(work)
        os.chmod(work, 0o700)
        log = GeneralLog(server, work)
        tool = Tool(server, build, work, x.display if x else None)
        try:
            results = [benchmark(server, log, tool, build, int(size), args.runs, args.probe_runs)
                       for size in args.sizes.split(",")]
        finally:
            server.sql("SET GLOBAL log_output='TABLE'; SET GLOBAL general_log=1")  # as the tests expect it
    print(f"\nThe window {'on Xvfb (xcb)' if args.xvfb else 'offscreen'}.")
    print_tables(results, args.runs, args.probe_runs)


if __name__ == "__main__":
    main()
