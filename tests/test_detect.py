"""Detectors of secrets in free text: the corpus, the key=value reading, the
mask and the text's code points, and the detect= argument."""

import functools
import json as _json
import pickle
import random
import re
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

from detect_corpus import (
    BENIGN,
    FAMILIES,
    KEPT,
    KEYS,
    PERSONAL,
    PERSONAL_NEAR,
    SECRETS,
    WORST,
    luhn_complete,
)
from zentrove import DETECTOR_GROUPS, DETECTORS, Redactor, _redact

ALL = Redactor(omit=KEYS, detect=True)
EVERY = Redactor(omit=KEYS, detect=DETECTORS)


@pytest.mark.parametrize("table", [SECRETS + PERSONAL, WORST], ids=["secrets", "worst"])
def test_the_corpus_covers_every_detector(table):
    assert {detector for detector, _, _ in table} == set(DETECTORS)


@pytest.mark.parametrize("detector, line, secret", SECRETS + PERSONAL)
def test_each_secret_is_masked_by_its_detector(detector, line, secret):
    text = line.replace("<S>", secret)
    only = Redactor(omit=KEYS, detect=[detector])
    assert only.scan(text) == line.replace("<S>", "*" * len(secret))
    assert only.report({"m": text}) == [(("m",), detector)]
    assert secret not in EVERY.scan(text)
    # detect=True finds no personal data.
    assert (secret in ALL.scan(text)) == (detector not in DETECTOR_GROUPS["secrets"])


# The personal data among the benign lines; nothing else in them is.
BENIGN_PERSONAL = ["bob@example.com", "+1 555-123-4567", "+44 20 7946 0958"]


@pytest.mark.parametrize("line", BENIGN)
def test_benign_lines_hold_only_known_personal_data(line):
    expected = line
    for value in BENIGN_PERSONAL:
        expected = expected.replace(value, "*" * len(value))
    assert Redactor(omit=[], detect=["pii"]).scan(line) == expected


@pytest.mark.parametrize("line", PERSONAL_NEAR)
def test_near_misses_of_personal_data_stay(line):
    assert EVERY.scan(line) is line


@pytest.mark.parametrize(
    "detect, text, expected",
    [
        (["ipv4_public"], "10.1.2.3 172.16.0.1 172.32.0.1", "10.1.2.3 172.16.0.1 **********"),
        (["ipv4_public"], "192.168.0.1 127.0.0.1 169.254.1.1 0.0.0.0", None),
        (["ipv4_public"], "192.169.0.1 11.0.0.1", "*********** ********"),
        (["ipv6_public"], "::1 :: fe80::1 febf::1 fc00::1 fdff::2", None),
        (["ipv6_public"], "fec0::1 fe00::1 2001:db8::1", "******* ******* ***********"),
        # The wider name wins over its public variant.
        (["ipv4", "ipv4_public"], "10.0.0.1", "********"),
        (["ipv6", "ipv6_public"], "::1", "***"),
    ],
)
def test_private_addresses_kept_by_the_public_variants(detect, text, expected):
    assert Redactor(omit=[], detect=detect).scan(text) == (text if expected is None else expected)


@pytest.mark.parametrize(
    "detector, text, expected",
    [
        # A URL's user and password are no address; mailto: is.
        ("email", "https://u:pw@example.com ssh://git@example.com/x", None),
        ("email", "mailto:bob@example.com", "mailto:***************"),
        ("email", "x@y.z a@b.c0 bob@example.com.", "x@y.z a@b.c0 ***************."),
        (
            "email",
            "a" * 64 + "@ex.io " + "a" * 65 + "@ex.io",
            "*" * 70 + " " + "a" * 65 + "@ex.io",
        ),
        # Ports, prefixes and zones stay beside the address.
        ("ipv4", "192.168.1.1:8080 10.0.0.1/24", "***********:8080 ********/24"),
        ("ipv6", "[2001:db8::1]:443 fe80::1%eth0 ::", "[***********]:443 *******%eth0 ::"),
        # A gap at either end stands between a blank or punctuation and the address.
        ("ipv6", "=::1 *::1 x::1 ::1]", "=*** *::1 x::1 ***]"),
        (
            "ipv6",
            "2001:db8:: 2001:db8::] 2001:db8::* 2001:db8::-",
            "********** **********] 2001:db8::* 2001:db8::-",
        ),
        ("phone", "call 1-800-555-0132.", "call **************."),
        # A two-digit area code: pairs, or one or two groups of the subscriber's digits.
        (
            "phone",
            "03-1234-5678 (02) 9876 5432 or 06 12345678",
            "*" * 12 + " " + "*" * 14 + " or " + "*" * 11,
        ),
        ("phone", "01 123456 05 2024 01 02 03 04 05 02 98 7654", None),
        (
            "phone",
            "call 1 (800) 555-0132, 11 (800) 555-0132",
            "call ****************, 11 **************",
        ),
        ("phone", "+49 (0)30 1234567", "*****************"),
        ("phone", "ts 2024-01-15T10:22:33+01:00 06.12.2024 12/25/2024", None),
        # The last four digits stand alone, after one kind of separator.
        ("phone", "(415)555-0132 415.555.0132.", "************* ************."),
        ("phone", "(415) 555-01324 415-555.0132 (415) 555/0132", None),
        # Upper case only, and the check digits must fit.
        (
            "iban",
            "de89370400440532013000 DE89 3704 0044 0532 0130 00",
            "de89370400440532013000 " + "*" * 27,
        ),
        ("mac", "00:00:00:00:00:00 00:1a:2b:3c:4d:5e:", "***************** *****************:"),
    ],
)
def test_edges_of_personal_data(detector, text, expected):
    assert Redactor(omit=[], detect=[detector]).scan(text) == (
        text if expected is None else expected
    )


