"""The detectors on the JSON text path scan a kept string's decoded UTF-8
and write the masked string into the output themselves.  Its output must be
what the str entry gives: the string as written when the detectors mask
nothing in it, else the str that Redactor.redacted makes of the decoded
value, encoded as the JSON text path encodes a string ('"' and '\\'
escaped, control characters and lone surrogates as \\uXXXX, the rest as it
is)."""

import json
import threading

import pytest
from hypothesis import given
from hypothesis import strategies as st

from zentrove import Redactor
from zentrove._redact import JSONStream

SECRET = "zOhgTotcQVuYDOZxOg0n41Ea/t1RXTVR2UggxesE"  # an AWS secret access key's shape
STARS = Redactor(omit=["password"], detect=True)
MASKED = Redactor(omit=["password"], detect=True, mask='["\\\n\u00e9\ud800\x7f]')
ALLOW = Redactor(trust=["m", "l", "spring.datasource.password", "x" * 50], detect=True)
PII = Redactor(omit=["password"], detect=["key_value", "email", "phone", "url_credentials"])


def encoded(text):
    """A str as the JSON text path writes a string it rewrites."""
    return "".join(
        "\\" + c
        if c in '"\\'
        else f"\\u{ord(c):04x}"
        if ord(c) < 0x20 or 0xD800 <= ord(c) <= 0xDFFF
        else c
        for c in text
    )


def through_str_entry(redactor, key, body):
    """What the str entry makes of the JSON string body `body` (as written)
    under `key` (decoded; None for a list's item)."""
    value = json.loads(f'"{body}"')
    data = {"l": [value]} if key is None else {key: value}
    if not redactor.report(data):
        return body
    masked = redactor.redacted(data)
    return encoded(masked["l"][0] if key is None else masked[key])


def document(key, body, rewrite=lambda key, body: body):
    """A document holding `body` under the key spelled `key` and as a list's
    item, at the top and nested; `rewrite` gives what each is written as."""
    keyed = rewrite(json.loads(f'"{key}"'), body)
    item = rewrite(None, body)
    return f'{{"{key}": "{keyed}", "l": ["{item}"], "n": {{"l": ["{item}"], "{key}": "{keyed}"}}}}'


def expected(redactor, key, body):
    return document(key, body, lambda k, b: through_str_entry(redactor, k, b))


# (redactor, key as written, string body as written)
CASES = [
    # Escapes of every kind, where a mask makes the string be written anew.
    (STARS, "m", r"password=hunter2 \"q\" \\ \/ \b\f\n\r\t \u0041 \u001f"),
    (STARS, "m", r"\u0070assword=hunte\u0072\u0032 ok"),
    (STARS, "m", r"password=\"\\\"x\\\" y"),
    # ... and where nothing is masked, every escape stays as written.
    (STARS, "m", r"nothing \"here\" \\ \/ \b\f\n\r\t \u0041 \ud83d\udd11 \ud800"),
    # Surrogate pairs, lone surrogates, and the code points beside them.
    (STARS, "m", r"\ud83d\udd11 postgres://u:p\u00e4ss\ud83d\udd11@h/ \ud800x"),
    (STARS, "m", r"password=\ud800 token \udfff password=\ud83d\udd11\udc00 end"),
    (STARS, "m", "\ud7ff\ue000 password=\ud7ff\ue000\uffff \U0010ffff"),
    (STARS, "m", r"password=\udbff\udfff\udbff x"),
    # Non-ASCII secrets and text: one '*' per code point.
    (STARS, "m", "caf\u00e9 password=g\u00e9heim\u4e16\U0001f511 pass\u00e9=x"),
    (STARS, "m", "\x7f postgres://\u00e4pp:s\u00e9cr\u00e9t@db/\u4e16"),
    # A fixed mask is written as a JSON string body, once per span.
    (MASKED, "m", r"password=hunter2 \n password=x\u00e9; password=\ud800"),
    (MASKED, "m", "postgres://app:s3cr3t@db/x password=a password=b"),
    (MASKED, "SecretAccessKey", SECRET),
    # The value is judged with its key: a secret-ish key, a dotted path,
    # keys written with escapes.
    (STARS, "SecretAccessKey", SECRET),
    (STARS, r"Secret\u0041ccessKey", f" {SECRET} \\n"),
    (STARS, r"spring.datasource.pass\u0077ord", r"s3\u0063r3t"),
    (STARS, "caf\u00e9.password", "g\u00e9heim"),
    (STARS, r"\ud800.password", "x"),
    (STARS, "AKIAIOSFODNN7EXAMPLE", SECRET),
    (STARS, "note", r"AKIAIOSFODNN7EXAMPLE \u0020" + SECRET),
    # A key in the text longer than a verdict judged on the stack.
    (STARS, "m", "x" * 50 + ".password=hunter2 " + "k" * 70 + "=v"),
    # More spans than a scan keeps inline; a joined text longer than the
    # stack buffer.
    (STARS, "m", "password=a\\n " * 12),
    (STARS, "SecretAccessKey", f"{SECRET} " + "x " * 300),
    (MASKED, "aws_secret", f"{SECRET} " + "\u00e9 " * 300),
    # An allow-list, where a dotted path adds nothing; personal data.
    (ALLOW, "spring.datasource.password", "x"),
    (ALLOW, "x" * 50, "token=abc password=d\u00e9f"),
    (PII, "m", "mail b\u00f6b@example.com or +1 415 555 0132, \u00e9 pass\\u0077ord=x"),
    (STARS, "m", ""),
]


