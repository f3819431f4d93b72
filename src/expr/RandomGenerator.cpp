/*
 * Draws the random numbers behind the distribution functions and stores them by key. One
 * process-wide generator feeds the uniform, Gaussian and worst-case draws, so every draw shifts
 * the sequence for the next, whichever kind it is. Reseeding restarts that sequence. The key built
 * from the evaluation context decides which draws share a value, and the cache holds the records
 * under such keys.
 */
#include "expr/RandomGenerator.h"

#include <cmath>

#include "expr/ExprEval.h"
#include "expr/ExprUtil.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/Random.h"

bool expr_RandomMonteCarloFlag = false;

namespace {
RandomSeed g_generator;  // seed 1, second word 0
double g_cachedDeviate = 0.0;
bool g_cacheFull = false;

constexpr double kTwoToMinus30 = 9.313225746154785e-10;
}  // namespace

void expr_ResetRandomGenerator(int32_t seed) {
    g_generator.seed = seed;
    g_generator.second = 0;
    // A deviate left from the old seed would otherwise be the first one returned after reseeding.
    g_cacheFull = false;
}

void expr_SetRandomSeed(int32_t seed) { expr_ResetRandomGenerator(seed); }

int32_t expr_NextSeed() {
    const int32_t r = sp_Random(g_generator);
    // The drawn value becomes the new seed, so repeated calls form a reproducible chain.
    expr_ResetRandomGenerator(r);
    return r;
}

int32_t expr_NewRandomSeed() { return expr_NextSeed(); }

int32_t expr_RandomSeedWord() { return g_generator.seed; }

// The factor is 2 to the power -30: a draw of 0 gives -1 and 1073741824 gives 0.
double expr_UniformNumber() { return sp_Random(g_generator) * kTwoToMinus30 - 1.0; }

double expr_GaussianDeviate() {
    if (g_cacheFull) {
        g_cacheFull = false;
        return g_cachedDeviate;
    }
    double p, q, s;
    do {
        p = expr_UniformNumber();
        q = expr_UniformNumber();
        // Points outside the unit circle are redrawn, and so is the origin, where the logarithm
        // and division fail. With p = q = 0.5, s is 0.5, f about 1.665 and both deviates about
        // 0.83.
        s = p * p + q * q;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    g_cachedDeviate = p * f;
    g_cacheFull = true;
    return q * f;
}

double expr_GaussX() { return expr_GaussianDeviate() / 3.0; }
double expr_UniformX() { return expr_UniformNumber(); }
double expr_WorstCaseX() { return expr_UniformNumber() >= 0.0 ? 1.0 : -1.0; }

void expr_RandomVariableKey(std::string& out, bool lot, double b, const EvalContext* ctx) {
    static const RandomVarKeys none;
    const RandomVarKeys& k = ctx && ctx->keys ? *ctx->keys : none;
    // Zero means no index. 2.7 gives Key:2, while -0.5 floors to -1 and gives Key:-1 without any
    // owner, so all owners share it.
    const bool hasIndex = b != 0.0;
    // floor of a value beyond int range (or NaN) has no int: such an index
    // is taken as the nearest representable one.
    double f = hasIndex ? std::floor(b) : 0.0;
    if (!(f == f)) f = 0.0;
    if (f > 2147483647.0) f = 2147483647.0;
    if (f < -2147483648.0) f = -2147483648.0;
    const long index = static_cast<long>(f);
    const std::string t = "Key:" + std::to_string(index);
    if (hasIndex && index < 0)
        out = t;
    else if (lot && hasIndex)
        out = k.lotOwnerKey + "/" + t;
    else if (lot)
        out = k.lotParamKey;
    else if (hasIndex)
        out = k.ownerKey + "/" + t;
    else if (k.termCount <= 1)
        out = k.termKey;
    else
        out = k.termKey + "/Term:" + std::to_string(k.termCount);
}

// --- the value cache of a pass ------------------------------------------------

RandomValueCache::RandomValueCache(int buckets) : buckets_(static_cast<size_t>(buckets > 0 ? buckets : 1), nullptr) {}

RandomValueCache::~RandomValueCache() {
    for (RandomDraw* head : buckets_)
        while (head) {
            RandomDraw* next = head->next;
            delete head;
            head = next;
        }
}

size_t RandomValueCache::bucketOf(const std::string& key) const {
    return sp_HashValue(std::string_view(key)) % buckets_.size();
}

RandomDraw* RandomValueCache::find(const std::string& key) const {
    const auto it = index_.find(std::string_view(key));
    return it == index_.end() ? nullptr : it->second;
}

RandomDraw* RandomValueCache::add(RandomDraw draw) {
    // The cache owns the record until its destructor runs; callers must not delete the returned
    // pointer.
    RandomDraw*& head = buckets_[bucketOf(draw.key)];
    auto* made = new RandomDraw(std::move(draw));
    made->next = head;
    head = made;
    index_.emplace(std::string_view(made->key), made);  // the record's own text: it never moves
    ++size_;
    return made;
}
