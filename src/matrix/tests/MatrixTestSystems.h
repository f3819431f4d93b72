// Test systems shared by the sparse-matrix tests: entries of a matrix as
// (row, column, value) and the mesh every suite factors.
#pragma once

#include <complex>
#include <random>
#include <vector>

namespace matrix_test {

using LD = long double;
using CLD = std::complex<long double>;

struct Entry {
    int row, col;
    CLD v;
};

// k x k mesh with conductances near 1 and a small one to ground; complex adds
// a capacitive part to every node.
inline std::vector<Entry> meshEntries(int k, unsigned seed, bool complex) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::vector<Entry> es;
    auto node = [k](int x, int y) { return y * k + x + 1; };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            int a = node(x, y);
            es.push_back({a, a, CLD(1e-3L * LD(u(rng)), complex ? LD(u(rng)) : 0)});
            auto conductance = [&](int b) {
                CLD g(LD(u(rng)), complex ? 1e-2L * LD(u(rng)) : 0);
                es.push_back({a, a, g});
                es.push_back({b, b, g});
                es.push_back({a, b, -g});
                es.push_back({b, a, -g});
            };
            if (x + 1 < k) conductance(node(x + 1, y));
            if (y + 1 < k) conductance(node(x, y + 1));
        }
    return es;
}

}  // namespace matrix_test
