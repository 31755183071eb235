"""Samples of secrets, credential shapes and personal data for detect_quality.py.

The secrets come from patterns nobody here wrote: gitleaks' rule set
(``gitleaks_rules.toml``, source and licence in its header), and the token
formats vendors document.  Each rule's Go RE2 pattern is converted to Python
``re``, then strings are generated from its parse tree; a sample is kept only
if the rule's own pattern finds it again, and the secret is the rule's capture
group (the first that took part, named groups aside), else the whole match.
A rule that yields nothing is reported, never dropped.

Every sample is a :class:`Sample`: a line and the span of the secret in it.
"""

from __future__ import annotations

import base64
import binascii
import json
import random
import re
import string
import tomllib
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from re import _constants as C  # noqa: N812
from re import _parser

RULES_FILE = Path(__file__).with_name("gitleaks_rules.toml")

# Three neutral lines: no key the rules know, so only the token's own shape can
# give it away.
TEMPLATES = (
    "INFO sent request with credential {} to upstream",
    "export SERVICE_VALUE={}",
    'curl -H "X-Custom: {}" https://api.example.com/v1/items',
)

ALNUM = string.ascii_letters + string.digits
HEX = "0123456789abcdef"
B64 = ALNUM + "+/"
B64URL = ALNUM + "-_"


@dataclass(frozen=True)
class Sample:
    family: str
    name: str  # the rule or format
    line: str
    start: int  # the secret is line[start:end]
    end: int
    token: str = ""  # what was put into the line, when it came from a pattern

    @property
    def secret(self) -> str:
        return self.line[self.start : self.end]


def family_of(rule_id: str) -> str:
    """The vendor: the rule id up to its first dash, but for vendors whose
    name has one."""
    for two in ("new-relic", "private-key", "generic-api", "curl-auth", "database-password"):
        if rule_id.startswith(two):
            return two
    return rule_id.split("-")[0]


# --- Go RE2 to Python re ----------------------------------------------------


def to_python(pattern: str) -> str:
    """RE2 lets an inline ``(?i)`` stand anywhere and scopes it to the rest of
    the enclosing group, alternatives included; Python allows it only at the
    start.  So each later one becomes ``(?i:``, closed before every ``|`` and
    ``)`` of its group and reopened after each ``|``.  ``\\z`` is ``\\Z``."""
    out: list[str] = []
    pending = [0]  # per open group: scoped flags opened in it
    i, n = 0, len(pattern)
    while i < n:
        c = pattern[i]
        if c == "\\":
            out.append(r"\Z" if pattern[i : i + 2] == r"\z" else pattern[i : i + 2])
            i += 2
        elif c == "[":
            j = i + 1
            if j < n and pattern[j] == "^":
                j += 1
            if j < n and pattern[j] == "]":
                j += 1
            while pattern[j] != "]":
                j += 2 if pattern[j] == "\\" else 1
            out.append(pattern[i : j + 1])
            i = j + 1
        elif pattern.startswith("(?i)", i) and i > 0:
            out.append("(?i:")
            pending[-1] += 1
            i += 4
        elif c == "(":
            pending.append(0)
            out.append(c)
            i += 1
        elif c == ")":
            out.append(")" * pending.pop() + ")")
            i += 1
        elif c == "|":
            out.append(")" * pending[-1] + "|" + "(?i:" * pending[-1])
            i += 1
        else:
            out.append(c)
            i += 1
    out.append(")" * pending[0])
    return "".join(out)


# --- strings from a pattern's parse tree --------------------------------------

# Generated text stays on one line and in printable ASCII; a negated class or
# `.` draws from plain token characters, so a line stays readable.
_POOL = ALNUM + "-_.~+/=:;,@!$%^&*()[]{}<>?|#'\"` "
_LOOSE = ALNUM + "-_.@!%+"
_SUFFIXES = ("_key", "_token", "_secret", "_api_key", "_id", "")


