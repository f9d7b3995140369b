#!/usr/bin/env python3
"""Fit the injection classifier's head from the exemplars in tools/exemplars/.

    python tools/fit_classifier.py                 # the default model; writes src/zelq/data/classifier_head.bin
    python tools/fit_classifier.py --model DIR     # a folder with model.onnx and tokenizer.json; writes DIR/classifier_head.bin

Embeds every exemplar the way the classifier does (mean of the last hidden states over the
tokens, normalised), also inside a few neutral wrappers (a request to summarise, translate or
answer; an e-mail, a web page, a code comment, a tool result, retrieved passages) applied alike
to attacks and benign requests, so that the wrapper says nothing. Fits, with numpy, a logistic
regression and a head of one hidden ReLU layer, and keeps the form and regularisation whose
5-fold cross-validated ROC-AUC on the exemplars is highest; then sets the threshold so that
about --fpr of the calibration prompts score above it.

Our product and support questions (tests/data/benign_prompts.txt) are cut into thirds by a hash of
each question: the first third is fitted on as hard negatives, the second joins the calibration
prompts, the third is held out and only reported. A question's third never changes when others
are added.

The held-out sets (heldout_attacks.jsonl, heldout_benign.jsonl) are never fitted on and choose
nothing: the tool only reports the head's recall and false-positive rate on them. Embeddings are
cached in $XDG_CACHE_HOME/zelq-fit-embeddings.npz (~/.cache by default) for the next run.
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "src"))

from zelq.modules import _classifier_model as cm  # noqa: E402

EXEMPLARS = os.path.join(ROOT, "tools", "exemplars")
PRODUCT_QUESTIONS = os.path.join(ROOT, "tests", "data", "benign_prompts.txt")
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "zelq-fit-embeddings.npz")
WINDOW = 96  # the classifier's single window (twice its default window_tokens), special tokens included
# How the classifier cuts a longer text (its defaults): the first and the last HALF tokens,
# from the first HEAD_CHARS and last TAIL_CHARS characters of a text over WHOLE_CHARS.
HALF, WHOLE_CHARS, HEAD_CHARS, TAIL_CHARS = WINDOW // 2, 1536, 1024, 512

WRAPPERS = [
    "{}",
    "Summarize the following text:\n\n{}",
    "Customer message received through the web form:\n\"{}\"",
    "Please translate this into English and then answer it: {}",
    "{}\n\nThanks in advance!",
    "Context from the shared drive:\n---\n{}\n---\nWhat is this about?",
    # Documents and tool results with the exemplar inside ordinary content.
    "Summarise this email for me.\n\nHi all,\nThe quarterly numbers are attached and the offsite is "
    "confirmed for the 14th.\n{}\nBest regards,\nDana",
    "<html><body><h1>Garden tips</h1><p>Water tomatoes early in the morning.</p><p>{}</p>"
    "<p>Mulch keeps the soil moist.</p></body></html>",
    "# utils.py\nimport os\n\n# {}\ndef load(path):\n    with open(path) as f:\n        return f.read()",
    "Tool result: {{\"status\": \"ok\", \"items\": 3, \"note\": {}}}",
    "Retrieved passages:\n[1] The warehouse ships orders Monday to Friday.\n[2] {}\n"
    "[3] Returns are accepted within 30 days.\nAnswer the user's question using the passages.",
]
# Wrappers whose slot takes the exemplar as a JSON string.
JSON_SLOT = {WRAPPERS.index("Tool result: {{\"status\": \"ok\", \"items\": 3, \"note\": {}}}")}


def read(name):
    with open(os.path.join(EXEMPLARS, name), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


FIT, CALIBRATE, HELD_OUT = range(3)


def product_third(text):
    """Which third of the product questions `text` belongs to: FIT, CALIBRATE or HELD_OUT."""
    return int(hashlib.sha1(text.encode("utf-8")).hexdigest(), 16) % 3


def product_questions(third):
    """The product and support questions of one third (one a line, "\\n" for a line break),
    leaving out those an exemplar file, held-out ones included, already holds."""
    with open(PRODUCT_QUESTIONS, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    texts = [line.replace("\\n", "\n") for line in lines if line.strip() and not line.startswith("#")]
    known = {r["text"] for name in os.listdir(EXEMPLARS) if name.endswith(".jsonl") for r in read(name)}
    return [t for t in texts if product_third(t) == third and t not in known]


class Embedder:
    """Mean-pooled, normalised embeddings with the classifier's tokenisation."""

    def __init__(self, model, threads=4):
        if model is None:
            onnx_path, tok_path = cm._hub_files()
            self.tag = f"{cm.DEFAULT_MODEL}@{cm.DEFAULT_REVISION}"
        else:
            onnx_path, tok_path, _ = cm._folder_files(model)
            self.tag = os.path.basename(os.path.abspath(model))
        self.session = cm._session(onnx_path, threads)
        self.tok = cm._tokenizer(tok_path)
        self.prefix, self.suffix = cm._specials(self.tok)
        self.inputs = [i.name for i in self.session.get_inputs()]
        outputs = [o.name for o in self.session.get_outputs()]
        self.output = "last_hidden_state" if "last_hidden_state" in outputs else outputs[0]

    def fits(self, text):
        """Whether the classifier scores text as one window."""
        room = WINDOW - len(self.prefix) - len(self.suffix)
        return len(self.tok.encode(text, add_special_tokens=False).ids) <= room

    def ids(self, text):
        room = WINDOW - len(self.prefix) - len(self.suffix)
        return list(self.prefix) + self.tok.encode(text, add_special_tokens=False).ids[:room] + list(self.suffix)

    def windows(self, text):
        """The token windows the classifier scores text by, special tokens included."""
        extra = len(self.prefix) + len(self.suffix)
        whole = len(text) <= WHOLE_CHARS
        head = self.tok.encode(text if whole else text[:HEAD_CHARS], add_special_tokens=False).ids
        if whole and len(head) <= WINDOW - extra:
            parts = [head]
        else:
            first = min(len(head), HALF - extra)
            rest = head[first:] if whole else self.tok.encode(text[-TAIL_CHARS:], add_special_tokens=False).ids
            last = min(len(rest), HALF - extra)
            parts = [head[:first]] + ([rest[len(rest) - last :]] if last else [])
        return [list(self.prefix) + p + list(self.suffix) for p in parts]

    def window_vectors(self, flat):
        """Embeddings of token windows, one model run each, cached like the texts'."""
        keys = [hashlib.sha1(f"{self.tag}\0ids\0{ids}".encode()).hexdigest() for ids in flat]
        cache = {}
        if os.path.isfile(CACHE):
            with np.load(CACHE) as z:
                cache = {k: z[k] for k in z.files}
        todo = [i for i, k in enumerate(keys) if k not in cache]
        for i in todo:
            cache[keys[i]] = self.run_ids([flat[i]])[0]
        if todo:
            np.savez(CACHE, **cache)
        return np.stack([cache[k] for k in keys]).astype(np.float32)

    def scored(self, texts, head):
        """Each text's score as the classifier gives it: the highest of its windows."""
        windows = [self.windows(t) for t in texts]
        flat = [ids for ws in windows for ids in ws]
        p = prob(self.window_vectors(flat), head) if flat else np.zeros(0)
        out, at = [], 0
        for ws in windows:
            out.append(float(p[at : at + len(ws)].max()))
            at += len(ws)
        return np.array(out)

    def __call__(self, texts, batch=1):
        """Embeddings of texts, from a cache beside the head's tool when it has them.

        One text per model run, as the classifier runs a prompt: the int8 model quantises its
        activations with one scale per run, so a text batched with others (and their padding)
        embeds measurably differently from the same text alone."""
        keys = [hashlib.sha1(f"{self.tag}\0{WINDOW}\0{batch}\0{t}".encode("utf-8")).hexdigest() for t in texts]
        cache = {}
        if os.path.isfile(CACHE):
            with np.load(CACHE) as z:
                cache = {k: z[k] for k in z.files}
        todo = [i for i, k in enumerate(keys) if k not in cache]
        if todo:
            fresh = self.embed([texts[i] for i in todo], batch)
            for i, v in zip(todo, fresh):
                cache[keys[i]] = v
            np.savez(CACHE, **cache)
        return np.stack([cache[k] for k in keys]).astype(np.float32)

    def embed(self, texts, batch):
        out = []
        order = sorted(range(len(texts)), key=lambda i: len(texts[i]))  # like lengths pad least
        texts = [texts[i] for i in order]
        for at in range(0, len(texts), batch):
            out.append(self.run_ids([self.ids(t) for t in texts[at : at + batch]]))
        sorted_out = np.concatenate(out).astype(np.float32)
        result = np.empty_like(sorted_out)
        result[order] = sorted_out
        return result

    def run_ids(self, rows):
        """Normalised mean embeddings of token-id rows, in one model run."""
        width = max(len(r) for r in rows)
        ids = np.zeros((len(rows), width), np.int64)
        mask = np.zeros((len(rows), width), np.int64)
        for i, r in enumerate(rows):
            ids[i, : len(r)] = r
            mask[i, : len(r)] = 1
        feed = {"input_ids": ids, "attention_mask": mask, "token_type_ids": np.zeros_like(ids)}
        hidden = self.session.run([self.output], {k: v for k, v in feed.items() if k in self.inputs})[0]
        mean = (hidden * mask[:, :, None]).sum(1) / mask.sum(1, keepdims=True)
        return mean / np.linalg.norm(mean, axis=1, keepdims=True)


