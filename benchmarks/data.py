"""Data sets and key lists of the benchmark.

Every data set is JSON-like and deterministic (seeded), and is handed to the
tools as a fresh copy made by ``json.loads`` of a blob serialised once, so an
in-place tool never walks data that an earlier run already masked, and the
keys are the decoder's own string objects (not the literals of the key
lists), as they are for any payload that arrives from outside.

The peers disagree with zentrove, and with each other, on sensitive keys
whose value is not a non-empty string (Sentry and Django replace a whole
container or number, Rollbar redacts a list as one string, zentrove masks
the strings inside a list and judges a nested dict by its own keys), so the
data sets keep sensitive keys on non-empty strings only.  `check_agreeable`
enforces that, which is what makes the per-tool masks comparable at all.
"""

from __future__ import annotations

import json
import random
import string

# --- key lists -------------------------------------------------------------

KEYS_8 = [
    "password",
    "token",
    "secret",
    "api_key",
    "authorization",
    "cookie",
    "session",
    "private_key",
]
KEYS_1 = KEYS_8[:1]
# 37 further names that appear nowhere in the data: the 45-key list masks the
# same values as the 8-key one, so the difference is the cost of the scan.
_MORE_KEYS = [
    "passwd",
    "pwd",
    "pass_phrase",
    "access_token",
    "refresh_token",
    "id_token",
    "client_secret",
    "api_secret",
    "apikey",
    "auth_token",
    "credentials",
    "credit_card",
    "card_number",
    "cvv",
    "ssn",
    "pin_code",
    "otp",
    "mfa_code",
    "signature",
    "x_api_key",
    "set_cookie",
    "csrftoken",
    "csrf_token",
    "sessionid",
    "secret_key",
    "aws_secret_access_key",
    "db_password",
    "mysql_pwd",
    "smtp_password",
    "bearer",
    "jwt",
    "passphrase",
    "recovery_code",
    "security_answer",
    "iban",
    "account_number",
    "routing_number",
]
KEYS_45 = KEYS_8 + _MORE_KEYS
assert len(KEYS_45) == 45 and len(set(KEYS_45)) == 45

DENY_LISTS = {1: KEYS_1, 8: KEYS_8, 45: KEYS_45}


def long_key_list(n: int) -> list[str]:
    """The 8 keys followed by n - 8 names that never occur in the data."""
    extra = [f"unused_secret_field_{i:03d}" for i in range(max(0, n - 8))]
    return (KEYS_8 + extra)[:n]


# Keys that the allow-list case trusts: everything in the log record that is
# not a secret, except a few so that strings in lists get masked too.
TRUSTED = [
    "timestamp",
    "level",
    "logger",
    "message",
    "host",
    "pid",
    "thread",
    "duration_ms",
    "retry",
    "request",
    "id",
    "method",
    "path",
    "query",
    "expand",
    "limit",
    "headers",
    "accept",
    "content_type",
    "content_length",
    "user_agent",
    "x_request_id",
    "body",
    "amount",
    "currency",
    "description",
    "card",
    "brand",
    "exp_month",
    "exp_year",
    "response",
    "status",
    "bytes",
    "user",
    "name",
    "verified",
    "roles",
    "error",
    "type",
    "code",
    "db",
    "pool",
    "latency_ms",
]


# --- helpers ---------------------------------------------------------------


def _token(rng: random.Random, prefix: str, n: int) -> str:
    alphabet = string.ascii_letters + string.digits
    return prefix + "".join(rng.choice(alphabet) for _ in range(n))


def count_entries(obj) -> int:
    """Dict entries plus list elements, at every depth."""
    n = 0
    stack = [obj]
    while stack:
        node = stack.pop()
        if type(node) is dict:
            n += len(node)
            stack.extend(node.values())
        elif type(node) is list:
            n += len(node)
            stack.extend(node)
    return n