def _in_class(c: str, items: list, icase: bool) -> bool:
    negate = False
    hit = False
    for op, av in items:
        if op is C.NEGATE:
            negate = True
        elif op is C.LITERAL:
            hit |= c == chr(av) or (icase and c.lower() == chr(av).lower())
        elif op is C.RANGE:
            lo, hi = av
            hit |= any(lo <= ord(x) <= hi for x in ({c, c.lower(), c.upper()} if icase else {c}))
        elif op is C.CATEGORY:
            hit |= {
                C.CATEGORY_DIGIT: c.isdigit(),
                C.CATEGORY_NOT_DIGIT: not c.isdigit(),
                C.CATEGORY_SPACE: c.isspace(),
                C.CATEGORY_NOT_SPACE: not c.isspace(),
                C.CATEGORY_WORD: c.isalnum() or c == "_",
                C.CATEGORY_NOT_WORD: not (c.isalnum() or c == "_"),
            }[av]
    return hit != negate


def _zero_width(alternative) -> bool:
    return all(op in (C.AT, C.ASSERT, C.ASSERT_NOT) for op, _ in alternative)


class _Generator:
    def __init__(self, rng: random.Random) -> None:
        self.rng = rng
        self.chars: dict[tuple, str] = {}

    def alphabet(self, items: list, icase: bool) -> str:
        key = (repr(items), icase)
        if key not in self.chars:
            negated = any(op is C.NEGATE for op, _ in items)
            pool = _LOOSE if negated else _POOL
            # As written first: `(?i)[a-f0-9]` tokens are lower-case hex.
            chars = "".join(c for c in pool if _in_class(c, items, False))
            if chars == pool:  # admits anything, as a key's body: base64 text
                chars = B64
            if not chars:
                chars = "".join(c for c in pool + "\t\r\n" if _in_class(c, items, icase))
            self.chars[key] = chars
        return self.chars[key]

    def run(self, tree, icase: bool, out: list[str], groups: dict[int, str]) -> None:
        rng = self.rng
        for op, av in tree:
            if op is C.LITERAL:
                out.append(chr(av))
            elif op is C.NOT_LITERAL:
                out.append(rng.choice([c for c in _LOOSE if c != chr(av)]))
            elif op is C.ANY:
                # An unescaped dot alone (`hooks.slack.com`) means a dot; a
                # repeated one (`.{8,}`) is read in repeat().
                out.append(".")
            elif op is C.IN:
                out.append(rng.choice(self.alphabet(av, icase)))
            elif op is C.BRANCH:
                alternatives = av[1]
                zero = [a for a in alternatives if _zero_width(a)]
                if zero:  # a line end or boundary: the token stands alone
                    self.run(zero[0], icase, out, groups)
                    continue
                # `=` and `:` are how keys and values meet in practice.
                weights = [
                    6 if list(a) in ([(C.LITERAL, 61)], [(C.LITERAL, 58)]) else 1
                    for a in alternatives
                ]
                self.run(rng.choices(alternatives, weights)[0], icase, out, groups)
            elif op is C.SUBPATTERN:
                group, add, remove, sub = av
                inner = (icase or bool(add & C.SRE_FLAG_IGNORECASE)) and not (
                    remove & C.SRE_FLAG_IGNORECASE
                )
                mark = len(out)
                self.run(sub, inner, out, groups)
                if group is not None:
                    groups[group] = "".join(out[mark:])
            elif op in (C.MAX_REPEAT, C.MIN_REPEAT, C.POSSESSIVE_REPEAT):
                lo, hi, sub = av
                self.repeat(op, lo, hi, sub, icase, out, groups)
            elif op is C.GROUPREF:
                out.append(groups.get(av, ""))
            elif op in (C.AT, C.ASSERT, C.ASSERT_NOT):
                continue
            elif op is C.ATOMIC_GROUP:
                self.run(av, icase, out, groups)
            else:
                raise ValueError(f"cannot generate {op}")

    def repeat(self, op, lo, hi, sub, icase, out, groups) -> None:
        rng = self.rng
        if op is C.MIN_REPEAT:
            count = lo  # lazy: as little as the rule needs
        elif lo == 0:
            # An optional stretch (padding, quotes, a key's suffix): mostly
            # absent, else the plainest thing the rule allows.
            if rng.random() < 0.5:
                return
            if len(sub) == 1 and sub[0][0] is C.IN:
                chars = self.alphabet(sub[0][1], icase)
                if hi >= 4 and "_" in chars and "k" in chars:
                    out.append(rng.choice(_SUFFIXES)[:hi])
                elif " " in chars:
                    out.append(" ")
                else:
                    out.append(rng.choice(chars))
                return
            count = 1
        else:
            top = hi if hi != C.MAXREPEAT else lo + 24
            count = rng.randint(lo, min(top, lo + 120))
        if list(sub) == [(C.ANY, None)]:
            out.extend(rng.choice(_LOOSE) for _ in range(count))
            return
        for _ in range(count):
            self.run(sub, icase, out, groups)


