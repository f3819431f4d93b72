// Files that scripts open by path and then write to and close by number.
// The numbers are the language's: they start at 1, and a closed number is
// handed out again.
#pragma once

#include <cstdio>

// Opens the file with an fopen mode; its number, or -1 when it cannot be
// opened.
int qrl_OpenUserFile(const char* path, const char* mode);
// The number of a file that is open from that path in that mode, or -1.
int qrl_FindUserFile(const char* path, const char* mode);
// The open file of that number, or null.
FILE* qrl_GetUserFile(int number);
// Closes it; false when no file has that number.
bool qrl_CloseUserFile(int number);
