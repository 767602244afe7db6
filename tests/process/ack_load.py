#!/usr/bin/env python3
"""A steady load of the client's posts that keeps every answer, and the check of what was answered.

  ack_load.py run URL LOG [--rate N] [--threads N] [--accounts N] [--seconds N] [--prefix TEXT]
      posts to URL (HAProxy, or an instance) until SIGTERM or the seconds are up: registrations,
      checks from the account's address and changes to a new one. Each request comes from its
      client's own loopback address (127.18.0.0 and up), which HAProxy names in X-Forwarded-For.
      Every request's outcome goes to LOG as a JSON line when it is answered, so that a test can
      watch the load's progress.
  ack_load.py verify LOG --psql PROGRAM --database CONNECTION --dns-port PORT [--marks FILE]
                         [--settle SECONDS] [--max-failed N] [--spare-in-flight MARK]
      compares the last acknowledged address of every account with the records table and with
      PowerDNS's answers, and tells the failures between the marks (lines "EPOCH NAME" of the test's).
      --max-failed bounds the failed requests, leaving out with --spare-in-flight those under way
      between the mark and the next one.

Each account belongs to one thread, which sends its requests one at a time. Every address is used
once: a change goes to an address never seen before, and a request whose outcome is unknown (no
answer, a 503) is sent again with the same address, as the client does. So an account's record must
hold the address of its last acknowledged request, or of one sent after it whose outcome is unknown;
anything else is an acknowledged change lost.
"""

import argparse
import http.client
import ipaddress
import json
import random
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
from base64 import b64encode

ZONE = "hostwarden.test"
PASSWORD = "secret1"
CHANGES_PER_ACCOUNT = 3  # with the registration, within the record budget's 4 at once
FIRST_ADDRESS = int(ipaddress.IPv4Address("127.18.0.0"))  # clear of 127.0.0.1, the trusted proxy


def envelope(name, machine):
    """The client's form body, as client_envelope in scripts/servers.sh makes it."""
    plain = ("GDS\r\n%s\r\n%s\r\n%s" % (name, PASSWORD, machine)).encode() + b"\0"
    shifted = bytes((byte + i + 5) & 0xFF for i, byte in enumerate(plain))
    return "a=" + b64encode(b64encode(shifted)).decode()


class Account:
    def __init__(self, index, prefix):
        self.name = "%s%d" % (prefix, index)
        self.body = envelope(self.name, "%012X" % (index + 1))
        self.index = index
        self.used = 0  # addresses handed out
        self.registered = False
        self.address = None  # the last acknowledged
        self.pending = None  # (kind, address) of a request whose outcome is unknown

    def new_address(self):
        self.used += 1
        return str(ipaddress.IPv4Address(FIRST_ADDRESS + self.index * 8 + self.used))

    def changes_left(self):
        return self.used <= CHANGES_PER_ACCOUNT


def acknowledged(kind, name, address, status, answer):
    """Whether the answer says that the account's record now holds the address."""
    if status != 200:
        return False
    if kind == "register":
        return answer == "##%s.%s now points to %s" % (name, ZONE, address)
    return answer.startswith(("##%s-" % address, "**%s-" % address))


