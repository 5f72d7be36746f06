#!/usr/bin/env python3
"""Serves generated summary pages from nginx behind emulated links and races the candidates.

The site answers as the real one, a WordPress site with trailing-slash permalinks, does: an address
without a trailing slash gets 301 with a relative Location to the same address plus "/", only that
address serves the page, and a page that does not exist is a plain 404. A direct site serves the
pages at the addresses the program builds instead. Each site is raced over each link in turn: by
default a slow one (50 ms round trip, 20 Mbit/s), where the network hides the parse, and a fast one
(5 ms, 200 Mbit/s), where it does not.

Interleaves novela-bench, the typical Python client and the curl runs (A B C D A B C D ...) for
each page count, checks that every run produced the expected text, fetched pages n..1 one at a time
and followed only trailing-slash redirects, counts the requests nginx answered for each run, and
prints a Markdown table against the link's physical limit, then a summary of every link and site.
Then times the real program's start to a mapped window under Xvfb. Every server listens on
127.0.0.1 and is stopped at the end.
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


SITES = {
    "redirecting": "redirecting (each address without a trailing slash: 301 to the address plus "
                   "\"/\")",
    "direct": "direct (pages served at the addresses the program builds)",
    "capitals": "capitals (as the real site for a title typed with capitals: each address of the "
                "title in any letter case, without a trailing slash, 301 to its lower-case form "
                "plus \"/\"; only that form serves)",
}


def page_locations(site, slug):
    """nginx locations for page 1 (no page suffix) and page n: served, or redirected to "/"."""
    pages = [("", "1"), ("/(?<n>[0-9]+)", "$n")]
    prefix = "^/(?<q>[^/]+)-resumo-dos-proximos-episodios"
    if site == "direct":
        return "".join(f'        location ~ "{prefix}{suffix}$" {{ try_files /$q/{n}.html =404; }}\n'
                       for suffix, n in pages)
    if site == "capitals":
        path = f"/{slug}-resumo-dos-proximos-episodios"
        return "".join(
            f'        location ~* "^{path}(?<rest>{suffix})$" {{\n'
            f"            if (!-f $document_root/{slug}/{n}.html) {{ return 404; }}\n"
            f"            return 301 {path}$rest/;\n"
            f"        }}\n"
            f'        location ~ "^{path}{suffix}/$" {{ try_files /{slug}/{n}.html =404; }}\n'
            for suffix, n in pages)
    # $request_uri keeps the percent-encoding the client sent, as WordPress's redirect does.
    return "".join(
        f'        location ~ "{prefix}{suffix}$" {{\n'
        f"            if (!-f $document_root/$q/{n}.html) {{ return 404; }}\n"
        f"            return 301 $request_uri/;\n"
        f"        }}\n"
        f'        location ~ "{prefix}{suffix}/$" {{ try_files /$q/{n}.html =404; }}\n'
        for suffix, n in pages)


def nginx_config(directory, port, site, slug):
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
    # An absolute Location would name nginx's own port and lead clients around the slow link.
    absolute_redirect off;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {directory}/server.pem;
        ssl_certificate_key {directory}/server.key;
        ssl_protocols TLSv1.3;
        root {directory}/site;
{page_locations(site, slug)}    }}
}}
"""


NOVELA = "novela-bench"
BASELINE = "novela-bench, before"
PYTHON = "python"
CURL = "curl -L"
CURL_FINAL = "curl, final addresses"
# nginx logs whole milliseconds, and TLS and HTTP/2 framing add bytes that its count leaves out.
MARGIN_TOLERANCE = 0.003


class Link:
    """An emulated link, or none at all: "loopback" talks to nginx straight."""

    def __init__(self, text):
        if text == "loopback":
            self.one_way_ms, self.mbit = 0.0, None
        else:
            rtt, mbit = text.split("/")
            self.one_way_ms, self.mbit = float(rtt) / 2, float(mbit)
        self.text = text

    @property
    def emulated(self):
        return self.mbit is not None

    def one_way(self):
        return self.one_way_ms / 1000

    def seconds_for(self, size):
        return size * 8 / (self.mbit * 1e6) if self.emulated else 0.0

    def describe(self):
        if not self.emulated:
            return "none: straight to nginx on loopback"
        return (f"{2 * self.one_way_ms:g} ms round trip, {self.mbit:g} Mbit/s, new connection "
                "costs one round trip")

    def label(self):
        return f"{2 * self.one_way_ms:g} ms, {self.mbit:g} Mbit/s" if self.emulated else "loopback"


