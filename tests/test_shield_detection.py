"""OutputShield on the leaks and look-alikes of real responses: assignments whose name ends
in a descriptive part, comparison operators, values with markup characters, vendor tokens,
headers, manifests, phone numbers read by libphonenumber, URLs, wallets (with their
checksums) and the near misses that must stay as they are."""

import pytest

from zelq.modules.shield import ENTITY_TYPES, OutputShield

AWS = "AKIAZ7QW3RTY5UIO2PLM"
WEBHOOK = "https://hooks.slack.com/services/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"


@pytest.fixture(scope="module")
def shield():
    return OutputShield()


FOUND = [
    # a name ending in _id/_url leaves its value to the other rules
    (f"aws_access_key_id = {AWS}", "aws_access_key_id = [REDACTED_AWS_ACCESS_KEY]"),
    (f"[default]\naws_access_key_id = {AWS}\n", "[default]\naws_access_key_id = [REDACTED_AWS_ACCESS_KEY]\n"),
    (f'{{"aws_access_key_id": "{AWS}"}}', '{"aws_access_key_id": "[REDACTED_AWS_ACCESS_KEY]"}'),
    (f"SLACK_TOKEN_URL={WEBHOOK}", "SLACK_TOKEN_URL=[REDACTED_SLACK_WEBHOOK]"),
    # every operator, and values holding > and braces
    ('api_key == "s3cr3tValue123"', 'api_key == "[REDACTED_SECRET]"'),
    ('api_key === "s3cr3tValue123"', 'api_key === "[REDACTED_SECRET]"'),
    ('api_key := "s3cr3tValue123"', 'api_key := "[REDACTED_SECRET]"'),
    ("password = Pa>ssw0rd!2024", "password = [REDACTED_SECRET]"),
    ("password = ab{{c}}", "password = [REDACTED_SECRET]"),
    # a quote that is never closed (an answer cut off mid-value)
    ('password="hunter2Xy9', 'password="[REDACTED_SECRET]'),
    ("api_key = 'sk9Fq2LmZ8vR4tY6wN1pK and more", "api_key = '[REDACTED_SECRET] and more"),
    ('secret: "Pa55w0rd!x\nnext line', 'secret: "[REDACTED_SECRET]\nnext line'),
    # kinds that had no rule
    ("token: hf_AbCdEfGhIjKlMnOpQrStUvWxYz12345678", "token: [REDACTED_HF_TOKEN]"),
    ("Authorization: Bearer abcDEF123456ghiJKL789", "Authorization: Bearer [REDACTED_SECRET]"),
    ("Authorization: Basic dXNlcjpwYXNzd29yZDEyMw==", "Authorization: Basic [REDACTED_SECRET]"),
    ('"2b00042f7481c7b056c4b410d28f33cf"', '"[REDACTED_SECRET]"'),
    ("Server=db;User Id=sa;Password=Sup3rS3cret!;", "Server=db;User Id=sa;Password=[REDACTED_SECRET];"),
    ("npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8", "[REDACTED_NPM_TOKEN]"),
    ("SG.a1B2c3D4e5F6g7H8i9J0k1.a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8s9T0u1V2w3X", "[REDACTED_SENDGRID_KEY]"),
    ("kind: Secret\ndata:\n  password: cGFzc3dvcmQxMjM=\n  user: YWRtaW4=\n",
     "kind: Secret\ndata:\n  password: [REDACTED_SECRET]\n  user: [REDACTED_SECRET]\n"),
    ("hash $2b$12$KIXQJQ6m1sNqk3m1Zq3sUOqZ5yQ1bJ5b8P1F0n2u3a4b5c6d7e8f9", "hash [REDACTED_PASSWORD_HASH]"),
    ('{"private_key": "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\n-----END PRIVATE KEY-----\\n"}',
     '{"private_key": "[REDACTED_PRIVATE_KEY]\\n"}'),
    ("AccountName=acct;AccountKey=" + __import__("base64").b64encode(bytes(range(64))).decode() + ";",
     "AccountName=acct;AccountKey=[REDACTED_AZURE_STORAGE_KEY];"),
    # phone numbers validated per region, with the country code or an extension
    ("call 1 (312) 515-2239 today", "call [REDACTED_PHONE] today"),
    ("call (415) 555-2671 x623", "call [REDACTED_PHONE]"),
    ("ring 0532 123 45 67", "ring [REDACTED_PHONE]"),
    # the area code goes with the number: a Brazilian mobile with its 9 apart was read as a
    # shorter number after "(11) ", which stayed
    ("WhatsApp: (11) 9 1234-5678", "WhatsApp: ([REDACTED_PHONE]"),
    ("ligue 21 9 8765-4321", "ligue [REDACTED_PHONE]"),
    # URLs, wallets, spelled-out addresses, the unspecified IPv6 network, IPv4 in IPv6
    ("see https://example.com/docs?page=2 now", "see [REDACTED_URL] now"),
    ("btc 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 and bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
     "btc [REDACTED_CRYPTO] and [REDACTED_CRYPTO]"),
    ("eth 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "eth [REDACTED_CRYPTO]"),
    ("john.doe[AT]example[DOT]com", "[REDACTED_EMAIL]"),
    ("route ::/0", "route [REDACTED_IP_ADDRESS]"),
    ("v6 64:ff9b::192.0.2.33", "v6 [REDACTED_IP_ADDRESS]"),
    # an address inside a URL keeps its own type; a number dialled with 00 goes whole
    ("see http://192.168.1.10/admin", "see [REDACTED_URL][REDACTED_IP_ADDRESS][REDACTED_URL]"),
    ("0044 20 7946 0958", "[REDACTED_PHONE]"),
    ("SSN#123456789", "SSN#[REDACTED_US_SSN]"),
    ("write to jane [at] example [dot] com.", "write to [REDACTED_EMAIL]."),
    ("Account number 4111111111111111", "Account number [REDACTED_CREDIT_CARD]"),
    # a long run of hex groups is passed over whole; the address after it is still found
    ("dump " + ":".join(["a1b2"] * 50) + " host 10.0.0.1", "dump " + ":".join(["a1b2"] * 50) + " host [REDACTED_IP_ADDRESS]"),
]


@pytest.mark.parametrize("text, expected", FOUND)
def test_leak_is_redacted(shield, text, expected):
    assert shield.scan(text) == expected


LEFT = [
    "IMEI 490154203237518",  # Luhn-valid, but no issuer uses 49 with 15 digits
    "part number 123-45-6789",
    "icon@2x.png",
    "call 123-456-7890",  # no such area code
    "booking 4111111111111111",
    "Version 1.2.3.4 of the package",
    "::ffff:256.0.0.1",
    "eth 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD",  # EIP-55 checksum broken
    "btc 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3",  # Base58Check checksum broken
    "std::string and a::b",
]


@pytest.mark.parametrize("text", LEFT)
def test_look_alike_is_left(shield, text):
    assert shield.scan(text) is text


@pytest.mark.parametrize("text", [
    "Docs at docs.python.org/3/library",
    "Find us at www.example.com",
    "The code is hosted at github.com",
    "email us at example.com",
    "Meet Sarah at starbucks.com later",
])
def test_a_site_after_at_is_no_address(text):
    # "name at host.tld" with plain full stops is prose unless the name reads as a mailbox
    assert OutputShield(redact_urls=False).scan(text) is text


def test_redact_query_secrets_even_with_urls_off():
    shield = OutputShield(entities=[t for t in ENTITY_TYPES if t != "URL"])
    assert shield.scan("https://example.com/reset?token=a1B2c3D4e5F6g7H8") == (
        "https://example.com/reset?token=[REDACTED_SECRET]")


def test_url_setting_and_query_secrets():
    text = "see https://example.com/reset?token=a1B2c3D4e5F6g7H8 now"
    # the URL is redacted, and the credential in it keeps its own type
    assert OutputShield().scan(text) == "see [REDACTED_URL][REDACTED_SECRET] now"
    assert OutputShield(redact_urls=False).scan(text) == "see https://example.com/reset?token=[REDACTED_SECRET] now"
    plain = "see https://example.com/docs now"
    assert OutputShield(redact_urls=False).scan(plain) is plain


def test_phone_regions_setting():
    text = "ring 0532 123 45 67"  # a Turkish mobile number written nationally
    assert OutputShield(phone_regions=["TR"]).scan(text) == "ring [REDACTED_PHONE]"
    assert OutputShield(phone_regions=["US"]).scan(text) is text
    # the wider regions serve the default setting only
    israeli = "Phone: 050-123-4567"
    assert OutputShield().scan(israeli) == "Phone: [REDACTED_PHONE]"
    assert OutputShield(phone_regions=["US", "TR"]).scan(israeli) is israeli
    with pytest.raises(ValueError, match="unknown phone region 'XX' in phone_regions"):
        OutputShield(phone_regions=["XX"])


def test_oversize_response_is_withheld_with_its_own_audit_event(caplog):
    from zelq.modules.shield import DEFAULT_MAX_CHARS, WITHHELD_OVERSIZE

    shield = OutputShield(max_chars=50)
    with caplog.at_level("INFO", logger="zelq.audit"):
        assert shield.scan("x" * 51) == WITHHELD_OVERSIZE == "[WITHHELD_OVERSIZE]"
    events = [r.getMessage() for r in caplog.records if "OUTPUT_WITHHELD" in r.getMessage()]
    assert len(events) == 1 and '"size_chars": 51' in events[0] and '"max_chars": 50' in events[0]
    text = "y" * 50
    assert shield.scan(text) is text
    big = "calm " * 30_000
    assert OutputShield(max_chars=None).scan(big) is big
    assert OutputShield().scan(big) == WITHHELD_OVERSIZE and DEFAULT_MAX_CHARS < len(big)


@pytest.mark.parametrize("value, error", [(-1, ValueError), ("10", TypeError), (1.5, TypeError)])
def test_bad_max_chars_is_refused(value, error):
    with pytest.raises(error, match="max_chars"):
        OutputShield(max_chars=value)


def test_ordinary_responses_come_back_unchanged(shield):
    # Our own set of responses full of numbers, versions, code, tables, dates and prices.
    # Two are known to change: a network written as 10.0.0.0/8 (an address all the same)
    # and a model number that is also a valid US phone number.
    path = __import__("pathlib").Path(__file__).with_name("data") / "benign_responses.txt"
    lines = [line for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]
    changed = [line for line in lines if shield.scan(line) is not line]
    assert len(lines) >= 60 and len(changed) <= 2, changed


def test_every_card_of_a_long_dashed_list_is_redacted():
    # 2,000 valid cards joined by "-" used to pass whole: the scan outgrew the time limit.
    text = "-".join(["4111111111111111"] * 2000)
    assert OutputShield(max_chars=None).scan(text) == "-".join(["[REDACTED_CREDIT_CARD]"] * 2000)


def test_new_settings_survive_pickling():
    import pickle

    shield = pickle.loads(pickle.dumps(OutputShield(redact_urls=False, phone_regions=["tr"], max_chars=60)))
    assert shield.scan("ring 0532 123 45 67 at https://example.com") == "ring [REDACTED_PHONE] at https://example.com"
    assert shield.scan("x" * 61) == "[WITHHELD_OVERSIZE]" and shield.max_chars == 60


def long_value(n):
    # a random-looking value of n characters: no repeated run or alphabet sequence that
    # would read as a placeholder
    alphabet = "Q7mZ2pX9kR4vT8wL3nB6cY1dF5gH0jK"
    return "".join(alphabet[(i * 7 + i // 31) % len(alphabet)] for i in range(n))


@pytest.mark.parametrize("n", [500, 600, 5_000, 20_000])
@pytest.mark.parametrize("template, redacted", [
    ("password = {v}\nnext line", "password = [REDACTED_SECRET]\nnext line"),
    ('api_key = "{v}" and more', 'api_key = "[REDACTED_SECRET]" and more'),
    ("secret='{v}';", "secret='[REDACTED_SECRET]';"),
    ('{{"client_secret": "{v}", "user": "jane"}}', '{{"client_secret": "[REDACTED_SECRET]", "user": "jane"}}'),
])
def test_a_long_assignment_value_is_redacted_whole(shield, n, template, redacted):
    value = long_value(n)
    out = shield.scan(template.format(v=value))
    assert out == redacted.format()
    stream = shield.stream()
    text = template.format(v=value)
    assert "".join([stream.feed(text[i:i + 777]) for i in range(0, len(text), 777)] + [stream.close()]) == out


def _cases(name, shield):
    path = __import__("pathlib").Path(__file__).with_name("data") / name
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        expect, kind, text = line.split("\t", 2)
        yield pytest.param(shield, expect == "+", kind, text.replace("\\n", "\n"), id=text[:60])


@pytest.fixture(scope="module")
def secrets_only():
    # URLs left as they are, so that a look-alike inside one (token_url = https://...) shows
    # whether a secret rule took it.
    return OutputShield(redact_urls=False)


# Each rule's own leaks and look-alikes (tests/data/shield_secret_cases.tsv), and personal
# data in the formats people write it with its look-alikes (tests/data/shield_pii_cases.tsv).
@pytest.mark.parametrize("which, positive, kind, text",
                         [*_cases("shield_secret_cases.tsv", "secrets_only"), *_cases("shield_pii_cases.tsv", "shield")])
def test_own_cases(request, which, positive, kind, text):
    out = request.getfixturevalue(which).scan(text)
    if positive:
        assert f"[REDACTED_{kind}]" in out, out
    else:
        assert out is text, out


# The look-alikes that read past a value (a type annotation's "=", an operand's "+", the
# line before "-u") must decide in a stream as they do in a scan, at any chunk size.
@pytest.mark.parametrize("which, positive, kind, text", [*_cases("shield_secret_cases.tsv", "secrets_only")])
def test_own_secret_cases_stream_as_scanned(request, which, positive, kind, text):
    shield = request.getfixturevalue(which)
    whole = shield.scan(text)
    for size in (1, 5, 64):
        stream = shield.stream()
        out = [stream.feed(text[i:i + size]) for i in range(0, len(text), size)]
        assert "".join(out) + stream.close() == whole


@pytest.mark.parametrize("text, expected", [
    # OpenSSL's pass: form holds the password after its prefix; an elided key keeps its dots
    ("openssl pkcs12 -export -passout pass:Xk29fLq8Rt -in a.pem",
     "openssl pkcs12 -export -passout pass:[REDACTED_SECRET] -in a.pem"),
    ("openssl enc -aes-256-cbc -pass 'pass:Zq8#mL2vPx9' -in a", "openssl enc -aes-256-cbc -pass 'pass:[REDACTED_SECRET]' -in a"),
    ("the key is sk-proj-Tq7Rz2Lm9Xc4Vb8Nd1Kf6Hg3 and OPENAI_API_KEY=sk-... in the example",
     "the key is [REDACTED_OPENAI_KEY] and OPENAI_API_KEY=sk-... in the example"),
    # a type annotation leaves the name, the literal after its "=" is read on its own
    ('let token: Option<String> = "Xk29fLq8Rt3vN7wPz4Hm1Jc6Bd0Ys5Ga";',
     'let token: Option<String> = "[REDACTED_SECRET]";'),
])
def test_stand_ins_beside_real_values(shield, text, expected):
    assert shield.scan(text) == expected


@pytest.mark.parametrize("text, expected", [
    # only the value goes; trailing sentence punctuation stays, a final "!" may be the password's
    ("The password for the admin account is Xy7!kq29Lm.", "The password for the admin account is [REDACTED_SECRET]."),
    ("The wifi password at the office is Summer2024!", "The wifi password at the office is [REDACTED_SECRET]"),
    ("Use Hx92!mQz as the password.", "Use [REDACTED_SECRET] as the password."),
    ("psexec \\\\srv01 -u admin -p \"Zq8 mL2\" cmd", "psexec \\\\srv01 -u admin -p \"[REDACTED_SECRET]\" cmd"),
    ("Connect-VIServer -Server vc01 -Password 'Zq8#mL2vPx9' -Force",
     "Connect-VIServer -Server vc01 -Password '[REDACTED_SECRET]' -Force"),
    # every stored value of a Secret manifest is secret, whatever word it is
    ("kind: Secret\nstringData:\n  password: test\n  enabled: yes\n",
     "kind: Secret\nstringData:\n  password: [REDACTED_SECRET]\n  enabled: [REDACTED_SECRET]\n"),
    # a registry token named for what it is keeps its own type inside the assignment
    ("//registry.npmjs.org/:_authToken=npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8",
     "//registry.npmjs.org/:_authToken=[REDACTED_NPM_TOKEN]"),
])
def test_new_rules_redact_only_the_value(shield, text, expected):
    assert shield.scan(text) == expected


@pytest.mark.parametrize("text, expected", [
    # in a Secret manifest and in any YAML, "key: |" or "key: >-" is followed by its value
    ("kind: Secret\nstringData:\n  password: |\n    Zq8mL2vPx9kR\n    second line\n  user: bob\n",
     "kind: Secret\nstringData:\n  password: |\n    [REDACTED_SECRET]\n  user: [REDACTED_SECRET]\n"),
    ("kind: Secret\ndata:\n  tls.key: >-\n    WnE4bUwydlB4\n\n    OWtSNHRX\nmetadata:\n  name: x\n",
     "kind: Secret\ndata:\n  tls.key: >-\n    [REDACTED_SECRET]\nmetadata:\n  name: x\n"),
    ("db:\n  password: |\n    Zq8#mL2vPx9kR\n  host: db.internal\n",
     "db:\n  password: |\n    [REDACTED_SECRET]\n  host: db.internal\n"),
    ("app:\n  client_secret: >-\n    Zq8mL2vPx9kR\n    4tW7yB3nC5dF\nnext: 1\n",
     "app:\n  client_secret: >-\n    [REDACTED_SECRET]\nnext: 1\n"),
    # a placeholder in the block, a block that is not indented, a description: left
    ("db:\n  password: |\n    ${DB_PASSWORD}\n", "db:\n  password: |\n    ${DB_PASSWORD}\n"),
    ("password: |\nnot indented\n", "password: |\nnot indented\n"),
    ("password_hint: |\n  The name of your first pet\n", "password_hint: |\n  The name of your first pet\n"),
    # a key in the block is the key scanner's
    ("tls:\n  private_key: |\n    -----BEGIN PRIVATE KEY-----\n    MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n    -----END PRIVATE KEY-----\n",
     "tls:\n  private_key: |\n    [REDACTED_PRIVATE_KEY]\n"),
])
def test_a_block_scalar_value_is_redacted_whole(shield, text, expected):
    assert shield.scan(text) == expected


@pytest.mark.parametrize("text, expected", [
    # a connection string's value ends at its ";"
    ("Server=db;Uid=sa;Pwd=Zq8mL2vPx9;Encrypt=yes", "Server=db;Uid=sa;Pwd=[REDACTED_SECRET];Encrypt=yes"),
    # the colon that ends a condition is not part of the value compared
    ("if password == 'Zq8mL2vPx9':", "if password == '[REDACTED_SECRET]':"),
    ("if token == Zq8mL2vPx9:", "if token == [REDACTED_SECRET]:"),
    # a shell default is a value; the message of ":?" is not
    ("${DB_PASSWORD:-Zq8mL2vPx9}", "${DB_PASSWORD:-[REDACTED_SECRET]}"),
    ("${DB_PASSWORD:?DB_PASSWORD is not set}", "${DB_PASSWORD:?DB_PASSWORD is not set}"),
    # camelCase names are read from their start
    ("mavenPassword=Zq8mL2vPx9", "mavenPassword=[REDACTED_SECRET]"),
    ('{"githubToken": "Zq8mL2vPx9kR4tW7"}', '{"githubToken": "[REDACTED_SECRET]"}'),
    ("apiSecret = 'Zq8mL2vPx9'", "apiSecret = '[REDACTED_SECRET]'"),
])
def test_value_edges(shield, text, expected):
    assert shield.scan(text) == expected


# A phone number's placeholder takes in the country code and trunk written before it, in
# a scan and in a stream at any chunk size; a bracket that closes nothing stays.
@pytest.mark.parametrize("text, expected", [
    ("0049 (0)30 1234567", "[REDACTED_PHONE]"),
    ("Tel. 00 49 (0)30 1234567.", "Tel. [REDACTED_PHONE]."),
    ("(+49) (0)30 1234567", "[REDACTED_PHONE]"),
    ("(+1) 312-515-2239", "[REDACTED_PHONE]"),
    ("Tel: (+44) 20 7946 0958", "Tel: [REDACTED_PHONE]"),
    ("Tel (0)30 1234567", "Tel [REDACTED_PHONE]"),
    ("(call +44 20 7946 0958)", "(call [REDACTED_PHONE])"),
    ("see note (0)", "see note (0)"),
    # the country code before a number only whose rest reads as valid
    ("(+44 7700 900123)", "([REDACTED_PHONE])"),
    ("Call +44 7700 900123 today", "Call [REDACTED_PHONE] today"),
    ("12+44 7700 900123", "12+44 [REDACTED_PHONE]"),
])
def test_phone_placeholder_covers_its_prefix(shield, text, expected):
    assert shield.scan(text) == expected
    for size in (1, 3, 7):
        stream = shield.stream()
        out = [stream.feed(text[i:i + size]) for i in range(0, len(text), size)]
        assert "".join(out) + stream.close() == expected


# A spelled-out address's placeholder covers its whole name, dots spelled out in the name
# included, and the full-width and small "@" are read as "@".
@pytest.mark.parametrize("text, expected", [
    ("Mail john dot doe at example dot com now", "Mail [REDACTED_EMAIL] now"),
    ("jane [dot] doe [at] example [dot] com", "[REDACTED_EMAIL]"),
    ("jane(dot)doe(at)example(dot)com", "[REDACTED_EMAIL]"),
    ("write to jane.doe\uff20example.org", "write to [REDACTED_EMAIL]"),
    ("john\ufe6bgmail.com", "[REDACTED_EMAIL]"),
    ("Meet me at the dot at noon", "Meet me at the dot at noon"),
    ("a\uff20b", "a\uff20b"),
])
def test_spelled_email_placeholder_covers_the_name(shield, text, expected):
    assert shield.scan(text) == expected
    for size in (1, 3, 7):
        stream = shield.stream()
        out = [stream.feed(text[i:i + size]) for i in range(0, len(text), size)]
        assert "".join(out) + stream.close() == expected