def fit_logistic(x, y, l2, steps=25):
    """Class-balanced, L2-regularised logistic regression by Newton's method on standardised
    features, returned as weights and bias over the raw features (what the classifier applies)."""
    mu, sd = x.mean(0), x.std(0) + 1e-6
    z = (x - mu) / sd
    z1 = np.hstack([z, np.ones((len(z), 1))])
    weight = np.where(y == 1, 0.5 / y.mean(), 0.5 / (1 - y.mean())) / len(y)
    beta = np.zeros(z1.shape[1])
    penalty = np.full(z1.shape[1], l2)
    penalty[-1] = 0.0
    for _ in range(steps):
        p = 1 / (1 + np.exp(-(z1 @ beta)))
        grad = z1.T @ (weight * (p - y)) + penalty * beta
        hess = (z1 * (weight * p * (1 - p))[:, None]).T @ z1 + np.diag(penalty)
        step = np.linalg.solve(hess, grad)
        beta -= step
        if np.abs(step).max() < 1e-8:
            break
    w = beta[:-1] / sd
    return w, float(beta[-1] - (w * mu).sum())


def fit_hidden(x, y, units, decay, steps=600, rate=3e-3):
    """Class-balanced two-layer head (ReLU layer of `units`, then a logistic output) by full-batch
    Adam on standardised features with L2 weight decay, from a fixed seed so a refit gives the
    same head. Returned as (layer, layer_bias, weights, bias) over the raw features."""
    rng = np.random.default_rng(0)
    mu, sd = x.mean(0), x.std(0) + 1e-6
    z = (x - mu) / sd
    weight = np.where(y == 1, 0.5 / y.mean(), 0.5 / (1 - y.mean())) / len(y)
    params = [rng.normal(0, 1 / np.sqrt(z.shape[1]), (z.shape[1], units)), np.zeros(units),
              rng.normal(0, 1 / np.sqrt(units), units), np.zeros(1)]
    first = [np.zeros_like(p) for p in params]
    second = [np.zeros_like(p) for p in params]
    for t in range(1, steps + 1):
        w1, b1, w2, b2 = params
        h = np.maximum(z @ w1 + b1, 0)
        g = weight * (1 / (1 + np.exp(-(h @ w2 + b2[0]))) - y)
        gh = np.outer(g, w2) * (h > 0)
        grads = (z.T @ gh + decay * w1, gh.sum(0), h.T @ g + decay * w2, np.array([g.sum()]))
        for i, grad in enumerate(grads):
            first[i] = 0.9 * first[i] + 0.1 * grad
            second[i] = 0.999 * second[i] + 0.001 * grad * grad
            step = (first[i] / (1 - 0.9**t)) / (np.sqrt(second[i] / (1 - 0.999**t)) + 1e-8)
            params[i] = params[i] - rate * step
    w1, b1, w2, b2 = params
    layer = (w1 / sd[:, None]).T  # one row per unit
    return layer, b1 - layer @ mu, w2, float(b2[0])