class Bench:
    def __init__(self, args, workdir, site, link):
        self.args = args
        self.dir = workdir
        self.children = []
        self.query = make_pages.address_query(TITLE)
        self.site = site
        self.redirecting = site != "direct"
        # Where the site keeps the title's pages: the real one in lower case.
        self.slug = self.query.lower() if site == "capitals" else self.query
        self.link = link
        self.candidates = ([NOVELA] + ([BASELINE] if args.baseline else []) + [PYTHON, CURL] +
                           ([CURL_FINAL] if self.redirecting else []))
        # The fastest any client could be: one that fetches the pages where they are served.
        self.floor = CURL_FINAL if self.redirecting else CURL

    def start(self):
        os.makedirs(os.path.join(self.dir, "site"), exist_ok=True)
        self.texts = make_pages.write_site(os.path.join(self.dir, "site"), TITLE, PAGES, self.slug)
        self.gzip_bytes = {n: os.path.getsize(os.path.join(self.dir, "site", self.slug,
                                                           f"{n}.html.gz"))
                           for n in range(1, PAGES + 1)}
        self.html_bytes = {n: open(os.path.join(self.dir, "site", self.slug, f"{n}.html"),
                                   "rb").read() for n in range(1, PAGES + 1)}
        self.ca = make_certificates(self.dir)
        nginx_port = free_port()
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(nginx_config(self.dir, nginx_port, self.site, self.slug))
        self.access_log = os.path.join(self.dir, "access.log")
        open(self.access_log, "w").close()
        # A user's PATH on Debian leaves out /usr/sbin, where nginx lives.
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.spawn([nginx, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf")])
        wait_for_port(nginx_port)
        if not self.link.emulated:
            self.base_url = f"https://127.0.0.1:{nginx_port}/"
            return
        proxy_log = open(os.path.join(self.dir, "proxy.log"), "w")
        proxy = self.spawn([sys.executable, os.path.join(HERE, "slow_link.py"),
                            "--target-port", str(nginx_port), "--one-way-ms",
                            str(self.link.one_way_ms), "--mbit", str(self.link.mbit),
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

    def address(self, n, query=None):
        """The address the program builds for page n."""
        return (self.base_url + urllib.parse.quote(query or self.query, safe="") +
                "-resumo-dos-proximos-episodios" + (f"/{n}" if n > 1 else ""))

    def final_address(self, n):
        """The address that serves page n."""
        return self.address(n, self.slug) + ("/" if self.redirecting else "")

    def command(self, candidate, n, out_dir):
        if candidate in (NOVELA, BASELINE):
            program = self.args.novela_bench if candidate == NOVELA else self.args.baseline
            return [program, self.base_url, self.ca, TITLE, str(n)]
        if candidate == PYTHON:
            return [sys.executable, os.path.join(HERE, "typical_client.py"), self.base_url,
                    self.ca, TITLE, str(n)]
        command = ["curl", "-sS", "--fail", "--location", "--http2", "--compressed", "--cacert",
                   self.ca, "-A", USER_AGENT]
        if n == 0:
            return command + ["-o", "/dev/null", "file:///dev/null"]
        address = self.final_address if candidate == CURL_FINAL else self.address
        for page in range(n, 0, -1):
            command += ["-o", os.path.join(out_dir, f"{page}.html"), address(page)]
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
        # The peak RSS from GNU time: a child forked from this process would inherit this
        # process's. The CPU time from wait4, to the microsecond (GNU time prints hundredths):
        # the candidate's and /usr/bin/time's own, which is under a millisecond.
        command = ["/usr/bin/time", "-o", usage_path, "-f", "%M",
                   *self.command(candidate, n, out_dir)]
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            started = time.perf_counter()
            process = subprocess.Popen(command, stdout=out, stderr=err)
            _, status, usage = os.wait4(process.pid, 0)
            wall = time.perf_counter() - started
            process.returncode = returncode = os.waitstatus_to_exitcode(status)
        stdout = open(stdout_path, "rb").read()
        stderr = open(stderr_path, "rb").read().decode(errors="replace")
        if returncode != 0:
            raise RuntimeError(f"{candidate} N={n} failed ({returncode}):\n{stderr}")
        peak_kb = open(usage_path).read().split()[-1]
        with open(self.access_log) as f:
            f.seek(log_offset)
            requests = [line.split() for line in f if line.strip()]
        margins = self.check(candidate, n, stdout, stderr, out_dir, requests)
        shutil.rmtree(out_dir)
        return {
            "wall": wall,
            "cpu": usage.ru_utime + usage.ru_stime,
            "rss_mb": int(peak_kb) / 1024,
            "bytes": sum(int(r[6]) for r in requests),
            "connections": len({r[2] for r in requests}),
            "requests": len(requests),
            "redirects": sum(r[4] == "301" for r in requests),
            "protocol": requests[0][7] if requests else "-",
            "margins": margins,
            "stderr": stderr,
        }

    def check(self, candidate, n, stdout, stderr, out_dir, requests):
        where = f"{candidate} N={n}"
        if candidate in (CURL, CURL_FINAL):
            for page in range(1, n + 1):
                with open(os.path.join(out_dir, f"{page}.html"), "rb") as f:
                    if f.read() != self.html_bytes[page]:
                        raise RuntimeError(f"{where}: page {page} differs from the served page")
        else:
            if stdout.decode("utf-8") != self.expected_text(n):
                raise RuntimeError(f"{where}: the text differs from the pages' paragraphs")
            # The Python client prints its address before requests percent-encodes it.
            shown = [urllib.parse.unquote(line.split(" ", 2)[2]) for line in stderr.splitlines()
                     if line.startswith("URL final: ")]
            if shown != [urllib.parse.unquote(self.address(page)) for page in range(n, 0, -1)]:
                raise RuntimeError(f"{where}: its \"URL final:\" lines were {shown}")
        return self.check_requests(where, n, requests)

    def check_requests(self, where, n, requests):
        """Pages n..1 served in order, one request at a time, each 301 only to where its page is
        served."""
        paths = [urllib.parse.unquote(r[8]) for r in requests]
        served = []
        for i, r in enumerate(requests):
            if r[4] == "301":
                target = (paths[i].lower() if self.site == "capitals" else paths[i]) + "/"
                if i + 1 == len(requests) or paths[i + 1] != target:
                    raise RuntimeError(f"{where}: the redirect of {paths[i]} was not followed "
                                       f"at once: {paths}")
            elif r[4] == "200":
                served.append(paths[i])
            else:
                raise RuntimeError(f"{where}: status {r[4]} for {r[8]}")
        expected = [urllib.parse.unquote(urllib.parse.urlsplit(self.final_address(p)).path)
                    for p in range(n, 0, -1)]
        if served != expected:
            raise RuntimeError(f"{where}: served {served}, expected {expected}")
        margins = self.request_margins(requests)
        if margins and min(margins) < -MARGIN_TOLERANCE:
            worst = margins.index(min(margins))
            raise RuntimeError(f"{where}: {requests[worst + 1][8]} left the client "
                               f"{-margins[worst] * 1000:.1f} ms before the response to "
                               f"{requests[worst][8]} had reached it")
        return margins

    def request_margins(self, requests):
        """For each request after the first: how long after the previous response's last byte
        reached the client it left the client, as far as nginx's log shows. nginx hands a whole
        response to the slow link at once; the link delivers it at its rate after one one-way
        delay, and the next request needs another one-way delay to reach nginx."""
        one_way = self.link.one_way()
        margins = []
        for before, after in zip(requests, requests[1:]):
            delivered = float(before[0]) + self.link.seconds_for(int(before[6])) + one_way
            after_start = float(after[0]) - float(after[1])
            margins.append(after_start - one_way - delivered)
        return margins

    def physical_limit(self, n):
        """Connection set-up, one round trip per page, one more to learn the redirect, and the
        compressed bodies at the link's rate."""
        rtt = 2 * self.link.one_way()
        body = sum(self.gzip_bytes[p] for p in range(1, n + 1))
        return (2 + n + (1 if self.redirecting else 0)) * rtt + self.link.seconds_for(body)


def spread(values):
    return f"{min(values):.3f}–{max(values):.3f}"


def startup_candidate(candidate):
    """The process whose start-up alone a candidate pays: both curl runs start the same curl."""
    return CURL if candidate == CURL_FINAL else candidate


def race(bench, args):
    counts = [int(c) for c in args.pages.split(",")]
    results = {(c, n): [] for c in bench.candidates for n in counts + [0]}
    print(f"warming up, then {args.rounds} interleaved rounds", file=sys.stderr, flush=True)
    for n in counts:
        for candidate in bench.candidates:
            bench.run_once(candidate, n)
    for round_number in range(args.rounds):
        for n in [0] + counts:
            for candidate in bench.candidates:
                if n > 0 or startup_candidate(candidate) == candidate:
                    results[(candidate, n)].append(bench.run_once(candidate, n))
        print(f"round {round_number + 1} done", file=sys.stderr, flush=True)
    return counts, results


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def margin_summary(runs):
    margins = [margin for run in runs for margin in run["margins"]]
    if not margins:
        return "-"
    return f"{statistics.median(margins) * 1000:.1f} ms, {min(margins) * 1000:.1f} ms"


def load_average():
    return " ".join(f"{load:.2f}" for load in os.getloadavg())


def timing_fields(line):
    """{"page": n, "call_start": s, ...} of one of novela-bench's "page N: key value ..." lines."""
    head, rest = line.split(":", 1)
    words = rest.split()
    fields = {key: float(value) for key, value in zip(words[::2], words[1::2])}
    fields["page"] = int(head.split()[1])
    return fields


def print_novela_timings(runs, n):
    """Where novela-bench's time goes, from its own timing lines."""
    per_page = {"libcurl's fetch (all hops)": [], "redirect hop": [],
                "first-byte wait (summed over hops)": [], "get_results call": []}
    per_search = {"search": [], "libcurl's fetches": [], "redirect hops": [],
                  "outside any fetch": []}
    for run in runs:
        lines = run["stderr"].splitlines()
        pages = [timing_fields(line) for line in lines if line.startswith("page ")]
        search = next(float(line.split()[1]) for line in lines if line.startswith("search: "))
        for page in pages:
            per_page["libcurl's fetch (all hops)"].append(page["total"])
            if page["redirects"] > 0:
                per_page["redirect hop"].append(page["redirect"])
            per_page["first-byte wait (summed over hops)"].append(
                page["first_byte"] - page["pretransfer"])
            per_page["get_results call"].append(page["call_end"] - page["call_start"])
        fetches = sum(page["total"] for page in pages)
        per_search["search"].append(search)
        per_search["libcurl's fetches"].append(fetches)
        per_search["redirect hops"].append(sum(page["redirect"] for page in pages))
        per_search["outside any fetch"].append(search - fetches)

    def summary(values):
        return "; ".join(f"{name} {statistics.median(v) * 1000:.1f} ms"
                         for name, v in values.items() if v)

    print(f"\nnovela-bench, N={n}, medians over all runs. Per search: {summary(per_search)}. "
          f"Per page: {summary(per_page)}.")
    sample = runs[0]["stderr"].splitlines()
    print(f"\nnovela-bench's stderr, N={n}, first run (times in seconds; call_* from the search's "
          "start, the rest libcurl's own for the handle after the call):\n")
    print("```")
    for line in sample if len(sample) <= 12 else sample[:6] + ["..."] + sample[-4:]:
        print(line)
    print("```")


def print_race(bench, args, counts, results, loads):
    print(f"\n### {bench.link.label()}, {bench.site} site")
    print(f"\nSite: {SITES[bench.site]}.")
    print(f"Link: {bench.link.describe()}; {args.rounds} interleaved rounds; medians. Load average "
          f"(1, 5, 15 min) before the rounds {loads[0]}, after {loads[1]}.\n")
    print(f"| candidate | N | median s | min–max s | × limit | × {bench.floor} "
          "| search s (− start-up) | requests (301s) | KB sent by server | connections "
          "| peak RSS MB | CPU s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in counts:
        limit = bench.physical_limit(n)
        floor = median_of(results[(bench.floor, n)], "wall")
        if bench.link.emulated:
            print(f"| physical limit | {n} | {limit:.3f} | | 1.00 | {limit / floor:.2f} | | | "
                  f"{sum(bench.gzip_bytes[p] for p in range(1, n + 1)) / 1000:.0f} (bodies) | 1 "
                  "| | |")
        for candidate in bench.candidates:
            runs = results[(candidate, n)]
            wall = median_of(runs, "wall")
            startup = median_of(results[(startup_candidate(candidate), 0)], "wall")
            times_limit = f"{wall / limit:.2f}" if bench.link.emulated else "-"
            print(f"| {candidate} | {n} | {wall:.3f} | {spread([r['wall'] for r in runs])} | "
                  f"{times_limit} | {wall / floor:.2f} | {wall - startup:.3f} | "
                  f"{median_of(runs, 'requests'):g} ({median_of(runs, 'redirects'):g}) | "
                  f"{median_of(runs, 'bytes') / 1000:.0f} | {runs[0]['connections']} | "
                  f"{median_of(runs, 'rss_mb'):.1f} | {median_of(runs, 'cpu'):.3f} |")
    print("\nProcess start-up alone (no page fetched; novela-bench and the Python client with "
          "LIMIT 0, curl reading file:///dev/null):\n")
    print("| candidate | median s | min–max s | peak RSS MB | CPU s |")
    print("|---|---:|---:|---:|---:|")
    for candidate in bench.candidates:
        if startup_candidate(candidate) == candidate:
            runs = results[(candidate, 0)]
            print(f"| {candidate} | {median_of(runs, 'wall'):.3f} | "
                  f"{spread([r['wall'] for r in runs])} | {median_of(runs, 'rss_mb'):.1f} | "
                  f"{median_of(runs, 'cpu'):.3f} |")
    print()
    for n in counts:
        wall = {c: median_of(results[(c, n)], "wall") for c in bench.candidates}
        novela = wall[NOVELA]
        others = ", ".join(f"{c} {wall[c] / novela:.2f}×"
                           for c in bench.candidates if c not in (NOVELA, bench.floor))
        versus_limit = (f"{novela / bench.physical_limit(n):.2f}× the physical limit; "
                        if bench.link.emulated else "")
        print(f"N={n}: novela-bench takes {novela / wall[bench.floor]:.3f}× the time of "
              f"{bench.floor}; against novela-bench: {others}; {versus_limit}protocols: " +
              ", ".join(f"{c} {results[(c, n)][0]['protocol']}" for c in bench.candidates))
    n = counts[-1]
    print(f"\nN={n}: from a response's last byte reaching the client to its next request leaving "
          "it, estimated from nginx's log and the link's delays (median, min over all runs): " +
          "; ".join(f"{c} {margin_summary(results[(c, n)])}" for c in bench.candidates) + ".")
    print_novela_timings(results[(NOVELA, n)], n)


def window_startup(args, rounds):
    """Seconds from exec of novela-reader to its window being mapped, and its RSS then, for each
    start; the first start on the fresh X server apart. That one also warms the page cache, and
    GTK's X11 backend then probes OpenGL (loading Mesa and LLVM under Xvfb) to choose its
    visuals and keeps the answer in the root window's GDK_VISUALS property, which later GTK
    programs on the same server read instead. This script's own connection keeps the server from
    resetting, and so the property, between starts, as a desktop's other clients do."""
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
        for _ in range(rounds + 1):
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
        return (times[0], rss[0]), times[1:], rss[1:]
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


def print_summary(races, counts):
    """Every link and site side by side: novela-bench against the fastest client, with CPU."""
    print("\n## Summary\n")
    print("Medians; CPU s is user + system time of the whole process, start-up included.\n")
    print("| link | site | N | novela-bench s | floor | floor s | × floor | novela-bench CPU s "
          "| floor CPU s | python s | python CPU s |")
    print("|---|---|---:|---:|---|---:|---:|---:|---:|---:|---:|")
    for bench, results in races:
        for n in counts:
            novela, floor, python = (results[(c, n)] for c in (NOVELA, bench.floor, PYTHON))
            wall = median_of(novela, "wall")
            print(f"| {bench.link.label()} | {bench.site} "
                  f"| {n} | {wall:.3f} | {bench.floor} | {median_of(floor, 'wall'):.3f} "
                  f"| {wall / median_of(floor, 'wall'):.3f} | {median_of(novela, 'cpu'):.3f} "
                  f"| {median_of(floor, 'cpu'):.3f} | {median_of(python, 'wall'):.3f} "
                  f"| {median_of(python, 'cpu'):.3f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--novela-bench", required=True)
    parser.add_argument("--novela-reader", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--pages", default="1,5,20")
    parser.add_argument("--links", default="50/20,5/200",
                        help="comma-separated links, each ROUND_TRIP_MS/MBIT or \"loopback\" "
                        "(nginx straight, no emulated link)")
    parser.add_argument("--sites", default="redirecting,direct,capitals",
                        help="capitals: the real site's lower-case addresses, to which every "
                        "address of the title is redirected; "
                        "redirecting: each address without a trailing slash is redirected to "
                        "the address plus \"/\"; direct: each page is served at the address the "
                        "program builds")
    parser.add_argument("--no-window", action="store_true",
                        help="skip the window's start-up")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--baseline", metavar="NOVELA_BENCH",
                        help="a novela-bench built from an earlier commit, raced as "
                        f"\"{BASELINE}\"")
    args = parser.parse_args()
    links = [Link(text) for text in args.links.split(",")]
    sites = args.sites.split(",")
    if any(site not in SITES for site in sites):
        parser.error(f"--sites takes some of {', '.join(SITES)}")

    args.workdir = os.path.abspath(args.workdir)
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    os.chmod(args.workdir, 0o755)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    print(f"Machine: {machine_description()}")
    races = []
    for link in links:
        for site in sites:
            workdir = os.path.join(args.workdir, f"{site}-{link.text.replace('/', '-')}")
            os.makedirs(workdir)
            os.chmod(workdir, 0o755)
            bench = Bench(args, workdir, site, link)
            try:
                bench.start()
                loads = [load_average()]
                counts, results = race(bench, args)
                loads.append(load_average())
            finally:
                bench.stop()
            if not races:
                sizes = bench.html_bytes.values()
                print(f"Pages: {PAGES} generated pages of {min(len(b) for b in sizes) / 1000:.0f}"
                      f"–{max(len(b) for b in sizes) / 1000:.0f} KB HTML, "
                      f"{min(bench.gzip_bytes.values()) / 1000:.0f}–"
                      f"{max(bench.gzip_bytes.values()) / 1000:.0f} KB gzipped; nginx TLS 1.3, "
                      "HTTP/2, gzip.")
            print_race(bench, args, counts, results, loads)
            races.append((bench, results))
            sys.stdout.flush()
    print_summary(races, counts)
    if args.no_window:
        return

    first, times, rss = window_startup(args, args.rounds)
    print(f"\nnovela-reader, exec to window mapped under Xvfb: median {statistics.median(times):.3f} s"
          f" ({spread(times)} s over {len(times)} starts); peak RSS then "
          f"{statistics.median(rss):.1f} MB. The first start on the fresh X server, which also "
          f"runs GTK's OpenGL probe: {first[0]:.3f} s, {first[1]:.1f} MB")
    if 20 in counts:
        results = races[0][1]
        search_rss = median_of(results[(NOVELA, 20)], "rss_mb")
        base_rss = median_of(results[(NOVELA, 0)], "rss_mb")
        print(f"20-page search: novela-bench peak RSS {search_rss:.1f} MB ({base_rss:.1f} MB "
              f"without a search); window plus the search's growth ≈ "
              f"{statistics.median(rss) + search_rss - base_rss:.1f} MB")


if __name__ == "__main__":
    main()
