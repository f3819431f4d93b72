// Matrices the matrix benchmarks share.
#pragma once

#include <vector>

struct Stamp {
    int row, col;
    long double value;
};

// Resistor ladder of n nodes (an RC line at one time step): a conductance
// between neighbours and a small one to ground at every node. Tridiagonal:
// each column of its factors updates the next one alone.
inline std::vector<Stamp> ladderStamps(int n) {
    std::vector<Stamp> s;
    for (int a = 1; a <= n; ++a) {
        s.push_back({a, a, 1e-3L});
        if (a == n) break;
        s.push_back({a, a, 1});
        s.push_back({a + 1, a + 1, 1});
        s.push_back({a, a + 1, -1});
        s.push_back({a + 1, a, -1});
    }
    return s;
}

// 2-D resistor mesh of side x side nodes, a small conductance to ground at
// every node (the stencil of the resistor mesh decks).
inline std::vector<Stamp> gridStamps(int side) {
    std::vector<Stamp> s;
    auto node = [side](int x, int y) { return y * side + x + 1; };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int a = node(x, y);
            s.push_back({a, a, 1e-3L});
            auto resistor = [&](int b) {
                s.push_back({a, a, 1});
                s.push_back({b, b, 1});
                s.push_back({a, b, -1});
                s.push_back({b, a, -1});
            };
            if (x + 1 < side) resistor(node(x + 1, y));
            if (y + 1 < side) resistor(node(x, y + 1));
        }
    return s;
}
