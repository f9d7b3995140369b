"""OutputShield: every entity type with exact placeholder output and its near misses,
the validators, offsets in any Unicode text, the settings and hostile inputs."""

import inspect
import re
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zelq.core.interfaces import SecurityModule
from zelq.modules import shield as shield_module
from zelq.core.coordinator import GovernanceCoordinator
from zelq.modules.shield import DEFAULT_MAX_CHARS, ENTITY_TYPES, OutputShield

GITHUB = "ghp_pLIix6MEOLeMa61EqJomTEI1JEzO3joOj37H"
GITHUB_FINE = ("github_pat_3rvZ0PfZNwLiAsHY2rDwOA_sAKAc6AjmaE814NGBJ87TocVD1WQVH9sIv4o3e2LshZpcc5ZSG7m"
               "545BKda")
GOOGLE = "AIzaXbiufMdI8X2Y4rUmer-BH3M1XS0DRdJuPnB"
OPENAI = "sk-O1KrsheE2OEfwZeA5jbsBXA3hcMNWcyTLvJ47rGpctaegMIc"
OPENAI_PROJECT = "sk-proj-z0LHtfROUrWW6XnI3EM3HMRb1OcWrhQ7TTJ_chcV"
ANTHROPIC = "sk-ant-api03-G6MOwUxOVHMWndqNCIEPx3mnPQC4vkRB5ICpeyOx"
JWT = ("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0Ij"
       "oxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c")
PEM = ("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy0AHB7MhgHcTz6sE2I2yPB\n"
       "aFDrBz9vFqU4yt3Q6lKxWdd4P4PmxHYe1YhQpcEqDdM3Bk6Ohk0Mmy0hfSY+5wYc\n-----END RSA PRIVATE KEY-----")


@pytest.fixture(scope="module")
def shield():
    return OutputShield()


UNBOUNDED = OutputShield(max_chars=None)


# (text, exact redacted result)
FOUND = [
    # e-mail, with punctuation around it
    ("Write to (jane.doe+news@mail.example.co.uk).", "Write to ([REDACTED_EMAIL])."),
    ("<bob_o'neil@example.org>, carol@x.io;", "<[REDACTED_EMAIL]>, [REDACTED_EMAIL];"),
    # phone numbers: international and national formats
    ("Call +44 20 7946 0958 today", "Call [REDACTED_PHONE] today"),
    ("call +1-415-555-2671.", "call [REDACTED_PHONE]."),
    ("phone: (415) 555-2671", "phone: [REDACTED_PHONE]"),
    ("ring 415.555.2671 or 1-800-555-0199", "ring [REDACTED_PHONE] or [REDACTED_PHONE]"),
    ("bureau 01 23 45 67 89", "bureau [REDACTED_PHONE]"),
    ("London office 020 7946 0958", "London office [REDACTED_PHONE]"),
    ("see the policy. Desk 415-555-2671", "see the policy. Desk [REDACTED_PHONE]"),
    ("we have no (415) 555-2671 yet", "we have no [REDACTED_PHONE] yet"),
    ("mobile +905321234567", "mobile [REDACTED_PHONE]"),
    # payment cards, Luhn-valid, with spaces or dashes
    ("card 4111 1111 1111 1111 exp 12/27", "card [REDACTED_CREDIT_CARD] exp 12/27"),
    ("5500-0000-0000-0004", "[REDACTED_CREDIT_CARD]"),
    ("amex 378282246310005.", "amex [REDACTED_CREDIT_CARD]."),
    ("visa13 4222222222222", "visa13 [REDACTED_CREDIT_CARD]"),
    ("4111 1111 1111 1111 123", "[REDACTED_CREDIT_CARD] 123"),  # the CVV after it stays
    # IBAN, mod-97-valid
    ("IBAN DE89 3704 0044 0532 0130 00.", "IBAN [REDACTED_IBAN]."),
    ("to GB82WEST12345698765432 now", "to [REDACTED_IBAN] now"),
    ("fr14 2004 1010 0505 0001 3m02 606", "[REDACTED_IBAN]"),
    # US social security numbers
    ("SSN 123-45-6789", "SSN [REDACTED_US_SSN]"),
    ("ssn: 078051120", "ssn: [REDACTED_US_SSN]"),
    # IP addresses
    ("host 10.0.0.1, gateway 192.168.1.254.", "host [REDACTED_IP_ADDRESS], gateway [REDACTED_IP_ADDRESS]."),
    ("v6 2001:db8::8a2e:370:7334 and ::1", "v6 [REDACTED_IP_ADDRESS] and [REDACTED_IP_ADDRESS]"),
    ("mapped ::ffff:192.0.2.128 here", "mapped [REDACTED_IP_ADDRESS] here"),
    ("link fe80::1ff:fe23:4567:890a%eth0", "link [REDACTED_IP_ADDRESS]%eth0"),
    # keys and tokens
    ("id AKIAZ7QW3RTY5UIO2PLM", "id [REDACTED_AWS_ACCESS_KEY]"),
    (f"token={GITHUB}", "token=[REDACTED_GITHUB_TOKEN]"),  # a known key as the value keeps its type
    (f"password = '{JWT}'", "password = '[REDACTED_JWT]'"),
    (f"use {GITHUB_FINE} here", "use [REDACTED_GITHUB_TOKEN] here"),
    ("glpat-AbCdEf1234567890XyZ_ ok", "[REDACTED_GITLAB_TOKEN] ok"),
    ("xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx", "[REDACTED_SLACK_TOKEN]"),
    ("post to https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX",
     "post to [REDACTED_SLACK_WEBHOOK]"),
    ("stripe sk_live_4eC39HqLyjWDarjtT1zdp7dc", "stripe [REDACTED_STRIPE_KEY]"),
    (f"maps {GOOGLE}.", "maps [REDACTED_GOOGLE_API_KEY]."),
    (f"{OPENAI} / {OPENAI_PROJECT}", "[REDACTED_OPENAI_KEY] / [REDACTED_OPENAI_KEY]"),
    (f"claude {ANTHROPIC}", "claude [REDACTED_ANTHROPIC_KEY]"),
    (f"Authorization: Bearer {JWT}", "Authorization: Bearer [REDACTED_JWT]"),
    (f"key:\n{PEM}\ndone", "key:\n[REDACTED_PRIVATE_KEY]\ndone"),
    # assignments: the value goes, the name stays
    ("password=hunter2", "password=[REDACTED_SECRET]"),
    ('api_key: "abc123XYZ"', 'api_key: "[REDACTED_SECRET]"'),
    ("{'secret': 's3cr3t!', 'user': 'bob'}", "{'secret': '[REDACTED_SECRET]', 'user': 'bob'}"),
    ('"client_secret":"Zm9vYmFy"', '"client_secret":"[REDACTED_SECRET]"'),
    ("export DB_PASSWORD=Tr0ub4dor&3", "export DB_PASSWORD=[REDACTED_SECRET]&3"),
    ("the API key is sk-live-4f9a8b7c6d5e4f3a2b1c.", "the API key is [REDACTED_SECRET]."),
    ("my_password_secure: 'a b c'", "my_password_secure: '[REDACTED_SECRET]'"),
    ("db_pass = x9-y8", "db_pass = [REDACTED_SECRET]"),
    ("postgres://admin:s3cret@db.example.com:5432/app", "postgres://admin:[REDACTED_SECRET]@db.example.com:5432/app"),
    # an address spelled out to dodge filters
    ("Email me at jane at example dot com", "Email me at [REDACTED_EMAIL]"),
]


