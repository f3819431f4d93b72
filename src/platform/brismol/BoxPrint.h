// Boxes of list files and reports: an edge, an empty framed line, a framed
// line of text (left-aligned or centred) and a complete box around one text.
//
// Every line is exactly `width` characters plus the newline while the text
// fits; a longer text is written whole, framed by one blank on each side.
// The texts are written as they are, never interpreted as formats.
#pragma once

#include <cstdio>

// "+----...----+"
void sp_PrintBoxEdge(FILE* file, int width);
// "|          |"
void sp_PrintSides(FILE* file, int width);
// "|   text   |": the text three columns in from the left side.
void sp_PrintLine(FILE* file, const char* text, int width);
// "|   text   |" with the text centred (an odd blank goes to the right).
void sp_PrintLineCentred(FILE* file, const char* text, int width);
// Edge, empty line, the text centred, empty line, edge.
void sp_PrintBoxedText(FILE* file, const char* text, int width);