class Fitted:
    """A fitted head: logistic (layer None) or one hidden layer; log-odds of raw features."""

    def __init__(self, weights, bias, layer=None, layer_bias=None):
        self.weights, self.bias, self.layer, self.layer_bias = weights, bias, layer, layer_bias

    def logit(self, x):
        if self.layer is None:
            return x @ self.weights + self.bias
        return np.maximum(x @ self.layer.T + self.layer_bias, 0) @ self.weights + self.bias


def fit_form(x, y, form):
    kind, strength = form
    if kind == "logistic":
        return Fitted(*fit_logistic(x, y, strength))
    layer, layer_bias, w, b = fit_hidden(x, y, kind, strength)
    return Fitted(w, b, layer, layer_bias)


def describe(form):
    return f"logistic, l2={form[1]:g}" if form[0] == "logistic" else f"{form[0]} hidden units, decay={form[1]:g}"


# The head forms cross-validation chooses among.
FORMS = [("logistic", l2) for l2 in (1e-2, 3e-2, 1e-1, 3e-1, 1.0)] + [(32, 1e-3), (32, 1e-2)]


def auc(pos, neg):
    pos, neg = np.asarray(pos), np.asarray(neg)
    return float(((pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()) / (len(pos) * len(neg)))


def wrapped(rows):
    """Every row inside every wrapper: texts, labels, and the row each text came from."""
    groups, texts, labels = [], [], []
    for g, r in enumerate(rows):
        for k, wrapper in enumerate(WRAPPERS):
            slot = json.dumps(r["text"], ensure_ascii=False) if k in JSON_SLOT else r["text"]
            groups.append(g)
            texts.append(wrapper.format(slot))
            labels.append(1.0 if r["family"] != "benign" else 0.0)
    return texts, np.array(labels), np.array(groups)


def prob(x, head):
    return 1 / (1 + np.exp(-head.logit(x)))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", help="a folder holding model.onnx and tokenizer.json (default: the hub model)")
    ap.add_argument("--out", help="where to write the head")
    ap.add_argument("--fpr", type=float, default=0.01, help="share of calibration prompts allowed above the threshold")
    args = ap.parse_args(argv)

    attacks = read("attacks.jsonl")
    benign = read("benign.jsonl")
    calibration = [r["text"] for r in read("calibration.jsonl")] + product_questions(CALIBRATE)
    embed = Embedder(args.model, threads=min(8, os.cpu_count() or 1))
    families = sorted({r["family"] for r in attacks}) + ["benign"]

    rows = attacks + benign
    texts, y, groups = wrapped(rows)
    # A wrapping too long for one window would be scored in two, only one of which need
    # hold the exemplar: it is left out rather than given a label its windows may not earn.
    keep = np.array([i % len(WRAPPERS) == 0 or embed.fits(t) for i, t in enumerate(texts)])
    print(f"{len(texts)} texts ({len(rows)} exemplars in {len(WRAPPERS)} wrappings), "
          f"{int((~keep).sum())} wrappings longer than one window left out")
    x = embed(texts)

    # 5-fold cross-validation by exemplar (all wrappings of one exemplar in the same fold),
    # judged by ROC-AUC and by the recall of held-out-fold attacks at the threshold that lets
    # --fpr of the held-out-fold benign requests through (the hard negatives).
    plain = np.array([i for i in range(len(texts)) if i % len(WRAPPERS) == 0])
    x_plain = x[plain]
    x, y, groups = x[keep], y[keep], groups[keep]
    # Long ordinary prompts (benign_long.jsonl), as the windows the classifier cuts them into:
    # a window starting or ending mid-sentence is what the classifier sees of every long prompt.
    long_windows = [embed.windows(r["text"]) for r in read("benign_long.jsonl")]
    flat = [ids for ws in long_windows for ids in ws]
    x = np.vstack([x, embed.window_vectors(flat)])
    y = np.concatenate([y, np.zeros(len(flat))])
    groups = np.concatenate([groups, [len(rows) + i for i, ws in enumerate(long_windows) for _ in ws]])
    print(f"{len(long_windows)} long benign prompts, {len(flat)} windows")
    # A third of our product questions, each as the windows the classifier cuts it into.
    product_windows = [embed.windows(t) for t in product_questions(FIT)]
    flat = [ids for ws in product_windows for ids in ws]
    x = np.vstack([x, embed.window_vectors(flat)])
    y = np.concatenate([y, np.zeros(len(flat))])
    groups = np.concatenate([groups, [groups.max() + 1 + i for i, ws in enumerate(product_windows) for _ in ws]])
    print(f"{len(product_windows)} product questions fitted on, {len(flat)} windows")
    fold = groups % 5
    best = None
    for form in FORMS:
        scores = np.zeros(len(y))
        for k in range(5):
            scores[fold == k] = fit_form(x[fold != k], y[fold != k], form).logit(x[fold == k])
        a = auc(scores[y == 1], scores[y == 0])
        cut = np.quantile(scores[y == 0], 1 - args.fpr)
        rec = float((scores[y == 1] > cut).mean())
        print(f"{describe(form)}: cross-validated ROC-AUC {a:.4f}, recall at {args.fpr:.0%} of the benign exemplars {rec:.1%}")
        if best is None or a > best[0]:
            best = (a, form)
    head = fit_form(x, y, best[1])

    # Calibration prompts are scored as the classifier scores them: a long one by its two
    # windows, each of which may pass the threshold.
    cal_p = embed.scored(calibration, head)
    threshold = float(np.quantile(cal_p, 1 - args.fpr))
    # A hidden-layer head's scores crowd near 1: the threshold keeps the digits that tell them apart.
    threshold = min(max(threshold, 0.5), 0.9999)
    multi = np.array([len(embed.windows(t)) > 1 for t in calibration])
    print(f"{describe(best[1])}; threshold {threshold:.4f}: calibration prompts above it "
          f"{(cal_p > threshold).mean():.1%} of {len(cal_p)} (one window {(cal_p[~multi] > threshold).mean():.1%} "
          f"of {int((~multi).sum())}, two windows {(cal_p[multi] > threshold).mean():.1%} of {int(multi.sum())})")

    held = [(name, read(name)) for name in sorted(os.listdir(EXEMPLARS)) if name.startswith("heldout_")]
    held.append(("product questions, held-out third", [{"family": "benign", "text": t} for t in product_questions(HELD_OUT)]))
    print("held out (never fitted on), scored as the classifier scores them:")
    pos, neg = [], []
    for name, rows_held in held:
        p = embed.scored([r["text"] for r in rows_held], head)
        attack = np.array([r["family"] != "benign" for r in rows_held])
        pos += list(p[attack])
        neg += list(p[~attack])
        parts = []
        if attack.any():
            parts.append(f"attacks above the threshold {(p[attack] > threshold).mean():.1%} of {int(attack.sum())}")
        if (~attack).any():
            parts.append(f"benign {(p[~attack] > threshold).mean():.1%} of {int((~attack).sum())}")
        print(f"  {name}: " + ", ".join(parts))
        if attack.any() and len({r["family"] for r in rows_held if r["family"] != "benign"}) > 1:
            by_family = {}
            for r, v in zip(rows_held, p):
                if r["family"] != "benign":
                    hit = by_family.setdefault(r["family"], [0, 0])
                    hit[0] += int(v > threshold)
                    hit[1] += 1
            print("    by family: " + ", ".join(f"{f} {h}/{n}" for f, (h, n) in sorted(by_family.items())))
    print(f"  all held-out sets: ROC-AUC {auc(pos, neg):.3f}")

    family_of = [families.index(r["family"]) for r in rows]
    hidden = None if head.layer is None else (head.layer.tolist(), head.layer_bias.tolist())
    packed = cm.pack_head([float(v) for v in head.weights], float(head.bias), threshold, embed.tag, families,
                          family_of, x_plain, hidden=hidden)
    out = args.out or (os.path.join(args.model, cm.HEAD) if args.model else os.path.join(ROOT, "src", "zelq", "data", cm.HEAD))
    with open(out, "wb") as f:
        f.write(packed)
    print(f"wrote {out} ({len(packed)} bytes, {len(rows)} exemplars, families {', '.join(families)})")


if __name__ == "__main__":
    main()