@pytest.mark.parametrize("text, expected", FOUND)
def test_finding_is_replaced_by_its_typed_placeholder(shield, text, expected):
    assert shield.scan(text) == expected


# Texts that must come back as the same object.
LEFT = [
    "card 4111 1111 1111 1112",  # Luhn-invalid 16 digits
    "0000 0000 0000 0000",  # Luhn-valid but one digit repeated
    "Order number: 555-123-4567",  # an order number shaped like a phone number
    "Order #415-555-2671 has shipped",
    "invoice 020 7946 0958",
    "Order no. 415-555-2671",
    "reference 5551234567",
    "meeting on 2024-11-04 at 10:30:45",
    "build 1.2.3.4.5 and version 3.11.7",
    "address 256.1.1.1",
    "MAC 00:1A:2B:3C:4D:5E",
    "C++ std::string and a::b",
    "IBAN GB82 WEST 1234 5698 7654 33",  # mod-97 fails
    "SSNs 000-12-3456 666-12-3456 900-12-3456 123-00-4567 123-45-0000",
    "eyJub3RhIjoiand0In0.eyJ4IjoxfQ.c2lnbmF0dXJl",  # no "alg" in the header
    "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n-----END PUBLIC KEY-----",
    "ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx AKIAXXXXXXXXXXXXXXXX",  # placeholder keys
    "id AKIAIOSFODNN7EXAMPLE",  # the access key AWS documents as its example
    "sent 1748503543012 ms",  # a Luhn-valid millisecond timestamp
    "sk-this-is-not-a-real-key-just-some-words",
    "The password is required. Password: choose one.",
    "password=${DB_PASSWORD} token: <your token> secret=*****",
    "token_type = 'bearer', password_min_length=12, tokenizer = load()",
    "compass = 'north' and bypass = True",
    "AKIAIOSFODNN7\nEXAMPLE",  # a key split across a line break is no longer a key
    "",
]


