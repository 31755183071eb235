"""Lines with secrets of every shape the detectors know, and lines that only
look close.  The secrets are generated here with valid shapes and check
digits from a fixed seed; none is a real credential.

SECRETS holds (detector, line, secret): the line holds the secret once, and
exactly the secret must be masked.  BENIGN lines must come back unchanged
with every detector on and the deny-list KEYS.  WORST holds (detector, key
rules, unit): repeated, text that stalls a matcher which reads a stretch
again from each start inside it.
"""

import base64
import binascii
import json
import random
import string

KEYS = ["password", "token", "api_key", "secret", "authorization"]

_rng = random.Random(15)
_ALNUM = string.ascii_letters + string.digits


def _pick(alphabet, n):
    return "".join(_rng.choice(alphabet) for _ in range(n))


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def luhn_complete(prefix, length):
    """`prefix` padded with random digits to `length`, last digit a valid
    Luhn check digit."""
    body = prefix + _pick(string.digits, length - len(prefix) - 1)
    total = 0
    for i, d in enumerate(reversed(body)):
        d = int(d)
        if i % 2 == 0:
            d = d * 2 - 9 if d * 2 > 9 else d * 2
        total += d
    return body + str((10 - total % 10) % 10)


def luhn_broken(prefix, length):
    number = luhn_complete(prefix, length)
    return number[:-1] + str((int(number[-1]) + 1) % 10)


def _github_token(prefix):
    # 30 random bytes and a base62 CRC32 of them, as the classic tokens carry.
    body = _pick(_ALNUM, 30)
    crc = binascii.crc32(body.encode())
    digits = ""
    while len(digits) < 6:
        crc, r = divmod(crc, 62)
        digits = _ALNUM[r] + digits
    return prefix + body + digits


def _jwt():
    header = _b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = _b64url(json.dumps({"sub": "1234567890", "iat": 1516239022}).encode())
    return f"{header}.{payload}.{_b64url(_rng.randbytes(32))}"


def _group(number, sizes, sep):
    out, at = [], 0
    for size in sizes:
        out.append(number[at : at + size])
        at += size
    return sep.join(out)


_AWS_SECRET = _pick(_ALNUM + "/+", 38) + "aZ"  # mixed case for sure
_PEM_BODY = (
    "\n" + "\n".join(base64.b64encode(_rng.randbytes(48)).decode() for _ in range(3)) + "\n"
)
_VISA = luhn_complete("4", 16)
_AMEX = luhn_complete("37", 15)