def check_agreeable(obj, keys, path=()) -> int:
    """Raise unless every value under a key of `keys` is a non-empty string
    that is not already all '*'; return how many such values there are."""
    keyset = set(keys)
    n = 0
    stack = [(obj, path)]
    while stack:
        node, where = stack.pop()
        if type(node) is dict:
            for k, v in node.items():
                if k in keyset:
                    if type(v) is not str or not v or set(v) == {"*"}:
                        raise ValueError(f"sensitive key at {where + (k,)} holds {v!r:.40}")
                    n += 1
                else:
                    stack.append((v, where + (k,)))
        elif type(node) is list:
            stack.extend((v, where + (i,)) for i, v in enumerate(node))
    return n


# --- data sets -------------------------------------------------------------


def log_record(seed: int = 1) -> dict:
    """A structured log record of an HTTP request, about 70 entries."""
    rng = random.Random(seed)
    return {
        "timestamp": "2024-05-17T10:22:31.512Z",
        "level": "error",
        "logger": "payments.api",
        "message": "charge failed: card declined",
        "host": "web-7f9c",
        "pid": 48213,
        "duration_ms": 182.4,
        "request": {
            "id": _token(rng, "req_", 12),
            "method": "POST",
            "path": "/v1/charges",
            "remote_ip": "203.0.113.7",
            "query": {"expand": "customer", "limit": 10},
            "headers": {
                "host": "api.example.com",
                "user_agent": "Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0",
                "accept": "application/json",
                "content_type": "application/json",
                "content_length": 412,
                "authorization": "Bearer " + _token(rng, "eyJ", 60),
                "cookie": "sid=" + _token(rng, "", 24) + "; theme=dark",
                "x_request_id": _token(rng, "", 16),
            },
            "body": {
                "amount": 1999,
                "currency": "eur",
                "description": "Order #5521",
                "customer": _token(rng, "cus_", 14),
                "card": {
                    "brand": "visa",
                    "last4": "4242",
                    "exp_month": 12,
                    "exp_year": 2027,
                    "cvc_check": "fail",
                },
            },
        },
        "response": {
            "status": 402,
            "bytes": 311,
        },
        "user": {
            "id": 7781,
            "email": "ann@example.com",
            "name": "Ann Example",
            "roles": ["customer", "beta"],
            "session": _token(rng, "s_", 30),
            "verified": True,
        },
        "client": {
            "method": "api_key",
            "api_key": _token(rng, "sk_live_", 24),
            "token": _token(rng, "tok_", 20),
            "scopes": ["charges:write", "customers:read"],
        },
        "db": {
            "host": "db-2.internal",
            "name": "payments",
            "user": "svc_payments",
            "password": _token(rng, "", 18),
            "pool": 20,
            "latency_ms": 3.1,
        },
        "signing": {
            "key_id": "k-2024-05",
            "private_key": "-----BEGIN PRIVATE KEY-----" + _token(rng, "", 64),
            "secret": _token(rng, "", 32),
        },
        "tags": ["payments", "eu-west-1", "canary"],
        "error": {"type": "CardError", "code": "card_declined"},
    }


def _customer(rng: random.Random, i: int) -> dict:
    rec = {
        "id": f"cus_{i:08d}",
        "object": "customer",
        "email": f"user{i}@example.com",
        "name": f"Customer {i}",
        "created": 1_700_000_000 + i,
        "balance": rng.randint(-5000, 5000),
        "delinquent": i % 7 == 0,
        "address": {
            "line1": f"{i} Main St",
            "city": rng.choice(["Lyon", "Porto", "Gdansk", "Leeds"]),
            "postal_code": f"{rng.randint(10000, 99999)}",
            "country": rng.choice(["FR", "PT", "PL", "GB"]),
        },
        "tags": ["retail", "newsletter"],
        "token": _token(rng, "tok_", 20),
        "metadata": {"tier": rng.choice(["gold", "silver"])},
    }
    if i % 3 == 0:
        rec["api_key"] = _token(rng, "sk_", 24)
    return rec


def api_body(n_records: int = 1000, seed: int = 2) -> dict:
    """A list endpoint's response: n customer records of ~22 entries."""
    rng = random.Random(seed)
    return {
        "object": "list",
        "url": "/v1/customers",
        "has_more": False,
        "data": [_customer(rng, i) for i in range(n_records)],
    }


