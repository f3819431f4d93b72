// Process entry of the engine.
#include "Main/Main.h"

int main(int argc, char** argv) { return main_Start(argc, argv); }