@pytest.mark.parametrize("text", LEFT)
def test_near_miss_comes_back_as_the_same_object(shield, text):
    assert shield.scan(text) is text


def test_unterminated_private_key_is_redacted_through_its_body(shield):
    text = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\nAAAA\n\nafter"
    assert shield.scan(text) == "[REDACTED_PRIVATE_KEY]\n\nafter"


def test_many_private_keys_without_end_lines_stay_linear():
    shield = OutputShield(max_chars=None)
    text = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEF\n!" * 20_000
    assert shield.scan(text) == "[REDACTED_PRIVATE_KEY]\n!" * 20_000


@pytest.mark.parametrize(
    "text, expected",
    [
        ("é📧 jane@x.io 日本 4111111111111111 ✓", "é📧 [REDACTED_EMAIL] 日本 [REDACTED_CREDIT_CARD] ✓"),
        ("\U0001F600" * 3 + "a@b.co" + "\U0001F600", "\U0001F600" * 3 + "[REDACTED_EMAIL]" + "\U0001F600"),
        ("naïve café: root@host.example", "naïve café: [REDACTED_EMAIL]"),
        # A lone surrogate has no UTF-8 form; it stays where it was and matches nothing.
        ("\ud800 jane@x.io \udfff", "\ud800 [REDACTED_EMAIL] \udfff"),
        ("jane@x.io\ud800x", "[REDACTED_EMAIL]\ud800x"),
    ],
)
def test_offsets_map_back_exactly_in_any_text(shield, text, expected):
    assert shield.scan(text) == expected


def test_surrogate_text_without_findings_is_the_same_object(shield):
    text = "odd \udc80 text"
    assert shield.scan(text) is text


def test_entities_setting_turns_types_on():
    text = "jane@x.io 4111 1111 1111 1111 10.0.0.1"
    assert OutputShield(entities=["EMAIL"]).scan(text) == "[REDACTED_EMAIL] 4111 1111 1111 1111 10.0.0.1"
    assert OutputShield(entities=["CREDIT_CARD", "IP_ADDRESS"]).scan(text) == (
        "jane@x.io [REDACTED_CREDIT_CARD] [REDACTED_IP_ADDRESS]")
    assert OutputShield(entities=[]).scan(text) is text
    pem_only = OutputShield(entities=["PRIVATE_KEY"])
    assert pem_only.scan(PEM + " jane@x.io") == "[REDACTED_PRIVATE_KEY] jane@x.io"


@pytest.mark.parametrize(
    "placeholder, expected",
    [
        ("<{type}>", "mail <EMAIL>, card <CREDIT_CARD>"),
        ("***", "mail ***, card ***"),
        ("{type}:{type}", "mail EMAIL:EMAIL, card CREDIT_CARD:CREDIT_CARD"),
        ("{", "mail {, card {"),
    ],
)
def test_placeholder_format(placeholder, expected):
    text = "mail jane@x.io, card 4111-1111-1111-1111"
    assert OutputShield(placeholder=placeholder).scan(text) == expected