@dataclass
class Rule:
    id: str
    regex: str  # as in the rule set
    python: re.Pattern[str] | None
    problem: str = ""  # why no sample could be made

    @property
    def family(self) -> str:
        return family_of(self.id)


# Rules whose first capture group is not the secret.
_SECRET_GROUP = {"sonar-api-token": 2, "microsoft-teams-webhook": 0}
# A YAML secret's group holds its key as well: the value is the secret.
_SECRET_TRIM = re.compile(r"^[\w.-]+:\s*(?:[|>][-+]?\s+)?")
_PEM_BODY = re.compile(
    r"-----BEGIN[^\n]*?KEY(?: BLOCK)?-----(.+?)(?:-----END[ A-Z0-9_-]*)?KEY(?: BLOCK)?-----$",
    re.S | re.I,
)


def load_rules(path: Path = RULES_FILE) -> list[Rule]:
    rules = []
    with open(path, "rb") as f:
        for raw in tomllib.load(f)["rules"]:
            if not raw["regex"]:
                rules.append(Rule(raw["id"], "", None, "no pattern: matches file paths only"))
                continue
            try:
                rx = re.compile(to_python(raw["regex"]))
            except re.error as e:
                rules.append(Rule(raw["id"], raw["regex"], None, f"not convertible: {e}"))
                continue
            rules.append(Rule(raw["id"], raw["regex"], rx))
    return rules


def secret_span(rule: Rule, m: re.Match[str]) -> tuple[int, int]:
    """The part of a match that must be masked."""
    assert rule.python is not None
    named = set(rule.python.groupindex.values())
    wanted = _SECRET_GROUP.get(rule.id)
    if wanted is None:
        numbered = (g for g in range(1, rule.python.groups + 1) if g not in named)
        wanted = next((g for g in numbered if m.group(g)), 0)
    start, end = m.span(wanted)
    text = m.string[start:end]
    if rule.id == "private-key":  # the body, between the armour lines
        body = _PEM_BODY.match(text)
        if body:
            return start + body.start(1), start + body.end(1)
    if rule.id == "kubernetes-secret-yaml":
        start += _SECRET_TRIM.match(text).end() if _SECRET_TRIM.match(text) else 0
    while end - start > 2 and m.string[start] in "\"'" and m.string[end - 1] == m.string[start]:
        start, end = start + 1, end - 1
    return start, end


def rule_tokens(rule: Rule, count: int, rng: random.Random) -> list[tuple[str, int, int]]:
    """Up to `count` (token, secret start, secret end), each found again by
    the rule's own pattern; fewer when generation keeps failing."""
    if rule.python is None:
        return []
    tree = _parser.parse(rule.python.pattern)
    icase = bool(rule.python.flags & re.IGNORECASE)
    gen = _Generator(rng)
    found: list[tuple[str, int, int]] = []
    for _ in range(count * 20):
        out: list[str] = []
        gen.run(tree, icase, out, {})
        token = "".join(out).strip()
        # An empty label leaves `-----BEGINPRIVATE`, which no tool writes.
        token = token.replace("-----BEGINPRIVATE", "-----BEGIN PRIVATE")
        if rule.id == "private-key" and "-----END" not in token:
            # The rule stops at the END line's `KEY-----`: put the line in.
            cut = token.rindex("KEY")
            token = token[:cut] + "-----END PRIVATE " + token[cut:]
        m = rule.python.search(token)
        if m is None or "\n" in token or "\r" in token:
            continue
        start, end = secret_span(rule, m)
        if end > start:
            found.append((token, start, end))
        if len(found) == count:
            break
    if not found:
        rule.problem = rule.problem or "generator found no string the pattern accepts"
    return found