class Load:
    def __init__(self, url, log, prefix, accounts, threads):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.log = log
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.shares = [[Account(i, prefix) for i in range(t, accounts, threads)] for t in range(threads)]

    def write(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()

    def post(self, path, account, address):
        """(status, answer text), or (None, the failure): one request on a connection of its own, as
        a client checks once in minutes."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10, source_address=(address, 0))
        try:
            connection.request("POST", path, account.body, {"Content-Type": "application/x-www-form-urlencoded"})
            reply = connection.getresponse()
            return reply.status, reply.read().decode(errors="replace")[:120]
        except (OSError, http.client.HTTPException) as failure:
            return None, "%s: %s" % (type(failure).__name__, failure)
        finally:
            connection.close()

    @staticmethod
    def next_request(share, randomness):
        """(kind, address), account: half the accounts registered first, then mostly checks from the
        account's address, as clients send them every few minutes, with a change in 30 and a new
        account in 50; an account's request whose outcome is unknown is sent again instead."""
        registered = [a for a in share if a.registered]
        fresh = [a for a in share if not a.registered]
        if fresh and (len(registered) < len(share) // 2 or randomness.random() < 0.02):
            account = fresh[0]
            return account.pending or ("register", account.new_address()), account
        account = randomness.choice(registered)
        if account.pending:
            return account.pending, account
        if account.changes_left() and randomness.random() < 0.033:
            return ("change", account.new_address()), account
        return ("check", account.address), account

    def drive(self, number, interval, until):
        share, randomness = self.shares[number], random.Random(number)
        due = time.monotonic()
        while not self.stop.is_set() and time.monotonic() < until:
            (kind, address), account = self.next_request(share, randomness)
            sent = time.time()
            path = "/sj.php" if kind == "register" else "/fo.php"
            status, answer = self.post(path, account, address)
            ok = acknowledged(kind, account.name, address, status, answer)
            wrong = status == 200 and not ok
            if ok:
                account.registered, account.address, account.pending = True, address, None
            elif not wrong:
                account.pending = (kind, address)
            self.write({"sent": sent, "done": time.time(), "account": account.name, "kind": kind,
                        "address": address, "status": status, "answer": answer, "ack": ok, "wrong": wrong})
            # A steady pace; after a stall the missed turns are dropped rather than sent in a burst.
            due = max(due + interval, time.monotonic() - 1)
            self.stop.wait(max(0, due - time.monotonic()))


def run(arguments):
    with open(arguments.log, "a") as log:
        load = Load(arguments.url, log, arguments.prefix, arguments.accounts, arguments.threads)
        signal.signal(signal.SIGTERM, lambda *_: load.stop.set())
        until = time.monotonic() + arguments.seconds
        workers = [threading.Thread(target=load.drive, args=(t, arguments.threads / arguments.rate, until))
                   for t in range(arguments.threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    return 0


def read_log(path):
    with open(path) as log:
        return [json.loads(line) for line in log if line.strip()]


def allowed_addresses(entries):
    """For each account with an acknowledged request: the addresses its record may hold."""
    allowed = {}
    for entry in entries:  # one thread per account, so in the account's order
        if entry["ack"]:
            allowed[entry["account"]] = {entry["address"]}
        elif entry["account"] in allowed:
            allowed[entry["account"]].add(entry["address"])
    return allowed


def disagreeing(allowed, records):
    """The accounts whose record is none of the allowed addresses."""
    return sorted(name for name, addresses in allowed.items() if records.get(name) not in addresses)


def lost(allowed, records, where):
    """How many accounts lost an acknowledged change; the first ten told."""
    missing = disagreeing(allowed, records)
    for name in missing[:10]:
        print("  lost in %s: %s holds %s, acknowledged %s" % (where, name, records.get(name, "nothing"),
                                                             " or ".join(sorted(allowed[name]))))
    return len(missing)


def database_records(arguments):
    query = ("SELECT (SELECT count(*) FROM ddns_waiting), name, content FROM records"
             " WHERE type = 'A' AND name LIKE '%%.%s'" % ZONE)
    output = subprocess.run([arguments.psql, "-X", "-At", "-F", " ", "-d", arguments.database, "-c", query],
                            check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in output.splitlines()]
    waiting = int(rows[0][0]) if rows else 0
    return waiting, {name[: -len(ZONE) - 1]: content for _, name, content in rows}


def dns_records(arguments, names):
    """PowerDNS's A answers for the names, asked in one dig run."""
    command = ["dig", "@127.0.0.1", "-p", str(arguments.dns_port), "+noall", "+answer", "+time=2", "+tries=2"]
    for name in names:
        command += ["%s.%s" % (name, ZONE), "A"]
    output = subprocess.run(command, capture_output=True, text=True).stdout
    answers = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 5 and fields[3] == "A":
            answers[fields[0].rstrip(".")[: -len(ZONE) - 1]] = fields[4]
    return answers


def settled(arguments, read):
    """What `read` gives once it agrees with the acknowledged addresses, or at the end of the bound."""
    end = time.monotonic() + arguments.settle
    while True:
        result = read()
        if result[0] or time.monotonic() >= end:
            return result[1]
        time.sleep(0.5)


def print_failures_between_marks(entries, marks):
    failed = [e for e in entries if not e["ack"]]
    for (at, name), following in zip(marks, marks[1:] + [(float("inf"), None)]):
        inside = [e for e in failed if at <= e["sent"] < following[0]]
        last = "; the last sent %.1f s after it" % (max(e["sent"] for e in inside) - at) if inside else ""
        print("after %s: %d failed%s" % (name, len(inside), last))


def read_marks(path):
    if not path:
        return []
    with open(path) as lines:
        return sorted((float(at), name.strip()) for at, name in (line.split(None, 1) for line in lines if line.strip()))


def span_of(marks, name):
    """The times of the named mark and of the one after it."""
    following = marks[1:] + [(float("inf"), None)]
    return next((at, after[0]) for (at, mark), after in zip(marks, following) if mark == name)


def print_answers(entries, failed, wrong, accounts):
    for entry in [e for e in failed if not e["wrong"]][:5] + wrong[:10]:
        print("  %s: %s %s from %s at %.3f: %s" % ("wrong" if entry["wrong"] else "failed", entry["kind"],
                                                entry["account"], entry["address"], entry["sent"],
                                                entry["status"] or entry["answer"]))
    changes = sum(1 for e in entries if e["ack"] and e["kind"] != "check")
    print("%d requests: %d acknowledged (%d changes), %d failed, %d wrong; %d accounts"
          % (len(entries), len(entries) - len(failed), changes, len(failed), len(wrong), accounts))


def lost_changes(arguments, allowed):
    """The acknowledged changes missing from the database and from PowerDNS's answers. Changes beyond
    the record budget wait in the database, and a replica follows a little later: both are given time."""
    def in_database():
        waiting, records = database_records(arguments)
        return waiting == 0 and not disagreeing(allowed, records), records

    def in_dns():
        records = dns_records(arguments, sorted(allowed))
        return not disagreeing(allowed, records), records

    return lost(allowed, settled(arguments, in_database), "the database"), \
        lost(allowed, settled(arguments, in_dns), "PowerDNS's answers")


def counted_failures(arguments, failed):
    """The failed requests, less those under way in the span --spare-in-flight names."""
    if not arguments.spare_in_flight:
        return failed
    begin, end = span_of(read_marks(arguments.marks), arguments.spare_in_flight)
    counted = [e for e in failed if not (e["sent"] < end and e["done"] > begin)]
    print("%d of the failed requests were under way at %s" % (len(failed) - len(counted), arguments.spare_in_flight))
    return counted


def verify(arguments):
    entries = read_log(arguments.log)
    allowed = allowed_addresses(entries)
    failed = [e for e in entries if not e["ack"]]
    wrong = [e for e in entries if e["wrong"]]
    print_answers(entries, failed, wrong, len(allowed))
    print_failures_between_marks(entries, read_marks(arguments.marks))
    lost_database, lost_dns = lost_changes(arguments, allowed)
    print("acknowledged changes lost: %d in the database, %d in PowerDNS's answers" % (lost_database, lost_dns))
    counted = counted_failures(arguments, failed)
    problems = []
    if lost_database or lost_dns:
        problems.append("acknowledged changes were lost")
    if wrong:
        problems.append("%d wrong answers" % len(wrong))
    if arguments.max_failed is not None and len(counted) > arguments.max_failed:
        problems.append("%d requests failed, more than %d" % (len(counted), arguments.max_failed))
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    load = commands.add_parser("run")
    load.add_argument("url")
    load.add_argument("log")
    load.add_argument("--rate", type=float, default=150)
    load.add_argument("--threads", type=int, default=6)
    load.add_argument("--accounts", type=int, default=200)
    load.add_argument("--seconds", type=float, default=300)
    load.add_argument("--prefix", default="load")
    check = commands.add_parser("verify")
    check.add_argument("log")
    check.add_argument("--psql", required=True)
    check.add_argument("--database", required=True)
    check.add_argument("--dns-port", type=int, required=True)
    check.add_argument("--marks")
    check.add_argument("--settle", type=float, default=20)
    check.add_argument("--max-failed", type=int)
    check.add_argument("--spare-in-flight")
    arguments = parser.parse_args()
    return run(arguments) if arguments.command == "run" else verify(arguments)


if __name__ == "__main__":
    sys.exit(main())