def flat_dict(n_keys: int = 10_000, seed: int = 3) -> dict:
    """One flat dict of n keys with mixed scalar values and the 8 secrets."""
    rng = random.Random(seed)
    d = {}
    kinds = ("str", "int", "float", "bool", "none")
    for i in range(n_keys - len(KEYS_8)):
        kind = kinds[i % len(kinds)]
        if kind == "str":
            v = _token(rng, "", rng.randint(4, 20))
        elif kind == "int":
            v = rng.randint(0, 10**6)
        elif kind == "float":
            v = rng.random()
        elif kind == "bool":
            v = bool(i & 8)
        else:
            v = None
        d[f"field_{i:05d}"] = v
    # The secrets sit spread over the dict.
    items = list(d.items())
    step = len(items) // (len(KEYS_8) + 1)
    for j, k in enumerate(KEYS_8):
        items.insert((j + 1) * step + j, (k, _token(rng, "", 24)))
    return dict(items)


def many_short_secrets(n_events: int = 4000, seed: int = 4) -> dict:
    """Events of five short secrets each: the walk is mostly masking."""
    rng = random.Random(seed)
    return {
        "events": [
            {
                "password": _token(rng, "", rng.randint(2, 8)),
                "token": _token(rng, "", rng.randint(2, 8)),
                "secret": _token(rng, "", rng.randint(2, 8)),
                "session": _token(rng, "", rng.randint(2, 8)),
                "cookie": _token(rng, "", rng.randint(2, 8)),
            }
            for _ in range(n_events)
        ]
    }


def one_mb_secret() -> dict:
    pattern = "s3cr3t-pa55w0rd-"
    secret = (pattern * ((1 << 20) // len(pattern) + 1))[: 1 << 20]
    return {"user": "bob", "id": 1, "password": secret, "note": "big blob"}


def deep(depth: int = 500) -> dict:
    """Dicts nested `depth` deep, each level with one secret."""
    d = {"depth": depth, "password": "pw-leaf"}
    for i in range(depth - 1, 0, -1):
        d = {"depth": i, "name": f"level-{i}", "password": f"pw-{i}", "child": d}
    return d


def records(n_entries: int, seed: int = 5) -> dict:
    """About n_entries entries as a list of flat records of 10 entries (two
    of them secrets), for the growth series."""
    rng = random.Random(seed)
    n = max(1, round((n_entries - 1) / 11))  # record + its 10 entries
    names = ["ann", "bob", "cyd", "dee", "eve", "fay"]
    return {
        "items": [
            {
                "id": i,
                "user": rng.choice(names),
                "email": f"u{i}@example.com",
                "active": i % 2 == 0,
                "score": i * 0.5,
                "password": _token(rng, "", 10),
                "token": _token(rng, "t_", 12),
                "status": "ok",
                "retries": i % 4,
                "region": "eu",
            }
            for i in range(n)
        ]
    }


# --- registry ----------------------------------------------------------------


class DataSet:
    """A payload serialised once; `fresh()` gives a new decoded copy."""

    def __init__(self, name: str, label: str, obj: dict, keys: list, allow_list: bool = False):
        self.name = name
        self.label = label
        self.keys = keys
        self.allow_list = allow_list
        self.blob = json.dumps(obj)
        self.entries = count_entries(obj)
        if not allow_list:
            self.sensitive = check_agreeable(obj, keys)

    def fresh(self):
        return json.loads(self.blob)


def main_data_sets(quick: bool = False) -> list[DataSet]:
    rec = log_record()
    sets = [
        DataSet(f"log_record_k{n}", f"log record, {n}-key deny-list", rec, keys)
        for n, keys in DENY_LISTS.items()
    ]
    sets += [
        DataSet("api_body", "API body, 1,000 records", api_body(), KEYS_8),
        DataSet("flat_10k", "flat dict, 10,000 keys", flat_dict(), KEYS_8),
        DataSet("short_secrets", "20,000 short secrets", many_short_secrets(), KEYS_8),
        DataSet("secret_1mb", "one 1 MiB secret", one_mb_secret(), KEYS_8),
        DataSet("deep_500", "nesting 500 deep", deep(500), KEYS_8),
        DataSet(
            "allow_list", "log record, allow-list (NoTrustOmitter)", rec, TRUSTED, allow_list=True
        ),
    ]
    return sets