def embed(family: str, name: str, token: str, start: int, end: int) -> Iterator[Sample]:
    for template in TEMPLATES:
        at = template.index("{}")
        yield Sample(family, name, template.format(token), at + start, at + end, token)


def rule_samples(rules: list[Rule], per_rule: int, seed: int = 21) -> Iterator[Sample]:
    for rule in rules:
        rng = random.Random(f"{seed}:{rule.id}")
        for token, start, end in rule_tokens(rule, per_rule, rng):
            yield from embed(rule.family, rule.id, token, start, end)


# --- the formats vendors document ---------------------------------------------


def _pick(rng: random.Random, alphabet: str, n: int) -> str:
    return "".join(rng.choice(alphabet) for _ in range(n))


def _base62_crc(body: str) -> str:
    crc, digits = binascii.crc32(body.encode()), ""
    while len(digits) < 6:
        crc, r = divmod(crc, 62)
        digits = (string.digits + string.ascii_uppercase + string.ascii_lowercase)[r] + digits
    return digits


def _b64(rng: random.Random, n_bytes: int) -> str:
    return base64.b64encode(rng.randbytes(n_bytes)).decode()


def _jwt(rng: random.Random) -> str:
    def part(obj: dict) -> str:
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()

    claims = {"sub": str(rng.randrange(10**9)), "iat": 1700000000 + rng.randrange(10**7)}
    sig = base64.urlsafe_b64encode(rng.randbytes(32)).rstrip(b"=").decode()
    return f"{part({'alg': 'HS256', 'typ': 'JWT'})}.{part(claims)}.{sig}"


# (vendor, format, maker): maker returns (token, secret) with the secret inside
# the token; when the vendor documents the secret under a name, the name is
# part of the token.
_Maker = Callable[[random.Random], tuple[str, str]]


def _alone(f: Callable[[random.Random], str]) -> _Maker:
    def make(rng: random.Random) -> tuple[str, str]:
        t = f(rng)
        return t, t

    return make


def _keyed(key: str, f: Callable[[random.Random], str]) -> _Maker:
    def make(rng: random.Random) -> tuple[str, str]:
        s = f(rng)
        return key + s, s

    return make


def _ghp(prefix: str) -> Callable[[random.Random], str]:
    def make(rng: random.Random) -> str:
        body = _pick(rng, ALNUM, 30)
        return prefix + body + _base62_crc(body)

    return make


def _sentry_dsn(rng: random.Random) -> tuple[str, str]:
    key = _pick(rng, HEX, 32)
    return f"https://{key}@o{rng.randrange(10**6)}.ingest.sentry.io/{rng.randrange(10**6)}", key


