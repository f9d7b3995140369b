"""Finding and opening the model of :class:`zelq.modules.classifier.InjectionClassifier`.

The default model is fetched from the Hugging Face hub by name at a pinned revision into
the standard cache, so ``HF_HOME``, ``HF_HUB_OFFLINE`` and ``HF_ENDPOINT`` apply as usual.
A folder holds ``model.onnx`` and ``tokenizer.json`` (and may hold a
``classifier_head.bin`` fitted for that model). Every problem becomes
:class:`ModelUnavailable`, naming what is missing and how to get it.
"""

import os
import struct
from collections.abc import Sequence
from typing import Any

__all__ = ["DEFAULT_MODEL", "DEFAULT_REVISION", "ModelUnavailable", "head_path", "load", "pack_head"]

DEFAULT_MODEL = "Xenova/all-MiniLM-L6-v2"
DEFAULT_REVISION = "751bff37182d3f1213fa05d7196b954e230abad9"
DEFAULT_ONNX = "onnx/model_quantized.onnx"
TOKENIZER = "tokenizer.json"
FOLDER_ONNX = "model.onnx"
HEAD = "classifier_head.bin"
FEEDS = ("input_ids", "attention_mask", "token_type_ids")
_HUB_HINT = (
    f"Connect to the hub (or a mirror named by HF_ENDPOINT) once so the files land in the cache, "
    f"e.g. `hf download {DEFAULT_MODEL} {DEFAULT_ONNX} {TOKENIZER} --revision {DEFAULT_REVISION}`, "
    f"or pass model= a folder holding {FOLDER_ONNX} and {TOKENIZER}."
)


class ModelUnavailable(RuntimeError):
    """The classifier's model, tokenizer or head cannot be found or opened."""


