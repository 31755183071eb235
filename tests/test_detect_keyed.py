"""A str value that the key rules keep is scanned with its key: every path
(the walks, redact_json, JSON Lines, the command line) masks it as
Redactor.scan masks the value part of the text `key=value`."""

import io
import json
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

from zentrove import Redactor

SECRET = "zOhgTotcQVuYDOZxOg0n41Ea/t1RXTVR2UggxesE"  # an AWS secret access key's shape
PEM_BEGIN = "-----BEGIN PRIVATE KEY-----"
PEM_REST = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----"
REDACTOR = Redactor(omit=["password"], detect=True)
KEY_RULES = Redactor(omit=["password"])

# (key, value, detector that masks the value or None, the value as masked)
CASES = [
    ("SecretAccessKey", SECRET, "aws", "*" * 40),
    ("aws_secret_access_key", SECRET, "aws", "*" * 40),
    ("AWS_SECRET", f" {SECRET}", "aws", " " + "*" * 40),
    ("spring.datasource.password", "s3cr3t", "key_value", "******"),
    ("AccessKeyId", "AKIAIOSFODNN7EXAMPLE", "aws", "*" * 20),
    ("note", "password=hunter2 ok", "key_value", "password=******* ok"),
    # A key id as the key looks ahead for its secret, as in text.
    ("AKIAIOSFODNN7EXAMPLE", SECRET, "aws", "*" * 40),
    # A match that starts in the key masks the value from its start.
    (PEM_BEGIN, PEM_REST, "private_key", "*" * 33 + "-----END PRIVATE KEY-----"),
    # Near misses of an AWS secret: no secret-ish key, a value one byte too
    # long or of the wrong case, a key the text reads as "key".  But for
    # the key id's, each key names a secret by its words, so key_value
    # masks what has a credential's shape.
    ("AccessKeyId", SECRET, None, SECRET),
    ("SecretAccessKey", SECRET + "x", "key_value", "*" * 41),
    ("SecretAccessKey", SECRET.lower(), "key_value", "*" * 40),
    ("SecretAccessKey", f"{SECRET}=", "key_value", "*" * 41),
    ("aws key", SECRET, "key_value", "*" * 40),
    # Nothing: too short for a key only the vocabulary names, a key that
    # names no secret, a credential's shape under no secret word.
    ("SecretAccessKey", "hunter2", None, "hunter2"),
    ("password_hint", "x", None, "x"),
    ("token_type", "a1b2c3d4e5f6", None, "a1b2c3d4e5f6"),
    ("client_id", "a1b2c3d4e5f6", None, "a1b2c3d4e5f6"),
    # Under a word of the vocabulary, with every path alike.
    ("client_secret", "a1b2c3d4e5f6", "key_value", "*" * 12),
    ("X-Api-Key", "a1b2c3d4e5f6", "key_value", "*" * 12),
    ("apiKey", "a1b2 c3d4 e5f6", None, "a1b2 c3d4 e5f6"),
]


def as_text(key, value):
    """What scan makes of the value in the text `key=value`."""
    return REDACTOR.scan(f"{key}={value}")[len(key) + 1 :]


@pytest.mark.parametrize("key, value, detector, masked", CASES)
def test_a_value_is_judged_as_key_equals_value_in_text(key, value, detector, masked):
    assert as_text(key, value) == masked


@pytest.mark.parametrize("key, value, detector, masked", CASES)
def test_walks_judge_a_value_with_its_key(key, value, detector, masked):
    data = {"Credentials": {key: value, "items": [value]}}
    alone = REDACTOR.scan(value)
    expected = {"Credentials": {key: masked, "items": [alone]}}
    assert REDACTOR.redacted(data) == expected
    assert REDACTOR.redact(data) is data and data == expected
    data = {"Credentials": {key: value}}
    assert REDACTOR.report(data) == ([(("Credentials", key), detector)] if detector else [])


@pytest.mark.parametrize("key, value, detector, masked", CASES)
def test_json_text_judges_a_value_with_its_key(key, value, detector, masked):
    doc = json.dumps({"c": {key: value}, "l": [value]})
    expected = json.dumps({"c": {key: masked}, "l": [REDACTOR.scan(value)]})
    assert REDACTOR.redact_json(doc) == expected
    assert REDACTOR.redact_json(doc.encode()) == expected.encode()


def test_json_lines_and_the_command_line_judge_values_with_their_keys():
    lines = b"".join(json.dumps({k: v}).encode() + b"\n" for k, v, _, _ in CASES)
    expected = b"".join(json.dumps({k: m}).encode() + b"\n" for k, _, _, m in CASES)
    out = io.BytesIO()
    REDACTOR.redact_json_lines(io.BytesIO(lines), out)
    assert out.getvalue() == expected
    result = subprocess.run(
        [sys.executable, "-m", "zentrove", "--omit", "password", "--detect", "--lines"],
        input=lines,
        capture_output=True,
        timeout=120,
    )
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", expected)


@pytest.mark.parametrize(
    "data, expected",
    [
        # Only a str key joins its value; the key rules' own masks come first.
        ({1: SECRET, "password": SECRET}, {1: SECRET, "password": "*" * 40}),
        # A key with escapes in JSON is judged by its decoded text.
        (
            '{"Secret\\u0041ccessKey": "' + SECRET + '"}',
            '{"Secret\\u0041ccessKey": "' + "*" * 40 + '"}',
        ),
        # Beside the key's mask, the value's own detectors.
        (
            {"AWS_SECRET": f"{SECRET} postgres://u:pw@h"},
            {"AWS_SECRET": "*" * 40 + " postgres://u:**@h"},
        ),
    ],
)
def test_keys_that_join_and_keys_that_do_not(data, expected):
    if isinstance(data, str):
        assert REDACTOR.redact_json(data) == expected
    else:
        assert REDACTOR.redacted(data) == expected


@pytest.mark.parametrize(
    "redactor, masked",
    [
        (REDACTOR, "******"),
        # For an allow-list the whole key decides: its last name adds nothing.
        (Redactor(trust=["spring.datasource.password"], detect=True), "s3cr3t"),
    ],
)
def test_a_dotted_path_is_judged_by_its_last_name_for_a_deny_list(redactor, masked):
    key = "spring.datasource.password"
    assert redactor.scan(f"{key}=s3cr3t") == f"{key}={masked}"
    assert redactor.redacted({key: "s3cr3t"}) == {key: masked}
    assert redactor.redact_json(json.dumps({key: "s3cr3t"})) == json.dumps({key: masked})


PIECES = st.sampled_from(
    [
        "secret",
        "Secret",
        "aws",
        "password",
        "key",
        ".",
        "-",
        "_",
        " ",
        "=",
        ":",
        ">",
        "'",
        '"',
        "\\",
        "[",
        "<",
        "@",
        "://",
        "x",
        "é",
        SECRET,
        SECRET[:20],
        "AKIAIOSFODNN7EXAMPLE",
        "Bearer ",
    ]
)


@given(st.lists(PIECES, max_size=6).map("".join), st.lists(PIECES, max_size=8).map("".join))
def test_every_path_agrees_with_the_text(key, value):
    if KEY_RULES.redacted({key: "x"}) != {key: "x"}:
        return  # the key rules mask what sits under this key
    masked = as_text(key, value)
    assert REDACTOR.redacted({key: value}) == {key: masked}
    assert json.loads(REDACTOR.redact_json(json.dumps({key: value}))) == {key: masked}