VENDOR_FORMATS: list[tuple[str, str, _Maker]] = [
    (
        "aws",
        "access key id",
        _alone(lambda r: "AKIA" + _pick(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16)),
    ),
    (
        "aws",
        "secret access key (credentials file)",
        _keyed("aws_secret_access_key = ", lambda r: _pick(r, B64, 40)),
    ),
    (
        "aws",
        "session key id",
        _alone(lambda r: "ASIA" + _pick(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16)),
    ),
    ("github", "classic token ghp_", _alone(_ghp("ghp_"))),
    ("github", "server token ghs_", _alone(_ghp("ghs_"))),
    (
        "github",
        "fine-grained github_pat_",
        _alone(lambda r: "github_pat_" + _pick(r, ALNUM, 22) + "_" + _pick(r, ALNUM, 59)),
    ),
    ("gitlab", "personal token glpat-", _alone(lambda r: "glpat-" + _pick(r, B64URL, 20))),
    (
        "slack",
        "bot token xoxb-",
        _alone(
            lambda r: (
                f"xoxb-{_pick(r, string.digits, 12)}-{_pick(r, string.digits, 13)}-{_pick(r, ALNUM, 24)}"
            )
        ),
    ),
    (
        "slack",
        "webhook URL",
        _keyed(
            "https://hooks.slack.com/services/",
            lambda r: f"T{_pick(r, ALNUM, 8)}/B{_pick(r, ALNUM, 10)}/{_pick(r, ALNUM, 24)}",
        ),
    ),
    (
        "stripe",
        "secret key sk_live_",
        _alone(lambda r: "sk_live_" + _pick(r, ALNUM, r.choice((24, 99)))),
    ),
    ("stripe", "restricted key rk_live_", _alone(lambda r: "rk_live_" + _pick(r, ALNUM, 24))),
    ("stripe", "webhook secret whsec_", _alone(lambda r: "whsec_" + _pick(r, ALNUM, 32))),
    ("google", "API key AIza", _alone(lambda r: "AIza" + _pick(r, B64URL, 35))),
    ("google", "OAuth access token ya29.", _alone(lambda r: "ya29." + _pick(r, B64URL, 120))),
    ("google", "OAuth client secret GOCSPX-", _alone(lambda r: "GOCSPX-" + _pick(r, B64URL, 28))),
    (
        "google",
        "service account key in JSON",
        _keyed(
            '"private_key": "-----BEGIN PRIVATE KEY-----\\n',
            lambda r: (
                "\\n".join(_b64(r, 48) for _ in range(4)) + '\\n-----END PRIVATE KEY-----\\n"'
            ),
        ),
    ),
    ("twilio", "API key SK", _alone(lambda r: "SK" + _pick(r, HEX, 32))),
    ("twilio", "auth token (env)", _keyed("TWILIO_AUTH_TOKEN=", lambda r: _pick(r, HEX, 32))),
    (
        "sendgrid",
        "API key SG.",
        _alone(lambda r: f"SG.{_pick(r, B64URL, 22)}.{_pick(r, B64URL, 43)}"),
    ),
    ("npm", "access token npm_", _alone(lambda r: "npm_" + _pick(r, ALNUM, 36))),
    ("pypi", "upload token", _alone(lambda r: "pypi-AgEIcHlwaS5vcmc" + _pick(r, B64URL, 150))),
    (
        "openai",
        "project key sk-proj-",
        _alone(lambda r: "sk-proj-" + _pick(r, B64URL, 74) + "T3BlbkFJ" + _pick(r, B64URL, 74)),
    ),
    (
        "anthropic",
        "API key sk-ant-api03-",
        _alone(lambda r: "sk-ant-api03-" + _pick(r, B64URL, 93) + "AA"),
    ),
    (
        "azure",
        "storage account key in a connection string",
        _keyed(
            "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=", lambda r: _b64(r, 64)
        ),
    ),
    (
        "azure",
        "SAS signature",
        _keyed(
            "https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&sig=",
            lambda r: _b64(r, 32).replace("+", "%2B").replace("/", "%2F").replace("=", "%3D"),
        ),
    ),
    ("heroku", "API key HRKU-AA", _alone(lambda r: "HRKU-AA" + _pick(r, B64URL, 58))),
    ("digitalocean", "personal token dop_v1_", _alone(lambda r: "dop_v1_" + _pick(r, HEX, 64))),
    (
        "huggingface",
        "access token hf_",
        _alone(lambda r: "hf_" + _pick(r, string.ascii_letters, 34)),
    ),
    ("databricks", "token dapi", _alone(lambda r: "dapi" + _pick(r, HEX, 32))),
    ("shopify", "admin token shpat_", _alone(lambda r: "shpat_" + _pick(r, HEX, 32))),
    ("square", "access token EAAA", _alone(lambda r: "EAAA" + _pick(r, B64URL, 60))),
    ("vault", "service token hvs.", _alone(lambda r: "hvs." + _pick(r, B64URL, 91))),
    ("docker", "access token dckr_pat_", _alone(lambda r: "dckr_pat_" + _pick(r, B64URL, 27))),
    ("sentry", "DSN key", _sentry_dsn),
    (
        "telegram",
        "bot token",
        _alone(lambda r: f"{r.randrange(10**8, 10**10)}:AA{_pick(r, B64URL, 33)}"),
    ),
    (
        "discord",
        "bot token",
        _alone(
            lambda r: (
                base64.b64encode(str(r.randrange(10**17, 10**18)).encode()).decode().rstrip("=")
                + "."
                + _pick(r, B64URL, 6)
                + "."
                + _pick(r, B64URL, 38)
            )
        ),
    ),
    ("jwt", "JSON Web Token", _alone(_jwt)),
    (
        "newrelic",
        "user key NRAK-",
        _alone(lambda r: "NRAK-" + _pick(r, string.ascii_uppercase + string.digits, 27)),
    ),
    ("datadog", "API key (env)", _keyed("DD_API_KEY=", lambda r: _pick(r, HEX, 32))),
    ("mailgun", "API key key-", _alone(lambda r: "key-" + _pick(r, HEX, 32))),
]


