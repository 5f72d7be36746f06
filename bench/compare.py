#!/usr/bin/env python3
"""Serves generated summary pages from nginx behind the slow link and races the candidates.

Interleaves novela-bench, the typical Python client and one curl process (A B C A B C ...) for each
page count, checks that every run produced the expected text and fetched pages n..1 one at a time,
and prints a Markdown table against the link's physical limit. Then times the real program's start
to a mapped window under Xvfb. Every server listens on 127.0.0.1 and is stopped at the end.
"""
import argparse
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_pages  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Coração de Pedra"
PAGES = 20
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/87.0.4280.66 Safari/537.36")
WINDOW_TITLE = "Tivarosa Por Brindaleu"
LOG_FORMAT = ("$msec $request_time $connection $connection_requests $status $body_bytes_sent "
              "$bytes_sent $server_protocol $request_uri")


def die_with_parent():
    """Runs in a server's child process: the kernel stops it should this script be killed."""
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline=10.0):
    import socket
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def make_certificates(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "7", "-subj", "/CN=novela bench CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "7", "-extfile", "san.ext")
    return os.path.join(directory, "ca.pem")


def nginx_config(directory, port):
    user = "user root;\n" if os.geteuid() == 0 else ""
    return f"""{user}worker_processes 1;
daemon off;
pid {directory}/nginx.pid;
error_log {directory}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format bench '{LOG_FORMAT}';
    access_log {directory}/access.log bench;
    types {{ text/html html; }}
    default_type text/html;
    charset utf-8;
    gzip on;
    gzip_static on;
    gzip_vary on;
    keepalive_requests 1000;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {directory}/server.pem;
        ssl_certificate_key {directory}/server.key;
        ssl_protocols TLSv1.3;
        root {directory}/site;
        location ~ "^/(?<q>[^/]+)-resumo-dos-proximos-episodios$" {{ try_files /$q/1.html =404; }}
        location ~ "^/(?<q>[^/]+)-resumo-dos-proximos-episodios/(?<n>[0-9]+)$" {{
            try_files /$q/$n.html =404;
        }}
    }}
}}
"""


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.dir = workdir
        self.children = []
        self.query = TITLE.replace(" ", "-")

    def start(self):
        os.makedirs(os.path.join(self.dir, "site"), exist_ok=True)
        self.texts = make_pages.write_site(os.path.join(self.dir, "site"), TITLE, PAGES)
        self.gzip_bytes = {n: os.path.getsize(os.path.join(self.dir, "site", self.query,
                                                           f"{n}.html.gz"))
                           for n in range(1, PAGES + 1)}
        self.html_bytes = {n: open(os.path.join(self.dir, "site", self.query, f"{n}.html"),
                                   "rb").read() for n in range(1, PAGES + 1)}
        self.ca = make_certificates(self.dir)
        nginx_port = free_port()
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(nginx_config(self.dir, nginx_port))
        self.access_log = os.path.join(self.dir, "access.log")
        open(self.access_log, "w").close()
        self.spawn(["nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf")])
        wait_for_port(nginx_port)
        proxy_log = open(os.path.join(self.dir, "proxy.log"), "w")
        proxy = self.spawn([sys.executable, os.path.join(HERE, "slow_link.py"),
                            "--target-port", str(nginx_port), "--one-way-ms",
                            str(self.args.one_way_ms), "--mbit", str(self.args.mbit),
                            "--lifetime", "3600"], stdout=subprocess.PIPE)
        line = proxy.stdout.readline().decode()
        if not line.startswith("listening "):
            raise RuntimeError("the slow link did not start")
        self.proxy_port = int(line.split()[1])
        # Its per-connection lines are not needed: nginx's log counts connections and bytes.
        self.spawn(["cat"], stdin=proxy.stdout, stdout=proxy_log)
        self.base_url = f"https://127.0.0.1:{self.proxy_port}/"

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, preexec_fn=die_with_parent, **kwargs)
        self.children.append(process)
        return process

    def stop(self):
        for process in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def address(self, n):
        return (self.base_url + urllib.parse.quote(self.query, safe="") +
                "-resumo-dos-proximos-episodios" + (f"/{n}" if n > 1 else ""))

    def command(self, candidate, n, out_dir):
        if candidate == "novela-bench":
            return [self.args.novela_bench, self.base_url, self.ca, TITLE, str(n)]
        if candidate == "python":
            return [sys.executable, os.path.join(HERE, "typical_client.py"), self.base_url,
                    self.ca, TITLE, str(n)]
        command = ["curl", "-sS", "--fail", "--http2", "--compressed", "--cacert", self.ca,
                   "-A", USER_AGENT]
        if n == 0:
            return command + ["-o", "/dev/null", "file:///dev/null"]
        for page in range(n, 0, -1):
            command += ["-o", os.path.join(out_dir, f"{page}.html"), self.address(page)]
        return command

    def expected_text(self, n):
        return "".join(self.texts[page] + "\n\n" for page in range(n, 0, -1))

    def run_once(self, candidate, n):
        """One timed run: wall seconds, rusage, and what nginx saw, after checking the answer."""
        out_dir = tempfile.mkdtemp(dir=self.dir)
        log_offset = os.path.getsize(self.access_log)
        stdout_path = os.path.join(out_dir, "stdout")
        stderr_path = os.path.join(out_dir, "stderr")
        usage_path = os.path.join(out_dir, "usage")
        # GNU time, not wait4 here: a child forked from this process inherits its peak RSS.
        command = ["/usr/bin/time", "-o", usage_path, "-f", "%M %U %S",
                   *self.command(candidate, n, out_dir)]
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            started = time.perf_counter()
            returncode = subprocess.call(command, stdout=out, stderr=err)
            wall = time.perf_counter() - started
        stdout = open(stdout_path, "rb").read()
        stderr = open(stderr_path, "rb").read().decode(errors="replace")
        if returncode != 0:
            raise RuntimeError(f"{candidate} N={n} failed ({returncode}):\n{stderr}")
        peak_kb, user, system = open(usage_path).read().split()[-3:]
        with open(self.access_log) as f:
            f.seek(log_offset)
            requests = [line.split() for line in f if line.strip()]
        self.check(candidate, n, stdout, out_dir, requests)
        shutil.rmtree(out_dir)
        return {
            "wall": wall,
            "cpu": float(user) + float(system),
            "rss_mb": int(peak_kb) / 1024,
            "bytes": sum(int(r[6]) for r in requests),
            "connections": len({r[2] for r in requests}),
            "protocol": requests[0][7] if requests else "-",
            "stderr": stderr,
        }

    def check(self, candidate, n, stdout, out_dir, requests):
        where = f"{candidate} N={n}"
        if candidate == "curl":
            for page in range(1, n + 1):
                with open(os.path.join(out_dir, f"{page}.html"), "rb") as f:
                    if f.read() != self.html_bytes[page]:
                        raise RuntimeError(f"{where}: page {page} differs from the served page")
        elif stdout.decode("utf-8") != self.expected_text(n):
            raise RuntimeError(f"{where}: the text differs from the pages' paragraphs")
        expected_paths = [urllib.parse.unquote(urllib.parse.urlsplit(self.address(p)).path)
                          for p in range(n, 0, -1)]
        paths = [urllib.parse.unquote(r[8]) for r in requests]
        if paths != expected_paths:
            raise RuntimeError(f"{where}: fetched {paths}, expected {expected_paths}")
        for r in requests:
            if r[4] != "200":
                raise RuntimeError(f"{where}: status {r[4]} for {r[8]}")
        for before, after in zip(requests, requests[1:]):
            after_start = float(after[0]) - float(after[1])
            if after_start < float(before[0]) - 0.0005:
                raise RuntimeError(f"{where}: {after[8]} was asked before {before[8]} ended")

    def physical_limit(self, n):
        rtt = 2 * self.args.one_way_ms / 1000
        body = sum(self.gzip_bytes[p] for p in range(1, n + 1))
        return (2 + n) * rtt + body * 8 / (self.args.mbit * 1e6)