SECRETS = [
    ("authorization", "Authorization: Bearer <S>", _pick(_ALNUM, 32)),
    ("authorization", "bearer <S>.", _pick(string.ascii_lowercase, 24)),
    (
        "authorization",
        "curl -H 'Authorization: basic <S>' x",
        base64.b64encode(b"admin:hunter2").decode(),
    ),
    ("jwt", "session <S> expired", _jwt()),
    (
        "private_key",
        "key -----BEGIN RSA PRIVATE KEY-----<S>-----END RSA PRIVATE KEY-----",
        _PEM_BODY,
    ),
    ("private_key", "-----BEGIN OPENSSH PRIVATE KEY-----<S>", _PEM_BODY.rstrip()),
    ("url_credentials", "connect postgres://app:<S>@db:5432/x", "s3cr3t"),
    ("url_credentials", "redis://:<S>@cache:6379/0 ok", "p@ss:w0rd"),
    ("key_value", "login password=<S> user=bob", "hunter2"),
    ("key_value", "GET /login?Api-Key=<S>&next=/home", "k-123"),
    ("key_value", '{"token": "<S>", "n": 1}', 'a \\" b'),
    ("key_value", "{'secret': '<S>'}", "two words"),
    ("key_value", "Authorization: <S>", "Digest realm=x, nonce=y"),
    ("key_value", "db login failed for password=<S>.", "hunter2"),
    ("key_value", "PASSWORD := <S>", "hunter2"),
    ("key_value", 'Parameters: {"user"=>{"email"=>"a@b", "password"=>"<S>"}}', "hunter2"),
    ("key_value", "$cfg['password'] = '<S>';", "hunter2"),
    ("key_value", "Authorization=<S> status=401", "Bearer abc123def456"),
    ("key_value", '{"log": "{\\"password\\": \\"<S>\\"}"}', "hunter2"),
    ("aws", "AWS_ACCESS_KEY_ID=<S>", "AKIA" + _pick(string.ascii_uppercase + "234567", 16)),
    ("aws", 'aws_secret_access_key = "<S>"', _AWS_SECRET),
    ("github", "git clone https://<S>@github.com/o/r", _github_token("ghp_")),
    ("github", "GH=<S>", "github_pat_" + _pick(_ALNUM, 22) + "_" + _pick(_ALNUM, 59)),
    ("gitlab", "export GL=<S>", "glpat-" + _pick(_ALNUM + "-_", 20)),
    ("slack", "bot <S> ready", "xoxb-" + _pick(string.digits, 12) + "-" + _pick(_ALNUM, 24)),
    (
        "slack",
        "post https://hooks.slack.com/services/<S>",
        "T" + _pick(_ALNUM, 8) + "/B" + _pick(_ALNUM, 8) + "/" + _pick(_ALNUM, 24),
    ),
    ("stripe", "charge with <S>", "sk_live_" + _pick(_ALNUM, 24)),
    ("google", "maps?key=<S>&q=x", "AIza" + _pick(_ALNUM + "-_", 35)),
    ("google", "oauth <S>", "ya29." + _pick(_ALNUM + "-_", 60)),
    ("card", "paid with <S> today", _group(_VISA, (4, 4, 4, 4), " ")),
    ("card", "card=<S>;", _group(_AMEX, (4, 6, 5), "-")),
    ("card", "mc <S>", luhn_complete("2221", 16)),
    ("card", "(<S>)", luhn_complete("6011", 16)),
    # The same shapes between quotes, brackets and query-string punctuation.
    ("authorization", '{"headers": {"X-Auth": "Bearer <S>"}}', _pick(_ALNUM, 20) + "-_.~+/"),
    ("jwt", "cb?state=1&id_token=<S>#x", _jwt()),
    ("url_credentials", "mongodb+srv://u:<S>@c0.example.net/db?w=1", "p4ss/wd"),
    ("aws", "creds=(<S>)", "ASIA" + _pick(string.ascii_uppercase + "234567", 16)),
    ("github", '{"hint": "<S>"}', _github_token("ghs_")),
    ("gitlab", "[<S>]", "glrt-" + _pick(_ALNUM + "-_", 20)),
    (
        "slack",
        "?t=<S>&x",
        "xoxp-"
        + _pick(string.digits, 11)
        + "-"
        + _pick(string.digits, 11)
        + "-"
        + _pick(string.digits, 12)
        + "-"
        + _pick("0123456789abcdef", 32),
    ),
    ("stripe", "STRIPE='<S>'", "rk_live_" + _pick(_ALNUM, 24)),
    ("google", '["<S>"],', "GOCSPX-" + _pick(_ALNUM + "-_", 28)),
    ("card", "card: <S>.", _group(luhn_complete("51", 16), (4, 4, 4, 4), "-")),
]