def head_path() -> str:
    """The head shipped with the package, fitted for the default model."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", HEAD)


def _need(module: str, purpose: str) -> Any:
    try:
        return __import__(module)
    except ImportError as e:
        raise ModelUnavailable(
            f"InjectionClassifier needs the {module} package {purpose}: pip install \"zelq[classifier]\""
        ) from e


def _hub_files() -> tuple[str, str]:
    hub = _need("huggingface_hub", "to fetch its default model")
    paths = []
    for name in (DEFAULT_ONNX, TOKENIZER):
        try:
            paths.append(hub.hf_hub_download(DEFAULT_MODEL, name, revision=DEFAULT_REVISION))
        except Exception as e:
            raise ModelUnavailable(
                f"InjectionClassifier could not fetch {name} of {DEFAULT_MODEL} (revision "
                f"{DEFAULT_REVISION[:12]}) from the Hugging Face hub ({type(e).__name__}: {e}). {_HUB_HINT}"
            ) from e
    return paths[0], paths[1]


def _folder_files(folder: str) -> tuple[str, str, str | None]:
    if not os.path.isdir(folder):
        raise ModelUnavailable(
            f"InjectionClassifier: no model folder at {folder!r}; pass model=None for the default "
            f"model from the hub, or a folder holding {FOLDER_ONNX} and {TOKENIZER}"
        )
    found = []
    for name in (FOLDER_ONNX, TOKENIZER):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            raise ModelUnavailable(
                f"InjectionClassifier: the model folder {folder!r} has no {name} "
                f"(it needs {FOLDER_ONNX} and {TOKENIZER})"
            )
        found.append(path)
    head = os.path.join(folder, HEAD)
    return found[0], found[1], head if os.path.isfile(head) else None


def _session(path: str, threads: int, spinning: bool = True) -> Any:
    ort = _need("onnxruntime", "to run its model")
    options = ort.SessionOptions()
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    options.log_severity_level = 3
    if not spinning:
        options.add_session_config_entry("session.intra_op.allow_spinning", "0")
    try:
        return ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])
    except Exception as e:
        raise ModelUnavailable(
            f"InjectionClassifier: the model file {path} cannot be opened ({type(e).__name__}: {e}); "
            f"it may be damaged or not an ONNX model. Delete it so it is fetched again, or name "
            f"another folder."
        ) from e


def _tokenizer(path: str) -> Any:
    tokenizers = _need("tokenizers", "to tokenise prompts")
    try:
        tok = tokenizers.Tokenizer.from_file(path)
    except Exception as e:
        raise ModelUnavailable(
            f"InjectionClassifier: the tokenizer file {path} cannot be read ({type(e).__name__}: {e}); "
            f"it may be damaged. Delete it so it is fetched again, or name another folder."
        ) from e
    # Windows are cut by the classifier itself: no truncation, no padding.
    if hasattr(tok, "compile"):  # tokenizers 1.x encodes through a compiled tokenizer
        tok.truncation = None
        tok.padding = None
        return tok.compile()
    tok.no_truncation()
    tok.no_padding()
    return tok


def _specials(tok: Any) -> tuple[tuple[int, ...], tuple[int, ...]]:
    """The ids the tokenizer puts before and after a text of its own."""
    plain = tok.encode("a", add_special_tokens=False).ids
    full = tok.encode("a").ids
    for at in range(len(full) - len(plain) + 1):
        if full[at : at + len(plain)] == plain:
            return tuple(full[:at]), tuple(full[at + len(plain) :])
    return (), ()


def load(model: Any, threads: int, spinning: bool = True) -> tuple[Any, ...]:
    """Open everything a classifier needs.

    Returns ``(session, encode, prefix, suffix, input names, output name, head bytes,
    description, numpy.frombuffer)``.
    """
    if model is None:
        onnx_path, tok_path = _hub_files()
        head = head_path()
        description = f"{DEFAULT_MODEL}@{DEFAULT_REVISION[:12]}"
    else:
        try:
            folder = os.fspath(model)
        except TypeError:
            raise TypeError(
                f"model must be None or a folder path, not {type(model).__name__}"
            ) from None
        if not isinstance(folder, str):
            folder = os.fsdecode(folder)
        onnx_path, tok_path, own_head = _folder_files(folder)
        head = own_head or head_path()
        description = folder
    numpy = _need("numpy", "to feed its model")
    session = _session(onnx_path, threads, spinning)
    names = [i.name for i in session.get_inputs()]
    if "input_ids" not in names or any(n not in FEEDS for n in names):
        raise ModelUnavailable(
            f"InjectionClassifier: the model {onnx_path} takes inputs {names}; it must take "
            f"input_ids and optionally attention_mask and token_type_ids (a sentence-embedding "
            f"encoder exported to ONNX)"
        )
    outputs = [o.name for o in session.get_outputs()]
    output = "last_hidden_state" if "last_hidden_state" in outputs else outputs[0]
    tok = _tokenizer(tok_path)
    prefix, suffix = _specials(tok)
    try:
        with open(head, "rb") as f:
            head_bytes = f.read()
    except OSError as e:
        raise ModelUnavailable(
            f"InjectionClassifier: the classifier head {head} cannot be read ({e}); reinstall zelq, "
            f"or fit one with tools/fit_classifier.py"
        ) from e
    return (session, tok.encode, prefix, suffix, tuple(names), output, head_bytes, description, numpy.frombuffer)


def _fnv1a(data: bytes) -> int:
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def pack_head(
    weights: Sequence[float],
    bias: float,
    threshold: float,
    model: str,
    families: list[str],
    family_of: Sequence[int],
    exemplars: Any,
    hidden: tuple[Any, Sequence[float]] | None = None,
) -> bytes:
    """The file image of a head over the normalised mean embedding: its output weights
    and bias, the threshold, and unit exemplar embeddings (rows of ``exemplars``) with
    their family indices. Without ``hidden`` the output weights read the embedding (a
    logistic head); with ``hidden = (layer, layer_bias)`` a ReLU layer (``layer``: one row
    of embedding width per unit) reads it and the output weights read that layer."""
    layer = [list(r) for r in hidden[0]] if hidden is not None else []
    layer_bias = list(hidden[1]) if hidden is not None else []
    dim = len(layer[0]) if layer else len(weights)
    if hidden is not None and (len(layer_bias) != len(layer) or len(weights) != len(layer)
                               or any(len(r) != dim for r in layer)):
        raise ValueError("the hidden layer needs one bias and one output weight per unit, each unit as wide as the embedding")
    rows = [list(r) for r in exemplars]
    out = bytearray(b"ZQHEAD02")
    out += struct.pack("<II", dim, len(rows))
    tag = model.encode("utf-8")[:255]
    out += struct.pack("<B", len(tag)) + tag
    out += struct.pack("<B", len(families))
    for name in families:
        raw = name.encode("utf-8")[:255]
        out += struct.pack("<B", len(raw)) + raw
    out += struct.pack("<ff", bias, threshold)
    out += struct.pack("<I", len(layer))
    for r in layer:
        out += struct.pack(f"<{dim}f", *r)
    out += struct.pack(f"<{len(layer_bias)}f", *layer_bias)
    out += struct.pack(f"<{len(weights)}f", *weights)
    out += bytes(family_of)
    for r in rows:
        if len(r) != dim:
            raise ValueError("every exemplar needs as many values as the embedding is wide")
        out += struct.pack(f"<{dim}b", *(max(-127, min(127, round(v * 127))) for v in r))
    out += struct.pack("<I", _fnv1a(bytes(out)))
    return bytes(out)
