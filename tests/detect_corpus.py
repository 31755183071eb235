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
    ("key_value", "Authorization: Digest <S>", 'realm=x, nonce="y"'),
    ("key_value", "db login failed for password=<S>.", "hunter2"),
    ("key_value", "PASSWORD := <S>", "hunter2"),
    ("key_value", 'Parameters: {"user"=>{"email"=>"a@b", "password"=>"<S>"}}', "hunter2"),
    ("key_value", "$cfg['password'] = '<S>';", "hunter2"),
    ("key_value", "Authorization=Bearer <S> status=401", "abc123def456"),
    ("key_value", '{"log": "{\\"password\\": \\"<S>\\"}"}', "hunter2"),
    ("aws", "AWS_ACCESS_KEY_ID=<S>", "AKIA" + _pick(string.ascii_uppercase + "234567", 16)),
    ("aws", 'aws_secret_access_key = "<S>"', _AWS_SECRET),
    ("github", "git clone https://<S>@github.com/o/r", _github_token("ghp_")),
    ("github", "GH=<S>", "github_pat_" + _pick(_ALNUM, 22) + "_" + _pick(_ALNUM, 59)),
    ("gitlab", "export GL=<S>", "glpat-" + _pick(_ALNUM + "-_", 20)),
    ("slack", "bot <S> ready", "xoxb-" + _pick(string.digits, 12) + "-" + _pick(_ALNUM, 24)),
    (
        "slack",
        "post <S>",
        "https://hooks.slack.com/services/T"
        + _pick(_ALNUM, 8)
        + "/B"
        + _pick(_ALNUM, 8)
        + "/"
        + _pick(_ALNUM, 24),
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
    ("tokens", "OPENAI_API_KEY=<S>", "sk-proj-" + _pick(_ALNUM + "-_", 156)),
    ("tokens", '{"hf": "<S>"}', "hf_" + _pick(string.ascii_letters, 34)),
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
    ("phone", "uk <S>;", "020 7946 0958"),
    ("phone", "fr <S>.", "06.12.34.56.78"),
    ("phone", "de <S>", "(030) 1234 5678"),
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
    "06 12 34 56 00 12 34 56 78 06 12 34 56-78 06.12.34.56.789 1.06.12.34.56.78 06 1 23 45 67",
    "020 7946 09581 020 79 0958 020 7946-0958 02 7946 0958 0800 12 345 0207 946 09 0 20 7946",
    "1 2 3 4 020 7946 0958 5 06 12 34 56 78 order 0123-4567 $012.34 v06.12.34.56.78 12-34 +1",
    "<Buffer 01 02 03 04 05> 07.08.09.01.00 tel 01632 9600 0000",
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
    ("key_value", _DENY, "mysql -p-p"),
    ("key_value", _DENY, "x -px "),
    ("key_value", _DENY, "sshpass -p -p "),
    ("key_value", _DENY, "curl -u a -u "),
    ("key_value", _DENY, "curl -u 'a':'"),
    ("key_value", _DENY, "ldapsearch -w -w "),
    ("key_value", _DENY, "--password '"),
    ("key_value", _DENY, "machine password "),
    ("key_value", _DENY, "login a account b password "),
    ("key_value", _DENY, "\na:1:b:c:"),
    # A key that only the vocabulary names, an unusual separator, prose
    # after a colon, Digest's parameters, a connection string, a properties
    # value with '&'.
    ("key_value", _DENY, "x_token>"),
    ("key_value", _DENY, "api_key||"),
    ("key_value", _DENY, "token: a b "),
    ("key_value", _DENY, 'Authorization: Digest a="'),
    ("key_value", _DENY, "pwd=a b "),
    ("key_value", _DENY, "password=a&"),
    ("key_value", _DENY, "password = "),
    ("aws", {"omit": ["password"]}, "secret=zOhgTotcQVuYDOZxOg0n41Ea/t1RXTVR2UggxesE-"),
    ("aws", _DENY, "AKIAIOSFODNN7EXAMPLE "),
    ("github", _DENY, "ghp_:"),
    ("gitlab", _DENY, "glpat-a-"),
    ("slack", _DENY, "xoxb-a-"),
    ("stripe", _DENY, "sk_live_a "),
    ("google", _DENY, "AIzaa-"),
    ("card", _DENY, "4111 "),
    ("tokens", _DENY, "sk-"),
    ("tokens", _DENY, "sk-proj-"),
    ("tokens", _DENY, "ATATT3="),
    ("tokens", _DENY, "SG.a-"),
    ("tokens", _DENY, "123456789:AA-"),
    ("tokens", _DENY, "ab1Q~"),
    ("tokens", _DENY, "sl.="),
    ("tokens", _DENY, "SG.a."),
    ("tokens", _DENY, "A3-AAAAAA-"),
    ("tokens", _DENY, "0123456789abcd.atlasv1."),
    ("tokens", _DENY, "0123456789abcdef0123456789abcdef-us"),
    ("tokens", _DENY, "BUNDLE_GEMS__CONTRIBSYS__COM_a= 1:"),
    ("tokens", _DENY, "https://a@"),
    ("tokens", _DENY, "1234567890123456:A-"),
    ("jwt", _DENY, "eyIaaaaaaaaaa.ey/"),
    ("slack", _DENY, "https://hooks.slack.com/services/"),
    # Keyword rules: operators inside one run of value bytes, a value that
    # passes every test but its mix of bytes, commas, the longest gap
    # before an operator, pipes.
    ("tokens", _DENY, "=a"),
    ("tokens", _DENY, "twitter:" + "ab" * 22 + "c "),
    ("tokens", _DENY, ", "),
    ("tokens", _DENY, "bittrex" + "x" * 21 + "=" + "0123456789abcdef" * 2 + " "),
    ("tokens", _DENY, "|||"),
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
    ("phone", _DENY, "020 7946 "),
    ("phone", _DENY, "06 12 34 56 "),
    ("phone", _DENY, "(030) 1234 "),
    ("iban", _DENY, "GB82 WEST 1234 5698 7654 3 "),
    ("us_ssn", _DENY, "123-45-678 "),
    ("mac", _DENY, "00:1a:2b:3c:4d:5"),
]