# Personal data, found only when named: (detector, line, value) as above.
PERSONAL = [
    ("email", "mail <S>.", "bob.smith+logs@mail.example.co.uk"),
    ("email", '{"to": "<S>"}', "a_b-c%d@x-y.io"),
    ("ipv4", "from <S>:8080", "203.0.113.7"),
    ("ipv4", "peer=<S>.", "10.0.0.255"),
    ("ipv4_public", "via <S>,", "8.8.8.8"),
    ("ipv6", "from [<S>]:443", "2001:db8::8a2e:370:7334"),
    ("ipv6", "full <S>", "2001:0db8:0000:0000:0000:ff00:0042:8329"),
    ("ipv6", "mapped <S>.", "::ffff:192.0.2.1"),
    ("ipv6", "lo <S>)", "::1"),
    ("ipv6_public", "via <S>", "2606:4700:4700::1111"),
    ("phone", "call <S> now", "(415) 555-0132"),
    ("phone", "call <S>.", "415-555-0132"),
    ("phone", "tel:<S>", "+44 20 7946 0958"),
    ("phone", "Tel. <S>", "030 1234567"),
    ("phone", "sms <S>", "+14155550132"),
    ("phone", "us <S>", "+1 (415) 555-0132"),
    ("iban", "pay to <S>.", "DE89370400440532013000"),
    ("iban", "IBAN: <S>", "GB82 WEST 1234 5698 7654 32"),
    ("iban", "iban=<S>;", "NO9386011117947"),
    ("us_ssn", "ssn <S>.", "123-45-6789"),
    ("us_ssn", '"ssn":"<S>"', "899-01-0001"),
    ("mac", "hw <S>", "00:1A:2b:3c:4d:5e"),
    ("mac", "hw <S>.", "00-1a-2b-3c-4d-5e"),
    ("mac", "cisco <S>", "001a.2b3c.4d5e"),
]

# Near misses of the personal-data detectors: every one of them on, nothing masked.
PERSONAL_NEAR = [
    "version 1.2.3.4.5 build 256.1.1.1 and 01.2.3.4 or 1.2.3 at 4.5.6.7.8",
    "release 2024.01.15.1 ip1.2.3.4 1.2.3.4x",
    "std::vector Abc::Def a::b :: 12:30:45 10:20:30:40 1:2:3:4:5:6:7 1:2:3:4:5:6:7:8:9",
    "0:1:2:3:4:5:6:7:8 fe80:::1 1::2::3 2001:db8::g",
    "ssn 000-12-3456 666-12-3456 900-12-3456 123-00-4567 123-45-0000 123456789 12-345-6789",
    "id 1123-45-6789 123-45-67890 x123-45-6789 123-45-6789-1",
    "iban DE89370400440532013001 DE8937040044053201300 DE893704004405320130001 XX89370400440532",
    "date 2024-01-15 15.01.2024 2024/01/15 v1.2.3 1-800 555-0132 41-555-0132 4155-555-013",
    "+12345 +1234567 +1234567890123456 1+41555501324 007 12 0 123 0001 1234567 00 12345",
    "mail @example.com bob@ bob@localhost bob@host.c0m .bob@x.com bob.@x.com bob@-x.com",
    "mac 00:1a:2b:3c:4d 00:1a:2b:3c:4d:5e:6f 00:1a-2b:3c:4d:5e 001a.2b3c 0g:1a:2b:3c:4d:5e",
]

