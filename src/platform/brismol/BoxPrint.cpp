/*
 * Draws text boxes line by line on an open stream. Both text printers go through framed(), which
 * pads to the width, while the edge and the empty line do their own. The public functions do
 * nothing on a null stream and take null text as empty.
 */
#include "platform/brismol/BoxPrint.h"

#include <cstring>

namespace {
// Boxes narrower than two sides make no sense; treat them as the smallest box.
int innerWidth(int width) { return width > 2 ? width - 2 : 0; }

void putBlanks(FILE* file, int count) {
    for (int i = 0; i < count; ++i) std::fputc(' ', file);
}

// One framed line: `left` blanks, the text, then blanks up to the right side.
void framed(FILE* file, const char* text, int width, int left) {
    const int inner = innerWidth(width);
    const int len = static_cast<int>(std::strlen(text));
    // At width 10 the inside is 8, so 6 characters fit; 7 are written whole, as a line of 11.
    if (len + 2 > inner) {
        std::fputs("| ", file);
        std::fputs(text, file);
        std::fputs(" |\n", file);
        return;
    }
    // Keeps one blank on the right: at width 20, 15 characters move from column 3 to 2.
    if (left + len > inner - 1) left = inner - 1 - len;
    std::fputc('|', file);
    putBlanks(file, left);
    std::fputs(text, file);
    putBlanks(file, inner - left - len);
    std::fputs("|\n", file);
}
}  // namespace

void sp_PrintBoxEdge(FILE* file, int width) {
    if (!file) return;
    std::fputc('+', file);
    for (int i = 0; i < innerWidth(width); ++i) std::fputc('-', file);
    std::fputs("+\n", file);
}

void sp_PrintSides(FILE* file, int width) {
    if (!file) return;
    std::fputc('|', file);
    putBlanks(file, innerWidth(width));
    std::fputs("|\n", file);
}

void sp_PrintLine(FILE* file, const char* text, int width) {
    if (!file) return;
    framed(file, text ? text : "", width, 3);
}

void sp_PrintLineCentred(FILE* file, const char* text, int width) {
    if (!file) return;
    if (!text) text = "";
    const int len = static_cast<int>(std::strlen(text));
    const int inner = innerWidth(width);
    // Width 20 with 5 characters gives 6 blanks left, 7 right.
    framed(file, text, width, len < inner ? (inner - len) / 2 : 0);
}

void sp_PrintBoxedText(FILE* file, const char* text, int width) {
    if (!file) return;
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, text, width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);
}
