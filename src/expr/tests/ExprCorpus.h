// A generator of random expression texts over v(a), v(b), v(c) for the
// derivative and optimiser tests.
#pragma once

#include <random>
#include <string>

// Builds random expression text by recursion: next joins two smaller texts with a randomly picked
// form, and leaf ends a branch with a voltage or a number. The generator state rng_ advances with
// each pick, so a text depends on the seed and on the calls made before it.
class ExprCorpus {
public:
    explicit ExprCorpus(unsigned seed, bool smooth) : rng_(seed), smooth_(smooth) {}

    std::string next(int depth) {
        if (depth <= 0 || pick(4) == 0) return leaf();
        // Both operands are drawn before the form is picked, even when the form uses one of them.
        // Separate statements fix the order of the draws, so a seed repeats its texts; reordering
        // them changes the whole sequence.
        std::string a = next(depth - 1);
        std::string b = next(depth - 1);
        // Smooth mode stops before case 14, because max, min, limit, the conditional and abs have
        // kinks or jumps that upset a derivative check.
        const int forms = smooth_ ? 14 : 19;
        switch (pick(forms)) {
        case 0: return "(" + a + "+" + b + ")";
        // An identically zero factor would be cancelled away, which is the
        // one place the optimiser may differ (0/0 divides to 1): avoid it.
        case 1: return a == b ? "(" + a + "-" + b + "-0.7)" : "(" + a + "-" + b + ")";
        case 2: return a + "*" + b;
        // The divisor stays between 0.5 and 2.5, so this form cannot divide by zero.
        case 3: return "(" + a + ")/(1.5+sin(" + b + "))";
        case 4: return "sin(" + a + ")";
        case 5: return "cos(" + a + ")*" + b;
        case 6: return "exp(0.3*" + a + ")";
        case 7: return "sqrt(1+" + a + "*" + a + ")";
        case 8: return "atan(" + a + ")";
        case 9: return "tanh(" + a + ")*" + b + "*" + a;
        case 10: return "(" + a + ")^2";
        case 11: return "(" + a + "*" + b + ")/(" + a + "*(2+" + b + "))";
        case 12: return "ln(2+cos(" + a + "))";
        case 13: return "2*" + a + "*3/(" + b + "+4)";
        case 14: return "max(" + a + "," + b + ")";
        case 15: return "min(" + a + "," + b + ")";
        case 16: return "limit(" + a + ",-1,1)";
        case 17: return "(" + a + ">" + b + ") ? " + a + " : " + b;
        default: return "abs(" + a + ")^1.5";
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string leaf() {
        switch (pick(5)) {
        case 0: return "v(a)";
        case 1: return "v(b)";
        case 2: return "v(c)";
        case 3: return "v(a,b)";
        default: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.3g", std::uniform_real_distribution<double>(0.5, 2.5)(rng_));
            return buffer;
        }
        }
    }
    std::mt19937 rng_;
    bool smooth_;
};
