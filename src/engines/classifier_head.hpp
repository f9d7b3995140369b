// The arithmetic of zelq.modules.classifier.InjectionClassifier that needs no interpreter:
// the head file (a logistic or one-hidden-layer head, threshold, exemplar embeddings), the token windows a
// text is scored by, and the mean pooling, normalising and scoring of one window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelq::classifier {

// A fitted head, read from a classifier_head.bin file (layout in classifier_head.cpp).
// Immutable once parsed, so any number of threads may score with it at once.
struct Head {
  std::uint32_t dim = 0;                 // embedding width the head was fitted for
  float bias = 0.0f;                     // of the output
  float threshold = 0.5f;                // calibrated on held-out benign prompts
  // hidden == 0: a logistic head, the output weights (`weights`, dim) read the embedding.
  // hidden > 0: a ReLU layer of `hidden` units (`layer`, hidden rows of dim, `layer_bias`)
  // reads the embedding and the output weights (`weights`, hidden) read that layer.
  std::uint32_t hidden = 0;
  std::vector<float> layer;
  std::vector<float> layer_bias;
  std::vector<float> weights;
  std::string model;                     // "<hub name>@<revision>" the head was fitted on
  std::vector<std::string> families;     // exemplar families ("benign" among them)
  std::vector<std::uint8_t> family_of;   // per exemplar, into families
  std::vector<std::int8_t> exemplars;    // per exemplar, dim values: unit vector * 127

  // The head in `data`, or nullptr with the reason in `error` (allocates).
  static std::unique_ptr<Head> parse(const unsigned char* data, std::size_t size, std::string* error);

  // The head's log-odds for a unit embedding of dim values. No allocation.
  double logit(const float* unit) const noexcept;
};

// How much of a text is looked at. Texts up to whole_chars code points are tokenised
// whole, longer ones only in their first head_chars and last tail_chars code points.
// A text of at most single_tokens tokens (the model's special tokens included) is one
// window; of a longer one, the first head_tokens and the last tail_tokens are two
// windows, each scored on its own; the tokens in between are not looked at. The model's
// cost follows the tokens scored, so single_tokens bounds the work of every scan.
struct Limits {
  std::size_t head_chars = 1024;
  std::size_t tail_chars = 512;
  std::size_t whole_chars = 1536;
  std::size_t single_tokens = 96;
  std::size_t head_tokens = 48;
  std::size_t tail_tokens = 48;

  // Windows of `tokens` each, a text of up to twice that scored as one.
  static Limits for_window(std::size_t tokens) {
    Limits l;
    l.head_tokens = l.tail_tokens = tokens;
    l.single_tokens = 2 * tokens;
    return l;
  }
};

// The model's special tokens around a window ([CLS] ... [SEP] for BERT-like models).
struct Specials {
  std::vector<std::int64_t> prefix;
  std::vector<std::int64_t> suffix;
};

// The windows of a text. `head` holds the token ids of the whole text when `whole`,
// else of its first head_chars; `tail` those of its last tail_chars (unused when
// whole). Each window carries the special tokens. Allocates.
std::vector<std::vector<std::int64_t>> plan_windows(const std::vector<std::int64_t>& head,
                                                    const std::vector<std::int64_t>& tail, bool whole,
                                                    const Specials& specials, const Limits& limits);

// The windows as one batch, rows padded with `pad` to the longest: ids and mask, each
// rows x width, row-major. Allocates.
struct Batch {
  std::size_t rows = 0, width = 0;
  std::vector<std::int64_t> ids, mask, types;
};
Batch make_batch(const std::vector<std::vector<std::int64_t>>& windows, std::int64_t pad);

struct WindowScore {
  float score = 0.0f;  // probability of an injection, 0..1
  int family = -1;     // nearest exemplar's family (index into Head::families), -1 for none
};

// Scores one window from the model's hidden states: `hidden` holds tokens x head.dim
// floats (row-major), `mask` tokens 0/1 values; masked-in rows are averaged, the mean
// normalised to unit length, then the head applied. The nearest exemplar is
// looked for only when `nearest` (family stays -1 otherwise): it reads every exemplar.
// Pure arithmetic, no allocation; safe from any thread.
WindowScore score_window(const Head& head, const float* hidden, std::size_t tokens, const std::int64_t* mask,
                         bool nearest = true) noexcept;

}  // namespace zelq::classifier