BENIGN = [
    "request 123e4567-e89b-12d3-a456-426614174000 done in 23ms",
    "commit 3f786850e387550fdab836ed7e6dc881de23001b by alice",
    "GET https://cdn.example.com/a/"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08/app.js?v=3",
    "upgraded to v2.14.3-rc.1 (build 20240115.4) at 2024-01-15T10:22:33.123456+00:00",
    "The bearer of this letter is a basic user; Bearer tokens expire. Basic authentication is off.",
    "contact bob@example.com or ssh://git@github.com/org/repo.git",
    "user=bob status=200 path=/x password_policy=strict tokens_used=3 if a == b",
    f"order {luhn_broken('4', 16)} ref {_group(luhn_broken('5', 16), (4, 4, 4, 4), '-')}",
    f"tracking {luhn_complete('1', 16)} at 1700000000123 ms, phone +1 555-123-4567",
    f"total {luhn_complete('4', 16)}7 and {luhn_complete('4', 16)}.5 and x{_VISA}",
    "eyes on sk_live (no key) ghp_short xoxb- AKIAshort AIza the end",
    "std::string x; http://host:8080/p?a=1&b=2 12:30:45 a:b",
    "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
    "çà et là: naïve café ✓ 🙂",
    # Near misses: hashes in URLs, ids, times, versions, images, code.
    "see https://github.com/org/repo/commit/3f786850e387550fdab836ed7e6dc881de23001b#diff-1 "
    "https://gitlab.com/g/p/-/blob/0123456789abcdef0123456789abcdef01234567/README.md",
    "https://host:8080/p/@x https://medium.com/@user/post https://h/a:b@c s3://u:1234/56@h",
    "docker pull ghcr.io/org/app@sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "ObjectId('507f1f77bcf86cd799439011') etag W/\"33a64df551425fcc55e4d42a148795d9f25f89d4\" "
    "at 0x7f3a2b1c9d80 md5 d41d8cd98f00b204e9800998ecf8427e trace=4bf92f3577b34da6a3ce929d0e0e4736",
    "ts=2024-01-15T10:22:33Z until 2024-01-15T10:22:33.123+05:30 at 10:22:33,123 epoch 1700000000",
    "released 1.2.3-beta.1+exp.sha.5114f85, v10.20.30; pip install requests==2.31.0 'django>=4.2' x~=3.1",
    '<img src="data:image/png;base64,' + base64.b64encode(bytes(range(256)) * 2).decode() + '">',
    f"invoice {luhn_broken('37', 15)} ean 4006381333931 isbn 978-3-16-148410-0 +44 20 7946 0958",
    "if token == expected and password != '' then ok; f = token => token.trim(); s =~ /password/",
    '{"tokens": 3, "token_type": "bearer", "expires_in": 3600} password reset email sent',
    "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n-----END PUBLIC KEY-----",
]

_DENY = {"omit": KEYS}
_TRUST_NONE = {"trust": []}

WORST = [
    ("authorization", _DENY, "Bearer a.-"),
    ("jwt", _DENY, "eyJ-"),
    ("private_key", _DENY, "-----BEGIN PRIVATE KEY----------END "),
    ("url_credentials", _DENY, "x://ab@@"),
    ("key_value", _DENY, "password=>"),
    ("key_value", _TRUST_NONE, "a=>"),
    ("key_value", _TRUST_NONE, '{\\"a\\"=> \\"'),
    ("key_value", _TRUST_NONE, "a=(b"),
    ("key_value", _DENY, "'a=\"b'"),
    ("key_value", _DENY, "x.token.y=>"),
    ("key_value", _DENY, "<a " + 'value="x" ' * 50),
    ("key_value", _DENY, "value='\"\\" + "a" * 20 + ","),
    ("aws", {"omit": ["password"]}, "secret=zOhgTotcQVuYDOZxOg0n41Ea/t1RXTVR2UggxesE-"),
    ("aws", _DENY, "AKIAIOSFODNN7EXAMPLE "),
    ("github", _DENY, "ghp_:"),
    ("gitlab", _DENY, "glpat-a-"),
    ("slack", _DENY, "xoxb-a-"),
    ("stripe", _DENY, "sk_live_a "),
    ("google", _DENY, "AIzaa-"),
    ("card", _DENY, "4111 "),
    ("email", _DENY, "a" * 70 + "@b."),
    ("email", _DENY, "a@a-"),
    ("email", _DENY, "//a:b@c.d:"),
    ("ipv4", _DENY, "1.2.3.4."),
    ("ipv4_public", _DENY, "10.1.2.3 "),
    ("ipv6", _DENY, "1:2:3:4:5:6:7:"),
    ("ipv6", _DENY, "::1:2:3:4:5:6:7:8 "),
    ("ipv6_public", _DENY, "fe80::1 "),
    ("phone", _DENY, "+1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 "),
    ("phone", _DENY, "(415) 555-013 "),
    ("phone", _DENY, "1-800-555-013 "),
    ("phone", _DENY, "030 12345678901 "),
    ("iban", _DENY, "GB82 WEST 1234 5698 7654 3 "),
    ("us_ssn", _DENY, "123-45-678 "),
    ("mac", _DENY, "00:1a:2b:3c:4d:5"),
]