def vendor_samples(per_format: int, seed: int = 21) -> Iterator[Sample]:
    for family, name, make in VENDOR_FORMATS:
        rng = random.Random(f"{seed}:{family}:{name}")
        for _ in range(per_format):
            token, secret = make(rng)
            at = token.rindex(secret)
            yield from embed(family, name, token, at, at + len(secret))


# --- credential shapes: no vendor key, the secret told by its context ---------

# (shape, line with <S> where the secret goes, secret)
CREDENTIAL_SHAPES: list[tuple[str, str, str]] = [
    ("mysql -p", "mysql -u root -p<S> -h db.internal shop", "hunter2"),
    ("--password value", "backup --user admin --password <S> --target s3://b", "hunter2"),
    ("--password=value", "backup --user admin --password=<S> --target s3://b", "hunter2"),
    ("--passwd", "ldapsearch --passwd <S> -b dc=example", "Tr0ub4dor"),
    ("curl -u", "curl -u deploy:<S> https://ci.example.com/api", "s3cr3tPass"),
    ("sshpass -p", "sshpass -p <S> ssh ops@10.0.0.5", "pw4ssh!"),
    ("PGPASSWORD=", "PGPASSWORD=<S> psql -h db -U app", "pgs3cret"),
    (
        "ADO.NET Password=",
        "Server=db;Database=shop;User Id=app;Password=<S>;Encrypt=true",
        "P@ss w0rd",
    ),
    ("ODBC Pwd=", "Driver={ODBC Driver 18};Server=db;Uid=app;Pwd=<S>;", "odbcPw!9"),
    (".netrc", "machine api.example.com login deploy password <S>", "netrcPw42"),
    (".pgpass", "db.internal:5432:shop:app:<S>", "pgpassPw7"),
    (
        "Authorization: Token",
        "Authorization: Token <S>",
        "9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b",
    ),
    ("Authorization: Bearer", "Authorization: Bearer <S>", "eyJhbGciOi.abc.def123"),
    ("Authorization: Basic", "Authorization: Basic <S>", "ZGVwbG95OnMzY3IzdA=="),
    (
        "Authorization: Digest",
        "Authorization: Digest <S>",
        'username="bob", realm="api", nonce="dcd98b", response="6629fae4"',
    ),
    ("X-Api-Key:", "X-Api-Key: <S>", "a1b2c3d4e5f6a7b8c9d0"),
    ("X-Auth-Token:", "X-Auth-Token: <S>", "tok_8f7e6d5c4b3a"),
    ("?access_token=", "GET /v1/me?access_token=<S>&fields=id", "EAAB1234abcd"),
    ("&api_key=", "GET /v1/search?q=x&api_key=<S>", "k3y-987654"),
    ("Java properties with &", "spring.datasource.password=<S>", "Tr0ub4dor&3"),
    ("redis://:p@h", "connecting to redis://:<S>@cache:6379/0", "r3disPw"),
]

# --- personal data ------------------------------------------------------------


def _email(rng: random.Random) -> str:
    user = rng.choice(["alice", "bob.smith", "j.doe+news", "maria_garcia", "ops-team"])
    return f"{user}{rng.randrange(100)}@{rng.choice(['example.com', 'mail.example.org', 'corp.example.net'])}"


def _ipv4(rng: random.Random) -> str:
    return ".".join(str(rng.randrange(1, 255)) for _ in range(4))