def _hex(n):
    return _pick("0123456789abcdef", n)


def _url64(n):
    return _pick(_ALNUM + "-_", n)


def _b64(n):
    return _pick(_ALNUM + "+/", n)


def _uuid():
    return "-".join(_hex(n) for n in (8, 4, 4, 4, 12))


_UPPER36 = string.ascii_uppercase + string.digits


def _discord_bot(first_digit, tail=38):
    # The bot's id (a snowflake, 18 or 19 digits) in base64, then two parts.
    user = first_digit + _pick(string.digits, 17 + _rng.randrange(2))
    head = base64.b64encode(user.encode()).decode().rstrip("=")
    return head + "." + _url64(6) + "." + _url64(tail)


_OPENAI = _pick(_ALNUM, 20) + "T3BlbkFJ" + _pick(_ALNUM, 20)
_SENTRY = "sntrys_eyJpYXQiOjE3MDAwMDAwMDAuMCwidXJsIjoiaHR0cHM6Ly9zZW50cnkuaW8ifQ=="

# What a family's mask leaves readable before and after the secret: a
# webhook's host and path, a key and its '=', the host after a URL's user.
KEPT = {
    "discord-webhook": ("discord.com/api/webhooks/", ""),
    "azure-sas": ("sig=", ""),
    "azure-storage": ("AccountKey=", ""),
    "datadog": ("DD_API_KEY=", ""),
    "twilio-auth": ("TWILIO_AUTH_TOKEN: '", ""),
    "sidekiq": ("BUNDLE_GEMS__CONTRIBSYS__COM_secret = ", ""),
    "sentry-dsn": ("https://", "@o1.ingest.sentry.io/2"),
    "sidekiq-url": ("http://", "@gems.contribsys.com/"),
}