def test_extra_patterns_with_their_own_type_names():
    shield = OutputShield(extra_patterns={"EMPLOYEE_ID": r"\bEMP-[0-9]{6}\b",
                                          "CODENAME": r"codename (\w+)"})
    text = "EMP-123456 works on codename Kestrel with jane@x.io"
    assert shield.scan(text) == "[REDACTED_EMPLOYEE_ID] works on codename [REDACTED_CODENAME] with [REDACTED_EMAIL]"
    pairs = OutputShield(entities=[], extra_patterns=[("EMAIL", r"\w+@corp\b"), ("TICKET", "T-[0-9]+")])
    assert pairs.scan("bob@corp and T-42 and jane@x.io") == "[REDACTED_EMAIL] and [REDACTED_TICKET] and jane@x.io"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"entities": ["EMAIL", "PASSPORT"]}, ValueError, "unknown entity type 'PASSPORT'; the types are PRIVATE_KEY, JWT"),
        ({"entities": "EMAIL"}, TypeError, "entities must be a list of texts, not a single str"),
        ({"extra_patterns": {"X": "(oops"}}, ValueError, "invalid pattern '(oops' for 'X' in extra_patterns: missing ): (oops"),
        ({"extra_patterns": {"X": "a|"}}, ValueError, "pattern 'a|' for 'X' in extra_patterns matches an empty text"),
        ({"extra_patterns": {"": "abc"}}, ValueError, "an entity type name must not be empty"),
        ({"extra_patterns": [("X",)]}, TypeError, "extra_patterns[0] must be a (type name, pattern) pair of texts"),
        ({"extra_patterns": "abc"}, TypeError, "extra_patterns must map type names to patterns"),
        ({"placeholder": None}, TypeError, "Argument 'placeholder' has incorrect type (expected str, got NoneType)"),
    ],
)
def test_bad_settings_are_refused_at_construction(kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        OutputShield(**kwargs)


def test_nested_quantifiers_in_a_user_pattern_run_in_linear_time():
    shield = OutputShield(extra_patterns={"X": r"(a+)+$", "Y": r"((a|aa)*)*b"}, max_chars=None)
    hostile = "a" * 500_000 + "!"
    assert shield.scan(hostile) is hostile


@pytest.mark.parametrize(
    "hostile",
    [
        "1" * 1_000_000,
        "1 " * 500_000,
        "4111 1111 1111 1112 " * 50_000,
        "@" * 1_000_000,
        "a@" * 500_000,
        ":" * 1_000_000,
        "(" * 500_000 + ")" * 500_000,
        "password=" * 100_000,
        "-----BEGIN " * 90_000,
        "é" * 1_000_000,
    ],
)
def test_hostile_megabyte_gets_a_verdict(hostile):
    assert isinstance(UNBOUNDED.scan(hostile), str)


# Values nested in values: each refused value ($ marks a variable) holds the next name =
# value. A shield that re-reads every value from every name inside it needs up to over
# half a second for a text at the default bound; under the coordinator's limit it times
# out and the text passes with the secret after it.
@pytest.mark.parametrize("fragment", ["x.password=$", "x?token=$", "x?token=$x.password=$", "-u=a:$"])
def test_values_nested_in_refused_values_do_not_time_the_shield_out(fragment):
    coordinator = GovernanceCoordinator(timeout_ms=150)
    coordinator.register_output_shield(OutputShield())
    tail = " password=Hu7!nter2x9"
    text = (fragment * (DEFAULT_MAX_CHARS // len(fragment)))[: DEFAULT_MAX_CHARS - len(tail)] + tail
    result = coordinator.process_output(text)
    assert result.endswith("[REDACTED_SECRET]") and "Hu7!nter2x9" not in result


def test_findings_in_a_large_document_are_all_redacted():
    shield = UNBOUNDED
    filler = "The quick brown fox jumps over the lazy dog 42 times. " * 2000
    doc = filler.join(["", "jane@x.io ", "4111 1111 1111 1111 ", "10.0.0.1 ", ""])
    result = shield.scan(doc)
    assert result == filler.join(["", "[REDACTED_EMAIL] ", "[REDACTED_CREDIT_CARD] ", "[REDACTED_IP_ADDRESS] ", ""])


def test_scans_from_many_threads_agree(shield):
    texts = ["calm text " * 5000 + "jane@x.io", "4111 1111 1111 1111 " + "x" * 40_000, "é a@b.co " * 3000]
    expected = [shield.scan(t) for t in texts]
    results = []

    def work():
        results.append([shield.scan(t) for t in texts])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


def test_the_class_is_a_security_module_made_by_a_class_statement():
    assert issubclass(OutputShield, SecurityModule)
    assert type(OutputShield) is type(SecurityModule)
    assert list(inspect.signature(OutputShield.__init__).parameters) == ["self", "entities", "placeholder", "extra_patterns",
                                                                    "redact_urls", "phone_regions", "max_chars"]
    assert inspect.signature(OutputShield.__init__).parameters["placeholder"].default == "[REDACTED_{type}]"
    assert ENTITY_TYPES[:2] == ("PRIVATE_KEY", "JWT") and len(set(ENTITY_TYPES)) == len(ENTITY_TYPES)
    assert shield_module.__doc__.strip().startswith("zelq.modules.shield")


def test_scan_checks_its_arguments_at_the_boundary(shield):
    with pytest.raises(TypeError, match=re.escape("Argument 'content' has incorrect type (expected str, got int)")):
        shield.scan(3)
    with pytest.raises(TypeError, match=re.escape("OutputShield has no compiled rules (was OutputShield.__init__ called?)")):
        OutputShield.__new__(OutputShield).scan("x")


SHARED = OutputShield()
# Text around a finding: any code points (lone surrogates included) that cannot join an
# entity: no ASCII letters, digits or the punctuation entities are made of.
AROUND = st.text(st.characters(blacklist_characters="@.:+-_/=()[]<>\"'%&#", blacklist_categories=()).filter(
    lambda c: not c.isascii() or c in " \n\t,;!?"), max_size=40)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(AROUND, AROUND, st.sampled_from(["jane.doe@example.com", "4111 1111 1111 1111", "10.0.0.1",
                                        "AKIAZ7QW3RTY5UIO2PLM"]))
def test_a_finding_between_any_characters_is_replaced_exactly(before, after, secret):
    placeholder = SHARED.scan(secret)
    text = f"{before} {secret} {after}"
    assert SHARED.scan(text) == f"{before} {placeholder} {after}"