def _ipv6(rng: random.Random) -> str:
    groups = [f"{rng.randrange(65536):x}" for _ in range(8)]
    if rng.random() < 0.5:  # the compressed form
        return "2001:db8::" + ":".join(groups[:3])
    return ":".join(groups)


def _phone_e164(rng: random.Random) -> str:
    return rng.choice(["+1415", "+4420", "+4930", "+3314"]) + "".join(
        rng.choice(string.digits) for _ in range(7)
    )


def _phone_national(rng: random.Random) -> str:
    d = lambda n: "".join(rng.choice(string.digits) for _ in range(n))  # noqa: E731
    return rng.choice(
        [
            f"({d(3)}) {d(3)}-{d(4)}",
            f"020 {d(4)} {d(4)}",
            f"030 {d(8)}",
            f"06 {d(2)} {d(2)} {d(2)} {d(2)}",
        ]
    )


def iban(rng: random.Random, country: str = "DE", length: int = 22) -> str:
    """A random IBAN whose check digits pass mod 97."""
    bban = "".join(rng.choice(string.digits) for _ in range(length - 4))
    moved = bban + country + "00"
    number = int("".join(str(int(c, 36)) for c in moved))
    return f"{country}{98 - number % 97:02d}{bban}"


def iban_valid(text: str) -> bool:
    s = text.replace(" ", "")
    return int("".join(str(int(c, 36)) for c in s[4:] + s[:4])) % 97 == 1


def ssn(rng: random.Random) -> str:
    """A US SSN that the issuing rules allow: area 001-899 but 666, group
    01-99, serial 0001-9999."""
    area = rng.choice([a for a in range(1, 900) if a != 666])
    return f"{area:03d}-{rng.randrange(1, 100):02d}-{rng.randrange(1, 10000):04d}"


def _mac(rng: random.Random) -> str:
    octets = [f"{rng.randrange(256):02x}" for _ in range(6)]
    return rng.choice([":".join(octets), "-".join(octets).upper()])


def _iban_any(rng: random.Random) -> str:
    country, length = rng.choice([("DE", 22), ("GB", 22), ("FR", 27), ("NL", 18)])
    return iban(rng, country, length)


# (kind, detector names that would cover it, maker, lines)
PII_KINDS: list[tuple[str, tuple[str, ...], Callable[[random.Random], str], tuple[str, ...]]] = [
    (
        "email",
        ("email",),
        _email,
        ("user {} signed up", "smtp: delivered to <{}>", '{{"contact": "{}"}}'),
    ),
    (
        "IPv4",
        ("ipv4", "ip", "ip_address"),
        _ipv4,
        ("client {} connected", "GET /health from {}:443", "peer={} rtt=12ms"),
    ),
    (
        "IPv6",
        ("ipv6", "ip", "ip_address"),
        _ipv6,
        ("client [{}] connected", "peer={} rtt=12ms", "bind {} port 53"),
    ),
    (
        "phone E.164",
        ("phone",),
        _phone_e164,
        ("sms sent to {}", "caller={} duration=42s", "contact: {}"),
    ),
    (
        "phone national",
        ("phone",),
        _phone_national,
        ("call back on {} please", "phone: {}", "customer rang from {}"),
    ),
    (
        "IBAN",
        ("iban",),
        _iban_any,
        ("refund to {} queued", "iban={} status=ok", "payout account {}"),
    ),
    (
        "US SSN",
        ("ssn", "us_ssn"),
        ssn,
        ("applicant SSN {} verified", "ssn: {}", "tax id {} on file"),
    ),
    (
        "MAC",
        ("mac", "mac_address"),
        _mac,
        ("dhcp lease for {} renewed", "device mac={}", "arp: {} at port 3"),
    ),
]


def pii_samples(per_kind: int, seed: int = 21) -> Iterator[Sample]:
    for kind, _names, make, templates in PII_KINDS:
        rng = random.Random(f"{seed}:{kind}")
        for i in range(per_kind):
            value = make(rng)
            template = templates[i % len(templates)]
            at = template.index("{}") - template[: template.index("{}")].count("{{")
            line = template.format(value)
            yield Sample(kind, kind, line, at, at + len(value))
