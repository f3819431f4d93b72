// Rewrites of device lines into the forms the binding reads. Each keeps the
// line's first-read text and marks the line translated; what cannot be
// rewritten is a line error, never a guess.
//
//   F1 a b Vx 10                  -> F1 a b 10 control=Vx
//   H1 a b Vx 1k                  -> H1 a b 1k control=Vx
//   E1 a b VALUE={expr}           -> B1 a b v={expr}     (G: i=)
//   E1 a b VOL='expr'             -> B1 a b v={expr}     (G: CUR= -> i=)
//   E1 a b TABLE {expr} = (x1,y1) (x2,y2) ...
//                                 -> B1 a b v={table[x1,y1,x2,y2](expr)}
//   E1 a b POLY(2) c d e f p0 p1 p2 ...
//                                 -> B1 a b v={p0 + p1*v(c,d) + ...}
//   F1 a b POLY(1) Vx p0 p1 ...   -> B1 a b i={p0 + p1*i(Vx) + ...}
//   K1 L1 L2 0.98                 -> K1 0.98 inductor1=L1 inductor2=L2
//   X1 a b sub r=1                -> X1 a b sub params: r=1
//   E1 a b VCVS c d 2             -> E1 a b c d 2 (the HSPICE type word
//                                    of the letter is dropped)
//
// VALUE, VOL, CUR and TABLE are keywords only when an expression ("=" or
// a braced or quoted word) follows; otherwise they are node names.
//
// A behavioural line made from E, F, G or H keeps its instance name (so
// that i(E1) and the result names stay as written) and takes the token of
// the letter B.
#pragma once

#include <vector>

#include "platform/brismol/JString.h"

class NetlistLine;

// Translates one classified line in place; true when its working text
// changed. E, F, G and H lines rewritten into behavioural form get the
// token of B while keeping their names.
bool net_TranslateLine(NetlistLine& line);

// The polynomial of the PSpice POLY(n) form over the control texts
// ("v(c,d)" or "i(Vx)") and coefficients, written in the expression
// language: constant, linear terms, then the products of two controls,
// of three, and so on, each group in lexicographic order
// (x1*x1, x1*x2, ..., x2*x2, ...). Empty when there is no coefficient.
JString net_PolyExpression(const std::vector<JString>& controls, const std::vector<JString>& coefficients);