def spread(values):
    return f"{min(values):.3f}–{max(values):.3f}"


def race(bench, args):
    candidates = ["novela-bench", "python", "curl"]
    counts = [int(c) for c in args.pages.split(",")]
    results = {(c, n): [] for c in candidates for n in counts + [0]}
    print(f"warming up, then {args.rounds} interleaved rounds", file=sys.stderr, flush=True)
    for n in counts:
        for candidate in candidates:
            bench.run_once(candidate, n)
    for round_number in range(args.rounds):
        for n in [0] + counts:
            for candidate in candidates:
                results[(candidate, n)].append(bench.run_once(candidate, n))
        print(f"round {round_number + 1} done", file=sys.stderr, flush=True)
    return candidates, counts, results


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def print_race(bench, args, candidates, counts, results):
    print(f"\nLink: {2 * args.one_way_ms:g} ms round trip, {args.mbit:g} Mbit/s, new connection "
          f"costs one round trip; {args.rounds} interleaved rounds; medians.\n")
    print("| candidate | N | median s | min–max s | × limit | × curl | search s (− start-up) "
          "| KB sent by server | connections | peak RSS MB | CPU s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in counts:
        limit = bench.physical_limit(n)
        curl_median = median_of(results[("curl", n)], "wall")
        print(f"| physical limit | {n} | {limit:.3f} | | 1.00 | {limit / curl_median:.2f} | | "
              f"{sum(bench.gzip_bytes[p] for p in range(1, n + 1)) / 1000:.0f} (bodies) | 1 | | |")
        for candidate in candidates:
            runs = results[(candidate, n)]
            wall = median_of(runs, "wall")
            startup = median_of(results[(candidate, 0)], "wall")
            print(f"| {candidate} | {n} | {wall:.3f} | {spread([r['wall'] for r in runs])} | "
                  f"{wall / limit:.2f} | {wall / curl_median:.2f} | {wall - startup:.3f} | "
                  f"{median_of(runs, 'bytes') / 1000:.0f} | {runs[0]['connections']} | "
                  f"{median_of(runs, 'rss_mb'):.1f} | {median_of(runs, 'cpu'):.3f} |")
    print("\nProcess start-up alone (no page fetched; novela-bench and the Python client with "
          "LIMIT 0, curl reading file:///dev/null):\n")
    print("| candidate | median s | min–max s | peak RSS MB |")
    print("|---|---:|---:|---:|")
    for candidate in candidates:
        runs = results[(candidate, 0)]
        print(f"| {candidate} | {median_of(runs, 'wall'):.3f} | "
              f"{spread([r['wall'] for r in runs])} | {median_of(runs, 'rss_mb'):.1f} |")
    print()
    for n in counts:
        novela = median_of(results[("novela-bench", n)], "wall")
        curl = median_of(results[("curl", n)], "wall")
        python = median_of(results[("python", n)], "wall")
        print(f"N={n}: novela-bench {novela / curl:.3f}× curl floor, "
              f"{python / novela:.2f}× faster than the Python client (the curl floor: "
              f"{python / curl:.2f}×, the physical limit: {python / bench.physical_limit(n):.2f}×), "
              f"{novela / bench.physical_limit(n):.2f}× the physical limit; "
              f"protocols: novela-bench {results[('novela-bench', n)][0]['protocol']}, "
              f"python {results[('python', n)][0]['protocol']}, "
              f"curl {results[('curl', n)][0]['protocol']}")
    steps = {"wait for first byte": [], "body transfer": [], "decode and extract": []}
    for run in results[("novela-bench", counts[-1])]:
        for line in run["stderr"].splitlines():
            if line.startswith("page "):
                fields = line.split()
                sent, first, done, parsed = (float(fields[i]) for i in (3, 5, 7, 9))
                steps["wait for first byte"].append(first - sent)
                steps["body transfer"].append(done - first)
                steps["decode and extract"].append(parsed - done)
    print(f"\nnovela-bench per page, N={counts[-1]}, medians over all runs: " + "; ".join(
        f"{name} {statistics.median(values) * 1000:.1f} ms" for name, values in steps.items()))
    sample = results[("novela-bench", counts[-1])][0]["stderr"].splitlines()
    print(f"\nnovela-bench's per-page timing lines, N={counts[-1]}, first run (seconds from each "
          "request's start):\n")
    print("```")
    for line in sample[:6] + ["..."] + sample[-3:]:
        print(line)
    print("```")


def window_startup(args, rounds):
    """Seconds from exec of novela-reader to its window being mapped, and its RSS then."""
    from Xlib import X, display as xdisplay

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_fd], stderr=subprocess.DEVNULL,
                            preexec_fn=die_with_parent)
    os.close(write_fd)
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        display_name = ":" + number.decode().strip()
        environment = dict(os.environ, DISPLAY=display_name)
        connection = xdisplay.Display(display_name)
        root = connection.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        connection.sync()
        times, rss = [], []
        for _ in range(rounds + 1):  # the first start warms the page cache
            scratch = tempfile.mkdtemp()
            started = time.perf_counter()
            program = subprocess.Popen([args.novela_reader], env=environment, cwd=scratch,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            mapped = None
            deadline = time.monotonic() + 20
            while mapped is None and time.monotonic() < deadline:
                while connection.pending_events() == 0 and time.monotonic() < deadline:
                    time.sleep(0.0005)
                if connection.pending_events() == 0:
                    break
                event = connection.next_event()
                if event.type == X.MapNotify:
                    try:
                        name = event.window.get_full_text_property(
                            connection.intern_atom("_NET_WM_NAME")) or event.window.get_wm_name()
                    except Exception:
                        name = None
                    if name == WINDOW_TITLE:
                        mapped = time.perf_counter() - started
            time.sleep(0.5)  # let it settle: the peak after the first paint
            with open(f"/proc/{program.pid}/status") as f:
                peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
            program.terminate()
            program.wait()
            shutil.rmtree(scratch)
            if mapped is None:
                raise RuntimeError("novela-reader's window was never mapped")
            times.append(mapped)
            rss.append(peak / 1024)
        return times[1:], rss[1:]
    finally:
        xvfb.terminate()
        xvfb.wait()


def machine_description():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    distro = "Linux"
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    distro = line.split("=", 1)[1].strip().strip('"')
    return (f"{cpu}, {os.cpu_count()} cores, {memory:.0f} GiB RAM, {distro}, "
            f"kernel {platform.release()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--novela-bench", required=True)
    parser.add_argument("--novela-reader", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--pages", default="1,5,20")
    parser.add_argument("--one-way-ms", type=float, default=25.0)
    parser.add_argument("--mbit", type=float, default=20.0)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    os.chmod(args.workdir, 0o755)
    bench = Bench(args, args.workdir)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        bench.start()
        candidates, counts, results = race(bench, args)
    finally:
        bench.stop()
    print(f"Machine: {machine_description()}")
    print(f"Pages: {PAGES} generated pages of {min(len(b) for b in bench.html_bytes.values()) / 1000:.0f}"
          f"–{max(len(b) for b in bench.html_bytes.values()) / 1000:.0f} KB HTML, "
          f"{min(bench.gzip_bytes.values()) / 1000:.0f}–{max(bench.gzip_bytes.values()) / 1000:.0f}"
          f" KB gzipped; nginx TLS 1.3, HTTP/2, gzip.")
    print_race(bench, args, candidates, counts, results)

    times, rss = window_startup(args, args.rounds)
    print(f"\nnovela-reader, exec to window mapped under Xvfb: median {statistics.median(times):.3f} s"
          f" ({spread(times)} s over {len(times)} starts); peak RSS then "
          f"{statistics.median(rss):.1f} MB")
    if 20 in counts:
        search_rss = median_of(results[("novela-bench", 20)], "rss_mb")
        base_rss = median_of(results[("novela-bench", 0)], "rss_mb")
        print(f"20-page search: novela-bench peak RSS {search_rss:.1f} MB ({base_rss:.1f} MB "
              f"without a search); window plus the search's growth ≈ "
              f"{statistics.median(rss) + search_rss - base_rss:.1f} MB")


if __name__ == "__main__":
    main()