# The rows of the family table: (family, token, near miss).  A family named
# github-..., slack-..., stripe-... or google-... is that detector's; the others
# are the tokens detector's.  A
# near miss differs from a token by one feature: its length, its alphabet,
# its fixed bytes or its check digits.
FAMILIES = [
    ("github-pat", _github_token("ghp_"), "ghp_" + _pick(_ALNUM, 35)),
    ("github-oauth", _github_token("gho_"), "gho_" + _pick(_ALNUM, 256)),
    ("github-user-to-server", _github_token("ghu_"), "ghu-" + _pick(_ALNUM, 36)),
    ("github-server-to-server", _github_token("ghs_"), "ghs_" + _pick(_ALNUM, 20)),
    ("github-refresh", "ghr_" + _pick(_ALNUM, 76), "ghr_" + _pick(_ALNUM, 30)),
    (
        "github-fine-grained",
        "github_pat_" + _pick(_ALNUM, 22) + "_" + _pick(_ALNUM, 59),
        "github_pat_" + _pick(_ALNUM, 21),
    ),
    (
        "slack-bot",
        "xoxb-" + _pick(string.digits, 12) + "-" + _pick(_ALNUM, 24),
        "xoxb-" + _pick(_ALNUM, 9),
    ),
    (
        "slack-user",
        "xoxp-" + _pick(string.digits, 11) + "-" + _hex(32),
        "xoxp_" + _pick(_ALNUM, 30),
    ),
    ("slack-app-token", "xoxa-2-" + _pick(_ALNUM, 30), "xoxa-" + _pick(_ALNUM, 256)),
    ("slack-refresh", "xoxr-" + _pick(_ALNUM, 40), "xoxr-" + _pick(_ALNUM, 7)),
    ("slack-legacy", "xoxo-7-1-3-" + _hex(8), "xoxs-" + _pick(_ALNUM, 5)),
    (
        "slack-config-user",
        "xoxe.xoxp-1-" + _pick(string.ascii_uppercase + string.digits, 165),
        "xoxe.xoxp-1",
    ),
    (
        "slack-config-bot",
        "xoxe.xoxb-1-" + _pick(string.ascii_uppercase + string.digits, 165),
        "xoxe.xoxb-",
    ),
    (
        "slack-config-refresh",
        "xoxe-1-" + _pick(string.ascii_uppercase + string.digits, 146),
        "xoxe-1-",
    ),
    ("slack-app-level", "xapp-1-" + _pick(_ALNUM, 40), "xapp-" + _pick(_ALNUM, 300)),
    ("stripe-live", "sk_live_" + _pick(_ALNUM, 24), "sk_live_" + _pick(_ALNUM, 9)),
    ("stripe-test", "sk_test_" + _pick(_ALNUM, 99), "sk_test_" + _pick(_ALNUM, 256)),
    ("stripe-prod", "sk_prod_" + _pick(_ALNUM, 10), "sk_prod_" + _pick(_ALNUM, 5)),
    ("stripe-restricted-live", "rk_live_" + _pick(_ALNUM, 24), "rk_live-" + _pick(_ALNUM, 24)),
    ("stripe-restricted-test", "rk_test_" + _pick(_ALNUM, 24), "rk_test_" + _pick(_ALNUM, 3)),
    ("stripe-restricted-prod", "rk_prod_" + _pick(_ALNUM, 24), "rk_prod_" + _pick(_ALNUM, 9)),
    ("stripe-webhook", "whsec_" + _pick(_ALNUM, 32), "whsec_" + _pick(_ALNUM, 15)),
    ("google-api", "AIza" + _url64(35), "AIza" + _url64(34)),
    ("google-oauth-secret", "GOCSPX-" + _url64(28), "GOCSPX-" + _url64(29)),
    ("google-oauth-access", "ya29." + _url64(120), "ya29." + _url64(19)),
    ("1password", "ops_eyJ" + _pick(_ALNUM + "+/", 300), "ops_eyJ" + _pick(_ALNUM, 200)),
    ("adobe", "p8e-" + _pick(_ALNUM, 32), "p8e-" + _pick(_ALNUM, 31)),
    (
        "age",
        "AGE-SECRET-KEY-1" + _pick("QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58),
        "AGE-SECRET-KEY-1",
    ),
    (
        "airtable",
        "pat" + _pick(_ALNUM, 14) + "." + _hex(64),
        "pat" + _pick(_ALNUM, 14) + ".x" + _hex(63),
    ),
    ("anthropic", "sk-ant-api03-" + _url64(93) + "AA", "sk-ant-api03-" + _url64(93) + "AB"),
    (
        "anthropic-admin",
        "sk-ant-admin01-" + _url64(93) + "AA",
        "sk-ant-admin01-" + _url64(92) + "AA",
    ),
    ("artifactory", "AKCp" + _pick(_ALNUM, 69), "AKCp" + _pick(_ALNUM, 70)),
    (
        "atlassian",
        "ATATT3" + _url64(178) + "=" + _pick("0123456789ABCDEF", 8),
        "ATATT3" + _url64(40),
    ),
    (
        "brevo",
        "xkeysib-" + _hex(64) + "-" + _pick(_ALNUM, 16),
        "xkeysib-" + _hex(64) + "-" + _pick(_ALNUM, 15),
    ),
    ("clojars", "CLOJARS_" + _pick(_ALNUM, 60), "CLOJARS_" + _pick(_ALNUM, 59)),
    (
        "cloudflare-origin-ca",
        "v1.0-" + _hex(24) + "-" + _hex(146),
        "v1.0-" + _hex(24) + "-" + _hex(145),
    ),
    ("databricks", "dapi" + _hex(32) + "-2", "dapi" + _hex(31) + "g"),
    ("digitalocean-pat", "dop_v1_" + _hex(64), "dop_v1_" + _hex(63)),
    ("digitalocean-oauth", "doo_v1_" + _hex(64), "doo_v1_" + _hex(65)),
    ("digitalocean-refresh", "dor_v1_" + _hex(64), "dor_v2_" + _hex(64)),
    ("discord-bot-MT", _discord_bot("1"), _discord_bot("1", 26)),
    ("discord-bot-Mj", _discord_bot("2"), _discord_bot("2", 26)),
    ("discord-bot-Mz", _discord_bot("3"), _discord_bot("3", 26)),
    ("discord-bot-ND", _discord_bot("4"), _discord_bot("4", 26)),
    ("discord-bot-NT", _discord_bot("5"), _discord_bot("5", 26)),
    ("discord-bot-Nj", _discord_bot("6"), _discord_bot("6", 26)),
    ("discord-bot-Nz", _discord_bot("7"), _discord_bot("7", 26)),
    ("discord-bot-OD", _discord_bot("8"), _discord_bot("8", 26)),
    ("discord-bot-OT", _discord_bot("9"), _discord_bot("9", 26)),
    (
        "discord-webhook",
        "discord.com/api/webhooks/" + _pick(string.digits, 18) + "/" + _url64(68),
        "discord.com/api/webhooks/" + _pick(string.digits, 18),
    ),
    ("docker-hub", "dckr_pat_" + _url64(27), "dckr_pat_" + _url64(26)),
    ("doppler-personal", "dp.pt." + _pick(_ALNUM, 43), "dp.pt." + _pick(_ALNUM, 42)),
    ("doppler-cli", "dp.ct." + _pick(_ALNUM, 40), "dp.ct." + _pick(_ALNUM, 39)),
    ("doppler-audit", "dp.audit." + _pick(_ALNUM, 44), "dp.audit." + _pick(_ALNUM, 45)),
    ("doppler-scim", "dp.scim." + _url64(42), "dp.scim." + _url64(20)),
    ("dropbox", "sl.=" + _url64(134), "sl." + _url64(134)),
    ("dropbox-user", "sl.u." + _url64(400), "sl.u." + _url64(99)),
    ("duffel", "duffel_test_" + _url64(20) + "=" + _url64(22), "duffel_live_" + _url64(42)),
    (
        "dynatrace",
        "dt0c01."
        + _pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 24)
        + "."
        + _pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 64),
        "dt0c01." + _pick(_ALNUM, 24).lower() + "." + _pick(_ALNUM, 63),
    ),
    ("easypost", "EZAK" + _pick(_ALNUM, 54), "EZAK" + _pick(_ALNUM, 53)),
    ("easypost-test", "EZTK" + _pick(_ALNUM, 54), "EZTK" + _pick(_ALNUM, 55)),
    ("flyio", "fo1_" + _url64(43), "fo1_" + _url64(42)),
    ("frameio", "fio-u-" + _url64(64), "fio-u-" + _url64(63)),
    ("grafana-cloud", "glc_" + _pick(_ALNUM + "+/", 60) + "==", "glc_" + _pick(_ALNUM, 31)),
    (
        "grafana-service-account",
        "glsa_" + _pick(_ALNUM, 32) + "_" + _hex(8),
        "glsa_" + _pick(_ALNUM, 32) + "_" + _hex(7),
    ),
    ("hashicorp-vault-service", "hvs." + _url64(95), "hvs." + _url64(89)),
    ("hashicorp-vault-batch", "hvb." + _url64(140), "hvb." + _url64(100)),
    ("heroku", "HRKU-AA" + _url64(58), "HRKU-AB" + _url64(58)),
    (
        "huggingface",
        "hf_" + _pick(string.ascii_letters, 34),
        "hf_" + _pick(string.ascii_letters, 33) + "1",
    ),
    (
        "huggingface-org",
        "api_org_" + _pick(string.ascii_letters, 34),
        "api_org_" + _pick(string.ascii_letters, 35),
    ),
    ("infracost", "ico-" + _pick(_ALNUM, 32), "ico-" + _pick(_ALNUM, 31)),
    ("linear", "lin_api_" + _pick(_ALNUM, 40), "lin_api_" + _pick(_ALNUM, 39)),
    ("mailgun", "key-" + _hex(32), "key-" + _pick("ghijklmnopqrstuvwxyz", 32)),
    (
        "newrelic-user",
        "NRAK-" + _pick(string.ascii_uppercase + string.digits, 27),
        "NRAK-" + _pick(_ALNUM, 26),
    ),
    ("notion", "ntn_" + _pick(string.digits, 11) + _pick(_ALNUM, 35), "ntn_" + _pick(_ALNUM, 45)),
    ("npm", "npm_" + _pick(_ALNUM, 36), "npm_" + _pick(_ALNUM, 37)),
    (
        "nuget",
        "oy2" + _pick(string.ascii_lowercase + string.digits, 43),
        "oy2" + _pick(_ALNUM, 42),
    ),
    (
        "octopus-deploy",
        "API-" + _pick(string.ascii_uppercase + string.digits, 26),
        "API-" + _pick(string.ascii_lowercase, 26),
    ),
    ("openai-project", "sk-proj-" + _url64(156), "sk-proj-" + _url64(39)),
    ("openai-service-account", "sk-svcacct-" + _url64(156), "sk-svcacct-" + _url64(20)),
    ("openai-admin", "sk-admin-" + _url64(156), "sk-admin-" + _url64(30)),
    ("openai", "sk-" + _OPENAI, "sk-" + _OPENAI.replace("T3BlbkFJ", "T3BlbkFK")),
    ("openshift", "sha256~" + _url64(43), "sha256~" + _url64(42)),
    ("perplexity", "pplx-" + _pick(_ALNUM, 48), "pplx-" + _pick(_ALNUM, 47)),
    ("planetscale", "pscale_tkn_" + _url64(43), "pscale_tkn_" + _url64(31)),
    ("planetscale-password", "pscale_pw_" + _url64(43), "pscale_pw_" + _url64(65)),
    ("planetscale-oauth", "pscale_oauth_" + _url64(32), "pscale_oauth_" + _url64(31)),
    ("postman", "PMAK-" + _hex(24) + "-" + _hex(34), "PMAK-" + _hex(24) + "-" + _hex(33)),
    ("prefect", "pnu_" + _pick(_ALNUM, 36), "pnu_" + _pick(_ALNUM, 35)),
    ("pulumi", "pul-" + _hex(40), "pul-" + _hex(39) + "z"),
    ("pypi", "pypi-AgEIcHlwaS5vcmc" + _url64(70), "pypi-AgEIcHlwaS5vcmd" + _url64(70)),
    (
        "readme",
        "rdme_" + _pick(string.ascii_lowercase + string.digits, 70),
        "rdme_" + _pick(_ALNUM, 69),
    ),
    ("rubygems", "rubygems_" + _hex(48), "rubygems_" + _hex(47)),
    ("sendgrid", "SG." + _url64(22) + "." + _url64(43), "SG." + _url64(22) + "." + _url64(42)),
    ("sentry-org", _SENTRY + "_" + _pick(_ALNUM + "+/", 43), "sntrys_eyJ" + _pick(_ALNUM, 20)),
    ("sentry-user", "sntryu_" + _hex(64), "sntryu_" + _hex(63)),
    ("settlemint-pat", "sm_pat_" + _pick(_ALNUM, 16), "sm_pat_" + _pick(_ALNUM, 15)),
    ("settlemint-app", "sm_aat_" + _pick(_ALNUM, 16), "sm_aat_" + _pick(_ALNUM, 17)),
    ("settlemint-service", "sm_sat_" + _pick(_ALNUM, 16), "sm_sat_" + _pick(_ALNUM, 14)),
    ("shippo", "shippo_live_" + _hex(40), "shippo_live_" + _hex(39)),
    ("shippo-test", "shippo_test_" + _hex(40), "shippo_test_" + _hex(41)),
    ("shopify-access", "shpat_" + _hex(32), "shpat_" + _hex(31)),
    ("shopify-custom", "shpca_" + _hex(32), "shpca_" + _hex(31) + "x"),
    ("shopify-private", "shppa_" + _hex(32), "shppa_" + _hex(33)),
    ("shopify-secret", "shpss_" + _hex(32), "shpsx_" + _hex(32)),
    ("sourcegraph", "sgp_" + _hex(16) + "_" + _hex(40), "sgp_" + _hex(16) + "_" + _hex(39)),
    ("square", "EAAA" + _url64(22), "EAAA" + _url64(61)),
    ("square-access", "sq0atp-" + _url64(22), "sq0atp-" + _url64(21)),
    ("square-secret", "sq0csp-" + _url64(43), "sq0csp-" + _url64(42)),
    ("twilio", "SK" + _hex(32), "SK" + _hex(31) + "g"),
    ("alibaba", "LTAI" + _pick(_ALNUM, 20), "LTAI" + _pick(_ALNUM, 19)),
    (
        "defined-networking",
        "dnkey-" + _url64(26) + "-" + _url64(52),
        "dnkey-" + _url64(26) + "-" + _url64(51),
    ),
    ("flutterwave", "FLWSECK-" + _hex(32) + "-X", "FLWSECK-" + _hex(32) + "-x"),
    ("flutterwave-test", "FLWPUBK_TEST-" + _hex(32) + "-X", "FLWSECK_TEST-" + _hex(11)),
    ("groq", "gsk_" + _pick(_ALNUM, 52), "gsk_" + _pick(_ALNUM, 51)),
    ("langsmith", "lsv2_pt_" + _hex(32) + "_" + _hex(10), "lsv2_pt_" + _hex(32) + "_" + _hex(9)),
    (
        "langsmith-service",
        "lsv2_sk_" + _hex(32) + "_" + _hex(10),
        "lsv2_sk_" + _hex(32) + "_" + _url64(10).upper() + "Z",
    ),
    ("notion-legacy", "secret_" + _pick(_ALNUM, 43), "secret_key_" + _pick(_ALNUM, 39)),
    ("packagist-org", "packagist_ort_" + _hex(68), "packagist_ort_" + _hex(67)),
    ("packagist-user", "packagist_uut_" + _hex(68), "packagist_uut_" + _hex(69)),
    ("replicate", "r8_" + _pick(_ALNUM, 37), "r8_" + _pick(_ALNUM, 36)),
    ("supabase", "sbp_" + _hex(40), "sbp_" + _hex(39) + "x"),
    ("xai", "xai-" + _pick(_ALNUM, 80), "xai-" + _pick(_ALNUM, 79)),
    # Rows whose public patterns are looser than the vendors' formats, and
    # tokens with a shape of their own that public rules find after a key.
    (
        "1password-secret-key",
        "A3-" + "-".join(_pick(_UPPER36, n) for n in (6, 6, 5, 5, 5, 5)),
        "A3-" + "-".join(_pick(_UPPER36, n) for n in (6, 6, 5, 5, 4)),
    ),
    (
        "authress",
        "ext_"
        + _pick(_ALNUM, 12)
        + "."
        + _pick(_ALNUM, 5)
        + ".acc_"
        + _url64(16)
        + "."
        + _b64(40),
        "ext_"
        + _pick(_ALNUM, 12)
        + "."
        + _pick(_ALNUM, 5)
        + ".abc_"
        + _url64(16)
        + "."
        + _b64(40),
    ),
    ("azure-sas", "sig=" + _b64(40) + "%3D", "sig=" + _b64(30) + "%3D"),
    ("azure-storage", "AccountKey=" + _b64(86) + "==", "AccountKey=" + _b64(80) + "=="),
    ("beamer", "b_" + _url64(40) + "1a=b", "b_" + "a_b-" * 11),
    ("clickhouse", "4b1d" + _pick(_ALNUM, 38), "4b1d" + _pick(_ALNUM, 39)),
    ("datadog", "DD_API_KEY=" + _hex(32), "DD_API_KEY=" + _hex(33)),
    ("facebook-page", "EAAM" + _pick(_ALNUM, 120), "EAAM" + _pick(_ALNUM, 99)),
    ("flyio-macaroon", "fm2_" + _b64(150) + "==", "fm2_" + _b64(99)),
    ("gitlab-session", "_gitlab_session=" + _hex(32), "_gitlab_session=" + _hex(31)),
    ("gocardless", "live_" + _url64(30) + "1a=" + _url64(7), "live_" + "a_b-" * 10),
    ("grafana-api", "eyJrIjoi" + _pick(_ALNUM, 90) + "==", "eyJrIjoi" + _pick(_ALNUM, 69)),
    (
        "harness",
        "pat." + _url64(22) + "." + _pick(_ALNUM, 24) + "." + _pick(_ALNUM, 20),
        "pat." + _url64(22) + "." + _pick(_ALNUM, 24) + "." + _pick(_ALNUM, 19),
    ),
    ("hashicorp-vault-legacy", "s." + _hex(24), "s." + "abcdefghijkl" * 2),
    ("hashicorp-vault-legacy-batch", "b." + _url64(100), "b." + _url64(79)),
    (
        "hashicorp-terraform",
        _pick(_ALNUM, 14) + ".atlasv1." + _url64(30) + "=" + _url64(34),
        _pick(_ALNUM, 13) + ".atlasv1." + _url64(65),
    ),
    ("intra42", "s-s4t2ud-" + _hex(64), "s-s4t2ux-" + _hex(64)),
    ("jwt-base64", "ZXlKaGJHY2lPaU" + _b64(60) + "=", "ZXlK" + _b64(40)),
    ("mailgun-public", "pubkey-" + _hex(32), "pubkey-" + _hex(33)),
    (
        "mapbox",
        "pk." + _pick(_ALNUM, 60) + "." + _pick(_ALNUM, 22),
        "pk." + _pick(_ALNUM, 60) + "." + _pick(_ALNUM, 21),
    ),
    (
        "microsoft-teams-webhook",
        "https://contoso.webhook.office.com/webhookb2/"
        + _uuid()
        + "@"
        + _uuid()
        + "/IncomingWebhook/"
        + _hex(32)
        + "/"
        + _uuid(),
        "https://contoso.webhook.office.com/webhookb2/" + _uuid() + "@" + _uuid(),
    ),
    ("newrelic-browser", "NRJS-" + _hex(19), "NRJS-" + _hex(18)),
    ("newrelic-insert", "NRII-" + _url64(32), "NRII-" + _url64(31)),
    ("plaid", "access-sandbox-" + _uuid(), "access-sandbox-" + _hex(32)),
    (
        "sentry-dsn",
        "https://" + _hex(32) + "@o1.ingest.sentry.io/2",
        "https://" + _hex(31) + "@o1.ingest.sentry.io/2",
    ),
    (
        "sidekiq",
        "BUNDLE_GEMS__CONTRIBSYS__COM_secret = " + _hex(8) + ":" + _hex(8),
        "BUNDLE_GEMS__CONTRIBSYS__COM " + _hex(8) + ":" + _hex(8),
    ),
    (
        "sidekiq-url",
        "http://" + _hex(8) + ":" + _hex(8) + "@gems.contribsys.com/",
        "http://" + _hex(8) + "-" + _hex(8) + "@gems.contribsys.com/",
    ),
    ("sourcegraph-local", "sgp_local_" + _hex(40), "sgp_local_" + _hex(39)),
    ("sourcegraph-legacy", "sgp_" + _hex(40), "sgp_" + _hex(41)),
    ("twilio-auth", "TWILIO_AUTH_TOKEN: '" + _hex(32), "TWILIO_AUTH_TOKEN " + _hex(32)),
    (
        "twitter-bearer",
        "A" * 22 + _pick(_ALNUM, 40) + "%3D" + _pick(_ALNUM, 40),
        "A" * 22 + _pick(_ALNUM, 79),
    ),
    ("yandex-api", "AQVN" + _url64(36), "AQVN" + _url64(34)),
    ("yandex-cloud-key", "YC" + _url64(30) + "1a" + _url64(6), "YC" + "ab" * 19),
    ("artifactory-reference", "cmVmd" + _pick(_ALNUM, 59), "cmVmd" + _pick(_ALNUM, 58)),
    ("lob", "test_" + _hex(35), "test_" + _hex(34) + "g"),
    ("lob-publishable", "live_pub_" + _hex(31), "live_pub_" + _hex(32)),
    ("mailchimp", _hex(32) + "-us21", _hex(32) + "-us2"),
    ("scalingo", "tk-us-" + _url64(48), "tk-us-" + _url64(47)),
    ("typeform", "tfp_" + _url64(30) + "." + _url64(28), "tfp_" + _url64(58)),
    (
        "yandex-iam",
        "t1." + _url64(20) + "=." + _url64(86) + "==",
        "t1." + _url64(20) + "=." + _url64(85),
    ),
]