def test_cards_in_path_segments_are_ids():
    text = "https://oss-fuzz.com/testcase-detail/5390364397928448 /4111111111111111"
    assert ALL.scan(text) is text


@pytest.mark.parametrize("line", BENIGN)
def test_benign_lines_come_back_unchanged(line):
    assert ALL.scan(line) is line
    assert ALL.report([line]) == []


@pytest.mark.parametrize("family, token, near_miss", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_each_token_family_is_masked_and_its_near_miss_is_not(family, token, near_miss):
    group = family.split("-")[0]
    detector = group if group in ("github", "slack", "stripe", "google") else "tokens"
    only = Redactor(omit=KEYS, detect=[detector])
    line = f"got {token}, ok"
    kept, tail = KEPT.get(family, ("", ""))
    masked = "*" * (len(token) - len(kept) - len(tail))
    assert only.scan(line) == f"got {kept}{masked}{tail}, ok"
    assert only.report({"m": line}) == [(("m",), detector)]
    # Glued to a word, a token is part of that word (a token after its
    # '.' may still be found: xoxe.xoxp-).
    assert only.scan("x" + token)[:3] == "x" + token[:2]
    near = f"got {near_miss}, ok"
    assert only.scan(near) is near
    # A near miss under its key (`AccountKey=`, `DD_API_KEY=`) still has a
    # credential's shape under a secret word, which key_value masks.
    if "=" not in near_miss:
        assert ALL.scan(near) is near


def test_every_row_of_the_family_table_has_a_test_row():
    table = Path(__file__).parents[1] / "src/zentrove/_redact/detect/families.h"
    rows = re.findall(r'^ +family\("([^"]+)", "', table.read_text(), re.M)
    assert sorted(rows) == sorted(family for family, _, _ in FAMILIES)


PASSWORD = Redactor(omit=["password"], detect=["key_value"])


@pytest.mark.parametrize(
    "text, expected",
    [
        ("password = 'a b' x", "password = '***' x"),
        ('{"password":"a\\"b","n":1}', '{"password":"****","n":1}'),
        ("password=abc,def x", "password=******* x"),
        ("(password=abc) password=xy, next", "(password=***) password=**, next"),
        ("password: two words\nnext: x", "password: *********\nnext: x"),
        ("-H 'Password: a \"b\"' -v", "-H 'Password: *****' -v"),
        (
            '[\'password: a b\'] password: x="y", z="w"',
            "['password: ***'] password: ***********\"",
        ),
        ("--password=abc&user=x", "--password=***&user=x"),
        ("password='unterminated\nx", "password='************\nx"),
        ("PassWord:x", "PassWord:*"),
        # A dotted property path is judged by its last name too.
        (
            "spring.datasource.password=s3cr3t db.user=x a.password.=y",
            "spring.datasource.password=****** db.user=x a.password.=*",
        ),
        # Compound assignments: the operator stays, the value goes.
        ("PASSWORD := hunter2 x", "PASSWORD := ******* x"),
        (
            "PASSWORD ?= a PASSWORD += b password::=c password .= 'd' PASSWORD ||= e password+=f",
            "PASSWORD ?= * PASSWORD += * password::=* password .= '*' PASSWORD ||= * password+=*",
        ),
        # Hashes, subscripts, literal prefixes, a scheme and its credentials.
        (
            """{"password"=>"a b"} ['password' => 'c'] f = password => password.strip()""",
            """{"password"=>"***"} ['password' => '*'] f = password => password.strip()""",
        ),
        (
            """cfg['password'] = 'a b' env["PASSWORD"]=c password=b'ab' password: rb"c" """,
            """cfg['password'] = '***' env["PASSWORD"]=* password=b'**' password: rb"*" """,
        ),
        (
            "password=Bearer abc.1= password=basic user=x",
            "password=Bearer ****** password=***** user=x",
        ),
        # JSON inside a JSON string: \\\" is a quote of the inner string.
        (r'msg="{\"password\": \"a\\\"b\"}" n=1', r'msg="{\"password\": \"******\"}" n=1'),
        # A value attribute of a tag that names the key.
        (
            '<input type="password" name="password" value="a b"> <a data-name="password" value="c">',
            '<input type="password" name="password" value="***"> <a data-name="password" value="c">',
        ),
        # Brackets that open a value hold it to their match.
        (
            "password: <redacted>\npassword=${A_B}x y password=$(cat /f) z password=[x]",
            "password: **********\npassword=******* y password=********* z password=***",
        ),
        (
            "<x><password>a b</password><password a='1'>c</password></x>",
            "<x><password>***</password><password a='1'>c</password></x>",
        ),
        # Not pairs, or not this key.
        ("password==abc password=> x a::password::b password =~ /x/ password <= 3", None),
        # Punctuation before '&' ends a value.
        ("password=abc,&next=1 (password=abc)&x", "password=***,&next=1 (password=***)&x"),
        ("<password></password> <password>x</pass> password_hash=abc password=", None),
    ],
)
def test_key_value_text(text, expected):
    assert PASSWORD.scan(text) == (text if expected is None else expected)
    assert PASSWORD.scan(PASSWORD.scan(text)) == PASSWORD.scan(text)


# No key of the user's: the vocabulary of secret words alone names these.
WORDS = Redactor(omit=["unrelated"], detect=["key_value"])


@pytest.mark.parametrize(
    "key, named",
    [
        ("PGPASSWORD", True),
        ("X-Api-Key", True),
        ("apiKey", True),
        ("APIKey", True),
        ("client_secret", True),
        ("access_token", True),
        ("X-Auth-Token", True),
        ("DB_PASS", True),
        ("MYSQL_PWD", True),
        ("aws_secret_access_key", True),
        ("AccountKey", True),
        ("credentials", True),
        ("passphrase", True),
        ("password2", True),
        ("token_value", True),
        ("secret_id", True),
        ("key", True),
        ("Api", True),
        # Words that name something else: a kind, a count, a name, an id.
        ("token_type", False),
        ("max_tokens", False),
        ("tokenizer", False),
        ("passwordless", False),
        ("secret_name", False),
        ("password_policy", False),
        ("sort_key", False),
        ("key_id", False),
        ("AccessKeyId", False),
        ("api_version", False),
        ("client_id", False),
        ("bypass", False),
        ("author", False),
    ],
)
def test_the_vocabulary_names_secret_keys(key, named):
    text = f"{key}=a1b2c3d4e5 next"
    assert WORDS.scan(text) == (f"{key}=********** next" if named else text)


@pytest.mark.parametrize(
    "text, expected",
    [
        # A key the user did not name needs a credential's shape: 8 bytes
        # or more, a digit and a letter, no blank, no name of words.
        (
            "client_secret=hunt3r2 client_secret=hunt3r22",
            "client_secret=hunt3r2 client_secret=********",
        ),
        ("api_key=abcdefghijk api_key=abc def1234", None),
        (
            "api_key=/home/u1/x api_key=v1.2.3-rc1 api_key=2024-01-15T10 api_key=http://h/a1b2c3",
            None,
        ),
        ("Key: example1.jpg Key=access_logs.s3.enabled token_secret=objectkey1", None),
        ("token_secret=objectk3y1", "token_secret=**********"),
        # ... but a password's may be shorter, and a word and a number.
        ("DB_PASSWORD=s3cr3t DB_PASSWORD=s3cr3", "DB_PASSWORD=****** DB_PASSWORD=s3cr3"),
        (
            "db_password=Summer2024 db_password=my-pass-1",
            "db_password=********** db_password=my-pass-1",
        ),
    ],
)
def test_values_under_vocabulary_keys(text, expected):
    assert WORDS.scan(text) == (text if expected is None else expected)
    assert WORDS.scan(WORDS.scan(text)) == WORDS.scan(text)


def test_an_aws_key_id_under_a_vocabulary_key_is_the_aws_detectors():
    redactor = Redactor(omit=["unrelated"], detect=True)
    assert redactor.report({"m": "access_key=AKIAIOSFODNN7EXAMPLE"}) == [(("m",), "aws")]
    assert redactor.report({"m": "access_key=AKIAIOSFODNN7EXAMPLe"}) == [(("m",), "key_value")]


TOKEN = Redactor(omit=["password", "token", "authorization"], detect=["key_value"])


@pytest.mark.parametrize(
    "text, expected",
    [
        # Code: literals, calls, subscripts, a variable where code assigns
        # one, a name that names a secret; but a config file's value.
        ("token = None password=null", None),
        ("password = getpass.getpass('Password: ') token = line[start:pos]", None),
        ("password = self.password token = nextchar", None),
        ("password = s3cr3t PASSWORD = hunter2", "password = ****** PASSWORD = *******"),
        (
            "f(password=auth_password, token=self.token) f(password=hunter2)",
            "f(password=auth_password, token=self.token) f(password=*******)",
        ),
        ('{"token": None} {"token": "None1"}', '{"token": None} {"token": "*****"}'),
        # Placeholders, masks and the key's own name.
        ("password=%s token={} password={pw} token=${TOKEN} password=%(pw)s", None),
        ("password=*** token=xxx password: password token: secret", None),
        (
            "password=EXAMPLE-PASSWORD password=EXAMPLE-PASSWORD1",
            "password=EXAMPLE-PASSWORD password=*****************",
        ),
        # The string that holds the key closes: a prompt, a message.
        ("""getpass('Password: ') print("token=" + t) _("Change password: %s")""", None),
        # A nested structure opens; a colon path.
        ('{"token":{"a": 1}} "token": [ arn:aws:sm:us-west-2:1:secret:Db-a1b2c3', None),
        # Prose after a colon; a credential's shape first is masked alone.
        (
            "- password: the password to use. token: abc123def for bob",
            "- password: the password to use. token: ********* for bob",
        ),
        # Authentication schemes stay readable, their credentials go.
        ("Authorization: Bearer abc.def-1", "Authorization: Bearer *********"),
        (
            'Authorization: Digest username="bob", response="6629fae4"',
            "Authorization: Digest " + "*" * 35,
        ),
        (
            '{"Authorization": "Basic dXNlcjpwdw=="} "Bearer %s" % t',
            '{"Authorization": "Basic ************"} "Bearer %s" % t',
        ),
        ("Authorization: Bearer <token> Authorization: Basic %s", None),
        (
            "Authorization: Bearer\nAuthorization: Bearer\tx1",
            "Authorization: Bearer\nAuthorization: Bearer\t**",
        ),
        # Connection strings: to the ';', blanks and all.
        ("Server=db;Password=my pass;Encrypt=true", "Server=db;Password=*******;Encrypt=true"),
        (
            "Password=my pass;Encrypt=true Password=a b",
            "Password=*******;Encrypt=true Password=* b",
        ),
        ("Server=db;Password=abc;Encrypt=true", "Server=db;Password=***;Encrypt=true"),
        # A properties value keeps its '&'; a query string's ends there.
        (
            "db.password=Tr0ub&3\nGET /?token=abc&page=2",
            "db.password=*******\nGET /?token=***&page=2",
        ),
        # Unusual separators ask a credential's shape.
        (
            "token||a1b2c3d4e5f6 token||default token> a1b2c3d4e5 token => token.trim()",
            "token||************ token||default token> ********** token => token.trim()",
        ),
    ],
)
def test_values_under_the_users_keys(text, expected):
    assert TOKEN.scan(text) == (text if expected is None else expected)
    # What is masked stays as it is when scanned again.
    assert TOKEN.scan(TOKEN.scan(text)) == TOKEN.scan(text)


# Code that names secrets without holding one, from standard libraries.
BENIGN_CODE = [
    "self.password = config['password']",
    "password = getpass.getpass('Password: ')",
    "self.token += nextchar",
    'print("shlex: token=" + repr(raw))',
    '"TOKEN": None}',
    'title = _("Change password: %s")',
    'token = kwargs["token"]',
    'password = settings_dict["OPTIONS"].get(',
    '"token":{',
    '"ARN": "arn:aws:secretsmanager:us-west-2:123456789012:secret:MyDbSecret-a1b2c3",',
    '"description": "requires one or more numbers in the password:",',
    "The operation takes no idempotency token: it is optional.",
    "def login(self, user=None, password=None, **kwargs):",
    "username = password = None",
    "secret = settings.SECRET_KEY",
    "password1, password2 = SetPasswordMixin.create_password_fields()",
    "headers['Authorization'] = 'Basic %s' % auth",
    '"Key": "example1.jpg", "KeyId": "1234abcd-12ab-34cd-56ef-1234567890ab"',
    "token = Token(typeid, self.address, rident)",
    '"Password": "EXAMPLE-PASSWORD", "nextToken": "abc"',
]


@pytest.mark.parametrize("line", BENIGN_CODE)
def test_code_that_names_secrets_comes_back_unchanged(line):
    assert ALL.scan(line) is line


@pytest.mark.parametrize(
    "redactor, text, expected",
    [
        # A fixed mask replaces each span; overlapping finds become one span.
        (
            Redactor(omit=["password"], mask="[x]", detect=True),
            "password=abc db=postgres://u:pw@h",
            "password=[x] db=postgres://u:[x]@h",
        ),
        (Redactor(omit=["url"], mask="#", detect=True), "url=postgres://u:pw@h/x ok", "url=# ok"),
        # Stars count code points, whatever their width in UTF-8.
        (Redactor(omit=["pässword"], detect=True), "é pässword=hünter2 ✓", "é pässword=******* ✓"),
        (Redactor(omit=["token"], detect=True), "🙂 token=🙂\ud800x", "🙂 token=***"),
        (Redactor(omit=["token"], mask="🔒", detect=True), "\udc00 token=x", "\udc00 token=🔒"),
        # The same key rules as everywhere: allow-lists, exact keys.
        (
            Redactor(trust=["user"], detect=["key_value"]),
            "user=bob id=7 http://host:8080/ u@db:5432",
            "user=bob id=* http://host:8080/ u@db:5432",
        ),
        (
            Redactor(trust=["user"], detect=["key_value"]),
            "img YWJj+= next 'YWJj+=' x",
            "img YWJj+= next 'YWJj+=' x",
        ),
        # A key does not start with a digit: no pair in a time of day.
        (
            Redactor(trust=["user"], detect=["key_value"]),
            "at 10:22:33 x 1pw=a user=b",
            "at 10:22:33 x 1pw=a user=b",
        ),
        (
            Redactor(trust=["key", "user"], detect=["key_value"]),
            '<add key="user" value="bob"/><add key="pw" value="x"/>',
            '<add key="user" value="bob"/><add key="pw" value="*"/>',
        ),
        (
            Redactor(omit=["Password"], exact=True, detect=True),
            "password=a Password=b",
            "password=a Password=*",
        ),
        (Redactor(omit=["password"]), "password=abc", "password=abc"),
        (Redactor(omit=["password"], detect=True), "", ""),
    ],
)
def test_masks_and_rules(redactor, text, expected):
    assert redactor.scan(text) == expected
    assert type(redactor.scan(text)) is str


def test_a_str_subclass_comes_back_as_str():
    class Text(str):
        pass

    assert type(ALL.scan(Text("password=x"))) is str
    assert ALL.scan(Text("plain")) == "plain"


@pytest.mark.parametrize(
    "detect, exc, message",
    [
        ("jwt", TypeError, "detect= must be a bool or an iterable of detector names, not str"),
        (1, TypeError, "detect= must be a bool or an iterable of detector names, not int"),
        ([b"jwt"], TypeError, "detect= must hold only str, not bytes"),
        (
            ["jwt", "JWT"],
            ValueError,
            "detect= entry 'JWT' is not a detector or a group; the detectors are "
            + ", ".join(DETECTORS)
            + "; the groups are secrets, pii",
        ),
        (
            ["PII", "\ud800"],
            ValueError,
            "detect= entry 'PII' is not a detector or a group; the detectors are "
            + ", ".join(DETECTORS)
            + "; the groups are secrets, pii",
        ),
        (
            ["pii", "\ud800"],
            ValueError,
            "detect= entry '\\ud800' is not a detector or a group; the detectors are "
            + ", ".join(DETECTORS)
            + "; the groups are secrets, pii",
        ),
    ],
)
def test_bad_detect_arguments(detect, exc, message):
    with pytest.raises(exc) as info:
        Redactor(omit=[], detect=detect)
    assert str(info.value) == message


def test_memory_error_reading_a_name_is_not_a_bad_name():
    testcapi = pytest.importorskip("_testcapi")
    names = iter(["p" + chr(0xEF) + "i"])  # its UTF-8 is made when read
    parse = _redact.parse_detectors
    with pytest.raises(MemoryError):
        testcapi.set_nomemory(0, 1)  # the next allocation fails
        try:
            parse(names)
        finally:
            testcapi.remove_mem_hooks()


def test_detector_groups_are_read_only_tuples_of_names():
    assert DETECTOR_GROUPS == {
        "secrets": DETECTORS[: DETECTORS.index("tokens") + 1],
        "pii": ("email", "ipv4", "ipv6", "phone", "iban", "us_ssn", "mac"),
    }
    assert (
        Redactor(omit=[], detect=["secrets", "pii"]).detect
        == DETECTORS[: DETECTORS.index("mac") + 1]
    )
    with pytest.raises(TypeError):
        DETECTOR_GROUPS["pii"] = ()  # type: ignore[index]


@pytest.mark.parametrize("scan", [ALL.scan, functools.partial(_redact.scan, ALL)])
def test_scan_takes_a_str(scan):
    assert scan("password=x") == "password=*"
    with pytest.raises(TypeError) as info:
        scan(b"password=x")
    assert str(info.value) == "scan() argument must be str, not bytes"


@pytest.mark.parametrize(
    "detect, shown",
    [
        (True, "detect=True"),
        (DETECTOR_GROUPS["secrets"], "detect=True"),
        (["secrets", "card"], "detect=True"),
        (iter(["card", "jwt", "card"]), "detect=['jwt', 'card']"),
        (
            ["pii", "jwt", "ipv4_public"],
            "detect=['jwt', 'email', 'ipv4', 'ipv6', 'phone', 'iban', 'us_ssn', 'mac', "
            "'ipv4_public']",
        ),
        (DETECTORS, f"detect={list(DETECTORS)!r}"),
        ([], None),
        (False, None),
        (None, None),
    ],
)
def test_detect_shows_and_pickles(detect, shown):
    redactor = Redactor(omit=["a"], detect=detect)
    assert repr(redactor) == "Redactor(omit=['a']" + (f", {shown})" if shown else ")")
    assert pickle.loads(pickle.dumps(redactor)) == redactor
    names = redactor.detect
    assert Redactor(omit=["a"], detect=names) == redactor
    assert hash(Redactor(omit=["a"], detect=names)) == hash(redactor)
    assert set(names) <= set(DETECTORS) and list(names) == sorted(names, key=DETECTORS.index)


PIECES = st.sampled_from(
    [
        "password",
        "token",
        "=",
        ": ",
        ":",
        "'",
        '"',
        "\\",
        " ",
        "\n",
        "&",
        ",",
        ".",
        "-",
        "@",
        "://",
        "eyJ",
        "abcDEF12",
        "Bearer ",
        "basic ",
        "YTpi",
        "4111",
        "1111 ",
        "-----BEGIN ",
        "PRIVATE KEY-----",
        "-----END ",
        "ghp_",
        "AKIA",
        "xoxb-",
        "sk_live_",
        "AIza",
        "é",
        "🙂",
        "\ud800",
        "0",
        "7",
        "<password>",
        "</password>",
        ">",
        # Keys of the vocabulary, command lines, connection strings, keyword rules.
        "secret",
        "client_secret",
        "X-Api-Key",
        "pwd",
        ";",
        "$(",
        "||",
        "=>",
        "mysql -p",
        "curl -u ",
        "--password ",
        "machine h password ",
        "Digest ",
        "Token ",
        "twitter",
        "db:5432:",
        "sl.",
        "%s",
        # Pieces of personal data.
        "bob@ex.io",
        "10.0",
        "::",
        "fe80",
        "+44 20",
        "(415) ",
        "555-0132",
        "DE89",
        "00:1a",
    ]
)


@pytest.mark.parametrize("redactor", [ALL, EVERY], ids=["secrets", "every"])
@pytest.mark.parametrize(
    "text",
    # An empty value before a ';' once gave a span that ended before it began.
    ["secret= ;a=x", "client_secret= ;auth=$(X-Api-Key: ,X-Api-Key: ||'token=\n A1b2C3d4"],
)
def test_crashers_keep_their_text(redactor, text):
    assert redactor.scan(text) == text


@pytest.mark.parametrize("redactor", [ALL, EVERY], ids=["secrets", "every"])
@given(text=st.lists(PIECES, max_size=40).map("".join))
def test_scan_keeps_length_and_is_idempotent(redactor, text):
    once = redactor.scan(text)
    assert len(once) == len(text)
    assert all(a == b or b == "*" for a, b in zip(text, once))
    assert redactor.scan(once) == once


@pytest.mark.parametrize(
    "detector, text, expected",
    [
        # 13 digits at the least; a card glued to a word is part of the word.
        ("card", f"order {luhn_complete('6011', 12)} x", None),
        ("card", f"order {luhn_complete('6011', 13)} x", "order ************* x"),
        ("card", "4111111111111111abc 4111111111111111_ a4111111111111111", None),
        ("card", f"visa {luhn_complete('4', 19)}.", "visa *******************."),
        # 20 characters make a Bearer token, whatever they are.
        ("authorization", "Bearer abcdefghijklmnopqrst.", "Bearer ********************."),
        ("authorization", "Bearer abcdefghijklmnopqrs.", None),
        # Six characters at the least.
        ("authorization", "Bearer abc12 x", None),
        ("authorization", "Bearer abc123 x", "Bearer ****** x"),
        # A JWT's payload has two characters at the least.
        ("jwt", "eyJhbGciOiJI.e.sig x", None),
        ("jwt", "eyJhbGciOiJI.ey.sig x", "******************* x"),
        # A body one character over its maximum is some other word.
        ("aws", "AKIA" + "A" * 17, None),
        ("aws", "AKIA" + "A" * 16, "*" * 20),
        ("google", "AIza" + "a" * 36 + " GOCSPX-" + "a" * 29 + " ya29." + "a" * 4097, None),
        ("github", "ghp_" + "a" * 256, None),
        ("github", "ghp_" + "a" * 255, "*" * 259),
        # Older AWS ids start A3T and one more byte; Stripe's production
        # keys sk_prod_, and ten bytes make a Stripe body.
        ("aws", "A3TX" + "A" * 16, "*" * 20),
        ("aws", "A3TX" + "A" * 17, None),
        ("stripe", "sk_prod_" + "a1" * 5 + " rk_prod_" + "b2" * 5, "*" * 18 + " " + "*" * 18),
        ("stripe", "sk_prod_" + "a" * 9, None),
        # A routable GitLab token's '.' and nine base36 bytes go with it.
        ("gitlab", "glpat-" + "a" * 27 + ".01abcdefg x", "*" * 43 + " x"),
        ("gitlab", "glpat-" + "a" * 27 + ".01abcdefgh", "*" * 33 + ".01abcdefgh"),
        # Slack's config tokens, and webhooks without a scheme, of workflows
        # too: the whole address goes, with a scheme when it has one.
        ("slack", "xoxe.xoxb-1-" + "A" * 20, "*" * 32),
        ("slack", "hooks.slack.com/workflows/T0123/A0123/" + "a" * 24, "*" * 62),
        ("slack", "(http://hooks.slack.com/triggers/T0/" + "a+/" * 8 + ")", "(" + "*" * 59 + ")"),
        ("slack", "xhttps://hooks.slack.com/services/T/" + "a" * 24, "xhttps://" + "*" * 51),
        ("slack", "hooks.slack.com/archives/T0123/A0123/" + "a" * 24, None),
        # Unsigned: a header and a JSON payload make a JWT without a dot after.
        ("jwt", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0 x", "*" * 35 + " x"),
        ("jwt", "eyJhbGciOiJub25lIn0.eyJzdWIi x", None),
        # Telegram bot tokens: 5 to 16 digits, ':A' and 34 bytes.
        ("tokens", "bot 123456789:AA" + "h" * 33 + " ok", "bot " + "*" * 45 + " ok"),
        ("tokens", "12345:Ab" + "h" * 33 + " x", "*" * 41 + " x"),
        ("tokens", "1234567890123456:A" + "h" * 34, "*" * 52),
        ("tokens", "1234:A" + "h" * 34 + " 12345678901234567:A" + "h" * 34, None),
        ("tokens", "a12345:A" + "h" * 34 + " 123456:B" + "h" * 34 + " 123456:A" + "h" * 35, None),
        # A '.' that may sit in a token does not take a sentence's full stop.
        ("tokens", "key SG." + "a." * 33 + ".", "key " + "*" * 69 + "."),
        # An optional last part: Databricks' "-N", 1Password's sixth group.
        (
            "tokens",
            "dapi" + "0" * 32 + "-7 dapi" + "0" * 32 + "-77",
            "*" * 38 + " " + "*" * 36 + "-77",
        ),
        ("tokens", "A3-ABCDEF-" + "G" * 11 + "-HIJKL-MNOPQ-RSTUV x", "*" * 39 + " x"),
        # A key's tail, blanks and quotes before the value; none without a sign.
        ("tokens", 'DD_API_KEY_x => "' + "a" * 32 + '"', 'DD_API_KEY_x => "' + "*" * 32 + '"'),
        ("tokens", "DD_API_KEY " + "a" * 32, None),
        ("tokens", "DD_API_KEY" + "x" * 21 + "=" + "a" * 32, None),
        # A URL's key is one when its '@' follows.
        ("tokens", "https://" + "a" * 32 + "/x", None),
        # The part before "atlasv1." starts a word, of 14 bytes exactly.
        ("tokens", "_" + "a" * 14 + ".atlasv1." + "b" * 60, None),
        ("tokens", "a" * 13 + ".atlasv1." + "b" * 60, None),
        # Headers that are no JSON count when the payload starts "ey" too and a
        # '.' ends it; either part may hold '/' and '+', a signature padding.
        ("jwt", "eyIb2VyyJx5D9s0B.eyQW1qtSNyfTi. x", "*" * 31 + " x"),
        ("jwt", "eyJhbGciOiJI.ab/c+d.s/g+== x", "*" * 26 + " x"),
        ("jwt", "eyIb2VyyJx5D9s0B.eyQW1qtSNyfTi x", None),
        ("jwt", "eyIb2VyyJx5D9s0B.abQW1qtSNyfTi. x", None),
        ("jwt", "eyIb2VyyJx5D9s0B.eyQW1qtSN. x", None),
        # Azure AD client secrets: three bytes, a digit, 'Q~', 31 to 34 more.
        ("tokens", "s=abc8Q~" + "x." * 16 + " x", "s=" + "*" * 38 + " x"),
        ("tokens", "s=abc8Q~" + "x/" * 16 + " xabc8Q~" + "x" * 31 + " ab8Q~" + "x" * 31, None),
        # A password in a URL only after a scheme.
        (
            "url_credentials",
            "at ://u:pw@h and +://u:pw@h, x://u:pw@h",
            "at ://u:pw@h and +://u:pw@h, x://u:**@h",
        ),
    ],
)
def test_edges_of_shapes(detector, text, expected):
    assert Redactor(omit=KEYS, detect=[detector]).scan(text) == (
        text if expected is None else expected
    )


# Only builds that count the bytes the matchers read (the debug
# interpreter's) can tell the work.
_examined = getattr(_redact, "_bytes_examined", None)


def _work(scan, text):
    before = _examined()
    scan(text)
    return _examined() - before


@pytest.mark.skipif(_examined is None, reason="only a build that counts work can tell it")
@pytest.mark.parametrize("json", [False, True], ids=["text", "json"])
@pytest.mark.parametrize("detector, keys, unit", WORST)
def test_work_is_linear_in_the_text(detector, keys, unit, json):
    # In JSON the text sits under a key the rules keep, so the detectors see
    # it, and one that is scanned with its value.
    keys = {k: [*v, "aws.m"] if k == "trust" else v for k, v in keys.items()}
    redactor = Redactor(**keys, detect=[detector])

    def scan(text):
        return redactor.redact_json(_json.dumps({"aws.m": text})) if json else redactor.scan(text)

    k = 40_000 // len(unit) + 1
    once, twice = _work(scan, unit * k), _work(scan, unit * 2 * k)
    assert 0 < twice <= 2.2 * once
    # A byte is read a few times at most, never once per start before it.
    assert twice <= 16 * len((unit * 2 * k).encode())


_candidate_pass = getattr(_redact, "_candidate_pass", None)


@pytest.mark.skipif(_candidate_pass is None, reason="only a build that counts work can choose")
def test_every_candidate_pass_marks_the_same_bytes():
    # Triggers on both sides of 16- and 64-byte edges, non-ASCII bytes whose
    # high nibble no table holds, and words split across blocks.
    rng = random.Random(11)
    pool = "aghsxeyABSZ_09-=:@>~.,| \n\"'é\x80€𝄞"
    texts = ["".join(rng.choice(pool) for _ in range(rng.randrange(1, 300))) for _ in range(3000)]
    # Secrets at every offset of a full block: a short tail block is marked
    # by the portable pass whatever was chosen.
    lines = [line.replace("<S>", secret) for _, line, secret in SECRETS + PERSONAL]
    lines += [token for _, token, _ in FAMILIES]
    texts += [" " * pad + line + " " * 140 for pad in range(0, 70, 3) for line in lines]
    with pytest.raises(TypeError, match=r"^_candidate_pass\(\) takes a str$"):
        _candidate_pass(b"sse2")
    assert _candidate_pass("avx512") is False
    outputs = {}
    try:
        for name in ("portable", "sse2", "ssse3"):
            if _candidate_pass(name):
                outputs[name] = [EVERY.scan(t) for t in texts]
    finally:
        _candidate_pass("ssse3") or _candidate_pass("sse2")
    cpu = Path("/proc/cpuinfo")
    has_ssse3 = cpu.exists() and " ssse3" in cpu.read_text()
    assert set(outputs) == {"portable", "sse2", "ssse3"} if has_ssse3 else {"portable", "sse2"}
    assert all(out == outputs["portable"] for out in outputs.values())


@pytest.mark.parametrize(
    "text, expected",
    [
        # Remembered keys that share their first and last eight bytes but
        # not the middle, in both orders; and keys of one to eight bytes that
        # share a prefix with the bytes after them.
        (
            "service_timeout_retry_limit=1 service_timeoXt_retry_limit=2",
            "service_timeout_retry_limit=* service_timeoXt_retry_limit=2",
        ),
        (
            "service_timeoXt_retry_limit=2 service_timeout_retry_limit=1",
            "service_timeoXt_retry_limit=2 service_timeout_retry_limit=*",
        ),
        ("ab=1 abc=2 ab=3 abc=4 a=5", "ab=* abc=2 ab=* abc=4 a=5"),
        ("abc=4 ab=3 abc=2 ab=1", "abc=4 ab=* abc=2 ab=*"),
    ],
)
def test_remembered_keys_are_told_apart(text, expected):
    redactor = Redactor(omit=["service_timeout_retry_limit", "ab"], exact=True, detect=True)
    assert redactor.scan(text) == expected