@pytest.mark.parametrize("redactor, key, body", CASES)
def test_json_text_masks_as_the_str_entry(redactor, key, body):
    doc = document(key, body)
    want = expected(redactor, key, body)
    assert redactor.redact_json(doc) == want
    if not any(0xD800 <= ord(c) <= 0xDFFF for c in doc):  # no raw lone surrogate
        assert redactor.redact_json(doc.encode()) == want.encode()
        # Strings split across chunks at every byte.
        data = doc.encode()
        for i in range(len(data) + 1):
            stream = JSONStream(redactor)
            assert stream.feed(data[:i]) + stream.feed(data[i:]) + stream.close() == want.encode()


def test_the_table_is_not_vacuous():
    kept = [
        body
        for redactor, key, body in CASES
        if expected(redactor, key, body) == document(key, body)
    ]
    assert kept == [CASES[3][2], "x", ""]


def test_raw_lone_surrogates_in_a_str_document():
    body = "\ud800 password=\udfff\ud800x \ud83d"
    assert STARS.redact_json(document("m", body)) == expected(STARS, "m", body)
    assert STARS.redact_json(document("m", body)) == document("m", r"\ud800 password=*** \ud83d")


def large_document():
    """Every case in one document of more than 64 KiB: scanned with the GIL released."""
    docs = [document(key, body) for _, key, body in CASES if "\ud800" not in body]
    want = [expected(STARS, key, body) for _, key, body in CASES if "\ud800" not in body]
    n = 65536 // len("".join(docs)) + 1
    return f"[{', '.join(docs * n)}]".encode(), f"[{', '.join(want * n)}]".encode()


def test_a_large_document_is_scanned_without_the_gil_as_a_small_one():
    data, want = large_document()
    assert len(data) > 65536
    assert STARS.redact_json(data) == want


def test_threads_scan_large_documents_at_once():
    data, want = large_document()
    results = []

    def run():
        results.extend(STARS.redact_json(data) for _ in range(3))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [want] * 12


# Pieces of a body: text the detectors read, and how it may be written.
PIECES = st.sampled_from(
    [
        "password=",
        "token: ",
        "postgres://u:",
        "@h/",
        "Bearer ",
        SECRET,
        "AKIAIOSFODNN7EXAMPLE",
        "hunter2",
        " ",
        ".",
        '"',
        "\\",
        "\n",
        "\x01",
        "\x7f",
        "/",
        "\u00e9",
        "\u4e16",
        "\ud7ff",
        "\U0001f511",
        "\ud800",
        "\udfff",
    ]
)


def spelled(text, choices):
    """`text` as a JSON string body, each code point written raw or escaped by `choices`."""
    out = []
    for c, escape in zip(text, choices):
        o = ord(c)
        if 0xD800 <= o <= 0xDFFF or escape or c in '"\\' or o < 0x20:
            if o > 0xFFFF:
                o -= 0x10000
                out.append(f"\\u{0xD800 + (o >> 10):04x}\\u{0xDC00 + (o & 0x3FF):04X}")
            else:
                out.append({'"': '\\"', "\\": "\\\\", "\n": "\\n"}.get(c, f"\\u{o:04x}"))
        else:
            out.append(c)
    return "".join(out)


@given(
    st.lists(PIECES, max_size=10).map("".join),
    st.sampled_from(["m", "SecretAccessKey", "a.password", "x_secret"]),
    st.lists(st.booleans(), min_size=60, max_size=60),
    st.sampled_from([STARS, MASKED, ALLOW]),
)
def test_any_string_masks_as_the_str_entry(text, key, choices, redactor):
    body = spelled(text, choices * 4)
    assert redactor.redact_json(document(key, body).encode()) == (
        expected(redactor, key, body).encode()
    )
