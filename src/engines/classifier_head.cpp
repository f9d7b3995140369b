// Head file parsing, window planning and window scoring for the injection classifier.
//
// Head file layout (little-endian), written by zelq.modules._classifier_model.pack_head:
//   "ZQHEAD02"                     8 bytes ("ZQHEAD01": a logistic head, no hidden count)
//   dim, exemplar count            u32, u32
//   model tag                      u8 length, bytes
//   family count                   u8; per family: u8 length, bytes
//   bias, threshold                f32, f32
//   hidden units                   u32 (0: logistic)
//   hidden layer                   hidden x dim f32, then hidden f32 biases (when hidden > 0)
//   output weights                 (hidden > 0 ? hidden : dim) x f32
//   family of each exemplar        count x u8
//   exemplars                      count x dim x i8 (unit vectors scaled by 127)
//   FNV-1a 32 of all bytes above   u32
#include "classifier_head.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelq::classifier {
namespace {

// Reads a stored classifier head into memory, cuts token ids into windows for the model, and turns
// the model's per-token output into a probability. Head::parse checks sizes, finiteness and family
// indexes up front, because logit and score_window index the arrays without checks of their own.
// Token lists pass through plan_windows and then make_batch, whose mask marks the real tokens.
// score_window uses such a mask to pool one window's vectors, and hands the result to Head::logit.
constexpr char kMagic[8] = {'Z', 'Q', 'H', 'E', 'A', 'D', '0', '2'};
constexpr char kMagicLogistic[8] = {'Z', 'Q', 'H', 'E', 'A', 'D', '0', '1'};
// Also sizes the stack array in score_window, 32 KiB at this value, so raising it raises the stack
// use of each call.
constexpr std::uint32_t kMaxDim = 8192;
constexpr std::uint32_t kMaxHidden = 4096;

std::uint32_t fnv1a(const unsigned char* data, std::size_t size) noexcept {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// Sequential reads that fail (and stay failed) past the end.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}
  // Compares n with the bytes left before moving, so p_ never passes end_ however large n is.
  bool take(void* out, std::size_t n) {
    if (n == 0) return true;  // `out` may be the null data() of an empty vector
    if (static_cast<std::size_t>(end_ - p_) < n) return ok_ = false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  bool text(std::string& out) {
    std::uint8_t n = 0;
    if (!take(&n, 1)) return false;
    out.resize(n);
    return take(out.data(), n);
  }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  bool ok() const { return ok_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  bool ok_ = true;
};

}  // namespace

// Returns null with the reason in *error, which must point to a string. Signature and checksum
// come first, so no field is interpreted from a damaged file.
std::unique_ptr<Head> Head::parse(const unsigned char* data, std::size_t size, std::string* error) {
  auto fail = [error](const char* why) {
    *error = why;
    return std::unique_ptr<Head>();
  };
  // Leaves room for signature and checksum, so the comparisons below stay in bounds and size - 4
  // cannot wrap.
  if (size < sizeof kMagic + 4) return fail("not a classifier head file (wrong signature)");
  const bool has_hidden = std::memcmp(data, kMagic, sizeof kMagic) == 0;
  if (!has_hidden && std::memcmp(data, kMagicLogistic, sizeof kMagicLogistic) != 0)
    return fail("not a classifier head file (wrong signature)");
  std::uint32_t stored = 0;
  std::memcpy(&stored, data + size - 4, 4);
  if (fnv1a(data, size - 4) != stored) return fail("checksum mismatch (truncated or altered)");

  // Leaves out the signature and the checksum, so that left() counts body bytes alone for the
  // exact size check below.
  Reader in(data + sizeof kMagic, size - sizeof kMagic - 4);
  auto head = std::make_unique<Head>();
  std::uint32_t count = 0;
  std::uint8_t nfamilies = 0;
  if (!in.take(&head->dim, 4) || !in.take(&count, 4) || !in.text(head->model) || !in.take(&nfamilies, 1))
    return fail("truncated header");
  if (head->dim == 0 || head->dim > kMaxDim) return fail("implausible embedding width");
  for (unsigned f = 0; f < nfamilies; ++f) {
    std::string name;
    if (!in.text(name)) return fail("truncated family names");
    head->families.push_back(std::move(name));
  }
  if (!in.take(&head->bias, 4) || !in.take(&head->threshold, 4)) return fail("truncated header");
  // The threshold test is written as a negation so that NaN, which fails every comparison, is
  // refused too.
  if (!std::isfinite(head->bias) || !(head->threshold > 0.0f && head->threshold < 1.0f))
    return fail("bias or threshold out of range");
  if (has_hidden && !in.take(&head->hidden, 4)) return fail("truncated header");
  if (head->hidden > kMaxHidden) return fail("implausible hidden layer width");
  const std::size_t hidden = head->hidden;
  const std::size_t layer = hidden * head->dim + hidden;
  const std::size_t outputs = hidden > 0 ? hidden : head->dim;
  // Runs before the arrays are sized, so a false count cannot cause a huge allocation, and the
  // reads below need no checks. With dim 4, hidden 2 and 3 exemplars, layer is 10 and outputs 2,
  // so 48 + 3 + 12 = 63 bytes must remain. Widening count first keeps the product out of 32-bit
  // arithmetic.
  if (in.left() != (layer + outputs) * 4 + count + std::size_t{count} * head->dim)
    return fail("size does not match its header");
  head->layer.resize(hidden * head->dim);
  head->layer_bias.resize(hidden);
  head->weights.resize(outputs);
  head->family_of.resize(count);
  head->exemplars.resize(std::size_t{count} * head->dim);
  in.take(head->layer.data(), head->layer.size() * 4);
  in.take(head->layer_bias.data(), head->layer_bias.size() * 4);
  in.take(head->weights.data(), head->weights.size() * 4);
  in.take(head->family_of.data(), count);
  in.take(head->exemplars.data(), head->exemplars.size());
  for (const auto* values : {&head->layer, &head->layer_bias, &head->weights})
    for (float w : *values)
      if (!std::isfinite(w)) return fail("weights not finite");
  // Keeps each exemplar's family a valid index into families; with no families, a single exemplar
  // is enough to fail.
  for (std::uint8_t f : head->family_of)
    if (f >= nfamilies) return fail("exemplar family out of range");
  return head;
}

// Gives the raw score before the sigmoid; unit must hold dim floats. With a hidden layer, bias
// 0.5, activations 2 and -3 and weights 1.5 and 4 give 0.5 + 3 = 3.5, as the negative unit adds
// nothing.
double Head::logit(const float* unit) const noexcept {
  double z = bias;
  if (hidden == 0) {
    for (std::size_t i = 0; i < dim; ++i) z += static_cast<double>(weights[i]) * unit[i];
    return z;
  }
  for (std::size_t h = 0; h < hidden; ++h) {
    const float* row = layer.data() + h * dim;
    double a = layer_bias[h];
    for (std::size_t i = 0; i < dim; ++i) a += static_cast<double>(row[i]) * unit[i];
    if (a > 0.0) z += static_cast<double>(weights[h]) * a;
  }
  return z;
}

// Gives one window when the whole text fits, otherwise its start and its end. With 2 special
// tokens, limits of 10 single, 8 head and 6 tail, and 12 tokens tokenised whole, 12 exceeds 8, so
// the windows take tokens 0 to 5 and 8 to 11, and 6 and 7 are dropped.
std::vector<std::vector<std::int64_t>> plan_windows(const std::vector<std::int64_t>& head,
                                                    const std::vector<std::int64_t>& tail, bool whole,
                                                    const Specials& specials, const Limits& limits) {
  const std::size_t extra = specials.prefix.size() + specials.suffix.size();
  // Yields at least one token, since the unsigned subtraction would wrap when the specials fill
  // the limit.
  auto room = [extra](std::size_t tokens) { return tokens > extra ? tokens - extra : 1; };
  auto window = [&](const std::int64_t* from, std::size_t n) {
    std::vector<std::int64_t> w(specials.prefix);
    w.insert(w.end(), from, from + n);
    w.insert(w.end(), specials.suffix.begin(), specials.suffix.end());
    return w;
  };
  std::vector<std::vector<std::int64_t>> out;
  if (whole && head.size() <= room(limits.single_tokens)) {
    out.push_back(window(head.data(), head.size()));
    return out;
  }
  const std::size_t first = std::min(head.size(), room(limits.head_tokens));
  out.push_back(window(head.data(), first));
  // The last tokens; when the text was tokenised whole, not those of the first window.
  const std::vector<std::int64_t>& rest = whole ? head : tail;
  // Subtracting first stops the two windows from sharing tokens: 9 tokens with 6 in the first
  // leave at most 3 for the last.
  const std::size_t available = whole ? head.size() - first : rest.size();
  const std::size_t last = std::min(available, room(limits.tail_tokens));
  if (last > 0) out.push_back(window(rest.data() + rest.size() - last, last));
  return out;
}

// Lays the windows out row by row, padded on the right to the longest. Windows of 8 and 6 ids give
// 16 entries, the second row's mask ending in two zeros.
Batch make_batch(const std::vector<std::vector<std::int64_t>>& windows, std::int64_t pad) {
  Batch b;
  b.rows = windows.size();
  for (const auto& w : windows) b.width = std::max(b.width, w.size());
  b.ids.assign(b.rows * b.width, pad);
  b.mask.assign(b.rows * b.width, 0);
  b.types.assign(b.rows * b.width, 0);
  for (std::size_t r = 0; r < b.rows; ++r) {
    std::copy(windows[r].begin(), windows[r].end(), b.ids.begin() + static_cast<std::ptrdiff_t>(r * b.width));
    std::fill_n(b.mask.begin() + static_cast<std::ptrdiff_t>(r * b.width), windows[r].size(), 1);
  }
  return b;
}

// Averages the unmasked rows, scales the mean to unit length and applies the sigmoid to its logit.
// If every token is masked, the default WindowScore comes back.
WindowScore score_window(const Head& head, const float* hidden, std::size_t tokens, const std::int64_t* mask,
                         bool nearest) noexcept {
  const std::size_t dim = head.dim;
  // The mean of the masked-in rows, on the stack (parse caps dim at kMaxDim).
  float mean[kMaxDim];
  std::memset(mean, 0, dim * sizeof(float));
  std::size_t counted = 0;
  for (std::size_t t = 0; t < tokens; ++t) {
    if (mask[t] == 0) continue;
    const float* row = hidden + t * dim;
    for (std::size_t i = 0; i < dim; ++i) mean[i] += row[i];
    ++counted;
  }
  WindowScore result;
  if (counted == 0) return result;
  double norm = 0.0;
  for (std::size_t i = 0; i < dim; ++i) {
    mean[i] /= static_cast<float>(counted);
    norm += static_cast<double>(mean[i]) * mean[i];
  }
  // norm is the squared length: a mean of (3, 4) gives 25, scale 0.2 and (0.6, 0.8). A near-zero
  // mean becomes all zeros instead of being divided by almost nothing.
  const float scale = norm > 1e-24 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
  for (std::size_t i = 0; i < dim; ++i) mean[i] *= scale;
  const double z = head.logit(mean);
  result.score = static_cast<float>(1.0 / (1.0 + std::exp(-z)));
  if (!nearest) return result;

  const std::size_t count = head.family_of.size();
  float best = -1e30f;
  for (std::size_t e = 0; e < count; ++e) {
    const std::int8_t* ex = head.exemplars.data() + e * dim;
    float dot = 0.0f;
    for (std::size_t i = 0; i < dim; ++i) dot += static_cast<float>(ex[i]) * mean[i];
    // The strict comparison keeps the earliest exemplar on a tie. The exemplars share one scale of
    // 127, so it does not affect the ranking.
    if (dot > best) {
      best = dot;
      result.family = head.family_of[e];
    }
  }
  return result;
}

}  // namespace zelq::classifier
